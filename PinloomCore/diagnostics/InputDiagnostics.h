// A small, size-bounded text journal of life-cycle events per component, kept in the "Diagnostics"
// folder of the shared directory, and an export of everything in that folder as one JSON document.
// A plain value usable from any thread; several threads and processes may record at once: every write
// holds an advisory lock on the component's journal, so lines never tear or interleave.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

class InputDiagnostics {
public:
    enum class Component { app, keyboard };
    enum class Event {
        launched,
        keyboardShown,
        keyboardHidden,
        memorySample,
        memoryWarning,
        refreshScheduled,
        refreshStarted,
        refreshCompleted,
        refreshFailed,
        refreshExpired,
    };
    static constexpr std::array<Component, 2> allComponents{Component::app, Component::keyboard};

    static std::string_view rawValue(Component component);
    static std::string_view rawValue(Event event);
    static std::optional<Component> componentFromRawValue(std::string_view raw);
    static std::optional<Event> eventFromRawValue(std::string_view raw);

    // The folder of the shared directory with the program's build; created once on first use.
    static const InputDiagnostics& shared();

    // A journal on any folder, stamped with the program's build. Touches nothing on disk.
    explicit InputDiagnostics(std::string directory);
    InputDiagnostics(std::string directory, std::string build);

    // The build of the running program's bundle (see buildOfExecutable), read once.
    static std::string programBuild();
    // For a program at "<bundle>/Contents/MacOS/<name>", the "CFBundleVersion" text of
    // "<bundle>/Contents/Info.plist"; for a program outside a bundle, or one whose information file
    // holds no such text, the build it was configured with, or "unknown" when it was given none.
    static std::string buildOfExecutable(const std::string& executablePath);
    static std::string buildFromVersion(const std::optional<std::string>& version);

    // Appends one line for `event` of `component`, rolling the journal over first when the line
    // would take it past its limit. Never fails to the caller: failures are logged.
    void record(Event event, Component component, std::optional<uint64_t> footprintBytes = std::nullopt) const;
    // Makes sure the folder exists (mode 0700, missing parents included); throws DiagnosticsError.
    void createDirectory() const;
    // The journals, system reports and ranking totals as pretty-printed JSON with sorted keys;
    // throws DiagnosticsError.
    std::string exportReport() const;

    // The journal line of one event at `wallSeconds` (no line feed).
    std::string journalLine(Event event, Component component, std::optional<uint64_t> footprintBytes,
                            double wallSeconds) const;
    std::string journalPath(Component component) const;
    std::string previousJournalPath(Component component) const;

    std::string directory;
    std::string build;

private:
    std::vector<std::string> systemReports() const;

    int64_t journalLimit_ = 32768;
};

// ISO 8601 UTC text of seconds since 1970: 2026-03-14T09:26:53.589Z with milliseconds (rounded down),
// 2026-03-14T09:26:53Z without.
std::string iso8601(double wallSeconds, bool milliseconds);

}  // namespace pinloom

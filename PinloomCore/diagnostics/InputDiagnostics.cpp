/*
 * Appends one-line event records to a journal per component and gathers journals, report files and
 * ranking totals into one JSON export. record takes an exclusive lock on the journal, copies a
 * full one to its ".previous" file, empties it and appends; exportReport takes a shared lock on
 * that same file before reading both. Platform failures become DiagnosticsError on the way up.
 * record ends them in the log, while exportReport passes them to its caller, except that
 * unreadable ranking totals are replaced by empty ones.
 */
#include "PinloomCore/diagnostics/InputDiagnostics.h"

#include "PinloomCore/diagnostics/DiagnosticsError.h"
#include "PinloomCore/diagnostics/RankingDiagnostics.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/FileAccess.h"
#include "platform/FileDescriptor.h"
#include "platform/FileLock.h"
#include "platform/JsonLimits.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/SystemInfo.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unicode/utf8.h>

namespace pinloom {

namespace fs = std::filesystem;

namespace {

// A journal lock held by a stuck process must not stall the caller for good. The limit is generous
// because polling is not fair: writers that keep the lock busy can hold back a sleeping one for a
// while on a loaded machine, and a line given up is lost.
constexpr double kLockTimeoutSeconds = 5.0;

// A journal rolls over at 32 KiB, so one far larger was not written by us; reading it whole (at
// rollover or for an export) is refused rather than taken into memory.
constexpr size_t kMaxJournalBytes = size_t{1} << 20;

const platform::Logger& logger() {
    static const platform::Logger instance("Diagnostics");
    return instance;
}

// Makes exports within this process take turns while they list and read the report files; it does
// not hold off other processes.
std::mutex& systemReportLock() {
    static std::mutex lock;
    return lock;
}

// Takes the error number as an argument because errno itself may have changed by the time the
// message is built.
[[noreturn]] void throwPosix(const std::string& what, int error) {
    throw DiagnosticsError(DiagnosticsError::Kind::posix, what + ": " + std::strerror(error), error);
}

// Closing the journal's descriptor releases its advisory lock.
using platform::FileDescriptor;
using platform::LockMode;
using platform::lockWithin;

// Runs one file operation of the platform; its failure becomes the error `what` names.
template <class Operation>
auto posix(const std::string& what, Operation operation) -> decltype(operation()) {
    // Only PlatformError is translated; any other exception, such as std::bad_alloc, passes
    // through unchanged.
    try {
        return operation();
    } catch (const platform::PlatformError& error) {
        throwPosix(what, error.errorNumber());
    }
}

void writeAll(int fd, const std::string& bytes, const std::string& path) {
    posix("cannot append to " + path, [&] { platform::appendToFile(fd, bytes); });
}

int64_t sizeOf(int fd, const std::string& path) {
    return posix("cannot seek in " + path, [&] { return platform::fileSize(fd); });
}

std::string readAll(int fd, int64_t size, const std::string& path) {
    // EFBIG is chosen here to name the refusal; no system call has failed. A journal of exactly 1
    // MiB is still read.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxJournalBytes) throwPosix("journal too large: " + path, EFBIG);
    return posix("cannot read " + path, [&] { return platform::readFromStart(fd, static_cast<size_t>(size)); });
}

void appendLines(const std::string& text, const std::string& path, std::vector<std::string>& events) {
    // One bad byte rejects the whole journal here, with its path in the message; nlohmann::json
    // would otherwise refuse the text only when the finished document is dumped.
    if (!unicode::isWellFormedUTF8(text))
        throw DiagnosticsError(DiagnosticsError::Kind::invalidText, "journal is not UTF-8 text: " + path);
    size_t start = 0;
    // After a final line feed start equals text.size(), so end equals start and nothing is added.
    // Empty lines drop out the same way: "a\n\nb" gives "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) events.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string iso8601(double wallSeconds, bool milliseconds) {
    // Whole milliseconds first, so 53.589 s prints .589 although the double lies a hair below it.
    double totalMillis = std::floor(wallSeconds * 1000.0);
    // Casting NaN, infinity or a value beyond the int64 range is undefined, so such times become 0
    // and print as 1970-01-01T00:00:00.
    if (!std::isfinite(totalMillis) || std::fabs(totalMillis) > 1e17) totalMillis = 0;
    auto millisSinceEpoch = static_cast<int64_t>(totalMillis);
    int64_t seconds = millisSinceEpoch / 1000;
    int millis = static_cast<int>(millisSinceEpoch % 1000);
    // Division truncates toward zero, so times before 1970 can leave a negative remainder: -1 ms
    // gives 0 s and -1 ms, corrected to -1 s and 999 ms, which prints 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string text(buffer);
    if (milliseconds) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", millis);
        text += fraction;
    }
    return text + "Z";
}

std::string_view InputDiagnostics::rawValue(Component component) {
    switch (component) {
        case Component::app: return "app";
        case Component::keyboard: return "keyboard";
    }
    return "";
}

std::string_view InputDiagnostics::rawValue(Event event) {
    switch (event) {
        case Event::launched: return "launched";
        case Event::keyboardShown: return "keyboardShown";
        case Event::keyboardHidden: return "keyboardHidden";
        case Event::memorySample: return "memorySample";
        case Event::memoryWarning: return "memoryWarning";
        case Event::refreshScheduled: return "refreshScheduled";
        case Event::refreshStarted: return "refreshStarted";
        case Event::refreshCompleted: return "refreshCompleted";
        case Event::refreshFailed: return "refreshFailed";
        case Event::refreshExpired: return "refreshExpired";
    }
    return "";
}

std::optional<InputDiagnostics::Component> InputDiagnostics::componentFromRawValue(std::string_view raw) {
    for (auto component : allComponents)
        if (rawValue(component) == raw) return component;
    return std::nullopt;
}

std::optional<InputDiagnostics::Event> InputDiagnostics::eventFromRawValue(std::string_view raw) {
    // The loop relies on refreshExpired being the last enumerator and on the values running from 0
    // without gaps; an event declared after it would be written but never recognised here.
    for (int i = 0; i <= static_cast<int>(Event::refreshExpired); ++i) {
        auto event = static_cast<Event>(i);
        if (rawValue(event) == raw) return event;
    }
    return std::nullopt;
}

InputDiagnostics::InputDiagnostics(std::string directory) : InputDiagnostics(std::move(directory), programBuild()) {}

// Inside the parentheses the names mean the parameters, outside them the members.
InputDiagnostics::InputDiagnostics(std::string directory, std::string build)
    : directory(std::move(directory)), build(std::move(build)) {}

std::string InputDiagnostics::buildFromVersion(const std::optional<std::string>& version) {
    return version && !version->empty() ? *version : "unknown";
}

std::string InputDiagnostics::journalPath(Component component) const {
    return (fs::path(directory) / (std::string(rawValue(component)) + ".log")).string();
}

// The suffix follows the full name, as in "keyboard.log.previous". Each rollover replaces this
// file, so one older generation is kept.
std::string InputDiagnostics::previousJournalPath(Component component) const {
    return journalPath(component) + ".previous";
}

std::string InputDiagnostics::journalLine(Event event, Component component, std::optional<uint64_t> footprintBytes,
                                          double wallSeconds) const {
    // The timestamp must stay first: exportReport sorts whole lines as text and gets time order
    // from it.
    std::string line = iso8601(wallSeconds, true);
    line += ' ';
    line += rawValue(component);
    line += " build=" + build;
    line += " pid=" + std::to_string(platform::currentProcessID());
    line += ' ';
    line += rawValue(event);
    // The shift divides by 1024 and rounds down, so 2047 bytes are written as footprintKiB=1.
    if (footprintBytes) line += " footprintKiB=" + std::to_string(*footprintBytes >> 10);
    return line;
}

void InputDiagnostics::createDirectory() const {
    // A path that already exists is left as it is, permissions included.
    if (platform::fileExists(directory)) return;
    try {
        // The journals tell when the user typed; the folder is the user's alone.
        platform::ensureDirectory(directory, 0700);
    } catch (const platform::PlatformError& error) {
        // A PlatformError may carry no errno; EIO then keeps a posix error from reporting 0.
        throw DiagnosticsError(DiagnosticsError::Kind::posix, error.what(),
                               error.errorNumber() ? error.errorNumber() : EIO);
    }
}

void InputDiagnostics::record(Event event, Component component, std::optional<uint64_t> footprintBytes) const {
    // The time is read before the wait for the lock, so lines of several writers can land slightly
    // out of order in the journal.
    const std::string line = journalLine(event, component, footprintBytes, platform::Clock::shared()->wallSeconds());
    // Logged before any file is touched, so the event reaches the log even when it cannot be
    // stored.
    logger().info(line);
    try {
        createDirectory();
        const std::string path = journalPath(component);
        // Declared outside the inner try so that the descriptor stays open, and the lock held,
        // until the record is written.
        FileDescriptor fd;
        try {
            fd = platform::openForAppending(path, 0600);
        } catch (const platform::PlatformError& error) {
            throwPosix("cannot open " + path, error.errorNumber() ? error.errorNumber() : EIO);
        }
        if (!lockWithin(fd.get(), LockMode::exclusive, kLockTimeoutSeconds)) throwPosix("cannot lock " + path, EIO);

        const std::string recordBytes = line + "\n";
        // Measured only once the lock is held; a size taken earlier could be outdated by another
        // process's append or rollover.
        const int64_t size = sizeOf(fd.get(), path);
        const auto length = static_cast<int64_t>(recordBytes.size());
        // Keeps the sum in the next test from overflowing a signed integer.
        if (size > std::numeric_limits<int64_t>::max() - length) throwPosix("journal too large: " + path, EFBIG);
        // With 32700 bytes present, a 68-byte record still fits exactly at 32768, while a 69-byte
        // one rolls the journal over first.
        if (size + length > journalLimit_) {
            if (static_cast<uint64_t>(size) > kMaxJournalBytes) {
                // Nothing of ours grows a journal that far; keeping it would refuse every later
                // record, so it is emptied without being kept as the previous journal.
                logger().warning("journal larger than any we write, started afresh: " + path);
            } else {
                const std::string content = readAll(fd.get(), size, path);
                // The copy must be complete before the truncation. If writing it fails, the
                // exception skips the truncation: the new record is lost, but the old lines stay.
                platform::writeFileAtomically(previousJournalPath(component), content, {.permissions = 0600});
            }
            posix("cannot truncate " + path, [&] { platform::truncateFile(fd.get()); });
        }
        writeAll(fd.get(), recordBytes, path);
    } catch (const std::exception&) {
        logger().error("Unable to persist " + std::string(rawValue(component)) + " diagnostic event");
    }
}

std::vector<std::string> InputDiagnostics::systemReports() const {
    struct Entry {
        fs::file_time_type modified;
        std::string name;
        std::string path;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) throwPosix("cannot list " + directory, ec.value());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throwPosix("cannot list " + directory, ec.value());
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (path.extension() != ".json") continue;
        // Both the prefix and the extension are required: "crash-7.json" is taken, "crash-7.txt"
        // and "app.log" are not.
        if (!name.starts_with("crash-") && !name.starts_with("exits-")) continue;
        std::error_code timeError;
        auto modified = fs::last_write_time(path, timeError);
        // A file whose time cannot be read is still listed, sorted ahead of the others.
        if (timeError) modified = fs::file_time_type::min();
        entries.push_back({modified, name, path.string()});
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so its
    // error has to be checked here too.
    if (ec) throwPosix("cannot list " + directory, ec.value());
    // Directory order is unspecified; oldest first, with the name deciding equal times, keeps the
    // export's order repeatable.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.modified != b.modified) return a.modified < b.modified;
        return a.name < b.name;
    });
    std::vector<std::string> paths;
    for (auto& entry : entries) paths.push_back(std::move(entry.path));
    return paths;
}

std::string InputDiagnostics::exportReport() const {
    // Creates a missing folder, because systemReports throws when it cannot list one; a first
    // export then simply has no events or reports.
    createDirectory();

    std::vector<std::string> events;
    for (auto component : allComponents) {
        const std::string path = journalPath(component);
        // Anything but a regular file counts as no journal, and a FIFO is never waited on.
        FileDescriptor fd;
        try {
            fd = platform::openRegularFile(path);
        } catch (const platform::PlatformError& error) {
            // This skips the component's previous journal as well, since the lock that guards both
            // files is taken on the current one.
            if (error.errorNumber() == ENOENT) continue;
            throwPosix("cannot open " + path, error.errorNumber() ? error.errorNumber() : EIO);
        }
        // The shared lock keeps a rollover from happening between reading the two files.
        if (!lockWithin(fd.get(), LockMode::shared, kLockTimeoutSeconds)) throwPosix("cannot lock " + path, EIO);
        const std::string previous = previousJournalPath(component);
        try {
            appendLines(platform::readFileText(previous, kMaxJournalBytes), previous, events);
        } catch (const platform::PlatformError& error) {
            // A journal that has not rolled over yet has no previous file, which is normal; any
            // other failure ends the export.
            if (error.errorNumber() != ENOENT) throwPosix("cannot read " + previous, error.errorNumber());
        }
        appendLines(readAll(fd.get(), sizeOf(fd.get(), path), path), path, events);
    }
    // The lines start with UTC timestamps of equal width, so text order is time order across both
    // components. Within the same millisecond the component name decides, "app" before "keyboard".
    std::sort(events.begin(), events.end());

    nlohmann::json reports = nlohmann::json::array();
    {
        std::lock_guard lock(systemReportLock());
        for (const auto& path : systemReports()) {
            std::vector<uint8_t> bytes;
            try {
                bytes = platform::readFileBytes(path);
            } catch (const platform::PlatformError& error) {
                if (error.errorNumber() == ENOENT) continue;  // removed after the listing
                throwPosix("cannot read " + path, error.errorNumber() ? error.errorNumber() : EIO);
            }
            auto parsed = platform::parseJsonWithinDepthLimit(bytes);
            // A bare number or string is valid JSON but not a report. One unacceptable file fails
            // the whole export instead of being left out silently.
            if (!parsed || !(parsed->is_object() || parsed->is_array()))
                throw DiagnosticsError(DiagnosticsError::Kind::malformedReport, "not a JSON report: " + path);
            reports.push_back(std::move(*parsed));
        }
    }

    std::optional<RankingDiagnostics::Totals> totals;
    try {
        totals = RankingDiagnostics::Totals::decode(
            platform::readFileText((fs::path(directory) / RankingDiagnostics::fileName).string()));
    } catch (const platform::PlatformError&) {}
    // Totals counted under another build are replaced by empty ones, so the export never shows
    // them under this build's name.
    if (!totals || totals->build != build) totals = RankingDiagnostics::Totals::empty(build);

    // nlohmann::json keeps object keys in a sorted map, so the order of these assignments does not
    // affect the output.
    nlohmann::json document = nlohmann::json::object();
    document["exportedAt"] = iso8601(platform::Clock::shared()->wallSeconds(), false);
    document["build"] = build;
    document["system"] = platform::systemDescription();
    document["events"] = events;
    document["appleReports"] = std::move(reports);
    document["sentenceRanking"] = totals->report();
    try {
        // Indents by two spaces, and throws if a string in the document is not valid UTF-8.
        return document.dump(2);
    } catch (const nlohmann::json::exception& error) {
        throw DiagnosticsError(DiagnosticsError::Kind::serialization, error.what());
    }
}

}  // namespace pinloom

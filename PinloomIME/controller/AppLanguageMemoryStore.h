// Remembers, per application, whether the user last typed in Chinese or in English mode, so that a
// text field of that application starts in the same mode. Kept in the standard settings suite as a
// JSON list of at most 256 applications; a few terminal and code-editor applications start in English
// until the user switches there. An activation refreshes an application's last use in memory at
// once but writes it at most once a day. The runtime keeps one store for the life of the process.
// Any thread: every operation holds the store's lock.
#pragma once

#include "platform/UserDefaults.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

struct AppLanguagePreferenceEntry {
    std::string bundleID;
    bool isEnglish = false;
    double lastUsedAt = 0;  // seconds since 1970
    bool operator==(const AppLanguagePreferenceEntry&) const = default;
};

// Last used first, then by identifier.
void sortAppLanguageEntries(std::vector<AppLanguagePreferenceEntry>& entries);

class AppLanguageMemoryStore {
public:
    static constexpr std::string_view entriesKey = "pinloom.mac.appLanguageMemory.entries.v1";
    static constexpr std::string_view enabledKey = "pinloom.mac.appLanguageMemory.enabled.v1";
    static constexpr size_t maximumEntries = 256;
    static constexpr double touchPersistInterval = 86400;
    static constexpr std::string_view ownBundleID = "mereloft.inputmethod.pinloom";

    // Loads what `defaults` holds; unreadable data starts the store empty (and stays as stored until
    // the next write replaces it).
    explicit AppLanguageMemoryStore(platform::UserDefaults defaults);
    AppLanguageMemoryStore(const AppLanguageMemoryStore&) = delete;
    AppLanguageMemoryStore& operator=(const AppLanguageMemoryStore&) = delete;

    // Absent means enabled.
    bool isEnabled() const;
    void setEnabled(bool enabled);

    // Identifiers are trimmed; empty ones, ones that are not UTF-8 and the input method's own are
    // ignored by every operation.
    // On activation: true English, false Chinese, nullopt no preference. `now` is seconds since 1970.
    std::optional<bool> preferredMode(const std::optional<std::string>& bundleID, double now);
    // After every switch between Chinese and English.
    void recordMode(bool isEnglish, const std::optional<std::string>& bundleID, double now);
    void forget(const std::string& bundleID);
    void removeAll();
    std::vector<AppLanguagePreferenceEntry> entriesByRecency() const;
    // Whether the application starts in English while the user has chosen nothing for it.
    static bool isEnglishByDefault(std::string_view bundleID);

    // The stored form's reader: the entries, or nullopt when the data is not exactly a list of
    // complete entries.
    static std::optional<std::vector<AppLanguagePreferenceEntry>> decode(const std::vector<uint8_t>& data);
    // Most recent first.
    static std::vector<uint8_t> encode(std::vector<AppLanguagePreferenceEntry> entries);

private:
    bool enabledLocked() const;
    void writeLocked();

    mutable std::mutex lock_;
    platform::UserDefaults defaults_;
    std::map<std::string, AppLanguagePreferenceEntry> entries_;
    std::map<std::string, double> lastPersistedTouchAt_;
};

}  // namespace pinloom

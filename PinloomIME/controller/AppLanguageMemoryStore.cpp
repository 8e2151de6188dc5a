/*
 * Keeps the input mode of each application in memory and writes the whole list back to the
 * settings when it changes. The constructor fills two maps from the stored JSON: the entries, and
 * the time each entry's use was last marked as written. Operations that take an identifier
 * normalize it before they lock, and those that change entries finish with writeLocked(). Both
 * maps are edited together under lock_, so an entry and its mark come and go as a pair. Switching
 * the memory off stops lookups and recording, while forgetting and listing still work.
 */
#include "PinloomIME/controller/AppLanguageMemoryStore.h"

#include "platform/JsonLimits.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace pinloom {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("language-memory");
    return log;
}

// Applications where typing is mostly commands and code: they start in English. The desktop names
// the same kinds of program by their Linux names.
constexpr std::array<std::string_view, 19> kEnglishByDefault = {
    "com.apple.Terminal",
    "com.googlecode.iterm2",
    "dev.warp.Warp-Stable",
    "com.mitchellh.ghostty",
    "com.apple.dt.Xcode",
    "com.microsoft.VSCode",
    "com.todesktop.230313mzl4w4u92",
    "gnome-terminal-server",
    "org.gnome.Terminal",
    "kgx",
    "org.gnome.Console",
    "konsole",
    "xterm",
    "kitty",
    "Alacritty",
    "ghostty",
    "warp-terminal",
    "code",
    "cursor",
};

// The map key of an identifier, or nullopt when the operation is to do nothing.
std::optional<std::string> normalized(const std::optional<std::string>& bundleID) {
    // An identifier that is not UTF-8 could never be written, and would keep every later write out.
    if (!bundleID || !unicode::isWellFormedUTF8(*bundleID)) return std::nullopt;
    // Trimmed before the comparisons, so the input method's own identifier is ignored with
    // surrounding blanks as well.
    std::string trimmed = unicode::trimmed(*bundleID);
    if (trimmed.empty() || trimmed == AppLanguageMemoryStore::ownBundleID) return std::nullopt;
    return trimmed;
}

}  // namespace

// The identifier breaks ties, so entries with equal times come out in the same order on every
// call.
void sortAppLanguageEntries(std::vector<AppLanguagePreferenceEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.lastUsedAt != b.lastUsedAt) return a.lastUsedAt > b.lastUsedAt;
        return a.bundleID < b.bundleID;
    });
}

// An exact, case-sensitive comparison: "Alacritty" matches, "alacritty" does not.
bool AppLanguageMemoryStore::isEnglishByDefault(std::string_view bundleID) {
    return std::find(kEnglishByDefault.begin(), kEnglishByDefault.end(), bundleID) != kEnglishByDefault.end();
}

AppLanguageMemoryStore::AppLanguageMemoryStore(platform::UserDefaults defaults) : defaults_(std::move(defaults)) {
    const auto data = defaults_.data(entriesKey);
    if (!data) return;
    const auto entries = decode(*data);
    if (!entries) {
        logger().warning("the remembered input modes could not be read; starting without them");
        return;
    }
    // If the stored list names an identifier twice, the later element wins.
    for (const auto& entry : *entries) {
        entries_[entry.bundleID] = entry;
        // The stored time counts as the last written one, so the daily interval continues across
        // restarts instead of causing a write at the first activation.
        lastPersistedTouchAt_[entry.bundleID] = entry.lastUsedAt;
    }
}

// All or nothing: a single incomplete or mistyped element rejects the whole list, while an empty
// array is valid and gives no entries.
std::optional<std::vector<AppLanguagePreferenceEntry>> AppLanguageMemoryStore::decode(
    const std::vector<uint8_t>& data) {
    const auto json = platform::parseJsonWithinDepthLimit(data);
    if (!json || !json->is_array()) return std::nullopt;
    std::vector<AppLanguagePreferenceEntry> out;
    for (const auto& element : *json) {
        if (!element.is_object()) return std::nullopt;
        const auto id = element.find("bundleID");
        const auto english = element.find("isEnglish");
        const auto used = element.find("lastUsedAt");
        if (id == element.end() || !id->is_string() || english == element.end() || !english->is_boolean() ||
            used == element.end() || !used->is_number())
            return std::nullopt;
        const double lastUsedAt = used->get<double>();
        // A NaN would break the strict ordering that the sorts by time require.
        if (!std::isfinite(lastUsedAt)) return std::nullopt;
        out.push_back({id->get<std::string>(), english->get<bool>(), lastUsedAt});
    }
    return out;
}

std::vector<uint8_t> AppLanguageMemoryStore::encode(std::vector<AppLanguagePreferenceEntry> entries) {
    // A stable sort keeps the incoming order for equal times; from writeLocked() that is the map's
    // order, by identifier.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.lastUsedAt > b.lastUsedAt; });
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries)
        list.push_back(
            {{"bundleID", entry.bundleID}, {"isEnglish", entry.isEnglish}, {"lastUsedAt", entry.lastUsedAt}});
    // dump() throws on a string that is not valid UTF-8, so the caller has to be ready for an
    // exception.
    const std::string text = list.dump();
    return {text.begin(), text.end()};
}

// The caller holds lock_. The mutex is not recursive, so an operation that already holds it must
// use this and not isEnabled(), which would lock again.
bool AppLanguageMemoryStore::enabledLocked() const {
    const auto stored = defaults_.object(enabledKey);
    return !stored || defaults_.boolean(enabledKey);
}

bool AppLanguageMemoryStore::isEnabled() const {
    std::lock_guard guard(lock_);
    return enabledLocked();
}

// The remembered entries are left alone, so switching the memory on again brings the earlier
// preferences back.
void AppLanguageMemoryStore::setEnabled(bool enabled) {
    std::lock_guard guard(lock_);
    try {
        defaults_.setBoolean(enabledKey, enabled);
    } catch (const std::exception& error) {
        logger().error(std::string("the language memory setting could not be stored: ") + error.what());
    }
}

// A remembered choice wins over the built-in list. That list only ever answers true and creates no
// entry, so an application stays unrecorded until recordMode() is called for it.
std::optional<bool> AppLanguageMemoryStore::preferredMode(const std::optional<std::string>& bundleID, double now) {
    const auto id = normalized(bundleID);
    if (!id) return std::nullopt;
    std::lock_guard guard(lock_);
    if (!enabledLocked()) return std::nullopt;
    const auto found = entries_.find(*id);
    if (found == entries_.end()) {
        const bool english = isEnglishByDefault(*id);
        return english ? std::optional<bool>(true) : std::nullopt;
    }
    // The larger time is kept, so a clock that was set back does not make the entry look older.
    found->second.lastUsedAt = std::max(found->second.lastUsedAt, now);
    const auto touched = lastPersistedTouchAt_.find(*id);
    // With a mark at 1000, an activation at 50000 changes only the memory; one at 87400 or later,
    // 86400 seconds on, is written too.
    if (touched == lastPersistedTouchAt_.end() || now - touched->second >= touchPersistInterval) {
        // Set before the write and kept even if that fails, so later activations do not try again
        // each time within the interval.
        lastPersistedTouchAt_[*id] = now;
        writeLocked();
    }
    return found->second.isEnglish;
}

// A mode switch is written at once, unlike an activation, because it changes the preference itself
// and not just its age.
void AppLanguageMemoryStore::recordMode(bool isEnglish, const std::optional<std::string>& bundleID, double now) {
    const auto id = normalized(bundleID);
    if (!id) return;
    std::lock_guard guard(lock_);
    if (!enabledLocked()) return;
    entries_[*id] = {*id, isEnglish, now};
    lastPersistedTouchAt_[*id] = now;
    // Only going over the limit evicts: the 257th application pushes out the entry with the oldest
    // use, and the identifier decides between equal times.
    if (entries_.size() > maximumEntries) {
        std::vector<AppLanguagePreferenceEntry> oldest;
        for (const auto& [key, entry] : entries_) oldest.push_back(entry);
        std::sort(oldest.begin(), oldest.end(), [](const auto& a, const auto& b) {
            if (a.lastUsedAt != b.lastUsedAt) return a.lastUsedAt < b.lastUsedAt;
            return a.bundleID < b.bundleID;
        });
        // The subtraction cannot wrap, since the size was just found to be above the limit. More
        // than one entry can go when the loaded list was already too long.
        for (size_t i = 0; i < oldest.size() - maximumEntries; ++i) {
            entries_.erase(oldest[i].bundleID);
            lastPersistedTouchAt_.erase(oldest[i].bundleID);
        }
    }
    writeLocked();
}

// Afterwards the built-in default applies to the application again. An unknown identifier causes
// no write.
void AppLanguageMemoryStore::forget(const std::string& bundleID) {
    const auto id = normalized(bundleID);
    if (!id) return;
    std::lock_guard guard(lock_);
    if (entries_.erase(*id) == 0) return;
    lastPersistedTouchAt_.erase(*id);
    writeLocked();
}

// Stores an empty list and does not remove the key; decode() reads that back as no entries.
void AppLanguageMemoryStore::removeAll() {
    std::lock_guard guard(lock_);
    if (entries_.empty()) return;
    entries_.clear();
    lastPersistedTouchAt_.clear();
    writeLocked();
}

// Returns copies, so the caller can use the result after the lock is released. The map is ordered
// by identifier, hence the sort.
std::vector<AppLanguagePreferenceEntry> AppLanguageMemoryStore::entriesByRecency() const {
    std::lock_guard guard(lock_);
    std::vector<AppLanguagePreferenceEntry> out;
    for (const auto& [key, entry] : entries_) out.push_back(entry);
    sortAppLanguageEntries(out);
    return out;
}

// The caller holds lock_. The full list is rewritten each time, which also stores use times that
// earlier activations had changed only in memory. Exceptions end here, so callers need not undo
// their change.
void AppLanguageMemoryStore::writeLocked() {
    std::vector<AppLanguagePreferenceEntry> all;
    for (const auto& [key, entry] : entries_) all.push_back(entry);
    try {
        defaults_.setData(entriesKey, encode(std::move(all)));
    } catch (const std::exception& error) {
        // Memory keeps the change; the next write that succeeds carries it.
        logger().error(std::string("the remembered input modes could not be stored: ") + error.what());
    }
}

}  // namespace pinloom

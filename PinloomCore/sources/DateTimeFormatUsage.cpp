/*
 * Keeps a usage record per date and time format, ranks a category's formats by it, and stores the
 * records as JSON. Each selection ages the stored frequency to the present before adding one, so a
 * single number stands in for the whole history and scoring needs just that number and the time of
 * last use. Loading falls back to an empty profile when the file cannot be read or parsed, while
 * encoding a profile that JSON cannot hold throws.
 */
#include "PinloomCore/sources/DateTimeFormatUsage.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
#include "platform/JsonLimits.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"

namespace pinloom {
namespace {

using nlohmann::json;
constexpr int64_t maxCount = std::numeric_limits<int64_t>::max();
constexpr int64_t minCount = std::numeric_limits<int64_t>::min();

// The share left after `elapsed`: 1 at zero, 0.5 after one half-life, 0.25 after two. Callers
// clamp `elapsed` at 0, since a negative one would make values grow.
double halvings(double elapsed, double halfLife) { return std::exp2(-elapsed / halfLife); }

// A count from the file: any integral number, clamped to the 64-bit range so that a huge value keeps
// the profile instead of dropping it or wrapping.
std::optional<int64_t> readCount(const json& value) {
    // Must precede the integer test, because the JSON library counts unsigned numbers as integers
    // too and reading a huge one as signed would wrap.
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        return v > static_cast<uint64_t>(maxCount) ? maxCount : static_cast<int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        double v = value.get<double>();
        // A whole number written as a float is accepted, so 3.0 reads as 3 while 2.5 is refused.
        if (!std::isfinite(v) || std::trunc(v) != v) return std::nullopt;
        // This bound is 2^63, one past the largest count, and a double cannot hold that largest
        // count exactly. Casting a double at or above it would be undefined, hence `>=` here and
        // `<` for the lower bound, which is itself a valid count.
        if (v >= 9223372036854775808.0) return maxCount;
        if (v < -9223372036854775808.0) return minCount;
        return static_cast<int64_t>(v);
    }
    return std::nullopt;
}

std::optional<double> readNumber(const json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

}  // namespace

// Ages the old frequency, then adds one: a decayed count of 2.0 used again after exactly one
// half-life becomes 2.0 * 0.5 + 1.0 = 2.0.
void DateTimeFormatUsageProfile::recordSelection(DateTimeFormatID format, double now) {
    std::string key(rawValue(format));
    auto it = records.find(key);
    DateTimeFormatUsageRecord next;
    if (it == records.end()) {
        next = {1, 1.0, std::max(0.0, now)};
    } else {
        const auto& r = it->second;
        // Saturates, since adding to the largest value would overflow a signed integer.
        next.count = r.count == maxCount ? maxCount : r.count + 1;
        // A record without a positive count and time has no usable age, so its frequency starts
        // afresh at 1.
        if (r.count <= 0 || r.lastUsedAt <= 0) next.decayedCount = 1.0;
        else
            next.decayedCount =
                r.decayedCount * halvings(std::max(now - r.lastUsedAt, 0.0), frequencyHalfLifeSeconds) + 1.0;
        // The time never moves back, so a selection made under an earlier clock adds its one
        // without decay.
        next.lastUsedAt = std::max(r.lastUsedAt, now);
    }
    records[key] = next;
}

// Sums aged frequency and a recency bonus with its own half-life. Right after use it equals the
// decayed count plus `recencyWeight`; a format without a positive count scores 0.
double DateTimeFormatUsageProfile::score(DateTimeFormatID format, double now) const {
    auto it = records.find(std::string(rawValue(format)));
    if (it == records.end() || it->second.count < 1) return 0.0;
    const auto& r = it->second;
    double elapsed = std::max(now - r.lastUsedAt, 0.0);
    return r.decayedCount * halvings(elapsed, frequencyHalfLifeSeconds) +
           recencyWeight * halvings(elapsed, recencyHalfLifeSeconds);
}

std::vector<DateTimeFormatID> DateTimeFormatUsageProfile::orderedFormats(DateTimeFormatCategory category,
                                                                         double now) const {
    struct Entry {
        size_t index;
        DateTimeFormatID format;
        double score;
        double lastUsedAt;
    };
    std::vector<Entry> entries;
    size_t index = 0;
    // Walks the default list rather than the records, so unused formats still appear and stored
    // keys unknown to the category are ignored. `index` keeps the default order for ties.
    for (auto f : defaultFormats(category)) {
        auto it = records.find(std::string(rawValue(f)));
        entries.push_back({index++, f, score(f, now), it == records.end() ? 0.0 : it->second.lastUsedAt});
    }
    auto before = [](const Entry& x, const Entry& y) {
        // Scores this close count as equal, so rounding noise does not decide the order and the
        // later use does.
        if (std::fabs(x.score - y.score) > 1e-9) return x.score > y.score;
        if (x.lastUsedAt != y.lastUsedAt) return x.lastUsedAt > y.lastUsedAt;
        return x.index < y.index;
    };
    // The score tolerance makes "before" non-transitive, which the library sorts do not allow; a
    // stable insertion sort over six entries only ever compares neighbours and stays in bounds.
    for (size_t i = 1; i < entries.size(); ++i)
        for (size_t j = i; j > 0 && before(entries[j], entries[j - 1]); --j) std::swap(entries[j], entries[j - 1]);

    std::vector<DateTimeFormatID> out;
    for (const auto& e : entries) out.push_back(e.format);
    return out;
}

std::string DateTimeFormatUsageProfile::toJSON() const {
    json recordsObject = json::object();
    for (const auto& [key, r] : records) {
        // The library would write such a number as null, and `fromJSON` would then reject the
        // whole profile.
        if (!std::isfinite(r.decayedCount) || !std::isfinite(r.lastUsedAt))
            throw platform::PlatformError("datetime usage: record \"" + key + "\" holds a number JSON cannot hold");
        recordsObject[key] = {{"count", r.count}, {"decayedCount", r.decayedCount}, {"lastUsedAt", r.lastUsedAt}};
    }
    try {
        return json{{"records", std::move(recordsObject)}}.dump();
    } catch (const json::exception& e) {
        throw platform::PlatformError(std::string("datetime usage: cannot encode profile: ") + e.what());
    }
}

// All or nothing: one malformed record discards the profile. Keys that name no known format are
// kept and written back by `toJSON`.
std::optional<DateTimeFormatUsageProfile> DateTimeFormatUsageProfile::fromJSON(std::string_view text) {
    auto root = platform::parseJsonWithinDepthLimit(text);
    if (!root || !root->is_object()) return std::nullopt;
    auto recordsIt = root->find("records");
    if (recordsIt == root->end() || !recordsIt->is_object()) return std::nullopt;

    DateTimeFormatUsageProfile profile;
    for (const auto& [key, value] : recordsIt->items()) {
        if (!value.is_object()) return std::nullopt;
        auto count = value.find("count");
        auto decayed = value.find("decayedCount");
        auto last = value.find("lastUsedAt");
        if (count == value.end() || decayed == value.end() || last == value.end()) return std::nullopt;
        auto c = readCount(*count);
        auto d = readNumber(*decayed);
        auto l = readNumber(*last);
        if (!c || !d || !l) return std::nullopt;
        profile.records[key] = {*c, *d, *l};
    }
    return profile;
}

DateTimeFormatUsageStore::DateTimeFormatUsageStore(std::string fileURL) : fileURL_(std::move(fileURL)) {}

DateTimeFormatUsageProfile DateTimeFormatUsageStore::load() const {
    // One record per format takes a few kilobytes; a file far past that is not ours.
    constexpr size_t maxFileBytes = size_t{1} << 20;
    std::string text;
    try {
        text = platform::readFileText(fileURL_, maxFileBytes);
    } catch (const platform::PlatformError&) {
        return {};
    }
    return DateTimeFormatUsageProfile::fromJSON(text).value_or(DateTimeFormatUsageProfile{});
}

void DateTimeFormatUsageStore::save(const DateTimeFormatUsageProfile& profile) const {
    auto folder = std::filesystem::path(fileURL_).parent_path();
    // A bare file name has an empty parent, and then there is no folder to create.
    if (!folder.empty()) platform::ensureDirectory(folder.string());
    // Encoded before the file is touched, so a profile that cannot be encoded leaves the previous
    // file as it was.
    std::string text = profile.toJSON();
    platform::writeFileAtomically(fileURL_, std::string_view(text), {.permissions = 0600});
}

}  // namespace pinloom

// How often and how lately the user picked each date and time format, so that a category's formats
// are listed in the order the user is most likely to pick them. The profile is a plain value; the
// store reads and writes it as `datetime_format_usage.json` in the shared directory. Times are
// seconds since 1970-01-01T00:00:00Z.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/model/DateTimeFormatID.h"

namespace pinloom {

struct DateTimeFormatUsageRecord {
    int64_t count = 0;  // number of picks
    double decayedCount = 0.0;  // picks weighted by age: each counts 1 when made, halving every 14 days
    double lastUsedAt = 0.0;  // time of the last pick; 0 when unknown

    bool operator==(const DateTimeFormatUsageRecord&) const = default;
};

struct DateTimeFormatUsageProfile {
    static constexpr double frequencyHalfLifeSeconds = 1209600.0;  // 14 days
    static constexpr double recencyHalfLifeSeconds = 86400.0;  // 1 day
    static constexpr double recencyWeight = 0.35;

    // Keyed by format raw value ("time.hms"); keys of unknown formats are kept but never ranked.
    std::map<std::string, DateTimeFormatUsageRecord> records;

    bool operator==(const DateTimeFormatUsageProfile&) const = default;

    // Counts one pick of `format` at `now`. The count stops at its largest value rather than wrap,
    // and a clock that went backwards never moves the last use back.
    void recordSelection(DateTimeFormatID format, double now);
    // The decayed frequency plus a recency bonus; 0 for a format never picked.
    double score(DateTimeFormatID format, double now) const;
    // The category's default formats, best score first; near-equal scores (within 1e-9) go by the
    // later last use, then by the default order.
    std::vector<DateTimeFormatID> orderedFormats(DateTimeFormatCategory category, double now) const;

    // The file's JSON text: {"records":{raw:{"count":…,"decayedCount":…,"lastUsedAt":…}}}.
    // Throws platform::PlatformError when a value cannot be written as JSON (a non-finite number).
    std::string toJSON() const;
    // Reads that text; nothing when it is not JSON, a key is missing or a value has the wrong type.
    // A count beyond the 64-bit range reads as the largest (or smallest) count.
    static std::optional<DateTimeFormatUsageProfile> fromJSON(std::string_view text);
};

// Reads and writes the profile file. Holds no profile in memory and takes no lock: every call reads
// or atomically replaces the whole file, so several processes can share it. Any thread may call it.
class DateTimeFormatUsageStore {
public:
    explicit DateTimeFormatUsageStore(std::string fileURL);
    DateTimeFormatUsageStore(const DateTimeFormatUsageStore&) = delete;
    DateTimeFormatUsageStore& operator=(const DateTimeFormatUsageStore&) = delete;

    const std::string& fileURL() const noexcept { return fileURL_; }

    // The stored profile; an empty one when the file is missing, unreadable or damaged. Never
    // writes: a damaged file stays on disk until the next save replaces it.
    DateTimeFormatUsageProfile load() const;
    // Creates the file's folder when needed and replaces the file atomically (mode 0600). Throws
    // platform::PlatformError; on failure the old file is left as it was.
    void save(const DateTimeFormatUsageProfile& profile) const;

private:
    std::string fileURL_;
};

}  // namespace pinloom

// Compiles the user's personal word pairs into "user_bigram.bin" ("PUBG"): a sorted array of pair
// hashes with one score byte each. The dictionary sync cycle calls compileAndAtomicReplace after
// every sync; the file is replaced whole, so readers in other processes see the old or the new one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PinloomCore/dict/UserBigramReader.h"

namespace pinloom {

struct SyncableUserWord;

struct UserBigramBuildStats {
    int64_t entryCount = 0;  // pairs written
    int64_t totalBytes = 0;
    double maxBoost = 0;  // as requested, before rounding to thousandths
    uint32_t checksumCRC32 = 0;
    bool operator==(const UserBigramBuildStats&) const = default;
};

namespace UserBigramBuilder {

inline constexpr uint32_t magic = UserBigramFormat::magic;
inline constexpr uint16_t formatVersion = UserBigramFormat::formatVersion;
inline constexpr int64_t defaultMaxEntries = 10000;
inline constexpr double defaultMaxBoost = 4.2;
inline constexpr double recencyHalfLifeDays = 45;

struct Entry {
    std::string previous;  // first word of the pair
    std::string next;  // second word
    uint64_t count = 0;  // uses of the pair
    double lastUsedAt = 0;  // seconds since 1970; 0 or negative: unknown
    bool isExplicit = false;  // entered by the user rather than learned from typing
    bool operator==(const Entry&) const = default;
};

struct BuildResult {
    std::vector<uint8_t> data;
    UserBigramBuildStats stats;
};

// The file for the given pairs, keeping at most maxEntries of the heaviest. Throws
// BinaryFormatError::invalidInput when maxBoost is not positive or a limit of the format is exceeded.
BuildResult build(const std::vector<Entry>& entries, double now, int64_t maxEntries = defaultMaxEntries,
                  double maxBoost = defaultMaxBoost);

// Selects the active pair records ("@bg:" readings) of a ledger and builds them as above.
BuildResult build(const std::vector<SyncableUserWord>& words, double now, int64_t maxEntries = defaultMaxEntries,
                  double maxBoost = defaultMaxBoost);

// The pair records of `words` that make entries, in ledger order.
std::vector<Entry> entries(const std::vector<SyncableUserWord>& words);

// Builds with the defaults and replaces `destinationPath` in one rename, creating its folder when
// missing (private, and narrowed to its owner when wider). On any failure the old file stays as it was and no temporary file is left; build errors
// are BinaryFormatError, file errors platform::PlatformError carrying errno.
UserBigramBuildStats compileAndAtomicReplace(const std::vector<SyncableUserWord>& words,
                                             const std::string& destinationPath, double now);

}  // namespace UserBigramBuilder

}  // namespace pinloom

template <>
struct std::hash<pinloom::UserBigramBuilder::Entry> {
    size_t operator()(const pinloom::UserBigramBuilder::Entry& e) const noexcept {
        size_t h = std::hash<std::string>{}(e.previous);
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(e.next));
        mix(std::hash<uint64_t>{}(e.count));
        mix(std::hash<double>{}(e.lastUsedAt));
        mix(e.isExplicit);
        return h;
    }
};

/*
 * Turns word-pair records into a binary file of hashed pairs with one-byte scores. entries picks
 * the usable records, weight rates each by use and age, and build keeps the heaviest, scales them
 * against the top weight and lays out header, keys and scores. Keys are written in ascending
 * order, and the score at a given position belongs to the key at the same position.
 * compileAndAtomicReplace runs all this in memory before it touches the disk, so a failed build
 * leaves the existing file alone.
 */
#include "PinloomCore/personal/UserBigramBuilder.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/personal/SyncableUserWord.h"
#include "platform/AtomicFile.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>

namespace pinloom::UserBigramBuilder {

namespace {

constexpr size_t kMaxWordCharacters = 12;
constexpr uint8_t kMinScore = 40;
// With kMinScore this reaches exactly 255, the top of a byte.
constexpr double kScoreSpan = 215;
constexpr double kExplicitBonus = 0.8;
constexpr double kSecondsPerDay = 86400;

[[noreturn]] void fail(std::string message) {
    throw BinaryFormatError(BinaryFormatError::invalidInput{std::move(message)});
}

double weight(const Entry& entry, double now) {
    double recency = 1.0;
    // A time of 0 or one later than `now` has no usable age and keeps full recency.
    if (entry.lastUsedAt > 0 && entry.lastUsedAt <= now) {
        const double ageDays = (now - entry.lastUsedAt) / kSecondsPerDay;
        // Decays from 1 towards 0.3, so old pairs never fade out entirely. After one half-life it
        // is 0.65.
        recency = 0.3 + 0.7 * std::exp(-ageDays * std::log(2.0) / recencyHalfLifeDays);
        if (std::isnan(recency)) recency = 1.0;  // both times infinite: the age is unknown
    }
    // The bonus lies outside the recency factor and does not fade. An explicit pair used 3 times,
    // one half-life ago, weighs 0.8 + ln(4) * 0.65, about 1.70.
    return (entry.isExplicit ? kExplicitBonus : 0.0) + std::log(1.0 + double(entry.count)) * recency;
}

}  // namespace

BuildResult build(const std::vector<Entry>& entries, double now, int64_t maxEntries, double maxBoost) {
    // Written as a negation so that NaN is refused too; the upper bound on boostMilli below does
    // the same and also catches infinity.
    if (!(maxBoost > 0)) fail("maxBoost must be positive");
    // The header keeps the boost in thousandths and the reader needs at least one.
    const double boostMilli = std::round(maxBoost * 1000);
    if (boostMilli < 1) fail("maxBoost must be at least 0.0005 to be stored in thousandths");
    if (!(boostMilli <= double(std::numeric_limits<int32_t>::max())))
        fail("maxBoost is too large to be stored in thousandths");
    if (maxEntries < 0) fail("maxEntries must not be negative");

    std::map<uint64_t, double> weights;
    for (const auto& entry : entries) {
        const double w = weight(entry, now);
        auto [it, inserted] = weights.try_emplace(UserBigramHash::hash(entry.previous, entry.next), w);
        // Duplicates keep the heaviest weight rather than a sum. Different pairs with the same
        // hash also end up as one record.
        if (!inserted && w > it->second) it->second = w;
    }

    std::vector<std::pair<uint64_t, double>> kept(weights.begin(), weights.end());
    if (int64_t(kept.size()) > maxEntries) {
        // Heaviest first; the key breaks ties so the same pairs always survive the cut.
        std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            if (a.second != b.second) return a.second > b.second;
            return a.first < b.first;
        });
        kept.resize(static_cast<size_t>(maxEntries));
        // Restores ascending key order, which the sort by weight destroyed; without a cut, the map
        // already supplied it.
        std::sort(kept.begin(), kept.end());
    }
    // Keeps the scores' offset, headerSize + 8 * count, within the 32 bits it is computed and
    // stored in.
    if (kept.size() > (uint64_t(std::numeric_limits<uint32_t>::max()) - BinaryFormat::headerSize) / 8)
        fail("User bigram file holds too many pairs for the format");

    // Starting at 1 avoids dividing by zero and keeps a set of light pairs from being stretched to
    // the top. A lone weight of 0.5 scores round(0.5 * 215 + 40) = 148, not 255.
    double reference = 1.0;
    for (const auto& [key, w] : kept) reference = std::max(reference, w);

    std::vector<uint8_t> body;
    body.reserve(kept.size() * 9 + 8);
    for (const auto& [key, w] : kept) BinaryFormat::appendU64(body, key);
    for (const auto& [key, w] : kept) {
        const double r = w / reference;
        uint8_t score = kMinScore;
        // A ratio that is NaN fails this test and keeps the lowest score, so it is never cast to
        // an integer.
        if (r >= 0) {
            const double v = std::round(std::min(r, 1.0) * kScoreSpan + kMinScore);
            score = static_cast<uint8_t>(std::clamp(v, double(kMinScore), 255.0));
        }
        body.push_back(score);
    }
    BinaryFormat::appendPadding(body, BinaryFormat::sectionAlignment);

    // Taken after the padding, so it covers keys, scores and padding but not the header.
    const uint32_t checksum = BinaryFormat::crc32(body);
    const uint32_t count = static_cast<uint32_t>(kept.size());
    std::vector<uint8_t> file;
    file.reserve(BinaryFormat::headerSize + body.size());
    BinaryFormat::appendU32(file, magic);
    BinaryFormat::appendU16(file, formatVersion);
    BinaryFormat::appendU16(file, 0);
    BinaryFormat::appendU32(file, count);
    BinaryFormat::appendU32(file, BinaryFormat::headerSize);
    BinaryFormat::appendU32(file, BinaryFormat::headerSize + 8 * count);
    BinaryFormat::appendI32(file, static_cast<int32_t>(boostMilli));
    BinaryFormat::appendU32(file, checksum);
    // Zeros fill the header up to headerSize, the offset already recorded for the keys.
    file.resize(BinaryFormat::headerSize, 0);
    file.insert(file.end(), body.begin(), body.end());

    UserBigramBuildStats stats{int64_t(count), int64_t(file.size()), maxBoost, checksum};
    return {std::move(file), stats};
}

std::vector<Entry> entries(const std::vector<SyncableUserWord>& words) {
    std::vector<Entry> out;
    for (const auto& word : words) {
        if (!word.isBigramEntry() || !word.isActive()) continue;
        const std::string previous = word.pinyin.substr(SyncableUserWord::bigramPinyinPrefix.size());
        const std::string next = unicode::trimmed(word.text);
        if (previous.empty() || next.empty()) continue;
        if (unicode::graphemeCount(previous) > kMaxWordCharacters || unicode::graphemeCount(next) > kMaxWordCharacters)
            continue;
        const uint64_t total = word.totalCount();
        const bool isExplicit = word.isLearned.has_value() && !*word.isLearned;
        // An explicit pair needs one use and others two, imported uses included. An unset
        // isLearned is treated like a learned pair, so a single use is not enough.
        if (total < (isExplicit ? 1u : 2u)) continue;
        out.push_back(Entry{previous, next, total, word.lastUsedAt, isExplicit});
    }
    return out;
}

BuildResult build(const std::vector<SyncableUserWord>& words, double now, int64_t maxEntries, double maxBoost) {
    return build(entries(words), now, maxEntries, maxBoost);
}

UserBigramBuildStats compileAndAtomicReplace(const std::vector<SyncableUserWord>& words,
                                             const std::string& destinationPath, double now) {
    BuildResult result = build(words, now, defaultMaxEntries, defaultMaxBoost);
    const std::string folder = std::filesystem::path(destinationPath).parent_path().string();
    if (!folder.empty()) platform::ensurePrivateDirectory(folder);
    // Writes "<name>.tmp.<UUID>" beside the destination and renames it over; any failure removes
    // the temporary file and leaves the old destination untouched.
    platform::writeFileAtomically(destinationPath, result.data);
    return result.stats;
}

}  // namespace pinloom::UserBigramBuilder

// The one record of a personal word or word pair, held by the ledger, the cloud records, the
// compilers of the personal files, the dictionary browser and voice learning. Its operations are the
// only way those components change a record, so copies on several devices converge the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pinloom {

struct SyncableUserWord {
    static constexpr uint64_t maximumCount = 9223372036854775807ULL;  // Int64 maximum
    static constexpr std::string_view bigramPinyinPrefix = "@bg:";

    std::string key;  // normalised reading ":" text
    std::string pinyin;  // a double-pinyin code or a special reading ("@emoji", "@en:", "@raw:", "@bg:")
    std::string text;
    uint64_t count = 0;  // uses committed on this side
    uint64_t importedCount = 0;  // uses brought in from outside
    double lastUsedAt = 0;  // seconds since 1970; 0 when never used
    std::optional<double> deletedAt;
    std::optional<bool> isLearned;  // true: learned from typing; false: entered by the user

    SyncableUserWord() = default;
    // From a raw reading: lower-cases it, removes spaces and derives the key; clamps the counts.
    SyncableUserWord(std::string_view pinyin, std::string text, uint64_t count = 0, uint64_t importedCount = 0,
                     double lastUsedAt = 0, std::optional<double> deletedAt = std::nullopt,
                     std::optional<bool> isLearned = std::nullopt);
    // Stores every field as given, clamping only the counts.
    static SyncableUserWord withKey(std::string key, std::string pinyin, std::string text, uint64_t count,
                                    uint64_t importedCount, double lastUsedAt, std::optional<double> deletedAt,
                                    std::optional<bool> isLearned);

    bool operator==(const SyncableUserWord&) const = default;

    // The reading of a word pair whose first word is `previousWord`.
    static std::string bigramPinyin(std::string_view previousWord);
    static std::string normalizedReading(std::string_view pinyin);

    bool isBigramEntry() const;
    std::optional<std::string> bigramPreviousWord() const;
    // Not deleted, or used again after the latest deletion.
    bool isActive() const { return !deletedAt || lastUsedAt > *deletedAt; }
    uint64_t totalCount() const { return count + importedCount; }
    std::string displayReading() const;
    // A special-reading entry whose text is a Latin word of fewer than three letters.
    bool isShortEnglishWord() const;

    void increment(uint64_t delta, double at);
    // Withdraws one learned use committed at `at`; a learned entry left with no use is deleted.
    void retractLearning(double at);
    void markDeleted(double at);
    // Merges another copy of the same entry (same key; a different key stops the program).
    SyncableUserWord merged(const SyncableUserWord& other) const;
};

void to_json(nlohmann::json& j, const SyncableUserWord& word);
void from_json(const nlohmann::json& j, SyncableUserWord& word);

}  // namespace pinloom

template <>
struct std::hash<pinloom::SyncableUserWord> {
    size_t operator()(const pinloom::SyncableUserWord& w) const noexcept;
};

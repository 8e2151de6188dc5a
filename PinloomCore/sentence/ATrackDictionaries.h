// What the A-track decoder reads of the dictionaries: the main and personal word tries, the system and
// personal word-pair tables and the initial-character table, each behind a small interface so the
// decoder can run over the compiled readers or over any other source. A missing member is absent.
// Implementations are read-only after construction and safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "PinloomCore/personal/OverlayWordEntry.h"

namespace pinloom {

// One word stored at a trie state, with its quantized frequency (0-255).
struct TrieWord {
    std::string word;
    uint8_t freq = 0;
    bool operator==(const TrieWord&) const = default;
};

// A double-array word trie whose edges are syllable ids; state 0 is the root.
class ATrackWordTrie {
public:
    virtual ~ATrackWordTrie() = default;
    virtual std::optional<int32_t> step(int32_t state, uint16_t syllableID) const = 0;
    // True when a word ends at the state (it has a word bucket).
    virtual bool hasWordBucket(int32_t state) const = 0;
    // At most `limit` words of the state, in stored order; none for a limit below 1.
    virtual std::vector<TrieWord> words(int32_t state, int64_t limit) const = 0;
    // Words one syllable deeper whose syllable begins with `nextInitialKey`, by frequency then word,
    // at most `limit`.
    virtual std::vector<std::pair<uint16_t, TrieWord>> prefixMatches(int32_t state, uint8_t nextInitialKey,
                                                                     int64_t limit) const = 0;
};

// The system table of character pairs.
class ATrackBigramTable {
public:
    virtual ~ATrackBigramTable() = default;
    virtual std::optional<uint8_t> quantizedScore(char32_t char1, char32_t char2) const = 0;
    // The scores of `char1` before each of `seconds`, as quantizedScore gives them, into `scores`
    // (as long as `seconds`).
    virtual void quantizedScores(char32_t char1, std::span<const char32_t> seconds,
                                 std::span<std::optional<uint8_t>> scores) const = 0;
    // Negative; a stored score q reads as (1 - q/255) * floor.
    virtual double logProbFloor() const = 0;
};

// The compiled personal word pairs.
class ATrackUserBigramTable {
public:
    virtual ~ATrackUserBigramTable() = default;
    virtual std::optional<uint8_t> quantizedScore(std::string_view previous, std::string_view next) const = 0;
    // The boost a stored score of 255 stands for.
    virtual double maxBoost() const = 0;
};

// The most frequent characters of each initial key, each with the syllable it is read as.
class ATrackInitialCharTable {
public:
    struct Entry {
        char32_t scalar = 0;
        uint16_t syllableID = 0;
        uint8_t frequency = 0;
        bool operator==(const Entry&) const = default;
    };
    virtual ~ATrackInitialCharTable() = default;
    virtual std::vector<Entry> entries(uint8_t initialKey) const = 0;
};

// The personal pairs not yet compiled: the in-memory overlay's boosts and deletions.
class ATrackPairOverlay {
public:
    virtual ~ATrackPairOverlay() = default;
    virtual std::optional<double> bigramBoost(std::string_view previous, std::string_view next) const = 0;
    virtual bool isBigramDeleted(std::string_view previous, std::string_view next) const = 0;
    // True when no pair is boosted or deleted, so neither look-up can find anything.
    virtual bool isEmpty() const = 0;
};

// Personal words by pinyin key (the concatenated two-letter codes of their syllables).
using OverlayWords = std::unordered_map<std::string, std::vector<OverlayWordEntry>>;

struct ATrackDictionaries {
    std::shared_ptr<const ATrackWordTrie> mainDAT;
    std::shared_ptr<const ATrackWordTrie> userDAT;
    std::shared_ptr<const ATrackBigramTable> bigram;
    std::shared_ptr<const ATrackUserBigramTable> userBigram;
    std::shared_ptr<const ATrackInitialCharTable> initialTopChars;
};

}  // namespace pinloom

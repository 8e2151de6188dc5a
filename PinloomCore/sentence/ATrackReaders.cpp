/*
 * Forwards the decoder's dictionary queries to the compiled readers, converting character types,
 * limits and result records on the way. Each factory turns a null reader into a null interface
 * pointer, so makeATrackDictionaries can hand a bundle's members straight through and users test
 * the pointer instead of meeting an adapter with nothing behind it. The adapters hold no state
 * besides their shared reader. The overlay view at the end works on a borrowed reference and looks
 * at whether the overlay's tables are empty before calling into it.
 */
#include "PinloomCore/sentence/ATrackReaders.h"

#include <algorithm>
#include <limits>

#include "PinloomCore/dict/BigramReader.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/InitialTopCharTable.h"
#include "PinloomCore/dict/UserBigramReader.h"
#include "PinloomCore/personal/UserDictOverlay.h"

namespace pinloom {

namespace {

// The trie's limits are plain ints; larger limits read everything anyway.
int clampLimit(int64_t limit) {
    // Clamping comes before the cast so that nothing wraps: a negative limit becomes 0, and with a
    // 32-bit int 5,000,000,000 becomes 2,147,483,647 instead of its low bits, 705,032,704.
    return static_cast<int>(std::clamp<int64_t>(limit, 0, std::numeric_limits<int>::max()));
}

// The reader is dereferenced unchecked, so it must not be null; makeATrackWordTrie, the one place
// that builds this adapter, returns before that.
class WordTrie final : public ATrackWordTrie {
public:
    explicit WordTrie(std::shared_ptr<const DATReader> reader) : reader_(std::move(reader)) {}
    std::optional<int32_t> step(int32_t state, uint16_t syllableID) const override {
        return reader_->step(state, syllableID);
    }
    // Tells whether a state has words without fetching them, which lets the span look-up pick its
    // reference reading cheaply.
    bool hasWordBucket(int32_t state) const override { return reader_->bucketIndex(state).has_value(); }
    std::vector<TrieWord> words(int32_t state, int64_t limit) const override {
        auto hits = reader_->words(state, clampLimit(limit));
        std::vector<TrieWord> out;
        out.reserve(hits.size());
        // Each word is moved out of the local result rather than copied, and the reader's order is
        // kept.
        for (auto& hit : hits) out.push_back({std::move(hit.word), hit.freq});
        return out;
    }
    std::vector<std::pair<uint16_t, TrieWord>> prefixMatches(int32_t state, uint8_t nextInitialKey,
                                                             int64_t limit) const override {
        auto matches = reader_->prefixMatches(state, nextInitialKey, clampLimit(limit));
        std::vector<std::pair<uint16_t, TrieWord>> out;
        out.reserve(matches.size());
        for (auto& m : matches) {
            // The syllable goes with its word because the caller appends it to the walked
            // syllables to complete the reading.
            out.emplace_back(m.syllableID, TrieWord{std::move(m.hit.word), m.hit.freq});
        }
        return out;
    }

private:
    std::shared_ptr<const DATReader> reader_;
};

class BigramTable final : public ATrackBigramTable {
public:
    explicit BigramTable(std::shared_ptr<const BigramReader> reader) : reader_(std::move(reader)) {}
    std::optional<uint8_t> quantizedScore(char32_t char1, char32_t char2) const override {
        return reader_->quantizedScore(uint32_t(char1), uint32_t(char2));
    }
    // Scores one first character against a run of second ones in a single call; the results go
    // into the caller's storage, so nothing is allocated here.
    void quantizedScores(char32_t char1, std::span<const char32_t> seconds,
                         std::span<std::optional<uint8_t>> scores) const override {
        reader_->quantizedScores(uint32_t(char1), seconds, scores);
    }
    double logProbFloor() const override { return reader_->logProbFloor(); }

private:
    std::shared_ptr<const BigramReader> reader_;
};

class UserBigramTable final : public ATrackUserBigramTable {
public:
    explicit UserBigramTable(std::shared_ptr<const UserBigramReader> reader) : reader_(std::move(reader)) {}
    std::optional<uint8_t> quantizedScore(std::string_view previous, std::string_view next) const override {
        return reader_->quantizedScore(previous, next);
    }
    double maxBoost() const override { return reader_->maxBoost(); }

private:
    std::shared_ptr<const UserBigramReader> reader_;
};

class InitialCharTable final : public ATrackInitialCharTable {
public:
    explicit InitialCharTable(std::shared_ptr<const InitialTopCharTable> table) : table_(std::move(table)) {}
    std::vector<Entry> entries(uint8_t initialKey) const override {
        const auto entries = table_->entries(initialKey);
        std::vector<Entry> out;
        out.reserve(entries.size());
        // Copied field by field into the interface's own records, so callers need not know the
        // table's entry type.
        for (const auto& e : entries) out.push_back({e.scalar, e.syllableID, e.frequency});
        return out;
    }

private:
    std::shared_ptr<const InitialTopCharTable> table_;
};

}  // namespace

std::shared_ptr<const ATrackWordTrie> makeATrackWordTrie(std::shared_ptr<const DATReader> reader) {
    if (!reader) return nullptr;
    return std::make_shared<WordTrie>(std::move(reader));
}

std::shared_ptr<const ATrackBigramTable> makeATrackBigramTable(std::shared_ptr<const BigramReader> reader) {
    if (!reader) return nullptr;
    return std::make_shared<BigramTable>(std::move(reader));
}

std::shared_ptr<const ATrackUserBigramTable> makeATrackUserBigramTable(std::shared_ptr<const UserBigramReader> reader) {
    if (!reader) return nullptr;
    return std::make_shared<UserBigramTable>(std::move(reader));
}

std::shared_ptr<const ATrackInitialCharTable> makeATrackInitialCharTable(
    std::shared_ptr<const InitialTopCharTable> table) {
    if (!table) return nullptr;
    return std::make_shared<InitialCharTable>(std::move(table));
}

// The values fill the struct by position. The two tries have the same type, so swapping them would
// still compile and would give main words the personal boosts.
ATrackDictionaries makeATrackDictionaries(const DictionaryBundle& bundle) {
    return {makeATrackWordTrie(bundle.mainDAT()), makeATrackWordTrie(bundle.userDAT()),
            makeATrackBigramTable(bundle.bigram()), makeATrackUserBigramTable(bundle.userBigram()),
            makeATrackInitialCharTable(bundle.initialTopChars())};
}

std::optional<double> UserDictOverlayPairs::bigramBoost(std::string_view previous, std::string_view next) const {
    if (overlay_.bigramsByHash.empty()) return std::nullopt;  // no pair to find: skip hashing the words
    return overlay_.bigramBoost(previous, next);
}

// Deletions count as content: an overlay with no boosts but one deleted pair is not empty, as
// isBigramDeleted can still answer true for it.
bool UserDictOverlayPairs::isEmpty() const {
    return overlay_.bigramsByHash.empty() && overlay_.deletedBigramHashes.empty();
}

bool UserDictOverlayPairs::isBigramDeleted(std::string_view previous, std::string_view next) const {
    // Tests the deletion table alone, since either table can be empty while the other is not.
    if (overlay_.deletedBigramHashes.empty()) return false;
    return overlay_.isBigramDeleted(previous, next);
}

}  // namespace pinloom

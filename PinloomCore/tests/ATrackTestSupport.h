// Tiny hand-built dictionaries for the A-track tests: tries and pair tables made with the real builders
// from a few words written as two-letter codes, so every score can be worked out by hand.
#pragma once

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/BigramReader.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/InitialTopCharTable.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/sentence/ATrackDecoder.h"
#include "PinloomCore/sentence/ATrackReaders.h"
#include "platform/MappedFile.h"
#include "platform/Unicode.h"

namespace pinloom::testsupport {

// Quantized frequencies with round log-probabilities: -12 x (1 - q/255).
inline constexpr uint8_t lp0 = 255;  // 0
// 170/255 is exactly two thirds, so the formula leaves -12 x 1/3 = -4; 85/255 is one third and
// leaves -8.
inline constexpr uint8_t lpM4 = 170;  // -4
inline constexpr uint8_t lpM8 = 85;  // -8
inline constexpr uint8_t lpM12 = 0;  // -12

// The codes run together without separators, two letters a syllable, and the frequency is on the
// quantized scale of the constants above.
struct Word {
    std::string codes;  // "nihk"
    std::string text;
    uint8_t freq;
};

// Cuts the string into pairs, so "nihk" gives the ids of "ni" and "hk"; a last odd letter is
// dropped and an empty string gives no ids. Each pair must be a code the schema knows, as the
// result is dereferenced directly.
inline std::vector<uint16_t> ids(const std::string& codes) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i + 1 < codes.size(); i += 2)
        out.push_back(*PinloomSchema::syllableIDForPinloomCode(codes.substr(i, 2)));
    return out;
}

// Goes through ids(), so a code shorter than two letters yields an empty list and at(0) throws.
inline uint16_t id(const std::string& code) { return ids(code).at(0); }

// Shared by trie() and initialChars(), so both tables see the same word list in the same form.
inline std::vector<DATInputWord> inputWords(const std::vector<Word>& words) {
    std::vector<DATInputWord> input;
    for (const auto& w : words) input.push_back({ids(w.codes), w.text, w.freq, 0, std::nullopt});
    return input;
}

// Builds the file image in memory and reads it back, with room for the schema's full syllable
// count, so ids from ids() fit whatever words a test picks.
inline std::shared_ptr<const ATrackWordTrie> trie(const std::vector<Word>& words) {
    auto built = DATBuilder::build(inputWords(words), uint16_t(PinloomSchema::syllableCount()));
    return makeATrackWordTrie(DATReader::fromBytes(std::move(built.data), true));
}

// Each side stands for one character: bigrams() takes just the first scalar of a string, so longer
// text is cut without notice.
struct Pair {
    std::string first;
    std::string second;
    uint8_t score;
};

// The default floor of -12 matches the scale of the lp constants, which keeps a pair's score
// readable as the same round log-probability.
inline std::shared_ptr<const ATrackBigramTable> bigrams(const std::vector<Pair>& pairs, double floor = -12.0) {
    std::vector<BigramInputEntry> entries;
    for (const auto& p : pairs) {
        entries.push_back(
            {uint32_t(unicode::scalars(p.first).at(0)), uint32_t(unicode::scalars(p.second).at(0)), p.score});
    }
    auto built = BigramBuilder::build(entries, floor);
    return makeATrackBigramTable(std::make_shared<BigramReader>(std::move(built.data), true));
}

// Takes the words through the same conversion as trie(), so a test can pass one list to both.
inline std::shared_ptr<const ATrackInitialCharTable> initialChars(const std::vector<Word>& words) {
    auto built = InitialTopCharTable::build(inputWords(words));
    auto file = platform::MappedFile::fromBytes(std::move(built.data));
    return makeATrackInitialCharTable(std::make_shared<InitialTopCharTable>(file));
}

// One exact reading of a typed syllable.
inline SyllableLattice exact(const std::string& code) {
    return {ScoredSyllableCandidate{id(code), uint8_t(code[0]), uint8_t(code[1]), 0.0, true}};
}
// Differs from exact() in the last field, which marks the reading as not exactly typed, and in
// taking its score from the caller.
inline ScoredSyllableCandidate corrected(const std::string& code, double score) {
    return {id(code), uint8_t(code[0]), uint8_t(code[1]), score, false};
}
// One lattice for each pair of letters, each holding a single reading, so the decoder has no
// competing syllables to weigh.
inline std::vector<SyllableLattice> exactLattices(const std::string& codes) {
    std::vector<SyllableLattice> out;
    for (size_t i = 0; i + 1 < codes.size(); i += 2) out.push_back(exact(codes.substr(i, 2)));
    return out;
}

// The exact flag is given apart from the score, so a test can combine the two freely.
inline ScoredKeyCandidate trailingKey(char key, double score, bool isExact) {
    return {uint8_t(key), score, 0.0, 1.0, isExact};
}

inline OverlayWordEntry overlayEntry(const std::string& pinyin, const std::string& word, uint32_t count,
                                     double logProb) {
    return {pinyin, word, count, logProb, 0};
}

// Personal pair boosts held in memory.
class PairOverlay final : public ATrackPairOverlay {
public:
    // Keyed by the pair in order: a boost for (a, b) says nothing about (b, a). Tests fill this
    // and the list below directly.
    std::map<std::pair<std::string, std::string>, double> boosts;
    std::vector<std::pair<std::string, std::string>> deleted;

    // The views are copied into strings because the map's key type owns its text. An empty result
    // means no boost is stored, which differs from a stored 0.0; deletions are not consulted here.
    std::optional<double> bigramBoost(std::string_view previous, std::string_view next) const override {
        auto it = boosts.find({std::string(previous), std::string(next)});
        if (it == boosts.end()) return std::nullopt;
        return it->second;
    }
    bool isBigramDeleted(std::string_view previous, std::string_view next) const override {
        for (const auto& d : deleted) {
            if (d.first == previous && d.second == next) return true;
        }
        return false;
    }
    // Deletions alone make the overlay non-empty, so a caller that skips empty overlays still sees
    // them.
    bool isEmpty() const override { return boosts.empty() && deleted.empty(); }
};

// A trie that counts its look-ups, to see which work an expansion repeats.
class CountingTrie final : public ATrackWordTrie {
public:
    explicit CountingTrie(std::shared_ptr<const ATrackWordTrie> inner) : inner_(std::move(inner)) {}
    // Mutable because step() is const, and atomic so that steps from several threads are all
    // counted.
    mutable std::atomic<int64_t> calls{0};

    // Counts before forwarding, so a step that leads nowhere is included; the other look-ups are
    // forwarded uncounted.
    std::optional<int32_t> step(int32_t state, uint16_t syllableID) const override {
        ++calls;
        return inner_->step(state, syllableID);
    }
    bool hasWordBucket(int32_t state) const override { return inner_->hasWordBucket(state); }
    std::vector<TrieWord> words(int32_t state, int64_t limit) const override { return inner_->words(state, limit); }
    std::vector<std::pair<uint16_t, TrieWord>> prefixMatches(int32_t state, uint8_t key, int64_t limit) const override {
        return inner_->prefixMatches(state, key, limit);
    }

private:
    std::shared_ptr<const ATrackWordTrie> inner_;
};

// Takes over the bundle and uses the default spatial parameters, so expected scores depend on
// those defaults.
inline ATrackDecoder decoder(ATrackDictionaries bundle) {
    return ATrackDecoder(std::move(bundle), SpatialScoringParameters::defaultParameters());
}

struct Ranked {
    std::string text;
    double score;
};

// The candidates' texts in order and their scores to within rounding.
template <typename T>
void expectRanked(const std::vector<T>& actual, const std::vector<Ranked>& expected) {
    std::vector<std::string> texts, wanted;
    for (const auto& a : actual) {
        // The field is chosen at compile time: types with a text member use it, others must have a
        // word member.
        if constexpr (requires { a.text; }) texts.push_back(a.text);
        else texts.push_back(a.word);
    }
    for (const auto& e : expected) wanted.push_back(e.text);
    // Must come before the score loop: equal lists have equal lengths, so indexing the actual
    // results by the expected count stays in range. A failure returns from this helper only, not
    // from the calling test.
    ASSERT_EQ(texts, wanted);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i].score, expected[i].score, 1e-9) << expected[i].text;
}

}  // namespace pinloom::testsupport

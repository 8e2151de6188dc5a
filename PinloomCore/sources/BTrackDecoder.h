// The auxiliary-code track: after a syllable, one or two shape keys pick single characters of that
// syllable from the auxiliary-code index. Characters are ranked by their frequency, a look-ahead
// into the next syllable (character pairs and two-character words), personal counts and an exact
// second-key bonus; `matchWords` tells which A-track words begin with a character carrying the code.
// A value over a shared, read-only bundle; any thread may call it. The look-ahead of each syllable
// pair is kept once found, since the bundle never changes under the decoder.
#pragma once

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/model/ScoringConfig.h"
#include "PinloomCore/sentence/ATrackDecoder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pinloom {

struct BTrackCandidate {
    uint32_t unicode = 0;
    std::string text;
    uint8_t aux1 = 0;  // first key of the code pair that found the character
    uint8_t aux2 = 0;  // the character's own stored second key (0 = none), not the typed one
    bool isAuxiliarySubstitution = false;  // found under a pair other than the typed one
    double totalScore = 0;
    double unigramScore = 0;
    double bigramBoost = 0;
    double wordMatchBoost = 0;
    double userBoost = 0;
    std::set<std::string> auxiliaryComponents;
    bool operator==(const BTrackCandidate&) const = default;
};

struct BTrackWordMatch {
    ATrackCandidate prefix;
    uint8_t aux1 = 0;
    std::optional<uint8_t> aux2;
    std::set<std::string> auxiliaryComponents;
    bool operator==(const BTrackWordMatch&) const = default;
};

class BTrackDecoder {
public:
    BTrackDecoder(std::shared_ptr<const DictionaryBundle> bundle, LookaheadRerankParameters params);

    // The characters of `leadingSyllable` under the typed code pair and the pairs formed with the
    // alternative keys (typed pair first), each listed once under the first pair that finds it:
    // exact-pair characters first, then by score, then by scalar value.
    std::vector<BTrackCandidate> decode(uint16_t leadingSyllable, uint8_t aux1, std::optional<uint8_t> aux2,
                                        std::optional<uint16_t> nextSyllable,
                                        const std::unordered_map<std::string, uint32_t>& userWordCounts,
                                        const std::vector<uint8_t>& alternateFirstKeys,
                                        const std::vector<uint8_t>& alternateSecondKeys,
                                        const std::unordered_set<uint32_t>& excludingScalars) const;

    // The candidates, in input order, whose first syllable is one of `leadingSyllables` and whose
    // first character carries one of the code pairs, by the character table or the index. The matched
    // candidates move into the result.
    std::vector<BTrackWordMatch> matchWords(std::vector<ATrackCandidate> candidates,
                                            const std::vector<uint16_t>& leadingSyllables, uint8_t aux1,
                                            std::optional<uint8_t> aux2, const std::vector<uint8_t>& alternateFirstKeys,
                                            const std::vector<uint8_t>& alternateSecondKeys) const;

    const std::shared_ptr<const DictionaryBundle>& bundle() const { return bundle_; }
    const LookaheadRerankParameters& params() const { return params_; }

private:
    using CodePair = std::pair<uint8_t, std::optional<uint8_t>>;
    static std::vector<CodePair> codes(uint8_t aux1, std::optional<uint8_t> aux2,
                                       const std::vector<uint8_t>& alternateFirstKeys,
                                       const std::vector<uint8_t>& alternateSecondKeys);

    struct Lookahead;
    struct LookaheadCache;
    // Finds the look-ahead of (leading, next); the caller holds the cache's lock.
    Lookahead& lookahead(LookaheadCache& cache, uint16_t leadingSyllable, uint16_t nextSyllable) const;

    std::shared_ptr<const DictionaryBundle> bundle_;
    LookaheadRerankParameters params_;
    std::shared_ptr<LookaheadCache> lookaheadCache_;
};

}  // namespace pinloom

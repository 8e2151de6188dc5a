// Every tuning value of the decoders in one record: the key model of the spatial corrector and the
// A-track beam (`spatial`), the B-track word ranking (`lookahead`) and swipe decoding (`swipe`).
// `ScoringConfig::defaultConfig()` is the only configuration any session uses; each decoder keeps a copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace pinloom {

struct SpatialScoringParameters {
    double sigmaX = 0.42;  // horizontal deviation of the key model, in key widths
    double sigmaY = 0.5;  // vertical deviation, in key heights
    double searchRadius = 1.65;  // farthest normalized distance of a candidate key (the exact key always counts)
    int64_t topK = 3;  // most key candidates per tap
    double alphaHitbox = 0.25;  // hitbox growth with the transition probability after the initial
    double maxHitboxScale = 1.35;  // cap of that growth
    double spatialWeight = 1.0;
    double transitionWeight = 0.25;
    double exactKeyBonus = 0.15;
    double transitionEpsilon = 0.0001;  // keeps log(P) finite for an impossible pair
    int64_t beamWidth = 12;  // trie walkers per span lookup and paths per beam step
    double yieldThreshold = -12.5;  // A-track score below which an ambiguous bar yields to the B-track
    double wordLMWeight = 1.0;
    double bigramLMWeight = 0.45;
    double userWordBoostWeight = 0.55;
    double missingBigramPenalty = -6.0;

    static const SpatialScoringParameters& defaultParameters();
    bool operator==(const SpatialScoringParameters&) const = default;
};

// The fixed terms and limits of the A-track span look-up and sentence beam. Unlike the records above
// they are not configured: every decoder reads these values, and they are not part of the encoding.
struct ATrackDecodingLimits {
    // Span look-up: score terms.
    static constexpr double lengthBonusPerSyllable = 2.2;  // past the first syllable, so a word beats its parts
    static constexpr double frequencyLogProbFloor = -12.0;  // what a stored word frequency of 0 reads as
    static constexpr double userWordBoost = 0.6;  // words of the personal trie
    static constexpr double userContinuationBoost = 0.8;  // continuations from the personal trie
    static constexpr double overlayWordBoost = 0.8;  // personal words not yet compiled
    static constexpr double correctionGapAllowance = 0.5;  // a corrected reading may trail the exact one this much
    static constexpr double correctionGapPenaltyRate = 2.0;  // charged per unit of gap past the allowance ...
    static constexpr double correctionGapPenaltyCap = 3.0;  // ... up to this
    // Span look-up: limits.
    static constexpr int64_t mainContinuationsPerKey = 8;  // per reading and trailing key, main trie
    static constexpr int64_t userContinuationsPerKey = 6;  // the same in the personal trie
    static constexpr size_t continuationReadings = 3;  // best readings of a span that may be continued
    static constexpr int64_t overlayReadings = 6;  // readings matched against personal words
    static constexpr int64_t overlayContinuationReadings = 3;  // the same when only continuations are asked for

    // Sentence beam: score terms.
    static constexpr double strongPairFloor = -6.0;  // a pair term this high or higher is a strong link
    static constexpr double prefixPenaltyPerSyllable = 2.5;  // a prefix sentence, per syllable it leaves out
    static constexpr double singleWordPenaltyPerSyllable = 3.0;  // a first-syllable word, per syllable after it
    static constexpr double topCharPairWeight = 0.65;  // pair term of a pending initial's top character
    static constexpr double topCharFrequencyWeight = 0.35;  // its frequency, as a share of the floor above
    // Sentence beam: limits.
    static constexpr size_t maxWordSyllables = 6;  // longest span a beam row reads as one word
    static constexpr int64_t finalBeamWidth = 24;  // least width of the beam over the whole input
    static constexpr size_t shortInputSyllables = 4;  // below this many syllables ...
    static constexpr int64_t shortInputContinuations = 8;  // ... at most this many continuations
    static constexpr size_t trailingTailSyllables = 3;  // longest tail before a pending initial read as a word
    static constexpr int64_t tailContinuations = 8;  // continuations per such tail
    static constexpr int64_t frameSpanWords = 20;  // whole-input words read for the prefix candidates
    static constexpr int64_t phoneticFrameSpanWords = 24;  // the same when the bar lists phonetic candidates
    static constexpr size_t framePrefixCandidates = 20;  // prefix candidates a frame lists
    static constexpr size_t frameListedPaths = 12;  // best sentences that may also be prefix candidates
};

struct LookaheadRerankParameters {
    double unigramWeight = 1.0;
    double bigramBoostWeight = 0.65;
    double nextCharUnigramGamma = 0.15;
    double wordMatchBoostWeight = 0.8;
    double userFreqWeight = 0.45;
    double aux2ExactBonus = 1.5;
    int64_t lookaheadCharLimit = 16;
    double logProbFloor = -12.0;

    static const LookaheadRerankParameters& defaultParameters();
    bool operator==(const LookaheadRerankParameters&) const = default;
};

struct SwipeDecodingParameters {
    int64_t resamplePointCount = 32;
    double cornerAngleThresholdRadians = 0.55;
    double sameKeyDwellThresholdSeconds = 0.12;
    double sameKeyRadiusFactor = 0.55;
    int64_t maxSyllables = 5;
    int64_t maxCandidateKeyBranches = 3;
    double dtwDistanceWeight = 6.5;
    double lmWeight = 0.45;

    static const SwipeDecodingParameters& defaultParameters();
    bool operator==(const SwipeDecodingParameters&) const = default;
};

struct ScoringConfig {
    SpatialScoringParameters spatial;
    LookaheadRerankParameters lookahead;
    SwipeDecodingParameters swipe;

    // The built-in configuration: the three records' defaults.
    static const ScoringConfig& defaultConfig();
    bool operator==(const ScoringConfig&) const = default;
};

// Keyed objects under the field names; decoding requires every key and throws nlohmann::json errors.
void to_json(nlohmann::json& j, const SpatialScoringParameters& p);
void from_json(const nlohmann::json& j, SpatialScoringParameters& p);
void to_json(nlohmann::json& j, const LookaheadRerankParameters& p);
void from_json(const nlohmann::json& j, LookaheadRerankParameters& p);
void to_json(nlohmann::json& j, const SwipeDecodingParameters& p);
void from_json(const nlohmann::json& j, SwipeDecodingParameters& p);
void to_json(nlohmann::json& j, const ScoringConfig& c);
void from_json(const nlohmann::json& j, ScoringConfig& c);

}  // namespace pinloom

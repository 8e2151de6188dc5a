// Every tuning value of the decoders in one record: the key model of the spatial corrector and the
// A-track beam (`spatial`), the B-track word ranking (`lookahead`) and swipe decoding (`swipe`).
// `ScoringConfig::defaultConfig()` is the only configuration any session uses; each decoder keeps a copy.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace pinloom {

struct SpatialScoringParameters {
    double sigmaX = 0.42;          // horizontal deviation of the key model, in key widths
    double sigmaY = 0.5;           // vertical deviation, in key heights
    double searchRadius = 1.65;    // farthest normalized distance of a candidate key (the exact key always counts)
    int64_t topK = 3;              // most key candidates per tap
    double alphaHitbox = 0.25;     // hitbox growth with the transition probability after the initial
    double maxHitboxScale = 1.35;  // cap of that growth
    double spatialWeight = 1.0;
    double transitionWeight = 0.25;
    double exactKeyBonus = 0.15;
    double transitionEpsilon = 0.0001;  // keeps log(P) finite for an impossible pair
    int64_t beamWidth = 12;             // trie walkers per span lookup and paths per beam step
    double yieldThreshold = -12.5;      // A-track score below which an ambiguous bar yields to the B-track
    double wordLMWeight = 1.0;
    double bigramLMWeight = 0.45;
    double userWordBoostWeight = 0.55;
    double missingBigramPenalty = -6.0;

    static const SpatialScoringParameters& defaultParameters();
    bool operator==(const SpatialScoringParameters&) const = default;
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

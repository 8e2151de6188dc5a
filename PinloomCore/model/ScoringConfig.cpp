/*
 * Supplies the built-in tuning records and their JSON form. The field lists below drive both
 * directions: each is expanded once with the writing macro and once with the reading macro, so the
 * key names can't drift apart. The combined record nests the three others under their own keys and
 * relies on their converters.
 */
#include "PinloomCore/model/ScoringConfig.h"

#include <nlohmann/json.hpp>

namespace pinloom {

// Built on first call and shared from then on, so the reference stays valid until static
// destruction.
const SpatialScoringParameters& SpatialScoringParameters::defaultParameters() {
    static const SpatialScoringParameters value{};
    return value;
}

const LookaheadRerankParameters& LookaheadRerankParameters::defaultParameters() {
    static const LookaheadRerankParameters value{};
    return value;
}

const SwipeDecodingParameters& SwipeDecodingParameters::defaultParameters() {
    static const SwipeDecodingParameters value{};
    return value;
}

const ScoringConfig& ScoringConfig::defaultConfig() {
    // Holds copies of the three records. Calling the accessors here makes sure that each is built
    // before it is copied.
    static const ScoringConfig value{SpatialScoringParameters::defaultParameters(),
                                     LookaheadRerankParameters::defaultParameters(),
                                     SwipeDecodingParameters::defaultParameters()};
    return value;
}

// One list of (name, member) per record keeps encoding and decoding in step.
#define PINLOOM_FIELD(name) j[#name] = p.name;
// Both macros expect variables named j and p at the place of use. `at` throws on a missing key,
// and the fields read before it have already been overwritten by then; unknown keys are ignored.
#define PINLOOM_READ(name) j.at(#name).get_to(p.name);

// A field added to the struct must be added here too; otherwise it is neither written nor read,
// and a decoded record silently keeps the value it had.
#define PINLOOM_SPATIAL_FIELDS(X)                                                                              \
    X(sigmaX)                                                                                                  \
    X(sigmaY) X(searchRadius) X(topK) X(alphaHitbox) X(maxHitboxScale) X(spatialWeight) X(transitionWeight)    \
        X(exactKeyBonus) X(transitionEpsilon) X(beamWidth) X(yieldThreshold) X(wordLMWeight) X(bigramLMWeight) \
            X(userWordBoostWeight) X(missingBigramPenalty)
#define PINLOOM_LOOKAHEAD_FIELDS(X)                                                                          \
    X(unigramWeight)                                                                                         \
    X(bigramBoostWeight) X(nextCharUnigramGamma) X(wordMatchBoostWeight) X(userFreqWeight) X(aux2ExactBonus) \
        X(lookaheadCharLimit) X(logProbFloor)
#define PINLOOM_SWIPE_FIELDS(X)                                                                           \
    X(resamplePointCount)                                                                                 \
    X(cornerAngleThresholdRadians) X(sameKeyDwellThresholdSeconds) X(sameKeyRadiusFactor) X(maxSyllables) \
        X(maxCandidateKeyBranches) X(dtwDistanceWeight) X(lmWeight)

void to_json(nlohmann::json& j, const SpatialScoringParameters& p) {
    // Drops whatever j held, so no stale keys survive and the keyed writes start from an object.
    j = nlohmann::json::object();
    PINLOOM_SPATIAL_FIELDS(PINLOOM_FIELD)
}
void from_json(const nlohmann::json& j, SpatialScoringParameters& p) { PINLOOM_SPATIAL_FIELDS(PINLOOM_READ) }

void to_json(nlohmann::json& j, const LookaheadRerankParameters& p) {
    j = nlohmann::json::object();
    PINLOOM_LOOKAHEAD_FIELDS(PINLOOM_FIELD)
}
void from_json(const nlohmann::json& j, LookaheadRerankParameters& p) { PINLOOM_LOOKAHEAD_FIELDS(PINLOOM_READ) }

void to_json(nlohmann::json& j, const SwipeDecodingParameters& p) {
    j = nlohmann::json::object();
    PINLOOM_SWIPE_FIELDS(PINLOOM_FIELD)
}
void from_json(const nlohmann::json& j, SwipeDecodingParameters& p) { PINLOOM_SWIPE_FIELDS(PINLOOM_READ) }

void to_json(nlohmann::json& j, const ScoringConfig& c) {
    // Each nested value is converted by its own to_json above, found through the namespace of its
    // type.
    j = nlohmann::json{{"spatial", c.spatial}, {"lookahead", c.lookahead}, {"swipe", c.swipe}};
}
void from_json(const nlohmann::json& j, ScoringConfig& c) {
    // A missing section throws just like a missing field, so a partial configuration can't be used
    // to override single values.
    j.at("spatial").get_to(c.spatial);
    j.at("lookahead").get_to(c.lookahead);
    j.at("swipe").get_to(c.swipe);
}

}  // namespace pinloom

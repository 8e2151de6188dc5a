/*
 * Pins the default scoring weights to a JSON table and checks comparison and JSON conversion of
 * ScoringConfig. The table and the three defaultParameters functions state the same values
 * separately, so a changed default has to be entered in both places.
 */
#include "PinloomCore/model/ScoringConfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pinloom;

namespace {

// Parsed during static initialisation, so a syntax error in the literal would end the program
// before any test runs.
const nlohmann::json kDefaultJSON = nlohmann::json::parse(R"({
  "spatial": {"sigmaX": 0.42, "sigmaY": 0.5, "searchRadius": 1.65, "topK": 3, "alphaHitbox": 0.25,
              "maxHitboxScale": 1.35, "spatialWeight": 1.0, "transitionWeight": 0.25, "exactKeyBonus": 0.15,
              "transitionEpsilon": 0.0001, "beamWidth": 12, "yieldThreshold": -12.5, "wordLMWeight": 1.0,
              "bigramLMWeight": 0.45, "userWordBoostWeight": 0.55, "missingBigramPenalty": -6.0},
  "lookahead": {"unigramWeight": 1.0, "bigramBoostWeight": 0.65, "nextCharUnigramGamma": 0.15,
                "wordMatchBoostWeight": 0.8, "userFreqWeight": 0.45, "aux2ExactBonus": 1.5,
                "lookaheadCharLimit": 16, "logProbFloor": -12.0},
  "swipe": {"resamplePointCount": 32, "cornerAngleThresholdRadians": 0.55, "sameKeyDwellThresholdSeconds": 0.12,
            "sameKeyRadiusFactor": 0.55, "maxSyllables": 5, "maxCandidateKeyBranches": 3,
            "dtwDistanceWeight": 6.5, "lmWeight": 0.45}
})");

}  // namespace

TEST(ScoringConfig, defaultsAreTheBuiltInTable) {
    const auto& config = ScoringConfig::defaultConfig();
    EXPECT_EQ(config, (ScoringConfig{SpatialScoringParameters::defaultParameters(),
                                     LookaheadRerankParameters::defaultParameters(),
                                     SwipeDecodingParameters::defaultParameters()}));
    EXPECT_EQ(nlohmann::json(config), kDefaultJSON);
    EXPECT_EQ(&ScoringConfig::defaultConfig(), &config);  // computed once and shared
}

TEST(ScoringConfig, oneFieldMakesConfigurationsUnequal) {
    ScoringConfig changed = ScoringConfig::defaultConfig();
    changed.spatial.missingBigramPenalty = -6.5;
    EXPECT_NE(changed, ScoringConfig::defaultConfig());
    // Starts again from the defaults; otherwise the changed penalty alone would satisfy the second
    // check.
    changed = ScoringConfig::defaultConfig();
    changed.swipe.lmWeight = 0.5;
    EXPECT_NE(changed, ScoringConfig::defaultConfig());
}

TEST(ScoringConfig, roundTripsAndRequiresEveryKey) {
    EXPECT_EQ(kDefaultJSON.get<ScoringConfig>(), ScoringConfig::defaultConfig());

    ScoringConfig tuned = ScoringConfig::defaultConfig();
    // Both tuned values differ from the defaults (12 and -12), so a conversion that lost them and
    // filled in defaults would be caught.
    tuned.spatial.beamWidth = 30;
    tuned.lookahead.logProbFloor = -10;
    EXPECT_EQ(nlohmann::json(tuned).get<ScoringConfig>(), tuned);

    for (const auto& [record, fields] : kDefaultJSON.items()) {
        // A fresh copy per pass leaves one key missing at a time. With 3 records and 16 + 8 + 8
        // fields that makes 35 documents, each of which must be refused rather than completed from
        // the defaults.
        nlohmann::json missingRecord = kDefaultJSON;
        missingRecord.erase(record);
        EXPECT_THROW(missingRecord.get<ScoringConfig>(), nlohmann::json::exception) << record;
        for (const auto& [field, value] : fields.items()) {
            nlohmann::json missingField = kDefaultJSON;
            missingField[record].erase(field);
            EXPECT_THROW(missingField.get<ScoringConfig>(), nlohmann::json::exception) << record << "." << field;
        }
    }
}

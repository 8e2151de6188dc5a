// Swipe decoding over the unit QWERTY layout with small tries built by the real trie builder: strokes
// are drawn through key centres the way a finger would, with rests on a key for doubled letters.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/touch/SwipeDecoder.h"

namespace pinloom {
namespace {

// One dictionary entry in short form, which trie() turns into the builder's input.
struct Word {
    std::string codes;  // two letters per syllable, "nihk"
    std::string text;
    uint8_t freq;
};

// Reads the codes in pairs: "nihk" gives the IDs of "ni" and "hk". Each pair must be a valid code,
// since the lookup result is dereferenced directly; a single letter left at the end is ignored.
std::vector<uint16_t> ids(const std::string& codes) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i + 1 < codes.size(); i += 2)
        out.push_back(*PinloomSchema::syllableIDForPinloomCode(codes.substr(i, 2)));
    return out;
}

// Runs the words through the builder and reads the resulting bytes back in memory, so no file is
// involved.
std::shared_ptr<const DATReader> trie(const std::vector<Word>& words) {
    std::vector<DATInputWord> input;
    for (const auto& w : words) input.push_back({ids(w.codes), w.text, w.freq, 0, std::nullopt});
    auto built = DATBuilder::build(input, uint16_t(PinloomSchema::syllableCount()));
    return DATReader::fromBytes(std::move(built.data), true);
}

// Without personal words the bundle gets a null personal trie, not an empty one. The other
// optional parts are null as well, so scores depend on the tries alone.
std::shared_ptr<const DictionaryBundle> bundle(const std::vector<Word>& main, const std::vector<Word>& personal = {}) {
    return DictionaryBundle::make(trie(main), nullptr, nullptr, personal.empty() ? nullptr : trie(personal), nullptr,
                                  nullptr, nullptr);
}

// The list holds words that compete with each other: two pairs share a reading ("ni" and "de") and
// differ in frequency, and "aaha" stands beside its parts "aa" and "ha".
const std::vector<Word>& fixtureWords() {
    static const std::vector<Word> words = {
        {"nihk", "你好", 230}, {"ni", "你", 240},     {"ni", "泥", 150}, {"hk", "好", 235},
        {"womf", "我们", 225}, {"uijx", "世界", 220}, {"de", "的", 255}, {"de", "得", 200},
        {"aa", "啊", 210},     {"aaha", "啊哈", 180}, {"ha", "哈", 190},
    };
    return words;
}

SwipeDecoder decoder(std::shared_ptr<const DictionaryBundle> dictionaries,
                     const KeyboardLayoutModel& layout = KeyboardLayoutModel::standardQWERTY()) {
    return SwipeDecoder(std::move(dictionaries), layout, SwipeDecodingParameters::defaultParameters());
}

// A stroke through the centres of `keys` at 0.1 key units and 4 ms per sample; a letter repeated in a
// row is a rest of 0.15 s on its key.
std::vector<SwipeSample> stroke(const std::string& keys,
                                const KeyboardLayoutModel& layout = KeyboardLayoutModel::standardQWERTY()) {
    std::vector<SwipeSample> samples;
    double t = 0;
    // The stroke needs at least one key, and each key must exist in the layout, because the centre
    // is dereferenced without a check.
    KeyPoint at = *layout.center(uint8_t(keys[0]));
    samples.push_back({at, t});
    for (size_t i = 1; i < keys.size(); ++i) {
        const KeyPoint to = *layout.center(uint8_t(keys[i]));
        // Centres are compared, not letters, so two neighbouring keys of a layout that share one
        // centre also produce a rest.
        if (to == at) {
            // The time is advanced before it is stored: eight samples 0.02 s apart keep the point
            // still for 0.16 s.
            for (int k = 0; k < 8; ++k) samples.push_back({to, t += 0.02});
            continue;
        }
        const double distance = std::hypot(to.x - at.x, to.y - at.y);
        // Rounding up keeps the spacing at or below 0.1. From d to e the way is 0.5 across and 1
        // up, about 1.118, which makes 12 steps.
        const int steps = std::max(1, int(std::ceil(distance / 0.1)));
        for (int s = 1; s <= steps; ++s) {
            // Each point is computed from the segment's fixed start, so rounding does not build
            // up, and at the last step f is 1 and the point reaches the target key. For this
            // reason the start moves on only after the loop.
            const double f = double(s) / steps;
            samples.push_back({{at.x + f * (to.x - at.x), at.y + f * (to.y - at.y)}, t += 0.004});
        }
        at = to;
    }
    return samples;
}

std::string anchorKeys(const SwipeDecoder::Trajectory& trajectory) {
    std::string keys;
    for (const auto& a : trajectory.anchors) keys.push_back(char(a.exactKey));
    return keys;
}

std::string tapKeys(const std::vector<KeyTapEvent>& taps) {
    std::string keys;
    for (const auto& t : taps) keys.push_back(char(t.exactKey));
    return keys;
}

TEST(SwipeDecoder, strokesThroughKeyCentresDecodeToTheirWords) {
    const auto swipe = decoder(bundle(fixtureWords()));
    struct Case {
        // The keys drawn, the anchors expected from them and the word that must come first. In
        // "aaha" the rest on a has to appear as two anchors, or the syllables could not be paired
        // up.
        std::string keys;
        std::string anchors;
        std::string word;
    };
    for (const auto& c : std::vector<Case>{
             {"nihk", "nihk", "你好"},
             {"womf", "womf", "我们"},
             {"uijx", "uijx", "世界"},
             {"de", "de", "的"},
             {"aaha", "aaha", "啊哈"},
         }) {
        SCOPED_TRACE(c.keys);
        const auto samples = stroke(c.keys);
        const auto trajectory = swipe.trajectory(samples);
        ASSERT_TRUE(trajectory);
        EXPECT_EQ(anchorKeys(*trajectory), c.anchors);
        // The trace has the same number of points for each of these strokes, however many samples
        // went in.
        EXPECT_EQ(trajectory->points.size(), 32u);
        const auto candidates = swipe.decode(samples, 3);
        ASSERT_FALSE(candidates.empty());
        EXPECT_EQ(candidates[0].text, c.word);
        EXPECT_EQ(candidates[0].syllables, ids(c.keys));
        // The matched taps spell the word's codes, two for each syllable.
        EXPECT_EQ(tapKeys(candidates[0].matchedTaps), c.keys);
        for (const auto& tap : candidates[0].matchedTaps) {
            // The swipe mark matters to the spatial corrector, which narrows the neighbouring keys
            // it considers for such taps; a hardware tap would get no neighbours at all.
            EXPECT_TRUE(tap.isFromSwipe);
            EXPECT_FALSE(tap.isHardwareKey);
        }
    }
}

TEST(SwipeDecoder, aStraightStrokeScoresItsOneSyllableWordsByTheFormula) {
    const auto swipe = decoder(bundle(fixtureWords()));
    const auto samples = stroke("de");
    const auto trajectory = swipe.trajectory(samples);
    ASSERT_TRUE(trajectory);
    // Two anchors make one syllable, so the pair can be handed straight to the spatial model
    // below.
    ASSERT_EQ(trajectory->anchors.size(), 2u);
    EXPECT_TRUE(trajectory->doubleLetterKeys.empty());

    const auto candidates = swipe.decode(*trajectory, 10);
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].text, "的");
    EXPECT_EQ(candidates[1].text, "得");
    // The trace and the template are the same straight line, both ends sit on key centres and both
    // end keys match: only the word's probability, the end-key bonus and the spatial score remain.
    double spatialScore = std::numeric_limits<double>::quiet_NaN();
    // The score starts as NaN. If "de" is not among the candidates it stays so, and the comparison
    // below fails instead of passing on a made-up value.
    for (const auto& c : swipe.spatial().syllableCandidates(trajectory->anchors[0], trajectory->anchors[1])) {
        if (c.syllableID == ids("de")[0]) spatialScore = c.spatialScore;
    }
    // For 的 at 255 the frequency term is 0. For 得 at 200 it is 0.45 * -12 * (1 - 200/255), about
    // -1.165, which is the whole distance between the two scores. The frequencies are doubles, so
    // the division keeps its fraction.
    for (const auto& [index, freq] : std::vector<std::pair<size_t, double>>{{0, 255}, {1, 200}}) {
        EXPECT_NEAR(candidates[index].dtwDistance, 0.0, 1e-9);
        EXPECT_NEAR(candidates[index].score, 0.45 * (-12.0 * (1 - freq / 255)) + 1.7 + spatialScore, 1e-9);
    }
}

TEST(SwipeDecoder, limitsAndTiesOrderTheCandidates) {
    // Two words of one reading and frequency tie on score and sort by text.
    const auto swipe = decoder(bundle({{"de", "乙", 200}, {"de", "甲", 200}}));
    const auto samples = stroke("de");
    const auto all = swipe.decode(samples, 100);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].score, all[1].score);
    // The text is compared byte by byte in UTF-8: 乙 begins with E4 and 甲 with E7, so 乙 comes
    // first.
    EXPECT_LT(all[0].text, all[1].text);
    EXPECT_TRUE(swipe.decode(samples, 0).empty());
    // The limit must apply after the ties are ordered, so that a limit of 1 returns the first
    // entry of the full list and not either of the two.
    EXPECT_EQ(swipe.decode(samples, 1), std::vector<SwipeCandidate>{all[0]});
}

TEST(SwipeDecoder, aWordInBothTriesComesOnceWithItsBestScore) {
    // The personal trie holds the same word more often used, and a word only it knows.
    const auto both = decoder(bundle({{"de", "的", 100}}, {{"de", "的", 250}, {"de", "德", 240}}));
    const auto candidates = both.decode(stroke("de"), 10);
    std::vector<std::string> texts;
    for (const auto& c : candidates) texts.push_back(c.text);
    // 的 is listed once although both tries hold it. Its personal frequency of 250 puts it ahead of
    // 德 at 240; with the main trie's 100 it would fall behind.
    EXPECT_EQ(texts, (std::vector<std::string>{"的", "德"}));
    // Same main trie (so the same spatial model): the personal frequency adds its language-model share.
    const auto mainOnly = decoder(bundle({{"de", "的", 100}})).decode(stroke("de"), 10);
    ASSERT_EQ(mainOnly.size(), 1u);
    // The gain is 0.45 * 12 * 150 / 255, about 3.18. Reading, stroke and main trie are the same on
    // both sides, so the other parts of the score cancel out.
    EXPECT_NEAR(candidates[0].score, mainOnly[0].score + 0.45 * 12.0 * (250.0 - 100.0) / 255.0, 1e-9);
}

TEST(SwipeDecoder, restsOnAKeyDoubleItsAnchor) {
    const auto swipe = decoder(bundle(fixtureWords()));
    // A rest at the start of a stroke.
    auto trajectory = swipe.trajectory(stroke("aaha"));
    ASSERT_TRUE(trajectory);
    EXPECT_EQ(trajectory->doubleLetterKeys, std::vector<uint8_t>{'a'});
    // The detector works on the raw samples and must agree with what the trajectory reports for
    // the same stroke.
    EXPECT_EQ(swipe.detectSameKeyDwells(stroke("aaha")), std::vector<uint8_t>{'a'});

    // Resting on one key only: two anchors on it, read as the doubled syllable.
    const auto rest = stroke("aa");
    // This stroke has no length at all. A single anchor could not form a syllable, so the second
    // one has to come from the rest.
    trajectory = swipe.trajectory(rest);
    ASSERT_TRUE(trajectory);
    EXPECT_EQ(anchorKeys(*trajectory), "aa");
    const auto candidates = swipe.decode(rest, 1);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].text, "啊");
    EXPECT_EQ(candidates[0].detectedDoubleLetterKeys, std::vector<uint8_t>{'a'});

    // A quick single wiggle that never leaves the key counts as a rest on it.
    const KeyPoint a = *KeyboardLayoutModel::standardQWERTY().center('a');
    // The point moves 0.8 key units in total within 0.04 s, far quicker than the rests drawn by
    // stroke(), but turns back once and stays within 0.2 of the centre of a.
    std::vector<SwipeSample> wiggle = {{{a.x - 0.2, a.y}, 0},
                                       {{a.x, a.y}, 0.01},
                                       {{a.x + 0.2, a.y}, 0.02},
                                       {{a.x, a.y}, 0.03},
                                       {{a.x - 0.2, a.y}, 0.04}};
    EXPECT_EQ(swipe.detectSameKeyDwells(wiggle), std::vector<uint8_t>{'a'});
    // Passing over keys without resting doubles nothing.
    EXPECT_TRUE(swipe.detectSameKeyDwells(stroke("nihk")).empty());
}

TEST(SwipeDecoder, strokesThatCannotBeReadGiveNoTrajectory) {
    const auto words = bundle(fixtureWords());
    const auto& qwerty = KeyboardLayoutModel::standardQWERTY();
    auto fewPoints = SwipeDecodingParameters::defaultParameters();
    // A single trace point has no extent that could be compared with a word's shape.
    fewPoints.resamplePointCount = 1;
    // Every key pushed clear of the gap, and a stroke drawn inside it.
    std::vector<KeyGeometry> keys = qwerty.keys();
    // Keys from x = 5 on move right by 20 and end up at 25 or more; the others stay below 5. No
    // key centre is then inside the gap from 5.5 to 24, where the test stroke runs from 8 to 20.
    for (auto& k : keys) k.center.x += k.center.x >= 5 ? 20 : 0;
    const KeyboardLayoutModel split(keys, ClosedRange{5.5, 24.0});

    // Each case carries its own decoder, because the layout or the parameters are what makes some
    // of the strokes unreadable.
    struct Case {
        const char* name;
        SwipeDecoder swipe;
        std::vector<SwipeSample> samples;
    };
    // The last case moves 0.1 near the centre of d without resting, so it finds one key and no
    // doubled letter, which is too little for a syllable.
    const std::vector<Case> cases = {
        {"one sample", decoder(words), {{{1, 1.5}, 0}}},
        {"no keys", decoder(words, KeyboardLayoutModel({})), stroke("de")},
        {"one trace point", SwipeDecoder(words, qwerty, fewPoints), stroke("de")},
        {"inside the gap", decoder(words, split), {{{8, 1}, 0}, {{12, 1.5}, 0.01}, {{20, 2}, 0.02}}},
        {"one key", decoder(words), {{{3.0, 1.5}, 0}, {{3.1, 1.5}, 0.01}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.swipe.trajectory(c.samples));
        // Decoding the same samples has to return an empty list, not throw.
        EXPECT_TRUE(c.swipe.decode(c.samples, 5).empty());
    }
}

TEST(SwipeDecoder, resamplingSpacesPointsEvenlyAlongTheStroke) {
    const auto swipe = decoder(bundle(fixtureWords()));
    // An L-shaped stroke of length 4 with an uneven sample spacing.
    const std::vector<SwipeSample> samples = {{{0, 0}, 0}, {{0.5, 0}, 0}, {{2, 0}, 0}, {{2, 2}, 0}};
    // Five points over a length of 4 lie 1 apart, with both ends kept; the fourth falls in the
    // middle of the last leg at (2, 1). The timestamps are all 0, so the spacing must come from
    // length and not from time.
    const auto points = swipe.resample(samples, 5);
    const std::vector<KeyPoint> expected = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}};
    ASSERT_EQ(points.size(), expected.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i].x, expected[i].x, 1e-12);
        EXPECT_NEAR(points[i].y, expected[i].y, 1e-12);
    }
    const std::vector<SwipeSample> still = {{{3, 1}, 0}, {{3, 1}, 1}};
    // A stroke without length repeats its point to fill the requested count, with no division by
    // the zero length showing up as NaN.
    EXPECT_EQ(swipe.resample(still, 3), (std::vector<KeyPoint>(3, {3, 1})));
    // One point means the start of the stroke. Zero points, or no samples, give an empty list.
    EXPECT_EQ(swipe.resample(samples, 1), (std::vector<KeyPoint>{{0, 0}}));
    EXPECT_TRUE(swipe.resample(samples, 0).empty());
    EXPECT_TRUE(swipe.resample({}, 4).empty());
}

TEST(SwipeDecoder, degenerateGeometryNeverYieldsScoresThatAreNotNumbers) {
    // Keys without width, and a stroke with a sample that is not a number.
    const auto flat = KeyboardLayoutModel::makeGrid(0, 0, 0, 1, 0, 0);
    std::vector<SwipeSample> broken = stroke("nihk");
    // The bad sample sits in the middle, so the stroke still begins and ends on real keys.
    broken[broken.size() / 2].point.x = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        KeyboardLayoutModel layout;
        std::vector<SwipeSample> samples;
    };
    for (const auto& c : std::vector<Case>{{"zero-width keys", flat, stroke("de", flat)},
                                           {"NaN sample", KeyboardLayoutModel::standardQWERTY(), broken}}) {
        SCOPED_TRACE(c.name);
        const auto swipe = decoder(bundle(fixtureWords()), c.layout);
        // Either outcome is accepted: no trajectory, or one whose anchors are real letter keys.
        if (auto trajectory = swipe.trajectory(c.samples)) {
            for (const auto& a : trajectory->anchors) EXPECT_TRUE(PinloomSchema::isLowercaseLetter(a.exactKey));
        }
        const auto candidates = swipe.decode(c.samples, 20);
        for (size_t i = 0; i < candidates.size(); ++i) {
            // A NaN would also upset the ranking, since it compares false with any other score.
            // The order is therefore checked along with the values.
            EXPECT_TRUE(std::isfinite(candidates[i].score)) << candidates[i].text;
            if (i > 0) {
                EXPECT_GE(candidates[i - 1].score, candidates[i].score);
            }
        }
    }
}

TEST(SwipeDecoder, samplesCodeAsKeyedObjects) {
    const SwipeSample sample{{1.5, -2}, 0.25};
    const nlohmann::json j = sample;
    EXPECT_EQ(j, nlohmann::json::parse(R"({"point":{"x":1.5,"y":-2.0},"timestamp":0.25})"));
    EXPECT_EQ(j.get<SwipeSample>(), sample);
    // Both fields are required: leaving out the timestamp here, or the point below, throws and
    // does not fall back to a default.
    EXPECT_THROW(nlohmann::json::parse(R"({"point":{"x":1,"y":2}})").get<SwipeSample>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json::parse(R"({"timestamp":1})").get<SwipeSample>(), nlohmann::json::exception);
}

// The dictionaries compiled from the open data, when this build made them.
TEST(SwipeDecoder, strokesDecodeOverTheCompiledDictionary) {
    const std::string directory = std::string(PINLOOM_BINARY_DIR) + "/resources";
    if (!std::filesystem::exists(directory + "/" + DictionaryBundle::mainDATFilename))
        GTEST_SKIP() << "compiled dictionaries not built";
    // No user dictionary or user bigram path is passed, so words learned on the machine cannot
    // change the result.
    const auto dictionaries = DictionaryBundle::open(directory, std::nullopt, std::nullopt, false);
    const auto swipe = decoder(dictionaries);
    for (const auto& [keys, word] : std::vector<std::pair<std::string, std::string>>{
             {"nihk", "你好"}, {"womf", "我们"}, {"uijx", "世界"}, {"de", "的"}}) {
        SCOPED_TRACE(keys);
        const auto candidates = swipe.decode(stroke(keys), 5);
        ASSERT_FALSE(candidates.empty());
        // Here the word has to win against the whole compiled vocabulary and not just the few
        // fixture words.
        EXPECT_EQ(candidates[0].text, word);
    }
}

}  // namespace
}  // namespace pinloom

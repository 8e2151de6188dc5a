#include "PinloomCore/touch/SpatialErrorCorrector.h"

#include <cmath>
#include <gtest/gtest.h>

#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/scheme/PinloomSchema.h"

using namespace pinloom;

namespace {

const SpatialScoringParameters& defaults() { return SpatialScoringParameters::defaultParameters(); }

SpatialErrorCorrector corrector(KeyboardLayoutModel layout = KeyboardLayoutModel::standardQWERTY(),
                                SpatialErrorCorrector::SyllableWordFrequency frequency = {},
                                TouchKeyOffsets offsets = {}) {
    return SpatialErrorCorrector(std::move(layout), defaults(), frequency, std::move(offsets));
}

KeyTapEvent touch(uint8_t key, KeyPoint point, bool swipe = false) { return KeyTapEvent(key, point, 0, false, swipe); }
KeyTapEvent hardware(uint8_t key) { return KeyTapEvent(key, {123, -4}, 0, true, false); }

std::vector<uint8_t> keysOf(const std::vector<ScoredKeyCandidate>& candidates) {
    std::vector<uint8_t> out;
    for (const auto& c : candidates) out.push_back(c.key);
    return out;
}

uint16_t id(char a, char b) { return *PinloomSchema::syllableID(uint8_t(a), uint8_t(b)); }

}  // namespace

TEST(SpatialErrorCorrector, hardwareTapsAreNeverCorrected) {
    const ScoredKeyCandidate own{'g', 0.0, 0.0, 1.0, true};
    for (const auto& sc : {corrector(KeyboardLayoutModel({})), corrector()}) {
        EXPECT_EQ(sc.keys(hardware('g'), std::nullopt), std::vector<ScoredKeyCandidate>{own});
        EXPECT_EQ(sc.keys(hardware('g'), 'n'), std::vector<ScoredKeyCandidate>{own});
        EXPECT_EQ(sc.syllableCandidates(hardware('n'), hardware('i')),
                  (std::vector<ScoredSyllableCandidate>{{id('n', 'i'), 'n', 'i', 0.0, true}}));
    }
    uint8_t noFinal = 0;
    for (uint8_t f = 'a'; f <= 'z' && !noFinal; ++f) {
        if (!PinloomSchema::isValidPair('b', f)) noFinal = f;
    }
    ASSERT_NE(noFinal, 0);
    const auto sc = corrector();
    EXPECT_TRUE(sc.syllableCandidates(hardware('b'), hardware(noFinal)).empty());
    EXPECT_TRUE(sc.syllableCandidates(hardware('N'), hardware('i')).empty());
    EXPECT_TRUE(sc.syllableCandidates(hardware('n'), hardware('1')).empty());
    EXPECT_TRUE(sc.auxiliaryAlternatives(hardware('g')).empty());
}

TEST(SpatialErrorCorrector, touchModelScoresAndOrder) {
    const auto sc = corrector();
    // On g's centre: g gets only the exact bonus; v is one key height below (-0.5 * (1/0.5)^2 = -2);
    // t and y tie at -0.5 * ((0.5/0.42)^2 + 4) and the smaller key byte goes first.
    auto keys = sc.topKeys({5.0, 1.5}, 'g', std::nullopt);
    ASSERT_EQ(keysOf(keys), (std::vector<uint8_t>{'g', 'v', 't'}));
    EXPECT_EQ(keys[0], (ScoredKeyCandidate{'g', 0.15, 0.0, 1.0, true}));
    EXPECT_DOUBLE_EQ(keys[1].score, -2.0);
    EXPECT_DOUBLE_EQ(keys[2].score, -0.5 * (std::pow(0.5 / 0.42, 2) + 4.0));
    EXPECT_DOUBLE_EQ(keys[2].normalizedDistance, std::sqrt(1.25));

    // Far from every key only the exact key is listed; a layout without keys lists nothing.
    EXPECT_EQ(keysOf(sc.topKeys({100, 100}, 'g', std::nullopt)), std::vector<uint8_t>{'g'});
    const auto empty = corrector(KeyboardLayoutModel({}));
    EXPECT_TRUE(empty.keys(touch('g', {5, 1.5}), std::nullopt).empty());
    EXPECT_TRUE(empty.syllableCandidates(touch('n', {0, 0}), touch('i', {0, 0})).empty());

    // A calibrated offset moves the key's centre by half a key width.
    const auto shifted = corrector(KeyboardLayoutModel::standardQWERTY(), {}, {{'g', TouchKeyOffset{0.5, 0}}});
    EXPECT_EQ(shifted.topKeys({5.5, 1.5}, 'g', std::nullopt)[0], (ScoredKeyCandidate{'g', 0.15, 0.0, 1.0, true}));

    // A NaN point ranks every key last but still yields a well-formed list.
    EXPECT_EQ(sc.topKeys({NAN, 1.5}, 'g', std::nullopt).size(), 3u);
}

TEST(SpatialErrorCorrector, initialShapesFinalScores) {
    const auto sc = corrector();
    uint8_t initial = 0;
    for (uint8_t i = 'a'; i <= 'z' && !initial; ++i) {
        if (!PinloomSchema::validFinals(i).empty() && !PinloomSchema::isValidPair(i, 'g')) initial = i;
    }
    ASSERT_NE(initial, 0);
    // An impossible final pays transitionWeight * ln(epsilon) and gets no larger hitbox.
    auto keys = sc.topKeys({5.0, 1.5}, 'g', initial);
    auto g = std::find_if(keys.begin(), keys.end(), [](const auto& c) { return c.key == 'g'; });
    ASSERT_NE(g, keys.end());
    EXPECT_DOUBLE_EQ(g->score, 0.15 + 0.25 * std::log(0.0001));
    EXPECT_EQ(g->hitboxScale, 1.0);

    // Two exact touch taps: the pair's score is the two exact bonuses plus the final's transition term;
    // without a dictionary every valid final of an initial is equally likely.
    const double pNI = 1.0 / static_cast<double>(PinloomSchema::validFinals('n').size());
    EXPECT_DOUBLE_EQ(sc.transitionProbability('n', 'i'), pNI);
    auto syllables = sc.syllableCandidates(*sc.layout().center('n'), 'n', *sc.layout().center('i'), 'i');
    ASSERT_FALSE(syllables.empty());
    EXPECT_EQ(syllables[0].syllableID, id('n', 'i'));
    EXPECT_TRUE(syllables[0].isExactMatch);
    EXPECT_DOUBLE_EQ(syllables[0].spatialScore, 0.15 + 0.15 + 0.25 * std::log(0.0001 + pNI));
    for (size_t k = 1; k < syllables.size(); ++k) {
        EXPECT_GE(syllables[k - 1].spatialScore, syllables[k].spatialScore);
        EXPECT_FALSE(syllables[k].isExactMatch);
    }
}

TEST(SpatialErrorCorrector, transitionTable) {
    const auto plain = corrector();
    for (uint8_t i = 'a'; i <= 'z'; ++i) {
        double sum = 0;
        for (uint8_t f = 'a'; f <= 'z'; ++f) {
            double p = plain.transitionProbability(i, f);
            sum += p;
            if (!PinloomSchema::isValidPair(i, f)) {
                EXPECT_EQ(p, 0.0);
            }
        }
        EXPECT_NEAR(sum, PinloomSchema::validFinals(i).empty() ? 0.0 : 1.0, 1e-12) << char(i);
    }
    EXPECT_EQ(plain.transitionProbability('N', 'i'), 0.0);
    EXPECT_EQ(plain.transitionProbability('n', '1'), 0.0);

    // A dictionary whose only word sits under "ni" at full frequency weighs that pair 5, every other 1.
    const uint16_t ni = id('n', 'i');
    const auto weighted =
        corrector(KeyboardLayoutModel::standardQWERTY(), [ni](uint16_t syllable) -> std::optional<uint8_t> {
            if (syllable == ni) return 255;
            return std::nullopt;
        });
    const double others = static_cast<double>(PinloomSchema::validFinals('n').size()) - 1;
    EXPECT_DOUBLE_EQ(weighted.transitionProbability('n', 'i'), 5.0 / (5.0 + others));
    EXPECT_DOUBLE_EQ(weighted.transitionProbability('n', 'u'), 1.0 / (5.0 + others));
    EXPECT_DOUBLE_EQ(weighted.dynamicHitboxScale('i', 'n'), 1.0 + 0.25 * 5.0 / (5.0 + others));
    EXPECT_EQ(weighted.dynamicHitboxScale('i', std::nullopt), 1.0);
    EXPECT_EQ(weighted.dynamicHitboxMap('n').size(), 26u);
    EXPECT_EQ(weighted.dynamicHitboxMap('n').at('i'), weighted.dynamicHitboxScale('i', 'n'));

    // The same from a compiled trie: only the first word under the one-syllable reading counts.
    auto built = DATBuilder::build({{{ni}, "你", 255, 0, std::nullopt},
                                    {{ni}, "泥", 0, 0, std::nullopt},
                                    {{ni, id('h', 'k')}, "你好", 255, 0, std::nullopt}},
                                   uint16_t(PinloomSchema::syllableCount()));
    auto reader = DATReader::fromBytes(std::move(built.data), true);
    SpatialErrorCorrector fromTrie(KeyboardLayoutModel::standardQWERTY(), defaults(), reader.get(), {});
    EXPECT_EQ(fromTrie.transitionTable(), weighted.transitionTable());
    SpatialErrorCorrector noTrie(KeyboardLayoutModel::standardQWERTY(), defaults(), nullptr, {});
    EXPECT_EQ(noTrie.transitionTable(), plain.transitionTable());

    // Frequency 0 still weighs a little more than a syllable without words.
    const auto low =
        corrector(KeyboardLayoutModel::standardQWERTY(), [ni](uint16_t syllable) -> std::optional<uint8_t> {
            if (syllable == ni) return 0;
            return std::nullopt;
        });
    const double w0 = 1.0 + 4.0 * std::exp(-6.0);
    EXPECT_DOUBLE_EQ(low.transitionProbability('n', 'i'), w0 / (w0 + others));
}

TEST(SpatialErrorCorrector, splitKeyboardSides) {
    KeyboardLayoutModel split(KeyboardLayoutModel::standardQWERTY().keys(), ClosedRange{4.9, 5.1});
    const auto sc = corrector(split);
    for (const auto& c : sc.topKeys({4.8, 1.5}, 'f', std::nullopt)) {
        EXPECT_LE(sc.layout().center(c.key)->x, 4.9) << c.key;
    }
    EXPECT_TRUE(sc.topKeys({5.0, 1.5}, 'g', std::nullopt).empty());  // g's centre lies in the gap
    EXPECT_EQ(sc.resolveDynamicKey({5.0, 1.5}, std::nullopt), std::nullopt);
    EXPECT_EQ(sc.resolveDynamicKey({4.8, 1.5}, std::nullopt), 'f');
}

TEST(SpatialErrorCorrector, swipeTapsNarrowToNearKeys) {
    const auto sc = corrector();
    // g at 0.45, h at 0.55, y at about 1.0: the limit is min(0.45 + 0.35, 0.95) = 0.8.
    EXPECT_EQ(keysOf(sc.keys(touch('g', {5.45, 1.5}), std::nullopt)), (std::vector<uint8_t>{'g', 'h', 'y'}));
    EXPECT_EQ(keysOf(sc.keys(touch('g', {5.45, 1.5}, true), std::nullopt)), (std::vector<uint8_t>{'g', 'h'}));
    // Without an exact candidate the list stays as it is.
    EXPECT_EQ(sc.keys(touch('z', {5.45, 1.5}, true), std::nullopt), sc.keys(touch('z', {5.45, 1.5}), std::nullopt));
}

TEST(SpatialErrorCorrector, equalScoresOrderByKeyAndSyllable) {
    // The second tap lands halfway between i and u and names a key the layout lacks: ni and nu tie.
    KeyboardLayoutModel layout(
        {KeyGeometry{'n', {0, 0}, 1, 1}, KeyGeometry{'u', {11, 0}, 1, 1}, KeyGeometry{'i', {10, 0}, 1, 1}});
    const auto sc = corrector(layout);
    auto second = sc.keys(touch('z', {10.5, 0}), 'n');
    ASSERT_EQ(keysOf(second), (std::vector<uint8_t>{'i', 'u'}));
    auto syllables = sc.syllableCandidates(touch('n', {0, 0}), touch('z', {10.5, 0}));
    ASSERT_EQ(syllables.size(), 2u);
    EXPECT_EQ(syllables[0].spatialScore, syllables[1].spatialScore);
    EXPECT_LT(syllables[0].syllableID, syllables[1].syllableID);
    EXPECT_FALSE(syllables[0].isExactMatch);
}

TEST(SpatialErrorCorrector, auxiliaryAlternatives) {
    const auto sc = corrector();
    EXPECT_EQ(sc.auxiliaryAlternatives(touch('g', {5.45, 1.5})), std::vector<uint8_t>{'h'});
    // b, h and v lie at the same distance: the two smallest key bytes win; g itself never appears.
    EXPECT_EQ(sc.auxiliaryAlternatives(touch('g', {5.5, 2.0})), (std::vector<uint8_t>{'b', 'h'}));
    EXPECT_TRUE(sc.auxiliaryAlternatives(touch('g', {5.0, 1.5})).empty());
    EXPECT_TRUE(sc.auxiliaryAlternatives(touch('1', {5.0, 1.5})).empty());
    EXPECT_TRUE(corrector(KeyboardLayoutModel({})).auxiliaryAlternatives(touch('g', {5, 1.5})).empty());
}

TEST(SpatialErrorCorrector, dynamicKeyResolution) {
    const uint16_t ni = id('n', 'i');
    const auto sc = corrector(KeyboardLayoutModel::standardQWERTY(), [ni](uint16_t syllable) -> std::optional<uint8_t> {
        if (syllable == ni) return 255;
        return std::nullopt;
    });
    // Halfway between u and i: a plain tie goes to u (earlier in the layout); after n the likelier i
    // has the larger hitbox.
    EXPECT_EQ(sc.resolveDynamicKey({7.0, 0.5}, std::nullopt), 'u');
    EXPECT_EQ(sc.resolveDynamicKey({7.0, 0.5}, 'n'), 'i');
    EXPECT_EQ(corrector(KeyboardLayoutModel({})).resolveDynamicKey({7.0, 0.5}, std::nullopt), std::nullopt);

    EXPECT_EQ(sc.resolveEnglishKey({7.0, 0.5}, {}), 'u');
    EXPECT_EQ(sc.resolveEnglishKey({7.0, 0.5}, {{'i', 0.9}}), 'i');
    EXPECT_DOUBLE_EQ(sc.englishDynamicHitboxScale('i', {{'i', 0.9}}), 1.225);
    EXPECT_EQ(sc.englishDynamicHitboxScale('i', {{'i', 0.0}}), 1.0);
    EXPECT_EQ(sc.englishDynamicHitboxScale('i', {{'i', 5.0}}), 1.35);
    EXPECT_EQ(sc.englishDynamicHitboxMap({{'i', 0.9}}).at('i'), 1.225);
}

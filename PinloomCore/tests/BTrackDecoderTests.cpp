#include "PinloomCore/sources/BTrackDecoder.h"

#include "DecoderBundleFixture.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace pinloom;
using namespace pinloom::testsupport;

namespace {

double unigram(uint8_t freq) { return (1.0 - freq / 255.0) * -12.0; }

const std::vector<AuxEntry> shapeEntries = {
    {"ma", 'k', 'n', "妈", 255, {"女"}}, {"ma", 'k', 'm', "吗", 50, {"口"}},
    {"ma", 'k', 0, "码", 50, {}},        {"ma", 'n', 'm', "妈", 100, {"马"}},  // also under a neighbouring first key
    {"ma", 'n', 'm', "骂", 150, {}},     {"ba", 'k', 0, "吧", 200, {"口"}},
};

BTrackDecoder decoderOf(const BundleParts& parts) {
    return BTrackDecoder(bundleOf(parts), LookaheadRerankParameters::defaultParameters());
}

struct Ranked {
    std::string text;
    char aux1;
    char aux2;
    bool substitution;
    double score;
    std::set<std::string> components = {};
};

void expectRanked(const std::vector<BTrackCandidate>& actual, const std::vector<Ranked>& expected) {
    std::vector<std::string> texts, wanted;
    for (const auto& a : actual) texts.push_back(a.text);
    for (const auto& e : expected) wanted.push_back(e.text);
    ASSERT_EQ(texts, wanted);
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& a = actual[i];
        const auto& e = expected[i];
        EXPECT_EQ(a.unicode, scalarOf(e.text));
        EXPECT_EQ(a.aux1, uint8_t(e.aux1)) << e.text;
        EXPECT_EQ(a.aux2, uint8_t(e.aux2)) << e.text;
        EXPECT_EQ(a.isAuxiliarySubstitution, e.substitution) << e.text;
        EXPECT_NEAR(a.totalScore, e.score, 1e-9) << e.text;
        EXPECT_EQ(a.auxiliaryComponents, e.components) << e.text;
    }
}

const std::unordered_map<std::string, uint32_t> noCounts;
const std::unordered_set<uint32_t> noExclusions;

}  // namespace

TEST(BTrackDecoder, codePairsAndRanking) {
    auto decoder = decoderOf({.aux = shapeEntries});
    const uint16_t ma = syllable("ma");
    const double bonus = LookaheadRerankParameters::defaultParameters().aux2ExactBonus;

    // No second key: every entry of the bucket matches, no bonus, stored second keys reported; 妈 is
    // listed once under the typed key with the labels of both its entries; equal scores by scalar.
    expectRanked(decoder.decode(ma, 'k', std::nullopt, std::nullopt, noCounts, {'n'}, {}, noExclusions),
                 {{"妈", 'k', 'n', false, unigram(255), {"女", "马"}},
                  {"吗", 'k', 'm', false, unigram(50), {"口"}},
                  {"码", 'k', 0, false, unigram(50)},
                  {"骂", 'n', 'm', true, unigram(150)}});

    // Second key typed: 吗 is the only exact-pair character and leads, although the characters found
    // through the neighbouring first key score higher with their bonus.
    expectRanked(decoder.decode(ma, 'k', uint8_t('m'), std::nullopt, noCounts, {'n'}, {}, noExclusions),
                 {{"吗", 'k', 'm', false, unigram(50) + bonus, {"口"}},
                  {"骂", 'n', 'm', true, unigram(150) + bonus},
                  {"妈", 'n', 'm', true, unigram(100) + bonus, {"马"}}});

    // Alternative second keys: (k,m) then (k,n) then nothing else.
    expectRanked(decoder.decode(ma, 'k', uint8_t('m'), std::nullopt, noCounts, {}, {'n'}, noExclusions),
                 {{"吗", 'k', 'm', false, unigram(50) + bonus, {"口"}}, {"妈", 'k', 'n', true, unigram(255), {"女"}}});

    // An excluded character is never listed and gives no labels.
    expectRanked(decoder.decode(ma, 'k', std::nullopt, std::nullopt, noCounts, {'n'}, {}, {scalarOf("妈")}),
                 {{"吗", 'k', 'm', false, unigram(50), {"口"}},
                  {"码", 'k', 0, false, unigram(50)},
                  {"骂", 'n', 'm', true, unigram(150)}});

    // Keys and syllables outside the index find nothing.
    EXPECT_TRUE(decoder.decode(ma, 'K', std::nullopt, std::nullopt, noCounts, {}, {}, noExclusions).empty());
    EXPECT_TRUE(decoder
                    .decode(uint16_t(PinloomSchema::syllableCount()), 'k', std::nullopt, std::nullopt, noCounts, {}, {},
                            noExclusions)
                    .empty());
    EXPECT_TRUE(decoder.decode(ma, 'z', std::nullopt, std::nullopt, noCounts, {}, {}, noExclusions).empty());
}

TEST(BTrackDecoder, lookAheadAndPersonalCounts) {
    const BundleParts parts{
        .mainWords =
            {{"ba", "爸", 255}, {"ba", "吧", 170}, {"ba", "八八", 255}, {"ma ba", "码八", 170}, {"ma ba", "妈", 255}},
        .userWords = std::vector<FixtureWord>{{"ma ba", "码八", 255}, {"ma ba", "吗吧", 85}},
        .aux = shapeEntries,
        .pairs = {{"吗", "吧", 170}, {"吗", "八", 255}, {"码", "爸", 85}},
    };
    auto decoder = decoderOf(parts);
    const auto& p = LookaheadRerankParameters::defaultParameters();
    const uint16_t ma = syllable("ma"), ba = syllable("ba");
    std::unordered_map<std::string, uint32_t> counts{{"码", 1}, {"吗", 0}};
    auto ranked = decoder.decode(ma, 'k', std::nullopt, ba, counts, {}, {}, noExclusions);
    ASSERT_EQ(ranked.size(), 3u);
    std::map<std::string, BTrackCandidate> byText;
    for (const auto& c : ranked) byText[c.text] = c;

    // 吗: next characters 爸 (0) and 吧 (-4); only (吗, 吧) is stored, value 8 x 0.15 + 8; (吗, 八) names
    // no next character. Word 吗吧 (-8) from the personal trie: 4 above the floor.
    const auto& a = byText.at("吗");
    EXPECT_NEAR(a.bigramBoost, 8 * p.nextCharUnigramGamma + 8, 1e-9);
    EXPECT_NEAR(a.wordMatchBoost, 4, 1e-9);
    EXPECT_EQ(a.userBoost, 0);  // a count of 0 adds nothing
    EXPECT_NEAR(a.totalScore, unigram(50) + p.bigramBoostWeight * a.bigramBoost + p.wordMatchBoostWeight * 4, 1e-9);
    // 码: (码, 爸) with the table's floor, next unigram 0: 12 x 0.15 + 4; 码八 is -4 in the main trie and 0
    // in the personal one, the larger kept; count 1 gives ln 2.
    const auto& m = byText.at("码");
    EXPECT_NEAR(m.bigramBoost, 12 * p.nextCharUnigramGamma + 4, 1e-9);
    EXPECT_NEAR(m.wordMatchBoost, 12, 1e-9);
    EXPECT_NEAR(m.userBoost, std::log(2.0), 1e-12);
    // 妈: a one-character hit at the two-syllable path is no word match.
    EXPECT_EQ(byText.at("妈").wordMatchBoost, 0);
    EXPECT_EQ(byText.at("妈").bigramBoost, 0);

    // A decoder keeps each pair's look-ahead: another leading syllable before the same next one, or
    // the same pair again with other keys, gets its own.
    auto later = decoderOf(parts);
    EXPECT_EQ(later.decode(ba, 'k', std::nullopt, ba, counts, {}, {}, noExclusions).at(0).wordMatchBoost, 0);
    EXPECT_EQ(later.decode(ma, 'k', std::nullopt, ba, counts, {}, {}, noExclusions), ranked);
    EXPECT_EQ(later.decode(ma, 'k', uint8_t('m'), ba, counts, {}, {}, noExclusions).at(0).bigramBoost, a.bigramBoost);
    EXPECT_EQ(later.decode(ma, 'k', std::nullopt, ba, counts, {}, {}, noExclusions), ranked);

    // Without a next syllable both boosts are 0.
    for (const auto& c : decoder.decode(ma, 'k', std::nullopt, std::nullopt, counts, {}, {}, noExclusions)) {
        EXPECT_EQ(c.bigramBoost, 0) << c.text;
        EXPECT_EQ(c.wordMatchBoost, 0) << c.text;
        EXPECT_NEAR(c.totalScore, c.unigramScore + p.userFreqWeight * c.userBoost, 1e-12) << c.text;
    }
}

TEST(BTrackDecoder, matchWordsByIndexAndCharacterTable) {
    const uint16_t ma = syllable("ma"), tou = syllable("tou"), ba = syllable("ba");
    auto word = [](std::string text, std::vector<uint16_t> syllables) {
        ATrackCandidate c;
        c.text = std::move(text);
        c.syllables = std::move(syllables);
        return c;
    };
    const std::vector<ATrackCandidate> words = {
        word("妈妈", {ma, ma}), word("码头", {ma, tou}), word("吧", {ba}), word("麻烦", {ma, syllable("fan")}),
        word("", {ma}),         word("马", {}),
    };
    // 麻 is only in the character table.
    std::vector<AuxEntry> table = shapeEntries;
    table.push_back({"ma", 'k', 'x', "麻", 10, {}});
    auto decoder = decoderOf({.aux = shapeEntries, .charTable = table});

    auto matches = decoder.matchWords(words, {ma}, 'k', std::nullopt, {'n'}, {});
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0], (BTrackWordMatch{words[0], 'k', std::nullopt, {"女", "马"}}));  // labels of every pair
    EXPECT_EQ(matches[1], (BTrackWordMatch{words[1], 'k', std::nullopt, {}}));
    EXPECT_EQ(matches[2], (BTrackWordMatch{words[3], 'k', std::nullopt, {}}));

    // A second key: 妈 matches (n, m) only; 麻 needs its table second key.
    matches = decoder.matchWords(words, {ma}, 'k', uint8_t('m'), {'n'}, {});
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0], (BTrackWordMatch{words[0], 'n', uint8_t('m'), {"马"}}));
    matches = decoder.matchWords(words, {ma}, 'k', uint8_t('x'), {}, {});
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].prefix.text, "麻烦");

    EXPECT_TRUE(decoder.matchWords(words, {tou}, 'k', std::nullopt, {}, {}).empty());

    // An index without component sets: the first matching pair ends the search.
    std::vector<AuxEntry> plain;
    for (auto e : shapeEntries) {
        e.components.clear();
        plain.push_back(e);
    }
    auto plainDecoder = decoderOf({.aux = plain, .charTable = table});
    matches = plainDecoder.matchWords(words, {ma}, 'n', std::nullopt, {'k'}, {});
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0], (BTrackWordMatch{words[0], 'n', std::nullopt, {}}));
    EXPECT_EQ(matches[1], (BTrackWordMatch{words[1], 'k', std::nullopt, {}}));
    EXPECT_EQ(matches[2], (BTrackWordMatch{words[3], 'k', std::nullopt, {}}));
}

TEST(BTrackDecoderResources, shapeKeyNarrowsTheSyllablesCharacters) {
    const std::string dir = std::string(PINLOOM_BINARY_DIR) + "/resources";
    if (!std::filesystem::exists(dir + "/" + DictionaryBundle::auxIndexFilename)) GTEST_SKIP() << "resources not built";
    auto bundle = DictionaryBundle::open(dir, std::nullopt, std::nullopt, false);
    BTrackDecoder decoder(bundle, LookaheadRerankParameters::defaultParameters());
    // 湖 is 氵 (shui) + 胡 (hu): first key u.
    const uint16_t hu = syllable("hu");
    auto all = bundle->auxIndex()->firstKeys(hu);
    ASSERT_GT(all.size(), 5u);
    auto narrowed = decoder.decode(hu, 'u', std::nullopt, std::nullopt, noCounts, {}, {}, noExclusions);
    ASSERT_FALSE(narrowed.empty());
    EXPECT_LT(narrowed.size(), all.size());
    bool sawLake = false;
    for (const auto& c : narrowed) {
        EXPECT_FALSE(c.isAuxiliarySubstitution);
        EXPECT_EQ(c.aux1, 'u');
        auto entries = bundle->auxIndex()->bucket(hu, 'u');
        EXPECT_TRUE(
            std::any_of(entries.begin(), entries.end(), [&](const AuxCharEntry& e) { return e.unicode == c.unicode; }));
        sawLake = sawLake || c.text == "湖";
    }
    EXPECT_TRUE(sawLake);
}

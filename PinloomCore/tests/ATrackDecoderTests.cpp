#include "PinloomCore/sentence/ATrackDecoder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/dict/UserBigramReader.h"
#include "PinloomCore/personal/UserBigramBuilder.h"
#include "PinloomCore/personal/UserDictOverlay.h"
#include "PinloomCore/sentence/ATrackReaders.h"
#include "PinloomCore/tests/ATrackTestSupport.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"

using namespace pinloom;
using namespace pinloom::testsupport;

namespace {

const std::vector<ScoredKeyCandidate> noTrailing;
const OverlayWords noOverlay;
const std::vector<std::string> noProbes;

// 我/窝 then 是/时, with only the pair 我是 in the pair table (floor -12).
ATrackDictionaries woShi() {
    return {trie({{"wo", "我", lp0}, {"wo", "窝", lpM4}, {"ui", "是", lp0}, {"ui", "时", lpM4}}), nullptr,
            bigrams({{"我", "是", 255}}), nullptr, nullptr};
}

}  // namespace

TEST(ATrackSpanLookup, scoresLengthBonusAndReferencePenalty) {
    // One exact reading and corrected finals at 0.5, 1.0 and 2.0 below it.
    const std::vector<Word> words = {{"nihk", "你好", lp0}, {"nihj", "你含", lp0}, {"nihl", "你海", lp0},
                                     {"niha", "你哈", lp0}, {"ni", "你", lp0},     {"mi", "米", lp0}};
    const std::vector<SyllableLattice> two = {
        exact("ni"), {exact("hk")[0], corrected("hj", -0.5), corrected("hl", -1.0), corrected("ha", -2.0)}};

    // Main trie: length bonus 2.2; the gap past 0.5 costs twice its size, at most 3.
    auto main = decoder({trie(words), nullptr, nullptr, nullptr, nullptr});
    expectRanked(main.lookupSpan(two, noOverlay, 10, noTrailing, 0).matches,
                 {{"你好", 2.2}, {"你含", 1.7}, {"你海", 0.2}, {"你哈", -2.8}});

    // The personal trie charges no penalty and adds 0.6; its words are user words.
    auto personal = decoder({nullptr, trie(words), nullptr, nullptr, nullptr});
    auto userMatches = personal.lookupSpan(two, noOverlay, 10, noTrailing, 0).matches;
    expectRanked(userMatches, {{"你好", 2.8}, {"你含", 2.3}, {"你海", 1.8}, {"你哈", 0.8}});
    EXPECT_TRUE(userMatches[3].isUserWord && userMatches[3].isSpatialCorrection);

    // One syllable: no bonus and no penalty, even far behind the exact reading.
    const std::vector<SyllableLattice> one = {{exact("ni")[0], corrected("mi", -2.0)}};
    auto single = main.lookupSpan(one, noOverlay, 10, noTrailing, 0).matches;
    expectRanked(single, {{"你", 0.0}, {"米", -2.0}});
    EXPECT_FALSE(single[0].isUserWord);

    // A word in both tries is a user word; a limit cuts the ranked list; 0 gives nothing.
    auto both = decoder({trie(words), trie({{"ni", "你", lpM12}}), nullptr, nullptr, nullptr});
    auto bothMatches = both.lookupSpan(one, noOverlay, 1, noTrailing, 0).matches;
    ASSERT_EQ(bothMatches.size(), 1u);
    EXPECT_EQ(bothMatches[0], (SpanMatch{"你", {id("ni")}, 0.0, false, true}));
    EXPECT_TRUE(both.lookupSpan(one, noOverlay, 0, noTrailing, 0).matches.empty());
}

TEST(ATrackSpanLookup, overlayWordsAndMergeRules) {
    // 你好 is rare in the main trie (exact: -12 + 2.2) and a personal word under a corrected reading.
    auto dec = decoder({trie({{"nihk", "你好", lpM12}, {"nigo", "你过", lp0}}), nullptr, nullptr, nullptr, nullptr});
    const std::vector<SyllableLattice> two = {exact("ni"), {exact("hk")[0], corrected("hj", -0.5)}};
    OverlayWords overlay = {{"nihj", {overlayEntry("nihj", "你好", 3, -1.5)}}};
    auto matches = dec.lookupSpan(two, overlay, 10, noTrailing, 0).matches;
    ASSERT_EQ(matches.size(), 1u);
    // The exact reading stays although the overlay's score (-1.5 + 0.55 ln 4 + 0.8 - 0.5) is higher,
    // and it inherits the overlay's user mark.
    EXPECT_EQ(matches[0], (SpanMatch{"你好", ids("nihk"), -9.8, false, true}));

    // As a continuation the higher score wins instead: exact h gives -12, the overlay's reading
    // through a corrected g gives -1.5 + 0.8 - 1.0.
    OverlayWords pending = {{"nigo", {overlayEntry("nigo", "你好", 0, -1.5)}}};
    auto continued =
        dec.lookupSpan(exactLattices("ni"), pending, 0, {trailingKey('h', 0, true), trailingKey('g', -1.0, false)}, 8);
    EXPECT_TRUE(continued.matches.empty());
    expectRanked(continued.continuations, {{"你过", -1.0}, {"你好", -1.7}});
    EXPECT_EQ(continued.continuations[1].syllables, ids("nigo"));
    EXPECT_TRUE(continued.continuations[1].isSpatialCorrection && continued.continuations[1].isUserWord);
    EXPECT_TRUE(continued.continuations[0].isSpatialCorrection);  // read through the non-exact g
    EXPECT_FALSE(continued.continuations[0].isUserWord);
}

TEST(ATrackSpanLookup, overlayCountsAndTies) {
    // A word listed twice counts its larger usage; equal scores come out by word.
    auto dec = decoder({trie({{"ni", "你", lp0}, {"ni", "泥", lp0}}), nullptr, nullptr, nullptr, nullptr});
    OverlayWords overlay = {
        {"ni",
         {overlayEntry("ni", "你", 2, -1.5), overlayEntry("ni", "你", 7, -1.5), overlayEntry("ni", "呢", 0, -0.8)}}};
    auto matches = dec.lookupSpan(exactLattices("ni"), overlay, 10, noTrailing, 0).matches;
    expectRanked(matches, {{"你", 0.55 * std::log(8.0)}, {"呢", 0.0}, {"泥", 0.0}});
    EXPECT_TRUE(matches[0].isUserWord);
    EXPECT_FALSE(matches[2].isUserWord);
}

TEST(ATrackBeam, fullDecodeOrderTiesAndSingles) {
    auto dec = decoder(woShi());
    // 我是 links (pair score 255: F = 0); every other pair misses and pays the floor, -12 x 0.45,
    // not the -6 penalty. 我时 and 窝是 tie at -9.4 and sort by text. The first syllable's words follow
    // at -3 per extra syllable.
    auto decoded = dec.decodeFullSyllables(exactLattices("woui"), noOverlay, noProbes, nullptr, 10);
    expectRanked(decoded.candidates,
                 {{"我是", 0.0}, {"我时", -9.4}, {"窝是", -9.4}, {"窝时", -13.4}, {"我", -3.0}, {"窝", -7.0}});
    EXPECT_EQ(decoded.candidates[0].segments, (std::vector<ATrackSegment>{{"我", ids("wo")}, {"是", ids("ui")}}));
    EXPECT_EQ(decoded.candidates[4].consumedSyllableCount, 1);
    EXPECT_TRUE(decoded.paths[0].hasStrongBigram);
    EXPECT_FALSE(decoded.paths[1].hasStrongBigram);
    expectRanked(dec.decode(exactLattices("woui"), noTrailing, noOverlay, std::nullopt, nullptr, 3),
                 {{"我是", 0.0}, {"我时", -9.4}, {"窝是", -9.4}});

    // Nothing reaches the third syllable: prefixes pay 2.5 per missing syllable, then the singles.
    auto prefix = dec.decode(exactLattices("wouivs"), noTrailing, noOverlay, std::nullopt, nullptr, 10);
    expectRanked(prefix,
                 {{"我是", -2.5}, {"我时", -11.9}, {"窝是", -11.9}, {"窝时", -15.9}, {"我", -6.0}, {"窝", -10.0}});
    EXPECT_EQ(prefix[0].consumedSyllableCount, 2);

    EXPECT_TRUE(dec.decode(exactLattices("woui"), noTrailing, noOverlay, std::nullopt, nullptr, 0).empty());
    EXPECT_TRUE(dec.decode({}, noTrailing, noOverlay, std::nullopt, nullptr, 5).empty());
}

TEST(ATrackBeam, oneSyllableRepeatsNoSingles) {
    // The sentence entry takes the first 24 words; later ones come back as singles without a penalty.
    std::vector<Word> words;
    const char32_t first = U'一';
    for (int i = 0; i < 26; ++i) words.push_back({"yi", unicode::fromScalar(first + char32_t(i)), uint8_t(255 - i)});
    auto dec = decoder({trie(words), nullptr, bigrams({}), nullptr, nullptr});
    auto decoded = dec.decode(exactLattices("yi"), noTrailing, noOverlay, std::nullopt, nullptr, 30);
    ASSERT_EQ(decoded.size(), 26u);
    for (size_t i = 0; i < 26; ++i) {
        EXPECT_EQ(decoded[i].text, unicode::fromScalar(first + char32_t(i)));
        EXPECT_NEAR(decoded[i].score, -12.0 * (1.0 - double(255 - i) / 255.0), 1e-9);
        EXPECT_EQ(decoded[i].segments.empty(), i >= 24) << i;
    }
}

TEST(ATrackBeam, sessionOverlayPairsCountOnceTheOverlayHoldsAny) {
    // Without a compiled pair file the session's overlay is the only source of personal pairs: while
    // it holds none the sentences are those of no overlay, and a pair it learns boosts its join.
    auto dec = decoder(woShi());
    UserDictOverlay overlay;
    const UserDictOverlayPairs pairs(overlay);
    const auto plain = dec.decode(exactLattices("woui"), noTrailing, noOverlay, std::nullopt, nullptr, 12);
    EXPECT_TRUE(pairs.isEmpty());
    EXPECT_EQ(dec.decode(exactLattices("woui"), noTrailing, noOverlay, std::nullopt, &pairs, 12), plain);

    overlay.bigramsByHash[UserBigramHash::hash("窝", "时")] = 3;
    EXPECT_FALSE(pairs.isEmpty());
    const auto boosted = dec.decode(exactLattices("woui"), noTrailing, noOverlay, std::nullopt, &pairs, 12);
    auto scoreOf = [](const std::vector<ATrackCandidate>& list, const std::string& text) {
        auto it = std::find_if(list.begin(), list.end(), [&](const ATrackCandidate& c) { return c.text == text; });
        return it == list.end() ? std::optional<double>() : it->score;
    };
    ASSERT_TRUE(scoreOf(plain, "窝时") && scoreOf(boosted, "窝时"));
    EXPECT_DOUBLE_EQ(*scoreOf(boosted, "窝时"), *scoreOf(plain, "窝时") + *overlay.bigramBoost("窝", "时"));

    // A deleted pair alone is something to look up too.
    UserDictOverlay deletions;
    deletions.deletedBigramHashes.insert(UserBigramHash::hash("我", "是"));
    EXPECT_FALSE(UserDictOverlayPairs(deletions).isEmpty());
}

TEST(ATrackBeam, personalAndPreCaretBoosts) {
    PairOverlay overlay;
    overlay.boosts = {{{"我", "是"}, 2.0}, {{"气好", "我"}, 1.0}, {{"好", "我"}, 3.0}, {{"窝", "是"}, 1.0}};
    overlay.deleted = {{"窝", "是"}, {"天气好", "我"}};

    // The personal pair file: a stored score s reads as s / 255 x maxBoost.
    auto pairFile =
        UserBigramBuilder::build({{"窝", "时", 5, 0, true}, {"窝", "是", 5, 0, true}, {"天气好", "我", 5, 0, true}}, 0);
    auto userPairs = std::make_shared<UserBigramReader>(std::move(pairFile.data), true);
    const double fileBoost = double(*userPairs->quantizedScore("窝", "时")) / 255.0 * userPairs->maxBoost();
    ASSERT_GT(fileBoost, 0);

    auto bundle = woShi();
    bundle.userBigram = makeATrackUserBigramTable(userPairs);
    auto dec = decoder(bundle);
    EXPECT_EQ(dec.personalBigramBoost("我", "是", &overlay), 2.0);
    EXPECT_EQ(dec.personalBigramBoost("我", "是", nullptr), 0.0);
    EXPECT_EQ(dec.personalBigramBoost("", "是", &overlay), 0.0);
    EXPECT_DOUBLE_EQ(dec.personalBigramBoost("窝", "时", &overlay), fileBoost);
    EXPECT_EQ(dec.personalBigramBoost("窝", "是", &overlay), 0.0);  // deleted in the overlay beats the file

    // Probes are tried longest first; a deleted pair is passed over even when the file has it.
    const std::vector<std::string> probes = {"天气好", "气好", "好"};
    EXPECT_EQ(dec.preCaretBigramBoost(probes, "我", &overlay), 1.0);
    EXPECT_EQ(dec.preCaretBigramBoost({}, "我", &overlay), 0.0);

    // The first word takes the pre-caret boost, which never makes a strong link; a later word's
    // personal boost does.
    BeamPath first = dec.appending({"我", ids("wo"), 0, false, false}, BeamPath::root(), probes, &overlay);
    EXPECT_EQ(first.score, 1.0);
    EXPECT_FALSE(first.hasStrongBigram);
    EXPECT_FALSE(first.allUserSegments);
    BeamPath second =
        dec.appending({"时", ids("ui"), -4, false, true},
                      dec.appending({"窝", ids("wo"), -4, false, true}, BeamPath::root(), {}, nullptr), {}, &overlay);
    EXPECT_NEAR(second.score, -8 - 12 * 0.45 + fileBoost, 1e-9);
    EXPECT_TRUE(second.hasStrongBigram && second.allUserSegments);
    EXPECT_EQ(second.lastScalar, U'时');
}

TEST(ATrackBeam, oneSentencePerTextWhateverItsWords) {
    // 我是 reads as one word and as two: the sentence is listed once, as the word, which takes the
    // length bonus, while the two words only link.
    auto dec = decoder({trie({{"wo", "我", lp0}, {"ui", "是", lp0}, {"woui", "我是", lp0}}), nullptr,
                        bigrams({{"我", "是", 255}}), nullptr, nullptr});
    const auto decoded = dec.decode(exactLattices("woui"), noTrailing, noOverlay, std::nullopt, nullptr, 10);
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(decoded[0].text, "我是");
    EXPECT_EQ(decoded[0].segments, (std::vector<ATrackSegment>{{"我是", ids("woui")}}));
    EXPECT_EQ(std::count_if(decoded.begin(), decoded.end(), [](const ATrackCandidate& c) { return c.text == "我是"; }),
              1);
}

TEST(ATrackBeam, pruneKeepsOnePathPerText) {
    BeamPath exactPath{"你好", {}, {}, std::nullopt, std::nullopt, -9, false};
    BeamPath correctedPath{"你好", {}, {}, std::nullopt, std::nullopt, -8, true};
    BeamPath other{"泥好", {}, {}, std::nullopt, std::nullopt, -9, false};
    struct Case {
        std::vector<BeamPath> input;
        bool preferExact;
        double keptScore;
        bool keptCorrection;
    } cases[] = {
        {{exactPath, correctedPath}, true, -9, false},
        {{correctedPath, exactPath}, true, -9, false},
        {{exactPath, correctedPath}, false, -8, true},
        {{correctedPath, exactPath}, false, -8, true},
    };
    for (const auto& c : cases) {
        auto kept = ATrackDecoder::pruneBeam(c.input, 5, c.preferExact);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].score, c.keptScore);
        EXPECT_EQ(kept[0].isSpatialCorrection, c.keptCorrection);
    }
    BeamPath tiedCorrection = correctedPath;
    tiedCorrection.score = -9;
    EXPECT_FALSE(ATrackDecoder::pruneBeam({tiedCorrection, exactPath}, 5, false)[0].isSpatialCorrection);
    // Equal scores sort by text; NaN ranks last; the width cuts.
    BeamPath broken{"坏", {}, {}, std::nullopt, std::nullopt, NAN, false};
    auto sorted = ATrackDecoder::pruneBeam({broken, other, exactPath}, 5, true);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].text, "你好");
    EXPECT_EQ(sorted[1].text, "泥好");
    EXPECT_EQ(sorted[2].text, "坏");
    EXPECT_EQ(ATrackDecoder::pruneBeam({broken, other, exactPath}, 1, true).size(), 1u);
}

TEST(ATrackBeam, threeSyllableRefinement) {
    // 你好吗 leads without a link; 你好妈 is the one sibling whose last character links to 好 and
    // moves up by (-6 - floor) x 0.45 = 2.7, past 你好马. A second linked sibling cancels the lift.
    const std::vector<Word> words = {
        {"nihk", "你好", lp0}, {"ma", "吗", lp0}, {"ma", "马", lpM4}, {"ma", "妈", lpM12}, {"ma", "嘛", lpM12}};
    struct Case {
        std::vector<Pair> pairs;
        std::vector<Ranked> expected;
    } cases[] = {
        {{{"好", "妈", 255}}, {{"你好吗", -3.2}, {"你好妈", -7.1}, {"你好马", -7.2}, {"你好嘛", -15.2}}},
        {{{"好", "妈", 255}, {"好", "嘛", 255}},
         {{"你好吗", -3.2}, {"你好马", -7.2}, {"你好嘛", -9.8}, {"你好妈", -9.8}}},
    };
    for (const auto& c : cases) {
        auto dec = decoder({trie(words), nullptr, bigrams(c.pairs), nullptr, nullptr});
        auto decoded = dec.decodeFullSyllables(exactLattices("nihkma"), noOverlay, noProbes, nullptr, 4);
        expectRanked(decoded.candidates, c.expected);
    }
}

TEST(ATrackEntryPoints, trailingInitialCandidates) {
    const std::vector<Word> words = {{"ni", "你", lp0}, {"nihk", "你好", lp0}, {"hk", "好", lpM4}, {"he", "和", lp0}};
    PairOverlay overlay;
    overlay.boosts = {{{"你", "和"}, 1.0}};
    ATrackDictionaries bundle{trie(words), nullptr, bigrams({{"你", "好", 255}}), nullptr, initialChars(words)};
    auto dec = decoder(bundle);

    // 你好 as one word (the continuation, 0) beats 你 + top character 好 (-1.4); 和 has no pair entry
    // after 你 and comes in only through the personal boost: 0.65 x -12 + 1.0.
    auto decoded = dec.decode(exactLattices("ni"), {trailingKey('h', 0, true)}, noOverlay, std::nullopt, &overlay, 10);
    expectRanked(decoded, {{"你好", 0.0}, {"你和", -6.8}});
    EXPECT_TRUE(decoded[0].consumesTrailingInitial);
    EXPECT_EQ(decoded[0].consumedSyllableCount, 1);
    EXPECT_EQ(decoded[0].syllables, ids("nihk"));
    EXPECT_FALSE(decoded[1].isSpatialCorrection);
    expectRanked(dec.decode(exactLattices("ni"), {trailingKey('h', 0, true)}, noOverlay, std::nullopt, nullptr, 10),
                 {{"你好", 0.0}});

    // No exact key: the first key stands in and every extension is a correction.
    auto guessed =
        dec.decode(exactLattices("ni"), {trailingKey('h', -1.0, false)}, noOverlay, std::nullopt, &overlay, 10);
    expectRanked(guessed, {{"你好", -1.0}, {"你和", -7.8}});
    EXPECT_TRUE(guessed[0].isSpatialCorrection && guessed[1].isSpatialCorrection);

    // Without preferring exact readings a corrected sentence with the higher score replaces an exact one.
    auto withGo =
        decoder({trie({{"ni", "你", lp0}, {"nihk", "你好", lpM12}, {"nigo", "你好", lp0}, {"hk", "好", lpM4}}), nullptr,
                 bigrams({{"你", "好", 255}}), nullptr, initialChars({{"hk", "好", lpM4}})});
    auto replaced = withGo.decode(exactLattices("ni"), {trailingKey('h', 0, true), trailingKey('g', -0.5, false)},
                                  noOverlay, std::nullopt, nullptr, 10);
    expectRanked(replaced, {{"你好", -0.5}});
    EXPECT_TRUE(replaced[0].isSpatialCorrection);
}

TEST(ATrackEntryPoints, suffixContinuations) {
    // 我 then 是 + pending s: the last syllable's continuation 是说 extends the one-syllable paths.
    auto bundle = woShi();
    bundle.mainDAT = trie({{"wo", "我", lp0}, {"ui", "是", lp0}, {"uiuo", "是说", lpM4}});
    auto dec = decoder(bundle);
    auto decoded = dec.decode(exactLattices("woui"), {trailingKey('u', 0, true)}, noOverlay, std::nullopt, nullptr, 10);
    // 我 (0) + 是说 (-4) with the pair 我是 linked: -4.
    expectRanked(decoded, {{"我是说", -4.0}});
    EXPECT_EQ(decoded[0].segments.size(), 2u);
    EXPECT_EQ(decoded[0].consumedSyllableCount, 2);
}

TEST(ATrackEntryPoints, frameWithPrefixCandidates) {
    auto bundle = woShi();
    bundle.mainDAT =
        trie({{"wo", "我", lp0}, {"wo", "窝", lpM4}, {"ui", "是", lp0}, {"ui", "时", lpM4}, {"woui", "握式", lpM12}});
    auto dec = decoder(bundle);
    // Whole-input words first, then beam sentences that have a multi-syllable word, a strong link or
    // only user words: 我是 links, 握式 is already listed, 我时 and 窝是 qualify for nothing.
    auto frame = dec.decodeFrame(exactLattices("woui"), noTrailing, false, noOverlay, std::nullopt, nullptr, 12);
    expectRanked(frame.prefixCandidates, {{"握式", -9.8}, {"我是", 0.0}});
    EXPECT_TRUE(frame.phoneticCandidates.empty());

    auto phonetic = dec.decodeFrame(exactLattices("woui"), noTrailing, true, noOverlay, std::nullopt, nullptr, 4);
    EXPECT_EQ(phonetic.prefixCandidates, frame.prefixCandidates);
    expectRanked(phonetic.phoneticCandidates, {{"我是", 0.0}, {"我时", -9.4}, {"窝是", -9.4}, {"握式", -9.8}});

    // One syllable: words of one character only, no sentences; trailing keys are ignored unless phonetic.
    auto single =
        dec.decodeFrame(exactLattices("wo"), {trailingKey('u', 0, true)}, false, noOverlay, std::nullopt, nullptr, 12);
    expectRanked(single.prefixCandidates, {{"我", 0.0}, {"窝", -4.0}});
    EXPECT_TRUE(dec.decodeFrame({}, noTrailing, true, noOverlay, std::nullopt, nullptr, 12).prefixCandidates.empty());
}

TEST(ATrackEntryPoints, precedingContextGivesProbes) {
    PairOverlay overlay;
    overlay.boosts = {{{"好", "窝"}, 5.0}};
    auto dec = decoder(woShi());
    // The context's last character boosts 窝 as the first word: -4 + 5 beats 我 at 0.
    auto decoded = dec.decode(exactLattices("wo"), noTrailing, noOverlay, std::string_view("今天好"), &overlay, 2);
    expectRanked(decoded, {{"窝", 1.0}, {"我", 0.0}});
    expectRanked(dec.decode(exactLattices("wo"), noTrailing, noOverlay, std::string_view("今天好。"), &overlay, 2),
                 {{"我", 0.0}, {"窝", -4.0}});
}

TEST(ATrackRealDictionaries, commonSentencesComeFirst) {
    const std::string dir = std::string(PINLOOM_BINARY_DIR) + "/resources";
    if (!std::filesystem::exists(dir + "/pinloom_dat.bin")) GTEST_SKIP() << "no compiled dictionaries in " << dir;
    auto bundle = DictionaryBundle::open(dir, std::nullopt, std::nullopt, false);
    const auto& layout = KeyboardLayoutModel::standardQWERTY();
    SpatialErrorCorrector corrector(layout, SpatialScoringParameters::defaultParameters(), bundle->mainDAT().get(), {});
    ATrackDecoder dec(*bundle, SpatialScoringParameters::defaultParameters());
    const std::pair<std::string, std::string> cases[] = {{"nihk", "你好"}, {"wouivsgorf", "我是中国人"}};
    for (const auto& [keys, expected] : cases) {
        std::vector<SyllableLattice> lattices;
        for (size_t i = 0; i + 1 < keys.size(); i += 2) {
            auto tap = [&](char key) {
                return KeyTapEvent(uint8_t(key), *layout.center(uint8_t(key)), 0, true, false);
            };
            lattices.push_back(corrector.syllableCandidates(tap(keys[i]), tap(keys[i + 1])));
        }
        auto candidates = dec.decode(lattices, {}, {}, std::nullopt, nullptr, 12);
        ASSERT_FALSE(candidates.empty()) << keys;
        EXPECT_EQ(candidates[0].text, expected) << keys;
    }
}

TEST(ATrackDecodeCache, reuseGivesTheUncachedResults) {
    const std::string dir = std::string(PINLOOM_BINARY_DIR) + "/resources";
    if (!std::filesystem::exists(dir + "/pinloom_dat.bin")) GTEST_SKIP() << "no compiled dictionaries in " << dir;
    auto bundle = DictionaryBundle::open(dir, std::nullopt, std::nullopt, false);
    const auto& layout = KeyboardLayoutModel::standardQWERTY();
    const auto params = SpatialScoringParameters::defaultParameters();
    SpatialErrorCorrector corrector(layout, params, bundle->mainDAT().get(), {});
    ATrackDecoder dec(*bundle, params);
    auto tap = [&](char key) { return KeyTapEvent(uint8_t(key), *layout.center(uint8_t(key)), 0, true, false); };
    auto lattices = [&](const std::string& keys) {
        std::vector<SyllableLattice> out;
        for (size_t i = 0; i + 1 < keys.size(); i += 2)
            out.push_back(corrector.syllableCandidates(tap(keys[i]), tap(keys[i + 1])));
        return out;
    };
    PairOverlay pairs;
    pairs.boosts = {{{"今天", "我们"}, 3.0}, {{"我们", "是"}, 2.0}};
    OverlayWords words = {{"womf", {overlayEntry("womf", "我们", 5, -1.5)}}};

    // Typing key by key, taking keys back, changing an inner syllable, a new context and changed
    // personal words: every step gives what a decode without the cache gives.
    struct Step {
        std::string keys;
        std::optional<std::string_view> context;
        bool wordsChange = false;
    };
    std::vector<Step> steps;
    const std::string sentence = "womfuivsgorfdeyzvi";
    for (size_t k = 1; k <= sentence.size(); ++k) steps.push_back({sentence.substr(0, k), std::nullopt});
    steps.push_back({"womfuivs", std::nullopt});
    steps.push_back({"womfuivsgorf", std::nullopt});
    steps.push_back({"womfjkvsgorf", std::nullopt});
    steps.push_back({"womfjkvsgorf", std::string_view("今天")});
    steps.push_back({"womfjkvsgorfd", std::string_view("今天")});
    steps.push_back({"womfjkvsgorfd", std::string_view("今天"), true});
    ATrackDecoder::DecodeCache cache;
    for (const auto& step : steps) {
        if (step.wordsChange) {
            words["vsgo"] = {overlayEntry("vsgo", "中国", 9, -1.0)};
            cache.clear();
        }
        const bool pending = step.keys.size() % 2 == 1;
        const auto l = lattices(step.keys);
        std::vector<ScoredKeyCandidate> trailing;
        if (pending) trailing = corrector.keys(tap(step.keys.back()), std::nullopt);
        if (l.empty()) continue;
        EXPECT_EQ(dec.decode(l, trailing, words, step.context, &pairs, 96, &cache),
                  dec.decode(l, trailing, words, step.context, &pairs, 96))
            << step.keys;
        for (bool phonetic : {false, true}) {
            EXPECT_EQ(dec.decodeFrame(l, trailing, phonetic, words, step.context, &pairs, 12, &cache),
                      dec.decodeFrame(l, trailing, phonetic, words, step.context, &pairs, 12))
                << step.keys << " phonetic " << phonetic;
        }
    }
}

TEST(ATrackDecodeCache, wholeInputWordsThatDifferKeepTheRowOutOfTheCache) {
    // With a pending key the whole input's words are ranked from 20 per trie state; the fourteenth
    // word, boosted by its personal count, then scores as a trie word, while a row over the same
    // syllables ranks only 12 per state and sees it through the overlay alone.
    const std::string chars = "甲乙丙丁戊己庚辛壬癸子丑寅卯";
    std::vector<Word> words = {{"wo", "我", lp0}, {"ui", "是", lp0}};
    std::vector<std::string> texts;
    for (size_t k = 0; k < 14; ++k) {
        texts.push_back(chars.substr(3 * k, 3) + "人");
        words.push_back({"woui", texts.back(), uint8_t(254 - 4 * k)});
    }
    // The pair 人我 lets the pending key's top character 我 extend every sentence of the whole input.
    auto dec =
        decoder({trie(words), nullptr, bigrams({{"我", "是", 255}, {"人", "我", 255}}), nullptr, initialChars(words)});
    const OverlayWords overlay = {{"woui", {overlayEntry("woui", texts.back(), 50, -6.0)}}};
    ATrackDecoder::DecodeCache cache;
    const std::vector<ScoredKeyCandidate> pendingW = {trailingKey('w', 0, true)};
    EXPECT_EQ(dec.decodeFrame(exactLattices("woui"), pendingW, true, overlay, std::nullopt, nullptr, 12, &cache),
              dec.decodeFrame(exactLattices("woui"), pendingW, true, overlay, std::nullopt, nullptr, 12));
    EXPECT_EQ(dec.decode(exactLattices("wouiwo"), noTrailing, overlay, std::nullopt, nullptr, 96, &cache),
              dec.decode(exactLattices("wouiwo"), noTrailing, overlay, std::nullopt, nullptr, 96));
}

/*
 * Exercises the steps by which sentences in a candidate bar are ranked and reordered. rankingSkip
 * decides whether the bar may be ranked, sentenceAlternatives collects the sentences to choose
 * from, promotingSentence writes a choice back into the bar, and limitingDisplayedSentences thins
 * out whole-input sentences. The steps build on each other: a refused gate yields no alternatives,
 * and a choice outside the offered sentences or the given batch is turned down. The first three
 * run in two modes, one for the whole input and a continuing one in which the top may cover just a
 * prefix.
 */
#include "PinloomCore/ranking/RankingSkipCoding.h"
#include "PinloomCore/ranking/SentenceRanking.h"
#include "PinloomCore/wire/WireJSON.h"

#include <functional>
#include <gtest/gtest.h>

using namespace pinloom;

namespace {

// An a-track sentence whose text has one character per syllable of `pinyin`.
CandidateItem sentence(std::string id, std::string text, std::string pinyin) {
    // Two keys make a syllable, so nihkma gives 3. The text is not checked against this count.
    const int syllables = static_cast<int>(pinyin.size() / 2);
    return CandidateItem(std::move(id), std::move(text), CandidateTrack::aTrack(), 0, syllables, false, std::nullopt,
                         std::nullopt, false, std::move(pinyin));
}

// Marks the item as corrected and stores one map, from key position to the letter read instead, in
// both substitution fields. With the default empty map it is a correction that names no changed
// key.
CandidateItem spatial(CandidateItem item, std::map<int, uint8_t> keys = {}) {
    item.isSpatialCorrection = true;
    item.substitutedKeys = keys;
    item.substitutedInputKeys = keys;
    return item;
}

// The segments are fillers that do not add up to the item's text; they serve to set a composed
// sentence apart from a single entry.
CandidateItem composed(CandidateItem item, int segments) {
    for (int i = 0; i < segments; ++i) item.composedSegments.push_back({"词", "ci"});
    return item;
}

// Builds a normal-state bar whose parts agree: the a-track list is the a-track part of all
// candidates in the same order, and the first screen is their leading slice. The items are copies,
// so a later edit to firstScreenSlots leaves allCandidates as it was.
CandidateBarSnapshot bar(std::string raw, std::vector<CandidateItem> all, size_t firstScreen = 5) {
    CandidateBarSnapshot snapshot;
    snapshot.state = EngineState::normal();
    snapshot.composingText = raw;
    snapshot.rawInputText = raw;
    snapshot.allCandidates = all;
    for (const auto& item : all)
        if (item.track.is<CandidateTrack::ATrack>()) snapshot.aTrackCandidates.push_back(item);
    // Capped at the list's size, since an iterator past the end would be undefined behaviour. An
    // empty list gives an empty first screen.
    snapshot.firstScreenSlots.assign(all.begin(),
                                     all.begin() + static_cast<std::ptrdiff_t>(std::min(firstScreen, all.size())));
    return snapshot;
}

std::vector<std::string> ids(const std::vector<CandidateItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

}  // namespace

TEST(SentenceRanking, rankingContextNeedsALetterBeforeAnyLineBreak) {
    // With a letter in front these digits make 71 characters and the letter is out of reach, while
    // 1 + 63 = 64 characters still count. What matters is the text after the last line break:
    // hello before a final break gives false, ab after one gives true. Chinese characters count as
    // letters; digits and punctuation do not.
    const std::string digits70(70, '7');
    struct Case {
        std::optional<std::string> text;
        bool expected;
    } cases[] = {
        {std::nullopt, false},
        {"", false},
        {"hello\n", false},
        {"first line\nab", true},
        {"，。！…", false},
        {"a" + digits70, false},
        {"a" + std::string(63, '7'), true},
        {"我说：", true},
        {"x\u2028", false},
        {"x\r\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hasRankingContext(c.text), c.expected) << c.text.value_or("<nil>");
}

// Bars that meet several refusals at once fix the order of the tests. nihao in the ambiguous state
// also has an odd length, yet unsupportedInput comes out. In the normal state it gives incomplete
// although it has no first screen, so the top is looked at later. ni is tooShort even with
// context, nihk needs context, and nihkma does without.
TEST(SentenceRanking, gateGivesTheFirstReasonThatApplies) {
    using Edit = std::function<void(CandidateBarSnapshot&)>;
    struct Case {
        const char* name;
        std::string raw;
        std::vector<CandidateItem> top;  // empty: no first screen
        // Drops the length and context tests and lets the top cover a prefix: nihk passes for
        // nihkma, nihm does not. A corrected top gets no such freedom and must cover the whole
        // input.
        bool continuing;
        bool hasContext;
        // Applied to the finished bar; null leaves it as built. Edits to firstScreenSlots[0]
        // change the top that the gate reads without touching allCandidates.
        Edit edit;
        // Empty means that the bar may be ranked.
        std::optional<RankingSkip> expected;
    } cases[] = {
        {"locked auxiliary state before any length test",
         "nihaom",
         {sentence("a", "你好吗", "nihaom")},
         false,
         true,
         [](auto& s) { s.state = EngineState::lockedAux('m'); },
         RankingSkip::unsupportedInput},
        {"ambiguous state",
         "nihao",
         {},
         false,
         true,
         [](auto& s) { s.state = EngineState::ambiguous('o'); },
         RankingSkip::unsupportedInput},
        {"open choice group",
         "nihaoma",
         {},
         false,
         true,
         [](auto& s) { s.choiceGroup = CandidateChoiceGroup::chinese; },
         RankingSkip::unsupportedInput},
        {"swipe", "nihaoma", {}, false, true, [](auto& s) { s.isSwipeResult = true; }, RankingSkip::unsupportedInput},
        {"five letters", "nihao", {}, false, true, nullptr, RankingSkip::incomplete},
        {"two letters", "ni", {sentence("a", "你", "ni")}, false, true, nullptr, RankingSkip::tooShort},
        {"four letters without context",
         "nihk",
         {sentence("a", "你好", "nihk")},
         false,
         false,
         nullptr,
         RankingSkip::noContext},
        {"four letters with context", "nihk", {sentence("a", "你好", "nihk")}, false, true, nullptr, std::nullopt},
        {"six letters without context",
         "nihkma",
         {sentence("a", "你好吗", "nihkma")},
         false,
         false,
         nullptr,
         std::nullopt},
        {"upper-case raw input matches a lower-case reading",
         "NIhkma",
         {sentence("a", "你好吗", "nihkma")},
         false,
         false,
         nullptr,
         std::nullopt},
        {"continuing skips the length and context tests",
         "ni",
         {sentence("a", "你", "ni")},
         true,
         false,
         nullptr,
         std::nullopt},
        {"continuing with the top a prefix of the input",
         "nihkma",
         {sentence("a", "你好", "nihk")},
         true,
         false,
         nullptr,
         std::nullopt},
        {"continuing with a top that is no prefix",
         "nihkma",
         {sentence("a", "你好", "nihm")},
         true,
         false,
         nullptr,
         RankingSkip::noFullMatch},
        {"no first screen", "nihkma", {}, false, false, nullptr, RankingSkip::noFullMatch},
        {"b-track top",
         "nihkma",
         {CandidateItem("b", "你好吗", CandidateTrack::bTrack(), 0, 3, false, {}, {}, false, "nihkma")},
         false,
         false,
         nullptr,
         RankingSkip::noFullMatch},
        {"top consumes trailing auxiliary keys",
         "nihkma",
         {sentence("a", "你好吗", "nihkma")},
         false,
         false,
         [](auto& s) { s.firstScreenSlots[0].consumesTrailingAux = true; },
         RankingSkip::noFullMatch},
        {"top covers 33 syllables",
         std::string(66, 'a'),
         {sentence("a", std::string(33 * 3, 'x'), std::string(66, 'a'))},
         false,
         false,
         [](auto& s) {
             // Writes 33 Chinese characters for 66 keys, one per syllable, so that the number of
             // syllables is the reason for the refusal and not a mismatch of text and reading.
             std::string text;
             for (int i = 0; i < 33; ++i) text += "啊";
             s.firstScreenSlots[0].text = text;
         },
         RankingSkip::noFullMatch},
        {"two characters for one syllable",
         "nihkma",
         {sentence("a", "你好吗", "nihkma")},
         false,
         false,
         [](auto& s) { s.firstScreenSlots[0].text = "你好吗呀"; },
         RankingSkip::noFullMatch},
        {"reading differs from the input",
         "nihkma",
         {sentence("a", "你好吗", "nihkmb")},
         false,
         false,
         nullptr,
         RankingSkip::noFullMatch},
        {"spatial top may differ from the input",
         "nihkma",
         {spatial(sentence("a", "你好吗", "nihkmb"))},
         false,
         false,
         nullptr,
         std::nullopt},
        {"selected segments",
         "nihkma",
         {sentence("a", "你好吗", "nihkma")},
         false,
         false,
         [](auto& s) { s.selectedSegments = {"我"}; },
         RankingSkip::noFullMatch},
        {"top with a segment input",
         "nihkma",
         {sentence("a", "你好吗", "nihkma")},
         false,
         false,
         [](auto& s) { s.firstScreenSlots[0].segmentInput = "nihkma"; },
         RankingSkip::noFullMatch},
        {"continuing top whose segment input is its reading",
         "nihkma",
         {sentence("a", "你好", "nihk")},
         true,
         false,
         [](auto& s) { s.firstScreenSlots[0].segmentInput = "NIHK"; },
         std::nullopt},
        {"continuing top whose segment input is another reading",
         "nihkma",
         {sentence("a", "你好", "nihk")},
         true,
         false,
         [](auto& s) { s.firstScreenSlots[0].segmentInput = "nihkma"; },
         RankingSkip::noFullMatch},
        {"continuing spatial top must cover the input",
         "nihkma",
         {spatial(sentence("a", "你好", "nihm"))},
         true,
         false,
         nullptr,
         RankingSkip::noFullMatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto snapshot = bar(c.raw, c.top);
        if (c.edit) c.edit(snapshot);
        EXPECT_EQ(rankingSkip(snapshot, c.continuing, c.hasContext), c.expected);
        // The yes-or-no form has to agree with the reason in each row.
        EXPECT_EQ(canRankSentence(snapshot, c.continuing, c.hasContext), !c.expected.has_value());
    }
}

TEST(SentenceRanking, alternativesAreDistinctMatchingSentencesStartingWithTheTop) {
    // General mode (three syllables): the top first, same-reading sentences after it, duplicates of a
    // text and other readings left out.
    auto general = bar("nihkma", {sentence("t", "你好吗", "nihkma"), sentence("x", "你好吗", "nihkma"),
                                  sentence("o", "泥耗麻", "nihkmb"), spatial(sentence("p", "拟号码", "nihkma")),
                                  sentence("u", "尼豪马", "nihkma"), sentence("w", "你好", "nihk")});
    // p is left out as a correction although its reading matches, and w because it covers two of
    // the three syllables. x repeats the text of t, and o reads nihkmb.
    EXPECT_EQ(ids(sentenceAlternatives(general, false, false)), (std::vector<std::string>{"t", "u"}));

    // One qualifying sentence is no choice at all.
    EXPECT_TRUE(sentenceAlternatives(bar("nihkma", {sentence("t", "你好吗", "nihkma")}), false, false).empty());
    // The gate's refusal gives nothing.
    EXPECT_TRUE(sentenceAlternatives(bar("nihkm", {sentence("t", "你好吗", "nihkma")}), false, false).empty());

    // An anchored top that is not the first taken sentence gives nothing.
    auto moved = general;
    // The changed score makes the first slot unequal to t in allCandidates, so the first sentence
    // taken is no longer the top.
    moved.firstScreenSlots[0].score = 9;
    EXPECT_TRUE(sentenceAlternatives(moved, false, false).empty());

    // A spatial top, not continuing: not anchored, the raw input is the target reading.
    auto corrected = bar("nihkma", {spatial(sentence("t", "拟号码", "nihkmb")), sentence("x", "你好吗", "nihkma"),
                                    sentence("y", "泥耗麻", "nihkma")});
    // t is missing from its own bar's offer because it reads nihkmb, while x and y match the typed
    // nihkma and are enough for a choice.
    EXPECT_EQ(ids(sentenceAlternatives(corrected, false, false)), (std::vector<std::string>{"x", "y"}));

    // Long input: up to 8 exact readings, then up to 4 spatial corrections.
    const char* words[] = {"你", "泥", "拟", "尼", "腻", "逆", "匿", "溺", "昵", "妮"};
    std::vector<CandidateItem> longList;
    // Ten exact readings against a limit of 8, so e8 and e9 must fall away.
    for (int i = 0; i < 10; ++i)
        longList.push_back(sentence("e" + std::to_string(i), std::string(words[i]) + "好吗朋友", "nihkmapgyz"));
    for (int i = 0; i < 5; ++i)
        longList.push_back(
            spatial(sentence("s" + std::to_string(i), std::string(words[i]) + "号吗朋友", "nihkmapgyx")));
    // Placed second, s9 would come before s0 among the corrections if e0 had not already taken its
    // text. The result is 8 + 4 = 12 sentences, with s4 over the limit.
    longList.insert(longList.begin() + 1, spatial(sentence("s9", "你好吗朋友", "nihkmapgyx")));  // same text as e0
    auto longBar = bar("nihkmapgyz", longList);
    EXPECT_EQ(ids(sentenceAlternatives(longBar, false, false)),
              (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "s0", "s1", "s2", "s3"}));
}

TEST(SentenceRanking, continuingShortPrefixesOfferUpToTwentyFourSentences) {
    std::vector<CandidateItem> singles;
    const char* characters[] = {"你", "尼", "泥", "拟", "腻", "逆", "匿", "溺", "昵", "妮", "倪", "霓", "鲵", "坭",
                                "猊", "怩", "旎", "睨", "伲", "铌", "呢", "妳", "嬺", "柅", "聻", "齯", "跜", "郳"};
    // These are 28 different texts, four more than the limit, each covering the ni of nihk.
    for (int i = 0; i < 28; ++i) singles.push_back(sentence("c" + std::to_string(i), characters[i], "ni"));
    auto snapshot = bar("nihk", singles);
    EXPECT_EQ(sentenceAlternatives(snapshot, true, false).size(), 24u);
    EXPECT_TRUE(
        sentenceAlternatives(snapshot, false, true).empty());  // not continuing: the top does not cover the input
}

// Rows that must all come back empty, each for its own reason. The chosen sentence and the
// alternatives count together: b with a, c and d makes four entries against a limit of three.
TEST(SentenceRanking, promotionRefusesChoicesThatNoLongerFit) {
    auto five =
        bar("nihkmapgyz", {sentence("a", "你好吗朋友", "nihkmapgyz"), sentence("b", "泥好吗朋友", "nihkmapgyz"),
                           sentence("c", "拟好吗朋友", "nihkmapgyz"), sentence("d", "尼好吗朋友", "nihkmapgyz")});
    // References into five, which must therefore keep its candidate list unchanged while they are
    // in use. The table copies the items they name.
    const auto& a = five.allCandidates[0];
    const auto& b = five.allCandidates[1];
    const auto& c = five.allCandidates[2];
    const auto& d = five.allCandidates[3];
    auto four = bar("nihk", {sentence("x", "你好", "nihk"), sentence("y", "泥号", "nihk")});
    auto three = bar("nihkma", {sentence("t", "你好吗", "nihkma"), sentence("u", "尼豪马", "nihkma")});
    auto foreign = sentence("z", "别的字", "nihkma");
    struct Case {
        const char* name;
        // Points at one of the three bars above, which outlive the table.
        const CandidateBarSnapshot* snapshot;
        // Takes the first place; the alternatives follow it in the given order.
        CandidateItem chosen;
        std::vector<CandidateItem> alternatives;
        bool continuing;
        // When present, its raw input must equal the bar's, and its choices become the set to pick
        // from. u with t makes two entries and fails against a batch of one. On nihk a batch also
        // cancels the help of the context, as the last check of the test shows by promoting the
        // same pair without it.
        std::optional<SentenceBatch> batch;
        bool hasContext;
    } cases[] = {
        {"four entries exceed the whole-input limit of three", &five, b, {a, c, d}, false, std::nullopt, false},
        {"a repeated id", &five, b, {b}, false, std::nullopt, false},
        {"a sentence that was never offered", &three, foreign, {}, false, std::nullopt, false},
        {"a batch on four letters ignores the context",
         &four,
         four.allCandidates[1],
         {four.allCandidates[0]},
         false,
         SentenceBatch{"nihk", four.allCandidates, {}},
         true},
        {"a batch for another input",
         &three,
         three.allCandidates[1],
         {},
         false,
         SentenceBatch{"nihkmb", three.allCandidates, {}},
         false},
        {"a batch whose choices lack the sentence",
         &three,
         three.allCandidates[1],
         {},
         false,
         SentenceBatch{"nihkma", {three.allCandidates[0]}, {}},
         false},
        {"more chosen than the batch holds",
         &three,
         three.allCandidates[1],
         {three.allCandidates[0]},
         false,
         SentenceBatch{"nihkma", {three.allCandidates[1]}, {}},
         false},
        {"a partial promotion that changes nothing",
         &three,
         three.allCandidates[0],
         {three.allCandidates[1]},
         false,
         std::nullopt,
         false},
    };
    // In the last row t comes first and u second, which is the order the bar already has, so there
    // is no new bar to return.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(promotingSentence(*item.snapshot, item.chosen, item.alternatives, item.continuing, item.batch,
                                    item.hasContext),
                  std::nullopt);
    }
    // Without the batch, the four-letter input with context may be promoted.
    EXPECT_NE(promotingSentence(four, four.allCandidates[1], {four.allCandidates[0]}, false, std::nullopt, true),
              std::nullopt);
}

TEST(SentenceRanking, wholeInputPromotionPlacesTheChoiceAndDropsCompetingSentences) {
    auto word = CandidateItem("w", "你", CandidateTrack::aTrack(), 0, 1, false, {}, {}, false, "ni");
    auto english = CandidateItem("e", "nihkmapgyz", CandidateTrack::english(), 0, 0, false);
    // A spatial correction that reads raw key 3 as j.
    auto corrected = spatial(sentence("c", "拟好吗朋友", "nihjmapgyz"), {{3, 'j'}});
    auto snapshot =
        bar("nihkmapgyz",
            {sentence("a", "你好吗朋友", "nihkmapgyz"), word, sentence("b", "泥好吗朋友", "nihkmapgyz"), english,
             corrected, composed(sentence("d", "尼好吗朋", "nihkmapg"), 2), sentence("f", "逆好吗朋", "nihkmapg")},
            3);
    // Replaces the plain text set by bar with the separated form, so the hint can be seen landing
    // inside it: key 3, counted from n = 0, is the k of hk.
    snapshot.composingText = "ni'hk'ma'pg'yz";
    // Confirms the offer before the promotion. d and f cover four of the five syllables and w
    // covers one, so none of them is a choice, whatever happens to them later.
    ASSERT_EQ(ids(sentenceAlternatives(snapshot, false, false)), (std::vector<std::string>{"a", "b", "c"}));

    // The chosen list c, a meets the offered places of a, b and c: c goes to the first, a to the
    // second, and the third is removed. b was not chosen and disappears.
    auto result = promotingSentence(snapshot, corrected, {snapshot.allCandidates[0]}, false, std::nullopt, false);
    ASSERT_TRUE(result.has_value());
    // Offered sentences are replaced in order by the chosen list and then dropped; the composed
    // sentence of another length goes, the single-segment one of another length and other items stay.
    EXPECT_EQ(ids(result->allCandidates), (std::vector<std::string>{"c", "w", "a", "e", "f"}));
    // The first screen keeps its size of 3 and is the start of the new full list.
    EXPECT_EQ(ids(result->firstScreenSlots), (std::vector<std::string>{"c", "w", "a"}));
    EXPECT_EQ(ids(result->aTrackCandidates), (std::vector<std::string>{"c", "w", "a", "f"}));
    // The chosen sentence corrects other keys than the top: the hint is written after the key.
    EXPECT_EQ(result->composingText, "ni'hk(j)'ma'pg'yz");
    EXPECT_EQ(result->rawInputText, snapshot.rawInputText);
    EXPECT_EQ(result->state, snapshot.state);
}

TEST(SentenceRanking, continuingPromotionReordersOfferedItemsAndPullsThePrefixWordUp) {
    // A three-syllable prefix of a longer input; the two-syllable prefix word of the chosen sentence
    // moves right behind it.
    auto t = sentence("t", "你好吗", "nihkma");
    auto u = sentence("u", "泥豪麻", "nihkma");
    auto filler = CandidateItem("e", "nihkma", CandidateTrack::english(), 0, 0, false);
    auto word = sentence("p", "泥豪", "nihk");
    // t and u cover three of the four typed syllables, which the continuing mode allows.
    auto snapshot = bar("nihkmapg", {t, u, filler, word}, 4);
    snapshot.composingText = "ni'hk'ma'pg";

    auto result = promotingSentence(snapshot, u, {t}, true, std::nullopt, false);
    ASSERT_TRUE(result.has_value());
    // u and t trade places first, giving u, t, e, p. Then p, whose 泥豪 begins 泥豪麻, is moved behind
    // u.
    EXPECT_EQ(ids(result->allCandidates), (std::vector<std::string>{"u", "p", "t", "e"}));
    EXPECT_EQ(ids(result->aTrackCandidates), (std::vector<std::string>{"u", "p", "t"}));
    EXPECT_EQ(result->composingText, "ni'hk'ma'pg");  // same substitutions as the top: kept

    // With a look-ahead batch for this input, the batch's choices are what may be chosen from.
    auto extra = sentence("beam:1", "拟号码", "nihkma");
    // beam:1 is not in the bar; it can be chosen because the batch lists it.
    SentenceBatch batch{"nihkmapg", {t, u, extra}, {{"拟号码", 1.5}}};
    auto fromBatch = promotingSentence(snapshot, extra, {t}, true, batch, false);
    ASSERT_TRUE(fromBatch.has_value());
    // The places of t and u take beam:1 and t, and the unchosen u goes to the end instead of being
    // dropped as in the whole-input mode. p stays behind e because 泥豪 does not begin 拟号码.
    EXPECT_EQ(ids(fromBatch->allCandidates), (std::vector<std::string>{"beam:1", "t", "e", "p", "u"}));
}

TEST(SentenceRanking, displayLimitKeepsThreeWholeInputSentences) {
    // The argument is a number of syllables: three are left practically unlimited, while four, as
    // in nihkpgyz, are held to three sentences.
    EXPECT_EQ(sentenceDisplayLimit(3), std::numeric_limits<int>::max());
    EXPECT_EQ(sentenceDisplayLimit(4), 3);
    auto word = CandidateItem("w", "你", CandidateTrack::aTrack(), 0, 1, false, {}, {}, false, "ni");
    std::vector<CandidateItem> items{
        sentence("s1", "你好朋友", "nihkpgyz"), word,
        sentence("s2", "泥好朋友", "nihkpgyz"), composed(sentence("s3", "拟好朋友", "nihkpgyz"), 2),
        sentence("s4", "尼好朋友", "nihkpgyz"), sentence("s5", "腻好朋友", "nihkpgyz")};
    // Holds five whole-input sentences and one word. s1, s2 and s3 fill the limit, so s4 and s5
    // go; w covers one syllable and is not counted. The first screen shrinks from five entries to
    // four.
    auto snapshot = bar("nihkpgyz", items, 5);
    auto limited = limitingDisplayedSentences(snapshot);
    EXPECT_EQ(ids(limited.allCandidates), (std::vector<std::string>{"s1", "w", "s2", "s3"}));
    EXPECT_EQ(ids(limited.firstScreenSlots), (std::vector<std::string>{"s1", "w", "s2", "s3"}));
    EXPECT_EQ(ids(limited.aTrackCandidates), (std::vector<std::string>{"s1", "w", "s2", "s3"}));
    // Within the limit nothing goes.
    const auto within = bar("nihkpgyz", {items[0], items[1], items[3]}, 3);
    EXPECT_EQ(limitingDisplayedSentences(within), within);

    // Without a composed whole-input sentence, or on a short or foreign-group bar, nothing changes.
    items[3].composedSegments.clear();
    EXPECT_EQ(limitingDisplayedSentences(bar("nihkpgyz", items)), bar("nihkpgyz", items));
    auto shortBar = bar("nihkpgy", {composed(sentence("x", "你好朋友", "nihkpgyz"), 2)});
    EXPECT_EQ(limitingDisplayedSentences(shortBar), shortBar);
    // A copy of the bar that was cut above, composed s3 included, so the choice group alone
    // prevents the cut here.
    auto english = snapshot;
    english.choiceGroup = CandidateChoiceGroup::english;
    EXPECT_EQ(limitingDisplayedSentences(english), english);
}

TEST(SentenceRanking, skipReasonsTravelAsTheirRawStrings) {
    for (auto skip : allRankingSkips) {
        // Each listed reason has to survive both conversions, as a raw string and as a wire value.
        EXPECT_EQ(rankingSkipFromRawValue(rawValue(skip)), skip);
        EXPECT_EQ(fromWire<RankingSkip>(toWire(skip)), skip);
    }
    EXPECT_EQ(rawValue(RankingSkip::modelFailure), "modelFailure");
    // An unknown name has two outcomes: the string lookup returns nothing, while the wire decoder
    // throws.
    EXPECT_EQ(rankingSkipFromRawValue("Timeout"), std::nullopt);
    EXPECT_THROW(fromWire<RankingSkip>(WireValue("later")), WireError);
}

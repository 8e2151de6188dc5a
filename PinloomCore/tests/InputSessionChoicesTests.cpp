// Emoji, date and time choices, the date and time trigger words, opening and closing choice groups,
// the personal weights and promotion for sentence re-ranking, and the same features over the
// realistic dictionaries of the build tree (skipped when they were not built).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "PinloomCore/session/SessionBarServices.h"
#include "PinloomCore/session/bar/DateTimeSource.h"
#include "PinloomCore/session/bar/EmojiSource.h"
#include "PinloomCore/sources/DateTimeFormatUsage.h"
#include "PinloomCore/tests/SessionResourceSupport.h"
#include "PinloomCore/tests/SessionTestSupport.h"
#include "platform/Unicode.h"

namespace pinloom {
namespace {

using namespace sessiontest;

constexpr double newYear2024 = 1704067200;  // 2024-01-01T00:00:00Z, a Monday

// ICU hands over a zone the caller must delete, hence the unique_ptr. An unknown name gives a zone
// that behaves like GMT instead of null, so a misspelt name would show up as wrong hours in the
// expected texts.
std::unique_ptr<icu::TimeZone> zone(const char* name) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
}

// Builds a session whose clock stands still at newYear2024 and whose calendar and zone are chosen
// by the test, so the date and time texts do not depend on the machine. The two null arguments
// after the scoring are the learning queues, which these tests do without.
std::unique_ptr<InputSession> clockedSession(std::shared_ptr<const DictionaryBundle> dictionaries, const char* zoneName,
                                             std::shared_ptr<DateTimeFormatUsageStore> store = nullptr,
                                             UserDictOverlay overlay = UserDictOverlay(512)) {
    auto tz = zone(zoneName);
    UErrorCode status = U_ZERO_ERROR;
    // This constructor takes ownership of the zone pointer it is given, so it gets a clone and tz
    // keeps its own object.
    icu::GregorianCalendar calendar(tz->clone(), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return std::make_unique<InputSession>(
        std::move(dictionaries), KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(), nullptr,
        nullptr, std::move(overlay), false, std::move(store), [] { return newYear2024; }, &calendar, tz.get());
}

std::vector<std::string> ids(const std::vector<CandidateItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

// Codes use two keys per syllable: "jntm" is 今 under "jn" and 天 under "tm". 吗 and 嘛 share "ma",
// which lets two sentences differ in one character only. "he" and "hele" let the keys "hel" be
// read as Chinese, while no code here begins with "hez".
const std::vector<Word>& words() {
    static const std::vector<Word> list = {
        {"jntm", "今天", 230}, {"jn", "今", 200},     {"tm", "天", 200},     {"uijm", "时间", 220},
        {"he", "和", 200},     {"hele", "和乐", 200}, {"ni", "你", 200},     {"hk", "好", 200},
        {"ma", "吗", 180},     {"ma", "嘛", 120},     {"nihk", "你好", 230},
    };
    return list;
}

// Writes one keyword per line, a tab, then its emoji. The three parts serve different searches:
// forty keywords that share the prefix "abc", one keyword with three emoji in a known order, and
// one keyword that has forty emoji by itself.
std::string emojiFile() {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        // Two letters number the keywords: i = 0 gives "abcaa", i = 27 gives "abcbb" and i = 39
        // gives "abcbn". None of them equals "abc", so a query for "abc" can match by prefix only.
        text += std::string("abc") + char('a' + i / 26) + char('a' + i % 26) + "\t" + unicode::fromScalar(0x1F400 + i) +
                "\n";
    }
    text += "emoji\t😀 😃 😄\n";
    text += "xy\t";
    for (int i = 0; i < 40; ++i) text += (i ? " " : "") + unicode::fromScalar(0x1F300 + i);
    return text + "\n";
}

// The first string pairs typed keys with English words. "hel" competes with the Chinese codes
// above, while "hez" has English words and nothing else, which is what the test of the only group
// needs.
struct ChoicesTest : ::testing::Test {
    TextResources resources{"hel\thello\thelp\nhez\thezz\thezzz\n", emojiFile()};
};

// ---------------------------------------------------------------------------------------------------
// Emoji

TEST_F(ChoicesTest, EmojiQueryListsPersonalEmojiByUseOrTheSearch) {
    // With no personal emoji recorded, the query falls through to the search and keeps the order
    // of the emoji file.
    auto plain = makeSession(bundle(words()));
    EXPECT_EQ(texts(bar::rankedEmoji(SessionBarServices(*plain).context(), "emoji")),
              (std::vector<std::string>{"😀", "😃", "😄"}));

    // 🐱 and 🐶 tie at 5, and the higher last number, 20 against 10, puts 🐶 first; 🦊 comes last with
    // 2 in spite of its 30. None of the three emoji from the file appears: personal emoji replace
    // the search result for this query, they are not merged into it.
    UserDictOverlay overlay(512);
    overlay.recordCommit("@emoji", "🐱", 5, 10);
    overlay.recordCommit("@emoji", "🐶", 5, 20);
    overlay.recordCommit("@emoji", "🦊", 2, 30);
    auto personal = makeSession(bundle(words()), overlay);
    const auto items = bar::rankedEmoji(SessionBarServices(*personal).context(), "emoji");
    EXPECT_EQ(texts(items), (std::vector<std::string>{"🐶", "🐱", "🦊"}));
    EXPECT_EQ(items.front().id, "emoji:emoji:1:🐶");
    EXPECT_EQ(items.front().pinyin, "@emoji");
    EXPECT_TRUE(items.front().track.is<CandidateTrack::Emoji>());
}

TEST_F(ChoicesTest, PrefixMatchesStopAtTwentyFourButAnExactKeywordKeepsAll) {
    auto session = makeSession(bundle(words()));
    // Forty keywords begin with "abc" and the prefix search is cut at 24, whereas "xy" is itself a
    // keyword and returns all forty of its emoji.
    EXPECT_EQ(bar::rankedEmoji(SessionBarServices(*session).context(), "abc").size(), 24u);
    EXPECT_EQ(bar::rankedEmoji(SessionBarServices(*session).context(), "xy").size(), 40u);
    EXPECT_TRUE(bar::rankedEmoji(SessionBarServices(*session).context(), "q").empty());
}

// ---------------------------------------------------------------------------------------------------
// Date and time

TEST_F(ChoicesTest, TimeChoicesAtAFixedInstant) {
    // Shanghai is eight hours ahead of UTC, so midnight of the fixed clock prints as 08:00:00 and
    // the ISO text ends in +08:00. The two Unix values count from a fixed instant and do not shift
    // with the zone.
    auto session = clockedSession(bundle(words()), "Asia/Shanghai");
    type(*session, "uijm");
    const auto items = session->rankedDateTimeChoices(CandidateChoiceGroup::time);
    EXPECT_EQ(ids(items),
              (std::vector<std::string>{"datetime:time.hms", "datetime:time.hm", "datetime:datetime.standard",
                                        "datetime:datetime.iso8601", "datetime:time.unixSec", "datetime:time.unixMs"}));
    EXPECT_EQ(texts(items), (std::vector<std::string>{"08:00:00", "08:00", "2024-01-01 08:00:00",
                                                      "2024-01-01T08:00:00+08:00", "1704067200", "1704067200000"}));
    // The two Unix counts carry their unit as a badge, seconds and milliseconds, because the
    // digits alone do not say which is which.
    EXPECT_EQ(items[4].auxBadge, "秒");
    EXPECT_EQ(items[5].auxBadge, "毫秒");
    EXPECT_EQ(items[0].auxBadge, std::nullopt);
    for (const auto& item : items) {
        EXPECT_EQ(item.pinyin, "");
        // "uijm" is two syllables of two keys, so choosing a format uses up the whole input. The
        // pinyin stays empty, since the item is a format and not a dictionary word.
        EXPECT_EQ(item.consumedSyllableCount, 2);
        EXPECT_TRUE(item.track.is<CandidateTrack::DateTimeFormat>());
    }
}

TEST_F(ChoicesTest, UsageFileIsReadOnEveryCallAndAMissingOneEmptiesTheProfile) {
    const auto folder = resources.path / "shared";
    auto store = std::make_shared<DateTimeFormatUsageStore>((folder / "datetime_format_usage.json").string());
    auto session = clockedSession(bundle(words()), "UTC", store);
    // The profile is saved through the store and not through the session, as another writer of the
    // same file would do. The session must see it at its next call.
    DateTimeFormatUsageProfile picked;
    // One recorded choice, a minute before the session's clock, is enough to move the milliseconds
    // from the last place in the default order to the first.
    picked.recordSelection(DateTimeFormatID::timeUnixMillis, newYear2024 - 60);
    store->save(picked);
    EXPECT_EQ(session->rankedDateTimeChoices(CandidateChoiceGroup::time).front().id, "datetime:time.unixMs");
    EXPECT_EQ(session->dateTimeUsageProfile(), picked);

    // The session has just read a profile with one choice. With the file gone it must drop that
    // profile instead of keeping the last good one, which brings time.hms back to the front.
    std::filesystem::remove(store->fileURL());
    EXPECT_EQ(session->rankedDateTimeChoices(CandidateChoiceGroup::time).front().id, "datetime:time.hms");
    EXPECT_EQ(session->dateTimeUsageProfile(), DateTimeFormatUsageProfile{});
}

TEST_F(ChoicesTest, TriggerWordsCoveringTheWholeInputOpenDateOrTime) {
    auto session = makeSession(bundle(words()));
    type(*session, "jntm");
    auto item = [](std::string text, CandidateTrack track, int syllables) {
        return CandidateItem("x:" + text, std::move(text), std::move(track), 0, syllables, false);
    };
    auto abbreviation = item("时间", CandidateTrack::abbreviation(), 2);
    // Set here so that the test can see the offsets being cleared once the item becomes the opener
    // of a group.
    abbreviation.abbreviationPairOffsets = std::vector<int>{0, 2};
    auto folded = item("今天", CandidateTrack::aTrack(), 2);
    // This item already opens a group, and marking it must not replace that group by the date.
    folded.expandableChoiceGroup = CandidateChoiceGroup::english;
    // Entries 0, 4 and 5 are to be marked. Entry 1 is the same word on the B track, entry 2 covers
    // one of the two typed syllables, and entry 3 already folds English words. The keys typed are
    // "jntm", yet the 时间 items are marked too: the text and the syllable count decide, not the
    // keys.
    std::vector<CandidateItem> list{item("今天", CandidateTrack::aTrack(), 2),
                                    item("今天", CandidateTrack::bTrack(), 2),
                                    item("今天", CandidateTrack::aTrack(), 1),
                                    folded,
                                    abbreviation,
                                    item("时间", CandidateTrack::learnedCode(), 2)};
    // The list is edited in place, so a copy is needed to compare the untouched entries with, and
    // to start again from for the pending key below.
    const auto before = list;
    bar::annotateDateTimeTriggers(SessionBarServices(*session).context(), list);
    // The badge tells how many choices wait behind the word: both the date and the time group list
    // six formats in the tests of this file.
    EXPECT_EQ(list[0].auxBadge, "+6");
    EXPECT_EQ(list[0].expandableChoiceGroup, CandidateChoiceGroup::date);
    EXPECT_EQ(list[1], before[1]);
    EXPECT_EQ(list[2], before[2]);
    EXPECT_EQ(list[3], before[3]);
    EXPECT_EQ(list[4].expandableChoiceGroup, CandidateChoiceGroup::time);
    EXPECT_EQ(list[4].abbreviationPairOffsets, std::nullopt);
    EXPECT_EQ(list[5].auxBadge, "+6");

    // With a pending key nothing is marked.
    session->handleTap(session->hardwareTap('x'));
    auto again = before;
    bar::annotateDateTimeTriggers(SessionBarServices(*session).context(), again);
    EXPECT_EQ(again, before);
}

// ---------------------------------------------------------------------------------------------------
// Choice groups

const CandidateItem* findTrack(const CandidateBarSnapshot& bar, bool (*test)(const CandidateTrack&)) {
    // The result points into the bar's own list, or is null when no item passes the test. Callers
    // copy the item before a call that replaces the bar.
    for (const auto& item : bar.allCandidates) {
        if (test(item.track)) return &item;
    }
    return nullptr;
}

TEST_F(ChoicesTest, OpeningAGroupOnlyWhenTheBarOffersIt) {
    auto session = makeSession(bundle(words()));
    // Nothing is typed yet, so no group is on offer and the answer is the empty bar.
    EXPECT_EQ(session->showChoices(CandidateChoiceGroup::english), CandidateBarSnapshot::empty());

    type(*session, "hel");
    const auto bar = session->currentSnapshot();
    ASSERT_EQ(bar.availableChoiceGroups,
              (std::vector<CandidateChoiceGroup>{CandidateChoiceGroup::chinese, CandidateChoiceGroup::english}));
    // Emoji is not among the offered groups, so the request hands back the bar as it was instead
    // of opening an empty group.
    EXPECT_EQ(session->showChoices(CandidateChoiceGroup::emoji), bar);

    const auto english = session->showChoices(CandidateChoiceGroup::english);
    EXPECT_EQ(english.choiceGroup, CandidateChoiceGroup::english);
    EXPECT_EQ(texts(english.allCandidates), (std::vector<std::string>{"hello", "help"}));
    // An open group replaces the candidates but keeps the list of groups and the composing text,
    // which lets the user switch straight to another group, as the Chinese request below does.
    EXPECT_EQ(english.availableChoiceGroups, bar.availableChoiceGroups);
    EXPECT_EQ(english.composingText, bar.composingText);
    EXPECT_TRUE(english.aTrackCandidates.empty());
    // Asking again for the group that is already open changes nothing.
    EXPECT_EQ(session->showChoices(CandidateChoiceGroup::english), english);

    const auto chinese = session->showChoices(CandidateChoiceGroup::chinese);
    EXPECT_EQ(chinese.choiceGroup, CandidateChoiceGroup::chinese);
    EXPECT_EQ(chinese.aTrackCandidates, bar.aTrackCandidates);

    // One of several groups: closing it records nothing.
    const auto closed = session->closeChoices();
    EXPECT_EQ(closed.choiceGroup, std::nullopt);
    EXPECT_EQ(session->dismissedExclusiveGroup(), std::nullopt);
    // With no group open, closing is harmless and gives the same bar again.
    EXPECT_EQ(session->closeChoices(), closed);
}

TEST_F(ChoicesTest, ExpandingAFoldedEnglishItemShowsItsGroup) {
    auto session = makeSession(bundle(words()));
    type(*session, "hel");
    const auto* folded = findTrack(session->currentSnapshot(),
                                   [](const CandidateTrack& t) { return t.is<CandidateTrack::EnglishGroup>(); });
    ASSERT_NE(folded, nullptr);
    // A copy, because expanding replaces the bar that the pointer leads into.
    const CandidateItem item = *folded;
    const auto result = session->expandFoldedCandidate(item);
    ASSERT_TRUE(result);
    // Opening a folded item is navigation: no text is committed, no word is learned, and the flag
    // for the auxiliary capsule stays off.
    EXPECT_EQ(result->committedText, std::nullopt);
    EXPECT_FALSE(result->didExpandAuxCapsule);
    EXPECT_TRUE(result->learnedWords.empty());
    EXPECT_EQ(result->snapshot.choiceGroup, CandidateChoiceGroup::english);
    // Both English words fit on the first screen, so it equals the full list. A larger group
    // splits here: the six dates further down show five on the first screen.
    EXPECT_EQ(result->snapshot.firstScreenSlots, result->snapshot.allCandidates);
    EXPECT_TRUE(result->snapshot.aTrackCandidates.empty());
    EXPECT_TRUE(result->snapshot.bTrackCandidates.empty());
    EXPECT_EQ(session->currentSnapshot(), result->snapshot);

    // Items that fold nothing, or that the bar does not hold, do not expand.
    const auto chinese = session->currentSnapshot().allCandidates.front();
    EXPECT_EQ(session->expandFoldedCandidate(chinese), std::nullopt);
    // Everything but the id still matches the real item, so the refusal shows that the item has to
    // be one the bar holds.
    auto stranger = item;
    stranger.id = "english-group:other";
    EXPECT_EQ(session->expandFoldedCandidate(stranger), std::nullopt);
}

TEST_F(ChoicesTest, ClosingTheOnlyGroupRecordsItAsDismissed) {
    auto session = makeSession(bundle(words()));
    type(*session, "hez");
    // Only English words: the bar opens their group by itself.
    ASSERT_EQ(session->currentSnapshot().availableChoiceGroups,
              (std::vector<CandidateChoiceGroup>{CandidateChoiceGroup::english}));
    EXPECT_EQ(session->currentSnapshot().choiceGroup, CandidateChoiceGroup::english);
    const auto closed = session->closeChoices();
    EXPECT_EQ(closed.choiceGroup, std::nullopt);
    // Since this group opens by itself, the session has to remember that the user closed it. The
    // words stay reachable: they now stand in the mixed bar.
    EXPECT_EQ(session->dismissedExclusiveGroup(), CandidateChoiceGroup::english);
    EXPECT_EQ(texts(closed.allCandidates), (std::vector<std::string>{"hezz", "hezzz"}));
    // Asked for, it opens again.
    EXPECT_EQ(session->showChoices(CandidateChoiceGroup::english).choiceGroup, CandidateChoiceGroup::english);
}

TEST_F(ChoicesTest, ClosingTheExclusiveAuxiliaryGroupLeavesTheLock) {
    // 尼 and 妮 share the full code "ni" plus x and a, so typing "nixa" leaves two characters to
    // choose from in the auxiliary group.
    auto session = makeSession(bundle(words(), {{"ni", 'x', 'a', "尼", 150}, {"ni", 'x', 'a', "妮", 120}}));
    type(*session, "nixa");
    if (!session->state().as<EngineState::LockedAux>()) GTEST_SKIP() << "no auxiliary-code decoder in this build";
    ASSERT_EQ(session->currentSnapshot().choiceGroup, CandidateChoiceGroup::auxiliary);
    const auto bar = session->closeChoices();
    // Closing the group gives up the lock on both keys and returns to the state in which x is
    // still undecided. The automatic lock must be off afterwards, because the same keys are still
    // typed and could otherwise lock again at once.
    EXPECT_EQ(session->state(), EngineState::ambiguous('x'));
    EXPECT_FALSE(session->lockedByCapsule());
    EXPECT_FALSE(session->allowsAutomaticAuxiliaryLock());
    EXPECT_EQ(bar.state, EngineState::ambiguous('x'));
}

// ---------------------------------------------------------------------------------------------------
// Sentence ranking support

CandidateItem sentence(const std::string& id, const std::string& text, const std::string& pinyin,
                       std::vector<ComposedCandidateSegment> segments = {}) {
    // The syllable count is half the number of keys, so the pinyin has to consist of whole two-key
    // syllables: "nihkma" gives 3.
    CandidateItem item(id, text, CandidateTrack::aTrack(), -1, int(pinyin.size() / 2), false);
    item.pinyin = pinyin;
    item.composedSegments = std::move(segments);
    return item;
}

TEST_F(ChoicesTest, RankingFitsOnlyCompleteSyllablesWithoutPendingKeys) {
    auto session = makeSession(bundle(words()));
    type(*session, "nihk");
    EXPECT_TRUE(session->allowsSentenceRanking(false));
    // "nihk" is two complete syllables; the "m" starts a third that is not finished, so ranking is
    // turned off and there are no alternatives to offer.
    session->handleTap(session->hardwareTap('m'));
    EXPECT_FALSE(session->allowsSentenceRanking(false));
    EXPECT_TRUE(session->sentenceAlternatives(false).empty());
}

TEST_F(ChoicesTest, PersonalWeightsFromUsageContextAndDifferingSegments) {
    UserDictOverlay overlay(512);
    overlay.recordCommit("nihkma", "你好吗", 70, 10);
    auto session = makeSession(bundle(words()), overlay);
    // The two sentences differ in the last character only. Their segments show which code and word
    // stand behind each part, which the weighing by segment below relies on.
    const auto a = sentence("a", "你好吗", "nihkma", {{"你好", "nihk"}, {"吗", "ma"}});
    const auto b = sentence("b", "你好嘛", "nihkma", {{"你好", "nihk"}, {"嘛", "ma"}});
    // A single sentence has no rival, so there is nothing to weigh.
    EXPECT_TRUE(SessionBarServices(*session).personalRankingWeights({a}).empty());
    auto weights = SessionBarServices(*session).personalRankingWeights({a, b});
    ASSERT_EQ(weights.size(), 1u);
    // The sentence has been used as a whole and gets ln 2, about 0.69. The other one has no
    // history and is left out of the map instead of being listed with zero.
    EXPECT_DOUBLE_EQ(weights["a"], std::log(2.0));

    session->setPrecedingContext("我们");
    weights = SessionBarServices(*session).personalRankingWeights({a, b});
    // With text before the composition the same history counts for less: ln 1.5, about 0.41.
    EXPECT_DOUBLE_EQ(weights["a"], std::log(1.5));

    // Only the segments over differing characters count: the shared "你好" adds nothing to b.
    UserDictOverlay segmentsOnly(512);
    // 你好 stands in both sentences at the same place, so its use cannot tell them apart and the map
    // stays empty.
    segmentsOnly.recordCommit("nihk", "你好", 70, 10);
    auto other = makeSession(bundle(words()), segmentsOnly);
    EXPECT_TRUE(SessionBarServices(*other).personalRankingWeights({a, b}).empty());
    segmentsOnly.recordCommit("ma", "嘛", 70, 10);
    auto third = makeSession(bundle(words()), segmentsOnly);
    weights = SessionBarServices(*third).personalRankingWeights({a, b});
    ASSERT_EQ(weights.size(), 1u);
    // Use of the differing segment alone gives ln 1.75, about 0.56, which is less than the ln 2
    // for use of the whole sentence.
    EXPECT_DOUBLE_EQ(weights["b"], std::log(1.75));
}

TEST_F(ChoicesTest, PromotionForABarThatChangedIsRefused) {
    auto session = makeSession(bundle(words()));
    type(*session, "nihk");
    // Plays the bar for which a ranking was requested. The next key makes it out of date before
    // the answer arrives.
    const auto sent = session->currentSnapshot();
    ASSERT_FALSE(sent.allCandidates.empty());
    session->handleTap(session->hardwareTap('m'));
    const auto now = session->currentSnapshot();
    // The bar passed along no longer equals the current one, so promotion answers with nothing and
    // leaves the current bar alone. Otherwise an order worked out for "nihk" would land on the
    // keys typed since.
    EXPECT_EQ(session->promoteSentence(sent.allCandidates.front(), sent.allCandidates, sent, false, std::nullopt),
              std::nullopt);
    EXPECT_EQ(session->currentSnapshot(), now);
    // With a look-ahead batch there must be a matching cached batch.
    // (The bar after the pending key may hold no candidates, so the chosen item comes from the batch.)
    EXPECT_EQ(session->promoteSentence(sent.allCandidates.front(), {}, now, false,
                                       SentenceBatch{"nihkm", {sent.allCandidates.front()}, {}}),
              std::nullopt);
}

// ---------------------------------------------------------------------------------------------------
// Realistic dictionaries and resources

const std::string resourceDir = std::string(PINLOOM_BINARY_DIR) + "/resources";

std::shared_ptr<const DictionaryBundle> realisticBundle() {
    // Opened once per process and shared by the tests. A missing dictionary is remembered as null
    // as well, so every test of the fixture skips in the same way.
    static std::shared_ptr<const DictionaryBundle> shared = [] {
        std::shared_ptr<const DictionaryBundle> opened;
        if (std::filesystem::exists(resourceDir + "/" + DictionaryBundle::mainDATFilename) &&
            std::filesystem::exists(resourceDir + "/" + EnglishLexicon::resourceFilename)) {
            // No personal dictionary is passed, so words learned in an earlier run cannot change
            // the expected order.
            opened = DictionaryBundle::open(resourceDir, std::nullopt, std::nullopt, false);
        }
        return opened;
    }();
    return shared;
}

struct RealisticChoicesTest : ::testing::Test {
    std::shared_ptr<const DictionaryBundle> dictionaries = realisticBundle();
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies may use the dictionaries
        // without checking for null.
        if (!dictionaries) GTEST_SKIP() << "no realistic dictionaries in " << resourceDir;
        CoreResources::setDirectory(resourceDir);
    }
    // Runs after a skipped test too. The resource directory is shared by the whole process, so it
    // is put back for the tests that bring their own small resources.
    void TearDown() override { CoreResources::setDirectory(""); }
};

TEST_F(RealisticChoicesTest, TodayOffersTheDateFormats) {
    auto session = clockedSession(dictionaries, "Asia/Shanghai");
    type(*session, "jntm");
    const auto& top = session->currentSnapshot().firstScreenSlots.at(0);
    ASSERT_EQ(top.text, "今天");
    EXPECT_EQ(top.auxBadge, "+6");
    EXPECT_EQ(top.expandableChoiceGroup, CandidateChoiceGroup::date);
    const auto result = session->expandFoldedCandidate(top);
    ASSERT_TRUE(result);
    const auto& bar = result->snapshot;
    EXPECT_EQ(bar.choiceGroup, CandidateChoiceGroup::date);
    // Eight hours after midnight UTC is still the same day in Shanghai, a Monday, so the dates do
    // not shift. The last format carries the time as well and shows the 08:00:00.
    EXPECT_EQ(texts(bar.allCandidates),
              (std::vector<std::string>{"2024-01-01", "20240101", "2024/01/01", "2024年1月1日", "2024-01-01 星期一",
                                        "2024-01-01 08:00:00"}));
    EXPECT_EQ(bar.allCandidates.front().id, "datetime:date.iso");
    // Six formats exist but the first screen has five slots; the sixth is found in the full
    // candidate list.
    EXPECT_EQ(bar.firstScreenSlots.size(), 5u);
    // Closing goes back to the mixed bar with the trigger word first.
    EXPECT_EQ(session->closeChoices().firstScreenSlots.at(0).text, "今天");
}

TEST_F(RealisticChoicesTest, EnglishModeTakesWordsAndLearnsSentences) {
    auto session = makeSession(dictionaries);
    // English mode is handed the whole text typed so far and not single keys. The typed word
    // leads, marked with its own badge.
    auto bar = session->setEnglishInput("hello");
    ASSERT_FALSE(bar.firstScreenSlots.empty());
    EXPECT_EQ(bar.firstScreenSlots.front().text, "hello");
    EXPECT_EQ(bar.firstScreenSlots.front().auxBadge, "英");
    EXPECT_EQ(bar.composingText, "hello");

    // The order matters: each word is confirmed and then followed by its space, and the end of the
    // sentence comes last. That is what lets the three words be learned as one sentence, which the
    // two-word input below then completes.
    for (const char* w : {"hello", "big", "world"}) {
        session->confirmEnglish(w, true);
        session->noteEnglishSpace();
    }
    session->endEnglishSentence(true);
    bar = session->setEnglishInput("hello big");
    ASSERT_FALSE(bar.firstScreenSlots.empty());
    EXPECT_EQ(bar.firstScreenSlots.front().text, "hello big world");
}

TEST_F(RealisticChoicesTest, EmojiKeywordOpensTheEmojiGroup) {
    auto session = makeSession(dictionaries);
    type(*session, "xn");
    const auto* folded = findTrack(session->currentSnapshot(),
                                   [](const CandidateTrack& t) { return t.is<CandidateTrack::EmojiGroup>(); });
    ASSERT_NE(folded, nullptr);
    // Copied because the expansion below replaces the bar, and the copy's text is still needed for
    // the last comparison.
    const CandidateItem item = *folded;
    // The emoji group is expected at the end of the offered groups.
    EXPECT_EQ(session->currentSnapshot().availableChoiceGroups.back(), CandidateChoiceGroup::emoji);
    const auto result = session->expandFoldedCandidate(item);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->snapshot.choiceGroup, CandidateChoiceGroup::emoji);
    ASSERT_GT(result->snapshot.allCandidates.size(), 1u);
    for (const auto& item : result->snapshot.allCandidates) EXPECT_TRUE(item.track.is<CandidateTrack::Emoji>());
    // The folded item shows the first emoji of its group, so opening it must put that same emoji
    // in front.
    EXPECT_EQ(result->snapshot.allCandidates.front().text, item.text);
}

}  // namespace
}  // namespace pinloom

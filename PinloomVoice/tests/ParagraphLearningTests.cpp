// Receipts of learned commits, and what a corrected paragraph takes back and learns.
#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomVoice/paragraph/EditParagraph.h"
#include "PinloomVoice/paragraph/GeminiRest.h"
#include "PinloomVoice/paragraph/ParagraphChange.h"
#include "PinloomVoice/paragraph/ParagraphLearning.h"
#include "PinloomVoice/tokenizer/VoiceUtteranceTokenizer.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <map>

namespace pinloom {
namespace {

using Kind = UserDictDeltaEvent::Kind;
// A fixed time makes the age of a receipt exact. Whole seconds of this size are exact in a double,
// which the equality checks on timestamps rely on.
constexpr double kNow = 1'700'000'000;

UserDictDeltaEvent learned(std::string pinyin, std::string text, double at = kNow) {
    return UserDictDeltaEvent(Kind::commit, pinyin, std::move(text), 1, at, true);
}

std::vector<UserDictDeltaEvent> ofKind(const std::vector<UserDictDeltaEvent>& events, Kind kind) {
    std::vector<UserDictDeltaEvent> out;
    for (const auto& e : events) {
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

// Each of the first refused cases differs from the accepted one in a single field, so a refusal
// can be traced to that field. The later ones vary the word: one character alone, an emoji entry,
// a word missing from the commit, and a word that occurs twice without ending the commit, so that
// its place is ambiguous.
TEST(ParagraphLearning, recordsOnlyLearnedWordsItCanPlace) {
    UserDictDeltaEvent deleted = learned("gsyr", "公园");
    deleted.kind = Kind::delete_;
    UserDictDeltaEvent unknownOrigin = learned("gsyr", "公园");
    unknownOrigin.isLearned = std::nullopt;
    UserDictDeltaEvent notLearned = learned("gsyr", "公园");
    notLearned.isLearned = false;
    UserDictDeltaEvent twice = learned("gsyr", "公园");
    twice.countDelta = 2;
    const struct {
        UserDictDeltaEvent event;
        std::string committed;
        bool receipt;
    } cases[] = {
        {learned("gsyr", "公园"), "去公园", true},
        {deleted, "去公园", false},
        {unknownOrigin, "去公园", false},
        {notLearned, "去公园", false},
        {twice, "去公园", false},
        {learned("gs", "公"), "去公", false},
        {learned("@emoji", "笑脸"), "笑脸", false},
        {learned("@en:hello", "hello"), "say hello", true},
        {learned("@raw:abc", "ab"), "ab", true},
        {learned("gsyr", "公园"), "去广场", false},
        {learned("gsyr", "公园"), "公园和公园旁边", false},
    };
    for (const auto& c : cases) {
        // A new object for each case, because an earlier receipt could otherwise be counted or
        // discarded by the next record().
        ParagraphLearning learning;
        learning.record({c.event}, c.committed, 10);
        EXPECT_EQ(learning.receipts.size(), c.receipt ? 1u : 0u) << c.event.pinyin << " in " << c.committed;
    }
}

TEST(ParagraphLearning, placesWordsPairsAndRepeatsInUtf16Offsets) {
    ParagraphLearning learning;
    // The last argument is where the commit starts, in UTF-16 units. The emoji takes two units and
    // 去 one, so 公园 starts at 5 + 3 = 8 and ends at 10, just where the next commit begins; the
    // receipt therefore survives that one.
    learning.record({learned("gsyr", "公园")}, "😀去公园", 5);
    ASSERT_EQ(learning.receipts.size(), 1u);
    EXPECT_EQ(learning.receipts[0].location, 5 + 3);  // the emoji is two units
    EXPECT_EQ(learning.receipts[0].length, 2);

    // A word pair is found as both words written together.
    learning.record({learned(SyncableUserWord::bigramPinyin("公园"), "散步")}, "公园散步", 10);
    ASSERT_EQ(learning.receipts.size(), 2u);
    EXPECT_EQ(learning.receipts[1].originalText, "公园散步");
    EXPECT_EQ(learning.receipts[1].location, 10);

    // A word that occurs twice and ends the commit is the final occurrence.
    learning.record({learned("gsyr", "公园")}, "公园到公园", 20);
    ASSERT_EQ(learning.receipts.size(), 3u);
    EXPECT_EQ(learning.receipts[2].location, 23);
}

TEST(ParagraphLearning, goingBackDiscardsAndTheOldestGoBeyond128) {
    ParagraphLearning learning;
    learning.record({learned("gsyr", "公园")}, "公园", 10);
    learning.record({learned("sjbu", "散步")}, "散步", 11);  // before the end of the last receipt
    ASSERT_EQ(learning.receipts.size(), 1u);
    EXPECT_EQ(learning.receipts[0].originalText, "散步");

    ParagraphLearning full;
    // Each commit is two units long and starts where the last one ended, so none counts as going
    // back. Only the limit removes a receipt: of the timestamps kNow to kNow + 128 the first goes.
    for (int i = 0; i < 129; ++i) full.record({learned("gsyr", "公园", kNow + i)}, "公园", 2 * i);
    ASSERT_EQ(full.receipts.size(), 128u);
    EXPECT_EQ(full.receipts.front().event.timestamp, kNow + 1);
    EXPECT_EQ(full.receipts.back().event.timestamp, kNow + 128);
}

TEST(ParagraphLearning, aCorrectionRetractsRecentWordsItRemoved) {
    // The user committed 五饭 as a learned word and later corrects it to 午饭.
    const EditParagraph paragraph("我们去吃五饭吧");
    ParagraphLearning learning;
    // The paragraph starts at 100 and 五饭 stands four units into it, so the receipt covers 104 to
    // 106.
    learning.record({learned("wufj", "五饭")}, "五饭", 100 + 4);
    const std::string corrected = "我们去吃午饭吧";

    // The limit on age lies between 599 and 601 seconds. With a negative age, when the receipt is
    // dated after the correction, nothing is retracted either.
    for (const auto& [age, retracts] : std::vector<std::pair<double, bool>>{{599, true}, {601, false}, {-1, false}}) {
        const auto events = learning.correctionEvents(paragraph, 100, corrected, kNow + age);
        const auto retractions = ofKind(events, Kind::retract);
        ASSERT_EQ(retractions.size(), retracts ? 1u : 0u) << age;
        if (retracts) {
            EXPECT_EQ(retractions[0].text, "五饭");
            EXPECT_EQ(retractions[0].pinyin, "wufj");
            EXPECT_EQ(retractions[0].countDelta, 1u);
            EXPECT_EQ(retractions[0].timestamp, kNow + age);
            EXPECT_EQ(retractions[0].isLearned, true);
            // The retraction has its own time and also carries the time of the commit it takes
            // back, which ties the two events together.
            EXPECT_EQ(retractions[0].retractsCommitAt, kNow);
            EXPECT_EQ(events.front().kind, Kind::retract);  // retractions come first
        }
    }
    // Kept words, receipts before the paragraph and a paragraph where the word is twice retract nothing.
    EXPECT_TRUE(ofKind(learning.correctionEvents(paragraph, 100, "我们去吃五饭了", kNow + 1), Kind::retract).empty());
    EXPECT_TRUE(ofKind(learning.correctionEvents(paragraph, 105, corrected, kNow + 1), Kind::retract).empty());
    const EditParagraph doubled("五饭我们去吃五饭吧");
    ParagraphLearning atEnd;
    // The receipt matches the second 五饭, at offset 6, and the correction removes both, yet nothing
    // is retracted because the word is not unique in the paragraph.
    atEnd.record({learned("wufj", "五饭")}, "五饭", 100 + 6);
    EXPECT_TRUE(ofKind(atEnd.correctionEvents(doubled, 100, "午饭我们去吃午饭吧", kNow + 1), Kind::retract).empty());
    // A receipt that no longer matches the text at its place is skipped.
    ParagraphLearning moved;
    moved.record({learned("wufj", "五饭")}, "五饭", 100 + 2);
    EXPECT_TRUE(ofKind(moved.correctionEvents(paragraph, 100, corrected, kNow + 1), Kind::retract).empty());
}

TEST(ParagraphLearning, aCorrectionLearnsItsWordsAndPairsOnce) {
    const EditParagraph paragraph("公圆散步，公圆散步");
    const std::string corrected = "公园散步，公园散步";
    const auto events = ParagraphLearning{}.correctionEvents(paragraph, 0, corrected, kNow);
    const auto commits = ofKind(events, Kind::commit);
    std::map<std::string, int> words, pairs;
    for (const auto& e : commits) {
        EXPECT_EQ(e.countDelta, 1u);
        EXPECT_EQ(e.isLearned, true);
        EXPECT_EQ(e.timestamp, kNow);
        EXPECT_FALSE(e.retractsCommitAt.has_value());
        // rfind with position 0 can match only at the start, so this is a prefix test. A pair has
        // its first word in the pinyin field and its second in text, which is why the key joins
        // both.
        if (e.pinyin.rfind(SyncableUserWord::bigramPinyinPrefix, 0) == 0) {
            ++pairs[e.pinyin + "|" + e.text];
        } else {
            ++words[e.text];
            // resolvePinyin returns an optional, and an empty one equals no string, so this also
            // requires that the word has a reading.
            EXPECT_EQ(e.pinyin, VoiceUtteranceTokenizer::resolvePinyin(e.text));
        }
    }
    EXPECT_EQ(words["公园"], 1);
    for (const auto& [word, count] : words) EXPECT_EQ(count, 1) << word;
    for (const auto& [pair, count] : pairs) EXPECT_EQ(count, 1) << pair;
    EXPECT_TRUE(ParagraphLearning{}.correctionEvents(paragraph, 0, paragraph.original, kNow).empty());
    EXPECT_TRUE(ParagraphLearning{}.correctionEvents(paragraph, 0, "", kNow).empty());
}

TEST(ParagraphChange, onlyACorrectionCarriesEvents) {
    const EditParagraph paragraph("我们去吃五饭吧");
    ParagraphLearning learning;
    // prepare() is given no time, so the receipt is stamped from the shared clock instead of kNow;
    // the retraction expected below needs it to be recent.
    learning.record({learned("wufj", "五饭", platform::Clock::shared()->wallSeconds())}, "五饭", 4);
    const ParagraphChange::Editor editor = [](const EditParagraph&, CandidateAIAction) {
        return std::string("我们去吃午饭吧");
    };
    for (CandidateAIAction action : {CandidateAIAction::polish, CandidateAIAction::translate}) {
        const auto change = ParagraphChange::prepare(paragraph, action, learning, 0, editor);
        EXPECT_EQ(change.text, "我们去吃午饭吧");
        EXPECT_TRUE(change.events.empty());
    }
    const auto correction = ParagraphChange::prepare(paragraph, CandidateAIAction::correct, learning, 0, editor);
    ASSERT_FALSE(correction.events.empty());
    EXPECT_EQ(correction.events.front().kind, Kind::retract);

    std::stop_source stop;
    // The stop is requested while the editor runs, so the token is still clear when prepare() is
    // entered. It must look again after the editor returns and throw instead of handing out the
    // finished text.
    const ParagraphChange::Editor stopping = [&](const EditParagraph&, CandidateAIAction) {
        stop.request_stop();
        return std::string("我们去吃午饭吧");
    };
    EXPECT_THROW(
        ParagraphChange::prepare(paragraph, CandidateAIAction::correct, learning, 0, stopping, stop.get_token()),
        GeminiCancelled);
}

}  // namespace
}  // namespace pinloom

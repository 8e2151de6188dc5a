// The live transcript: joins by character, merging of settled pieces, and pause polishing with its
// spoken corrections and "clear all".
#include "PinloomVoice/live/GeminiTranscriptAccumulator.h"

#include <gtest/gtest.h>

using namespace pinloom;
using A = GeminiTranscriptAccumulator;
using Event = GeminiLiveServerEvent;

// Compares three ways of joining the same two pieces. They differ in when the incoming piece
// replaces the existing one instead of following it.
TEST(LiveAccumulator, joinsByCharacter) {
    struct Case {
        const char* existing;
        const char* incoming;
        const char* append;
        const char* smart;
        const char* combined;
    };
    // Appending puts a space only between ASCII letters or digits. The smart merge replaces a
    // piece that the new one extends or largely repeats: 今天天气不好 and 今天天气很好 share four of six
    // characters, so the new one wins. Combining replaces only when the existing text is a prefix
    // of the new one, so it keeps both of these.
    const Case cases[] = {
        {"abc", "1", "abc 1", "abc 1", "abc 1"},
        {"abc", "，好", "abc，好", "abc，好", "abc，好"},
        {"你好", "abc", "你好abc", "你好abc", "你好abc"},
        {"hello", "world", "hello world", "hello world", "hello world"},
        {"ab", "abc", "ab abc", "abc", "abc"},
        {"今天天气", "今天天气很好", "今天天气今天天气很好", "今天天气很好", "今天天气很好"},
        {"今天天气不好", "今天天气很好", "今天天气不好今天天气很好", "今天天气很好", "今天天气不好今天天气很好"},
        {"你好", "世界", "你好世界", "你好世界", "你好世界"},
        {"", "x", "x", "x", "x"},
        {"x", "", "x", "x", "x"},
        // An accented letter is one character that is not an ASCII letter: no space before it.
        {"cafe\xCC\x81", "x", "cafe\xCC\x81x", "cafe\xCC\x81x", "cafe\xCC\x81x"},
        // "e" is not a prefix of "e" with a combining accent, though its bytes are.
        {"e", "e\xCC\x81", "ee\xCC\x81", "ee\xCC\x81", "ee\xCC\x81"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(A::appendSegment(c.existing, c.incoming), c.append) << c.existing << "+" << c.incoming;
        EXPECT_EQ(A::mergeSmartSegment(c.existing, c.incoming), c.smart) << c.existing << "+" << c.incoming;
        EXPECT_EQ(A::combine(c.existing, c.incoming), c.combined) << c.existing << "+" << c.incoming;
    }
    // Punctuation, full-width or ASCII, and spaces drop out, which leaves only the words for
    // comparison.
    EXPECT_EQ(A::words("你好， 世界。 a b!"), "你好世界ab");
}

TEST(LiveAccumulator, pauseOverlapFindsTheEarliestBoundary) {
    EXPECT_EQ(A::pauseOverlap("", "x", ""), std::nullopt);
    EXPECT_EQ(A::pauseOverlap("你好。", "，。", ""), std::nullopt);
    // The offset counts characters: 第一句。 takes four, so the repeated part begins at 4. The flag is
    // true here because the text already holds all the incoming words, and false in the next
    // check, where it holds only their beginning.
    EXPECT_EQ(A::pauseOverlap("第一句。今天天气很好", "今天天气很好。", ""), (A::Overlap{4, true}));
    EXPECT_EQ(A::pauseOverlap("第一句。今天", "今天天气很好。", ""), (A::Overlap{4, false}));
    // Not at a boundary: the words run on from the text before.
    EXPECT_EQ(A::pauseOverlap("第一句今天", "今天天气很好。", ""), std::nullopt);
    // The start of the last pause result is a boundary too; a last result longer than the text is clamped.
    EXPECT_EQ(A::pauseOverlap("你好今天", "今天好", "今天"), (A::Overlap{2, false}));
    // The last result has ten characters and the text only two, so its start is taken as 0 and not
    // as -8.
    EXPECT_EQ(A::pauseOverlap("今天", "今天好", "很长很长的上一段结果"), (A::Overlap{0, false}));
}

TEST(LiveAccumulator, withoutPolishingSettledPiecesMergeAndTurnEndsFinal) {
    A accumulator(VoiceTranscriptionMode::smart, false);
    EXPECT_EQ(accumulator.apply(Event::interimTranscript{"今天"})->fullText, "今天");
    auto update = accumulator.apply(Event::finalTranscript{"今天天气", false});
    // The settled piece takes the place of the interim one, so 今天 is not counted twice.
    EXPECT_EQ(*update, (VoiceTranscriptUpdate{"今天天气", "", "今天天气", false}));
    accumulator.apply(Event::interimTranscript{"很好"});
    EXPECT_EQ(accumulator.currentUpdate().fullText, "今天天气很好");
    // Without polishing, the end of a turn gives a final update at once, with no interim text left
    // over.
    update = accumulator.apply(Event::turnComplete{});
    EXPECT_TRUE(update->isFinal);
    EXPECT_EQ(update->interimText, "");
    EXPECT_EQ(accumulator.apply(Event::finalTranscript{"很好。", true})->isFinal, true);
    EXPECT_EQ(accumulator.finalText(), "今天天气很好。");
    // An event that carries no transcript gives no update.
    EXPECT_EQ(accumulator.apply(Event::setupComplete{}), std::nullopt);

    A verbatim(VoiceTranscriptionMode::verbatim, true);
    // Polishing was asked for in the constructor, but verbatim mode turns it off.
    EXPECT_FALSE(verbatim.polishOnPause);
    verbatim.apply(Event::finalTranscript{"ab", false});
    verbatim.apply(Event::finalTranscript{"abc", false});
    // Verbatim pieces are only appended. The smart merge would have taken "abc" as a longer form
    // of "ab" and kept just "abc".
    EXPECT_EQ(verbatim.finalText(), "ab abc");
    EXPECT_EQ(A().finalText(), "");
}

TEST(LiveAccumulator, polishedPauseReplacesTheRawWords) {
    A accumulator(VoiceTranscriptionMode::smart, true);
    EXPECT_EQ(accumulator.apply(Event::interimTranscript{""}), std::nullopt);
    EXPECT_EQ(accumulator.apply(Event::modelText{"x"}), std::nullopt);
    accumulator.apply(Event::interimTranscript{"今天天气很好"});
    // With polishing on, the end of a turn publishes nothing. The raw words wait in awaitingPolish
    // until the final transcript brings their polished form.
    EXPECT_EQ(accumulator.apply(Event::turnComplete{}), std::nullopt);
    EXPECT_EQ(accumulator.awaitingPolish, "今天天气很好");
    auto update = accumulator.apply(Event::finalTranscript{"今天天气很好。", false});
    ASSERT_TRUE(update);
    EXPECT_EQ(update->fullText, "今天天气很好。");
    EXPECT_EQ(update->interimText, "");
    EXPECT_EQ(accumulator.lastPauseResult, "今天天气很好。");

    // A spoken correction replaces the previous pause result.
    accumulator.apply(Event::interimTranscript{"改成明天天气很好"});
    update = accumulator.apply(Event::finalTranscript{"明天天气很好。", false});
    ASSERT_TRUE(update);
    EXPECT_EQ(accumulator.committedText, "明天天气很好。");
}

TEST(LiveAccumulator, spokenClearAllEmptiesTheTextOtherEmptyPausesAreRefused) {
    A accumulator(VoiceTranscriptionMode::smart, true);
    accumulator.apply(Event::interimTranscript{"第一句"});
    accumulator.apply(Event::finalTranscript{"第一句。", false});
    accumulator.apply(Event::interimTranscript{"随便说说"});
    // An empty result after ordinary speech is not taken as a deletion: it gives no update, and
    // the committed text stays.
    EXPECT_EQ(accumulator.apply(Event::finalTranscript{"", false}), std::nullopt);
    EXPECT_EQ(accumulator.committedText, "第一句。");
    accumulator.apply(Event::interimTranscript{"全部删掉。"});
    // Blanks count as empty too. What makes this empty result acceptable is the raw text before
    // it, 全部删掉 ("delete everything"), which is still recognised with its full stop.
    auto update = accumulator.apply(Event::finalTranscript{"  ", false});
    ASSERT_TRUE(update);
    EXPECT_EQ(accumulator.committedText, "");
    // The last pause result has to go as well, or a later pause could be compared with text that
    // has been deleted.
    EXPECT_EQ(accumulator.lastPauseResult, "");
    EXPECT_EQ(accumulator.finalText(), "");
}

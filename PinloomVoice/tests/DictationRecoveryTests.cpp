// Keeping a dictation that did not reach the client, and noticing the user's retyped word after a
// dictation was inserted. The main loop runs on a virtual clock.
#include "PinloomVoice/review/VoiceReviewStore.h"
#include "PinloomVoice/session/VoiceRecovery.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>

using namespace pinloom;

namespace {

// Both text arguments are the same, so a fresh review holds no difference between them. The last
// argument is a constant, which keeps results independent of the day the tests run.
VoiceReview reviewOf(std::string text, std::vector<VoiceFix> applied = {}) {
    return VoiceReview(text, text, std::nullopt, std::move(applied), 1'700'000'000);
}

// `recovery` is built on `*loop`, so `loop` has to stay declared above it: members are initialised
// in declaration order and destroyed in reverse, which also lets the loop outlive the recovery.
struct Recovery : ::testing::Test {
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    VoiceRecovery recovery{*loop, VoiceRecovery::defaultLifetimeSeconds};
    int changes = 0;
    void SetUp() override {
        recovery.onChange = [this] { ++changes; };
    }
};

TEST_F(Recovery, blankReviewIsIgnored) {
    recovery.retain(reviewOf(" \n\t"), std::nullopt);
    EXPECT_FALSE(recovery.draft());
    EXPECT_EQ(changes, 0);
}

// The lifetime is 120 s. Retained at 0 s, the first draft would expire at 120 s; the second retain
// at 100 s moves the deadline to 220 s. The check at 219.9 s therefore lies well past the old
// deadline, and the last 0.1 s reaches the new one.
TEST_F(Recovery, draftLastsUntilExactlyTheDeadlineAndRetainingRestartsIt) {
    recovery.retain(reviewOf("第一次"), std::nullopt);
    loop->advance(100);
    recovery.retain(reviewOf("第二次"), std::nullopt);
    EXPECT_EQ(changes, 2);
    loop->advance(119.9);
    ASSERT_TRUE(recovery.draft()) << "the second retain restarted the lifetime";
    EXPECT_EQ(recovery.draft()->text(), "第二次");
    EXPECT_EQ(changes, 2) << "the first expiry was cancelled";
    loop->advance(0.1);
    EXPECT_FALSE(recovery.draft());
    EXPECT_EQ(changes, 3) << "the expiry clears the recovery";
    recovery.clear();
    EXPECT_EQ(changes, 3) << "clearing an empty recovery calls nobody";
}

TEST_F(Recovery, failedInsertionIsRecordedOnceInTheHistory) {
    pinloom::testing::TempDir dir;
    const SharedStorageLocations locations(dir.str());
    auto review = reviewOf("没插进去");
    // The failed flag lives inside the timing, so the review needs one before it is retained.
    review.timing = VoiceTiming{};
    recovery.retain(review, locations);
    ASSERT_TRUE(recovery.draft() && recovery.draft()->timing);
    EXPECT_TRUE(recovery.draft()->timing->failed);
    const auto path = dir.path / "DictationLocal" / "reviews.json";
    std::ifstream file(path);
    auto local = nlohmann::json::parse(file).get<VoiceReviewStore::Local>();
    ASSERT_TRUE(local.metrics.contains(review.id));
    EXPECT_TRUE(local.metrics.at(review.id).timing->failed);

    // Already marked failed: kept, not recorded again.
    std::filesystem::remove(path);
    // The file was deleted first, so a second write would show as the file being back.
    recovery.retain(*recovery.draft(), locations);
    EXPECT_TRUE(recovery.draft());
    EXPECT_FALSE(std::filesystem::exists(path));
    // Without locations nothing is recorded either.
    recovery.retain(review, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Retaining marks its own copy: the test's `review` still has `failed` unset, and a retain
    // without locations leaves it that way.
    EXPECT_FALSE(recovery.draft()->timing->failed);
}

// ---- edit monitoring

struct CorrectionCase {
    const char* name;
    const char* inserted;
    std::vector<VoiceFix> applied;
    const char* before;  // the client's text before the caret, prefix "笔记：" included
    const char* after;  // after the caret, suffix "。" included
    const char* typed;
    // In the accepted cases the flag is true for the retyped homophone, and false for the
    // unchanged word and for the undone automatic fix.
    std::vector<VoiceReview::Piece> pieces;  // empty: no correction
};

// Without prefix and suffix, "笔记：他是好" and "人。" leave "他是好人", which differs from the inserted
// "他是豪人" in one word, so 豪人 → 好人 is taken. The undo case passes although 坏 and 好 sound different,
// because 坏人 came from an applied fix that the user turns back. The same typing without that fix
// is refused.
TEST(EditAnchor, correctionTakesOnlyAPlausibleRetypedWord) {
    const CorrectionCase cases[] = {
        {"homophone retyped",
         "他是豪人",
         {},
         "笔记：他是好",
         "人。",
         "好",
         {{"他是", "他是", false}, {"豪人", "好人", true}}},
        {"undoing an automatic fix",
         "他是坏人",
         {{"好人", "坏人"}},
         "笔记：他是好",
         "人。",
         "好",
         {{"他是", "他是", false}, {"坏人", "好人", false}}},
        {"sounds different", "他是坏人", {}, "笔记：他是好", "人。", "好", {}},
        {"digits typed", "他是豪人", {}, "笔记：他是好5", "人。", "5", {}},
        {"punctuation typed", "他是豪人", {}, "笔记：他是好，", "人。", "，", {}},
        {"typing not at the caret", "他是豪人", {}, "笔记：他是好人", "。", "好", {}},
        {"wrong text twice", "豪人和豪人", {}, "笔记：好", "人和豪人。", "好", {}},
        {"prefix changed", "他是豪人", {}, "日记：他是好", "人。", "好", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VoiceEditAnchor anchor(reviewOf(c.inserted, c.applied), "笔记：", "。", 0);
        const auto corrected = anchor.correction(c.before, c.after, c.typed, 1);
        if (c.pieces.empty()) {
            EXPECT_FALSE(corrected);
            continue;
        }
        ASSERT_TRUE(corrected);
        EXPECT_EQ(corrected->pieces, c.pieces);
        EXPECT_EQ(corrected->id, anchor.review.id);
        // The unchanged piece does not count as an edit, while the changed one does whether its
        // flag is true or false.
        EXPECT_EQ(corrected->edits(), 1);
        // Thirty seconds after insertion the same typing is no longer watched.
        EXPECT_FALSE(anchor.correction(c.before, c.after, c.typed, VoiceEditAnchor::lifetimeSeconds));
    }
}

// Chinese words are compared by their reading without the tone, so 豪 (háo) matches 好 (hǎo) but 坏
// (huài) does not. Two Latin words that differ only in case match, but one wrong letter is enough
// to refuse them.
TEST(EditAnchor, soundsAlike) {
    EXPECT_TRUE(VoiceEditAnchor::soundsAlike("GitHub", "github"));
    EXPECT_TRUE(VoiceEditAnchor::soundsAlike("豪人", "好人"));
    EXPECT_FALSE(VoiceEditAnchor::soundsAlike("坏人", "好人"));
    EXPECT_FALSE(VoiceEditAnchor::soundsAlike("githib", "github")) << "two Latin words of different sound";
    EXPECT_TRUE(VoiceEditAnchor::soundsAlike("haoren", "好人")) << "a Latin word that reads like the Chinese one";
    EXPECT_FALSE(VoiceEditAnchor::soundsAlike("ok", "哦")) << "a key under three letters says nothing";
}

// The check runs 0.6 s after the last keystroke. Typing at 0 s would check at 0.6 s; typing again
// at 0.3 s moves that to 0.9 s. So nothing is read at 0.89 s, and the client's text is read once
// at 0.9 s.
TEST(EditMonitor, editAfterInsertionIsSeenOnceAfterThePause) {
    auto loop = platform::MainLoop::deterministic();
    auto monitor = VoiceEditMonitor::create(*loop, VoiceEditAnchor(reviewOf("他是豪人"), "笔记：", "。", loop->now()));
    EXPECT_EQ(monitor->recentText(), "他是豪人");
    int reads = 0;
    std::vector<VoiceReview> accepted;
    auto read = [&]() -> std::optional<std::pair<std::string, std::string>> {
        ++reads;
        return std::make_pair(std::string("笔记：他是好"), std::string("人。"));
    };
    auto accept = [&](VoiceReview review) { accepted.push_back(std::move(review)); };

    monitor->typed("好", read, accept);
    loop->advance(0.3);
    monitor->typed("好", read, accept);  // a later keystroke replaces the pending check
    loop->advance(0.59);
    EXPECT_EQ(reads, 0);
    loop->advance(0.01);
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].text(), "他是好人");

    // One dictation gives one automatic correction: the monitor let go of it.
    EXPECT_EQ(monitor->recentText(), "");
    monitor->typed("好", read, accept);
    loop->advance(1);
    EXPECT_EQ(accepted.size(), 1u);
}

TEST(EditMonitor, letsGoAfterThirtySecondsAndIgnoresNonLetters) {
    auto loop = platform::MainLoop::deterministic();
    auto monitor = VoiceEditMonitor::create(*loop, VoiceEditAnchor(reviewOf("他是豪人"), "", "", loop->now()));
    int reads = 0;
    auto read = [&]() -> std::optional<std::pair<std::string, std::string>> {
        ++reads;
        return std::nullopt;
    };
    monitor->typed("3", read, [](VoiceReview) {});
    monitor->typed(" ", read, [](VoiceReview) {});
    loop->advance(1);
    EXPECT_EQ(reads, 0);
    // Together with the second above this reaches 30 s since the anchor was made. The monitor
    // drops its text on its own by then, so the letter typed next starts no read either.
    loop->advance(29);
    EXPECT_EQ(monitor->recentText(), "");
    monitor->typed("好", read, [](VoiceReview) {});
    loop->advance(1);
    EXPECT_EQ(reads, 0);
}

}  // namespace

namespace {

// The client's texts and the typed text come from whatever the user's application holds.
TEST(EditAnchorFuzz, randomClientTextsNeverCrash) {
    std::mt19937 random(43);
    // The pieces mix the prefix and suffix marks used above with broken UTF-8, a combining accent
    // and an empty string, so cuts can fall in the middle of a character.
    const std::vector<std::string> pieces = {
        "他",       "是",   "豪",        "人",     "好", "a", "Z", "5", "，", " ", "\xF0\x9F\x98\x80",
        "\xE4\xBD", "\xFF", "e\xCC\x81", "笔记：", "。", ""};
    auto text = [&](int most) {
        std::string out;
        const int n = std::uniform_int_distribution<int>(0, most)(random);
        for (int i = 0; i < n; ++i) out += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
        return out;
    };
    for (int i = 0; i < 3000; ++i) {
        const VoiceEditAnchor anchor(reviewOf(text(8)), text(2), text(2), 0);
        const auto corrected = anchor.correction(text(12), text(6), text(2), 1);
        // Random texts may or may not yield a correction, but one that is given must say what
        // changed.
        if (corrected) {
            EXPECT_FALSE(corrected->pieces.empty());
        }
        VoiceEditAnchor::soundsAlike(text(3), text(3));
    }
}

}  // namespace

// The commit of a finished dictation: the position checks, the receipt with its one late re-check,
// duplicates, the recovery and its toasts, leaving a field mid-dictation, and the watching of a
// correction typed over an inserted dictation.
#include "PinloomIME/tests/FakeDictationLink.h"
#include "PinloomVoice/feedback/VoiceLearningQueue.h"
#include "PinloomVoice/review/VoiceReviewStore.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <random>
#include <sstream>

namespace pinloom::testing {
namespace {

namespace KeyCode = imk::KeyCode;

// The tests compare whole log lines, so these two strings must match the toasts character for
// character.
const std::string kMoved = "输入位置已变化，可在输入法菜单找回听写";
const std::string kNotConfirmed = "未能确认上屏，可在输入法菜单找回听写";

// A toast as the simulated services log it.
std::string toast(const std::string& text, std::optional<imk::Rect> near, const std::string& seconds) {
    // The log line is compared as a whole, so the rectangle has to be printed the way the services
    // print it, and a missing one becomes the words "no rectangle". The seconds come in as text,
    // which keeps "2" and "2.8" free of number formatting.
    std::string place = "no rectangle";
    if (near) {
        std::ostringstream out;
        out << "(" << near->x << ", " << near->y << ", " << near->width << ", " << near->height << ")";
        place = out.str();
    }
    return "toast \"" + text + "\" at " + place + " for " + seconds + " s";
}

// Relies on the prefix that toast() writes, so other entries in the same log do not count.
bool anyToast(const std::vector<std::string>& log) {
    return std::any_of(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("toast"); });
}

// Passing the same text twice gives a review with no edits, stamped with the current wall-clock
// second.
VoiceReview reviewNow(const std::string& text) {
    return VoiceReview(text, text, std::nullopt, {}, double(std::time(nullptr)));
}

// Starts a dictation from the menu in a field holding `text` with the caret at `caret`; the fake
// coordinator will answer the finish with `transcript`.
void dictate(VoiceRig& r, const std::string& text, int64_t caret, const std::string& transcript) {
    // The text and caret are set before the menu action, so the dictation starts from this
    // position; a test that moves the caret afterwards creates a mismatch. A failed ASSERT below
    // returns from this helper only, not from the calling test.
    r.field->field.setText(text, {caret, 0});
    r.controller().performMenuAction(InputMenuAction::toggleVoiceDictation);
    ASSERT_TRUE(r.link->active);
    r.link->transcript = transcript;
}

// Opens a second store on the rig's storage, so the counts come from what was recorded there and
// not from the controller. std::time drops the fraction of a second, and the added second keeps an
// event recorded later in the current second before the end of the period.
VoiceReviewStore::Performance performance(VoiceRig& r) {
    return VoiceReviewStore(*r.link->storage).performance(7, double(std::time(nullptr)) + 1);
}

// Counts directory entries, one per queued event. The folder may not exist until something is
// queued, and iterating a missing folder would throw, hence the early 0.
size_t queuedLearningEvents(VoiceRig& r) {
    const auto folder = std::filesystem::path(r.link->storage->baseDirectory()) / VoiceLearningQueue::directoryName;
    if (!std::filesystem::exists(folder)) return 0;
    return size_t(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST(VoiceCommit, aFinishedDictationIsInsertedAtTheCaretAndConfirmed) {
    VoiceRig r;
    dictate(r, "我说：。", 3, "今天下雨");
    // Return is consumed by the running dictation and ends it; the text below shows that no line
    // break reaches the field.
    EXPECT_TRUE(r.keyDown(KeyCode::returnKey, "\r"));
    EXPECT_EQ(r.field->field.text(), "我说：今天下雨。");
    ASSERT_TRUE(r.controller().lastVoice());
    // Location and length in UTF-16 units: "我说：" takes units 0 to 2, so the four dictated units
    // start at 3, before the closing "。".
    EXPECT_EQ(r.controller().lastVoice()->range, (imk::Range{3, 4}));
    EXPECT_TRUE(r.controller().isWatchingVoiceEdit());
    EXPECT_EQ(r.link->log.back(), "reviewOffer");
    EXPECT_FALSE(r.controller().hasPendingVoiceReceipt());
    const auto recorded = performance(r);
    EXPECT_EQ(recorded.inserted, 1);
    EXPECT_EQ(recorded.duplicates, 0);
    EXPECT_FALSE(anyToast(r.services->log));
}

TEST(VoiceCommit, aCaretMovedDuringTheDictationKeepsItForRecovery) {
    VoiceRig r;
    dictate(r, "你好世界", 2, "今天下雨");
    // The dictation began at 2 and the caret is now at 4, so the position check at the finish must
    // refuse the insertion.
    r.field->field.select({4, 0});
    r.link->finish(false);
    EXPECT_EQ(r.field->field.text(), "你好世界") << "nothing is inserted";
    EXPECT_EQ(r.field->insertions, 0);
    const auto draft = r.link->recovery().draft();
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->text(), "今天下雨");
    ASSERT_FALSE(r.services->log.empty());
    // This toast carries no rectangle, unlike the one for an unconfirmed insertion, which appears
    // at the caret.
    EXPECT_EQ(r.services->log.back(), toast(kMoved, std::nullopt, "2.8"));
    // The kept dictation expires with the recovery's lifetime.
    r.loop().advance(120);
    EXPECT_FALSE(r.link->recovery().draft());
}

TEST(VoiceCommit, aClientInsertingTwiceIsRecordedAsADuplicateAndNotFollowedUp) {
    VoiceRig r;
    r.field->insertion = InsertingField::Insertion::twice;
    dictate(r, "", 0, "下雨");
    r.link->finish(false);
    EXPECT_EQ(r.field->field.text(), "下雨下雨") << "the doubled text stays";
    EXPECT_EQ(performance(r).duplicates, 1);
    // With "下雨下雨" in the field there is no single range to follow, so neither the last dictation
    // nor a watch is set and no review is offered.
    EXPECT_FALSE(r.controller().lastVoice());
    EXPECT_FALSE(r.controller().isWatchingVoiceEdit());
    EXPECT_NE(r.link->log.back(), "reviewOffer");
}

TEST(VoiceCommit, aLateInsertionIsConfirmedByTheOneRecheck) {
    VoiceRig r;
    r.field->insertion = InsertingField::Insertion::late;
    dictate(r, "前", 1, "下雨");
    r.link->finish(false);
    EXPECT_TRUE(r.controller().hasPendingVoiceReceipt());
    EXPECT_FALSE(r.controller().lastVoice());
    // The held text has to arrive before the loop advances: the re-check runs within the 0.12 s
    // and happens once, so a later delivery would be tested as a lost insertion.
    r.field->deliverHeld();
    r.loop().advance(0.12);
    EXPECT_FALSE(r.controller().hasPendingVoiceReceipt());
    ASSERT_TRUE(r.controller().lastVoice());
    EXPECT_EQ(r.controller().lastVoice()->range, (imk::Range{1, 2}));
    EXPECT_EQ(performance(r).inserted, 1);
    EXPECT_FALSE(r.link->recovery().draft());
}

TEST(VoiceCommit, anInsertionThatNeverArrivesGoesToTheRecoveryWithAToastAtTheCaret) {
    VoiceRig r;
    r.field->insertion = InsertingField::Insertion::never;
    dictate(r, "前", 1, "下雨");
    // Taken before the finish, as the expected place of the toast.
    const auto caret = r.field->lineHeightRectangle(0);
    r.link->finish(false);
    r.loop().advance(0.12);
    ASSERT_TRUE(r.link->recovery().draft());
    EXPECT_EQ(r.link->recovery().draft()->text(), "下雨");
    ASSERT_FALSE(r.services->log.empty());
    EXPECT_EQ(r.services->log.back(), toast(kNotConfirmed, caret, "2.8"));
    EXPECT_EQ(performance(r).inserted, 0);
    // There is exactly one retry.
    r.services->log.clear();
    // The log was emptied first, so a second re-check reporting the same failure would show up
    // here.
    r.loop().advance(1);
    EXPECT_TRUE(r.services->log.empty());
}

TEST(VoiceCommit, aRecoveredDictationAlreadyBeforeTheCaretIsNotInsertedAgain) {
    VoiceRig r;
    const VoiceReview kept = reviewNow("今天下雨");
    r.link->recovery().retain(kept, std::nullopt);
    // The kept dictation fills units 2 to 5 and the caret stands at 6, right behind it, so
    // inserting again would double the text.
    r.field->field.setText("我说今天下雨", {6, 0});
    PinloomInputController::VoiceDelivery delivery;
    delivery.review = kept;
    delivery.client = r.field;
    delivery.selectedRange = {6, 0};
    delivery.showReview = true;
    delivery.recovering = true;
    const auto caret = r.field->lineHeightRectangle(0);
    r.controller().deliverVoice(delivery);
    EXPECT_EQ(r.field->insertions, 0);
    EXPECT_EQ(r.services->log.back(), toast("光标前已有这段听写", caret, "2"));
    EXPECT_TRUE(r.link->recovery().draft()) << "the recovery keeps the dictation";

    // Elsewhere it is inserted, and the recovery is emptied.
    r.field->field.setText("我说", {2, 0});
    // The delivery is reused, so its selection must follow the field's new caret at 2; the old {6,
    // 0} would no longer describe the field.
    delivery.selectedRange = {2, 0};
    r.controller().deliverVoice(delivery);
    EXPECT_EQ(r.field->field.text(), "我说今天下雨");
    EXPECT_FALSE(r.link->recovery().draft());
}

TEST(VoiceCommit, aCommitForAnOlderDeliveryIsIgnored) {
    VoiceRig r;
    r.field->field.setText("", {0, 0});
    PinloomInputController::VoiceDelivery delivery;
    delivery.review = reviewNow("下雨");
    delivery.client = r.field;
    delivery.selectedRange = {0, 0};
    // A fresh random ID cannot equal that of a delivery the controller is handling, so the commit
    // counts as outdated although text, client and selection all fit.
    delivery.reviewID = platform::Uuid::random();
    r.controller().commitVoice(delivery.review, delivery, true);
    EXPECT_EQ(r.field->insertions, 0);
}

TEST(VoiceLeave, leavingTheFieldDuringItsDictation) {
    {
        VoiceRig r;
        dictate(r, "你好", 2, "今天");
        r.controller().deactivateServer(r.field);
        // The order matters too: the whole log is compared, from the hands-free start to the
        // interrupt.
        EXPECT_EQ(r.link->log, (std::vector<std::string>{"begin hands-free", "releaseStandby", "interrupt"}));
        ASSERT_TRUE(r.link->recovery().draft()) << "what was dictated so far is kept";
        EXPECT_FALSE(r.link->active);
    }
    {
        VoiceRig r;
        // An older dictation is already kept, so the check below proves that leaving under secure
        // input also empties the recovery, not just that nothing new is added.
        r.link->recovery().retain(reviewNow("旧的"), std::nullopt);
        dictate(r, "你好", 2, "今天");
        r.services->secureInput.setEnabled(true);
        r.controller().deactivateServer(r.field);
        EXPECT_EQ(r.link->log.back(), "end");
        EXPECT_FALSE(r.link->recovery().draft()) << "under secure input nothing is kept";
    }
    {
        VoiceRig r;
        dictate(r, "你好", 2, "今天");
        r.controller().deactivateServer(r.field);
        // Finishing after the field was left stands for a transcript that arrives late.
        r.link->log.clear();
        r.link->finish(false);
        EXPECT_EQ(r.field->insertions, 0) << "a dictation ended by leaving inserts nothing later";
    }
}

// --- edit watching

// Inserts `dictated` at the end of `before` + `after` and returns the rig watching it.
void insertDictation(VoiceRig& r, const std::string& before, const std::string& dictated, const std::string& after) {
    // Carets count UTF-16 units, not bytes: "我们" is 6 bytes in UTF-8 but gives caret 2.
    const auto caret = int64_t(unicode::utf16Length(before));
    dictate(r, before + after, caret, dictated);
    r.link->finish(false);
    ASSERT_TRUE(r.controller().lastVoice());
}

// The limit counts characters, not UTF-16 units: 512 surrogate pairs are 1024 units and are still
// watched, while 513 single-unit characters are not.
TEST(VoiceEditMonitor, watchesUneditedDictationsUpTo512Characters) {
    struct Case {
        std::string name;
        std::string dictated;
        bool watched;
    };
    std::string long512;
    for (int i = 0; i < 512; ++i) long512 += "字";
    for (const auto& c : std::vector<Case>{{"512 characters", long512, true},
                                           {"513 characters", long512 + "字", false},
                                           {"512 characters of surrogate pairs",
                                            [] {
                                                std::string s;
                                                for (int i = 0; i < 512; ++i) s += "𠀀";
                                                return s;
                                            }(),
                                            true}}) {
        VoiceRig r;
        insertDictation(r, "", c.dictated, "");
        EXPECT_EQ(r.controller().isWatchingVoiceEdit(), c.watched) << c.name;
    }
    {
        VoiceRig r;
        r.link->voiceSettings.voiceLearningEnabled = false;
        insertDictation(r, "", "下雨", "");
        EXPECT_FALSE(r.controller().isWatchingVoiceEdit()) << "learning off";
    }
    {
        VoiceRig r;
        r.field->field.setText("你", {1, 0});
        VoiceReview edited = reviewNow("今天下雨");
        edited.tokenize({"今天", "下雨"});
        edited.replace(1, "下雪", false);
        // Guards the case itself: without a counted edit, the refusal below would not be about
        // edited reviews.
        ASSERT_GT(edited.edits(), 0);
        r.controller().startVoiceEditMonitor(edited, 1, 4, r.field);
        EXPECT_FALSE(r.controller().isWatchingVoiceEdit()) << "edited in the review";
        // The field holds one unit, while a range of 2 starting at 1 would end at 3.
        r.controller().startVoiceEditMonitor(reviewNow("下雨"), 1, 2, r.field);
        EXPECT_FALSE(r.controller().isWatchingVoiceEdit()) << "a range past the end of the text";
    }
}

// Retypes the dictated word "基于" as "机遇" the way a user does: select it, type the correction.
void retype(VoiceRig& r, int64_t at) {
    // Typing over a selection replaces it, so the two units at `at` become "机遇" and the text keeps
    // its length. The field is changed before the controller is told, so whatever it reads already
    // contains the correction; advancing the loop lets the delayed work run.
    r.field->field.select({at, 2});
    r.field->field.typeText("机遇");
    r.controller().voiceEditTyped("机遇");
    r.loop().advance(1);
}

TEST(VoiceEditMonitor, aWordRetypedSoonAfterBecomesALearnedRevisit) {
    VoiceRig r;
    insertDictation(r, "我们", "这是基于规则的方法", "。");
    ASSERT_TRUE(r.controller().isWatchingVoiceEdit());
    const size_t queuedBefore = queuedLearningEvents(r);
    // "我们" and "这是" take two units each, so "基于" starts at 4.
    retype(r, 4);
    EXPECT_EQ(r.field->field.text(), "我们这是机遇规则的方法。");
    EXPECT_FALSE(r.controller().isWatchingVoiceEdit()) << "one correction per dictation";
    EXPECT_EQ(queuedLearningEvents(r), queuedBefore + 1) << "the revisit is handed to learning";
    r.loop().runUntilIdle();
    EXPECT_EQ(r.link->learningRuns, 1) << "the learning queue runs";
}

TEST(VoiceEditMonitor, theNextKeysForgetTheDictationAndReturnEndsTheWatch) {
    VoiceRig r;
    insertDictation(r, "我们", "这是基于规则的方法", "。");
    // The arrow key must come first: it separates the two states, clearing the last dictation
    // while the watch goes on. Return then ends the watch as well.
    r.keyDown(KeyCode::leftArrow, "");
    EXPECT_FALSE(r.controller().lastVoice()) << "any key forgets the last dictation";
    EXPECT_TRUE(r.controller().isWatchingVoiceEdit()) << "a caret key keeps the watch";
    r.keyDown(KeyCode::returnKey, "\r");
    EXPECT_FALSE(r.controller().isWatchingVoiceEdit());
}

TEST(VoiceEditMonitor, nothingIsObservedWhenTheWindowCannotBeRead) {
    struct Case {
        std::string name;
        std::function<void(VoiceRig&)> change;
    };
    for (const auto& c : std::vector<Case>{
             {"learning switched off after the dictation",
              [](VoiceRig& r) { r.link->voiceSettings.voiceLearningEnabled = false; }},
             {"secure input", [](VoiceRig& r) { r.services->secureInput.setEnabled(true); }},
             {"after 30 s", [](VoiceRig& r) { r.loop().advance(30); }},
         }) {
        VoiceRig r;
        insertDictation(r, "我们", "这是基于规则的方法", "。");
        // The change comes after the insertion, so the watch has started under normal conditions
        // and only the later observation is affected.
        c.change(r);
        const size_t queuedBefore = queuedLearningEvents(r);
        retype(r, 4);
        EXPECT_EQ(queuedLearningEvents(r), queuedBefore) << c.name;
    }
}

TEST(VoiceEditMonitor, aWindowGrownPast2048UnitsIsNoLongerRead) {
    for (const int grown : {2036, 2037}) {
        // The window holds the 2-unit prefix, 9 dictated units and the 1-unit suffix: 12 units.
        VoiceRig r;
        // The limit is inclusive: 12 + 2036 = 2048 units are still read, 12 + 2037 = 2049 are not.
        insertDictation(r, "我们", "这是基于规则的方法", "。");
        ASSERT_TRUE(r.controller().isWatchingVoiceEdit());
        // Text typed inside the window, right after the dictation, grows it.
        r.field->field.select({11, 0});
        r.field->field.typeText(std::string(size_t(grown), 'x'));
        // Puts the caret at 6, where it would stand after retyping the word at 4, so the caret is
        // inside the window in both runs and only the size differs.
        r.field->field.select({4 + 2, 0});
        // Taken after the setup, so only reads caused by the typed correction count.
        const int readsBefore = r.field->reads;
        r.controller().voiceEditTyped("机遇");
        r.loop().advance(1);
        EXPECT_EQ(r.field->reads > readsBefore, grown + 12 <= 2048) << "window of " << grown + 12 << " units";
    }
}

}  // namespace
}  // namespace pinloom::testing

namespace pinloom::testing {
namespace {

// Fields that change and misbehave at random between the start and the end of a dictation, and
// random trigger presses: nothing crashes, and the document either stays as it was (the dictation
// kept for recovery) or holds the dictated text.
TEST(VoiceCommitFuzz, randomFieldsAndKeysNeverCorruptTheDocument) {
    // The fixed seed repeats the same sequence on every run, so the round number in a failure
    // message is enough to find the case again. Adding or removing a draw shifts all later ones.
    std::mt19937 random(44);
    const std::vector<std::string> pieces{"你", "好", "a", "𠀀", "。", " ", "\n", "世界"};
    auto text = [&] {
        std::string out;
        for (int n = int(random() % 8); n > 0; --n) out += pieces[random() % pieces.size()];
        return out;
    };
    for (int round = 0; round < 150; ++round) {
        VoiceRig r;
        const std::string before = text();
        const auto length = int64_t(unicode::utf16Length(before));
        // The modulus is length + 1, so the caret may also stand at the very end, and an empty
        // text gives 0 without dividing by zero. It can fall inside a surrogate pair, for example
        // at 1 in "𠀀".
        r.field->field.setText(before, {int64_t(random() % uint64_t(length + 1)), 0});
        r.field->field.misbehaviour().actualRangeShift = random() % 5 == 0 ? 1 : 0;
        // Draws the insertion behaviour by its number, 0 to 3, so the cast depends on the values
        // of that enumeration.
        r.field->insertion = InsertingField::Insertion(random() % 4);
        r.controller().performMenuAction(InputMenuAction::toggleVoiceDictation);
        // The fixed "下雨" keeps the transcript from being empty, and none of the pieces contains
        // it, so finding the dictated text later cannot be a chance match with the random
        // document.
        const std::string dictated = "下雨" + text();
        r.link->transcript = dictated;
        switch (random() % 4) {
            case 0: r.field->field.select({int64_t(random() % uint64_t(length + 1)), 0}); break;
            case 1: r.field->field.setText(text()); break;
            case 2: r.services->secureInput.setEnabled(true); break;
            default: break;
        }
        // Taken after the random change, since one case replaces the whole text; comparing with
        // `before` would report that replacement as damage.
        const std::string atFinish = r.field->field.text();
        for (int k = int(random() % 4); k > 0; --k)
            r.modifier(KeyCode::rightOption, random() % 2 ? imk::ModifierFlags::option : 0,
                       double(random() % 400) / 1000);
        r.link->finish(random() % 2 == 0);
        // In the other half of the rounds held text is not delivered, so late insertions that
        // never arrive are covered too.
        if (random() % 2) r.field->deliverHeld();
        r.advance(0.2);
        const std::string after = r.field->field.text();
        // The search uses the trimmed transcript because the random tail may end in a space or
        // line break: "下雨a " is looked for as "下雨a". A doubled insertion passes as well, since it
        // contains the text.
        EXPECT_TRUE(after == atFinish || after.find(unicode::trimmed(dictated)) != std::string::npos)
            << "round " << round << ": " << atFinish << " became " << after;
        // Sent in every round, whether or not a dictation is being watched, so the call must also
        // cope with having nothing to observe.
        r.controller().voiceEditTyped("机遇");
        r.advance(1);
    }
}

}  // namespace
}  // namespace pinloom::testing

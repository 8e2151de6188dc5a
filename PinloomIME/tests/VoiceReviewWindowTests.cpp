// The dictation review window as the input controller drives it, scripted against a simulated field:
// the input menu's recover and review-last items, the window's titles and actions (insert, copy,
// cancel, the recovery going away), and the keys while it is open.
#include "PinloomIME/tests/ControllerRig.h"

#include "PinloomVoice/review/VoiceReviewStore.h"
#include "platform/HostServices.h"
#include "platform/Unicode.h"

#include <gtest/gtest.h>

namespace pinloom::testing {
namespace {

// A window that keeps what it was shown; closed models stay alive until the test ends, as the real
// window keeps them until control returns to the event loop.
class RecordingReviewWindow final : public VoiceReviewWindow {
public:
    // An open model is closed first, which moves it to closed_ instead of destroying it. A
    // reference returned by an earlier show therefore stays valid for as long as this window
    // exists.
    VoiceReviewModel& show(std::unique_ptr<VoiceReviewModel> model, const imk::Rect& caret) override {
        close();
        ++shows;
        lastCaret = caret;
        open_ = std::move(model);
        return *open_;
    }
    // Closing twice is harmless: after the move open_ is null, so a second call keeps nothing and
    // isOpen stays false.
    void close() override {
        if (open_) closed_.push_back(std::move(open_));
    }
    bool isOpen() const override { return open_ != nullptr; }
    // Null while the window is closed, because a closed model is only reachable through closed_.
    VoiceReviewModel* model() const { return open_.get(); }

    // Grows with each show and is untouched by close, so a test can prove that no window was
    // opened between two points.
    int shows = 0;
    imk::Rect lastCaret;

private:
    std::unique_ptr<VoiceReviewModel> open_;
    std::vector<std::unique_ptr<VoiceReviewModel>> closed_;
};

// Builds a review of two pieces, cut after byte 6. The Chinese characters used here take three
// bytes each in UTF-8, so "今天开会" becomes "今天" and "开会". A text shorter than six bytes would make
// substr(6) throw.
VoiceReview dictated(const std::string& text) {
    // The performance query in the unchanged-review test uses this number plus 100, so the two
    // have to be changed together.
    VoiceReview review(text, text, std::nullopt, {}, 1'800'000'000);
    review.pieces = {{text.substr(0, 6), text.substr(0, 6), false}, {text.substr(6), text.substr(6), false}};
    return review;
}

// Joins a controller to a simulated dictation link, a recording window and a simulated pasteboard.
// Tests put a dictation in through deliver or through the link's recovery, then read the results
// from the window, the field, the menu and the service log.
struct ReviewRig : Rig {
    std::shared_ptr<SimulatedDictationLink> link;
    // Not owned here. It is null until the controller first asks the host for a window, and
    // afterwards points at the one made last.
    RecordingReviewWindow* window = nullptr;
    std::shared_ptr<platform::SimulatedPasteboard> pasteboard = std::make_shared<platform::SimulatedPasteboard>();

    ReviewRig() {
        auto& c = controller();
        link = std::make_shared<SimulatedDictationLink>(services->mainLoop());
        c.dictation = link;
        c.voiceTestLocations = SharedStorageLocations(dir.at("shared"));
        VoiceReviewHost host;
        // The lambda stores the new window's address in this rig, so the rig must stay in place
        // while the controller can still call it.
        host.makeWindow = [this] {
            auto made = std::make_unique<RecordingReviewWindow>();
            window = made.get();
            return made;
        };
        // Shared with the rig, which lets a test read what a copy put there.
        host.pasteboard = pasteboard;
        c.voiceReviewHost = host;
    }
    // Checks the pointer first, since in a test where nothing was ever shown no window has been
    // made.
    bool windowOpen() const { return window && window->isOpen(); }
    // Dereferences both the window and its model, so it may be called only while windowOpen is
    // true.
    VoiceReviewModel& model() { return *window->model(); }
    std::string document() const { return unicode::fromUtf16(field->document()); }
    // A finished dictation of this controller arriving at the caret.
    void deliver(const VoiceReview& review, bool showReview) {
        // The selection is read at the moment of the call, so a test places the caret before
        // delivering.
        PinloomInputController::VoiceDelivery delivery;
        delivery.review = review;
        delivery.client = field;
        delivery.selectedRange = field->selectedRange();
        delivery.showReview = showReview;
        controller().deliverVoice(delivery);
    }
    // Keeps only the two voice review items, in menu order, so a comparison with a list also
    // checks which of them comes first.
    std::vector<std::string> menuTitles() {
        std::vector<std::string> titles;
        for (const auto& item : controller().menu().items)
            if (item.action == InputMenuAction::recoverVoice || item.action == InputMenuAction::reviewLastVoice)
                titles.push_back(item.title);
        return titles;
    }
    // The search includes both quotation marks, so a longer toast that merely contains the text
    // does not match.
    bool toasted(const std::string& text) const {
        for (const auto& line : services->log)
            if (line.find("toast \"" + text + "\"") != std::string::npos) return true;
        return false;
    }
};

const std::string kText = "今天开会";

TEST(VoiceReviewWindow, menuOffersRecoveryAndReviewEachWhenItsDictationIsThere) {
    ReviewRig rig;
    EXPECT_TRUE(rig.menuTitles().empty());

    // Without a review the text goes straight into the field, and that alone makes it the last
    // dictation the menu offers to review.
    rig.deliver(dictated(kText), false);
    ASSERT_EQ(rig.document(), kText);
    EXPECT_EQ(rig.menuTitles(), (std::vector<std::string>{"校对上次听写"}));

    rig.link->recovery().retain(dictated("没能上屏"), std::nullopt);
    EXPECT_EQ(rig.menuTitles(), (std::vector<std::string>{"找回未上屏的听写…", "校对上次听写"}));

    // Only the recovery item disappears. The review item stays, although both dictations are still
    // held.
    rig.services->secureInput.setEnabled(true);
    EXPECT_EQ(rig.menuTitles(), (std::vector<std::string>{"校对上次听写"})) << "no recovery under secure input";
}

// Tries the same retained dictation three times: over a selection, during a composition, and at a
// plain caret. The first two refusals must leave the recovery in place, or the third attempt would
// have nothing to open.
TEST(VoiceReviewWindow, recoverNeedsAnEmptySelectionAndNoMarkedText) {
    ReviewRig rig;
    rig.field->typeText("前文");
    const VoiceReview kept = dictated(kText);
    rig.link->recovery().retain(kept, std::nullopt);

    rig.field->select({0, 1});
    rig.controller().recoverVoice();
    EXPECT_FALSE(rig.windowOpen()) << "a selection";

    // An empty selection behind both characters of "前文" removes the first obstacle, so the marked
    // text is the only reason left for the next refusal.
    rig.field->select({2, 0});
    compose(rig);
    rig.controller().recoverVoice();
    EXPECT_FALSE(rig.windowOpen()) << "marked text pending";
    // Ends the composition, since its marked text would block the attempt below as well.
    rig.type("<Escape>");

    rig.controller().performMenuAction(InputMenuAction::recoverVoice);
    ASSERT_TRUE(rig.windowOpen());
    EXPECT_EQ(rig.model().title(), "找回听写");
    EXPECT_EQ(rig.model().confirmLabel(), "插入此处");
    EXPECT_FALSE(rig.model().hostEditor());
    EXPECT_TRUE(rig.model().onCopy) << "a recovery can be copied";
    EXPECT_EQ(rig.model().review().id, kept.id);
    EXPECT_TRUE(rig.controller().recoveringVoice());
    EXPECT_TRUE(rig.controller().voiceState().reviewShown);
    EXPECT_EQ(rig.window->lastCaret, rig.field->lineHeightRectangle(0));
}

// Each way out of the recovery window is judged by three results: the field, the recovery and the
// pasteboard. Insert, cancel and copy use the recovery up; a shortcut or control chord closes the
// window but keeps the recovery for later.
TEST(VoiceReviewWindow, recoveryWindowInsertsCopiesOrForgets) {
    struct Case {
        const char* name;
        std::function<void(ReviewRig&)> act;
        std::string document;  // the field afterwards
        bool recoveryKept;
        // Empty means that nothing was put on the pasteboard. That holds for Cmd-C too: the chord
        // closes the window, and only onCopy writes the text.
        std::optional<std::string> pasteboard;
    };
    const std::vector<Case> cases = {
        {"insert", [](ReviewRig& r) { r.type("<Return>"); }, "前文" + kText, false, std::nullopt},
        {"cancel", [](ReviewRig& r) { r.type("<Escape>"); }, "前文", false, std::nullopt},
        {"copy", [](ReviewRig& r) { r.model().onCopy(r.model().review().text()); }, "前文", false, kText},
        {"shortcut", [](ReviewRig& r) { r.type("<Cmd-c>"); }, "前文", true, std::nullopt},
        {"control chord", [](ReviewRig& r) { r.type("<Ctrl-x>"); }, "前文", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, because most of the actions consume the recovery.
        ReviewRig rig;
        rig.field->typeText("前文");
        rig.link->recovery().retain(dictated(kText), std::nullopt);
        rig.controller().recoverVoice();
        ASSERT_TRUE(rig.windowOpen());
        c.act(rig);
        EXPECT_FALSE(rig.windowOpen());
        EXPECT_FALSE(rig.controller().voiceState().reviewShown);
        EXPECT_FALSE(rig.controller().recoveringVoice());
        EXPECT_EQ(rig.document(), c.document);
        EXPECT_EQ(rig.link->recovery().draft().has_value(), c.recoveryKept);
        EXPECT_EQ(rig.pasteboard->string(), c.pasteboard);
    }
}

// The field already ends with the dictated text at the caret, so Return answers with a toast
// instead of typing the same four characters again.
TEST(VoiceReviewWindow, recoveryAlreadyBeforeTheCaretIsRefusedAndAChangedRecoveryCloses) {
    ReviewRig rig;
    rig.field->typeText(kText);
    rig.link->recovery().retain(dictated(kText), std::nullopt);
    rig.controller().recoverVoice();
    rig.type("<Return>");
    EXPECT_TRUE(rig.toasted("光标前已有这段听写"));
    EXPECT_TRUE(rig.windowOpen()) << "the window stays for copying or cancelling";
    EXPECT_EQ(rig.document(), kText);

    // Another dictation takes the recovery's place: the window of the old one closes.
    rig.link->recovery().retain(dictated("另一段话"), std::nullopt);
    // Retaining the new draft is enough to close the window; no key or menu action comes between.
    EXPECT_FALSE(rig.windowOpen());
    EXPECT_TRUE(rig.link->recovery().draft());
}

TEST(VoiceReviewWindow, keysReachTheEditorAndAShortcutForgetsTheLastDictation) {
    ReviewRig rig;
    rig.deliver(dictated(kText), false);
    ASSERT_TRUE(rig.controller().lastVoice());
    // With a review requested, the second text waits in the window, and the field still holds only
    // the first one.
    rig.deliver(dictated("明天放假"), true);
    ASSERT_TRUE(rig.windowOpen());
    EXPECT_EQ(rig.model().title(), "听写校对 · ← → 选词");
    EXPECT_EQ(rig.model().confirmLabel(), "确认上屏");
    EXPECT_FALSE(rig.model().onCopy);

    // The state expected after one key. The steps share one window, so each starts from where the
    // previous one ended.
    struct Step {
        const char* keys;
        std::optional<size_t> selection;
        bool manual;
    };
    // The two pieces have indexes 0 and 1. The first Right selects 0, the second 1, and Left
    // returns to 0. BackSpace then turns manual on, and Escape only turns it off again, which is
    // why the window is still open after the last step.
    for (const auto& step : {Step{"<Right>", 0, false}, Step{"<Right>", 1, false}, Step{"<Left>", 0, false},
                             Step{"<BackSpace>", 0, true}, Step{"<Escape>", 0, false}}) {
        SCOPED_TRACE(step.keys);
        EXPECT_TRUE(rig.type(step.keys)) << "consumed";
        ASSERT_TRUE(rig.windowOpen());
        EXPECT_EQ(rig.model().selection(), step.selection);
        EXPECT_EQ(rig.model().manual(), step.manual);
    }
    EXPECT_EQ(rig.document(), kText) << "nothing reached the field";

    // False means not consumed. The same key also closes the window and drops the last dictation,
    // which empties the menu of both voice items.
    EXPECT_FALSE(rig.type("<Cmd-v>")) << "a shortcut goes on to the application";
    EXPECT_FALSE(rig.windowOpen());
    EXPECT_FALSE(rig.controller().lastVoice());
    EXPECT_TRUE(rig.menuTitles().empty());
}

TEST(VoiceReviewWindow, confirmingANewDictationCommitsTheEditedText) {
    ReviewRig rig;
    rig.deliver(dictated(kText), true);
    ASSERT_TRUE(rig.windowOpen());
    EXPECT_EQ(rig.document(), "");
    // Piece 1 is "开会", so replacing it gives "今天" + "吃饭". The field stays empty until Enter
    // confirms.
    rig.model().select(1);
    rig.model().replace("吃饭", false);
    rig.type("<Enter>");
    EXPECT_FALSE(rig.windowOpen());
    EXPECT_EQ(rig.document(), "今天吃饭");
    ASSERT_TRUE(rig.controller().lastVoice());
    // The last dictation holds the text as confirmed, not as first dictated, so a later review
    // starts from the words in the field.
    EXPECT_EQ(rig.controller().lastVoice()->draft.text(), "今天吃饭");
}

TEST(VoiceReviewWindow, reviewingTheLastDictationUnchangedWritesNothingButRecordsTheRevisit) {
    ReviewRig rig;
    const VoiceReview first = dictated(kText);
    rig.deliver(first, false);
    // Discards the calls made by the delivery itself, so the check on writes sees only what the
    // review did.
    rig.field->clearCalls();

    rig.controller().performMenuAction(InputMenuAction::reviewLastVoice);
    ASSERT_TRUE(rig.windowOpen());
    EXPECT_EQ(rig.model().confirmLabel(), "更新原句");
    rig.type("<Return>");
    EXPECT_FALSE(rig.windowOpen());
    EXPECT_EQ(rig.document(), kText);
    EXPECT_TRUE(rig.writes().empty()) << "an unchanged review writes nothing";
    // Opened on the controller's own storage locations, so it reads what the delivery and the
    // confirmed review recorded.
    VoiceReviewStore store(*rig.controller().voiceTestLocations);
    EXPECT_EQ(store.performance(30, 1'800'000'100).inserted, 1) << "the first save counts as inserted once";

    // After a typed character the last dictation is gone and the action only closes.
    rig.type("a");
    EXPECT_FALSE(rig.controller().lastVoice());
    EXPECT_TRUE(rig.menuTitles().empty());
    // Taken after the close above; an equal count later proves that reviewLastVoice did not open a
    // window and close it again.
    const int shows = rig.window->shows;
    rig.controller().reviewLastVoice();
    EXPECT_EQ(rig.window->shows, shows);
    EXPECT_FALSE(rig.windowOpen());
}

// The window's actions name the review they belong to. An identifier that matches no open review
// must neither close the window, nor drop the recovery, nor touch the pasteboard.
TEST(VoiceReviewWindow, staleWindowActionsDoNothing) {
    ReviewRig rig;
    rig.link->recovery().retain(dictated(kText), std::nullopt);
    rig.controller().recoverVoice();
    ASSERT_TRUE(rig.windowOpen());
    const platform::Uuid stale = platform::Uuid::random();
    rig.controller().cancelVoiceReview(stale);
    rig.controller().copyRecoveredVoice(stale, kText);
    rig.controller().recoveryChanged(stale);
    EXPECT_TRUE(rig.windowOpen());
    EXPECT_TRUE(rig.link->recovery().draft());
    EXPECT_FALSE(rig.pasteboard->string());
}

}  // namespace
}  // namespace pinloom::testing

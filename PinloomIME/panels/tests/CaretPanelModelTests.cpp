/*
 * Drives the models of the candidate cell, the toast and the dictation panel without a display,
 * and compares the state they expose with worked-out numbers. Each rig owns a deterministic main
 * loop, so timers move when a test calls advance, and a fake measurer whose text widths can be
 * summed by hand. Tests feed input in through configure, show, update or mouse calls, advance the
 * clock, then read the cell's fields or the scene. The order of those steps matters, since holds,
 * fades and closing timers depend on the time elapsed before the next call. Rectangles have y
 * growing upwards, so "below the caret" means a smaller y.
 */
#include "PinloomIME/panels/model/CandidateSlotItemView.h"
#include "PinloomIME/panels/model/PinloomToastHUD.h"
#include "PinloomIME/panels/model/PinloomVoicePanel.h"
#include "PinloomIME/panels/tests/FakePanelMeasurer.h"

#include <gtest/gtest.h>

#include <limits>

namespace pinloom::panels {
namespace {

using testing::FakeMeasurer;
using testing::FixedScreens;

// Cells.

struct CellRig {
    // Declared before the cell, which is built from a reference to it, and therefore destroyed
    // after it.
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    FakeMeasurer measurer;
    int selected = 0;
    std::vector<CandidateItem> expanded, deleted;
    // The callbacks capture the rig's own address, so a rig must stay where it was constructed and
    // not be moved or copied.
    CandidateSlotItemView cell{*loop, [this] { ++selected; }};
    CellRig() {
        cell.onExpandFoldedCandidate = [this](const CandidateItem& item) { expanded.push_back(item); };
        cell.onDeleteCandidate = [this](const CandidateItem& item) { deleted.push_back(item); };
    }
    void configure(const CandidateItem& item, bool deletable = false, bool inSelectedRow = true,
                   std::optional<FontSpec> font = {}) {
        cell.configure(1, item, false, inSelectedRow, font, deletable, true, measurer, true);
    }
};

// The emoji group track makes the cell treat this item as folded, which is what arms the hold; the
// first test asserts that before relying on it.
CandidateItem folded() { return CandidateItem("e", "表情", CandidateTrack::emojiGroup(3), 1, 1, false); }

TEST(CandidateCell, holdExpandsOnceAndItsReleaseSelectsNothing) {
    CellRig rig;
    rig.configure(folded());
    ASSERT_TRUE(rig.cell.foldedCandidate);
    EXPECT_EQ(rig.cell.accessibilityHelp, "点按上屏，长按序号展开");
    rig.cell.mouseDown(false);
    // The hold fires somewhere after 0.3 s and by 0.35 s: this press lasts long enough to expand,
    // the next one is released just too early and counts as a plain click.
    rig.loop->advance(0.35);
    rig.cell.mouseUp(false);
    EXPECT_EQ(rig.expanded.size(), 1u);
    EXPECT_EQ(rig.selected, 0);

    rig.cell.mouseDown(false);
    rig.loop->advance(0.3);
    rig.cell.mouseUp(false);
    // The extra second shows that the release cancelled the pending hold; a timer left running
    // would expand a second time here.
    rig.loop->advance(1);
    EXPECT_EQ(rig.expanded.size(), 1u);
    EXPECT_EQ(rig.selected, 1);
}

TEST(CandidateCell, draggingOutCancelsTheHoldButTheReleaseStillSelects) {
    CellRig rig;
    rig.configure(folded());
    rig.cell.mouseDown(false);
    // Passing false reports the pointer as outside the cell. That ends the hold for this press, so
    // waiting a full second expands nothing, yet the release that follows still selects.
    rig.cell.mouseDragged(false);
    rig.loop->advance(1);
    rig.cell.mouseUp(false);
    EXPECT_TRUE(rig.expanded.empty());
    EXPECT_EQ(rig.selected, 1);
    // Hiding or reconfiguring during a press drops the hold too.
    rig.cell.mouseDown(false);
    rig.cell.setHidden(true);
    rig.loop->advance(1);
    EXPECT_TRUE(rig.expanded.empty());
}

TEST(CandidateCell, controlClickOffersDeletionOnlyForPersonalWords) {
    CellRig rig;
    const CandidateItem mine("w", "自造", CandidateTrack::learnedCode(), 1, 1, false);
    rig.configure(mine, true);
    EXPECT_EQ(rig.cell.accessibilityHelp, "右键可删除自造词");
    const auto menu = rig.cell.mouseDown(true);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title, "删除自造词");
    // The menu carries the item it was opened for, and deletion takes that item back, so the cell
    // can compare it with what it shows by then.
    EXPECT_TRUE(rig.cell.deleteFromMenu(menu->item));
    EXPECT_EQ(rig.deleted.size(), 1u);

    const CandidateItem other("o", "别的", CandidateTrack::aTrack(), 1, 1, false);
    rig.configure(other, false);
    EXPECT_FALSE(rig.cell.mouseDown(true));
    rig.cell.mouseUp(true);
    EXPECT_EQ(rig.selected, 0) << "a Control-click neither selects nor opens a menu";
    // The cell was reconfigured from the personal word to another one, so the old item is refused.
    // Without this, a menu left open while candidates change could delete a word the cell no
    // longer shows.
    EXPECT_FALSE(rig.cell.deleteFromMenu(mine)) << "a stale menu item does nothing";
}

TEST(CandidateCell, fontsColoursAndWidths) {
    CellRig rig;
    const CandidateItem date("d", "2026-12-31", CandidateTrack::dateTimeFormat("iso"), 1, 1, false);
    // A date candidate does not take the Serif 16 font passed in: its text run has no family name
    // and a size of 14.5.
    rig.configure(date, false, true, FontSpec{"Serif", 16});
    EXPECT_EQ(rig.cell.text.runs[1].font, (FontSpec{std::nullopt, 14.5, FontWeight::regular, true}));

    const CandidateItem rare("r", "\xF0\xA0\x80\x80好", CandidateTrack::aTrack(), 1, 1, false);  // U+20000
    rig.configure(rare, false, false);
    EXPECT_TRUE(rig.cell.text.runs[1].font.hanFallback);
    EXPECT_EQ(rig.cell.text.runs[0].color.token, ColorToken::clear) << "numbers outside the selected row are clear";
    // The indent equals the width of "1. ", three characters at 6 each, so wrapped lines start
    // under the text. The number is made clear rather than removed, which keeps this column the
    // same in rows that are not selected.
    EXPECT_EQ(rig.cell.text.headIndent, 18);
    // This character lies in the basic plane, so it needs no fallback font; the next one is beyond
    // U+FFFF and does.
    EXPECT_FALSE(containsSupplementaryIdeograph("好"));
    EXPECT_TRUE(containsSupplementaryIdeograph("\xF0\xB0\x80\x80"));  // U+30000

    CandidateItem badged("b", "我们", CandidateTrack::aTrack(), 1, 1, false, std::string("AB"));
    rig.configure(badged);
    // "1. " 18 + "我们" 32 + " AB" 15 in 10 pt: 65, plus 10.
    EXPECT_EQ(rig.cell.fourCharacterWidth, 75);
    EXPECT_EQ(rig.cell.text.runs[2].color.token, ColorToken::controlAccent);
    CandidateItem longer("l", "一二三四五六", CandidateTrack::aTrack(), 1, 1, false, std::string("AB"));
    rig.configure(longer);
    // Six ideographs at 16 would be 96, but the width stops at four of them, 64, which gives 92 in
    // total.
    EXPECT_EQ(rig.cell.fourCharacterWidth, 18 + 64 + 10) << "four characters, without the badge";

    rig.cell.frame = {0, 0, 40, 60};
    // The label still holds the six-character candidate. Its 30 points fit the number, 18, but not
    // the first ideograph as well, 18 + 16 = 34, so the text needs more than the single line of
    // 1.25 × 16 = 20.
    const Rect label = rig.cell.labelFrame(rig.measurer);
    EXPECT_EQ(label.x, 7);
    EXPECT_EQ(label.y, 4);
    EXPECT_EQ(label.width, 30);
    EXPECT_GT(label.height, 20) << "a narrow cell wraps";
}

// The toast.

struct ToastRig {
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    FakeMeasurer measurer;
    FixedScreens screens = FixedScreens::one({0, 0, 1440, 900}, {0, 0, 1440, 875});
    // Read through the callback given to the toast, so a test can set it after construction but
    // must do so before calling show.
    std::optional<CandidateWindowState> candidate;
    // Held by pointer so that a test can destroy the toast while the loop and its pending timers
    // live on.
    std::unique_ptr<PinloomToastHUD> toast =
        std::make_unique<PinloomToastHUD>(*loop, measurer, screens, [this] { return candidate; });
};

TEST(Toast, widthLevelAndPlacement) {
    ToastRig rig;
    rig.screens.layout.mouse = {300, 300};
    rig.toast->show("", std::nullopt, 1);
    // Without a caret the toast is centred on the visible frame, not at the mouse, 48 below its
    // top. Empty text would need only the 28 of padding, so 54 is the minimum width.
    EXPECT_EQ(rig.toast->scene().frame, (Rect{720 - 27, 875 - 34 - 48, 54, 34}));
    EXPECT_EQ(rig.toast->scene().level, WindowLevel::status);
    rig.toast->show(std::string(100, 'x'), Rect{500, 400, 2, 18}, 1);  // 675 pt of text
    // 675 + 28 exceeds the limit, so the width stops at 440.
    EXPECT_EQ(rig.toast->scene().frame, (Rect{500, 400 - 34 - 8, 440, 34}));
    // Below the caret the toast would start at 20 - 34 - 8 = -22, off the screen, so it goes
    // above. The width 68.5 is rounded up to 69.
    rig.toast->show("已添加", Rect{500, 20, 2, 18}, 1);  // 40.5 + 28
    EXPECT_EQ(rig.toast->scene().frame, (Rect{500, 20 + 18 + 8, 69, 34})) << "above a caret near the bottom";
    rig.toast->show("已添加", Rect{1430, 400, 2, 18}, 1);
    // Starting at 1430 the toast would end at 1499, past the right edge, so it is pushed back to
    // leave a margin of 10.
    EXPECT_EQ(rig.toast->scene().frame.x, 1440 - 69 - 10);
    EXPECT_TRUE(rig.toast->scene().ignoresMouse);
}

// At its first place the toast spans y 358 to 392 and overlaps the candidate panel in every case.
// Above and below are measured from the union of caret and panel: in the first case that reaches
// from 330 to 418, so above is 426. In the second, 426 + 34 = 460 passes the visible top of 440,
// so below is taken. Right and left change x alone and keep y at 358.
TEST(Toast, movesOutOfAVisibleCandidatePanelInTheGivenOrder) {
    struct Case {
        const char* name;
        Rect visible;
        Rect candidate;
        Point expected;
    };
    // Caret (500, 400, 2, 18); first place (500, 358); toast 69 × 34.
    const Case cases[] = {
        {"above the union", {0, 0, 1440, 875}, {500, 330, 300, 60}, {500, 418 + 8}},
        {"below when above has no room", {0, 0, 1440, 440}, {500, 330, 300, 60}, {500, 330 - 34 - 8}},
        {"right when neither fits", {0, 300, 1440, 160}, {480, 320, 300, 120}, {780 + 8, 358}},
        {"left when right does not fit", {0, 300, 790, 160}, {480, 320, 300, 120}, {480 - 69 - 8, 358}},
        {"stays when nothing fits", {450, 300, 340, 160}, {460, 320, 320, 120}, {500, 358}},
    };
    for (const auto& c : cases) {
        ToastRig rig;
        // Narrowing the visible frame is what rules places out. In the fourth case, right would
        // end at 788 + 69 = 857, past 790; in the last, left would start at 460 - 69 - 8 = 383,
        // before 450.
        rig.screens.layout.screens[0].visibleFrame = c.visible;
        rig.candidate = CandidateWindowState{true, WindowLevel::popUpMenu, c.candidate};
        rig.toast->show("已添加", Rect{500, 400, 2, 18}, 1);
        EXPECT_EQ((Point{rig.toast->scene().frame.x, rig.toast->scene().frame.y}), c.expected) << c.name;
        EXPECT_EQ(rig.toast->scene().level, WindowLevel::popUpMenu + 1) << c.name;
    }
    // The zero rectangle still counts for the level and the avoidance; no rectangle counts for neither.
    ToastRig rig;
    rig.screens.layout.mouse = {720, 800};
    rig.candidate = CandidateWindowState{true, WindowLevel::popUpMenu, {600, 780, 300, 60}};
    rig.toast->show("中", Rect{}, 1);
    EXPECT_EQ(rig.toast->scene().level, WindowLevel::popUpMenu + 1);
    // The toast starts centred at y 793 and overlaps the panel. Above would end at 848 + 34 = 882,
    // past 875, so it goes below. The zero rectangle must not stretch the union down to the
    // origin, or below would have no room.
    EXPECT_EQ(rig.toast->scene().frame.y, 780 - 34 - 8);
    rig.toast->show("中", std::nullopt, 1);
    EXPECT_EQ(rig.toast->scene().level, WindowLevel::status);
}

TEST(Toast, laterToastDecidesTheFadeAndAGoneToastDoesNothing) {
    ToastRig rig;
    rig.toast->show("一", std::nullopt, 2);
    rig.loop->advance(0.5);
    rig.toast->show("二", std::nullopt, 2);
    // 2.4 s after the first toast and 1.9 s after the second: the first one's timer would have run
    // out at 2 s, so it must no longer count.
    rig.loop->advance(1.9);
    EXPECT_TRUE(rig.toast->scene().visible);
    EXPECT_FALSE(rig.toast->scene().fading);
    rig.loop->advance(0.1);
    EXPECT_TRUE(rig.toast->scene().fading);
    EXPECT_EQ(rig.toast->scene().text, "二");
    rig.loop->advance(0.22);
    // Lets work queued by the end of the fade run before visibility is read.
    rig.loop->runUntilIdle();
    EXPECT_FALSE(rig.toast->scene().visible);

    // A toast shown during the fade stays.
    rig.toast->show("三", std::nullopt, 1);
    // The fade starts at 1 s, so the fourth toast arrives 0.1 s into it. The next 0.2 s pass the
    // moment the old fade would have finished, and that ending must not hide the new toast.
    rig.loop->advance(1.1);
    rig.toast->show("四", std::nullopt, 1);
    rig.loop->advance(0.2);
    rig.loop->runUntilIdle();
    EXPECT_TRUE(rig.toast->scene().visible);
    EXPECT_EQ(rig.toast->scene().alpha, 1);

    // The fourth toast's timer is still pending here. Advancing past it checks that the callback
    // does not reach the destroyed object.
    rig.toast.reset();
    EXPECT_NO_THROW(rig.loop->advance(5));
}

// The dictation bar.

struct VoiceRig {
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    FakeMeasurer measurer;
    FixedScreens screens = FixedScreens::one({0, 0, 1440, 900}, {0, 0, 1440, 875});
    // The panel gets these through callbacks, so a test can change them after the panel is built.
    bool screenReader = true, reduceMotion = false;
    PinloomVoicePanel panel{*loop, measurer, screens,
                            AccessibilitySettings{[this] { return screenReader; }, [this] { return reduceMotion; }},
                            [] { return 0.0; }};
    const Rect caret{300, 400, 2, 18};
};

TEST(VoicePanel, stateTable) {
    struct Case {
        const char* name;
        VoiceSessionState state;
        std::string preview;
        std::string status;
        bool microphoneHidden;
        std::string symbol;
        ColorToken tint;
        bool meterHidden;
        bool reviewHidden;
    };
    // A preview replaces the status text while listening but not while connecting, where "x" is
    // ignored in favour of the preparing text.
    const Case cases[] = {
        {"listening", VoiceSessionState::listening{0.5}, "", "可以说话了", false, "mic.fill", ColorToken::systemGreen,
         false, false},
        {"listening with preview", VoiceSessionState::listening{0.5}, "你好", "你好", false, "mic.fill",
         ColorToken::systemGreen, false, false},
        {"connecting", VoiceSessionState::connecting{}, "x", "准备中", false, "mic.slash.fill", ColorToken::systemRed,
         true, true},
        {"buffering", VoiceSessionState::buffering{}, "", "准备中", false, "mic.slash.fill", ColorToken::systemRed,
         true, true},
        {"finalizing", VoiceSessionState::finalizing{}, "", "正在收尾…", true, "", ColorToken::secondaryLabel, false,
         true},
        {"error", VoiceSessionState::error{"连接失败"}, "", "连接失败", true, "", ColorToken::secondaryLabel, false,
         true},
    };
    for (const auto& c : cases) {
        // A fresh rig for each row keeps the caret, texts and cues of one state from leaking into
        // the next.
        VoiceRig rig;
        rig.panel.update(c.state, VoiceTranscriptionMode::verbatim, c.preview, "按右 Option 结束", rig.caret);
        const auto& s = rig.panel.scene();
        EXPECT_TRUE(s.visible) << c.name;
        EXPECT_EQ(s.badgeText, " 逐字 ") << c.name;
        EXPECT_EQ(s.statusText, c.status) << c.name;
        EXPECT_EQ(s.microphoneHidden, c.microphoneHidden) << c.name;
        EXPECT_EQ(s.microphoneSymbol, c.symbol) << c.name;
        EXPECT_EQ(s.microphoneTint.token, c.tint) << c.name;
        EXPECT_EQ(s.meterHidden, c.meterHidden) << c.name;
        EXPECT_EQ(s.reviewButtonHidden, c.reviewHidden) << c.name;
        // The panel accepts the mouse exactly when the review button shows; otherwise clicks pass
        // through to what lies beneath.
        EXPECT_EQ(s.ignoresMouse, c.reviewHidden) << c.name;
    }
    VoiceRig rig;
    rig.panel.update(VoiceSessionState::listening{1}, VoiceTranscriptionMode::smart, "", "", rig.caret);
    // Going idle hides the panel but still takes over the new mode and hint, so the scene holds no
    // leftovers from the smart session.
    rig.panel.update(VoiceSessionState::idle{}, VoiceTranscriptionMode::verbatim, "", "提示", rig.caret);
    EXPECT_FALSE(rig.panel.scene().visible);
    EXPECT_EQ(rig.panel.scene().badgeText, " 逐字 ");
    EXPECT_EQ(rig.panel.scene().hintText, "提示");
    EXPECT_EQ(rig.panel.waveform().tint.token, ColorToken::secondaryLabel);
}

TEST(VoicePanel, widthPlacementCuesAndAnnouncements) {
    VoiceRig rig;
    rig.panel.update(VoiceSessionState::connecting{}, VoiceTranscriptionMode::smart, "", "", rig.caret);
    EXPECT_EQ(rig.panel.immediateDraws(), 1);
    rig.panel.update(VoiceSessionState::resuming{}, VoiceTranscriptionMode::smart, "", "", Rect{});
    rig.panel.update(VoiceSessionState::listening{0.2f}, VoiceTranscriptionMode::smart, "", "", Rect{});
    // Resuming adds no announcement after connecting, so a screen reader hears the preparing cue
    // once and then the cue to speak.
    EXPECT_EQ(rig.panel.announcements(), (std::vector<std::string>{"听写准备中", "可以说话了"}));
    const auto& s = rig.panel.scene();
    EXPECT_TRUE(s.meterAfterText);
    // "可以说话了" is 67.5 wide: ceil + 104 + 96.
    EXPECT_EQ(s.frame, (Rect{300, 400 - 46 - 8, 68 + 200, 46})) << "a zero rectangle keeps the last caret";
    rig.panel.update(VoiceSessionState::listening{0.2f}, VoiceTranscriptionMode::smart, std::string(200, 'a'), "",
                     Rect{300, 20, 2, 18});
    // 200 letters at 6.75 make 1350, so the width is held at 520. Below the caret y would be 20 -
    // 46 - 8 = -34, so the panel moves above it.
    EXPECT_EQ(rig.panel.scene().frame, (Rect{300, 20 + 18 + 8, 520, 46}));
    rig.panel.update(VoiceSessionState::finalizing{}, VoiceTranscriptionMode::smart, "", "", rig.caret);
    // The text is 60.75 wide; the sum used while listening would give 61 + 200 = 261, so this
    // state does not reserve all of that room.
    EXPECT_EQ(rig.panel.scene().frame.width, 230);
    EXPECT_EQ(PinloomVoicePanel::origin({}, {230, 46}, rig.screens.layout), (Point{720 - 115, 80}));
}

TEST(VoicePanel, finishingKeepsAPreviewButRenamesACueTitle) {
    VoiceRig rig;
    rig.panel.update(VoiceSessionState::listening{0.2f}, VoiceTranscriptionMode::smart, "", "提示", rig.caret);
    // Copied before the call, because the shorter title must not resize the panel while it
    // finishes.
    const Rect frame = rig.panel.scene().frame;
    rig.panel.showFinishing();
    EXPECT_EQ(rig.panel.scene().statusText, "语音输入");
    EXPECT_EQ(rig.panel.scene().hintText, "");
    EXPECT_TRUE(rig.panel.scene().reviewButtonHidden);
    EXPECT_TRUE(rig.panel.scene().ignoresMouse);
    EXPECT_EQ(rig.panel.scene().frame, frame);
    rig.panel.update(VoiceSessionState::listening{0.2f}, VoiceTranscriptionMode::smart, "你好", "", rig.caret);
    rig.panel.showFinishing();
    EXPECT_EQ(rig.panel.scene().statusText, "你好");
}

TEST(VoicePanel, reviewOfferClosesAfterSixSecondsAndANewOfferRestartsThem) {
    VoiceRig rig;
    int clicks = 0;
    rig.panel.showReviewOffer(rig.caret, [&] { ++clicks; });
    ASSERT_TRUE(rig.panel.reviewWindow());
    EXPECT_EQ(rig.panel.reviewWindow()->frame, (Rect{300, 400 - 38 - 8, 106, 38}));
    rig.panel.clickReviewOffer();
    EXPECT_EQ(clicks, 1);
    rig.loop->advance(4);
    rig.panel.showReviewOffer(rig.caret, [&] { ++clicks; });
    // 8 s after the first offer and 4 s after the second. The first offer's timer would have
    // closed the window at 6 s, so showing a new offer has to replace it.
    rig.loop->advance(4);
    EXPECT_TRUE(rig.panel.reviewWindow()) << "the second offer has its own 6 s";
    rig.loop->advance(2);
    EXPECT_FALSE(rig.panel.reviewWindow());
}

TEST(VoicePanel, paragraphProgressPulsesTheStarUnlessMotionIsReduced) {
    VoiceRig rig;
    rig.panel.showParagraphProgress("正在润色…", rig.caret);
    const auto& s = rig.panel.scene();
    EXPECT_EQ(s.badgeText, " AI ");
    EXPECT_EQ(s.hintText, "完成后自动替换 · Esc 取消");
    EXPECT_FALSE(s.starHidden);
    EXPECT_TRUE(s.meterHidden);
    const auto& animations = rig.panel.starLayer().animations;
    ASSERT_TRUE(animations.contains("paragraphProgress"));
    const LayerAnimation pulse = animations.at("paragraphProgress");
    EXPECT_EQ(pulse, (LayerAnimation{"opacity", 1, 0.32, 0.76, AnimationTiming::easeInEaseOut, true, true}));
    EXPECT_DOUBLE_EQ(pulse.valueAt(0), 1);
    EXPECT_DOUBLE_EQ(pulse.valueAt(0.76), 0.32);
    // Halfway through, the symmetric easing curve is at its midpoint: (1 + 0.32) / 2 = 0.66.
    EXPECT_NEAR(pulse.valueAt(0.38), 0.66, 1e-9);
    EXPECT_DOUBLE_EQ(pulse.valueAt(1.52), 1) << "it reverses and repeats";
    // Hiding has to remove the animation as well, since a repeating pulse does not end by itself.
    rig.panel.hide();
    EXPECT_TRUE(rig.panel.starLayer().animations.empty());

    rig.reduceMotion = true;
    rig.panel.showParagraphProgress("正在润色…", rig.caret);
    EXPECT_TRUE(rig.panel.starLayer().animations.empty());
}

TEST(VoicePanel, meterBarsClampAndGlide) {
    // The function supplies the jitter added to the level; a constant makes the bar heights
    // predictable. The level 1.4 is clamped to 1 before the jitter is added.
    VoiceWaveformView meter([] { return 0.08; });
    meter.update(true, {ColorToken::systemGreen}, 1.4f);
    // Level 1 + 0.08, × 14: middle target min(15.12 + 4, 18) = 18, glides 55 % from 10.
    EXPECT_DOUBLE_EQ(meter.heights[2], 0.55 * 18 + 0.45 * 10);
    VoiceWaveformView quiet([] { return 0.0; });
    quiet.update(true, {ColorToken::systemGreen}, -0.2f);
    EXPECT_DOUBLE_EQ(quiet.heights[0], 4);
    // When inactive, the target is the resting height of 4 even at level 1. The glide continues
    // from the previous result: 0.55 × 4 + 0.45 × 10 = 6.7, then 2.2 + 0.45 × 6.7 = 5.215.
    quiet.update(false, {ColorToken::systemBlue}, 1);
    EXPECT_DOUBLE_EQ(quiet.heights[2], 0.55 * 4 + 0.45 * (0.55 * 4 + 0.45 * 10));
    VoiceWaveformView broken([] { return 0.0; });
    // Comparisons with NaN are false, so an ordinary clamp would let it through, and each later
    // glide would carry it on from the previous height.
    broken.update(true, {ColorToken::systemGreen}, std::numeric_limits<float>::quiet_NaN());
    EXPECT_DOUBLE_EQ(broken.heights[2], 0.55 * 4 + 0.45 * 10) << "a level that is not a number counts as silence";
    // Five bars, 3 wide and 5.5 apart, span 22 + 3 = 25 and leave 0.5 on each side of the 26.
    const auto bars = quiet.barFrames({26, 18});
    EXPECT_DOUBLE_EQ(bars[0].x, 0.5);
    EXPECT_DOUBLE_EQ(bars[4].x, 0.5 + 22);
    EXPECT_DOUBLE_EQ(bars[0].width, 3);
}

}  // namespace
}  // namespace pinloom::panels

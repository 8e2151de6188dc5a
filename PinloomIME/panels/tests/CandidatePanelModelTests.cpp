/*
 * Checks the candidate panel's layout, placement, actions and settings without a window system, by
 * reading back its scene, its cells and the actions it sends. The helpers turn words into a
 * snapshot and a list, and a PanelRig presents them with a fake measurer and fixed screens, so
 * that widths and positions can be worked out by hand. Frames inside the canvas have y growing
 * downwards, while the window frame has y growing upwards from the bottom of the screen. The last
 * test uses a stored settings suite and change notices instead of the rig.
 */
#include "PinloomCore/storage/InputPreferences.h"
#include "PinloomIME/panels/model/PinloomCandidatePanel.h"
#include "PinloomIME/panels/tests/FakePanelMeasurer.h"
#include "platform/AtomicFile.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

namespace pinloom::panels {
namespace {

using testing::FakeMeasurer;
using testing::FixedScreens;

CandidateItem word(const std::string& id, const std::string& text) {
    return CandidateItem(id, text, CandidateTrack::aTrack(), 1.0, 1, false);
}

// Ids run c0, c1 and so on, which lets a test name one word as deletable by its id.
std::vector<CandidateItem> words(int count, const std::string& text = "我们") {
    std::vector<CandidateItem> items;
    for (int i = 0; i < count; ++i) items.push_back(word("c" + std::to_string(i), text));
    return items;
}

CandidateBarSnapshot snapshotOf(std::vector<CandidateItem> all, std::optional<CandidateChoiceGroup> group = {}) {
    // The first row takes five words at most; the bound keeps a shorter list from being read past
    // its end, so two words give two.
    std::vector<CandidateItem> first(all.begin(),
                                     all.begin() + std::min<std::ptrdiff_t>(5, std::ptrdiff_t(all.size())));
    return CandidateBarSnapshot(EngineState{}, "wo", std::nullopt, first, all, all, {}, false, false, group,
                                std::nullopt, {});
}

MacCandidateList listOf(const CandidateBarSnapshot& snapshot, bool expanded,
                        std::vector<CandidateFilter> options = {}) {
    MacCandidateList list;
    list.snapshot = snapshot;
    list.options = std::move(options);
    list.expanded = expanded;
    list.reload();
    return list;
}

// The panel is built from the loop, the measurer and the screens, so these must stay declared
// above it: members are constructed in order of declaration and destroyed in reverse.
struct PanelRig {
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    FakeMeasurer measurer;
    FixedScreens screens = FixedScreens::one({0, 0, 1440, 900}, {0, 0, 1440, 875});
    PinloomCandidatePanel panel{*loop, std::nullopt, measurer, screens};
    std::vector<MacCandidateAction> actions;
    const Rect screen{0, 0, 1440, 875};

    PanelRig() { install(); }
    // The handler points at this rig, so the rig must stay where it was built. An empty
    // composition clears the handler, and a rig that is to collect actions after one has to call
    // this again.
    void install() {
        panel.onAction = [this](const MacCandidateAction& action) { actions.push_back(action); };
    }
    void present(const MacCandidateList& list, Rect caret = {100, 500, 2, 18}, std::optional<bool> mode = {},
                 std::set<std::string> deletable = {}) {
        panel.present(list.snapshot, list, deletable, mode, caret, screen);
    }
};

TEST(CandidatePanelLayout, collapsedBarWithoutHeaderReservesTheDisclosureAtItsEnd) {
    PanelRig rig;
    const auto list = listOf(snapshotOf(words(8)), false);
    rig.present(list);
    const auto& s = rig.panel.scene();
    ASSERT_TRUE(s.visible);
    EXPECT_EQ(s.gridTop, 5);
    // Cell: "1. " is 18 wide at 12 pt, "我们" 32 at 16 pt: natural 50 + 10 = 60 < cellWidth 63 - 2.
    // Width (61 + 2) × 5 + 14 + 26 = 355; pitch (355 - 40) / 5 = 63.
    EXPECT_EQ(s.windowFrame, (Rect{100, 500 - 40 - 6, 355, 40}));
    // The height is the grid top 5, one row of 30 and 5 below it.
    EXPECT_EQ(s.canvasSize, (Size{355, 40}));
    EXPECT_DOUBLE_EQ(s.pitch, 63);
    EXPECT_FALSE(s.disclosure.hidden);
    // The button starts at x 324 and the fifth cell ends at 4 × 63 + 7 + 61 = 320, so the two stay
    // 4 apart.
    EXPECT_EQ(s.disclosure.frame, (Rect{355 - 7 - 24, 9, 24, 21}));
    EXPECT_EQ(s.disclosure.symbol, "chevron.down");
    EXPECT_EQ(s.disclosure.tooltip, "展开更多候选（↓）");
    EXPECT_TRUE(s.dividerHidden);
    ASSERT_EQ(rig.panel.cells().size(), 5u);
    EXPECT_EQ(rig.panel.cells()[0]->frame, (Rect{7, 5, 61, 28}));
    EXPECT_EQ(rig.panel.cells()[4]->frame, (Rect{4 * 63 + 7, 5, 61, 28}));
    EXPECT_FALSE(s.showsHorizontalScroller);
}

TEST(CandidatePanelLayout, shortBarThatCannotExpandHasNoDisclosureAndTheMinimumWidth) {
    PanelRig rig;
    rig.present(listOf(snapshotOf(words(2, "我")), false));
    const auto& s = rig.panel.scene();
    // Without the button, the 26 that the longer bar reserves for it drops out of the width.
    EXPECT_TRUE(s.disclosure.hidden);
    // (cellWidth 47 - 2 + 2) × 5 + 14 = 249 is wider than 174.
    EXPECT_EQ(s.windowFrame.width, 249);
    // The width counts five columns although only two cells are filled.
    EXPECT_EQ(rig.panel.cells().size(), 2u);
}

TEST(CandidatePanelLayout, expandedGridWithFilterStripPagesAndPills) {
    PanelRig rig;
    auto snapshot = snapshotOf(words(60));
    const std::vector<CandidateFilter> options{CandidateFilter::all(), CandidateFilter::length(2),
                                               CandidateFilter::length(1)};
    auto list = listOf(snapshot, true, options);
    // With 25 words to a page, index 30 lies on the second page (25 to 49) and 60 words make three
    // pages, so both page buttons are enabled.
    list.selectedIndex = 30;
    rig.present(list);
    const auto& s = rig.panel.scene();
    EXPECT_EQ(s.gridTop, 29);
    EXPECT_FALSE(s.dividerHidden);
    EXPECT_EQ(s.pages.text, "2/3");
    EXPECT_TRUE(s.previous.enabled);
    EXPECT_TRUE(s.next.enabled);
    EXPECT_EQ(s.disclosure.symbol, "chevron.up");
    EXPECT_EQ(s.disclosure.accessibilityLabel, "收起候选（Esc）");
    // Filter column 72; four-character width of "1. 我们" (badge-free) is 50 + 10 = 60.
    // Natural (61 + 2) × 5 + 72 = 387.
    const double width = s.windowFrame.width;
    EXPECT_EQ(width, 387);
    EXPECT_EQ(s.allButton.frame, (Rect{width - 58, 29, 54, 22}));
    EXPECT_TRUE(s.allButton.on);
    EXPECT_FALSE(s.allButton.hidden);
    ASSERT_EQ(s.pills.size(), 2u);
    EXPECT_EQ(s.pills[0].text, "二字");
    // Pill frames are relative to the scroll area, not the canvas: the second pill lies one step
    // of 23 down, its height of 22 and a gap of 1.
    EXPECT_EQ(s.pills[1].frame, (Rect{0, 23, 54, 22}));
    // The scroll area begins one step below the button for all, at 52, and is 184 - 29 - 25 = 130
    // high, so it ends at 182, 2 above the bottom of the canvas.
    EXPECT_EQ(s.filterScrollFrame, (Rect{width - 58, 29 + 23, 54, s.canvasSize.height - 29 - 25}));
    // Five rows of 30 under the header: 5 + 29 + 150.
    EXPECT_EQ(s.canvasSize.height, 184);
    // The index comes to 6, which is in the second row of five, so y is 59.
    EXPECT_EQ(rig.panel.cells()[25 + 6 - 25]->frame.y, 29 + 30);

    // Pills are counted without the option for all, so 0 means options[1], the two-character
    // filter. -1 stands for all, and 7 names no pill and sends nothing, which is why three calls
    // give two actions.
    rig.panel.chooseFilter(0);
    rig.panel.chooseFilter(-1);
    rig.panel.chooseFilter(7);
    ASSERT_EQ(rig.actions.size(), 2u);
    EXPECT_EQ(rig.actions[0], MacCandidateAction{MacCandidateAction::Filter{CandidateFilter::length(2)}});
    EXPECT_EQ(rig.actions[1], MacCandidateAction{MacCandidateAction::Filter{CandidateFilter::all()}});

    // Index 0 brings back the first page, which has no page before it. The options are unchanged,
    // so the second presentation must not build the pills again.
    list.selectedIndex = 0;
    rig.present(list);
    EXPECT_FALSE(rig.panel.scene().previous.enabled);
    EXPECT_EQ(rig.panel.pillBuilds(), 1) << "the same options reuse their pills";
}

TEST(CandidatePanelLayout, expandedPanelNeverShrinksUntilCollapsed) {
    PanelRig rig;
    auto list =
        listOf(snapshotOf(words(12, "握手言和之道")), true, {CandidateFilter::all(), CandidateFilter::length(2)});
    rig.present(list);
    const Size big{rig.panel.scene().windowFrame.width, rig.panel.scene().windowFrame.height};
    EXPECT_EQ(rig.panel.expandedMinimumSize(), big);
    auto shorter = listOf(snapshotOf(words(3, "我")), true, {CandidateFilter::all(), CandidateFilter::length(2)});
    // Three one-character words need less room than twelve six-character ones, yet the panel keeps
    // the larger frame while it stays expanded.
    rig.present(shorter);
    EXPECT_EQ(rig.panel.scene().windowFrame.width, big.width);
    EXPECT_EQ(rig.panel.scene().windowFrame.height, big.height);
    // One collapsed presentation resets the minimum to zero. The same short list, expanded again,
    // then gets its own smaller width.
    rig.present(listOf(snapshotOf(words(8)), false));
    EXPECT_EQ(rig.panel.expandedMinimumSize(), (Size{0, 0}));
    rig.present(shorter);
    EXPECT_LT(rig.panel.scene().windowFrame.width, big.width);
}

TEST(CandidatePanelLayout, dateListHasTwoColumnsOfEqualRowsSizedByTheirText) {
    PanelRig rig;
    std::vector<CandidateItem> dates;
    for (int i = 0; i < 5; ++i)
        dates.emplace_back("d" + std::to_string(i), i == 2 ? "2026年12月31日 星期四" : "2026-12-31",
                           CandidateTrack::dateTimeFormat("f"), 1.0, 1, false);
    auto list = listOf(snapshotOf(dates, CandidateChoiceGroup::date), true);
    rig.present(list);
    const auto& s = rig.panel.scene();
    // Five dates in two columns take three rows, the last one half filled.
    ASSERT_EQ(s.rowHeights.size(), 3u);
    EXPECT_EQ(s.rowHeights[0], s.rowHeights[1]);
    EXPECT_EQ(s.rowHeights[1], s.rowHeights[2]);
    // Widest label: "3. " (18) + "2026" 4 × 7.25 + "年12月31日" … in 14.5 pt monospaced digits.
    const auto& cells = rig.panel.cells();
    // The third date is the longest and sets the width of both columns: its measured width rounded
    // up, plus 18, plus 2 for the gap, taken twice, plus 14 for the sides. 174 is the least width.
    const double widest = std::ceil(rig.measurer.naturalSize(cells[2]->text).width) + 18;
    EXPECT_EQ(s.windowFrame.width, std::max(174.0, (widest + 2) * 2 + 14));
    EXPECT_EQ(cells[2]->frame.x, 7);
    EXPECT_EQ(cells[3]->frame.x, 7 + s.pitch);
    EXPECT_EQ(cells[0]->text.runs[1].font, (FontSpec{std::nullopt, 14.5, FontWeight::medium, true}));
}

TEST(CandidatePanelLayout, placementAtEachScreenEdge) {
    struct Case {
        const char* name;
        Rect caret;
        Point expected;  // for a 355 × 40 panel on (0, 0, 1440, 875)
    };
    // Below the caret means y = 400 - 40 - 6 = 354. At caret y 20 that would be -26, off the
    // screen, so the panel goes above: 20 + 18 + 6 = 44. At 900 the panel would reach 894, past
    // the top at 875, so it is held at 827. On the right, 1400 + 355 passes 1440 and x becomes
    // 1077. Without a caret the panel is put 8 right of the mouse and 16 below it.
    const Case cases[] = {
        {"middle: 6 below the caret", {500, 400, 2, 18}, {500, 354}},
        {"bottom: above the caret", {500, 20, 2, 18}, {500, 44}},
        {"right: pulled in 8", {1400, 400, 2, 18}, {1440 - 355 - 8, 354}},
        {"left: pushed in 8", {-30, 400, 2, 18}, {8, 354}},
        {"top: held 8 below the top", {500, 900, 2, 18}, {500, 875 - 40 - 8}},
        {"no caret: beside the mouse", {0, 0, 0, 0}, {708, 300 - 40 - 16}},
    };
    for (const auto& c : cases) {
        // A new rig for each case starts the count of mouse queries at zero and carries no size
        // over from the case before.
        PanelRig rig;
        rig.screens.layout.mouse = {700, 300};
        rig.present(listOf(snapshotOf(words(8)), false), c.caret);
        const auto& f = rig.panel.scene().windowFrame;
        EXPECT_EQ((Point{f.x, f.y}), c.expected) << c.name;
        EXPECT_EQ(rig.screens.mouseQueries, c.caret.isZero() ? 1 : 0) << c.name << ": the mouse only without a caret";
    }
    // A panel larger than the screen keeps the lower-left margins.
    EXPECT_EQ(PinloomCandidatePanel::panelOrigin({500, 300}, {10, 10, 2, 18}, {0, 0, 400, 200}, {}), (Point{8, 8}));
}

TEST(CandidatePanelLayout, screenFrameOnTwoScreens) {
    FixedScreens source;
    // This refers to the layout inside the source, so the mouse set for a case reaches both
    // overloads below.
    ScreenLayout& screens = source.layout;
    // The second screen begins at the right edge of the main one and 200 lower, so it spans x 1440
    // to 3360 and y -200 to 880, and a valid point on it may have a negative y.
    screens.screens = {{{0, 0, 1440, 900}, {0, 0, 1440, 875}}, {{1440, -200, 1920, 1080}, {1440, -200, 1920, 1050}}};
    screens.mainIndex = 0;
    struct Case {
        const char* name;
        Point point, mouse;
        Rect expected;
        bool asksForTheMouse;
    };
    const Case cases[] = {
        {"on the second screen", {1500, 0}, {2000, 100}, {1440, -200, 1920, 1050}, false},
        {"on the main screen", {10, 10}, {2000, 100}, {0, 0, 1440, 875}, false},
        {"on no screen: the mouse's", {-500, -500}, {2000, 100}, {1440, -200, 1920, 1050}, true},
        {"the mouse on none either: the main one", {-500, -500}, {-500, -500}, {0, 0, 1440, 875}, true},
    };
    for (const auto& c : cases) {
        screens.mouse = c.mouse;
        source.mouseQueries = 0;
        EXPECT_EQ(PinloomCandidatePanel::screenFrame(c.point, screens), c.expected) << c.name;
        EXPECT_EQ(PinloomCandidatePanel::screenFrame(c.point, source), c.expected) << c.name;
        // The layout already carries a mouse position, so only the overload taking the source can
        // raise the count. It must do so just when no screen holds the point.
        EXPECT_EQ(source.mouseQueries, c.asksForTheMouse ? 1 : 0) << c.name;
    }
    EXPECT_EQ(PinloomCandidatePanel::screenFrame({0, 0}, ScreenLayout{}), ScreenLayout::fallbackFrame);
}

TEST(CandidatePanelLayout, headerTextsOfChoicesSegmentsAndSelections) {
    PanelRig rig;
    auto snapshot = snapshotOf(words(8));
    snapshot.choiceGroup = CandidateChoiceGroup::english;
    snapshot.selectedSegments = {"一二三四五六七八九十"};
    rig.present(listOf(snapshot, false));
    // Taken as a copy, and assigned again after the next presentation.
    auto s = rig.panel.scene();
    EXPECT_FALSE(s.closeChoices.hidden);
    EXPECT_EQ(s.closeChoices.text, "英文 \u00D7");
    EXPECT_EQ(s.closeChoices.accessibilityLabel, "返回原候选");
    EXPECT_EQ(s.closeChoices.tooltip, "返回原候选并保留拼写");
    // The segment has ten characters and the button shows the first eight.
    EXPECT_EQ(s.undoSegment.text, "撤回「一二三四五六七八」");
    // The header row moves the grid from 5 down to 29.
    EXPECT_EQ(s.gridTop, 29);
    EXPECT_EQ(s.closeChoices.frame.x, 7);

    // The last argument puts the panel in selection mode with everything selected, which brings
    // the badge, dims the reading and leaves no cell highlighted.
    rig.present(listOf(snapshotOf(words(3)), false), {100, 500, 2, 18}, true);
    s = rig.panel.scene();
    EXPECT_EQ(s.badge.text, "已全选 · ⌫删 · Esc取消");
    EXPECT_EQ(s.badge.background.token, ColorToken::controlAccent);
    EXPECT_EQ(s.reading.alpha, 0.65);
    EXPECT_TRUE(s.undoSegment.hidden);
    EXPECT_TRUE(s.disclosure.hidden);
    EXPECT_FALSE(rig.panel.cells()[0]->background.token == ColorToken::controlAccent)
        << "nothing is selected in selection mode";
}

TEST(CandidatePanelActions, emptyCompositionHidesAndClearsTheHandler) {
    PanelRig rig;
    rig.panel.presentingSessionID = platform::Uuid::random();
    rig.present(listOf(snapshotOf(words(3)), false));
    // A default snapshot has no composition, which is what makes the panel hide.
    CandidateBarSnapshot empty;
    MacCandidateList list;
    rig.panel.present(empty, list, {}, std::nullopt, {100, 500, 2, 18}, rig.screen);
    EXPECT_FALSE(rig.panel.scene().visible);
    EXPECT_FALSE(rig.panel.onAction);
    EXPECT_FALSE(rig.panel.presentingSessionID);
    // The call must do nothing once the handler is cleared. The rig's own list staying empty shows
    // that the old handler is not reached either.
    rig.panel.nextPage();
    EXPECT_TRUE(rig.actions.empty());
}

TEST(CandidatePanelActions, downwardScrollTogglesOnlyTheCollapsedBar) {
    PanelRig rig;
    rig.present(listOf(snapshotOf(words(8)), false));
    // A positive vertical delta is upwards. The result tells whether the panel took the event as a
    // toggle; false leaves it to ordinary scrolling.
    EXPECT_FALSE(rig.panel.scrollWheel(0, 120)) << "upwards scrolls";
    // 200 sideways outweighs 120 downwards, so this does not count as a downward scroll.
    EXPECT_FALSE(rig.panel.scrollWheel(-200, -120)) << "mostly sideways scrolls";
    EXPECT_TRUE(rig.panel.scrollWheel(0, -120));
    ASSERT_EQ(rig.actions.size(), 1u);
    EXPECT_EQ(rig.actions[0], MacCandidateAction{MacCandidateAction::Toggle{}});

    rig.present(listOf(snapshotOf(words(40)), true));
    EXPECT_FALSE(rig.panel.scrollWheel(0, -120)) << "the expanded grid scrolls";
    EXPECT_EQ(rig.actions.size(), 1u);
}

TEST(CandidatePanelActions, cellsSendTheirItemsAndButtonsTheirActions) {
    PanelRig rig;
    auto items = words(8);
    // Changed before the snapshot copies the items, so the actions carry the very item the test
    // compares with.
    items[1].text = "是";
    rig.present(listOf(snapshotOf(items), false), {100, 500, 2, 18}, std::nullopt, {"c1"});
    auto& cell = rig.panel.cell(1);
    cell.mouseDown(false);
    cell.mouseUp(false);
    ASSERT_TRUE(cell.contextMenu());
    EXPECT_TRUE(cell.deleteFromMenu(items[1]));
    rig.panel.previousPage();
    rig.panel.undoSelectedSegment();
    rig.panel.closeCandidateChoices();
    // Five actions in the order of the calls: the click, the menu's delete, the page, the undo and
    // the close. Press and release together make one Select.
    ASSERT_EQ(rig.actions.size(), 5u);
    EXPECT_EQ(rig.actions[0], MacCandidateAction{MacCandidateAction::Select{items[1]}});
    EXPECT_EQ(rig.actions[1], MacCandidateAction{MacCandidateAction::DeleteUserWord{items[1]}});
    EXPECT_EQ(rig.actions[2], MacCandidateAction{MacCandidateAction::Page{-1}});
    EXPECT_EQ(rig.actions[4], MacCandidateAction{MacCandidateAction::CloseChoices{}});
}

}  // namespace
}  // namespace pinloom::panels

namespace pinloom::panels {
namespace {

// The font and the reading switch are read once, not on every key: a change reaches the panel by the
// settings' change notice, whether the settings store in this process made it or another process
// rewrote the suite and posted the notice.
TEST(CandidatePanelSettings, aStoredChangeReachesTheNextKeyByItsNoticeAndKeysDoNotRereadTheFile) {
    // The user folders are redirected before the standard store is asked for, so the test writes
    // its suite in the temporary folder.
    pinloom::testing::TempDir dir;
    pinloom::testing::useUserFoldersIn(dir);
    pinloom::testing::processRuntimeDirectory();
    auto loop = platform::MainLoop::deterministic();
    FakeMeasurer measurer;
    const auto screens = FixedScreens::one({0, 0, 1440, 900}, {0, 0, 1440, 875});
    auto store = platform::UserDefaults::standard();
    // The last argument answers whether a font family exists, with yes for any name but one, so
    // the result does not depend on the fonts installed.
    PinloomCandidatePanel panel(*loop, store, measurer, screens,
                                [](const std::string& family) { return family != "Missing Sans"; });
    const auto list = listOf(snapshotOf(words(8)), false);
    // One call stands for one key: it presents the same list again and returns whether the reading
    // is hidden and which family the first cell's last run uses.
    const auto shown = [&] {
        panel.present(list.snapshot, list, {}, std::nullopt, {100, 500, 2, 18}, {0, 0, 1440, 875});
        return std::pair{panel.scene().reading.hidden, panel.cell(0).text.runs.back().font.family};
    };
    // Keys are typed until the notice has come, with a time limit.
    const auto untilShown = [&](bool readingHidden, std::optional<std::string> family) {
        // A notice arrives at its own time, so each pass types another key and sleeps 5 ms. The
        // final call decides, so a change that comes just at the deadline still counts.
        const auto deadline = std::chrono::steady_clock::now() + pinloom::testing::kPatience;
        while (shown() != std::pair{readingHidden, family} && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return shown() == std::pair{readingHidden, family};
    };
    EXPECT_EQ(shown(), (std::pair{true, std::optional<std::string>()}));

    store.setString(PinloomCandidatePanel::fontFamilyKey, "DejaVu Sans");
    FullPinyinPreviewPreference::setEnabled(true);
    EXPECT_TRUE(untilShown(false, "DejaVu Sans"));
    // The notices of both writes have come (the centre delivers in order) and been taken.
    {
        std::mutex mutex;
        std::condition_variable delivered;
        bool seen = false;
        // The marker is posted after both writes, so its arrival means that their notices are no
        // longer on the way. A late one would make the panel read the rewritten file below and
        // spoil the check that keys alone do not.
        auto marker = platform::NotificationCenter::shared().observe("pinloom.test.panelSettingsMarker", [&] {
            std::lock_guard lock(mutex);
            seen = true;
            delivered.notify_all();
        });
        platform::NotificationCenter::shared().post("pinloom.test.panelSettingsMarker");
        std::unique_lock lock(mutex);
        // The predicate covers a marker delivered before the wait begins, which would otherwise be
        // missed.
        ASSERT_TRUE(delivered.wait_for(lock, pinloom::testing::kPatience, [&] { return seen; }));
    }
    // This key also takes up a notice that is still pending, so the panel is settled before the
    // file changes.
    EXPECT_EQ(shown(), (std::pair{false, std::optional<std::string>("DejaVu Sans")}));

    // The suite rewritten behind the store's back, with no notice: keys keep what they read.
    const std::string suite = store.filePath();
    // The new suite holds the font key alone. Once it is read, the reading switch counts as unset
    // and the reading is hidden again.
    const std::string changed = R"({"pinloom.mac.candidateFontFamily.v1":"Noto Sans"})";
    platform::writeFileAtomically(suite, changed);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(shown(), (std::pair{false, std::optional<std::string>("DejaVu Sans")}));

    // Another process posts the notice: the next keys read the file.
    pinloom::testing::Child poster(
        {std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-notify", "post", store.didChangeNotification()});
    // The poster's exit does not mean that its notice has been taken up here, so the next check
    // polls.
    EXPECT_EQ(poster.wait(pinloom::testing::kPatience), 0);
    EXPECT_TRUE(untilShown(true, "Noto Sans"));

    // A family this system lacks, then none: the system's font.
    store.setString(PinloomCandidatePanel::fontFamilyKey, "Missing Sans");
    // A rejected family gives the same result as none stored: the run carries no family.
    EXPECT_TRUE(untilShown(true, std::nullopt));
}

}  // namespace
}  // namespace pinloom::panels

// The Qt views offscreen: the drawn widgets take the models' frames and texts, and each panel is
// written as a PNG into build/panel-screenshots/ for a person to look at.
#include "PinloomCore/model/ReadingPreview.h"
#include "PinloomIME/panels/qt/QtCandidatePanel.h"
#include "PinloomIME/panels/qt/QtCaretPanels.h"
#include "PinloomIME/panels/qt/QtPanels.h"
#include "PinloomIME/panels/tests/FakePanelMeasurer.h"
#include "PinloomIME/tests/CandidatePanelContract.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#if defined(PINLOOM_SANITIZED)
// Fontconfig keeps its font caches for the life of the process and never frees them; only those are
// excused from the leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace pinloom::panels::qt {
namespace {

// Hands out the one QApplication these view tests share, built on the first call and never
// deleted. argc, name and argv are static because Qt keeps referring to them for as long as the
// application lives.
QApplication& application() {
    static int argc = 1;
    static char name[] = "PinloomPanelsTests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The final 0 keeps a platform already named in the environment. The call has to come
        // before the constructor, which picks the platform plugin.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* made = new QApplication(argc, argv);
        // Qt's font database needs an application object, so the candidate font is loaded after it
        // and before a test measures or draws text.
        PanelFonts::loadCandidateHanFont(PINLOOM_CANDIDATE_HAN_FONT);
        return made;
    }();
    return *app;
}

// Creates the folder on each call; create_directories accepts one that is already there, so tests
// can run in any order.
std::string screenshotPath(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(PINLOOM_BINARY_DIR) / "panel-screenshots";
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

// The casts drop fractions toward zero: a width of 44.7 becomes 44. Widget geometry is compared
// after this same truncation.
QRect qrect(const Rect& r) { return QRect(int(r.x), int(r.y), int(r.width), int(r.height)); }

// Builds a presentation from bare texts. Ids follow the position (c0, c1, ...), the second item
// alone carries "wo", and the raw input stays "wouivsgorf" whatever the texts are.
CandidatePresentation presentationOf(std::vector<std::string> texts, bool expanded) {
    std::vector<CandidateItem> items;
    for (size_t i = 0; i < texts.size(); ++i)
        items.emplace_back("c" + std::to_string(i), texts[i], CandidateTrack::aTrack(), 1, 1, false,
                           i == 1 ? std::optional<std::string>("wo") : std::nullopt);
    // The minimum keeps the end iterator inside the list: fifteen texts give c0 to c4, two texts
    // give both.
    std::vector<CandidateItem> first(items.begin(),
                                     items.begin() + std::min<std::ptrdiff_t>(5, std::ptrdiff_t(items.size())));
    CandidatePresentation p;
    p.displaySnapshot = CandidateBarSnapshot(EngineState{}, "wouivsgorf", std::nullopt, first, items, items, {}, false,
                                             false, std::nullopt, std::nullopt, {});
    p.list.snapshot = p.displaySnapshot;
    p.list.options = CandidateFilter::available(p.displaySnapshot);
    p.list.expanded = expanded;
    // Called once the snapshot, options and expanded flag are in place. Tests that replace an
    // entry of list.items do so after this call.
    p.list.reload();
    p.caretRect = {200, 500, 2, 18};
    p.screenFrame = {0, 0, 1440, 875};
    return p;
}

// Each test gets its own loop, whose time moves only when the test advances it. Tests declare the
// rig before their panels, so the loop, measurer and screens outlive the panels built on them.
struct ViewRig {
    ViewRig() { application(); }
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    QtTextMeasurer measurer;
    QtScreenSource screens;
};

TEST(PanelViews, candidateWindowTakesTheModelsFramesAndTexts) {
    ViewRig rig;
    QtCandidatePanel panel(*rig.loop, std::nullopt, rig.measurer, rig.screens);
    std::vector<MacCandidateAction> actions;
    auto p = presentationOf({"我是谁的朋友", "我是谁", "我是", "我", "窝", "握", "沃", "卧", "喔", "\xF0\xA0\x80\x80"},
                            false);
    // The callback travels inside the presentation, so it is set before present; the click further
    // down is reported through it.
    p.onAction = [&](const MacCandidateAction& action) { actions.push_back(action); };
    panel.present(p);
    auto& window = panel.window();
    const auto& scene = panel.model().scene();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), toQtScreen(scene.windowFrame));
    // A candidate window that took the focus would take the keys away from the field being typed
    // into.
    EXPECT_TRUE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    // Ten candidates in the closed bar still give five cells, the size of the first screen. This
    // is an ASSERT because the loop below indexes the cells.
    ASSERT_EQ(window.cells().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(window.cells()[i]->geometry(), qrect(panel.model().cells()[i]->frame)) << i;
        EXPECT_EQ(window.cells()[i]->toolTip().toStdString(), p.list.items[i].displayText());
    }
    // isVisible is true only while the parents are shown too, so this comparison means something
    // only after the window itself was found visible.
    EXPECT_EQ(window.disclosure()->isVisible(), !scene.disclosure.hidden);
    EXPECT_EQ(window.disclosure()->geometry(), qrect(scene.disclosure.frame));
    EXPECT_EQ(window.canvas()->size(), QSize(int(scene.canvasSize.width), int(scene.canvasSize.height)));
    EXPECT_TRUE(writeScreenshot(window, screenshotPath("candidate-bar-wouivsgorf.png")));

    // A click on the second cell chooses it.
    auto* cell = window.cells()[1];
    // A press lists the left button as held; the release lists none, since Qt reports the buttons
    // as they stand after the event. The loop's clock does not move between the two, so this is a
    // click and not a hold.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), cell->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), cell->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(cell, &press);
    QApplication::sendEvent(cell, &release);
    // Exactly one action: the press and the release must not each report a choice.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], MacCandidateAction{MacCandidateAction::Select{p.list.items[1]}});

    auto grid = presentationOf({"我是谁的朋友", "我是谁", "我是", "我", "窝", "握", "沃", "卧", "喔", "我们", "是",
                                "谁的", "朋友", "握手", "卧室"},
                               true);
    // The same panel and window take the new presentation, so the window reference from above is
    // used on. Expanded, all fifteen candidates get a cell, not only the first five.
    panel.present(grid);
    EXPECT_EQ(window.cells().size(), 15u);
    // The count comes from the scene, not a literal, because the filters on offer are worked out
    // from the snapshot's candidates.
    EXPECT_EQ(window.pills().size(), panel.model().scene().pills.size());
    EXPECT_EQ(window.allButton()->geometry(), qrect(panel.model().scene().allButton.frame));
    EXPECT_TRUE(writeScreenshot(window, screenshotPath("candidate-grid-wouivsgorf.png")));

    panel.hide();
    EXPECT_FALSE(window.isVisible());
    // After hiding, the panel must no longer name a session as the one it presents for.
    EXPECT_FALSE(panel.presentingSessionID());
}

// With the whole composition selected the panel draws the session's snapshot, dimmed, under the
// badge: its reading line shows what a deletion would remove.
TEST(PanelViews, anAllSelectedCompositionShowsItsReadingLine) {
    ViewRig rig;
    QtCandidatePanel panel(*rig.loop, std::nullopt, rig.measurer, rig.screens);
    auto p = presentationOf({"我是谁的朋友", "我是谁"}, false);
    const auto& shown = p.displaySnapshot;
    // Must come before displaySnapshot is emptied: shown is a reference to it, so three lines
    // later it would supply no candidates. The third argument repeats the raw input, where
    // presentationOf passes nothing.
    p.sessionSnapshot =
        CandidateBarSnapshot(EngineState{}, "wouivsgorf", "wouivsgorf", shown.firstScreenSlots, shown.allCandidates,
                             shown.aTrackCandidates, {}, false, false, std::nullopt, std::nullopt, {});
    p.displaySnapshot = CandidateBarSnapshot::empty();
    // With an empty display snapshot and a fresh list, the session's snapshot is the only source
    // left for the reading line.
    p.list = MacCandidateList();
    p.list.reload();
    p.mode = CandidatePresentationMode::allSelected;
    p.onAction = nullptr;
    panel.present(p);
    const auto& scene = panel.model().scene();
    ASSERT_TRUE(panel.window().isVisible());
    EXPECT_FALSE(scene.reading.hidden);
    // The expected text is worked out from the session's snapshot, so a panel that read the empty
    // display snapshot would fail here.
    EXPECT_EQ(scene.reading.text, fullPinyinPreview(p.sessionSnapshot));
    EXPECT_EQ(scene.reading.alpha, 0.65);
    EXPECT_EQ(scene.badge.text, "已全选 · ⌫删 · Esc取消");
    EXPECT_TRUE(writeScreenshot(panel.window(), screenshotPath("candidate-all-selected-wouivsgorf.png")));
}

// Emoji candidates draw in colour, not as empty boxes.
TEST(PanelViews, emojiCandidatesDrawInColour) {
    ViewRig rig;
    QtCandidatePanel panel(*rig.loop, std::nullopt, rig.measurer, rig.screens);
    panel.present(presentationOf({"\xF0\x9F\x98\x80", "\xF0\x9F\x8D\x8E"}, false));
    // Only the first cell is grabbed, so colour elsewhere in the window cannot make up for an
    // emoji that was not drawn.
    const QImage image = panel.window().cells()[0]->grab().toImage();
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The spread between the strongest and weakest channel measures colour: a grey of
            // (120, 120, 120) gives 0, an orange of (255, 160, 0) gives 255. Black, white and grey
            // outlines therefore never count.
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80) ++coloured;
        }
    // At least 21 such pixels are needed, so a few tinted edge pixels do not pass for an emoji.
    EXPECT_GT(coloured, 20) << "the emoji drew without colour";
    EXPECT_TRUE(writeScreenshot(panel.window(), screenshotPath("candidate-emoji.png")));
}

TEST(PanelViews, holdingACellThroughTheViewExpandsItOnTheLoopsClock) {
    ViewRig rig;
    QtCandidatePanel panel(*rig.loop, std::nullopt, rig.measurer, rig.screens);
    std::vector<MacCandidateAction> actions;
    auto p = presentationOf({"我", "窝"}, false);
    // Replaces the item after presentationOf has reloaded the list, turning the second cell into
    // an emoji group that can be expanded. The snapshot still holds the item it was built with.
    p.list.items[1] = CandidateItem("e", "表情", CandidateTrack::emojiGroup(4), 1, 1, false);
    p.onAction = [&](const MacCandidateAction& action) { actions.push_back(action); };
    panel.present(p);
    auto* cell = panel.window().cells()[1];
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, cell->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, cell->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(cell, &press);
    // The 0.35 seconds pass on the loop's clock between press and release, and that alone makes
    // this a hold; the same two events without the advance choose the candidate instead.
    rig.loop->advance(0.35);
    QApplication::sendEvent(cell, &release);
    // One action in all: the release that ends a hold must not also choose the candidate.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], MacCandidateAction{MacCandidateAction::ExpandFoldedCandidate{p.list.items[1]}});
    EXPECT_EQ(cell->accessibleDescription().toStdString(), "点按上屏，长按序号展开");
}

// Assistive technology reaches a cell's press, its expansion and its deletion through Qt's
// accessibility interface, as a click, a hold and the context menu do.
TEST(PanelViews, cellActionsAreReachableThroughQtsAccessibility) {
    ViewRig rig;
    QtCandidatePanel panel(*rig.loop, std::nullopt, rig.measurer, rig.screens);
    std::vector<MacCandidateAction> actions;
    auto p = presentationOf({"我", "窝", "沃"}, false);
    p.list.items[1] = CandidateItem("e", "表情", CandidateTrack::emojiGroup(4), 1, 1, false);
    // Deletion is offered by id, and only for the third candidate. The three cells thus cover one
    // that folds, one that can be deleted and one that is plain.
    p.deletableIDs = {p.list.items[2].id};
    p.onAction = [&](const MacCandidateAction& action) { actions.push_back(action); };
    panel.present(p);
    // Finds a cell's accessibility interface, checks that its name is the candidate's display text
    // and returns its action interface. The result is null if either interface is absent, so
    // callers check it before use.
    auto actionsOf = [&](size_t index) {
        QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(panel.window().cells()[index]);
        EXPECT_NE(cell, nullptr);
        EXPECT_EQ(cell ? cell->text(QAccessible::Name).toStdString() : "", p.list.items[index].displayText());
        return cell ? cell->actionInterface() : nullptr;
    };
    const QString press = QAccessibleActionInterface::pressAction();

    auto* folded = actionsOf(1);
    ASSERT_NE(folded, nullptr);
    // Press comes first and the expansion second. The size is asserted because the second name is
    // read by index below.
    ASSERT_EQ(folded->actionNames().size(), 2);
    EXPECT_EQ(folded->actionNames()[0], press);
    // The expansion is triggered before the press, so the order of the recorded actions shows that
    // each name leads to its own action.
    folded->doAction(folded->actionNames()[1]);
    folded->doAction(press);
    auto* deletable = actionsOf(2);
    ASSERT_NE(deletable, nullptr);
    EXPECT_EQ(deletable->actionNames(), (QStringList{press, "删除自造词"}));
    deletable->doAction("删除自造词");
    // An unknown name must do nothing; the total of three actions below would be four if it fell
    // through to some default.
    deletable->doAction("no such action");
    EXPECT_EQ(actionsOf(0)->actionNames(), QStringList{press});

    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0], MacCandidateAction{MacCandidateAction::ExpandFoldedCandidate{p.list.items[1]}});
    EXPECT_EQ(actions[1], MacCandidateAction{MacCandidateAction::Select{p.list.items[1]}});
    EXPECT_EQ(actions[2], MacCandidateAction{MacCandidateAction::DeleteUserWord{p.list.items[2]}});
}

TEST(PanelViews, toastStacksAboveTheCandidatePanelAndLetsTheMouseThrough) {
    ViewRig rig;
    QtCandidatePanel panel(*rig.loop, std::nullopt, rig.measurer, rig.screens);
    // The toast receives the panel's window state at construction and needs no further call to
    // learn that the panel is showing.
    QtToastHUD toast(*rig.loop, rig.measurer, rig.screens, panel.windowStateSource());
    panel.present(presentationOf({"我是谁的朋友", "我是谁", "我是", "我", "窝", "握"}, false));
    // This is the caret presentationOf uses, so toast and panel are placed around the same spot
    // and the toast has to make way.
    toast.show("已添加到自造词：我是谁的朋友", imk::Rect{200, 500, 2, 18}, 1.5);
    auto& window = toast.window();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), toQtScreen(toast.model().scene().frame));
    EXPECT_EQ(window.windowTitle().toStdString(), "已添加到自造词：我是谁的朋友") << "the window is named by its text";
    // One level above the pop-up menu level, which the toast uses while a candidate panel is
    // present.
    EXPECT_EQ(toast.model().scene().level, WindowLevel::popUpMenu + 1);
    // The window flag lets input through at the window system, the attribute on the next line
    // within Qt's own delivery of mouse events.
    EXPECT_TRUE(window.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(toast.model().scene().frame.intersects(panel.model().scene().windowFrame));
    EXPECT_TRUE(writeScreenshot(window, screenshotPath("toast.png")));
    // 1.5 is the duration given to show, and a further 0.22 seconds are allowed for the window to
    // go: 1.72 in all. Running until idle then handles whatever has come due.
    rig.loop->advance(1.5 + 0.22);
    rig.loop->runUntilIdle();
    EXPECT_FALSE(window.isVisible());
}

// The measurer keeps what it measured per font and text: a text measured again in its font, or in
// another, gives what Qt's metrics give, and however many texts pass, the kept advances stay bounded.
TEST(PanelViews, measuredAdvancesArePerFontAndBounded) {
    ViewRig rig;
    // The two fonts differ in size, weight and flags, so an advance kept under the text alone
    // would come back wrong for one of them.
    const FontSpec large{std::nullopt, 16, FontWeight::regular};
    const FontSpec small{std::nullopt, 11, FontWeight::semibold, false, true};
    // The reference value goes straight to Qt's metrics and past the measurer, so a stale kept
    // advance cannot confirm itself.
    auto direct = [](const std::string& text, const FontSpec& font) {
        return QFontMetricsF(PanelFonts::font(font)).horizontalAdvance(toQString(text));
    };
    // The first pass measures each text, the second asks again once it may be kept. Alternating
    // the fonts inside the loop would expose a value stored for the wrong one.
    for (int pass = 0; pass < 2; ++pass) {
        // The last text starts with a character outside the Basic Multilingual Plane: one
        // character, but two UTF-16 units in a QString.
        for (const std::string text : {"我们", "1. ", "wo", "𠀀字"}) {
            EXPECT_DOUBLE_EQ(rig.measurer.naturalWidth({text, large}), direct(text, large)) << text;
            EXPECT_DOUBLE_EQ(rig.measurer.naturalWidth({text, small}), direct(text, small)) << text;
        }
    }
    AttributedText two;
    two.runs = {{"1. ", small}, {"我们", large}};
    // The runs' widths simply add up, each in its own font, with no gap between them.
    EXPECT_DOUBLE_EQ(rig.measurer.naturalSize(two).width, direct("1. ", small) + direct("我们", large));

    // 20000 different texts are more than twice the 8192 allowed, so older entries have to go at
    // least once.
    for (int i = 0; i < 20000; ++i) rig.measurer.naturalWidth({"候选" + std::to_string(i), large});
    EXPECT_LE(QtTextMeasurer::cachedAdvanceCount(), 8192u);
    // What was measured last is still right after the older texts made way.
    EXPECT_DOUBLE_EQ(rig.measurer.naturalWidth({"候选19999", large}), direct("候选19999", large));
    // This text was measured 19998 texts before the last one. If its entry has gone, it must be
    // measured again and give the same width.
    EXPECT_DOUBLE_EQ(rig.measurer.naturalWidth({"候选1", large}), direct("候选1", large));
}

TEST(PanelViews, dictationBarTakesClicksOnlyWithItsReviewButton) {
    ViewRig rig;
    QtVoicePanel voice(*rig.loop, rig.measurer, rig.screens);
    int reviews = 0;
    voice.model().onReview = [&] { ++reviews; };
    voice.model().update(VoiceSessionState::listening{0.6f}, VoiceTranscriptionMode::smart, "我是谁的朋友",
                         "松开右 Option 结束", {300, 400, 2, 18});
    auto& bar = voice.bar();
    ASSERT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.geometry(), toQtScreen(voice.model().scene().frame));
    // While the review button shows, the bar must receive input, or the button could not be
    // clicked.
    EXPECT_FALSE(bar.windowFlags() & Qt::WindowTransparentForInput);
    ASSERT_TRUE(bar.reviewButton()->isVisible());
    // click() triggers the button directly and bypasses the window system, so it proves the
    // callback but not that a real click arrives; the flag check above covers that.
    bar.reviewButton()->click();
    EXPECT_EQ(reviews, 1);
    EXPECT_TRUE(writeScreenshot(bar, screenshotPath("dictation-listening.png")));

    voice.model().showParagraphProgress("正在润色…", {300, 400, 2, 18});
    // Paragraph progress has no button to press, so the same bar turns transparent to input and
    // clicks reach what lies beneath it.
    EXPECT_TRUE(bar.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_FALSE(bar.reviewButton()->isVisible());
    EXPECT_TRUE(writeScreenshot(bar, screenshotPath("dictation-paragraph.png")));

    // The offer has a window of its own and takes the bar's place, so the two are never shown
    // together.
    voice.model().showReviewOffer({300, 400, 2, 18}, [] {});
    EXPECT_FALSE(bar.isVisible());
    ASSERT_TRUE(voice.reviewOffer().isVisible());
    EXPECT_EQ(voice.reviewOffer().button()->text().toStdString(), "校对上一句");
    // Nobody presses the button; six seconds on the loop's clock are enough for the offer to
    // withdraw by itself.
    rig.loop->advance(6);
    EXPECT_FALSE(voice.reviewOffer().isVisible());
}

// Empty when both images hold the same pixels; else how many differ and the first one.
std::string pixelDifference(const QImage& a, const QImage& b) {
    // Also guards the loops, which run over the first image's size and would read outside a
    // smaller second one.
    if (a.size() != b.size() || a.format() != b.format()) return "different sizes or formats";
    int count = 0;
    std::string first;
    // The counter goes up only when two pixels differ, and only the first difference writes its
    // text. Two differences give "2 pixels differ, first at (3, 1): ..." with each pixel as alpha,
    // red, green and blue in hex.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && count++ == 0) {
                char text[80];
                std::snprintf(text, sizeof text, " first at (%d, %d): %08x, not %08x", x, y, a.pixel(x, y),
                              b.pixel(x, y));
                first = text;
            }
    return count ? std::to_string(count) + " pixels differ," + first : "";
}

// The candidate window's background put together from its tile is, pixel for pixel, the stroked
// outline, at every size and radius a window takes (rounded with a compositor, square without), on
// either kind of window surface; windows too small for the tile, or a scaled painter, stroke.
TEST(PanelViews, theWindowBackgroundFromItsTileIsTheStrokedOutline) {
    application();
    // The first three sizes cannot hold two corners of radius 10, which need 20 pixels each way.
    // The others are wide, tall or both, so each direction in which a tile is extended gets its
    // turn.
    const QSize sizes[] = {{5, 5}, {4, 9}, {7, 3}, {26, 31}, {329, 44}, {558, 228}, {1365, 44}, {300, 34}, {90, 700}};
    // Three radii, two formats and nine sizes make 54 cases. 6.5 puts the curve at a fraction of a
    // pixel, where rounding would show.
    for (const double corner : {10.0, 0.0, 6.5})
        for (const auto format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32})
            for (const QSize size : sizes) {
                auto draw = [&](auto paint) {
                    QImage image(size, format);
                    // A new QImage holds undefined pixels, so both drawings are cleared to the
                    // same start before they are compared.
                    image.fill(Qt::transparent);
                    QPainter painter(&image);
                    paint(painter);
                    return image;
                };
                // New for each case, so the first paint starts with no tile and the larger size
                // below is drawn by an object that has already painted.
                PanelBackground background;
                const QImage stroked = draw([&](QPainter& p) { strokePanelBackground(p, size, corner); });
                const QImage tiled = draw([&](QPainter& p) { background.paint(p, size, corner); });
                EXPECT_EQ(pixelDifference(tiled, stroked), "")
                    << corner << " " << size.width() << "x" << size.height() << " " << format;
                // The tile is kept for the next size and made again for another radius.
                const QSize other = size + QSize(3, 1);
                EXPECT_EQ(pixelDifference(draw([&](QPainter& p) { background.paint(p, other, corner); }),
                                          draw([&](QPainter& p) { strokePanelBackground(p, other, corner); })),
                          "");
            }
    PanelBackground background;
    // The two images share their pixels until written; each fill gives its image a buffer of its
    // own.
    QImage twice(QSize(200, 100), QImage::Format_ARGB32_Premultiplied), stroked = twice;
    twice.fill(Qt::transparent);
    stroked.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read. Scaled by 2, the 100 by 50
        // background covers the whole 200 by 100 image.
        QPainter p(&stroked);
        p.scale(2, 2);
        strokePanelBackground(p, QSize(100, 50), 10);
    }
    {
        QPainter p(&twice);
        p.scale(2, 2);
        background.paint(p, QSize(100, 50), 10);
    }
    EXPECT_EQ(pixelDifference(twice, stroked), "") << "a scaled painter";
}

// A cell's label is laid out once for its text and width, whichever cell draws it next: a kept layout
// draws what a fresh one does, a text in another colour or at another width is laid out anew, and
// past the bound the oldest go while the last ones stay right.
TEST(PanelViews, keptCellLabelsDrawAsFreshlyLaidOutOnes) {
    application();
    auto text = [](const std::string& words, ColorToken color) {
        AttributedText t;
        // The number's run keeps its font and colour; only the words take the caller's colour. Two
        // labels can thus have equal text and differ in colour alone.
        t.runs = {{"1. ", {std::nullopt, 11}, {ColorToken::secondaryLabel}}, {words, {std::nullopt, 16}, {color}}};
        return t;
    };
    auto drawn = [](const QTextLayout& layout) {
        // The canvas leaves room for a 200 wide layout drawn from x = 7, which ends at 207 of 220.
        QImage image(QSize(220, 90), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        layout.draw(&painter, QPointF(7, 4));
        return image;
    };
    auto fresh = [&](const AttributedText& t, double width) {
        QTextLayout layout;
        layoutText(layout, t, width);
        return drawn(layout);
    };
    CellLabelLayouts layouts;
    const AttributedText plain = text("我是谁的朋友", ColorToken::label);
    const AttributedText selected = text("我是谁的朋友", ColorToken::alternateSelectedControlText);
    // The order matters: the same words at another width, then in another colour, then the first
    // request again, a different text, and the narrow one again. A lookup that ignored width or
    // colour would return a wrong drawing for one of them.
    const std::pair<AttributedText, double> asked[] = {
        {plain, 200}, {plain, 40}, {selected, 200}, {plain, 200}, {text("窝", ColorToken::label), 200}, {plain, 40}};
    for (const auto& [t, width] : asked)
        EXPECT_EQ(pixelDifference(drawn(layouts.layout(t, width)), fresh(t, width)), "")
            << t.plainText() << " " << width;
    // Equal addresses show that the second request returned the same layout object, which equal
    // pixels could not prove.
    EXPECT_EQ(&layouts.layout(plain, 200), &layouts.layout(plain, 200)) << "kept, not laid out again";
    // Twice the capacity in different labels pushes out everything asked for earlier, the narrow
    // label included; the last check below has it laid out anew.
    for (size_t i = 0; i < 2 * CellLabelLayouts::capacity; ++i)
        layouts.layout(text(std::to_string(i), ColorToken::label), 200);
    const AttributedText last = text(std::to_string(2 * CellLabelLayouts::capacity - 1), ColorToken::label);
    EXPECT_EQ(pixelDifference(drawn(layouts.layout(last, 200)), fresh(last, 200)), "");
    EXPECT_EQ(pixelDifference(drawn(layouts.layout(plain, 40)), fresh(plain, 40)), "");
}

// Typing repaints only what changed in the candidate window. The window system keeps what each
// paint drew (over a clear window) and nothing else: after every presentation of a typing run (a
// growing bar, the highlight moving, the grid opened, moved in and paged, the whole composition
// selected, the same bar twice) the window so kept is a fresh drawing of the whole window.
TEST(PanelViews, whatTheWindowShowsAfterEachKeyIsItsWholeFreshDrawing) {
    ViewRig rig;
    QtCandidatePanel panel(*rig.loop, std::nullopt, rig.measurer, rig.screens);
    std::vector<CandidatePresentation> run;
    run.push_back(presentationOf({"我", "窝", "握", "沃", "卧"}, false));
    run.push_back(presentationOf({"我是", "我", "窝", "握", "沃", "卧"}, false));
    // Copies the previous presentation and then changes the copy, so each move of the highlight
    // starts from where the last one ended. push_back may take an element of its own vector.
    run.push_back(run.back());
    run.back().list.moveColumn(1);
    run.push_back(run.back());
    run.back().list.moveColumn(1);
    run.push_back(presentationOf(
        {"我是谁的朋友", "我是谁", "我是", "我", "窝", "握", "沃", "卧", "喔", "\xF0\xA0\x80\x80"}, false));
    run.push_back(presentationOf({"我是谁的朋友", "我是谁", "我是", "我",   "窝",   "握",   "沃",   "卧", "喔", "我们",
                                  "是",           "谁的",   "朋友", "握手", "卧室", "窝窝", "喔喔", "哦", "噢", "渥",
                                  "涡",           "蜗",     "挝",   "倭",   "莴",   "斡",   "幄",   "龌", "肟", "硪"},
                                 true));
    // The next three steps keep the open grid and move by one row, one column and one page, each
    // from the state before it.
    run.push_back(run.back());
    run.back().list.moveRow(1);
    run.push_back(run.back());
    run.back().list.moveColumn(1);
    run.push_back(run.back());
    run.back().list.movePage(1);
    run.push_back(presentationOf({"我是谁的朋友", "我是谁"}, false));
    // Copied before the display snapshot is emptied on the next line; the other order would leave
    // the session's snapshot empty too.
    run.back().sessionSnapshot = run.back().displaySnapshot;
    run.back().displaySnapshot = CandidateBarSnapshot::empty();
    run.back().list = MacCandidateList();
    run.back().list.reload();
    run.back().mode = CandidatePresentationMode::allSelected;
    run.push_back(presentationOf({"你", "呢", "泥", "尼", "拟"}, false));
    // The same bar again: the panel may paint nothing for it, and what was kept must still match.
    run.push_back(presentationOf({"你", "呢", "泥", "尼", "拟"}, false));
    auto& window = panel.window();
    // What the window's paints covered; a translucent window paints under every child it repaints.
    struct PaintRecorder final : QObject {
        bool recording = false;
        QRegion painted;
        // Adds up the regions of the window's paint events while recording. Returning false lets
        // each event go on to the window, which still has to draw.
        bool eventFilter(QObject*, QEvent* event) override {
            if (recording && event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } recorder;
    window.installEventFilter(&recorder);
    QImage kept;
    for (size_t step = 0; step < run.size(); ++step) {
        recorder.painted = QRegion();
        recorder.recording = true;
        panel.present(run[step]);
        // Paints are posted, not made inside present; repeated rounds also handle events that the
        // earlier rounds posted.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        // Has to be off before the grab, which makes the window paint itself whole; recorded, that
        // paint would cover every pixel and hide what present left unpainted.
        recorder.recording = false;
        const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // A window of a new size starts over, so the paints of that step have to reach every
        // pixel.
        if (kept.size() != fresh.size()) {
            // A pixel no paint reached shows as magenta.
            kept = QImage(fresh.size(), fresh.format());
            kept.fill(Qt::magenta);
        }
        QPainter painter(&kept);
        // Only the regions that were painted are taken from the fresh drawing. A pixel that
        // changed without being repainted keeps its old value in kept and shows up as a
        // difference.
        painter.setClipRegion(recorder.painted);
        // Source replaces the pixel, alpha included. Blending would leave old content showing
        // through translucent parts.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, fresh);
        painter.end();
        EXPECT_EQ(pixelDifference(kept, fresh), "") << "step " << step;
    }
    window.removeEventFilter(&recorder);
}

// The desktop host's panel with windows keeps the candidate panel's contract while it draws.
TEST(CandidatePanelContract, theDesktopHostsQtPanel) {
    ViewRig rig;
    QtCandidatePanel panel(*rig.loop, std::nullopt, rig.measurer, rig.screens);
    // The shared check drives the panel itself, from one presentation of three candidates; its
    // last hide leaves the window closed.
    pinloom::testing::checkCandidatePanelContract(panel, presentationOf({"我是", "我", "窝"}, false));
    EXPECT_FALSE(panel.window().isVisible()) << "ordered out by the last hide";
}

TEST(PanelViews, hostMakersGiveAToastThatKnowsTheCandidatePanelOnlyWhileItLives) {
    ViewRig rig;
    auto panel = QtPanels::makeCandidatePanel(*rig.loop);
    auto toast = QtPanels::makeToastHUD(*rig.loop, *panel);
    // A cast to a reference throws if the maker returned another type, so the test cannot go on
    // with a wrong toast.
    auto& qtToast = dynamic_cast<QtToastHUD&>(*toast);
    panel->present(presentationOf({"我是", "我", "窝"}, false));
    toast->show("中", imk::Rect{200, 500, 2, 18}, 1);
    EXPECT_EQ(qtToast.model().scene().level, WindowLevel::popUpMenu + 1);
    // Destroys the panel while the toast lives on. The next show must notice this without touching
    // the panel and fall back to the plain status level.
    panel.reset();
    toast->show("中", imk::Rect{200, 500, 2, 18}, 1);
    EXPECT_EQ(qtToast.model().scene().level, WindowLevel::status) << "a gone candidate panel counts as absent";
    // Qt's screens turn into the panels' upward coordinates and back.
    const Rect frame = QtPanels::screenFrame(10, 10);
    EXPECT_GT(frame.width, 0);
    // The screens and the mouse asked for apart are what the whole layout holds.
    const QtScreenSource& screens = rig.screens;
    EXPECT_EQ(screens.screens().screens, screens.current().screens);
    EXPECT_EQ(screens.screens().mainIndex, screens.current().mainIndex);
    EXPECT_EQ(screens.mouse(), screens.current().mouse);
    // Turning the vertical axis over twice gives back the same rectangle, so both conversions must
    // use the same screen height.
    EXPECT_EQ(fromQtScreen(toQtScreen({5, 7, 30, 40})), (Rect{5, 7, 30, 40}));
}

}  // namespace
}  // namespace pinloom::panels::qt

// The settings window offscreen: one window for the process, its close and reopening, the root
// layout (sidebar, scrolled page, minimum size), the candidate font menu and the input settings
// rows. The input tab and the root are written as PNGs into build/settings-screenshots/.
#include "PinloomCore/storage/InputPreferences.h"
#include "PinloomIME/candidates/MacCandidateList.h"
#include "PinloomIME/panels/model/PinloomCandidatePanel.h"
#include "PinloomIME/settings/input/CandidateFontMenu.h"
#include "PinloomIME/settings/input/InputSettingsTab.h"
#include "PinloomIME/settings/tests/FakeUpdateSection.h"
#include "PinloomIME/settings/tests/SettingsTestRigs.h"
#include "platform/UserDefaults.h"
#include "platform/tests/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace pinloom::settings {
namespace {

using testing::FakeSettingsServices;

// Exercises the settings window from the outside, by finding its widgets by object name, clicking
// them and reading back the preferences, the model or the recorded host calls. The fixture's host
// callbacks read its own members, so a test changes the permission or the installed fonts simply
// by assigning to them, even after the window exists. Tests show the window, settle, act, and
// close it at the end; whatever is checked without a settle() in between must happen
// synchronously. The font menu is also tested alone, over a plain string in place of the stored
// preference.
QApplication& app() {
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are static
    // and not locals of the call.
    static int argc = 1;
    static char name[] = "PinloomSettingsWindowTests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        // The last argument 0 leaves a platform already chosen in the environment alone. It has to
        // be set before the application is constructed, which is when Qt picks its platform
        // plugin.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Qt allows one application object per process, so one made elsewhere, for example by the
        // rig, is reused.
        return QApplication::instance() ? static_cast<QApplication*>(QApplication::instance())
                                        : new QApplication(argc, argv);
    }();
    return *instance;
}

void screenshot(QWidget* widget, const std::string& name) {
    const auto folder = std::filesystem::path(PINLOOM_BINARY_DIR) / "settings-screenshots";
    std::filesystem::create_directories(folder);
    // grab() renders the widget into a pixmap itself, so this works without a screen.
    widget->grab().save(QString::fromStdString((folder / name).string()));
}

class SettingsWindowTest : public testsupport::WindowControllerRig {
protected:
    void SetUp() override {
        WindowControllerRig::SetUp();
        // Captures the fixture and not the value, so flipping access later in a test is seen by
        // the next call.
        host.postEventAccess = [this] { return access; };
        host.requestPostEventAccess = [this] { ++accessRequests; };
        host.openURL = [this](const std::string& url) { opened.push_back(url); };
        host.mainBundlePath = "/usr/local/lib/pinloom/PinloomIME.app";
        host.fontFamilies = [this] { return families; };
        // The update box is built only when the services carry an update source, so this gives the
        // input tab its full set of rows.
        services->updates = std::make_shared<testing::FakeUpdates>();
    }

    bool access = false;
    int accessRequests = 0;
    std::vector<std::string> opened;
    // Deliberately out of order, with a lower-case name and with 10 before 9, which tells a
    // natural, case-blind sort from a plain one.
    QStringList families{"Noto Sans CJK SC", "DejaVu Sans", "Font 10", "Font 9", "abc Mono"};
};

TEST_F(SettingsWindowTest, oneWindowKeptAcrossCloseAndReopen) {
    auto windows = controller();
    windows->show(false);
    settle();
    QWidget* window = windows->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("珀键设置"));
    EXPECT_EQ(window->size(), QSize(824, 640));
    auto model = windows->viewModel();
    EXPECT_EQ(windows->rootView()->reloadCount(), 1);  // the first visit reads its tab once

    model->selectedTab.set(MacSettingsTab::dictionary);
    model->newWordText.set("岚枢码");
    settle();
    // The index must be loaded first, or finding it null after the close would prove nothing.
    ASSERT_NE(model->dictionary().index, nullptr);
    // Differs from the initial 824 by 640 and stays above the minimum, so the reopened window can
    // only have this size by keeping it.
    window->resize(900, 700);
    window->close();
    settle();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(model->dictionary().index, nullptr);  // the index is let go while closed

    windows->show(false);
    settle();
    EXPECT_EQ(windows->window(), window);
    EXPECT_EQ(windows->viewModel(), model);
    EXPECT_EQ(servicesMade, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(900, 700));
    EXPECT_EQ(model->selectedTab(), MacSettingsTab::dictionary);
    EXPECT_EQ(model->newWordText(), "岚枢码");
    EXPECT_NE(model->dictionary().index, nullptr);  // reloaded by the second show

    // Asking for the overview replaces the kept dictionary tab even while the window is already
    // visible, and at once.
    windows->show(true);
    EXPECT_EQ(model->selectedTab(), MacSettingsTab::overview);
    window->close();
    settle();
}

TEST_F(SettingsWindowTest, reloadIfVisibleOnlyWhileShown) {
    auto windows = controller();
    windows->reloadIfVisible();  // no window yet: nothing
    // Reloading before the first show must not create the services as a side effect.
    EXPECT_EQ(servicesMade, 0);
    windows->show(false);
    settle();
    // The dictionary tab makes a reload observable: closing drops its index, and a reload that ran
    // while hidden would bring it back.
    windows->viewModel()->selectedTab.set(MacSettingsTab::dictionary);
    settle();
    windows->window()->close();
    settle();
    windows->reloadIfVisible();
    settle();
    EXPECT_EQ(windows->viewModel()->dictionary().index, nullptr);
}

TEST_F(SettingsWindowTest, rootLayoutKeepsItsSidebarAndMinimumAndStartsEachTabAtTheTop) {
    auto windows = controller();
    windows->show(false);
    settle();
    UserDictManagerRootView* root = windows->rootView();
    EXPECT_EQ(root->minimumSize(), QSize(760, 540));
    // The minimum itself and a much larger size: the sidebar keeps its 160 pixels in both, so the
    // page takes up all the difference.
    for (QSize size : {QSize(760, 540), QSize(1200, 900)}) {
        windows->window()->resize(size);
        settle();
        EXPECT_EQ(root->sidebar()->width(), 160);
        EXPECT_GE(root->width(), 760);
    }
    auto model = windows->viewModel();
    screenshot(windows->window(), "settings-root.png");

    // The sidebar's click writes the tab, and a tab set elsewhere moves the sidebar and the heading.
    const int before = root->reloadCount();
    QListWidget* sidebar = root->sidebar();
    // The row is found by its text, so the test does not depend on the order of the sidebar.
    for (int i = 0; i < sidebar->count(); ++i)
        if (sidebar->item(i)->text() == QStringLiteral("个人词库")) sidebar->setCurrentRow(i);
    EXPECT_EQ(model->selectedTab(), MacSettingsTab::dictionary);
    model->selectedTab.set(MacSettingsTab::overview);
    EXPECT_EQ(sidebar->currentItem()->text(), QStringLiteral("功能总览"));
    EXPECT_EQ(root->page()->findChild<QLabel*>(QStringLiteral("settingsHeading"))->text(), QStringLiteral("功能总览"));
    // One reload for the sidebar's change and one for the model's. The model moving the sidebar
    // must not write the tab back and cause a third.
    EXPECT_EQ(root->reloadCount(), before + 2);

    // Scrolled down on the input tab, away and back: the page starts at its top.
    windows->window()->resize(760, 540);
    model->selectedTab.set(MacSettingsTab::general);
    settle();
    QScrollArea* page = root->page();
    // At the minimum height the input page has to overflow; with nothing to scroll, a value of 0
    // at the end would say nothing.
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0);
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    model->selectedTab.set(MacSettingsTab::learning);
    model->selectedTab.set(MacSettingsTab::general);
    settle();
    // Changing tabs builds a new page, so the old pointer is only compared here and not read
    // through. Code that holds widgets of a page has to look them up again after a tab change.
    EXPECT_NE(root->page(), page);
    EXPECT_EQ(root->page()->verticalScrollBar()->value(), 0);
    windows->window()->close();
}

TEST_F(SettingsWindowTest, inputTabSwitchesWriteThePreferencesAtOnce) {
    auto windows = controller();
    windows->show(false);
    windows->window()->resize(824, 1100);
    settle();
    // No tab is selected first: the first show without the overview lands on the input tab.
    QWidget* page = windows->rootView()->page();
    screenshot(windows->window(), "settings-input-tab.png");
    auto* abbreviations = page->findChild<QCheckBox*>(QStringLiteral("abbreviationsSwitch"));
    auto* fullPinyin = page->findChild<QCheckBox*>(QStringLiteral("fullPinyinSwitch"));
    auto* halfWidth = page->findChild<QCheckBox*>(QStringLiteral("halfWidthPunctuationSwitch"));
    // Stops before the clicks below would go through a null pointer.
    ASSERT_TRUE(abbreviations && fullPinyin && halfWidth);
    // Nothing stored: the full-pinyin switch off, the other two on.
    EXPECT_TRUE(abbreviations->isChecked());
    EXPECT_FALSE(fullPinyin->isChecked());
    EXPECT_TRUE(halfWidth->isChecked());
    // Each click is followed directly by a read of the preference, with no settle(), so the switch
    // has to store inside its click handler. Clicking twice covers both directions.
    abbreviations->click();
    EXPECT_FALSE(AbbreviationPreference::isEnabled());
    abbreviations->click();
    EXPECT_TRUE(AbbreviationPreference::isEnabled());
    fullPinyin->click();
    EXPECT_TRUE(FullPinyinPreviewPreference::isEnabled());

    auto* arrows = page->findChild<QToolButton*>(QStringLiteral("arrows"));
    auto* description = page->findChild<QLabel*>(QStringLiteral("candidateFilterKeysDescription"));
    ASSERT_TRUE(arrows && description);
    EXPECT_TRUE(description->text().startsWith(QStringLiteral("展开候选后，按 - ")));
    // The same label is read again afterwards, so the choice must rewrite its text in place and
    // not rebuild the page.
    arrows->click();
    EXPECT_EQ(MacCandidateFilterKeysSetting::current(), MacCandidateFilterKeys::arrows);
    EXPECT_TRUE(description->text().startsWith(QStringLiteral("展开候选后，按 ↑ ")));
    windows->window()->close();
}

TEST_F(SettingsWindowTest, bracketCaretRowShowsTheWayToThePermissionOnlyWithoutIt) {
    auto windows = controller();
    windows->show(false);
    settle();
    // The cast gives null both when no widget has this name and when it is of another type, and
    // the next check catches either.
    auto* row = dynamic_cast<BracketCaretAccessRow*>(
        windows->rootView()->page()->findChild<QWidget*>(QStringLiteral("bracketCaretAccessRow")));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->symbolName(), "accessibility");
    EXPECT_EQ(row->stateText(), QStringLiteral("未授权"));
    EXPECT_TRUE(row->showsExplanation());
    EXPECT_TRUE(row->showsButton());
    // The fake request only counts and leaves access false, so the row goes on to its second step
    // and opens the settings page.
    row->requestAccess();  // still refused: the system's page is opened
    EXPECT_EQ(accessRequests, 1);
    EXPECT_EQ(opened, std::vector<std::string>{BracketCaretAccessRow::accessibilitySettingsURL});
    access = true;
    // The row does not notice the change by itself here; refresh() asks the host again and
    // redraws.
    row->refresh();
    EXPECT_EQ(row->symbolName(), "checkmark.circle");
    EXPECT_EQ(row->stateText(), QStringLiteral("已授权"));
    EXPECT_FALSE(row->showsExplanation());
    EXPECT_FALSE(row->showsButton());
    windows->window()->close();
}

TEST_F(SettingsWindowTest, fontMenuListsTheFamiliesAndStoresTheChoice) {
    app();
    std::string stored;
    int sets = 0;
    // The menu gets a reader and a writer for the stored family and a function listing the
    // installed ones, so it holds no preference key of its own.
    CandidateFontMenu menu({[&] { return stored; },
                            [&](const std::string& family) {
                                stored = family;
                                ++sets;
                            }},
                           [this] { return families; });
    // Until populate() runs, only the current choice is listed; the families are read when the
    // menu opens.
    EXPECT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.currentText(), QStringLiteral("系统默认"));
    menu.populate();
    QStringList listed;
    for (int i = 0; i < menu.count(); ++i) listed << menu.itemText(i);
    // The default stays first and the rest is sorted ignoring case and by number: "abc Mono" comes
    // before "DejaVu Sans", and "Font 9" before "Font 10".
    EXPECT_EQ(listed, (QStringList{"系统默认", "abc Mono", "DejaVu Sans", "Font 9", "Font 10", "Noto Sans CJK SC"}));
    EXPECT_EQ(menu.currentIndex(), 0);
    EXPECT_EQ(sets, 0);  // listing stores nothing

    menu.setCurrentIndex(3);
    // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so the test
    // emits it by hand. Index 3 is "Font 9": default 0, "abc Mono" 1, "DejaVu Sans" 2.
    emit menu.activated(3);
    EXPECT_EQ(stored, "Font 9");
    emit menu.activated(0);
    EXPECT_EQ(stored, "");

    // A stored family that is not installed is listed once and stays selected; fonts installed since
    // the last opening appear when it opens again.
    stored = "Missing Font";
    // Called twice because each call could add the missing family again.
    menu.update();
    menu.update();
    families << "New Font";
    menu.populate();
    // findText() gives -1 for an absent text, and so does currentIndex() without a selection; the
    // count below is what proves that the entry is there.
    EXPECT_EQ(menu.findText(QStringLiteral("Missing Font")), menu.currentIndex());
    int missing = 0;
    for (int i = 0; i < menu.count(); ++i) missing += menu.itemText(i) == QStringLiteral("Missing Font");
    EXPECT_EQ(missing, 1);
    EXPECT_GE(menu.findText(QStringLiteral("New Font")), 1);

    // The preview falls back to the 16-point system font for a family that is not installed.
    EXPECT_EQ(candidateFontPreviewFont("Missing Font", families).family(), QApplication::font().family());
    EXPECT_EQ(candidateFontPreviewFont("DejaVu Sans", families).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(candidateFontPreviewFont("", families).pointSizeF(), 16);
}

TEST_F(SettingsWindowTest, choosingAFontStoresItAndRedrawsTheCandidatePanel) {
    auto windows = controller();
    windows->show(false);
    settle();
    auto* menu = dynamic_cast<CandidateFontMenu*>(
        windows->rootView()->page()->findChild<QWidget*>(QStringLiteral("candidateFontMenu")));
    ASSERT_NE(menu, nullptr);
    menu->populate();
    const int dejavu = menu->findText(QStringLiteral("DejaVu Sans"));
    // Drops what showing the window logged, so the comparison below sees only the effects of the
    // choice.
    services->log.clear();
    emit menu->activated(dejavu);
    // Checks the key the candidate panel itself declares, so the menu and the panel cannot drift
    // apart unnoticed.
    EXPECT_EQ(platform::UserDefaults::standard().string(panels::PinloomCandidatePanel::fontFamilyKey), "DejaVu Sans");
    // Exactly one refresh, and no other logged service call, follows a choice.
    EXPECT_EQ(services->log, std::vector<std::string>{"refreshCandidatePanel"});
    auto* preview = windows->rootView()->page()->findChild<QLabel*>(QStringLiteral("candidateFontPreview"));
    EXPECT_EQ(preview->font().family(), QStringLiteral("DejaVu Sans"));
    windows->window()->close();
}

}  // namespace
}  // namespace pinloom::settings

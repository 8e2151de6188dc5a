// The settings window's controller and menu offscreen: the window and view model made once over
// several shows, the overview asked for by the first show, Ctrl+W hiding the window, the menu's
// entries and their edit actions reaching the focused field, and the names shown for other
// applications.
#include "PinloomIME/settings/tests/SettingsTestRigs.h"
#include "PinloomIME/settings/window/ApplicationDisplayName.h"
#include "PinloomIME/settings/window/SettingsMainMenu.h"
#include "PinloomIME/tests/TextMutation.h"
#include "platform/tests/TestSupport.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace pinloom::settings {
namespace {

using testing::FakeSettingsServices;

// Drives a real settings window through the rig's controller() and compares window, view model and
// reload count between shows; settle() lets queued work finish before anything is read. The menu
// tests reach the same QActions by section index, by object name and by shortcut, so those names
// tie the installer to its callers. The display name tests need no window: they write desktop
// entries into temporary folders and steer the lookup through environment variables, which belong
// to the whole process and are therefore changed only around the calls that need them.
class SettingsWindowMenu : public testsupport::WindowControllerRig {
protected:
    void SetUp() override {
        WindowControllerRig::SetUp();
        // The base set-up has already run, so these two callbacks are what controller() finds in
        // the host when a test body calls it.
        host.postEventAccess = [] { return true; };
        host.fontFamilies = [] { return QStringList{"DejaVu Sans"}; };
    }
};

TEST_F(SettingsWindowMenu, showsMakeOneWindowAndModelAndLaterShowsReloadWithoutMoving) {
    auto windows = controller();
    windows->show(true);  // the first show may ask for the overview too
    settle();
    QWidget* window = windows->window();
    auto model = windows->viewModel();
    EXPECT_EQ(model->selectedTab(), MacSettingsTab::overview);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint) << "an ordinary window, not always on top";
    // With this attribute close() would delete the window, and the pointers kept across a close
    // would dangle.
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    // Read after settle(), so the first show's own reload is already in the baseline.
    const int reloads = windows->rootView()->reloadCount();
    const QRect frame = window->geometry();

    // Setting the tab reloads at once: the count is read on the next line without a settle() and
    // must be exactly one higher. Taking it before the later shows keeps the two causes of a
    // reload apart.
    model->selectedTab.set(MacSettingsTab::voice);
    const int afterTab = windows->rootView()->reloadCount();
    services->log.clear();
    windows->show(false);  // leaves the chosen tab
    windows->show(false);
    settle();
    EXPECT_EQ(servicesMade, 1);
    EXPECT_EQ(windows->window(), window);
    EXPECT_EQ(windows->viewModel(), model);
    EXPECT_EQ(model->selectedTab(), MacSettingsTab::voice);
    // geometry() covers position as well as size, so a later show may neither recentre nor resize
    // the window.
    EXPECT_EQ(window->geometry(), frame);
    EXPECT_EQ(afterTab, reloads + 1);
    // The later shows reload the model themselves, not through the root view's tab reload.
    EXPECT_EQ(windows->rootView()->reloadCount(), afterTab);
    window->close();
}

TEST_F(SettingsWindowMenu, controlWHidesTheWindowAndTheNextShowBringsItBack) {
    auto windows = controller();
    windows->show(false);
    settle();
    QWidget* window = windows->window();
    window->activateWindow();
    // Qt matches a window shortcut only while its window is active, so without this wait Ctrl+W
    // could go unanswered.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Typed text that is saved nowhere; finding it again after the next show proves that the model
    // outlived the hidden window.
    windows->viewModel()->newWordText.set("珀键");

    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(windows->viewModel()->clipboardPreview().has_value());

    windows->show(false);
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(windows->viewModel()->newWordText(), "珀键");
    window->close();
}

TEST_F(SettingsWindowMenu, menuHasTheCloseItemAndTheEditMenuInstalledOnce) {
    auto windows = controller();
    windows->show(false);
    windows->show(false);
    QWidget* window = windows->window();
    // The return value tells whether this call installed the menu: false here because showing the
    // window did it, true for the bare widget in the next test.
    EXPECT_FALSE(installMainMenuIfNeeded(*window));  // already there

    struct Entry {
        const char* title;
        const char* action;
        QKeySequence shortcut;
    };
    // The outer index is the section passed to installedMainMenu() and the inner order is the
    // order in the menu. An entry with an empty title stands for a separator.
    const std::vector<std::vector<Entry>> expected = {
        {{"关闭窗口", "performClose", QKeySequence(QStringLiteral("Ctrl+W"))}},
        {{"撤销", "undo", QKeySequence(QStringLiteral("Ctrl+Z"))},
         {"重做", "redo", QKeySequence(QStringLiteral("Ctrl+Shift+Z"))},
         {"", "", QKeySequence()},
         {"剪切", "cut", QKeySequence(QStringLiteral("Ctrl+X"))},
         {"拷贝", "copy", QKeySequence(QStringLiteral("Ctrl+C"))},
         {"粘贴", "paste", QKeySequence(QStringLiteral("Ctrl+V"))},
         {"全选", "selectAll", QKeySequence(QStringLiteral("Ctrl+A"))}},
    };
    const QStringList titles{QString(), QStringLiteral("编辑")};
    for (int section = 0; section < 2; ++section) {
        QMenu* menu = installedMainMenu(*window, section);
        ASSERT_NE(menu, nullptr) << section;
        EXPECT_EQ(menu->title(), titles[section]);
        const auto actions = menu->actions();
        // Must stop the test on a mismatch, because the loop below indexes actions by the expected
        // count.
        ASSERT_EQ(actions.size(), qsizetype(expected[section].size())) << section;
        for (size_t i = 0; i < expected[section].size(); ++i) {
            const Entry& entry = expected[section][i];
            QAction* action = actions[qsizetype(i)];
            EXPECT_EQ(action->isSeparator(), entry.title[0] == '\0') << entry.action;
            if (action->isSeparator()) continue;
            EXPECT_EQ(action->text(), QString::fromUtf8(entry.title));
            EXPECT_EQ(action->objectName(), QString::fromLatin1(entry.action));
            EXPECT_EQ(action->shortcut(), entry.shortcut) << entry.action;
            // A QAction's shortcut works through the widgets the action was added to, so it has to
            // be on the window and not only in the menu.
            EXPECT_TRUE(window->actions().contains(action)) << "the shortcut answers through the window";
        }
    }
    // Sections 0 and 1 exist; an index past them gives null.
    EXPECT_EQ(installedMainMenu(*window, 2), nullptr);
    window->close();
}

TEST_F(SettingsWindowMenu, editActionsGoToTheFocusedField) {
    QWidget window;
    ASSERT_TRUE(installMainMenuIfNeeded(window));
    // The window is the parent and deletes the field, so the test must not.
    auto* field = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QApplication::processEvents();
    // setText() clears a QLineEdit's undo history, so the single undo after the cut returns to
    // this text and not to an earlier state.
    field->setText(QStringLiteral("岚枢码双拼"));
    // Looks an action up by object name, the same names the table in the menu test checks;
    // findChild() gives null for an unknown one.
    auto action = [&](const char* name) { return window.findChild<QAction*>(QString::fromLatin1(name)); };
    action("selectAll")->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("岚枢码双拼"));
    action("cut")->trigger();
    EXPECT_EQ(field->text(), QString());
    action("undo")->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("岚枢码双拼"));
    action("redo")->trigger();
    EXPECT_EQ(field->text(), QString());

    // Without a text field in focus an edit action does nothing, and closing still closes.
    field->clearFocus();
    action("paste")->trigger();
    action("performClose")->trigger();
    EXPECT_FALSE(window.isVisible());
}

TEST(ApplicationDisplayName, namesFromDesktopEntriesOrTheIdentifiersLastPart) {
    pinloom::testing::TempDir dir;
    const auto user = dir.path / "user";
    const auto system = dir.path / "system";
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(system);
    // The stream is a temporary that closes at the end of the statement, so the entry is complete
    // on disk before any lookup.
    auto entry = [](const std::filesystem::path& file, const std::string& body) {
        std::ofstream(file) << "[Desktop Entry]\nType=Application\n" << body;
    };
    entry(user / "org.example.Editor.desktop", "Name=Editor\nName[zh_CN]=编辑器\n");
    entry(system / "org.example.Editor.desktop", "Name=Shadowed\n");
    entry(system / "org.example.Mail.desktop", "Name=Mail Client\n");
    entry(system / "org.example.Blank.desktop", "Name=\n");
    entry(system / "org.example.Broken.desktop", "");
    // This folder lies beside both searched folders, so "../secret/x" joined to either would reach
    // a real file, and reading it would show up as "Outside".
    std::filesystem::create_directories(dir.path / "secret");
    entry(dir.path / "secret" / "x.desktop", "Name=Outside\n");
    // Order is precedence: Editor exists in both folders and the first one must win.
    const std::vector<std::string> folders{user.string(), system.string()};

    setenv("LC_ALL", "C", 1);
    // Without a usable Name the result is the last non-empty part between dots: "com.example."
    // ends in an empty part and gives "example", while "..." has no such part and comes back
    // whole. "../secret/x" splits after its second dot, leaving "/secret/x".
    struct Case {
        const char* identifier;
        const char* name;
    } cases[] = {
        {"org.example.Editor", "Editor"},  // the user's entry wins over the system's
        {"org.example.Mail", "Mail Client"},
        {"org.example.Blank", "Blank"},  // an empty name falls back to the identifier
        {"org.example.Broken", "Broken"},  // no name at all
        {"com.example.missing", "missing"},
        {"plain", "plain"},
        {"com.example.", "example"},
        {"...", "..."},
        {"", ""},
        {"../secret/x", "/secret/x"},  // never read outside the folders
    };
    for (const Case& c : cases) EXPECT_EQ(applicationDisplayName(c.identifier, folders), c.name) << c.identifier;

    // The same entry now gives its Name[zh_CN], so the locale has to be read anew for this call
    // and the earlier "Editor" must not be reused.
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    EXPECT_EQ(applicationDisplayName("org.example.Editor", folders), "编辑器");
    unsetenv("LC_ALL");
}

TEST(ApplicationDisplayNameFuzz, mutatedEntriesAndIdentifiersGiveANameAndNeverCrash) {
    pinloom::testing::TempDir dir;
    const std::string seedEntry =
        "[Desktop Entry]\nType=Application\nName=Editor\nName[zh_CN]=编辑器\nExec=editor %U\n";
    const std::string seedID = "org.example.Editor";
    const char specials[] = {'[', ']', '=', '\n', '\\', '\0', '\xFF', '\xE6', '.', '/', ';', '#'};
    // A fixed seed repeats the same mutations on every run, so a reported round can be reproduced.
    std::mt19937 random(2027);
    const std::vector<std::string> folders{dir.path.string()};
    for (int round = 0; round < 500; ++round) {
        std::ofstream(dir.path / (seedID + ".desktop"), std::ios::binary | std::ios::trunc)
            << pinloom::testing::mutatedText(seedEntry, specials, random);
        // Odd rounds keep the right identifier, so the mutated file is the one looked up; even
        // rounds mutate the identifier as well.
        const std::string id = round % 2 ? seedID : pinloom::testing::mutatedText(seedID, specials, random);
        const std::string name = applicationDisplayName(id, folders);
        // An empty identifier rightly gives an empty name, as in the table above, so only the
        // others must yield one.
        if (!id.empty()) {
            EXPECT_FALSE(name.empty()) << round;
        }
    }
}

TEST(ApplicationDisplayName, searchesTheUsersFolderFirstThenTheSystemFolders) {
    const char* before = std::getenv("XDG_DATA_HOME");
    // Copied because the pointer from getenv() may not survive the setenv() that follows.
    const std::string saved = before ? before : "";
    setenv("XDG_DATA_HOME", "/home/someone/.data", 1);
    // Four parts, of which two count: the relative one and the empty one are skipped, and
    // "/applications" is added to each one kept.
    setenv("XDG_DATA_DIRS", "/usr/local/share:relative/share::/usr/share", 1);
    EXPECT_EQ(applicationEntryFolders(),
              (std::vector<std::string>{"/home/someone/.data/applications", "/usr/local/share/applications",
                                        "/usr/share/applications"}));
    unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(applicationEntryFolders().back(), "/usr/share/applications");
    // Unset and empty are different states, so the variable is removed again if it was not there
    // before.
    if (before) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace pinloom::settings

// The settings window's menu: "关闭窗口" (Ctrl+W) and the "编辑" menu (撤销, 重做, 剪切, 拷贝, 粘贴,
// 全选). The desktop gives a background program no application menu, so the menu lives on the window
// itself as actions with shortcuts; each edit action goes to the widget that has the keyboard focus,
// as a menu without a target would. Main thread only.
#pragma once

#include <QKeySequence>
#include <QString>

#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace pinloom::settings {

// One entry of the menu: its title, the slot it runs ("performClose", "undo", ...; empty for a
// separator) and its shortcut.
struct MainMenuEntry {
    QString title;
    const char* action = "";
    QKeySequence shortcut;
};

struct MainMenuSection {
    QString title;  // empty for the first, untitled one
    std::vector<MainMenuEntry> entries;
};

// The menu in order: the untitled section with "关闭窗口", then "编辑".
std::vector<MainMenuSection> mainMenuSections();

// Gives `window` the menu unless it already has one; the menus hang off the window (object names
// "mainMenu.0", "mainMenu.1"). Returns whether it installed them.
bool installMainMenuIfNeeded(QWidget& window);

// The installed menu's section `index`, or nullptr.
QMenu* installedMainMenu(const QWidget& window, int index);

}  // namespace pinloom::settings

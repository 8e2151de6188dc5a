#include "PinloomIME/settings/window/SettingsMainMenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMetaObject>
#include <QWidget>

#include <cstring>

namespace pinloom::settings {

namespace {

const char* kMenuProperty = "pinloomMainMenu";

// Text widgets name their edit slots as the menu does; a focused widget without such a slot
// (a button, a list) lets the action pass, as a responder chain would.
void sendToFocus(const char* action) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return;
    if (focus->metaObject()->indexOfMethod(QMetaObject::normalizedSignature((std::string(action) + "()").c_str())) < 0)
        return;
    QMetaObject::invokeMethod(focus, action);
}

}  // namespace

std::vector<MainMenuSection> mainMenuSections() {
    return {
        {QString(), {{QStringLiteral("关闭窗口"), "performClose", QKeySequence(Qt::CTRL | Qt::Key_W)}}},
        {QStringLiteral("编辑"),
         {{QStringLiteral("撤销"), "undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
          {QStringLiteral("重做"), "redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
          {QString(), "", QKeySequence()},
          {QStringLiteral("剪切"), "cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
          {QStringLiteral("拷贝"), "copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
          {QStringLiteral("粘贴"), "paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
          {QStringLiteral("全选"), "selectAll", QKeySequence(Qt::CTRL | Qt::Key_A)}}},
    };
}

bool installMainMenuIfNeeded(QWidget& window) {
    if (window.property(kMenuProperty).toBool()) return false;
    window.setProperty(kMenuProperty, true);
    int index = 0;
    for (const MainMenuSection& section : mainMenuSections()) {
        auto* menu = new QMenu(section.title, &window);
        menu->setObjectName(QStringLiteral("mainMenu.%1").arg(index++));
        for (const MainMenuEntry& entry : section.entries) {
            if (entry.title.isEmpty()) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(entry.title);
            action->setObjectName(QString::fromLatin1(entry.action));
            action->setShortcut(entry.shortcut);
            // Within the window only, so the shortcuts never reach another window of the process.
            action->setShortcutContext(Qt::WindowShortcut);
            const char* name = entry.action;
            if (std::strcmp(name, "performClose") == 0)
                QObject::connect(action, &QAction::triggered, &window, [&window] { window.close(); });
            else QObject::connect(action, &QAction::triggered, &window, [name] { sendToFocus(name); });
            // A menu that is never opened still answers its shortcuts through the window.
            window.addAction(action);
        }
    }
    return true;
}

QMenu* installedMainMenu(const QWidget& window, int index) {
    return window.findChild<QMenu*>(QStringLiteral("mainMenu.%1").arg(index), Qt::FindDirectChildrenOnly);
}

}  // namespace pinloom::settings

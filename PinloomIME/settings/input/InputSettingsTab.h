// The input settings page: the typing switches, the candidate font row with its preview, the keys
// that switch candidate categories, the permission row for placing the caret inside brackets, and
// the software update box (where the process has an update checker). Its switches write the shared preferences at once. Main thread only.
#pragma once

#include <QWidget>

#include <string>

class QLabel;

namespace pinloom::settings {

class UserDictManagerRootView;
class CandidateFontMenu;

// The page over the root view's state and the view model; the root view owns it.
QWidget* makeInputSettingsTab(UserDictManagerRootView& root);

// The bracket caret permission row: its symbol name, state and, without access, the explanation and
// the button that asks for it. It reads the permission again whenever the application becomes active.
class BracketCaretAccessRow final : public QWidget {
public:
    static constexpr const char* accessibilitySettingsURL =
        "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Accessibility";

    explicit BracketCaretAccessRow(UserDictManagerRootView& root, QWidget* parent = nullptr);

    // "checkmark.circle" with access, else "accessibility".
    std::string symbolName() const;
    QString stateText() const;
    bool showsExplanation() const;
    bool showsButton() const;
    // Reads the permission again.
    void refresh();
    // The button's action: asks for access, reads it again, opens the system's settings without it.
    void requestAccess();

private:
    void render();

    UserDictManagerRootView& root_;
    QLabel* symbol_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* explanation_ = nullptr;
    QWidget* button_ = nullptr;
};

// The candidate font row's preview text and its font: the stored family at 16 points when it is
// installed, else the system font at 16 points.
QFont candidateFontPreviewFont(const std::string& storedFamily, const QStringList& installed);

}  // namespace pinloom::settings

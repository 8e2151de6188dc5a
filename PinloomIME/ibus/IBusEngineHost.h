// One IBus input context in front of the input-method server: its text client, its controller and
// its key mapping. The bus's engine object forwards every call here; nothing in here speaks to the
// bus except through the client's calls, so the host runs the same in tests without a daemon.
// A field whose content purpose is a password or a PIN counts as secure input: its keys go to the
// application untouched and the controller learns nothing from it. The host keeps which keys are
// held from the presses and releases the bus sends; a release that comes after the focus moved
// never arrives, so focus changes and resets forget them.
// Main thread only.
#pragma once

#include "PinloomIME/controller/InputMenu.h"
#include "PinloomIME/ibus/ActiveWindowClass.h"
#include "PinloomIME/ibus/IBusKeyMapping.h"
#include "PinloomIME/ibus/IBusTextClient.h"
#include "PinloomIME/imk/Server.h"
#include "platform/MainLoop.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pinloom {
class PinloomInputController;
}

namespace pinloom::ibus {

// One entry of the input menu as the bus shows it.
struct MenuProperty {
    enum class Type { normal, toggle, separator };
    std::string key;  // "pinloom.menu.<index>"
    std::string label;
    std::string toolTip;
    Type type = Type::normal;
    bool checked = false;
    bool operator==(const MenuProperty&) const = default;
};

class IBusEngineHost {
public:
    IBusEngineHost(imk::Server& server, platform::MainLoop& loop, IBusClientCalls& calls, double screenHeight);
    ~IBusEngineHost();
    IBusEngineHost(const IBusEngineHost&) = delete;
    IBusEngineHost& operator=(const IBusEngineHost&) = delete;

    // True when the input method took the key; false hands it to the application.
    bool processKeyEvent(uint32_t keyval, uint32_t keycode, uint32_t state);
    // The context gained the focus; `clientName` is the application's name as the bus gives it
    // (empty when it gives none). The field's application is that name without its toolkit, or the
    // class of the desktop's active window where the name is only a toolkit's.
    void focusIn(const std::string& clientName);
    // Where the active window's class is read; none by default.
    void setActiveWindows(ActiveWindowClass* windows) { windows_ = windows; }
    void focusOut();
    // The application dropped its preedit (a click in the field, a reset of the context).
    void reset();
    void setSurroundingText(const std::string& text, uint32_t cursor, uint32_t anchor);
    void setCursorLocation(const DesktopRect& rect) { client_->setCursorLocation(rect); }
    // The field's content purpose (IBus's numbering).
    void setContentPurpose(uint32_t purpose) { purpose_ = purpose; }
    bool isSecureField() const;
    // Whether the key with this virtual key code is held in this context now.
    bool isKeyDown(uint16_t keyCode) const { return keysDown_.contains(keyCode); }
    // Sends the application a press and a release of a named key; false for a key it cannot send.
    bool postKey(uint16_t keyCode);

    // The input menu of the moment, and what choosing one of its entries does.
    std::vector<MenuProperty> menuProperties();
    void activateProperty(const std::string& key);
    // Shows the menu on the bus. While the context has the focus the host looks at the menu every
    // `menuRefreshSeconds` and after each of its own changes, and shows it again whenever it differs
    // from what was shown (a title following the clipboard, a dictation, an update found).
    using MenuPublisher = std::function<void(const std::vector<MenuProperty>&)>;
    void setMenuPublisher(MenuPublisher publish) { publish_ = std::move(publish); }
    // Shows the menu when it changed since it was last shown, or always when `force` is set.
    void refreshMenu(bool force = false);
    static constexpr double menuRefreshSeconds = 0.5;

    IBusTextClient& client() { return *client_; }
    PinloomInputController* controller() const;

    // The host whose context has the focus; null while none has.
    static IBusEngineHost* focused();

private:
    // The menu's entries as the bus shows them, and the action of each.
    std::vector<MenuProperty> buildMenu(std::vector<InputMenuAction>& actions) const;

    imk::Server& server_;
    platform::MainLoop& loop_;
    std::shared_ptr<IBusTextClient> client_;
    ModifierTracker modifiers_;
    IBusClientCalls& calls_;
    uint32_t purpose_ = 0;
    std::set<uint16_t> keysDown_;
    std::vector<InputMenuAction> menuActions_;
    std::vector<MenuProperty> shownMenu_;
    MenuPublisher publish_;
    platform::MainLoop::Handle menuTimer_;
    ActiveWindowClass* windows_ = nullptr;
};

}  // namespace pinloom::ibus

// One IBus input context in front of the input-method server: its text client, its controller and
// its key mapping. The bus's engine object forwards every call here; nothing in here speaks to the
// bus except through the client's calls, so the host runs the same in tests without a daemon.
// A field whose content purpose is a password or a PIN counts as secure input: its keys go to the
// application untouched and the controller learns nothing from it.
// Main thread only.
#pragma once

#include "PinloomIME/controller/InputMenu.h"
#include "PinloomIME/ibus/IBusKeyMapping.h"
#include "PinloomIME/ibus/IBusTextClient.h"
#include "PinloomIME/imk/Server.h"
#include "platform/HostServices.h"
#include "platform/MainLoop.h"

#include <memory>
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
    // (empty when it gives none).
    void focusIn(const std::string& clientName);
    void focusOut();
    // The application dropped its preedit (a click in the field, a reset of the context).
    void reset();
    void setSurroundingText(const std::string& text, uint32_t cursor, uint32_t anchor);
    void setCursorLocation(const DesktopRect& rect) { client_->setCursorLocation(rect); }
    // The field's content purpose (IBus's numbering).
    void setContentPurpose(uint32_t purpose) { purpose_ = purpose; }
    bool isSecureField() const;

    // The input menu of the moment, and what choosing one of its entries does.
    std::vector<MenuProperty> menuProperties();
    void activateProperty(const std::string& key);

    IBusTextClient& client() { return *client_; }
    PinloomInputController* controller() const;

    // The host whose context has the focus; null while none has.
    static IBusEngineHost* focused();

private:
    imk::Server& server_;
    platform::MainLoop& loop_;
    std::shared_ptr<IBusTextClient> client_;
    ModifierTracker modifiers_;
    uint32_t purpose_ = 0;
    std::vector<InputMenuAction> menuActions_;
};

// Secure input as the focused field says.
class IBusSecureInput final : public platform::SecureInput {
public:
    bool isSecureEventInputEnabled() const override;
};

}  // namespace pinloom::ibus

/*
 * Turns the calls of one input context into server events and keeps what must last between them:
 * held keys, the field's purpose and the last menu. One process-wide pointer names the focused
 * host: focusIn sets it, while focusOut and the destructor clear it if it still names this host.
 * While focused, a repeating timer rebuilds the menu and publishes it when it changed.
 */
#include "PinloomIME/ibus/IBusEngineHost.h"

#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/runtime/RuntimeInputController.h"

#include <ibus.h>

namespace pinloom::ibus {

namespace {

IBusEngineHost*& focusedHost() {
    static IBusEngineHost* host = nullptr;
    return host;
}

constexpr std::string_view kMenuPrefix = "pinloom.menu.";

}  // namespace

IBusEngineHost::IBusEngineHost(imk::Server& server, platform::MainLoop& loop, IBusClientCalls& calls,
                               double screenHeight)
    : server_(server), loop_(loop), client_(std::make_shared<IBusTextClient>(calls, screenHeight)), calls_(calls) {
    server_.connect(client_);
}

IBusEngineHost::~IBusEngineHost() {
    // The timer's callback captures this host, so it is cancelled before anything is torn down.
    menuTimer_.cancel();
    if (focusedHost() == this) focusedHost() = nullptr;
    server_.disconnect(*client_);
}

IBusEngineHost* IBusEngineHost::focused() { return focusedHost(); }

bool IBusEngineHost::isSecureField() const {
    return purpose_ == IBUS_INPUT_PURPOSE_PASSWORD || purpose_ == IBUS_INPUT_PURPOSE_PIN;
}

PinloomInputController* IBusEngineHost::controller() const {
    auto* controller = server_.controllerFor(*client_);
    // The server may hold a runtime controller that wraps the input controller, or the input
    // controller itself; with neither, the result is null.
    if (auto* runtime = dynamic_cast<RuntimeInputController*>(controller)) return &runtime->controller();
    return dynamic_cast<PinloomInputController*>(controller);
}

bool IBusEngineHost::processKeyEvent(uint32_t keyval, uint32_t keycode, uint32_t state) {
    // Mapping and held keys are updated for a secure field too, so modifier state and isKeyDown
    // keep following the keyboard; just the delivery is skipped.
    const auto event = modifiers_.map(keyval, keycode, state, loop_.now());
    if (event) {
        if (event->type == imk::EventType::keyDown) keysDown_.insert(event->keyCode);
        else if (event->type == imk::EventType::keyUp) keysDown_.erase(event->keyCode);
    }
    if (isSecureField()) return false;
    if (!event) {
        // A key the controller has no place for (F1-F12, media keys) goes to the application, but
        // a Shift held across it was no lone tap.
        if (!(state & IBUS_RELEASE_MASK))
            if (auto* controller = this->controller()) controller->noteUnroutedKeyDown();
        return false;
    }
    return server_.deliver(*event, client_);
}

bool IBusEngineHost::postKey(uint16_t keyCode) {
    const auto key = ibusKeyForVirtualKeyCode(keyCode);
    if (!key) return false;
    calls_.forwardKey(key->keyval, key->keycode, 0);
    calls_.forwardKey(key->keyval, key->keycode, IBUS_RELEASE_MASK);
    return true;
}

void IBusEngineHost::focusIn(const std::string& clientName) {
    focusedHost() = this;
    modifiers_.reset();
    keysDown_.clear();
    // The application's name is set before activation, so the server activates a client that
    // already carries it.
    client_->setClientName(applicationIdentifier(clientName, windows_));
    server_.activate(client_);
    // Forced, because another context's menu may be on the bus even when this host's own has not
    // changed.
    refreshMenu(true);
    menuTimer_.cancel();
    menuTimer_ = loop_.scheduleRepeating(menuRefreshSeconds, [this] { refreshMenu(); });
}

void IBusEngineHost::focusOut() {
    menuTimer_.cancel();
    keysDown_.clear();
    server_.deactivate(client_);
    // Another context may have gained the focus before this call; its pointer must then stay.
    if (focusedHost() == this) focusedHost() = nullptr;
}

void IBusEngineHost::reset() {
    // The application has dropped the preedit; the controller ends its composition as on a focus
    // change, without writing into the field again.
    client_->forgetMarkedText();
    keysDown_.clear();
    server_.deactivate(client_);
    server_.activate(client_);
}

void IBusEngineHost::setSurroundingText(const std::string& text, uint32_t cursor, uint32_t anchor) {
    client_->setSurroundingText(text, cursor, anchor);
}

std::vector<MenuProperty> IBusEngineHost::buildMenu(std::vector<InputMenuAction>& actions) const {
    actions.clear();
    std::vector<MenuProperty> properties;
    auto* controller = this->controller();
    if (!controller) return properties;
    const InputMenu menu = controller->menu();
    for (size_t i = 0; i < menu.items.size(); ++i) {
        const auto& item = menu.items[i];
        MenuProperty property;
        // Separators take a number too, so the number in the key is the position in `actions`:
        // pinloom.menu.2 belongs to actions[2].
        property.key = std::string(kMenuPrefix) + std::to_string(i);
        property.label = item.title;
        property.toolTip = item.toolTip;
        if (item.isSeparator) property.type = MenuProperty::Type::separator;
        else if (item.checked) property.type = MenuProperty::Type::toggle;
        property.checked = item.checked;
        properties.push_back(std::move(property));
        actions.push_back(item.action);
    }
    return properties;
}

std::vector<MenuProperty> IBusEngineHost::menuProperties() { return buildMenu(menuActions_); }

void IBusEngineHost::refreshMenu(bool force) {
    std::vector<InputMenuAction> actions;
    auto properties = buildMenu(actions);
    // Actions are compared as well, since an entry can keep its title and do something else.
    if (!force && properties == shownMenu_ && actions == menuActions_) return;
    menuActions_ = std::move(actions);
    shownMenu_ = properties;
    if (publish_) publish_(properties);
}

void IBusEngineHost::activateProperty(const std::string& key) {
    if (!key.starts_with(kMenuPrefix)) return;
    size_t index = 0;
    for (char c : key.substr(kMenuPrefix.size())) {
        // The bound is tested before each digit, so a long number cannot overflow. With 5 actions,
        // "12" grows to 12 and is refused after the loop, while "123" stops at its third digit.
        if (c < '0' || c > '9' || index > menuActions_.size()) return;
        index = index * 10 + static_cast<size_t>(c - '0');
    }
    // Without the size test, a key with no number would choose entry 0.
    if (key.size() == kMenuPrefix.size() || index >= menuActions_.size()) return;
    const InputMenuAction action = menuActions_[index];
    if (action == InputMenuAction::none) return;
    if (auto* controller = this->controller()) controller->performMenuAction(action);
    refreshMenu();
}

}  // namespace pinloom::ibus

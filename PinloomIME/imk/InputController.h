// The base of the per-client controller: the server makes one for every text field that connects and
// hands it that field's activation, deactivation and key events. Subclasses decide what a key does.
// Main thread only.
#pragma once

#include "PinloomIME/imk/KeyEvent.h"
#include "PinloomIME/imk/TextClient.h"

#include <cstdint>
#include <memory>

namespace pinloom::imk {

class Server;

class InputController {
public:
    InputController(Server& server, const std::shared_ptr<TextClient>& client) : server_(server), client_(client) {}
    virtual ~InputController() = default;
    InputController(const InputController&) = delete;
    InputController& operator=(const InputController&) = delete;

    // The field gained or lost the keyboard focus.
    virtual void activateServer(const std::shared_ptr<TextClient>& sender) { (void)sender; }
    virtual void deactivateServer(const std::shared_ptr<TextClient>& sender) { (void)sender; }
    // True when the controller consumed the event; false hands it to the application as if no input
    // method were there.
    virtual bool handleEvent(const KeyEvent& event, const std::shared_ptr<TextClient>& client) {
        (void)event;
        (void)client;
        return false;
    }
    // The event kinds this controller wants, as a mask of eventMask(type); only those are delivered.
    virtual uint64_t recognizedEvents(const std::shared_ptr<TextClient>& sender) const {
        (void)sender;
        return eventMask(EventType::keyDown);
    }

    Server& server() const { return server_; }
    // The field the controller was made for, while it exists.
    std::shared_ptr<TextClient> client() const { return client_.lock(); }

private:
    Server& server_;
    std::weak_ptr<TextClient> client_;
};

}  // namespace pinloom::imk

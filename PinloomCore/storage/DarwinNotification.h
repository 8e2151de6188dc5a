// Change notices between our processes: a writer posts a name ("mereloft.pinloom.darwin." followed by
// the event) after it changed a shared file or setting, and every process observing the name reloads.
// A notice carries no payload and one posted while nobody observes is lost, so observers read the
// current state when they start.
#pragma once

#include "platform/NotificationCenter.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pinloom {

namespace DarwinNotificationBridge {
// Posts `name` to every observing process of this user, this one included. Any thread; never fails
// (a notice that cannot be written is logged and dropped).
void post(std::string_view name);
}  // namespace DarwinNotificationBridge

// One observation of a name, alive while the owner holds the token. Active from construction until
// invalidate() or destruction; once inactive it never calls its handler again. The handler runs on the
// notice watcher's thread unless a delivery queue is given. Invalidate and destroy on the owner's
// thread; invalidate() waits for a handler call running on another thread.
class DarwinNotificationToken final {
public:
    DarwinNotificationToken(std::string name, std::function<void()> handler,
                            platform::NotificationCenter::DeliveryQueue queue = {});
    ~DarwinNotificationToken();
    DarwinNotificationToken(const DarwinNotificationToken&) = delete;
    DarwinNotificationToken& operator=(const DarwinNotificationToken&) = delete;

    const std::string& name() const { return name_; }
    const std::function<void()>& handler() const { return handler_; }
    // False after invalidate(), and from the start when the name could not be observed (logged).
    bool isActive() const { return isActive_; }
    // Ends the observation; calling it again does nothing.
    void invalidate();

private:
    std::string name_;
    std::function<void()> handler_;
    bool isActive_ = false;
    std::unique_ptr<platform::NotificationCenter::Observation> observation_;
};

}  // namespace pinloom

#include "PinloomCore/storage/DarwinNotification.h"

#include "platform/Log.h"

namespace pinloom {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("notifications");
    return log;
}

}  // namespace

void DarwinNotificationBridge::post(std::string_view name) {
    try {
        platform::NotificationCenter::shared().post(name);
    } catch (const std::exception& e) {
        logger().warning(std::string("notice not posted: ") + e.what());
    }
}

DarwinNotificationToken::DarwinNotificationToken(std::string name, std::function<void()> handler,
                                                 platform::NotificationCenter::DeliveryQueue queue)
    : name_(std::move(name)), handler_(std::move(handler)) {
    try {
        observation_ = platform::NotificationCenter::shared().observe(name_, handler_, std::move(queue));
        isActive_ = true;
    } catch (const std::exception& e) {
        logger().error("cannot observe " + name_ + ": " + e.what());
    }
}

DarwinNotificationToken::~DarwinNotificationToken() { invalidate(); }

void DarwinNotificationToken::invalidate() {
    if (!isActive_) return;
    isActive_ = false;
    observation_->invalidate();
}

}  // namespace pinloom

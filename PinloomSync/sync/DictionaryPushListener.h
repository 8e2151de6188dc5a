// Keeps the cloud database's notice connection open while word sync is on and hands every notice
// to the input method's push path as the subscription identifier it names. The path itself decides
// what a notice means (switch off or another subscription: nothing); this only listens.
// Any thread; the handler runs on the database's notice thread.
#pragma once

#include "PinloomSync/cloud/CloudService.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pinloom::sync {

class DictionaryPushListener {
public:
    using Handler = std::function<void(const std::optional<std::string>& subscriptionID)>;

    DictionaryPushListener(std::shared_ptr<CloudService> service, Handler handler);
    // Stops listening.
    ~DictionaryPushListener();
    DictionaryPushListener(const DictionaryPushListener&) = delete;
    DictionaryPushListener& operator=(const DictionaryPushListener&) = delete;

    // Opens the connection when sync is on and closes it when it is off; repeated calls with the same
    // value do nothing.
    void setSyncEnabled(bool enabled);
    bool isListening() const;

private:
    std::shared_ptr<CloudService> service_;
    std::shared_ptr<Handler> handler_;
    mutable std::mutex mutex_;
    bool listening_ = false;
};

}  // namespace pinloom::sync

// Tells the update checker that the machine woke up (and whoever asks, that it is about to sleep):
// listens on the system bus for the login manager's PrepareForSleep signal and reports its two forms. Without a system bus (or
// without a login manager) it simply never reports. It runs its own GLib context on its own thread,
// so it works whichever loop the program runs.
#pragma once

#include <functional>
#include <memory>

namespace pinloom {

class LoginSleepWatcher {
public:
    // `onWake` and `onSleep` (none: not reported) run on the watcher's thread.
    explicit LoginSleepWatcher(std::function<void()> onWake, std::function<void()> onSleep = {});
    // Stops listening; waits at most for a pending connection attempt, which it cancels.
    ~LoginSleepWatcher();
    LoginSleepWatcher(const LoginSleepWatcher&) = delete;
    LoginSleepWatcher& operator=(const LoginSleepWatcher&) = delete;

    // Whether it is subscribed to the signal (false while connecting and without a bus).
    bool isListening() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pinloom

// Tells the update checker that the machine woke up: listens on the system bus for the login
// manager's PrepareForSleep signal and reports its "sleep is over" form. Without a system bus (or
// without a login manager) it simply never reports. It runs its own GLib context on its own thread,
// so it works whichever loop the program runs.
#pragma once

#include <functional>
#include <memory>

namespace pinloom {

class LoginSleepWatcher {
public:
    // `onWake` runs on the watcher's thread.
    explicit LoginSleepWatcher(std::function<void()> onWake);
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

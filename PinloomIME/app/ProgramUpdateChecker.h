// The update checker as the input method program makes it: the real checker over the maker's feed
// with libcurl for its requests, its alerts shown by `alerts` (the Qt message boxes when there is a
// display; without one each alert is logged and counts as closed), its links opened by xdg-open,
// its toasts on the runtime's toast panel and, where the system bus has a login manager, a check
// after every wake. Main loop only.
#pragma once

#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeServices.h"
#include "PinloomUpdates/checker/UpdateAlerts.h"
#include "PinloomUpdates/checker/UpdateHttp.h"
#include "platform/MainLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pinloom {

struct ProgramUpdateCheckerOptions {
    platform::MainLoop* loop = nullptr;  // required
    MacEngineVersion hostRelease;
    // Null: no display.
    std::shared_ptr<UpdateAlertPresenter> alerts;
    // A toast with no anchor; may be empty.
    std::function<void(const std::string& text, double seconds)> toast;
    // Where the installed input method lies; empty keeps the checker's default.
    std::string installedBundle;
    // The runtime's engine switch after an engine-only update (see MacUpdateCheckerEnvironment); may
    // be empty where no engine runs.
    std::function<void(std::function<void(std::optional<MacEngineVersion>)>)> refreshEngine;
    // Listen for the login manager's wake signal.
    bool watchWake = true;
};

// An alert presenter for a process without windows: logs the alert and answers it as closed.
class LoggedUpdateAlerts final : public UpdateAlertPresenter {
public:
    explicit LoggedUpdateAlerts(platform::MainLoop& loop) : loop_(loop) {}
    void present(const UpdateAlert& alert, int closeAnswer, std::function<void(int)> answered) override;

private:
    platform::MainLoop& loop_;
};

// The route of the checker's requests: the system's authorities and the hosts' own addresses, unless
// a test points both update hosts at a server on this machine: PINLOOM_UPDATE_LOOPBACK_PORT (the
// connections to the two update hosts go to 127.0.0.1 on that port; the addresses and the certificate
// check keep the host names) together with PINLOOM_UPDATE_CA_FILE (an absolute path to the
// authorities trusted for them instead of the system's). Nothing else can be sent anywhere else, and
// certificates are always checked; an incomplete or malformed setting is logged and ignored.
UpdateNetworkOptions updateNetworkOptions();

std::unique_ptr<UpdateChecker> makeProgramUpdateChecker(ProgramUpdateCheckerOptions options);

// The maker the input method's runtime calls for its checker: `options` with the toasts on that
// runtime's toast panel and its engine switch as `refreshEngine`. The runtime owns the checker, so
// both are called only while it lives.
std::function<std::unique_ptr<UpdateChecker>(PinloomIMKitRuntime&)> runtimeUpdateCheckerMaker(
    ProgramUpdateCheckerOptions options);

}  // namespace pinloom

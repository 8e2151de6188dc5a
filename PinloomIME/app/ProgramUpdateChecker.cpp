#include "PinloomIME/app/ProgramUpdateChecker.h"

#include "PinloomIME/app/LoginSleepWatcher.h"
#include "PinloomIME/app/UpdateURLOpener.h"
#include "PinloomIME/updates/RuntimeUpdateChecker.h"
#include "PinloomUpdates/checker/MacUpdateChecker.h"
#include "PinloomUpdates/checker/UpdateHttp.h"
#include "platform/Log.h"

#include <stdexcept>

namespace pinloom {

void LoggedUpdateAlerts::present(const UpdateAlert& alert, int closeAnswer, std::function<void(int)> answered) {
    platform::Logger("updates").info(alert.messageText + " " + alert.informativeText);
    // Answered on a later turn of the loop, as a window would be.
    loop_.post([answered = std::move(answered), closeAnswer] { answered(closeAnswer); });
}

std::unique_ptr<UpdateChecker> makeProgramUpdateChecker(ProgramUpdateCheckerOptions options) {
    if (!options.loop) throw std::invalid_argument("the update checker needs a main loop");
    MacUpdateCheckerEnvironment env;
    env.loop = options.loop;
    // A bundle that states no version reads as the checker's fallback, never as "v (0)".
    env.hostVersion = MacUpdateChecker::bundleVersion(
        options.hostRelease.version.empty() ? std::nullopt : std::optional(options.hostRelease.version));
    env.hostBuild = options.hostRelease.build;
    env.alerts = options.alerts ? options.alerts : std::make_shared<LoggedUpdateAlerts>(*options.loop);
    env.openURL = openUpdateURL;
    env.toast = std::move(options.toast);
    env.fetchFeed = [](const std::string& url) { return fetchUpdateFeed(url, UpdateNetworkOptions{}); };
    env.downloadArchive = [](const std::string& url, const std::string& destination, int64_t maximumBytes) {
        downloadUpdateArchive(url, destination, maximumBytes, UpdateNetworkOptions{});
    };
    if (!options.installedBundle.empty()) env.installedBundle = options.installedBundle;
    env.refreshEngine = std::move(options.refreshEngine);
    auto checker = std::make_shared<MacUpdateChecker>(std::move(env));

    std::shared_ptr<LoginSleepWatcher> wake;
    if (options.watchWake) {
        wake = std::make_shared<LoginSleepWatcher>(
            [loop = options.loop, weak = std::weak_ptr<MacUpdateChecker>(checker)] {
                loop->post([weak] {
                    if (auto checker = weak.lock()) checker->handleWake();
                });
            });
    }
    return std::make_unique<RuntimeUpdateChecker>(std::move(checker), std::move(wake));
}

std::function<std::unique_ptr<UpdateChecker>(PinloomIMKitRuntime&)> runtimeUpdateCheckerMaker(
    ProgramUpdateCheckerOptions options) {
    return [options = std::move(options)](PinloomIMKitRuntime& runtime) {
        ProgramUpdateCheckerOptions made = options;
        made.toast = [&runtime](const std::string& text, double seconds) {
            runtime.toastHUD().show(text, std::nullopt, seconds);
        };
        made.refreshEngine = [&runtime](std::function<void(std::optional<MacEngineVersion>)> answer) {
            runtime.refreshEngine(std::move(answer));
        };
        return makeProgramUpdateChecker(std::move(made));
    };
}

}  // namespace pinloom

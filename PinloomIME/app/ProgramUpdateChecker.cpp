/*
 * Builds a MacUpdateChecker from the program's options and wraps it, with an optional wake
 * watcher, in the RuntimeUpdateChecker that the runtime holds. The environment is filled once and
 * moved into the checker, so the options and the loopback variables are read for it at that moment
 * and not again. runtimeUpdateCheckerMaker postpones this until a runtime exists, then ties in
 * that runtime's toast panel and engine switch. Without an alert presenter, alerts go to the log
 * and are answered from the main loop.
 */
#include "PinloomIME/app/ProgramUpdateChecker.h"

#include "PinloomIME/app/LoginSleepWatcher.h"
#include "PinloomIME/app/UpdateURLOpener.h"
#include "PinloomIME/updates/RuntimeUpdateChecker.h"
#include "PinloomUpdates/checker/MacUpdateChecker.h"
#include "PinloomUpdates/checker/UpdateHttp.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/Log.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace pinloom {

void LoggedUpdateAlerts::present(const UpdateAlert& alert, int closeAnswer, std::function<void(int)> answered) {
    platform::Logger("updates").info(alert.messageText + " " + alert.informativeText);
    // Answered on a later turn of the loop, as a window would be.
    loop_.post([answered = std::move(answered), closeAnswer] { answered(closeAnswer); });
}

UpdateNetworkOptions updateNetworkOptions() {
    const char* port = std::getenv("PINLOOM_UPDATE_LOOPBACK_PORT");
    const char* authorities = std::getenv("PINLOOM_UPDATE_CA_FILE");
    if (!port && !authorities) return {};
    // Each refusal logs its reason and returns default options, so a bad setting never leaves the
    // route half changed.
    const auto ignored = [](const std::string& why) {
        platform::Logger("updates").warning("the loopback update route is ignored: " + why);
        return UpdateNetworkOptions{};
    };
    if (!port || !authorities) return ignored("it needs both PINLOOM_UPDATE_LOOPBACK_PORT and PINLOOM_UPDATE_CA_FILE");
    const std::string digits(port);
    const bool numeric =
        !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
    // The five-digit limit keeps std::stoi from overflowing; the range test settles the rest, so
    // "65536" is numeric but refused.
    if (!numeric || std::stoi(digits) < 1 || std::stoi(digits) > 65535) return ignored("not a port: " + digits);
    std::error_code error;
    // With the error code, a path that can't be examined counts as no file instead of throwing.
    if (authorities[0] != '/' || !std::filesystem::is_regular_file(authorities, error))
        return ignored(std::string("not a certificate file: ") + authorities);
    UpdateNetworkOptions options;
    options.caFile = authorities;
    for (const std::string_view host : {kUpdateWebHost, kUpdateDownloadHost})
        options.connectTo.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(std::stoi(digits)));
    return options;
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
    // Read once and copied into both closures, so feed and archive take the same route even if the
    // environment changes later.
    const UpdateNetworkOptions network = updateNetworkOptions();
    env.fetchFeed = [network](const std::string& url) { return fetchUpdateFeed(url, network); };
    env.downloadArchive = [network](const std::string& url, const std::string& destination, int64_t maximumBytes) {
        downloadUpdateArchive(url, destination, maximumBytes, network);
    };
    if (!options.installedBundle.empty()) env.installedBundle = options.installedBundle;
    env.refreshEngine = std::move(options.refreshEngine);
    auto checker = std::make_shared<MacUpdateChecker>(std::move(env));

    std::shared_ptr<LoginSleepWatcher> wake;
    if (options.watchWake) {
        // The watcher only posts to the loop, so handleWake() runs there whatever thread the
        // signal came on. The weak pointer is locked inside the posted task: a wake that arrives
        // after the checker is gone does nothing. The loop is held as a plain pointer and must
        // outlive the watcher.
        wake =
            std::make_shared<LoginSleepWatcher>([loop = options.loop, weak = std::weak_ptr<MacUpdateChecker>(checker)] {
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
        // The captured options are const inside the lambda, and the copy leaves them intact for
        // another call. A toast or refreshEngine already in them is replaced below.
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

/*
 * Turns a fetched release feed into a status, a prompt and, when the user agrees, an installer
 * run. A check goes from checkForUpdates through a background fetch to handleCheckResult and ends
 * in finishCheck once its alert, if there is one, is answered; an install goes through
 * installUpdate, afterDownload and afterHandOff and ends in cleanUp. Blocking work gets copies of
 * what it needs and posts its result to the main loop, where the members are read and written.
 * Those posted steps hold the checker weakly, so a result that arrives after its destruction is
 * dropped. activeCheck_ admits one check and isInstalling_ one install, and each stays set until
 * its closing step, so a new path that skips that step would block later runs.
 */
#include "PinloomUpdates/checker/MacUpdateChecker.h"

#include "platform/ChildProcess.h"

#include "PinloomUpdates/checker/ReleaseSignatureChecks.h"
#include "PinloomUpdates/checker/UpdateArchive.h"
#include "PinloomUpdates/release/MacUpdateChecksum.h"
#include "PinloomUpdates/release/PrivilegedScripts.h"
#include "platform/Directories.h"
#include "platform/PlatformError.h"
#include "platform/Unicode.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace pinloom {
namespace {

using S = MacUpdateCheckerStatus;
// The layout expected in an unpacked archive: the installer lies at the top, and the next two
// paths are relative to it. afterDownload joins them literally, so an archive whose installer or
// executable is named otherwise fails the install.
constexpr const char* kInstallerName = "安装岚枢码双拼.app";
constexpr const char* kPayloadPath = "Contents/Helpers/PinloomIME.app";
constexpr const char* kInstallerExecutable = "Contents/MacOS/PinloomInstaller";
constexpr const char* kCheckFailedTitle = "检查更新失败";
constexpr const char* kInstallFailedTitle = "安装更新失败";

// A number may come back from the store as a double or as an integer, so both are taken; a value
// of another type counts as no date.
std::optional<double> storedDate(const platform::UserDefaults& defaults, const char* key) {
    auto value = defaults.object(key);
    if (!value) return std::nullopt;
    double seconds;
    if (auto* d = std::get_if<double>(&*value)) seconds = *d;
    else if (auto* i = std::get_if<int64_t>(&*value)) seconds = static_cast<double>(*i);
    else return std::nullopt;
    // A NaN would make the time comparison in shouldPrompt false on each call, so a version once
    // prompted would never be offered again. Without a date it is offered.
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

// The writes of one call share one try block: when the first throws, those after it are skipped
// too. Callers change their members outside it, so the running program keeps the new value even
// when the store does not.
void ignoreStoreFailure(const std::function<void()>& write) {
    try {
        write();
    } catch (const std::exception&) {
        // A setting that cannot be written only costs a repeated prompt or check later.
    }
}

// Without white space of any kind (ideographic spaces included) at either end.
std::string trimmed(const std::string& text) { return unicode::trimmed(text); }

// Counts in units of 1,048,576 bytes with one decimal: 1572864 bytes read "1.5 MB".
std::string sizeText(int64_t bytes) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) * (1.0 / 1048576.0));
    return buffer;
}

// "a/b/c.zip" gives "c.zip", text without a slash comes back whole, and text that ends in a slash
// gives an empty name.
std::string lastPathComponent(const std::string& url) {
    size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Whether `path` exists as a real entry of the given type inside `root` (after resolving links).
bool liesInside(const std::string& path, const std::string& root, bool directory) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    // This call overwrites the error of the one before. A failed first lookup is still caught,
    // because it leaves `resolved` empty and an empty path cannot pass the prefix test below.
    auto base = std::filesystem::canonical(root, error);
    if (error) return false;
    std::string r = resolved.string(), b = base.string() + "/";
    // The slash added to the base keeps neighbours out: with root /tmp/a, the path /tmp/ab/x does
    // not match "/tmp/a/". The root itself does not match either.
    if (r.compare(0, b.size(), b) != 0) return false;
    // lstat looks at the entry itself, so a link as the last component is refused even when its
    // target lies inside the root. Links further up the path are covered by the resolved
    // comparison above.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    return directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

}  // namespace

std::string describe(const MacUpdateChecker::Status& status) {
    return std::visit(
        [](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            // The final else takes whatever type is left. A status type added to the variant would
            // read "installing" here until it gets a branch of its own, and statusText ends the
            // same way.
            if constexpr (std::is_same_v<T, S::updateAvailable>)
                return "updateAvailable(" + s.release.displayVersion() + ")";
            else if constexpr (std::is_same_v<T, S::requiresNewerOS>)
                return "requiresNewerOS(" + s.release.displayVersion() + ")";
            else if constexpr (std::is_same_v<T, S::failed>) return "failed(" + s.message + ")";
            else if constexpr (std::is_same_v<T, S::idle>) return "idle";
            else if constexpr (std::is_same_v<T, S::checking>) return "checking";
            else if constexpr (std::is_same_v<T, S::upToDate>) return "upToDate";
            else if constexpr (std::is_same_v<T, S::downloading>) return "downloading";
            else return "installing";
        },
        status);
}

// Runs before a shared_ptr owns the object, so weak_from_this is still empty here and nothing that
// needs it, such as armTimer, may be called. The status set below reaches no listener, because
// onChange_ is not set yet.
MacUpdateChecker::MacUpdateChecker(MacUpdateCheckerEnvironment environment) : env_(std::move(environment)) {
    if (!env_.runInBackground)
        env_.runInBackground = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    // Releases are judged by their signatures against this build's trust roots unless told otherwise.
    if (!env_.checks) env_.checks = std::make_shared<ReleaseSignatureChecks>();
    // Read only when the key exists, so a missing setting leaves the member's initial value, true.
    if (env_.defaults.object(dailyAutoCheckKey)) dailyAutoCheck_ = env_.defaults.boolean(dailyAutoCheckKey);
    lastCheckedAt_ = storedDate(env_.defaults, lastCheckedAtKey);
    // The cache holds the feed's raw bytes, and they pass the same validation as a fresh download.
    // No engine release is known yet, so the status is judged against the host version;
    // setEngineRelease judges it again later.
    if (auto cached = env_.defaults.data(cachedReleaseKey)) {
        try {
            latestRelease_ = MacUpdateRelease::validated(*cached);
            recomputeStatus(*latestRelease_);
        } catch (const MacUpdateError&) {
            // A cache that no longer validates waits for the next successful check.
        }
    }
}

MacUpdateChecker::~MacUpdateChecker() { dailyTimer_.cancel(); }

std::string systemInstalledBundle() { return std::string(privileged::SYSTEM_INPUT_METHODS_ROOT) + "/PinloomIME.app"; }

int64_t MacUpdateChecker::bundleBuild(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    std::string_view digits = *text;
    bool negative = false;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // A sign with no digits after it counts as no number.
    if (digits.empty()) return 0;
    int64_t value = 0;
    for (char c : digits) {
        // One foreign character voids the whole text: "1.2" gives 0, not 1.
        if (c < '0' || c > '9') return 0;
        int d = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With value
        // 922337203685477580, the digit 7 passes and gives INT64_MAX, while 8 lowers the limit to
        // 922337203685477579 and returns 0. Negative numbers are built downwards, so INT64_MIN,
        // which has no positive counterpart, can be read as well.
        if (negative ? value < (INT64_MIN + d) / 10 : value > (INT64_MAX - d) / 10) return 0;
        value = negative ? value * 10 - d : value * 10 + d;
    }
    return value;
}

std::string MacUpdateChecker::temporaryDirectory() const {
    return env_.temporaryDirectory.empty() ? platform::userTemporaryDirectory() : env_.temporaryDirectory;
}

void MacUpdateChecker::changed() {
    if (onChange_) onChange_();
}

// Notifies even when the new status equals the old one. The value is stored first, so the listener
// already reads the new status.
void MacUpdateChecker::setStatus(Status status) {
    status_ = std::move(status);
    changed();
}

// A known engine release takes precedence over the host's version. After an engine-only update the
// host may still be the older one, and judging by it would offer the same release again.
// currentBuild must follow the same rule, because the two are compared as a pair.
std::string MacUpdateChecker::currentVersion() const {
    return engineRelease_ ? engineRelease_->version : env_.hostVersion;
}
int64_t MacUpdateChecker::currentBuild() const { return engineRelease_ ? engineRelease_->build : env_.hostBuild; }

std::string MacUpdateChecker::currentVersionText() const {
    return "v" + currentVersion() + " (" + std::to_string(currentBuild()) + ")";
}

// Judged from latestRelease_ and not from status_, so a release found earlier stays available
// while a check runs or after one has failed.
std::optional<MacUpdateRelease> MacUpdateChecker::availableRelease() const {
    if (latestRelease_ && latestRelease_->isNewerThan(currentVersion(), currentBuild()) &&
        latestRelease_->isCompatibleWith(env_.runningOSVersion))
        return latestRelease_;
    return std::nullopt;
}

// Newness is tested first: a release that is not newer reads as up to date even if it needs a
// later system. Whatever status stood before is replaced, a running download's included, so
// callers must not use this in the middle of an install.
void MacUpdateChecker::recomputeStatus(const MacUpdateRelease& release) {
    if (!release.isNewerThan(currentVersion(), currentBuild())) setStatus(S::upToDate{});
    else if (release.isCompatibleWith(env_.runningOSVersion)) setStatus(S::updateAvailable{release});
    else setStatus(S::requiresNewerOS{release});
}

std::string MacUpdateChecker::statusText() const {
    return std::visit(
        [this](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, S::updateAvailable>) return "发现新版本 v" + s.release.displayVersion();
            else if constexpr (std::is_same_v<T, S::requiresNewerOS>)
                return "发现 v" + s.release.displayVersion() + "（需要 Linux " + s.release.minimumOSVersion + "+）";
            else if constexpr (std::is_same_v<T, S::failed>) return "更新检查失败：" + s.message;
            else if constexpr (std::is_same_v<T, S::idle>)
                return "当前版本 " + currentVersionText() + " · 已开启每日自动检测";
            else if constexpr (std::is_same_v<T, S::checking>) return "正在检查更新…";
            else if constexpr (std::is_same_v<T, S::upToDate>) return "已是最新版本 " + currentVersionText();
            else if constexpr (std::is_same_v<T, S::downloading>) return "正在下载并校验更新包…";
            else return "正在验证签名并安装更新…";
        },
        status_);
}

// ---- schedule

std::optional<MacUpdateChecker::TimerInfo> MacUpdateChecker::pendingTimer() const {
    // The loop's handle decides, because timerInfo_ keeps its last value after the timer has
    // fired.
    if (!dailyTimer_.isPending()) return std::nullopt;
    return timerInfo_;
}

// Replaces the timer that waits, so there is at most one. The tolerance is only recorded for
// pendingTimer; the loop is given the delay alone.
void MacUpdateChecker::armTimer(double delay, double tolerance) {
    dailyTimer_.cancel();
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    dailyTimer_ = env_.loop->postAfter(delay, [weak] {
        if (auto self = weak.lock()) self->checkForUpdates(false);
    });
    timerInfo_ = TimerInfo{delay, tolerance};
}

void MacUpdateChecker::start() {
    if (started_) return;
    // Set even when automatic checks are off, so that switching them on later can arm the timer:
    // scheduleDailyCheck refuses to before this flag is set.
    started_ = true;
    if (!dailyAutoCheck_) return;
    // A due check waits 6 seconds instead of running inside start().
    if (schedule_.isCheckDue(lastCheckedAt_, wallNow())) armTimer(6.0, 0);
    else scheduleDailyCheck();
}

void MacUpdateChecker::scheduleDailyCheck() {
    // Cancelled before the test below, so a call made while checks are off also clears an old
    // timer.
    dailyTimer_.cancel();
    timerInfo_.reset();
    if (!started_ || !dailyAutoCheck_) return;
    double delay = schedule_.nextCheckDelay(lastCheckedAt_, wallNow(), 60);
    // The tolerance is a tenth of the delay, capped at ten minutes: 3600 s gives 360 s, and 7200 s
    // gives 600 s instead of 720 s.
    armTimer(delay, std::min(delay * 0.1, 600.0));
}

// A due check starts at once, without the pause that start() makes. Otherwise the delay is worked
// out afresh from the wall clock, replacing the one computed before the sleep.
void MacUpdateChecker::handleWake() {
    if (!started_ || !dailyAutoCheck_) return;
    if (schedule_.isCheckDue(lastCheckedAt_, wallNow())) checkForUpdates(false);
    else scheduleDailyCheck();
}

void MacUpdateChecker::setDailyAutoCheckEnabled(bool enabled) {
    // The member changes before the store is tried, so the choice holds for this run even if it
    // cannot be saved. Before start() enabling arms nothing; start() reads this member later.
    dailyAutoCheck_ = enabled;
    ignoreStoreFailure([&] { env_.defaults.setBoolean(dailyAutoCheckKey, enabled); });
    if (enabled) {
        scheduleDailyCheck();
    } else {
        dailyTimer_.cancel();
        timerInfo_.reset();
    }
}

void MacUpdateChecker::setEngineRelease(std::optional<MacEngineVersion> release) {
    if (release == engineRelease_) return;
    engineRelease_ = std::move(release);
    // Needed even when no release is known, because currentVersionText depends on the engine
    // release.
    changed();
    // Skipped during an install, where it would overwrite the downloading or installing status;
    // switchEngine recomputes the status itself at the end.
    if (!isInstalling_ && latestRelease_) recomputeStatus(*latestRelease_);
}

// ---- checks

void MacUpdateChecker::checkForUpdates(bool userInitiated, std::function<void()> done) {
    if (activeCheck_) {
        // The joiner's own flag is kept: a user who joins an automatic check still gets a result
        // alert, shown by finishCheck after the running check is over.
        joiners_.emplace_back(userInitiated, std::move(done));
        return;
    }
    activeCheck_ = true;
    isChecking_ = true;
    activeDone_ = std::move(done);
    setStatus(S::checking{});
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    // Copied here because the work below runs on another thread, where the checker may be gone and
    // its members belong to the main loop.
    auto fetch = env_.fetchFeed;
    std::string url = env_.feedURL;
    platform::MainLoop* loop = env_.loop;
    env_.runInBackground([weak, fetch, url, loop, userInitiated] {
        std::optional<MacUpdateRelease> release;
        std::vector<uint8_t> bytes;
        std::string error;
        try {
            // A missing fetch function is thrown like a network error, so it takes the same path
            // to the failed status and the user's alert.
            if (!fetch) throw MacUpdateError::unsuccessfulResponse();
            bytes = fetch(url);
            release = MacUpdateRelease::validated(bytes);
        } catch (const std::exception& e) {
            error = e.what();
        }
        loop->post([weak, release = std::move(release), bytes = std::move(bytes), error, userInitiated]() mutable {
            if (auto self = weak.lock())
                self->handleCheckResult(std::move(release), std::move(bytes), error, userInitiated);
        });
    });
}

void MacUpdateChecker::handleCheckResult(std::optional<MacUpdateRelease> release, std::vector<uint8_t> bytes,
                                         std::string error, bool userInitiated) {
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    // Handed to the alerts as their `done`, so a check with an alert stays active, and later
    // requests join it, until the user answers.
    auto finish = [weak] {
        if (auto self = weak.lock()) self->finishCheck();
    };
    // The missing release marks the failure, so an exception with an empty message still counts.
    // latestRelease_ and lastCheckedAt_ stay as they were: an earlier find remains available, and
    // the failed attempt does not count as a check.
    if (!release) {
        setStatus(S::failed{error});
        if (userInitiated) presentFailureAlert(error, kCheckFailedTitle, finish);
        else finishCheck();
        return;
    }
    const double now = wallNow();
    // Set before recomputeStatus, whose notice lets the listener read the release and the check
    // time together with the new status.
    latestRelease_ = *release;
    lastCheckedAt_ = now;
    ignoreStoreFailure([&] {
        env_.defaults.setNumber(lastCheckedAtKey, now);
        env_.defaults.setData(cachedReleaseKey, bytes);
    });
    recomputeStatus(*release);
    // A user's request shows its result whatever it is. shouldPrompt, with its skipped version and
    // its one-day wait, is asked only for automatic checks.
    if (userInitiated) {
        presentCheckResultAlert(finish);
    } else if (auto offer = availableRelease(); offer && shouldPrompt(*offer, now)) {
        // Recorded before the alert opens, so the wait runs from the moment of showing, even if
        // the program ends before an answer comes.
        recordPrompt(*offer, now);
        presentUpdateAlert(*offer, finish);
    } else {
        finishCheck();
    }
}

void MacUpdateChecker::finishCheck() {
    isChecking_ = false;
    activeCheck_ = false;
    changed();
    scheduleDailyCheck();
    // The flags are cleared and the callbacks moved out before any of them runs. A callback may
    // therefore start a new check at once, and that check's `done` and joiners go into empty
    // members instead of into the list being walked here.
    auto done = std::exchange(activeDone_, {});
    auto joiners = std::exchange(joiners_, {});
    if (done) done();
    for (auto& [userInitiated, joinerDone] : joiners) {
        if (userInitiated) presentCheckResultAlert(std::move(joinerDone));
        else if (joinerDone) joinerDone();
    }
}

// ---- prompts

bool MacUpdateChecker::shouldPrompt(const MacUpdateRelease& release, double now) const {
    const std::string display = release.displayVersion();
    if (auto skipped = env_.defaults.string(skippedVersionKey); skipped && *skipped == display) return false;
    auto last = env_.defaults.string(lastPromptedVersionKey);
    // A display version other than the last one prompted is offered without any wait.
    if (!last || *last != display) return true;
    auto at = storedDate(env_.defaults, lastPromptedAtKey);
    if (!at) return true;
    // The same version waits a full day: prompted at 1000000, it stays quiet at 1086399 and is
    // offered again at 1086400. A clock set back gives a negative difference and so no prompt.
    return now - *at >= 86400;
}

void MacUpdateChecker::recordPrompt(const MacUpdateRelease& release, double at) {
    // The two values work as a pair: shouldPrompt looks at the time only when the stored version
    // matches.
    ignoreStoreFailure([&] {
        env_.defaults.setString(lastPromptedVersionKey, release.displayVersion());
        env_.defaults.setNumber(lastPromptedAtKey, at);
    });
}

void MacUpdateChecker::presentUpdateAlert(const MacUpdateRelease& release, std::function<void()> done) {
    std::string notes = trimmed(release.releaseNotes.value_or(""));
    if (notes.empty()) notes = "包含体验优化与问题修复，已通过珀键 Ed25519 发布密钥签名与公证。";
    UpdateAlert alert{UpdateAlert::Style::informational,
                      "发现珀键新版本 v" + release.displayVersion(),
                      "当前版本：" + currentVersionText() + "\n更新大小：" + sizeText(release.size) +
                          "（已公证 + SHA-256 校验）\n\n更新内容：\n" + notes,
                      {"立即下载并更新", "前往官网下载", "稍后提醒", "忽略此版本"}};
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    // Closing the window decides nothing: it is the same as "稍后提醒".
    env_.alerts->present(alert, 2, [weak, release, done = std::move(done)](int answer) {
        if (auto self = weak.lock()) {
            // The answers are positions in the button list above, so reordering the buttons means
            // reordering these cases.
            switch (answer) {
                case 0:
                    // Posted instead of called, so that `done` below goes first. When that is
                    // finishCheck, it shows joiners the result held in status_, which
                    // installUpdate would already have replaced with downloading.
                    self->env_.loop->post([weak, release] {
                        if (auto s = weak.lock()) s->installUpdate(release);
                    });
                    break;
                case 1:
                    if (self->env_.openURL)
                        self->env_.openURL(release.productURL.value_or(MacUpdateRelease::canonicalProductURL()));
                    break;
                case 2: break;
                default:
                    // shouldPrompt compares against this text, which silences automatic prompts
                    // for this one version. A check the user asks for still shows it.
                    ignoreStoreFailure(
                        [&] { self->env_.defaults.setString(skippedVersionKey, release.displayVersion()); });
                    break;
            }
        }
        // Runs whichever button was chosen, and even if the checker is gone by then.
        if (done) done();
    });
}

void MacUpdateChecker::presentCheckResultAlert(std::function<void()> done) {
    if (auto* a = std::get_if<S::updateAvailable>(&status_)) return presentUpdateAlert(a->release, std::move(done));
    if (auto* f = std::get_if<S::failed>(&status_))
        return presentFailureAlert(f->message, kCheckFailedTitle, std::move(done));
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    if (auto* r = std::get_if<S::requiresNewerOS>(&status_)) {
        // Copied because `r` points into status_, which may change while the alert is open.
        MacUpdateRelease release = r->release;
        UpdateAlert alert{UpdateAlert::Style::informational,
                          "发现新版本 v" + release.displayVersion(),
                          "该版本需要 Linux " + release.minimumOSVersion + " 或更高版本（当前系统为 Linux " +
                              env_.runningOSVersion + "）。",
                          {"前往官网查看", "好"}};
        env_.alerts->present(alert, 1, [weak, release, done = std::move(done)](int answer) {
            if (auto self = weak.lock(); self && answer == 0 && self->env_.openURL)
                self->env_.openURL(release.productURL.value_or(MacUpdateRelease::canonicalProductURL()));
            if (done) done();
        });
        return;
    }
    if (std::holds_alternative<S::upToDate>(status_)) {
        UpdateAlert alert{UpdateAlert::Style::informational,
                          "珀键已是最新版本",
                          "当前版本：" + currentVersionText() + "\n已开启每日自动检测更新。",
                          {"好"}};
        env_.alerts->present(alert, 0, [done = std::move(done)](int) {
            if (done) done();
        });
        return;
    }
    // The remaining states, such as idle or a running download, have no result to show, but the
    // caller still gets its `done`.
    if (done) done();
}

void MacUpdateChecker::presentFailureAlert(const std::string& message, const std::string& title,
                                           std::function<void()> done) {
    UpdateAlert alert{
        UpdateAlert::Style::warning, title, message + "\n\n你也可以直接前往官网查看最新版本。", {"好", "打开官网"}};
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    env_.alerts->present(alert, 0, [weak, done = std::move(done)](int answer) {
        if (auto self = weak.lock(); self && answer == 1 && self->env_.openURL)
            self->env_.openURL(MacUpdateRelease::canonicalProductURL());
        if (done) done();
    });
}

// ---- download, verification and hand-off

void MacUpdateChecker::installUpdate(const MacUpdateRelease& release, std::function<void()> done) {
    // `done` is not run in this case, so a caller cannot rely on it while another install is
    // going.
    if (isInstalling_) return;
    // Cleared in cleanUp alone. Failures reach it once their alert is answered, and an engine-only
    // install once refreshEngine has answered.
    isInstalling_ = true;
    setStatus(S::downloading{});
    if (env_.toast) env_.toast("正在下载珀键 v" + release.displayVersion() + "…", 3);

    std::string folder;
    try {
        folder = temporaryDirectory() + "/pinloom-update-" + platform::Uuid::random().string();
        // mkdir refuses a path that already exists, so each run gets a new folder that its owner
        // alone can enter. liesInside later uses this folder as the boundary for what may be run.
        if (::mkdir(folder.c_str(), 0700) != 0) throw platform::PlatformError("cannot create " + folder, errno);
    } catch (const std::exception& e) {
        // The empty folder name tells cleanUp that there is nothing to delete.
        installFailed(e.what(), "", std::move(done));
        return;
    }
    const std::string archive = folder + "/" + lastPathComponent(release.downloadURL);
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    platform::MainLoop* loop = env_.loop;
    auto download = env_.downloadArchive;
    env_.runInBackground([weak, loop, download, release, folder, archive, done = std::move(done)]() mutable {
        std::string error;
        try {
            if (!download) throw MacUpdateError::downloadFailed();
            download(release.downloadURL, archive, release.size);
            // The size is compared before anything is hashed; the hash runs here, off the main loop.
            MacUpdateChecksum::verifyFile(archive, release.size, release.sha256);
        } catch (const std::exception& e) {
            error = e.what();
        }
        loop->post([weak, release, folder, archive, error, done = std::move(done)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (!error.empty()) self->installFailed(error, folder, std::move(done));
            else self->afterDownload(release, folder, archive, std::move(done));
        });
    });
}

void MacUpdateChecker::afterDownload(const MacUpdateRelease& release, const std::string& folder,
                                     const std::string& archive, std::function<void()> done) {
    setStatus(S::installing{});
    if (env_.toast) env_.toast("校验通过，正在安装珀键…", 3);
    // Unpacked next to the archive, so removing the one folder in cleanUp takes both away.
    const std::string unpack = folder + "/extracted";
    std::error_code error;
    std::filesystem::create_directories(unpack, error);
    if (error) return installFailed(error.message(), folder, std::move(done));

    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    platform::MainLoop* loop = env_.loop;
    // The locals matter: naming env_ inside the lambda would make [=] capture `this`, and the
    // thread could then reach a checker that no longer exists.
    auto checks = env_.checks;
    const std::string installed = env_.installedBundle;
    env_.runInBackground([=, done = std::move(done)]() mutable {
        std::string failure;
        bool exitedCleanly = false, engineOnly = false;
        try {
            extractUpdateArchive(archive, unpack);
            const std::string installer = unpack + "/" + kInstallerName;
            const std::string payload = installer + "/" + kPayloadPath;
            const std::string executable = installer + "/" + kInstallerExecutable;
            // What is checked and what runs must be the same files inside the private folder.
            if (!liesInside(installer, folder, true) || !liesInside(executable, folder, false))
                throw MacUpdateError::invalidBundle("安装器不在安装包中");
            if (!checks) throw MacUpdateError::codeSignVerificationFailed("无法校验安装器");
            // Comes before the identity is read and before anything from the archive is started; a
            // throw here means the installer never runs.
            checks->verifyInstaller(installer);
            MacEngineVersion identity = checks->identity(payload);
            // Both parts must match what the feed announced: for release 1.4.0 build 52, a payload
            // of 1.4.0 build 51 is refused.
            if (identity.version != release.version || identity.build != release.build)
                throw MacUpdateError::invalidBundle("安装器内的版本与更新说明不符");
            // Asked before the installer runs, because it compares the payload with the installed
            // bundle, which the installer may replace.
            engineOnly = checks->isEngineOnly(payload, installed);
            // An installer that ends badly returns false instead of throwing. That goes to
            // afterHandOff, while only exceptions go to installFailed.
            exitedCleanly =
                runUpdateInstaller(executable, {"--update-system", release.version, std::to_string(release.build)});
        } catch (const std::exception& e) {
            failure = e.what();
            // The posted step below recognises a failure by its non-empty text, so an exception
            // without a message needs some text or it would pass for success.
            if (failure.empty()) failure = "安装失败";
        }
        loop->post([=, done = std::move(done)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (!failure.empty()) self->installFailed(failure, folder, std::move(done));
            else self->afterHandOff(release, folder, exitedCleanly, engineOnly, std::move(done));
        });
    });
}

void MacUpdateChecker::afterHandOff(const MacUpdateRelease& release, const std::string& folder, bool exitedCleanly,
                                    bool engineOnly, std::function<void()> done) {
    if (!exitedCleanly) {
        // Told through the status alone, without an alert, since the text sends the user to the
        // installer's own messages.
        setStatus(S::failed{"安装未完成，请查看安装器提示。"});
        return cleanUp(folder, std::move(done));
    }
    if (!engineOnly) return cleanUp(folder, std::move(done));  // the installer replaces this program
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    // cleanUp waits for the engine's answer. Until then isInstalling_ stays set, so a
    // setEngineRelease call made during the switch leaves the status alone.
    switchEngine(release, [weak, folder, done = std::move(done)]() mutable {
        if (auto self = weak.lock()) self->cleanUp(folder, std::move(done));
    });
}

void MacUpdateChecker::switchEngine(const MacUpdateRelease& release, std::function<void()> done) {
    auto finish = [weak = weak_from_this(), release,
                   done = std::move(done)](std::optional<MacEngineVersion> running) mutable {
        auto self = weak.lock();
        if (!self) return;
        // Some running engine is not enough: it must be exactly this release and build, or the old
        // engine is taken to be still in use.
        if (running && running->version == release.version && running->build == release.build) {
            // Judged by engineRelease_, which this method does not set. setEngineRelease must have
            // received the new release by now, or the status may offer the same release again.
            self->recomputeStatus(release);
            if (self->env_.toast) self->env_.toast("已更新到 v" + release.displayVersion() + "，完成当前输入后切换", 3);
        } else {
            self->setStatus(S::failed{"新版输入引擎启动失败，已保留原来的输入引擎。"});
        }
        if (done) done();
    };
    if (!env_.refreshEngine) return finish(std::nullopt);
    env_.refreshEngine(std::move(finish));
}

void MacUpdateChecker::installFailed(const std::string& message, const std::string& folder,
                                     std::function<void()> done) {
    setStatus(S::failed{message});
    log_.error("Update installation failed: " + message);
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    // The clean-up waits for the answer, so isInstalling_ stays set while the alert is open and
    // another installUpdate does nothing until then.
    presentFailureAlert(message, kInstallFailedTitle, [weak, folder, done = std::move(done)]() mutable {
        if (auto self = weak.lock()) self->cleanUp(folder, std::move(done));
    });
}

void MacUpdateChecker::cleanUp(const std::string& folder, std::function<void()> done) {
    if (!folder.empty()) {
        std::error_code ignored;  // the installer may have removed it already
        std::filesystem::remove_all(folder, ignored);
    }
    // The status is left as it is, so a failure stays visible after the run. The flag is cleared
    // before `done`, which may therefore start another install.
    isInstalling_ = false;
    changed();
    if (done) done();
}

// Blocks its thread until the installer ends or the limit passes, so it must not be called on the
// main loop.
bool runUpdateInstaller(const std::string& installer, const std::vector<std::string>& arguments) {
    // Its own session: a full update stops this program, and the installer must carry on.
    std::vector<std::string> argv{installer};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = platform::spawnProgram(argv, {.ownSession = true});
    // Its privileged steps each wait at most the administrator prompt's 900 s; an installer still
    // running after an hour is taken for a failed one and ended.
    constexpr double kInstallerTimeLimitSeconds = 3600;
    const auto status = platform::waitForChild(pid, kInstallerTimeLimitSeconds);
    // No status, death by a signal and a non-zero exit code all count as failure. WIFEXITED has to
    // come first, because the exit code has a meaning only after a normal exit.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace pinloom

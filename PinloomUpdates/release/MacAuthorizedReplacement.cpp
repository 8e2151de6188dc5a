/*
 * Runs the two privileged install scripts and turns their results into exceptions. A replacement
 * or engine install first checks its own arguments, then hands script text and argument vector to
 * the broker, which wraps them in a shell and starts pkexec, or env when already root. The exit
 * status comes back as an outcome with a verdict, and the verdict is judged before the status.
 * Only a run script that exits with 0 returns normally.
 */
#include "PinloomUpdates/release/MacAuthorizedReplacement.h"

#include "platform/ChildProcess.h"

#include "PinloomUpdates/release/MacUpdateInstallation.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "PinloomUpdates/release/PrivilegedScripts.h"
#include "platform/FileDescriptor.h"
#include "platform/PlatformError.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pinloom {

using platform::PlatformError;

namespace {

bool isValidRevision(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// Leaves the verdict at its default `ran`; this function knows nothing of brokers, so reading 126
// and 127 as a broker's answer is left to the caller.
PrivilegeBroker::Outcome runWithOutput(const std::vector<std::string>& argv, double timeoutSeconds) {
    const auto run = platform::runProgram(argv, timeoutSeconds);
    PrivilegeBroker::Outcome outcome;
    outcome.output = run.output;
    outcome.exitStatus = run.exitStatus;
    return outcome;
}

std::string_view engineScriptText(bool forTests) {
    return forTests ? privileged::TEST_ENGINE_SCRIPT : privileged::ENGINE_SCRIPT;
}

std::string_view replaceScriptText(bool forTests) {
    return forTests ? privileged::TEST_REPLACE_SCRIPT : privileged::REPLACE_SCRIPT;
}

std::vector<std::string> PkexecBroker::command(const std::string& script, const std::vector<std::string>& arguments) {
    // A script step that fails with the shell's 126 (not executable) or 127 (not found) must not read
    // as the broker's own answer.
    static constexpr const char* kWrapper =
        "script=$1; shift; /bin/sh -c \"$script\" pinloom-install \"$@\"; status=$?; "
        "case $status in 126 | 127) exit 1 ;; esac; exit \"$status\"";
    // The outer shell sees "pinloom-broker" as $0 and the script text as $1; after the shift, "$@"
    // holds just the arguments. They stay separate words throughout, so spaces or quotes in a path
    // are never parsed as shell code. The inner shell gets "pinloom-install" as $0, and the
    // script's own $1 is the first argument.
    std::vector<std::string> argv{"/bin/sh", "-c", kWrapper, "pinloom-broker", script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::vector<std::string> PkexecBroker::invocation(const std::string& script, const std::vector<std::string>& arguments,
                                                  bool asRoot) {
    // Root needs no authorization: the script runs at once, in the clean environment pkexec would give.
    std::vector<std::string> argv =
        asRoot ? std::vector<std::string>{"/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}
               : std::vector<std::string>{"/usr/bin/pkexec"};
    const auto wrapped = command(script, arguments);
    argv.insert(argv.end(), wrapped.begin(), wrapped.end());
    return argv;
}

PrivilegeBroker::Outcome PkexecBroker::run(const std::string& script, const std::vector<std::string>& arguments,
                                           double timeoutSeconds) {
    const bool asRoot = ::geteuid() == 0;
    auto outcome = runWithOutput(invocation(script, arguments, asRoot), timeoutSeconds);
    if (asRoot) return outcome;  // no broker answered: 126 and 127 cannot come from the script (see `command`)
    // Past this point the command was pkexec. A script that exits with 127 arrives here as 1 and
    // stays `ran`, while a 127 seen here means that authorization failed.
    if (outcome.exitStatus == 126) outcome.verdict = Verdict::declined;
    if (outcome.exitStatus == 127) outcome.verdict = Verdict::refused;
    return outcome;
}

MacAuthorizedReplacement::MacAuthorizedReplacement(AuthorizedReplacementSettings settings)
    : settings_(std::move(settings)) {
    if (!settings_.broker) throw std::invalid_argument("a privilege broker is needed");
    // Empty folders are filled in once here, so the methods below can use both settings without
    // checking them.
    if (settings_.engineRoot.empty()) settings_.engineRoot = privileged::SYSTEM_ENGINE_ROOT;
    if (settings_.inputMethodsRoot.empty()) settings_.inputMethodsRoot = privileged::SYSTEM_INPUT_METHODS_ROOT;
}

// Returns only on success. A declined prompt becomes UserCancelledError, so callers can tell it
// from a failure; a refusal drops the broker's output for a fixed text. For a failing script the
// trimmed output is appended, so a script that printed nothing leaves just the first sentence.
// Exceptions from the broker, such as a timeout, pass through unchanged.
void MacAuthorizedReplacement::authorize(std::string_view script, const std::vector<std::string>& arguments) const {
    const auto outcome = settings_.broker->run(std::string(script), arguments, settings_.timeoutSeconds);
    if (outcome.verdict == PrivilegeBroker::Verdict::declined) throw UserCancelledError();
    // The broker's own words are for administrators; the user reads what it means.
    if (outcome.verdict == PrivilegeBroker::Verdict::refused)
        throw InstallerError(outcome.exitStatus,
                             "未能写入系统输入法目录。未能取得管理员授权：请以 root 身份运行安装（例如用 sudo）。");
    if (outcome.exitStatus == 0) return;
    const std::string output = trimmed(outcome.output);
    throw InstallerError(outcome.exitStatus, "未能写入系统输入法目录。" + output);
}

void MacAuthorizedReplacement::replace(const std::optional<std::string>& source, const std::string& target) const {
    const std::string expected = MacUpdateInstallation::target(settings_.inputMethodsRoot);
    // Both sides are normalized as text, without touching the disk, so "/a/./b" equals "/a/b" but
    // a link is not resolved.
    if (std::filesystem::path(target).lexically_normal() != std::filesystem::path(expected).lexically_normal())
        throw MacUpdateError::invalidBundle("管理员授权仅用于系统输入法目录");
    // The script gets the path computed here, not the caller's spelling. An empty first argument
    // means removal. The user id is passed along because the script itself runs as root and could
    // not get the caller's from its own process.
    authorize(replaceScriptText(settings_.testScripts), {source.value_or(""), expected, std::to_string(::getuid())});
}

void MacAuthorizedReplacement::installEngine(const MacEnginePackage& package, const std::string& revision) const {
    // Refused before the lock is taken and before anyone is prompted.
    if (!isValidRevision(revision)) throw MacUpdateError::invalidBundle("输入法宿主版本无效");
    // The same lock that installs of the input method take.
    const auto lock = MacUpdateInstallation::lockInstallTree(
        MacUpdateInstallation::installTree(settings_.inputMethodsRoot, settings_.engineRoot));
    // The last argument is the release's folder name, "1.4.0-build57" for version 1.4.0 and build
    // 57. `installedEnginesIn` skips a folder named otherwise, so both places must build the name
    // alike. The lock stays held while the administrator prompt waits.
    authorize(engineScriptText(settings_.testScripts),
              {package.url, settings_.engineRoot, revision,
               package.release.version + "-build" + std::to_string(package.release.build)});
}

}  // namespace pinloom

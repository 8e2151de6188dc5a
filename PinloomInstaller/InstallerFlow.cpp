/*
 * Carries one installer run from its arguments to an exit code. runInstaller wraps install and
 * turns exceptions into error output, an alert and a status. install checks the arguments and the
 * payload's version, fills a Run with paths and state, asks the user when interactive, and then
 * picks one of two routes: installEngineOnly swaps just the engine, while installFull replaces the
 * whole program and ends in complete or, on failure, recover. The steps of a Run share one
 * lifecycle object, which remembers the input sources, the selection and the stopped processes.
 */
#include "PinloomInstaller/InstallerFlow.h"

#include "PinloomCore/wire/WireCoding.h"
#include "PinloomIME/imk/InputSourceRegistry.h"
#include "PinloomInstaller/InstallerEngines.h"
#include "PinloomInstaller/InstallerTools.h"
#include "PinloomInstaller/lifecycle/LifecycleServices.h"
#include "PinloomUpdates/release/MacReleaseSignature.h"
#include "PinloomUpdates/release/MacUpdateInstallation.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "PinloomUpdates/release/PrivilegedScripts.h"
#include "platform/Directories.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pinloom::installer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpdateFolderPrefix = "pinloom-update-";

enum class Mode { interactive, update };

std::string parentOf(const std::string& path) { return fs::path(path).lexically_normal().parent_path().string(); }

std::string lastComponent(const std::string& path) {
    auto p = fs::path(path).lexically_normal();
    // A trailing slash leaves the file name empty: "/t/extracted/" has to give "extracted" as
    // well.
    if (p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

std::string resolvedPath(const std::string& path) {
    std::error_code error;
    const auto canonical = fs::weakly_canonical(path, error);
    return (error ? fs::path(path) : canonical).lexically_normal().string();
}

bool existsFollowingLinks(const std::string& path) {
    struct stat info {};
    // stat follows links, so a dangling link counts as absent; isLink is the test that still sees
    // it.
    return ::stat(path.c_str(), &info) == 0;
}

// Root writes the system folders itself; anyone else may when the folder, or the nearest folder
// above it that exists (the install makes the rest), is writable.
bool canWriteDirectly(const std::string& folder) {
    if (::geteuid() == 0) return true;
    // If only "/a" exists of "/a/b/c", the loop below climbs to "/a" and tests that.
    fs::path path = fs::path(folder).lexically_normal();
    std::error_code error;
    while (!fs::exists(path, error) && path.has_parent_path() && path != path.parent_path()) path = path.parent_path();
    return ::access(path.c_str(), W_OK) == 0;
}

// What the completion alert says once the sources are on: where the other accounts add it.
std::string enabledText() {
    return "当前账户已启用「珀键」。其他账户可以在桌面的输入设置（GNOME：「设置 → 键盘 → "
           "输入源」；其他桌面：ibus-setup）中添加。";
}

// Root changes no one's desktop session: the user enables the input method there.
std::string asRootText() {
    return "珀键已为所有账户安装。安装器以 root 身份运行，不会改动任何人的桌面会话：请用自己的账户在桌面会话中运行"
           "「ibus restart」，再在桌面的输入设置中添加「珀键」（或运行「ibus engine pinloom」）。";
}

bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The update checker unpacks into "<temporary folder>/pinloom-update-<UUID>/extracted"; only a run
// from exactly there owns that folder and removes it.
bool ownsUpdateFolder(const std::string& unpackFolder, const std::string& updateFolder, const SystemPaths& paths) {
    if (lastComponent(unpackFolder) != "extracted") return false;
    const std::string name = lastComponent(updateFolder);
    if (name.rfind(kUpdateFolderPrefix, 0) != 0) return false;
    const std::string rest = name.substr(kUpdateFolderPrefix.size());
    // The rest must be one UUID in its 36-character text form, so a folder that merely shares the
    // prefix is not taken.
    if (rest.size() != 36 || !platform::Uuid::parse(rest)) return false;
    // Both sides are resolved, since the temporary folder may be reached through a link.
    return resolvedPath(parentOf(updateFolder)) == resolvedPath(paths.temporaryDirectory);
}

// Removes the update folder on every way out of the flow, without following links.
struct UpdateFolderRemoval {
    std::string folder;
    ~UpdateFolderRemoval() {
        if (folder.empty()) return;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
        // The destructor may run while an exception unwinds the stack, where a second throw would
        // end the process.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

void verifyBundle(const InstallerEnvironment& env, const std::string& bundle, bool gatekeeper) {
    MacReleaseSignature::verify(bundle, MacUpdateInstallation::bundleID, gatekeeper, env.roots);
}

MacAuthorizedReplacement authorizedReplacement(const InstallerEnvironment& env) {
    AuthorizedReplacementSettings settings;
    settings.broker = env.broker;
    settings.engineRoot = env.paths.engineRoot;
    settings.inputMethodsRoot = env.paths.inputMethodsRoot;
    settings.testScripts = env.testScripts;
    return MacAuthorizedReplacement(settings);
}

// The state of one run, filled in by install before either route starts. It refers to the
// environment rather than copying it, so the environment must outlive it.
struct Run {
    Run(const InstallerEnvironment& environment, Mode runMode) : env(environment), mode(runMode) {}
    const InstallerEnvironment& env;
    Mode mode;
    std::string payload, target, userCopy, version, label;
    int64_t build = 0;
    std::optional<std::string> revision;
    bool repair = false;
    std::unique_ptr<InstallerLifecycle> lifecycle;

    int ask(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) const {
        // Answers count from 1000 in button order: 1000 is the first, 1001 the second. Without an
        // `ask` callback the first button is taken, so an interactive run then goes ahead.
        return env.ask ? env.ask(title, message, buttons) : 1000;
    }
    bool runsAsRoot() const { return env.runsAsRoot ? env.runsAsRoot() : ::geteuid() == 0; }
    void print(const std::string& line) const {
        if (env.writeOutput) env.writeOutput(line + "\n");
    }
    std::vector<std::string> otherCopies() const { return {payload, userCopy}; }

    void installEngineOnly();
    void installFull();
    void recover(const std::exception& failure);
    void complete();
};

void Run::installEngineOnly() {
    verifyBundle(env, payload, true);
    const auto incoming = embeddedEngine(payload);
    const auto hostEngine = embeddedEngine(target);
    // The newest engine already there is the one to beat: the host's embedded engine or the head
    // of the installed list, which comes newest first. With 1.2.0 embedded and 1.3.0 installed, an
    // incoming 1.2.5 is refused, the same 1.3.0 release copies nothing and 1.4.0 is installed.
    MacEngineVersion current = hostEngine.release;
    // The caller takes this route only with a revision set, which makes the dereference valid.
    const auto installed = installedEngines(*revision, env.paths.engineRoot);
    if (!installed.empty() && current < installed.front().release) current = installed.front().release;
    if (incoming.release < current) throw Failure("系统已安装较新的珀键输入引擎。");
    if (current < incoming.release) {
        authorizedReplacement(env).installEngine(incoming, *revision);
        if (env.notifyEngineInstalled) env.notifyEngineInstalled();
        else MacEnginePackage::notifyInstalled();
    }
    lifecycle->unregisterNonCanonicalCopies(target, otherCopies());
    if (!(current < incoming.release)) {
        // Nothing was copied: the run says so rather than announcing an install.
        print("Engine " + label + " already installed; IBus host retained");
        if (mode == Mode::interactive)
            ask("珀键引擎已是最新 " + label, "系统已安装这一版输入引擎，无需更新。", {"完成"});
        return;
    }
    print("Installed engine " + label + "; IBus host retained");
    if (mode == Mode::interactive)
        ask("珀键引擎已安装 " + label, "正在输入的内容结束后，下一次输入会切换到新版引擎。", {"完成"});
}

void Run::installFull() {
    // Decides two things below: whether the copying goes through the authorized replacement, and
    // whether this process installs the tools.
    const bool writable =
        env.isWritable ? env.isWritable(env.paths.inputMethodsRoot) : canWriteDirectly(env.paths.inputMethodsRoot);
    MacUpdateInstallation::InstallSteps steps;
    steps.verify = [this](const std::string& bundle) { verifyBundle(env, bundle, true); };
    steps.prepare = [this] { lifecycle->suspendInputAndStop(target); };
    if (!writable) {
        auto replacement = std::make_shared<MacAuthorizedReplacement>(authorizedReplacement(env));
        steps.protectedReplacement = [replacement](const std::optional<std::string>& source, const std::string& to) {
            replacement->replace(source, to);
        };
    }
    if (repair) steps.repairing = userCopy;
    steps.verifyUserCopy = [this](const std::string& bundle) { verifyBundle(env, bundle, false); };
    steps.checkpoint = env.checkpoint;
    steps.lockedTree = MacUpdateInstallation::installTree(env.paths.inputMethodsRoot, env.paths.engineRoot);
    // Used by both branches of the activate step: a repair calls it directly, any other install
    // hands it to activateSystemCopy together with the user copy and its verifier.
    const auto startNewCopy = [this](const std::string& installed) {
        lifecycle->unregisterNonCanonicalCopies(installed, otherCopies());
        lifecycle->activate(installed, mode == Mode::interactive);
    };
    steps.activate = [this, writable, startNewCopy,
                      verifyUserCopy = steps.verifyUserCopy](const std::string& installed) {
        // The privileged script installs the tools itself; a direct install puts them in place here.
        if (writable) installTools(installed, toolFolder(env.paths));
        if (repair) return startNewCopy(installed);
        MacUpdateInstallation::activateSystemCopy(installed, userCopy, verifyUserCopy, startNewCopy, env.checkpoint);
    };
    try {
        MacUpdateInstallation::install(payload, target, version, build, steps);
    } catch (const std::exception& failure) {
        recover(failure);
        throw;
    }
    // Outside the try block: once the program is installed, nothing in complete may set off
    // recover, which would bring back the earlier state.
    complete();
}

// Brings back the state before the run as far as it can: the copy that ran, or at least a
// registered old copy, the enabled sources and the selection. Throws when the sources cannot be
// restored (naming both failures); otherwise the caller rethrows the install's own error.
void Run::recover(const std::exception& failure) {
    // Failures to relaunch or register are swallowed, because restoring the sources and the
    // selection below still has to be tried.
    const auto previous = lifecycle->previousApplication();
    if (previous && existsFollowingLinks(*previous)) {
        try {
            lifecycle->launch(*previous, false);
        } catch (const std::exception&) {}
    } else if (lifecycle->savedEnabledSources()) {
        // The system copy is tried first; the loop stops at the first copy that verifies and
        // registers.
        for (const auto& copy : {target, userCopy}) {
            try {
                verifyBundle(env, copy, false);
                lifecycle->registerBundle(copy);
                break;
            } catch (const std::exception&) {}
        }
    }
    try {
        lifecycle->restoreEnabledSources(false);
        lifecycle->restoreSelection();
    } catch (const std::exception& restore) {
        throw Failure(std::string(failure.what()) + "\n" + restore.what());
    }
}

void Run::complete() {
    // By now the program is in place, so trouble with the sources becomes a warning in the closing
    // alert and the run still succeeds.
    std::optional<std::string> warning;
    try {
        lifecycle->confirmEnabledSources(mode == Mode::interactive);
        lifecycle->restoreSelection();
    } catch (const std::exception& error) {
        warning = error.what();
    }
    lifecycle->unregisterNonCanonicalCopies(target, otherCopies());
    lifecycle->refreshMenuBarCache(target);

    const auto stopped = lifecycle->stoppedPIDs();  // a set: ascending
    std::ostringstream line;
    line << (repair ? "Reinstalled" : "Installed") << " " << label << " at " << target << "; stopped PIDs [";
    bool first = true;
    for (const int32_t pid : stopped) {
        line << (first ? "" : ", ") << pid;
        first = false;
    }
    line << "]; IBus ready";
    print(line.str());

    if (mode == Mode::update) {
        if (warning) ask("珀键已更新", *warning, {"好"});
        return;
    }
    const int answer = ask(std::string("珀键") + (repair ? "修复完成" : "已安装") + " " + label,
                           warning.value_or(runsAsRoot() ? asRootText() : enabledText()), {"完成", "切换到珀键"});
    if (answer != 1001) return;
    // A failed switch is reported but does not undo or fail the install.
    try {
        lifecycle->selectSource(lifecycle->bundleID() + ".Hans");
    } catch (const std::exception& error) {
        ask("珀键已启用", std::string(error.what()) + "可从菜单栏的输入法菜单切换。", {"好"});
    }
}

}  // namespace

SystemPaths SystemPaths::configured() {
    return {privileged::SYSTEM_INPUT_METHODS_ROOT, privileged::SYSTEM_ENGINE_ROOT, platform::userTemporaryDirectory(),
            imk::InputSourceRegistry::defaultRoot, defaultLSRegisterPath};
}

SystemPaths SystemPaths::underSysroot(const std::string& sysroot) {
    const std::string root = fs::path(sysroot).lexically_normal().string();
    // Plain concatenation, because joining with the operator/ of fs::path would discard the
    // sysroot in front of an absolute path. A sysroot of "/mnt/r" gives "/mnt/r/tmp" as its
    // temporary folder.
    return {root + privileged::SYSTEM_INPUT_METHODS_ROOT, root + privileged::SYSTEM_ENGINE_ROOT, root + "/tmp",
            root + imk::InputSourceRegistry::defaultRoot, root + defaultLSRegisterPath};
}

// A version of "1.2.0" and build 34 give "1.2.0 (34)".
std::string label(const std::string& version, int64_t build) { return version + " (" + std::to_string(build) + ")"; }

void install(const InstallerEnvironment& env) {
    const auto& args = env.arguments;
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        if (env.writeOutput) env.writeOutput(std::string(usageText));
        return;
    }
    const std::string payload = env.installerBundle + "/" + std::string(MacReleaseSignature::payloadPath);
    // Either no arguments, or exactly three: the option, the version and the build. Both update
    // options lead to the same mode.
    Mode mode;
    if (args.empty()) mode = Mode::interactive;
    else if (args.size() == 3 && (args[0] == "--update-system" || args[0] == "--update-user")) mode = Mode::update;
    else throw Failure("无法识别安装参数。");

    const std::string unpackFolder = parentOf(env.installerBundle);
    const std::string updateFolder = parentOf(unpackFolder);
    // Declared before the version check, so a mismatch, like any later failure, still removes the
    // update folder. Its path stays empty, and nothing is removed, when the folder is not the
    // updater's own.
    UpdateFolderRemoval removal;
    if (mode == Mode::update && ownsUpdateFolder(unpackFolder, updateFolder, env.paths)) removal.folder = updateFolder;

    const auto identity = MacUpdateInstallation::identity(payload);
    // The version and build named on the command line must be those of the payload; this is
    // settled before either install route starts.
    if (mode == Mode::update && (args[1] != identity.version || parseDecimalKey(args[2]) != identity.build))
        throw Failure("安装器中的版本与下载的更新不一致。");

    Run run(env, mode);
    run.payload = payload;
    run.target = MacUpdateInstallation::target(env.paths.inputMethodsRoot);
    run.version = identity.version;
    run.label = label(identity.version, identity.build);
    run.build = identity.build;
    run.lifecycle = env.makeLifecycle(std::string(MacUpdateInstallation::bundleID));
    run.userCopy = MacUpdateInstallation::target(run.lifecycle->userDirectory());
    const bool installedAnywhere = existsFollowingLinks(run.target) || existsFollowingLinks(run.userCopy);
    run.revision = compatibleRevision(payload, run.target);

    if (mode == Mode::interactive) {
        bool offerRepair = true;
        std::string first = "为所有用户安装并重启输入法";
        if (!installedAnywhere) {
            first = "为所有用户安装";
            // With no copy present, a repair still makes sense if input sources were left behind
            // or the user copy is a link whose target is gone.
            offerRepair = !run.lifecycle->inputSourceIDs(true).empty() || isLink(run.userCopy);
        }
        std::string message = "将安装到 " + run.target +
                              "，供这台电脑的所有账户使用。安装会保留个人词库和设置。Linux 可能要求管理员授权。";
        // A shared revision means the installed program stays, so the message and the button speak
        // of the engine; a repair can still be chosen.
        if (run.revision) {
            message = "只更新系统输入引擎。正在输入的内容会使用当前引擎，完成后自动切换。Linux 可能要求管理员授权。";
            first = "更新输入引擎";
        }
        std::vector<std::string> buttons{first, "取消"};
        if (offerRepair) {
            message += "\n\n「修复安装」会先停用当前账户的珀键输入源，移走旧程序，再重新安装并恢复输入源。";
            buttons = {first, "修复安装", "取消"};
        }
        const int answer = run.ask("安装珀键 " + run.label, message, buttons);
        // 1001 means repair only if that button was offered; with two buttons it is cancel. With
        // three, cancel is 1002. Every answer but install and repair leaves here normally, so the
        // exit code is 0.
        run.repair = offerRepair && answer == 1001;
        if (answer != 1000 && !run.repair) return;
    }

    // A repair takes the full route even when replacing the engine alone would do.
    if (run.revision && !run.repair) run.installEngineOnly();
    else run.installFull();
}

int runInstaller(const InstallerEnvironment& env) {
    try {
        install(env);
        return 0;
    } catch (const UserCancelledError&) {
        // Cancelling needs no message, but the exit code still tells that nothing was completed.
        return 1;
    } catch (const std::exception& error) {
        const std::string text = error.what();
        if (env.writeError) env.writeError(text + "\n");
        if (env.ask) {
            // Empty arguments are ruled out before arguments[0] is read. Arguments that do not
            // start with "--update-" get no alert, just the error output.
            if (env.arguments.empty()) env.ask("珀键安装未完成", text, {"好"});
            else if (env.arguments[0].rfind("--update-", 0) == 0) env.ask("珀键更新未完成", text, {"好"});
        }
        return 1;
    }
}

}  // namespace pinloom::installer

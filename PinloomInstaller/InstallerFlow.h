// The installer program's flow: the command line and its modes, the install prompt, the choice
// between installing only a newer engine and replacing the whole program, the full install with its
// recovery after a failure and its completion, the result line and the exit status. The program file
// wires the real environment; tests give their own folders, lifecycle, alerts and privilege broker.
// Main thread only.
#pragma once

#include "PinloomInstaller/InstallerLifecycle.h"
#include "PinloomInstaller/lifecycle/Failure.h"
#include "PinloomUpdates/release/MacAuthorizedReplacement.h"
#include "platform/codesign/CodeSignature.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::installer {

// The machine's folders the installer writes or reads. Every fixed system path comes from here.
struct SystemPaths {
    std::string inputMethodsRoot;  // the folder of the system copy "PinloomIME.app"
    std::string engineRoot;  // the system engine folder
    std::string temporaryDirectory;  // where the update checker makes its "pinloom-update-" folders
    std::string inputSourceRoot;  // the desktop's input-source registry (the IBus component folder)
    std::string lsregisterPath;  // the registration tool
    bool operator==(const SystemPaths&) const = default;

    // The folders this build was configured with and the user's temporary folder.
    static SystemPaths configured();
    // The configured folders and tool below `sysroot` (a test machine's root), the temporary folder
    // in "<sysroot>/tmp".
    static SystemPaths underSysroot(const std::string& sysroot);
};

// Shows a modal alert: title, message, button titles; answers 1000 for the first button, 1001 for
// the second, 1002 for the third.
using Ask =
    std::function<int(const std::string& title, const std::string& message, const std::vector<std::string>& buttons)>;

struct InstallerEnvironment {
    std::vector<std::string> arguments;  // without the program name
    std::string installerBundle;  // the folder of the installer's own bundle
    SystemPaths paths;
    std::function<std::unique_ptr<InstallerLifecycle>(const std::string& bundleID)> makeLifecycle;
    Ask ask;
    std::function<void(const std::string& text)> writeOutput;  // standard output
    std::function<void(const std::string& text)> writeError;  // standard error
    platform::codesign::TrustRoots roots = platform::codesign::builtInTrustRoots();
    std::shared_ptr<PrivilegeBroker> broker = std::make_shared<PkexecBroker>();
    bool testScripts = false;  // the privileged scripts' test form
    // Whether the system folder can be written without root rights; empty: access(2).
    std::function<bool(const std::string& folder)> isWritable;
    // Whether the installer runs as root (no desktop session of the user); empty: the effective user.
    std::function<bool()> runsAsRoot;
    std::function<void()> notifyEngineInstalled;  // empty: the system-wide notification
    // Called before each file-changing step of the installation (tests inject faults).
    std::function<void(std::string_view step)> checkpoint;
};

// The whole flow. Returns when it finished or the user cancelled the prompt; throws on failure.
void install(const InstallerEnvironment& env);

// `install` with its failure reported: the text on standard error and, for a run started by a
// person or by the updater, in an alert; a declined authorization is silent. The exit status.
int runInstaller(const InstallerEnvironment& env);

// What `--help` prints.
inline constexpr std::string_view usageText =
    "用法：\n"
    "  PinloomInstaller                                  交互安装、修复珀键，或只更新输入引擎\n"
    "  PinloomInstaller --update-system 版本 构建号      安装这一版（更新程序启动时使用；--update-user 相同）\n"
    "  PinloomInstaller --help                           显示本说明\n";

// "<version> (<build>)".
std::string label(const std::string& version, int64_t build);

}  // namespace pinloom::installer

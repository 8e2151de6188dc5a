// The two install steps that need root rights: replacing the system copy of the input method, and
// installing an engine release into the system engine folder. Each runs one fixed script through a
// privilege broker (pkexec on the desktop) with an argument vector; the scripts check everything
// they are given again. Calls block until the script ends, within a time limit. Any thread.
#pragma once

#include "PinloomUpdates/release/MacEnginePackage.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

// A script that failed: the exit status, and the text users read ("未能写入系统输入法目录。" and the
// script's own message).
class InstallerError : public std::runtime_error {
public:
    static constexpr const char* domain = "PinloomInstaller";
    InstallerError(int code, std::string text) : std::runtime_error(std::move(text)), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// The user dismissed the administrator prompt; callers treat it as a silent cancel.
struct UserCancelledError : std::runtime_error {
    UserCancelledError() : std::runtime_error("用户已取消") {}
};

// Runs "/bin/sh -c SCRIPT pinloom-install ARGUMENTS..." with root rights.
class PrivilegeBroker {
public:
    // What the broker itself decided; only `ran` means the script ran and `exitStatus` is its own.
    enum class Verdict { ran, declined, refused };
    struct Outcome {
        int exitStatus = 0;
        std::string output;  // standard output and standard error together
        Verdict verdict = Verdict::ran;
    };
    virtual ~PrivilegeBroker() = default;
    // Throws platform::PlatformError when the broker cannot be started or the time runs out (the
    // broker is then ended).
    virtual Outcome run(const std::string& script, const std::vector<std::string>& arguments,
                        double timeoutSeconds) = 0;
};

// "/usr/bin/pkexec" with the argument vector. pkexec answers 126 when the user dismissed the prompt
// and 127 when it could not authorize at all; the script runs below a shell that turns its own 126
// and 127 into 1, so those two answers can only be pkexec's.
class PkexecBroker final : public PrivilegeBroker {
public:
    Outcome run(const std::string& script, const std::vector<std::string>& arguments, double timeoutSeconds) override;
    // The command pkexec runs for the script and its arguments.
    static std::vector<std::string> command(const std::string& script, const std::vector<std::string>& arguments);
    // What runs: pkexec with `command`, or, for a caller that is root already, `command` itself with
    // a clean environment (no authorization is needed, and none can be had without a polkit daemon).
    static std::vector<std::string> invocation(const std::string& script, const std::vector<std::string>& arguments,
                                               bool asRoot);
};

// Starts `argv` (argv[0] an absolute path) with standard input from /dev/null and standard output
// and error into one pipe, reads it to its end and waits for the exit, within `timeoutSeconds`.
PrivilegeBroker::Outcome runWithOutput(const std::vector<std::string>& argv, double timeoutSeconds);

// The texts of the two scripts: the form run with root rights, or the test form.
std::string_view engineScriptText(bool forTests);
std::string_view replaceScriptText(bool forTests);

struct AuthorizedReplacementSettings {
    std::shared_ptr<PrivilegeBroker> broker = std::make_shared<PkexecBroker>();
    std::string engineRoot;  // the system engine folder; empty: the one the build configured
    std::string inputMethodsRoot;  // the folder of the system copy; empty: the one the build configured
    bool testScripts = false;  // the scripts' test form: folders come from the test environment
    double timeoutSeconds = 900;  // the administrator prompt waits for a person
};

class MacAuthorizedReplacement {
public:
    explicit MacAuthorizedReplacement(AuthorizedReplacementSettings settings);

    // Replaces (source nullopt: removes) "<inputMethodsRoot>/PinloomIME.app". Throws MacUpdateError
    // invalidBundle "管理员授权仅用于系统输入法目录" for any other target, before any prompt.
    void replace(const std::optional<std::string>& source, const std::string& target) const;
    // Installs the package for `revision` under the engine root, holding the install folder's lock.
    void installEngine(const MacEnginePackage& package, const std::string& revision) const;

private:
    void authorize(std::string_view script, const std::vector<std::string>& arguments) const;
    AuthorizedReplacementSettings settings_;
};

}  // namespace pinloom

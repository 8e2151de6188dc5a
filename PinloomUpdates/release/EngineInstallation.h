// Where the runtime finds engine packages: the engine embedded in the input method's own bundle, the
// host revision that names the engine interface of this build, and the engine packages installed for
// that revision in the system engine folder. A small interface so tests can lay out their own
// packages; `BundleEngineInstallation` reads a real bundle and engine folder.
// Also the check an engine package must pass before its program runs. Any thread.
#pragma once

#include "PinloomUpdates/release/EnginePackageFiles.h"
#include "PinloomUpdates/release/MacEnginePackage.h"
#include "platform/codesign/CodeSignature.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pinloom {

class EngineInstallation {
public:
    virtual ~EngineInstallation() = default;
    // The engine package inside the input method's bundle; nullopt when it is missing, unreadable or
    // not of the host's own version and build.
    virtual std::optional<MacEnginePackage> embedded() const = 0;
    // The 64 lowercase hexadecimal digits naming the engine interface of this build; nullopt when
    // missing or malformed.
    virtual std::optional<std::string> hostRevision() const = 0;
    // The valid packages installed for `revision`, newest release first.
    virtual std::vector<MacEnginePackage> installedEngines(const std::string& revision) const = 0;
};

// A bundle laid out as "<bundle>/Contents/{Info.plist, Helpers/PinloomEngine.app,
// Resources/PinloomHostRevision}", and an engine folder holding "<revision>/<version>-build<build>/
// PinloomEngine.app".
class BundleEngineInstallation final : public EngineInstallation {
public:
    static constexpr const char* defaultEngineFolder = "/usr/local/lib/pinloom/engines";

    BundleEngineInstallation(std::string mainBundle, std::string engineFolder = defaultEngineFolder);

    std::optional<MacEnginePackage> embedded() const override;
    std::optional<std::string> hostRevision() const override;
    std::vector<MacEnginePackage> installedEngines(const std::string& revision) const override;

private:
    std::string mainBundle_;
    std::string engineFolder_;
};

// An engine bundle read from its information file: the identifier, executable and protocol must be
// the engine's, its version three numbers, its build positive and its minimum system not above the
// running one; nullopt otherwise.
std::optional<MacEnginePackage> readEnginePackage(const std::string& bundlePath);

// True for exactly 64 characters 0-9 a-f.
bool isValidHostRevision(const std::string& text);

struct EngineSignatureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decides whether an engine package's program may run; throws EngineSignatureError when not.
class EngineSignatureCheck {
public:
    virtual ~EngineSignatureCheck() = default;
    virtual void verify(const MacEnginePackage& package, const std::string& identifier) const = 0;
};

// The engine shipped inside the input method's own bundle runs: it came with the program that is
// running (and in a development build its dictionaries sit behind a link into the build tree, which
// no signature covers). Every other package runs only when its release signature is valid: signed by
// one of `roots` as the engine, with every file as signed.
class SignedEngineCheck final : public EngineSignatureCheck {
public:
    explicit SignedEngineCheck(std::optional<std::string> embeddedURL,
                               platform::codesign::TrustRoots roots = platform::codesign::builtInTrustRoots())
        : embeddedURL_(std::move(embeddedURL)), roots_(std::move(roots)) {}
    void verify(const MacEnginePackage& package, const std::string& identifier) const override;

private:
    std::optional<std::string> embeddedURL_;
    platform::codesign::TrustRoots roots_;
};

// The name the runtime's default check is made under.
using EmbeddedOnlySignatureCheck = SignedEngineCheck;

}  // namespace pinloom

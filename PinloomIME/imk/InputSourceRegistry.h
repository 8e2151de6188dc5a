// The desktop's list of input sources and the user's choice among them. Registering writes the
// input method's component file ("pinloom.xml", naming the program inside the bundle) into the
// registry root, the folder the input-method bus reads its components from; which registered sources
// a user has enabled and which one is selected lives in a per-user file. Both places are settings, so
// tests and installs elsewhere can point them at their own folders.
// Any one thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pinloom::imk {

// A user's sources: the enabled ones in the order they were enabled, and the selected one.
struct UserInputSources {
    std::vector<std::string> enabled;
    std::optional<std::string> selected;
    bool operator==(const UserInputSources&) const = default;
};

// A bundle in the application database: where it is and the identifier its information file states.
struct RegisteredBundle {
    std::string path;
    std::string identifier;
    bool operator==(const RegisteredBundle&) const = default;
};

class InputSourceRegistry {
public:
    static constexpr const char* componentFileName = "pinloom.xml";
    static constexpr const char* inputSourceID = "mereloft.pinloom";
    // The bus's component folder.
    static constexpr const char* defaultRoot = "/usr/share/ibus/component";
    // Where the input method's own bundle is installed for every user.
    static constexpr const char* defaultInstallRoot = "/usr/local/lib/pinloom/input-methods";
    static constexpr const char* bundleName = "PinloomIME.app";
    // The engine's icon inside the bundle, named by the component.
    static constexpr const char* iconInBundle = "Contents/Resources/pinloom.svg";
    // The per-user file is small; anything larger is not ours.
    static constexpr size_t maxUserFileBytes = 64 * 1024;
    // The keyboard layout the desktop always has: the source a user is on when none of ours is.
    static constexpr const char* keyboardLayoutSourceID = "xkb:us::eng";
    // The input mode below a registered bundle's own source.
    static constexpr const char* defaultModeSuffix = ".Hans";

    // `userFile` empty: "<config home>/pinloom/input-sources.json".
    explicit InputSourceRegistry(std::string root = defaultRoot, std::string userFile = {});
    virtual ~InputSourceRegistry() = default;

    const std::string& root() const { return root_; }
    const std::string& userFile() const { return userFile_; }

    // Registers the bundle at `bundlePath` (an absolute folder holding Contents/MacOS/PinloomIME):
    // writes the component file into the root, replacing an older one; a component that already
    // says exactly this is left as it is. Returns 0, or the errno of what failed (ENOTDIR or ENOENT
    // for a bundle that is not there).
    virtual int registerInputSource(const std::string& bundlePath);
    // The bundle the root's component file names, when there is one.
    std::optional<std::string> registeredBundle() const;

    // The user's sources as stored; a missing, oversized or damaged file reads as none.
    UserInputSources userSources() const;
    // Each writes the user's file (0600, its folder 0700) and returns 0 or the errno of the failure.
    int enable(const std::string& sourceID);
    int disable(const std::string& sourceID);  // also unselects it
    int select(const std::string& sourceID);  // enables it first when needed

    // The sources the registered bundle brings: its identifier (the parent source) and the default
    // mode below it; none when no bundle is registered or its identifier cannot be read.
    std::vector<std::string> installedSourceIDs() const;

    // The application database: the bundles registered for this user, in the order they were first
    // registered, kept privately in "registered-bundles.json" beside the user's file.
    std::string bundleDatabaseFile() const;
    std::vector<RegisteredBundle> registeredBundles() const;
    // Adds the bundle at `bundlePath` (an absolute folder) with the identifier of its
    // "Contents/Info.plist" (empty when unreadable), or refreshes its identifier. 0 or an errno.
    int registerBundle(const std::string& bundlePath);
    // Removes the bundle registered under that path (in normal form); 0 also when there was none.
    int unregisterBundle(const std::string& bundlePath);

    // The "CFBundleIdentifier" of a bundle's information file; nullopt when unreadable.
    static std::optional<std::string> bundleIdentifier(const std::string& bundlePath);

private:
    int storeBundles(const std::vector<RegisteredBundle>& bundles);
    int store(const UserInputSources& sources);

    std::string root_;
    std::string userFile_;
};

// The component file for the bundle at `bundlePath`: engine "pinloom", shown as "珀键", language
// zh, layout us, the bundle's program, icon and version.
std::string componentText(const std::string& bundlePath);

// Reads the per-user file's text; anything malformed gives no sources. Ids must be non-empty text of
// at most 256 bytes; a selected id that is not enabled is dropped.
UserInputSources parseUserInputSources(std::string_view text);
// Reads the application database's text; anything malformed gives no bundles. Paths must be absolute
// and at most 4096 bytes, identifiers at most 256 bytes.
std::vector<RegisteredBundle> parseRegisteredBundles(std::string_view text);

// The registration mode of the program: only root may register, and only the copy installed at
// "<installRoot>/PinloomIME.app" (compared as normalised absolute paths) registers itself. Returns the
// exit status: 0 when the registry answered 0; 1 without calling the registry when not root or not the
// installed copy; 1 after writing "无法注册系统输入源（N）。" to `errors` when the registry answered N.
int registerSystemInputSource(const std::string& ownBundlePath, const std::string& installRoot, uid_t effectiveUser,
                              InputSourceRegistry& registry, std::ostream& errors);

}  // namespace pinloom::imk

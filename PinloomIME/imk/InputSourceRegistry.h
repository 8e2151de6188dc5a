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

class InputSourceRegistry {
public:
    static constexpr const char* componentFileName = "pinloom.xml";
    static constexpr const char* inputSourceID = "mereloft.pinloom";
    // The bus's component folder.
    static constexpr const char* defaultRoot = "/usr/share/ibus/component";
    // Where the input method's own bundle is installed for every user.
    static constexpr const char* defaultInstallRoot = "/usr/local/lib/pinloom/input-methods";
    static constexpr const char* bundleName = "PinloomIME.app";
    // The per-user file is small; anything larger is not ours.
    static constexpr size_t maxUserFileBytes = 64 * 1024;

    // `userFile` empty: "<config home>/pinloom/input-sources.json".
    explicit InputSourceRegistry(std::string root = defaultRoot, std::string userFile = {});
    virtual ~InputSourceRegistry() = default;

    const std::string& root() const { return root_; }
    const std::string& userFile() const { return userFile_; }

    // Registers the bundle at `bundlePath` (an absolute folder holding Contents/MacOS/PinloomIME):
    // writes the component file into the root, replacing an older one. Returns 0, or the errno of
    // what failed (ENOTDIR or ENOENT for a bundle that is not there).
    virtual int registerInputSource(const std::string& bundlePath);
    // The bundle the root's component file names, when there is one.
    std::optional<std::string> registeredBundle() const;

    // The user's sources as stored; a missing, oversized or damaged file reads as none.
    UserInputSources userSources() const;
    // Each writes the user's file (0600, its folder 0700) and returns 0 or the errno of the failure.
    int enable(const std::string& sourceID);
    int disable(const std::string& sourceID);  // also unselects it
    int select(const std::string& sourceID);   // enables it first when needed

private:
    int store(const UserInputSources& sources);

    std::string root_;
    std::string userFile_;
};

// Reads the per-user file's text; anything malformed gives no sources. Ids must be non-empty text of
// at most 256 bytes; a selected id that is not enabled is dropped.
UserInputSources parseUserInputSources(std::string_view text);

// The registration mode of the program: only root may register, and only the copy installed at
// "<installRoot>/PinloomIME.app" (compared as normalised absolute paths) registers itself. Returns the
// exit status: 0 when the registry answered 0; 1 without calling the registry when not root or not the
// installed copy; 1 after writing "无法注册系统输入源（N）。" to `errors` when the registry answered N.
int registerSystemInputSource(const std::string& ownBundlePath, const std::string& installRoot, uid_t effectiveUser,
                              InputSourceRegistry& registry, std::ostream& errors);

}  // namespace pinloom::imk

// The input-method server of one process: it owns the connection name under which the desktop reaches
// the input method, makes a controller for every text field that connects, and routes each field's
// focus changes and key events to that field's controller. Owning the name means holding an exclusive
// lock on "<name>.lock" in a private folder of the user's runtime directory, so a second copy of the
// input method for the same user cannot take over the name while the first one runs. The lock file
// names the process that holds it.
// Main thread only.
#pragma once

#include "PinloomIME/imk/InputController.h"

#include "platform/FileDescriptor.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace pinloom::imk {

class Server {
public:
    using ControllerFactory =
        std::function<std::unique_ptr<InputController>(Server& server, const std::shared_ptr<TextClient>& client)>;

    static constexpr const char* defaultConnectionName = "PinloomIME_1_Connection";
    static constexpr const char* logCategory = "input-service";

    // Opens the lock of `connectionName` in `lockDirectory` (by default
    // "<runtime directory>/pinloom-connections", made private when missing) and tries it once without
    // waiting. The server exists either way; `ownsConnection()` says whether it got the name. A name
    // that cannot be a file name (empty, ".", "..", or holding "/" or a NUL) is never owned.
    Server(std::string connectionName, std::string bundleIdentifier, ControllerFactory makeController,
           std::string lockDirectory = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Makes the server and checks that it owns its name; when it does not, logs "Could not acquire the
    // input service connection <name>" as an error of "input-service" and returns null (the program
    // then exits with status 1).
    static std::unique_ptr<Server> acquire(std::string connectionName, std::string bundleIdentifier,
                                           ControllerFactory makeController, std::string lockDirectory = {});

    // The process that owns `connectionName` in `lockDirectory` (the default one when empty), as its
    // lock file names it; nullopt when the file is missing or names none. The owner writes its process
    // ID there once it holds the lock, so the name may be stale when nobody holds it now.
    static std::optional<pid_t> ownerOf(const std::string& connectionName, std::string lockDirectory = {});

    bool ownsConnection() const { return lock_.valid(); }
    const std::string& connectionName() const { return connectionName_; }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }

    // A field connects: makes its controller (or returns the one it has). Null when the factory made
    // none or the object does not speak the text-input protocol.
    InputController* connect(const std::shared_ptr<TextClient>& client);
    // The field is gone: its controller is released.
    void disconnect(const TextClient& client);
    InputController* controllerFor(const TextClient& client) const;

    // The field gains the focus: it becomes the current client and its controller is activated.
    void activate(const std::shared_ptr<TextClient>& client);
    void deactivate(const std::shared_ptr<TextClient>& client);
    // Delivers a key event of the field to its controller when the controller asked for its kind;
    // false (the application gets the key) otherwise.
    bool deliver(const KeyEvent& event, const std::shared_ptr<TextClient>& client);
    // The field that was activated last, while it exists.
    std::shared_ptr<TextClient> currentClient() const { return currentClient_.lock(); }

private:
    std::string connectionName_;
    std::string bundleIdentifier_;
    ControllerFactory makeController_;
    platform::FileDescriptor lock_;
    std::map<const TextClient*, std::unique_ptr<InputController>> controllers_;
    std::weak_ptr<TextClient> currentClient_;
};

// True when `name` may name a connection (and so a lock file).
bool isValidConnectionName(const std::string& name);

}  // namespace pinloom::imk

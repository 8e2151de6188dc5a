/*
 * Ties a connection name to one server through a locked file and routes text clients' events to
 * the controllers made for them. A client first goes through connect or activate, which create its
 * controller; deliver and deactivate then just look it up, and disconnect destroys it. Controllers
 * are keyed by the client's address, so a client must be disconnected before it is destroyed, or a
 * later one at the same address would find the old controller.
 */
#include "PinloomIME/imk/Server.h"

#include "platform/AtomicFile.h"
#include "platform/Directories.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/Log.h"

#include <charconv>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace pinloom::imk {

namespace {

std::string lockPath(const std::string& lockDirectory, const std::string& connectionName) {
    return lockDirectory + "/" + connectionName + ".lock";
}

}  // namespace

bool isValidConnectionName(const std::string& name) {
    // The name becomes a single file name in the lock folder, so path separators and the dot names
    // are refused. With ".lock" added, 200 bytes become 205, within the usual 255-byte limit for a
    // file name.
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

Server::Server(std::string connectionName, std::string bundleIdentifier, ControllerFactory makeController,
               std::string lockDirectory)
    : connectionName_(std::move(connectionName)),
      bundleIdentifier_(std::move(bundleIdentifier)),
      makeController_(std::move(makeController)) {
    // The early returns leave lock_ as it was default-made; it receives the descriptor at the very
    // end.
    if (!isValidConnectionName(connectionName_)) return;
    try {
        if (lockDirectory.empty()) lockDirectory = platform::runtimeDirectory() + "/pinloom-connections";
        platform::ensurePrivateDirectory(lockDirectory);
    } catch (const std::exception& error) {
        platform::Logger(logCategory).warning(std::string("no folder for the connection lock: ") + error.what());
        return;
    }
    platform::FileDescriptor fd = platform::openLockFile(lockPath(lockDirectory, connectionName_));
    // One try: the name belongs to whoever holds it now, and a running copy does not let it go.
    if (!fd.valid() || !platform::lockWithin(fd.get(), platform::LockMode::exclusive, 0)) return;
    const std::string owner = std::to_string(::getpid()) + "\n";
    // Emptied first so the file holds exactly one line, even after a longer process number. A
    // failure here costs the owner's name, not the lock.
    if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), owner.data(), owner.size(), 0) != ssize_t(owner.size()))
        platform::Logger(logCategory).warning("the connection lock does not name its owner");
    lock_ = std::move(fd);
}

std::optional<pid_t> Server::ownerOf(const std::string& connectionName, std::string lockDirectory) {
    if (!isValidConnectionName(connectionName)) return std::nullopt;
    if (lockDirectory.empty()) lockDirectory = platform::runtimeDirectory() + "/pinloom-connections";
    // Opened for reading without taking the lock, so the result is the number last written and
    // does not by itself show that the lock is held.
    const platform::FileDescriptor fd(
        ::open(lockPath(lockDirectory, connectionName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return std::nullopt;
    char text[24] = {};
    const ssize_t got = ::pread(fd.get(), text, sizeof text - 1, 0);
    if (got <= 0) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text, text + got, pid);
    // The newline must follow the digits: "1234\n" gives 1234, while "1234" alone is refused as
    // possibly incomplete. The end is compared before `*end` is read.
    if (error != std::errc{} || pid <= 0 || end == text + got || *end != '\n') return std::nullopt;
    return pid;
}

Server::~Server() {
    // Controllers go before the lock, so none outlives the name it was reached by.
    controllers_.clear();
}

std::unique_ptr<Server> Server::acquire(std::string connectionName, std::string bundleIdentifier,
                                        ControllerFactory makeController, std::string lockDirectory) {
    // The name is copied rather than moved because the error message below still needs it.
    auto server = std::make_unique<Server>(connectionName, std::move(bundleIdentifier), std::move(makeController),
                                           std::move(lockDirectory));
    if (server->ownsConnection()) return server;
    platform::Logger(logCategory).error("Could not acquire the input service connection " + connectionName);
    return nullptr;
}

InputController* Server::connect(const std::shared_ptr<TextClient>& client) {
    if (!client || !client->isTextInputClient()) return nullptr;
    // Connecting again returns the same controller, so a repeated connect keeps its state.
    if (auto* existing = controllerFor(*client)) return existing;
    if (!makeController_) return nullptr;
    auto controller = makeController_(*this, client);
    if (!controller) return nullptr;
    // Taken before the move empties `controller`. The map owns the object, so the returned pointer
    // is good until disconnect or the server's end.
    auto* made = controller.get();
    controllers_[client.get()] = std::move(controller);
    return made;
}

void Server::disconnect(const TextClient& client) {
    // Cleared just for this client; if another one is current, it stays so.
    if (currentClient_.lock().get() == &client) currentClient_.reset();
    controllers_.erase(&client);
}

InputController* Server::controllerFor(const TextClient& client) const {
    auto found = controllers_.find(&client);
    return found == controllers_.end() ? nullptr : found->second.get();
}

void Server::activate(const std::shared_ptr<TextClient>& client) {
    auto* controller = client ? connect(client) : nullptr;
    if (!controller) return;
    // Set before the call, so the server already names this client as current while its controller
    // is activating.
    currentClient_ = client;
    controller->activateServer(client);
}

void Server::deactivate(const std::shared_ptr<TextClient>& client) {
    if (!client) return;
    // Makes no controller for an unknown client, and leaves currentClient_ as it is.
    if (auto* controller = controllerFor(*client)) controller->deactivateServer(client);
}

bool Server::deliver(const KeyEvent& event, const std::shared_ptr<TextClient>& client) {
    if (!client) return false;
    auto* controller = controllerFor(*client);
    if (!controller) return false;
    // The controller is asked for its mask at each event, so it may change its answer. With the
    // default mask, keyDown (bit 10) passes and keyUp (bit 11) returns false, as unconsumed.
    if ((controller->recognizedEvents(client) & eventMask(event.type)) == 0) return false;
    return controller->handleEvent(event, client);
}

}  // namespace pinloom::imk

// The input method's handle on one running engine program. It starts the program of one engine
// package with the shared directory on its command line, proves with `hello` that the process is that
// package's engine and speaks protocol 2, then carries the requests of every worker session one at a
// time, each with its own deadline. The first transport failure disconnects it for good: the owner is
// told once and the failing call returns at once, while the process is stopped and reaped on a thread
// of the worker's own. Any thread may call `send`; exchanges are serialised.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomUpdates/release/MacEnginePackage.h"
#include "engine-program/protocol/EngineChannel.h"
#include "engine-program/protocol/EngineMessages.h"
#include "platform/ChildProcess.h"
#include "platform/Uuid.h"

namespace pinloom {

// The time limits of the exchanges worker sessions make with the engine. The defaults are the ones
// the input method types with; a much slower build of the engine (the sanitizers') needs longer ones
// for an answer to mean what it means in use.
struct EngineDeadlines {
    double action = 0.08;
    double open = 0.25;
    double lookup = 0.4;
    double close = 0.02;
    bool operator==(const EngineDeadlines&) const = default;
};

class EngineWorker {
public:
    // Called once, with the lock held, when the worker turns disconnected; receives the package url.
    // It must not call back into the worker.
    using DisconnectHandler = std::function<void(const std::string& packageURL)>;

    static constexpr double helloTimeout = 3.0;
    static constexpr int requiredProtocolVersion = 2;

    // Checks that the package's program may be run (it and every folder above it belong to root or
    // this user and are writable by no one else), starts it, and waits up to 3 s for its `hello`.
    // Throws platform::PlatformError when the check or the start fails, EngineChannelError (or the
    // reader's WireError) when `hello` fails or does not match the package; the process is gone then.
    EngineWorker(MacEnginePackage package, const SharedStorageLocations& sharedLocations,
                 DisconnectHandler didDisconnect = {}, EngineDeadlines deadlines = {});
    // Closes the request pipe so the engine leaves on end of input, and terminates it otherwise; waits
    // for the ending of a disconnected engine (at most about 200 ms once it has been signalled).
    ~EngineWorker();
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;

    // One exchange within `timeout` seconds. Throws EngineChannelError rejected with the engine's
    // error text (the worker stays connected); disconnected at once on a dead or disconnected worker;
    // otherwise the transport's failure, after which the worker is disconnected for good.
    EngineReply send(const EngineRequest::Action& action, const platform::Uuid& session, double timeout);

    // Read without the lock; a stale true only leads to a request that fails with `disconnected`.
    bool connected() const { return connected_.load(); }
    // Connected and its process still running, both read under the worker's lock (so this waits for
    // an exchange in progress). An engine that has exited is reaped here.
    bool isRunning();
    bool supportsSentenceLookup() const { return supportsSentenceLookup_.load(); }
    const MacEnginePackage& package() const { return package_; }
    // The limits its sessions give their exchanges.
    const EngineDeadlines& deadlines() const { return deadlines_; }
    pid_t processIdentifier() const { return pid_; }

private:
    EngineReply transact(const EngineRequest::Action& action, const platform::Uuid& session, double timeout);
    void disconnect();

    MacEnginePackage package_;
    DisconnectHandler didDisconnect_;
    EngineDeadlines deadlines_;
    std::unique_ptr<platform::ChildProcess> process_;  // null once disconnected
    pid_t pid_ = -1;
    EngineChannel channel_;
    std::mutex lock_;
    std::atomic<bool> connected_{true};
    std::atomic<bool> supportsSentenceLookup_{false};
    // Ends the disconnected process; last, so it is joined before anything else goes.
    std::jthread reaper_;
};

}  // namespace pinloom

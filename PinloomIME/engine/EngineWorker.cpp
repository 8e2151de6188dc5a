#include "PinloomIME/engine/EngineWorker.h"

#include "engine-program/protocol/EngineChannelError.h"
#include "platform/Log.h"

#include <system_error>

namespace pinloom {

namespace {

const platform::Logger& engineLog() {
    static const platform::Logger log("engine");
    return log;
}

}  // namespace

EngineWorker::EngineWorker(MacEnginePackage package, const SharedStorageLocations& sharedLocations,
                           DisconnectHandler didDisconnect, EngineDeadlines deadlines)
    : package_(std::move(package)), didDisconnect_(std::move(didDisconnect)), deadlines_(deadlines) {
    // A package's program runs only from a place nobody else can change.
    const std::string executable = platform::checkTrustedExecutable(package_.executable());
    process_ = std::make_unique<platform::ChildProcess>(
        executable, std::vector<std::string>{"--serve-input", sharedLocations.baseDirectory()});
    pid_ = process_->pid();
    channel_ = EngineChannel{process_->replyFd(), process_->requestFd()};

    EngineReply reply;
    {
        std::lock_guard guard(lock_);
        reply = transact(EngineRequest::Action::Hello{}, platform::Uuid::random(), helloTimeout);
    }
    if (!reply.version || *reply.version != package_.release.version || !reply.build ||
        *reply.build != package_.release.build || !reply.protocolVersion ||
        *reply.protocolVersion != requiredProtocolVersion)
        throw EngineChannelError::invalidMessage();
    supportsSentenceLookup_ = reply.supportsSentenceLookup.value_or(false);
    engineLog().info("Engine ready: build " + std::to_string(package_.release.build) + ", worker PID " +
                     std::to_string(pid_));
}

EngineWorker::~EngineWorker() = default;  // the child process closes its pipes and ends the program

EngineReply EngineWorker::send(const EngineRequest::Action& action, const platform::Uuid& session, double timeout) {
    std::lock_guard guard(lock_);
    // The engine computes while this thread waits for it, so it runs on this thread's processor, which
    // is awake, instead of being woken on an idle one. Not before the hello: the engine has started
    // its own threads by the time it answers that, and they keep every processor.
    if (connected_) process_->runBesideCaller();
    return transact(action, session, timeout);
}

bool EngineWorker::isRunning() {
    std::lock_guard guard(lock_);
    return connected_ && process_ && process_->isRunning();
}

void EngineWorker::disconnect() {
    if (!connected_.exchange(false)) return;
    // A hung engine may ignore SIGTERM for the whole grace period before SIGKILL; the caller must not
    // wait for that with a key in hand, so the process is ended and reaped on a thread of its own.
    // The channel's descriptors go with it and are never used again: every exchange checks
    // `connected_` first.
    try {
        reaper_ = std::jthread([process = std::move(process_)] { process->terminate(); });
    } catch (const std::system_error&) {
        // No thread to be had: the process, released with the closure, is ended here after all.
    }
    if (didDisconnect_) didDisconnect_(package_.url);
}

EngineReply EngineWorker::transact(const EngineRequest::Action& action, const platform::Uuid& session, double timeout) {
    // Asking the process's state costs a system call per key; an engine that has gone fails the
    // exchange instead (its pipes are closed), and the failure is told as a disconnection.
    if (!connected_) throw EngineChannelError::disconnected();
    EngineReply reply;
    try {
        const double deadline = EngineChannel::uptime() + timeout;
        channel_.sendRequest(EngineRequest{session, action}, deadline);
        // An answer that takes longer than the awake wait may be held up on the caller's processor
        // (or be a long look-up): the engine may then run wherever there is room.
        reply = channel_.receiveReply(deadline, [this] { process_->releasePlacement(); });
    } catch (const EngineChannelError& error) {
        const bool exited = !process_->isRunning();
        disconnect();
        if (exited) {
            engineLog().error("Engine exited");
            throw EngineChannelError::disconnected();
        }
        engineLog().error("Engine transport stopped: " + error.description());
        throw;
    } catch (const std::exception& error) {
        // An encoding or decoding failure, or anything else mid-exchange: the stream may stand
        // mid-frame, so it is not used again.
        disconnect();
        engineLog().error(std::string("Engine transport stopped: ") + error.what());
        throw;
    }
    if (reply.error) throw EngineChannelError::rejected(*reply.error);
    return reply;
}

}  // namespace pinloom

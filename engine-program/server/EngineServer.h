// The engine program's core: its start-up checks and its serve loop. It holds the dictionaries of its
// own bundle and serves up to `maximumSessions` input sessions, keyed by the client's session id, one
// request at a time on one thread, until its input ends or a read or write fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/personal/DeltaLogWriter.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/sources/DateTimeFormatUsage.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "engine-program/protocol/EngineChannel.h"
#include "engine-program/protocol/EngineDispatcher.h"
#include "engine-program/protocol/EngineMessages.h"
#include "platform/Uuid.h"

namespace pinloom {

// What `hello` reports, from the bundle's information file.
struct EngineInfo {
    std::string version;  // "CFBundleShortVersionString"
    int64_t build = 0;  // "CFBundleVersion", a decimal integer in a string
    int64_t protocolVersion = 0;  // "PinloomEngineProtocol"
    bool operator==(const EngineInfo&) const = default;
};

// The three keys of an information file (a binary or XML property list); none when the file cannot be
// read, a key is missing or has the wrong type, or the build is not a decimal integer.
std::optional<EngineInfo> readEngineInfo(const std::string& infoPlistPath);

// The bundle folder that holds a program at "<bundle>/Contents/MacOS/<name>" beside
// "<bundle>/Contents/Info.plist"; none for a program outside a bundle.
std::optional<std::string> bundleOfExecutable(const std::string& executablePath);

class EngineServer {
public:
    static constexpr int overlayCapacity = 512;
    static constexpr const char* selfCheckFailure = "输入引擎的词库校验未通过。";
    // One session serves one text-input client, so 64 cover every window a person keeps open. An idle
    // session holds about 30 KB; typing fills its caches, about half a MB after a phrase and a few MB
    // at most after long use. An open past the bound is refused with `tooManySessions` and the open
    // sessions go on as before.
    static constexpr size_t maximumSessions = 64;
    static constexpr const char* tooManySessions = "输入引擎打开的输入会话过多。";

    // Opens the dictionaries of `resourceDirectory` with the personal files of `locations` (checksums
    // not verified) and the change queues; throws what opening a required dictionary throws.
    EngineServer(EngineInfo info, const std::string& resourceDirectory, SharedStorageLocations locations);
    EngineServer(const EngineServer&) = delete;
    EngineServer& operator=(const EngineServer&) = delete;

    // The answer to one request. Failures become the reply's error text; never throws.
    EngineReply handle(const EngineRequest& request);
    // The same answer with the frame as a view of the session, valid until the next request.
    EngineAnswer answer(const EngineRequest& request);
    // Reads and answers requests until a read or a write fails. A reply that cannot be encoded or is
    // over the frame limit is never written; an error reply answers that request instead. Sessions
    // opened here hand the change queue files of what they learn (each flushed to disk) to the queue
    // writer's thread, so no answer waits for them; every one is written before this returns.
    void serve(const EngineChannel& channel);
    // The writer of the served sessions' queue files; its finish() may be called from any thread.
    const std::shared_ptr<DeltaLogWriter>& queueWriter() const { return queueWriter_; }

    size_t sessionCount() const { return sessions_.size(); }

private:
    EngineReply hello();
    void reloadServerBundle();
    void serveRequests(const EngineChannel& channel);

    EngineInfo info_;
    SharedStorageLocations locations_;
    std::shared_ptr<const DictionaryBundle> bundle_;
    std::shared_ptr<DeltaLog> deltaLog_;
    std::shared_ptr<DeltaLog> bigramDeltaLog_;
    std::shared_ptr<DateTimeFormatUsageStore> dateTimeUsageStore_;
    std::shared_ptr<DeltaLogWriter> queueWriter_ = std::make_shared<DeltaLogWriter>();
    std::map<platform::Uuid, std::unique_ptr<InputSession>> sessions_;
    bool serving_ = false;
};

// The whole program: checks the command line (exactly "--serve-input" and an absolute directory), reads
// the bundle of `executablePath`, opens the dictionaries and serves standard input and output. Returns
// the exit status: 1 for any start-up failure (nothing written), 0 when serving ends.
int runEngineProgram(int argc, const char* const* argv, const std::string& executablePath);

}  // namespace pinloom

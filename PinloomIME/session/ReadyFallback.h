// Keeps an in-process session ready for a worker session's switch to the in-process engine. From the
// start one session is built and its first keys typed (then reset) on a thread of its own, so the
// dictionaries are open and their pages, the decoders and the text libraries are warm: the first switch
// of a process then costs what a later one does. The ready session is handed over only while nothing
// it read has changed (the change queues' folders and the personal dictionary files); otherwise one is
// built on the spot, in the warm process. Any thread may call it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/storage/SharedStorageLocations.h"

namespace pinloom {

class ReadyFallback {
public:
    // Builds one session; may return null or throw when the dictionaries cannot be opened.
    using Builder = std::function<std::unique_ptr<InputSession>()>;

    // Starts preparing at once. `watched`: the files and folders a session reads when it is built.
    ReadyFallback(Builder build, std::vector<std::string> watched);
    // Waits for a preparation under way.
    ~ReadyFallback();
    ReadyFallback(const ReadyFallback&) = delete;
    ReadyFallback& operator=(const ReadyFallback&) = delete;

    // The ready session (after the preparation under way, if any) while it is current, else one built
    // here; then prepares the next. Null or the builder's exception when none can be built.
    std::unique_ptr<InputSession> take(bool abbreviations);
    // Drops the ready session (its dictionaries were replaced) and prepares another.
    void invalidate();
    // Whether a session is ready now (for tests).
    bool isReady();

    // What an in-process session over `locations` reads when it is built: the change queues' folders
    // and acknowledgement records, the personal dictionary files and the date formats' usage.
    static std::vector<std::string> filesReadBySessions(const SharedStorageLocations& locations);

private:
    using Stamp = std::vector<std::optional<std::filesystem::file_time_type>>;
    // Shared with the preparing thread, which may outlive the object when its last owner lets go of
    // it there.
    struct State {
        Builder build;
        std::vector<std::string> watched;
        std::mutex lock;
        std::condition_variable prepared;
        bool preparing = false;
        bool ending = false;
        uint64_t generation = 0;  // counts invalidate()
        std::unique_ptr<InputSession> session;
        Stamp stamp;
        std::thread::id preparer;

        Stamp current() const;
    };
    static bool changedJustNow(const Stamp& stamp);
    static void startPreparing(const std::shared_ptr<State>& state);
    static void prepare(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace pinloom

// Notices by name between the processes of one user: a writer posts a name after it changed a shared
// file or setting, and every process observing that name is told promptly. A notice carries no
// payload; a notice posted while nobody observes the name is lost, so observers read the current
// state when they start.
//
// Carrier: a private folder (<runtimeDirectory()>/pinloom-notify, mode 0700) holding one small counter
// file per name. A post opens the name's file, bumps the counter under an advisory lock and closes it;
// every process runs one watcher thread that follows the folder with inotify and, on each close after
// a write, calls the observers of that name. Posts close together may reach an observer as one call.
// Names become file names with every byte outside [A-Za-z0-9._-] (and a leading '.') written as %XX,
// so no name can reach outside the folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pinloom::platform {

class NotificationCenter {
public:
    using Handler = std::function<void()>;
    // Runs a delivery where the observer wants it (a serial queue, a run loop); empty means the
    // watcher thread calls the handler itself.
    using DeliveryQueue = std::function<void(std::function<void()>)>;

    // One registration. Active from creation until invalidate() or destruction; once inactive its
    // handler is never called again: invalidate() waits for a call already running on another thread,
    // and may be called from inside the handler itself.
    class Observation {
    public:
        ~Observation();
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        void invalidate();
        bool isActive() const;
        const std::string& name() const;

        struct State;

    private:
        friend class NotificationCenter;
        Observation(std::shared_ptr<State> state);
        std::shared_ptr<State> state_;
    };

    // The centre of this process, on the folder under runtimeDirectory() found at first use.
    static NotificationCenter& shared();

    // A centre on the given folder (created 0700 when missing). Observations must not outlive it.
    explicit NotificationCenter(std::string directory);
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Posts `name` to every observer of every process on the same folder, this one included. Any
    // thread. Never throws; false (and a logged warning) when the notice could not be written.
    bool post(std::string_view name);

    // Observes `name`; a post that starts after this returns is delivered. Any thread. Throws
    // PlatformError when the folder cannot be watched.
    std::unique_ptr<Observation> observe(std::string name, Handler handler, DeliveryQueue queue = {});

    const std::string& directory() const;

    // The file name that carries `name` inside the folder.
    static std::string fileNameFor(std::string_view name);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace pinloom::platform

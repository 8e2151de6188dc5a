/*
 * Passes named notices between processes through counter files in one folder, which a watcher
 * thread follows with inotify. observe() registers a State under its encoded file name and starts
 * the thread on first use; post() rewrites the file, and the close reaches run(), which calls
 * dispatch() to deliver to the observers of that file name. Impl::mutex guards the observer table
 * and is not held while handlers run; each State has its own callMutex for that. Destroying the
 * centre wakes and joins the watcher before its descriptors close.
 */
#include "platform/NotificationCenter.h"

#include "platform/AtomicFile.h"
#include "platform/Directories.h"
#include "platform/FileDescriptor.h"
#include "platform/Log.h"
#include "platform/PlatformError.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace pinloom::platform {

namespace {

const Logger& logger() {
    static const Logger log("notifications");
    return log;
}

bool isPlainNameByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

std::string sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace

struct NotificationCenter::Observation::State {
    std::string name;
    std::string fileName;
    Handler handler;
    DeliveryQueue queue;
    // Held while the handler runs, so invalidate() on another thread waits for a running call;
    // recursive so the handler may invalidate its own observation.
    std::recursive_mutex callMutex;
    // Cleared once, by invalidate(), under callMutex; atomic so that isActive() can read it
    // without waiting for a running handler.
    std::atomic<bool> active{true};
    // Weak because Impl's table owns the State; a strong reference back would keep both alive.
    std::weak_ptr<NotificationCenter::Impl> center;
};

struct NotificationCenter::Impl {
    using State = Observation::State;

    std::string directory;
    std::mutex mutex;  // guards everything below
    std::unordered_map<std::string, std::vector<std::shared_ptr<State>>> observers;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::thread watcher;

    // Call with mutex held. Starts the watcher at the first observe(), so a process that only
    // posts starts no thread here. When inotify or the eventfd cannot be set up, inotifyFd goes
    // back to -1 and watcher stays unset, so a later observe() can try again.
    void startLocked() {
        if (watcher.joinable()) return;
        ensureDirectory(directory);
        inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotifyFd < 0) throw PlatformError("cannot start watching notices", errno);
        if (::inotify_add_watch(inotifyFd, directory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            // close() may overwrite errno, so it is saved first.
            int error = errno;
            ::close(inotifyFd);
            inotifyFd = -1;
            throw PlatformError("cannot watch " + directory, error);
        }
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            int error = errno;
            ::close(inotifyFd);
            inotifyFd = -1;
            throw PlatformError("cannot start watching notices", error);
        }
        watcher = std::thread([this] { run(); });
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            if (!watcher.joinable()) return;
            uint64_t one = 1;
            // run() never reads the eventfd, so it stays readable and the wake-up is not lost even
            // if the thread is not yet in poll().
            [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
        }
        // Joined without the mutex, since the watcher may need it in dispatch() to finish; the
        // descriptors close only once run() no longer uses them.
        watcher.join();
        ::close(inotifyFd);
        ::close(wakeFd);
        inotifyFd = wakeFd = -1;
    }

    void remove(const std::shared_ptr<State>& state) {
        std::lock_guard lock(mutex);
        auto it = observers.find(state->fileName);
        if (it == observers.end()) return;
        std::erase(it->second, state);
        if (it->second.empty()) observers.erase(it);
    }

    // Hands one notice to every observer of `fileName`, or of every name when `fileName` is null
    // (the kernel dropped events, so any name may have been posted).
    void dispatch(const std::string* fileName) {
        // Copied so that the mutex is free while handlers run: a handler may call observe() or
        // invalidate(), which lock it.
        std::vector<std::shared_ptr<State>> targets;
        {
            std::lock_guard lock(mutex);
            if (fileName) {
                auto it = observers.find(*fileName);
                if (it != observers.end()) targets = it->second;
            } else {
                for (auto& [_, list] : observers) targets.insert(targets.end(), list.begin(), list.end());
            }
        }
        for (auto& state : targets) {
            // The closure holds the State, so it can run later on a queue after the Observation is
            // gone. active is checked under callMutex because an invalidate() may come between the
            // copy and the call.
            auto deliver = [state] {
                std::lock_guard call(state->callMutex);
                if (!state->active.load()) return;
                // An exception leaving the watcher thread would end the process.
                try {
                    state->handler();
                } catch (const std::exception& e) {
                    logger().error(std::string("observer of ") + state->name + " failed: " + e.what());
                } catch (...) {
                    logger().error("observer of " + state->name + " failed");
                }
            };
            if (state->queue) state->queue(std::move(deliver));
            else deliver();
        }
    }

    void run() {
        alignas(struct inotify_event) char buffer[16 * 1024];
        for (;;) {
            struct pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                logger().error(std::string("watching notices stopped: ") + std::strerror(errno));
                return;
            }
            // Checked before the notices, so stopping does not wait for pending ones to be
            // delivered.
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
            if (n <= 0) continue;
            // One read may return several events of varying length, each a header followed by len
            // bytes of name. The name is padded with nulls, so strnlen finds its real end.
            for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
                auto* event = reinterpret_cast<struct inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    dispatch(nullptr);
                } else if (event->mask & IN_IGNORED) {
                    rewatch();
                } else if (event->len > 0) {
                    std::string fileName(event->name, ::strnlen(event->name, event->len));
                    dispatch(&fileName);
                }
            }
        }
    }

    // The folder went away (cleaned up under us): make it again and keep listening.
    void rewatch() {
        try {
            ensureDirectory(directory);
            if (::inotify_add_watch(inotifyFd, directory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
                throw PlatformError("cannot watch " + directory, errno);
        } catch (const std::exception& e) {
            logger().error(e.what());
        }
    }
};

NotificationCenter::Observation::Observation(std::shared_ptr<State> state) : state_(std::move(state)) {}

NotificationCenter::Observation::~Observation() { invalidate(); }

void NotificationCenter::Observation::invalidate() {
    {
        // Waits for a call running on another thread. The lock is released before remove() takes
        // the table's mutex; the exchange makes a second call, such as the destructor's after an
        // explicit one, return here.
        std::lock_guard call(state_->callMutex);
        if (!state_->active.exchange(false)) return;
    }
    if (auto center = state_->center.lock()) center->remove(state_);
}

bool NotificationCenter::Observation::isActive() const { return state_->active.load(); }

const std::string& NotificationCenter::Observation::name() const { return state_->name; }

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center(runtimeDirectory() + "/pinloom-notify");
    return center;
}

NotificationCenter::NotificationCenter(std::string directory) : impl_(std::make_shared<Impl>()) {
    impl_->directory = std::move(directory);
}

NotificationCenter::~NotificationCenter() { impl_->stop(); }

const std::string& NotificationCenter::directory() const { return impl_->directory; }

std::string NotificationCenter::fileNameFor(std::string_view name) {
    // No other name encodes to a lone %, since below every % is followed by two hex digits.
    if (name.empty()) return "%";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        // The name ".a b" becomes %2Ea%20b, and % itself becomes %25, so two different names never
        // encode to the same text.
        if (isPlainNameByte(c) && !(i == 0 && c == '.')) {
            out += static_cast<char>(c);
        } else {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // File names stop at 255 bytes; a long name is carried by its digest ('#' never appears above).
    if (out.size() > 200) return "#" + sha256Hex(name);
    return out;
}

bool NotificationCenter::post(std::string_view name) {
    const std::string path = impl_->directory + "/" + fileNameFor(name);
    try {
        ensureDirectory(impl_->directory);
        // O_NOFOLLOW refuses a symbolic link in place of the counter file. The file must be open
        // for writing, or its close would not raise IN_CLOSE_WRITE.
        FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0) throw PlatformError("cannot open " + path, errno);
        // The lock belongs to this one open of the file, so it also keeps apart two threads of one
        // process; without it two posts could read the same counter.
        if (::flock(file.get(), LOCK_EX) != 0) throw PlatformError("cannot lock " + path, errno);
        char text[32] = {};
        // One byte is left as the terminator for strtoull. A new file reads as 0 bytes, so its
        // counter starts at 1.
        ssize_t n = ::pread(file.get(), text, sizeof text - 1, 0);
        unsigned long long counter = n > 0 ? std::strtoull(text, nullptr, 10) : 0;
        std::string next = std::to_string(counter + 1) + "\n";
        if (::pwrite(file.get(), next.data(), next.size(), 0) != static_cast<ssize_t>(next.size()))
            throw PlatformError("cannot write " + path, errno);
        if (::ftruncate(file.get(), static_cast<off_t>(next.size())) != 0)
            throw PlatformError("cannot write " + path, errno);
        // Closing the descriptor is what the watchers hear.
        return true;
    } catch (const std::exception& e) {
        logger().warning(std::string("notice not posted: ") + e.what());
        return false;
    }
}

std::unique_ptr<NotificationCenter::Observation> NotificationCenter::observe(std::string name, Handler handler,
                                                                             DeliveryQueue queue) {
    auto state = std::make_shared<Observation::State>();
    state->fileName = fileNameFor(name);
    state->name = std::move(name);
    state->handler = std::move(handler);
    state->queue = std::move(queue);
    state->center = impl_;
    {
        // The watch is in place before the observer is added, and both before returning; if
        // startLocked() throws, nothing has been registered.
        std::lock_guard lock(impl_->mutex);
        impl_->startLocked();
        impl_->observers[state->fileName].push_back(state);
    }
    return std::unique_ptr<Observation>(new Observation(state));
}

}  // namespace pinloom::platform

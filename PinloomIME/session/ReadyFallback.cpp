#include "PinloomIME/session/ReadyFallback.h"

#include <chrono>
#include <system_error>

#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "platform/Log.h"

namespace pinloom {

namespace {

// Well past the steps of the kernel's coarse clock that stamps files (one to ten milliseconds).
constexpr auto settleTime = std::chrono::milliseconds(50);

}  // namespace

bool ReadyFallback::changedJustNow(const Stamp& stamp) {
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& time : stamp)
        if (time && now - *time < settleTime) return true;
    return false;
}

ReadyFallback::ReadyFallback(Builder build, std::vector<std::string> watched) : state_(std::make_shared<State>()) {
    state_->build = std::move(build);
    state_->watched = std::move(watched);
    startPreparing(state_);
}

ReadyFallback::~ReadyFallback() {
    std::unique_lock held(state_->lock);
    state_->ending = true;
    // On the preparing thread itself the state stays with that thread until it returns.
    if (state_->preparer == std::this_thread::get_id()) return;
    state_->prepared.wait(held, [&] { return !state_->preparing; });
}

ReadyFallback::Stamp ReadyFallback::State::current() const {
    Stamp times;
    for (const auto& path : watched) {
        std::error_code error;
        const auto time = std::filesystem::last_write_time(path, error);
        times.push_back(error ? std::nullopt : std::optional(time));
    }
    return times;
}

void ReadyFallback::startPreparing(const std::shared_ptr<State>& state) {
    {
        std::lock_guard held(state->lock);
        if (state->preparing || state->ending) return;
        state->preparing = true;
    }
    try {
        std::thread([state] { prepare(state); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: sessions are built when taken.
        std::lock_guard held(state->lock);
        state->preparing = false;
        state->prepared.notify_all();
    }
}

void ReadyFallback::prepare(const std::shared_ptr<State>& state) {
    std::unique_lock held(state->lock);
    state->preparer = std::this_thread::get_id();
    while (!state->ending) {
        const uint64_t generation = state->generation;
        held.unlock();
        // Taken before building, so a change while it builds makes the session stale. A file's time
        // has the kernel clock's coarse steps, so a change in the step of an earlier one would not show:
        // the stamp waits until the last change is a step or more behind.
        Stamp stamp = state->current();
        if (changedJustNow(stamp)) {
            std::this_thread::sleep_for(settleTime);
            held.lock();
            continue;
        }
        std::unique_ptr<InputSession> session;
        try {
            session = state->build();
            // The builder may have let go of the last owner here (the object ended on this thread):
            // the session would only be dropped, so its keys are not typed and the thread ends now.
            bool ending = false;
            {
                std::lock_guard check(state->lock);
                ending = state->ending;
            }
            if (session && !ending) {
                // The first keys of a process are the slow ones (the English word list, for one, is
                // read at the third letter): a throw-away composition of three syllables takes them.
                const auto& layout = session->layout();
                for (const char* key : {"u", "i", "v", "s", "g", "o"})
                    session->handleTap(KeyTapEvent::exact(key, layout, 0, true));
                session->reset();
            }
        } catch (const std::exception& error) {
            platform::Logger("engine").warning(std::string("In-process session not prepared: ") + error.what());
            session.reset();
        }
        held.lock();
        // Dictionaries replaced while it was built: again, over the new ones.
        if (generation != state->generation) continue;
        if (!state->ending) {
            state->session = std::move(session);
            state->stamp = std::move(stamp);
        }
        break;
    }
    state->preparing = false;
    state->preparer = {};
    state->prepared.notify_all();
}

std::unique_ptr<InputSession> ReadyFallback::take(bool abbreviations) {
    std::unique_ptr<InputSession> session;
    {
        std::unique_lock held(state_->lock);
        state_->prepared.wait(held, [&] { return !state_->preparing; });
        if (state_->session && state_->stamp == state_->current()) session = std::move(state_->session);
        state_->session.reset();
    }
    try {
        if (!session) session = state_->build();
    } catch (...) {
        startPreparing(state_);
        throw;
    }
    startPreparing(state_);
    if (session) session->setAbbreviationsEnabled(abbreviations);
    return session;
}

void ReadyFallback::invalidate() {
    {
        std::lock_guard held(state_->lock);
        ++state_->generation;
        state_->session.reset();
    }
    startPreparing(state_);
}

std::vector<std::string> ReadyFallback::filesReadBySessions(const SharedStorageLocations& locations) {
    std::vector<std::string> files;
    for (const auto& url : {locations.deltaLogURL(), locations.bigramDeltaLogURL()}) {
        const DeltaLog log(url);
        files.push_back(log.queueDirectory());
        files.push_back(log.acknowledgedFileURL());
    }
    files.push_back(locations.userDictURL());
    files.push_back(locations.userBigramURL());
    files.push_back(locations.dateTimeFormatUsageURL());
    return files;
}

bool ReadyFallback::isReady() {
    std::lock_guard held(state_->lock);
    return state_->session != nullptr;
}

}  // namespace pinloom

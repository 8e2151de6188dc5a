// Stand-ins for what the dictation coordinator works with: a microphone the test feeds by hand, a
// live transcriber that records its chores and can hold them back, a panel that records what it was
// told, and a key store in memory.
#pragma once

#include "PinloomIME/audio/AudioBackend.h"
#include "PinloomIME/dictation/DictationPanel.h"
#include "PinloomIME/dictation/MacVoiceConnection.h"
#include "platform/MainLoop.h"
#include "platform/keychain/Keychain.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pinloom::testing {

// Runs the loop until `done` holds, letting the worker threads progress on the real clock.
template <typename Predicate>
bool pumpUntil(platform::MainLoop& loop, Predicate done, double seconds = 5) {
    // The limit is on the steady clock, so a change of the system time can neither cut the wait
    // short nor stretch it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        // The loop is drained before `done` is asked, so the predicate sees the effects of
        // whatever workers have posted so far. The deadline comes after the question: even with
        // `seconds` at 0 the predicate is tried once, and a condition met in the last pass still
        // counts as success.
        loop.runUntilIdle();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One 16 kHz mono input whose tap the test calls from its own thread, as an audio thread would.
class ManualAudioBackend final : public audio::AudioBackend {
public:
    // Held jointly by the backend and the inputs it makes. The test can therefore feed and inspect
    // an input whose unique_ptr it has handed away, and an input may outlive the backend. There is
    // one tap slot, which the latest start fills.
    struct Shared {
        std::mutex mutex;
        audio::AudioInput::Tap tap;
        bool running = false;
        int starts = 0;
        std::optional<std::string> startFailure;
    };

    std::optional<audio::AudioBackendDeviceList> listDevices() override {
        return audio::AudioBackendDeviceList{{{1, "manual-mic", "Manual", 1}}, 1};
    }
    std::unique_ptr<audio::AudioInput> makeInput() override { return std::make_unique<Input>(shared_); }
    bool requestAccess() override { return access; }

    // Hands `frames` samples of a tone to the tap; false when no input runs.
    bool feed(uint32_t frames, float amplitude = 0.3f) {
        std::vector<float> samples(frames);
        // A square wave of ten samples up and ten down. At 16 000 samples a second, 20 samples a
        // period make 800 Hz, and the level stays at `amplitude` throughout.
        for (uint32_t i = 0; i < frames; ++i) samples[i] = (i % 20 < 10 ? amplitude : -amplitude);
        std::lock_guard lock(shared_->mutex);
        if (!shared_->running || !shared_->tap) return false;
        // The tap runs with the mutex held, so a stop() on another thread waits until it has
        // returned. The tap itself must not call start(), stop(), running() or starts(), which
        // take the same non-recursive mutex. The sample pointer is good during the call alone,
        // since the vector ends with feed().
        shared_->tap({samples.data(), frames, {16000, 1}});
        return true;
    }
    bool running() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->running;
    }
    int starts() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->starts;
    }
    // Arms one failure: the next start() throws this message and clears it, so the attempt after
    // that succeeds.
    void failNextStart(std::string message) {
        std::lock_guard lock(shared_->mutex);
        shared_->startFailure = std::move(message);
    }

    // Atomic because requestAccess() reads it without the mutex, possibly on another thread than
    // the one that sets it.
    std::atomic<bool> access{true};

private:
    class Input final : public audio::AudioInput {
    public:
        explicit Input(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        ~Input() override { stop(); }
        int setCurrentDevice(uint32_t) override { return 0; }
        audio::AudioFormat inputFormat() override { return {16000, 1}; }
        // The tap stays with the input until start() publishes it; until then feed() finds no tap
        // and returns false.
        void installTap(uint32_t, Tap tap) override { tap_ = std::move(tap); }
        void start() override {
            std::lock_guard lock(shared_->mutex);
            // A failing start leaves the tap, the running flag and the count as they were, so
            // starts() counts successful starts.
            if (shared_->startFailure) {
                auto message = *shared_->startFailure;
                shared_->startFailure.reset();
                throw audio::AudioBackendError(message);
            }
            // Copied, not moved: stop() clears the shared tap, and a later start of the same input
            // needs its own copy again.
            shared_->tap = tap_;
            shared_->running = true;
            ++shared_->starts;
        }
        void stop() override {
            std::lock_guard lock(shared_->mutex);
            // With nothing running, as when the destructor follows an explicit stop(), there is
            // nothing to clear.
            if (!owns_()) return;
            shared_->running = false;
            shared_->tap = nullptr;
        }

    private:
        bool owns_() const { return shared_->running && tap_; }
        std::shared_ptr<Shared> shared_;
        Tap tap_;
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A transcriber that takes audio and yields the events the test pushes. It records the document of
// every socket asked for ahead of time ("-" for none) and of every start; it opens no socket.
class ScriptedLiveTranscriber final : public VoiceSocketPreparing {
public:
    // Each start makes a fresh stream and replaces the previous one, so events() gives the stream
    // of the latest start. Events pushed to an older stream do not reach the newer one.
    std::shared_ptr<VoiceTranscriberEventStream> start(const GeminiLiveSessionConfig&) override {
        std::lock_guard lock(mutex);
        stream = std::make_shared<VoiceTranscriberEventStream>();
        ++starts;
        return stream;
    }
    std::shared_ptr<VoiceWebSocketConnection> prepareSocket(const std::string&,
                                                            std::optional<Document> document) override {
        // The request is logged and answered with null, so a later start comes with no prepared
        // socket from here.
        std::lock_guard lock(mutex);
        preparedFor.push_back(document.value_or("-"));
        return nullptr;
    }
    std::shared_ptr<VoiceTranscriberEventStream> start(const GeminiLiveSessionConfig& config,
                                                       std::shared_ptr<VoiceWebSocketConnection>,
                                                       std::optional<Document> document) override {
        {
            // The inner block frees the mutex before start(config), which locks it again; holding
            // it across the call would deadlock. A start by this route shows up in both
            // `startedFor` and `starts`, one through the short overload in `starts` alone.
            std::lock_guard lock(mutex);
            startedFor.push_back(document.value_or("-"));
        }
        return start(config);
    }
    std::vector<std::string> prepared() {
        std::lock_guard lock(mutex);
        return preparedFor;
    }
    std::future<void> sendAudio(std::vector<std::uint8_t> pcm) override {
        std::lock_guard lock(mutex);
        // The size is kept and the samples are dropped: chunks of 320 and 640 bytes make
        // sentBytes() 960.
        bytes += pcm.size();
        std::promise<void> sent;
        // The promise is fulfilled before its future is handed out, and the result outlives the
        // promise, so a caller that waits on it returns at once. finish() and cancel() work the
        // same way.
        sent.set_value();
        return sent.get_future();
    }
    std::future<std::string> finish() override {
        std::promise<std::string> p;
        p.set_value("");
        return p.get_future();
    }
    std::future<void> cancel() override {
        std::promise<void> p;
        p.set_value();
        return p.get_future();
    }
    std::shared_ptr<VoiceTranscriberEventStream> events() {
        std::lock_guard lock(mutex);
        return stream;
    }
    std::size_t sentBytes() {
        std::lock_guard lock(mutex);
        return bytes;
    }

    // Guards the fields below. The accessors return copies taken under it; a test that reads
    // `starts` or `startedFor` directly must lock it too, or know that no worker is using the
    // transcriber.
    std::mutex mutex;
    std::shared_ptr<VoiceTranscriberEventStream> stream;
    std::size_t bytes = 0;
    int starts = 0;
    std::vector<std::string> preparedFor, startedFor;
};

// The connection's transcriber side: records every chore ("discard A", "cancel B", "cancel -",
// "finish A"), answers finishes with `finalText` and can hold chores back until released.
class RecordingLive final : public MacVoiceLive {
public:
    std::shared_ptr<VoiceLiveTranscriber> transcriber() override { return scripted; }
    void discardStandby(const platform::Uuid& document) override { record("discard " + name(document)); }
    std::optional<std::string> finish(const std::optional<platform::Uuid>& next) override {
        // record() comes first and takes the lock itself, so it must run before the lock below. It
        // also blocks while chores are held, and the text is read after that: hold(), a finish on
        // a worker, setFinalText("late"), release() makes that finish return "late".
        record("finish " + (next ? name(*next) : std::string("-")));
        std::lock_guard lock(mutex_);
        return finalText;
    }
    void cancel(const std::optional<platform::Uuid>& next) override {
        record("cancel " + (next ? name(*next) : std::string("-")));
    }

    // Chores wait here while held.
    void hold() {
        // A held chore waits before it is logged, so chores() does not list it yet. Call release()
        // before joining a thread that may be in a chore, or the join does not end.
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        // Several chores may be waiting, so all are woken; the order in which they then log is not
        // fixed.
        changed_.notify_all();
    }
    std::vector<std::string> chores() {
        std::lock_guard lock(mutex_);
        return chores_;
    }
    void setFinalText(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        finalText = std::move(text);
    }
    // Short names for the documents a test uses.
    std::map<platform::Uuid, std::string> names;

    std::shared_ptr<ScriptedLiveTranscriber> scripted = std::make_shared<ScriptedLiveTranscriber>();

private:
    // Reads `names` without the lock, so fill the map before workers start their chores. An id
    // without a short name is logged in its full text form.
    std::string name(const platform::Uuid& id) const {
        auto found = names.find(id);
        return found == names.end() ? id.string() : found->second;
    }
    void record(std::string chore) {
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex while it sleeps, which lets release() and chores() in.
        changed_.wait(lock, [this] { return !held_; });
        chores_.push_back(std::move(chore));
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::vector<std::string> chores_;
    std::optional<std::string> finalText = std::string();
};

// One update() call as the panel saw it, without the mode and the rectangle.
struct PanelUpdate {
    VoiceSessionState state;
    std::string preview;
    std::string hint;
};

// Has no lock, so the calls and the test's reads belong on one thread. Actions are stored and not
// run; the test invokes `onReview` or `offerAction` itself, as a click would.
class RecordingDictationPanel final : public DictationPanel {
public:
    void update(const VoiceSessionState& state, VoiceTranscriptionMode, const std::string& preview,
                const std::string& hint, const imk::Rect&) override {
        updates.push_back({state, preview, hint});
        visible = true;
    }
    void showLevel(float level) override { levels.push_back(level); }
    void showFinishing() override { ++finishing; }
    // Counts calls, including one on a panel that is already hidden. Stored actions stay in place.
    void hide() override {
        visible = false;
        ++hides;
    }
    bool isVisible() const override { return visible; }
    void setOnReview(std::function<void()> action) override { onReview = std::move(action); }
    void showReviewOffer(const imk::Rect&, std::function<void()> action) override {
        ++offers;
        visible = true;
        offerAction = std::move(action);
    }

    std::vector<PanelUpdate> updates;
    std::vector<float> levels;
    int finishing = 0;
    int offers = 0;
    int hides = 0;
    bool visible = false;
    std::function<void()> onReview;
    std::function<void()> offerAction;
};

// One stored key, or none.
class OneKeyKeychain final : public platform::Keychain {
public:
    platform::KeychainStatus add(const platform::KeychainQuery&, platform::KeychainAccessibility,
                                 std::string_view secret) override {
        // The query is ignored, here and below: whatever item is asked for, the one key answers.
        // Adding again replaces it.
        key = std::string(secret);
        return platform::kKeychainSuccess;
    }
    platform::KeychainStatus copyMatching(const platform::KeychainQuery&, std::string& secret) override {
        // On a miss `secret` is left as the caller passed it.
        if (!key) return platform::kKeychainItemNotFound;
        secret = *key;
        return platform::kKeychainSuccess;
    }
    platform::KeychainStatus remove(const platform::KeychainQuery&) override {
        // Succeeds with nothing stored as well.
        key.reset();
        return platform::kKeychainSuccess;
    }
    std::optional<std::string> key;
};

}  // namespace pinloom::testing

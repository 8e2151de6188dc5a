/*
 * Lists the sound server's sources and records from one of them through libpulse's asynchronous
 * API, made to look synchronous. Each request is issued under the loop lock, its callback stores
 * the answer and signals the loop, and the calling thread sleeps in waitUntil until the state
 * changes or the deadline passes. Listing uses a short-lived connection, while each input keeps
 * its own for its whole life. Recorded data takes another path: the read callback passes it
 * straight to the tap on libpulse's thread. An input needs its tap installed before start, and a
 * device chosen before start if the default is not wanted.
 */
#include "PinloomIME/audio/PulseAudioBackend.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace pinloom::audio {

namespace {

// A connection to the server on libpulse's own thread. Calls into libpulse happen with the thread's
// lock held; waits for the server's answers wake on the thread's signal or give up at the deadline.
class PulseConnection {
public:
    // Blocks the caller until the context is ready, has failed or the timeout has run out. Nothing
    // is thrown: every early return leaves ready_ false, and the destructor releases whatever was
    // created up to that point.
    PulseConnection(const std::optional<std::string>& server, std::chrono::milliseconds timeout) : timeout_(timeout) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Pinloom");
        if (!context_) return;
        pa_context_set_state_callback(
            context_,
            [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            loop_);
        // The flag keeps libpulse from launching a server when none is running; the connection
        // then simply fails. The loop thread does not exist yet, so the calls up to here need no
        // lock.
        if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        if (pa_threaded_mainloop_start(loop_) < 0) return;
        started_ = true;
        Locked locked(*this);
        auto deadline = std::chrono::steady_clock::now() + timeout_;
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready_ = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || !waitUntil(deadline)) break;
        }
    }

    ~PulseConnection() {
        if (context_) {
            // The lock matters only once the loop thread runs. The state callback is cleared first
            // so that the disconnect does not call back into an object being torn down.
            if (started_) pa_threaded_mainloop_lock(loop_);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            if (started_) pa_threaded_mainloop_unlock(loop_);
        }
        if (loop_) {
            // Stopping joins the loop thread, which needs the lock to finish, so this must come
            // after the unlock above.
            if (started_) pa_threaded_mainloop_stop(loop_);
            pa_threaded_mainloop_free(loop_);
        }
    }

    bool ready() const { return ready_; }
    pa_context* context() { return context_; }
    pa_threaded_mainloop* loop() { return loop_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    struct Locked {
        explicit Locked(PulseConnection& c) : connection(c) { pa_threaded_mainloop_lock(c.loop_); }
        ~Locked() { pa_threaded_mainloop_unlock(connection.loop_); }
        PulseConnection& connection;
    };

    // With the lock held: sleeps until a signal or the deadline; false once the deadline passed.
    // libpulse's wait has no time limit of its own, so a timer event on the loop wakes it.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        const pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(left.count()));
        pa_time_event* timer = api->time_new(
            const_cast<pa_mainloop_api*>(api), &when,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            loop_);
        // Releases the lock while sleeping and holds it again on return. Any signal on this loop
        // ends the wait, not just the one hoped for, so callers check their own condition again in
        // a loop.
        pa_threaded_mainloop_wait(loop_);
        api->time_free(timer);
        return std::chrono::steady_clock::now() < deadline;
    }

    // With the lock held: waits for an operation to finish; false when it failed or timed out.
    bool finish(pa_operation* operation) {
        // libpulse returns a null operation when the request could not even be issued.
        if (!operation) return false;
        auto deadline = std::chrono::steady_clock::now() + timeout_;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (!waitUntil(deadline)) break;
        }
        bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        // The callbacks write into query objects on the caller's stack. Without the cancel, a late
        // answer after a timeout would write into a frame that is gone.
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

private:
    std::chrono::milliseconds timeout_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    bool ready_ = false;
};

struct SourceFacts {
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    bool monitor = false;
};

// Passed to collectSource as its user data. It lives on the stack of the requesting function,
// which must not return before finish does.
struct SourceQuery {
    pa_threaded_mainloop* loop;
    std::vector<SourceFacts> sources;
};

// Runs once per source and once more with eol set, at the end of the list or on an error. Only
// that last call signals, so the waiting thread is not woken for every source. The info is valid
// only during the call, hence the copied strings.
void collectSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* query = static_cast<SourceQuery*>(data);
    if (eol || !info) {
        pa_threaded_mainloop_signal(query->loop, 0);
        return;
    }
    SourceFacts facts;
    facts.index = info->index;
    if (info->name) facts.name = info->name;
    if (info->description) facts.description = info->description;
    facts.spec = info->sample_spec;
    facts.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    query->sources.push_back(std::move(facts));
}

// The caller must hold the loop lock, as finish requires. Empty when the request fails or the
// server names no default source.
std::optional<std::string> defaultSourceName(PulseConnection& connection) {
    struct Query {
        pa_threaded_mainloop* loop;
        std::optional<std::string> name;
    } query{connection.loop(), std::nullopt};
    pa_operation* operation = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<Query*>(data);
            if (info && info->default_source_name) q->name = info->default_source_name;
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query);
    if (!connection.finish(operation)) return std::nullopt;
    return query.name;
}

std::optional<SourceFacts> sourceNamed(PulseConnection& connection, const std::string& name) {
    SourceQuery query{connection.loop(), {}};
    if (!connection.finish(
            pa_context_get_source_info_by_name(connection.context(), name.c_str(), collectSource, &query)))
        return std::nullopt;
    if (query.sources.empty()) return std::nullopt;
    return query.sources.front();
}

class PulseInput final : public AudioInput {
public:
    // Connects right away, so building an input may block for up to the timeout. A failed
    // connection shows up later, as an error code from setCurrentDevice, an empty format or an
    // exception from start.
    PulseInput(std::optional<std::string> server, std::chrono::milliseconds timeout)
        : connection_(std::make_unique<PulseConnection>(server, timeout)) {}
    ~PulseInput() override { stop(); }

    // Returns 0 or a negated libpulse error code. On failure source_ keeps its earlier value.
    int setCurrentDevice(uint32_t deviceID) override {
        if (!connection_->ready()) return -PA_ERR_CONNECTIONREFUSED;
        PulseConnection::Locked locked(*connection_);
        SourceQuery query{connection_->loop(), {}};
        bool answered = connection_->finish(
            pa_context_get_source_info_by_index(connection_->context(), deviceID, collectSource, &query));
        if (!answered || query.sources.empty()) {
            int error = pa_context_errno(connection_->context());
            // An answer without any source may come with no context error set; the fallback keeps
            // that case from returning 0, which means success.
            return error != 0 ? -error : -PA_ERR_NOENTITY;
        }
        source_ = query.sources.front();
        return 0;
    }

    AudioFormat inputFormat() override {
        if (!connection_->ready()) return {};
        // Without a chosen device the server's default is looked up once and kept, so a later
        // change of the default does not move this input to another source. The inner scope ends
        // the lock before the format is read.
        if (!source_) {
            PulseConnection::Locked locked(*connection_);
            if (auto name = defaultSourceName(*connection_)) source_ = sourceNamed(*connection_, *name);
        }
        if (!source_) return {};
        return {double(source_->spec.rate), source_->spec.channels};
    }

    // Takes no lock, so it must be called before start, while no read callback can be running.
    void installTap(uint32_t frames, Tap tap) override {
        tapFrames_ = frames;
        tap_ = std::move(tap);
    }

    void start() override {
        if (!connection_->ready()) throw AudioBackendError("无法连接系统声音服务");
        // Resolved before the lock below is taken, because inputFormat takes the lock itself and
        // waits for the server under it.
        if (!source_) inputFormat();
        if (!source_) throw AudioBackendError("未检测到可用麦克风输入设备");
        PulseConnection::Locked locked(*connection_);
        format_ = {double(source_->spec.rate), source_->spec.channels};
        // Rate and channel count stay those of the source; only the sample type is fixed to
        // native-endian float, which read relies on when it casts the data.
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, source_->spec.rate, source_->spec.channels};
        stream_ = pa_stream_new(connection_->context(), "Dictation", &spec, nullptr);
        if (!stream_) throw AudioBackendError(pa_strerror(pa_context_errno(connection_->context())));
        pa_stream_set_state_callback(
            stream_,
            [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            connection_->loop());
        pa_stream_set_read_callback(
            stream_, [](pa_stream* stream, size_t, void* self) { static_cast<PulseInput*>(self)->read(stream); }, this);
        pa_buffer_attr attributes;
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(-1);
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        // The fragment size is in bytes: 960 frames of stereo float are 960 * 8 = 7680. The value
        // -1 in the other fields leaves the choice to the server.
        attributes.fragsize = tapFrames_ * uint32_t(pa_frame_size(&spec));
        if (pa_stream_connect_record(stream_, source_->name.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
            throw AudioBackendError(pa_strerror(pa_context_errno(connection_->context())));
        auto deadline = std::chrono::steady_clock::now() + connection_->timeout();
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            // An exception from here on leaves stream_ set; stop, which the destructor also runs,
            // releases it. The lock is dropped by the unwinding.
            if (!PA_STREAM_IS_GOOD(state))
                throw AudioBackendError(pa_strerror(pa_context_errno(connection_->context())));
            if (!connection_->waitUntil(deadline)) throw AudioBackendError("系统声音服务无响应");
        }
    }

    // The read callback runs under the same lock, so this waits for a tap in progress, and no tap
    // is called after it returns. A tap that waited for the stopping thread would therefore
    // deadlock. A second call finds stream_ null and does nothing.
    void stop() override {
        if (!stream_) return;
        PulseConnection::Locked locked(*connection_);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

private:
    // On libpulse's thread, with its lock held.
    void read(pa_stream* stream) {
        for (;;) {
            const void* data = nullptr;
            size_t bytes = 0;
            // Zero bytes means the queue is empty, and then nothing may be dropped. One callback
            // can cover several fragments, hence the loop.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // Null data with a nonzero size is a hole in the recording: it skips the tap but still
            // has to be dropped.
            if (data && tap_) {
                AudioBuffer buffer;
                buffer.samples = static_cast<const float*>(data);
                buffer.format = format_;
                buffer.frames = uint32_t(bytes / (sizeof(float) * format_.channels));
                // The samples belong to libpulse and are valid only until the drop below, so the
                // tap must copy what it wants to keep.
                tap_(buffer);
            }
            pa_stream_drop(stream);
        }
    }

    std::unique_ptr<PulseConnection> connection_;
    std::optional<SourceFacts> source_;
    AudioFormat format_;
    uint32_t tapFrames_ = 0;
    Tap tap_;
    pa_stream* stream_ = nullptr;
};

}  // namespace

PulseAudioBackend::PulseAudioBackend(std::optional<std::string> server, std::chrono::milliseconds timeout)
    : server_(std::move(server)), timeout_(timeout) {}

// No value means the server could not be reached or did not answer in time; an empty list means it
// answered but has no source other than monitors.
std::optional<AudioBackendDeviceList> PulseAudioBackend::listDevices() {
    PulseConnection connection(server_, timeout_);
    if (!connection.ready()) return std::nullopt;
    // Declared after the connection so that it unlocks first: the connection's destructor must be
    // able to stop the loop thread.
    PulseConnection::Locked locked(connection);
    SourceQuery query{connection.loop(), {}};
    if (!connection.finish(pa_context_get_source_info_list(connection.context(), collectSource, &query)))
        return std::nullopt;
    AudioBackendDeviceList list;
    // A failure here does not spoil the list; it only goes out with no default marked. The same
    // happens when the default source is a monitor, since the loop skips it before comparing
    // names.
    std::optional<std::string> defaultName = defaultSourceName(connection);
    for (const SourceFacts& source : query.sources) {
        if (source.monitor) continue;
        AudioBackendDevice device;
        device.deviceID = source.index;
        device.uid = source.name;
        if (!source.description.empty()) device.name = source.description;
        device.inputChannels = source.spec.channels;
        if (defaultName && *defaultName == source.name) list.defaultInputDeviceID = source.index;
        list.devices.push_back(std::move(device));
    }
    return list;
}

std::unique_ptr<AudioInput> PulseAudioBackend::makeInput() { return std::make_unique<PulseInput>(server_, timeout_); }

}  // namespace pinloom::audio

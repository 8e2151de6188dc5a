/*
 * Captures from an AudioBackend and hands the receiver 16 kHz mono 16-bit audio in chunks. start()
 * picks the device, builds the converter and installs the tap; each tap buffer then passes through
 * processInputBuffer(), which converts it, adds the bytes to the chunk buffer and calls the
 * handler with the chunks that are ready. stop() flushes the remainder as a last chunk before it
 * stops the input. The lock guards the state shared by the caller's thread and the tap's, and is
 * released while converting, calling the handler or stopping the input.
 */
#include "PinloomIME/audio/MacAudioCaptureEngine.h"

#include "PinloomIME/audio/PulseAudioBackend.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <soxr.h>
#include <string_view>
#include <unicode/coll.h>
#include <unicode/unistr.h>

namespace pinloom::audio {

namespace {
constexpr double kOutputRate = 16000;
// Set while a handler runs on this thread, so stop() can tell that it was called from inside a
// delivery and must not wait for that delivery to finish.
thread_local bool deliveringOnThisThread = false;

std::mutex& backendLock() {
    static std::mutex lock;
    return lock;
}
// Read or replace the slot only with backendLock() held.
std::shared_ptr<AudioBackend>& backendSlot() {
    static std::shared_ptr<AudioBackend> backend;
    return backend;
}

std::string trimmed(const std::string& text) {
    auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}
}  // namespace

// The resampler of one capture: the device's channels are averaged to one and resampled to 16 kHz
// 16-bit samples. Its filter state carries from one tap buffer to the next; it is only ever told
// the stream ended when the capture is dropped.
class AudioConverter {
public:
    static std::shared_ptr<AudioConverter> make(const AudioFormat& input) {
        soxr_error_t error = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // One channel, although the device may have more: convert() mixes down before the
        // resampler sees the samples.
        soxr_t handle = soxr_create(input.sampleRate, kOutputRate, 1, &error, &io, &quality, nullptr);
        if (error || !handle) return nullptr;
        return std::shared_ptr<AudioConverter>(new AudioConverter(handle, input));
    }
    ~AudioConverter() { soxr_delete(handle_); }

    const AudioFormat& inputFormat() const { return input_; }

    // The converted bytes of one buffer; empty when the conversion failed or gave nothing.
    std::vector<uint8_t> convert(const AudioBuffer& buffer) {
        mono_.resize(buffer.frames);
        uint32_t channels = buffer.format.channels;
        for (uint32_t frame = 0; frame < buffer.frames; ++frame) {
            float sum = 0;
            for (uint32_t channel = 0; channel < channels; ++channel)
                sum += buffer.samples[size_t(frame) * channels + channel];
            // The mean keeps the mix within the range of its inputs, where a sum could clip: 0.9
            // and 0.7 give 0.8.
            mono_[frame] = sum / float(channels);
        }
        double ratio = kOutputRate / std::max(buffer.format.sampleRate, 1.0);
        // The spare 32 samples leave room for output the filter held back from earlier buffers.
        // 960 frames at 48000 Hz need 320 and get 352.
        size_t capacity = size_t(std::ceil(double(buffer.frames) * ratio)) + 32;
        std::vector<int16_t> out(capacity);
        size_t done = 0, produced = 0;
        // soxr returns a null error on success. Zero samples produced is no failure: the input
        // stays in the filter and comes out with later buffers.
        if (soxr_process(handle_, mono_.data(), buffer.frames, &done, out.data(), capacity, &produced)) return {};
        std::vector<uint8_t> bytes(produced * 2);
        for (size_t i = 0; i < produced; ++i) {
            auto sample = uint16_t(out[i]);
            // Written low byte first whatever the machine's own order: -2 is 0xfffe and becomes fe
            // ff.
            bytes[2 * i] = uint8_t(sample & 0xff);
            bytes[2 * i + 1] = uint8_t(sample >> 8);
        }
        return bytes;
    }

private:
    AudioConverter(soxr_t handle, AudioFormat input) : handle_(handle), input_(input) {}
    soxr_t handle_;
    AudioFormat input_;
    std::vector<float> mono_;
};

MacAudioCaptureEngine::MacAudioCaptureEngine() : MacAudioCaptureEngine(defaultBackend()) {}
MacAudioCaptureEngine::MacAudioCaptureEngine(std::shared_ptr<AudioBackend> backend) : backend_(std::move(backend)) {}
MacAudioCaptureEngine::~MacAudioCaptureEngine() { stop(); }

// Aims at 20 ms per buffer, kept between 1 and 2048 frames: 48000 Hz gives 960, while 192000 Hz
// would give 3840 and is cut to 2048. The negated comparison also sends a NaN rate to 1.
uint32_t MacAudioCaptureEngine::tapFrames(double sampleRate) {
    double frames = std::ceil(sampleRate * 0.02);
    if (!(frames >= 1)) return 1;
    return uint32_t(std::min(frames, 2048.0));
}

void MacAudioCaptureEngine::start(const std::string& deviceUID, ChunkHandler chunkHandler) {
    // Ends a running capture first, which hands its last chunk to the old handler.
    stop();
    std::unique_ptr<AudioInput> input = backend_->makeInput();
    if (!deviceUID.empty()) {
        // A UID that matches no listed device leaves the default input in place; only a failed
        // switch to a device that was found throws.
        if (auto id = deviceID(deviceUID, availableInputDevices(*backend_))) {
            if (int status = input->setCurrentDevice(*id); status != 0)
                throw AudioCaptureFailure("无法切换到指定麦克风（错误码 " + std::to_string(status) + "）");
        }
    }
    AudioFormat format = input->inputFormat();
    if (!(format.sampleRate > 0) || format.channels == 0) throw AudioCaptureFailure("未检测到可用麦克风输入设备");
    std::shared_ptr<AudioConverter> converter = AudioConverter::make(format);
    if (!converter) throw AudioCaptureFailure("无法创建音频重采样器");

    AudioInput* rawInput = input.get();
    {
        // What the tap reads is in place before the tap is installed, so the first buffer already
        // finds a running capture.
        std::lock_guard guard(lock_);
        engine_ = std::move(input);
        converter_ = converter;
        chunkHandler_ = std::move(chunkHandler);
        chunkBuffer_.reset();
        isRunning_ = true;
    }
    // The input is stopped (and its tap removed) before this object goes, so the tap may hold it.
    rawInput->installTap(tapFrames(format.sampleRate),
                         [this](const AudioBuffer& buffer) { processInputBuffer(buffer); });
    try {
        rawInput->start();
    } catch (const std::exception& error) {
        // The capture was already marked as running, so stop() undoes that and releases the input
        // before the failure is reported.
        stop();
        throw AudioCaptureFailure(error.what());
    }
}

void MacAudioCaptureEngine::processInputBuffer(const AudioBuffer& buffer) {
    if (buffer.frames == 0 || !buffer.samples) return;
    std::shared_ptr<AudioConverter> converter;
    {
        std::lock_guard guard(lock_);
        if (!isRunning_) return;
        converter = converter_;
    }
    if (!converter) return;
    // A device that changed its format under a running capture is not followed.
    if (buffer.format.sampleRate != converter->inputFormat().sampleRate ||
        buffer.format.channels != converter->inputFormat().channels)
        return;
    // Runs without the lock, so resampling doesn't hold up stop(); the local shared pointer keeps
    // the converter alive if stop() drops it meanwhile.
    std::vector<uint8_t> bytes = converter->convert(buffer);
    if (bytes.empty()) return;

    std::vector<PCMChunk> chunks;
    ChunkHandler handler;
    {
        std::lock_guard guard(lock_);
        // Audio of an older capture still in flight never reaches a newer one.
        if (!isRunning_ || converter_ != converter) return;
        chunkBuffer_.append(bytes.data(), bytes.size());
        chunks = chunkBuffer_.drainChunks();
        handler = chunkHandler_;
        if (!handler || chunks.empty()) return;
        // Counted under the same lock that took the chunks, so stop() can't find them gone from
        // the buffer without also seeing a delivery to wait for.
        ++deliveries_;
    }
    // The count is lowered in a destructor, so it also falls when the handler throws.
    struct Delivery {
        MacAudioCaptureEngine& engine;
        explicit Delivery(MacAudioCaptureEngine& e) : engine(e) { deliveringOnThisThread = true; }
        ~Delivery() {
            deliveringOnThisThread = false;
            {
                std::lock_guard guard(engine.lock_);
                --engine.deliveries_;
            }
            engine.deliveriesDone_.notify_all();
        }
    } delivery(*this);
    // The lock is not held here, so the handler may call isRunning().
    for (const PCMChunk& chunk : chunks) handler(chunk.bytes, chunk.level);
}

void MacAudioCaptureEngine::stop() {
    std::optional<PCMChunk> last;
    std::unique_ptr<AudioInput> engine;
    ChunkHandler handler;
    {
        std::unique_lock guard(lock_);
        if (isRunning_) last = chunkBuffer_.flush();
        else chunkBuffer_.reset();
        // From here on tap callbacks are turned away, so during the wait below, which releases the
        // lock, the delivery count can only fall. Handler and input are moved out under the lock,
        // so a second stop() finds neither and does nothing more.
        isRunning_ = false;
        engine = std::move(engine_);
        converter_.reset();
        handler = std::move(chunkHandler_);
        chunkHandler_ = nullptr;
        // The last, shorter chunk comes after every full chunk a tap callback already took, so the
        // receiver sees the capture in order and may end its stream with it. A handler that stops the
        // capture from inside a delivery does not wait for itself.
        if (handler && last && !deliveringOnThisThread) deliveriesDone_.wait(guard, [&] { return deliveries_ == 0; });
    }
    if (handler && last) handler(last->bytes, last->level);
    // Stopped outside the lock: an input may wait for its thread to end, and that thread may
    // itself be waiting for the lock in processInputBuffer().
    if (engine) engine->stop();
}

bool MacAudioCaptureEngine::isRunning() const {
    std::lock_guard guard(lock_);
    return isRunning_;
}

std::optional<uint32_t> MacAudioCaptureEngine::deviceID(const std::string& uid,
                                                        const std::vector<MacAudioInputDevice>& devices) {
    // Only the wanted UID is trimmed; the match is otherwise exact.
    std::string wanted = trimmed(uid);
    if (wanted.empty()) return std::nullopt;
    for (const MacAudioInputDevice& device : devices)
        if (device.id == wanted) return device.deviceID;
    return std::nullopt;
}

std::vector<MacAudioInputDevice> MacAudioCaptureEngine::availableInputDevices() {
    return availableInputDevices(*defaultBackend());
}

std::vector<MacAudioInputDevice> MacAudioCaptureEngine::availableInputDevices(AudioBackend& backend) {
    std::optional<AudioBackendDeviceList> list = backend.listDevices();
    if (!list) return {};
    std::vector<MacAudioInputDevice> devices;
    std::set<std::string> seen;
    for (const AudioBackendDevice& device : list->devices) {
        if (!device.inputChannels || *device.inputChannels < 1) continue;
        // insert() reports false for a UID already seen, so the first of several devices with the
        // same UID is kept.
        if (!device.uid || device.uid->empty() || !seen.insert(*device.uid).second) continue;
        devices.push_back({*device.uid, device.deviceID, device.name ? *device.name : *device.uid,
                           list->defaultInputDeviceID && *list->defaultInputDeviceID == device.deviceID});
    }
    // Names compare as people read them: numbers by value, letter case ignored.
    UErrorCode status = U_ZERO_ERROR;
    // Under the C locale ICU picks its POSIX order (every capital before every small letter); the
    // language-neutral order is what a user of no particular language expects.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status) && collator) {
        // Secondary strength ignores case but still tells accents apart; numeric collation puts
        // "Mic 2" before "Mic 10".
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    auto nameLess = [&](const std::string& a, const std::string& b) {
        // Without a working collator the names compare by their bytes.
        if (!collator || U_FAILURE(status)) return a < b;
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compareUTF8(a, b, compareStatus) == UCOL_LESS;
    };
    // The default input comes first. Names that compare equal, such as "USB mic" and "usb MIC",
    // keep the backend's order.
    std::stable_sort(devices.begin(), devices.end(), [&](const MacAudioInputDevice& a, const MacAudioInputDevice& b) {
        if (a.isSystemDefault != b.isSystemDefault) return a.isSystemDefault;
        return nameLess(a.name, b.name);
    });
    return devices;
}

bool MacAudioCaptureEngine::requestMicrophoneAccess() { return defaultBackend()->requestAccess(); }

std::shared_ptr<AudioBackend> MacAudioCaptureEngine::defaultBackend() {
    std::lock_guard guard(backendLock());
    // Created on first use under the lock, so threads that ask at the same time get the same
    // backend.
    if (!backendSlot()) backendSlot() = std::make_shared<PulseAudioBackend>();
    return backendSlot();
}

// Engines already made keep the backend they hold. A null pointer makes the next defaultBackend()
// create a PulseAudio one.
void MacAudioCaptureEngine::setDefaultBackend(std::shared_ptr<AudioBackend> backend) {
    std::lock_guard guard(backendLock());
    backendSlot() = std::move(backend);
}

}  // namespace pinloom::audio

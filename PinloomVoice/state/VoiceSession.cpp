/*
 * Gives the dictation state and errors their derived answers, and converts and measures PCM audio.
 * Error text and error equality agree that the payload counts only for the first three cases. The
 * two measuring functions read samples through sampleAt, in the byte order float32ToInt16LE
 * writes.
 */
#include "PinloomVoice/state/VoiceSession.h"

#include <algorithm>
#include <cmath>

namespace pinloom {

bool VoiceSessionState::isActive() const { return !is<idle>() && !is<error>(); }

std::string VoiceSessionError::errorDescription() const {
    switch (kind) {
        case Case::audioCaptureFailed: return "麦克风录音初始化失败：" + payload;
        case Case::connectionFailed: return "连接 Gemini Live 失败：" + payload;
        case Case::serverError: return "Gemini 语音服务返回错误：" + payload;
        case Case::missingAPIKey: return "请先在设置中填写 Gemini API Key";
        case Case::openAccessRequired: return "请在系统设置中为珀键开启「完全访问」以启用语音录入";
        case Case::microphonePermissionDenied: return "未获得麦克风权限，请在系统设置中允许珀键访问麦克风";
        case Case::sessionTimeout: return "语音识别超时，请重试";
        case Case::cancelled: return "已取消语音录入";
    }
    return {};
}

bool VoiceSessionError::operator==(const VoiceSessionError& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Case::audioCaptureFailed:
        case Case::connectionFailed:
        case Case::serverError: return payload == other.payload;
        default: return true;
    }
}

namespace VoicePCMUtilities {

namespace {
// The bytes are joined unsigned and the cast then restores the sign: 0xC1, 0xFF gives -63. The
// caller keeps index below half the byte count.
std::int16_t sampleAt(const std::vector<std::uint8_t>& pcm, std::size_t index) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * index]) |
                                     static_cast<std::uint16_t>(pcm[2 * index + 1]) << 8);
}
}  // namespace

std::vector<std::uint8_t> float32ToInt16LE(const std::vector<float>& samples) {
    std::vector<std::uint8_t> out;
    out.reserve(samples.size() * 2);
    for (float sample : samples) {
        std::int16_t value = 32767;
        // The comparison is false for NaN, which therefore never reaches the integer conversion,
        // where it would be undefined. A sample of 0.5 becomes 16383.5 and rounds to 16384; -1
        // gives -32767.
        if (sample < 1.0f) {
            const double clamped = std::max(static_cast<double>(sample), -1.0);
            value = static_cast<std::int16_t>(std::round(clamped * 32767.0));  // halves away from zero
        }
        const auto bits = static_cast<std::uint16_t>(value);
        out.push_back(static_cast<std::uint8_t>(bits & 0xff));
        out.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    return out;
}

float normalizedLevel(const std::vector<std::uint8_t>& pcm16LE) {
    // A trailing odd byte is left out.
    const std::size_t count = pcm16LE.size() / 2;
    if (count == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s = sampleAt(pcm16LE, i) / 32768.0;
        sum += s * s;
    }
    const double rms = std::sqrt(sum / static_cast<double>(count));
    // The floor of 0.00001 keeps log10 away from zero on pure silence. An rms of 0.1 is -20 dB, so
    // the level is 30 / 42, about 0.71.
    const double level = (20.0 * std::log10(std::max(rms, 0.00001)) + 50.0) / 42.0;
    return static_cast<float>(std::clamp(level, 0.0, 1.0));
}

bool isNearSilent(const std::vector<std::uint8_t>& pcm16LE) {
    if (pcm16LE.empty()) return true;
    if (pcm16LE.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < pcm16LE.size() / 2; ++i) {
        const int s = sampleAt(pcm16LE, i);
        if (s < -63 || s > 63) return false;
    }
    return true;
}

}  // namespace VoicePCMUtilities
}  // namespace pinloom

/*
 * Scores audio frames with a small neural network written out by hand. Loading checks the size and
 * hash of a weights file, decodes its floats and cuts them into layers in file order. Each frame
 * is joined to the tail of the previous one, turned into Fourier magnitudes, reduced by four
 * convolutions to one vector, and passed through an LSTM step and a decoder. Context, hidden and
 * cell values carry over, so the frames of one stream must be scored in order.
 */
#include "PinloomVoice/vad/SileroVAD.h"

#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/SystemInfo.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <openssl/evp.h>

namespace pinloom {

namespace {

constexpr std::size_t kFrame = 512;
constexpr std::size_t kContext = 64;
// The Fourier layer's 258 rows are 129 real parts followed by 129 imaginary parts, one of each for
// every bin.
constexpr std::size_t kBins = 129;

// Eight lanes at a time with independent partial sums; the compiler lowers the vector type to
// whatever SIMD width the target has. Summation order differs from a plain loop only in rounding.
using Lanes = float __attribute__((vector_size(32)));

// The lanes are loaded with memcpy because a and b need not be 32-byte aligned. Of the row widths
// used here only 387 leaves a tail: 24 rounds of 16 cover 384 and the last loop adds 3.
float dot(const float* a, const float* b, std::size_t n) {
    Lanes sum0{}, sum1{};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Lanes a0, a1, b0, b1;
        std::memcpy(&a0, a + i, sizeof a0);
        std::memcpy(&b0, b + i, sizeof b0);
        std::memcpy(&a1, a + i + 8, sizeof a1);
        std::memcpy(&b1, b + i + 8, sizeof b1);
        sum0 += a0 * b0;
        sum1 += a1 * b1;
    }
    sum0 += sum1;
    float total = 0;
    for (int lane = 0; lane < 8; ++lane) total += sum0[lane];
    for (; i < n; ++i) total += a[i] * b[i];
    return total;
}

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// Each call moves at past what it took, so the order of the calls is the file layout. The caller
// must have checked the size. With zeroBias nothing is read for the bias, yet it is filled, since
// rows() and apply count rows by it.
SileroVAD::Layer takeLayer(std::span<const float> values, std::size_t& at, std::size_t rows, int columns,
                           bool zeroBias) {
    SileroVAD::Layer layer;
    layer.columns = columns;
    const std::size_t count = rows * static_cast<std::size_t>(columns);
    layer.weights.assign(values.begin() + at, values.begin() + at + count);
    at += count;
    if (zeroBias) {
        layer.bias.assign(rows, 0.0f);
    } else {
        layer.bias.assign(values.begin() + at, values.begin() + at + rows);
        at += rows;
    }
    return layer;
}

// Gives lower-case hex, which is the form the expected hash must have. A failed digest gives no
// text and so matches no hash.
std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace

void SileroVAD::Layer::apply(std::span<const float> input, std::size_t offset, float* out) const {
    const float* x = input.data() + offset;
    const std::size_t n = static_cast<std::size_t>(columns);
    for (std::size_t r = 0; r < bias.size(); ++r) out[r] = dot(weights.data() + r * n, x, n) + bias[r];
}

std::optional<SileroVAD::Parameters> SileroVAD::Parameters::fromFloats(std::span<const float> values) {
    // The layers below take 66,048 + 49,664 + 24,640 + 12,352 + 24,704 + 131,584 + 129 floats,
    // which is exactly this count, so no slice can run past the end.
    if (values.size() != kFloatCount) return std::nullopt;
    Parameters p;
    std::size_t at = 0;
    p.fourier = takeLayer(values, at, 258, 256, true);
    p.convolutions[0] = takeLayer(values, at, 128, 387, false);
    p.convolutions[1] = takeLayer(values, at, 64, 384, false);
    p.convolutions[2] = takeLayer(values, at, 64, 192, false);
    p.convolutions[3] = takeLayer(values, at, 128, 192, false);
    p.lstm = takeLayer(values, at, 512, 256, false);
    p.decoder = takeLayer(values, at, 1, 128, false);
    return p;
}

std::optional<SileroVAD::Parameters> SileroVAD::Parameters::load(const std::string& path,
                                                                 const std::string& expectedSHA256) {
    std::shared_ptr<const platform::MappedFile> file;
    try {
        // A copy rather than a mapping: the values are copied into the layers anyway, and a copy
        // cannot fault if the file shrinks while it is read.
        file = platform::MappedFile::open(path, platform::MappedFile::Mode::copy, kFileBytes + 1);
    } catch (const platform::PlatformError&) {
        return std::nullopt;
    }
    const auto bytes = file->bytes();
    if (bytes.size() != kFileBytes || sha256Hex(bytes) != expectedSHA256) return std::nullopt;
    std::vector<float> values(kFloatCount);
    // Built byte by byte, lowest first, so the result does not depend on the host's byte order.
    for (std::size_t i = 0; i < kFloatCount; ++i) {
        const std::uint32_t bits =
            static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
            static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
        values[i] = std::bit_cast<float>(bits);
    }
    return fromFloats(values);
}

std::string SileroVAD::Parameters::resourcePath() {
    const char* folder = std::getenv("PINLOOM_VOICE_RESOURCES");
    // A variable set to nothing counts as unset.
    if (folder && *folder) return std::string(folder) + "/" + kFileName;
    const auto program = platform::runningProgramPath();
    return program ? resourcePathFor(*program) : std::string();
}

std::string SileroVAD::Parameters::resourcePathFor(const std::string& programPath) {
    namespace fs = std::filesystem;
    const fs::path program(programPath);
    if (!program.is_absolute()) return {};
    // For example, /a/X.app/Contents/MacOS/X leads to /a/X.app/Contents/Resources, and
    // /build/tests/run to /build/PinloomIME.app/Contents/Resources.
    const fs::path folder = program.parent_path();
    const fs::path parent = folder.parent_path();
    // <bundle>/Contents/MacOS/<program>: the bundle's own resources.
    if (folder.filename() == "MacOS" && parent.filename() == "Contents")
        return (parent / "Resources" / kFileName).string();
    // A program one folder below the input method's bundle (a build folder's tools and tests).
    return (parent / "PinloomIME.app/Contents/Resources" / kFileName).string();
}

std::shared_ptr<const SileroVAD::Parameters> SileroVAD::Parameters::shared() {
    static std::once_flag once;
    static std::shared_ptr<const Parameters> parameters;
    std::call_once(once, [] {
        if (auto loaded = load(resourcePath())) parameters = std::make_shared<const Parameters>(std::move(*loaded));
    });
    return parameters;
}

// The flag tells a network not loaded yet from one given as null, which probability must not
// replace with the shared one.
SileroVAD::SileroVAD() : usesSharedNetwork_(true) {}

SileroVAD::SileroVAD(std::shared_ptr<const Parameters> parameters) : parameters_(std::move(parameters)) {}

std::optional<float> SileroVAD::probability(std::span<const float> samples) {
    // Every refusal comes before the first write to context, hidden or cell, so a failed call
    // cannot leave them half advanced.
    if (samples.size() != kFrame) return std::nullopt;
    if (!parameters_ && usesSharedNetwork_) parameters_ = Parameters::shared();
    if (!parameters_) return std::nullopt;
    const Parameters& p = *parameters_;

    // Context, the new frame and a right-only reflection of the 64 samples before the last one.
    std::array<float, kContext + kFrame + kContext> signal;
    std::copy(context.begin(), context.end(), signal.begin());
    std::copy(samples.begin(), samples.end(), signal.begin() + kContext);
    // Mirrors around the last sample without repeating it: k = 0 reads samples[510] and k = 63
    // reads samples[447].
    for (std::size_t k = 0; k < kContext; ++k) signal[kContext + kFrame + k] = samples[kFrame - 2 - k];
    // Must follow the copy into signal, which still needs the previous frame's tail.
    std::copy(samples.end() - kContext, samples.end(), context.begin());

    // Magnitudes of four Fourier frames (hop 128, window 256): 4 steps × 129 channels.
    std::vector<float> map(4 * kBins);
    std::array<float, 258> spectrum;
    // The last window starts at 384 and ends at 640, the full length of signal.
    for (std::size_t t = 0; t < 4; ++t) {
        p.fourier.apply(signal, 128 * t, spectrum.data());
        for (std::size_t j = 0; j < kBins; ++j) {
            const float re = spectrum[j], im = spectrum[j + kBins];
            map[t * kBins + j] = std::sqrt(re * re + im * im);
        }
    }

    // Encoder: zero-padded convolutions of 3 steps at their strides, rectified.
    std::size_t steps = 4;
    std::vector<float> padded, next;
    for (std::size_t c = 0; c < p.convolutions.size(); ++c) {
        const Layer& layer = p.convolutions[c];
        // A row covers three whole steps laid end to end, so its columns are 3 × channels: 387
        // means 129 channels.
        const std::size_t channels = static_cast<std::size_t>(layer.columns) / 3;
        const std::size_t stride = static_cast<std::size_t>(p.strides[c]);
        padded.assign((steps + 2) * channels, 0.0f);
        std::copy(map.begin(), map.begin() + steps * channels, padded.begin() + channels);
        // Rounds up: with strides 1, 2, 2, 1 the four steps become 4, 2, 1, 1. The LSTM input
        // below relies on that single remaining step of 128 values.
        const std::size_t outSteps = (steps + stride - 1) / stride;
        next.assign(outSteps * layer.rows(), 0.0f);
        for (std::size_t o = 0; o < outSteps; ++o) {
            float* out = next.data() + o * layer.rows();
            layer.apply(padded, o * stride * channels, out);
            for (std::size_t r = 0; r < layer.rows(); ++r) out[r] = std::max(out[r], 0.0f);
        }
        map.swap(next);
        steps = outSteps;
    }

    // One LSTM step over [encoder output | hidden], gates in the order input, forget, candidate, output.
    std::array<float, 256> x;
    std::copy(map.begin(), map.begin() + 128, x.begin());
    std::copy(hidden.begin(), hidden.end(), x.begin() + 128);
    std::array<float, 512> gates;
    p.lstm.apply(x, 0, gates.data());
    for (std::size_t i = 0; i < 128; ++i) {
        const float input = sigmoid(gates[i]);
        const float forget = sigmoid(gates[128 + i]);
        const float candidate = std::tanh(gates[256 + i]);
        const float output = sigmoid(gates[384 + i]);
        // The new hidden value uses the new cell value, so this line comes first. Overwriting
        // hidden in place is fine, as the gates were computed from the copy in x.
        cell[i] = input * candidate + forget * cell[i];
        hidden[i] = std::tanh(cell[i]) * output;
    }

    // Rectifies a copy; hidden must keep its negative values for the next frame.
    std::array<float, 128> rectified;
    for (std::size_t i = 0; i < 128; ++i) rectified[i] = std::max(hidden[i], 0.0f);
    float z = 0;
    p.decoder.apply(rectified, 0, &z);
    return sigmoid(z);
}

}  // namespace pinloom

// The small speech-detection network the dictation runs on the device: it scores 512-sample frames
// (32 ms at 16 kHz) with the probability that someone speaks, carrying a short context and an LSTM
// state from frame to frame. The trained values come from a weights file that is loaded once per
// process and shared read-only by every detector; a detector's state is a plain value owned by
// whoever scores with it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pinloom {

struct SileroVAD {
    // One affine map: weights (rows × columns, row by row) times an input column plus bias.
    struct Layer {
        int columns = 0;
        std::vector<float> weights;
        std::vector<float> bias;
        std::size_t rows() const { return bias.size(); }
        // weights × input[offset, offset + columns) + bias, written to `out` (rows() values). The input
        // must hold at least offset + columns values.
        void apply(std::span<const float> input, std::size_t offset, float* out) const;
        bool operator==(const Layer&) const = default;
    };

    // The trained network: Fourier basis, four convolutions (strides 1, 2, 2, 1), LSTM, decoder.
    struct Parameters {
        static constexpr std::size_t kFloatCount = 309'121;
        static constexpr std::size_t kFileBytes = kFloatCount * 4;  // 1,236,484
        // The SHA-256 of the weights file the build produces; any other file is not ours.
        static constexpr const char* kFileSHA256 = "665b708ce0fde7c32230da905d2d6b069fc6e6cdee517b51c325810e959bd409";

        Layer fourier;
        std::array<Layer, 4> convolutions;
        std::array<int, 4> strides{1, 2, 2, 1};
        Layer lstm;
        Layer decoder;

        // The network from the 309,121 floats in file order; nullopt for any other count.
        static std::optional<Parameters> fromFloats(std::span<const float> values);
        // The network of a weights file: exactly kFileBytes little-endian floats whose SHA-256 is
        // `expectedSHA256`; nullopt for a missing, unreadable, wrongly sized or different file.
        static std::optional<Parameters> load(const std::string& path, const std::string& expectedSHA256 = kFileSHA256);
        static constexpr const char* kFileName = "SileroVAD.bin";
        // The weights file of the running program: $PINLOOM_VOICE_RESOURCES/SileroVAD.bin when that is
        // set, else resourcePathFor(the running program); empty when the system does not name it.
        static std::string resourcePath();
        // The weights file that belongs to the program at `programPath`: Contents/Resources of the bundle
        // it runs from, or, for a program in a folder beside an input method bundle (a build folder's
        // tools and tests), that bundle's. Empty for a relative path.
        static std::string resourcePathFor(const std::string& programPath);
        // The process's network, loaded from resourcePath() on first use (once, whatever the threads);
        // null for the rest of the process when that file is not usable.
        static std::shared_ptr<const Parameters> shared();
    };

    std::array<float, 64> context{};
    std::array<float, 128> hidden{};
    std::array<float, 128> cell{};

    // A fresh state on the process's network, loaded at the first scored frame.
    SileroVAD();
    // A fresh state on the given network (null: nothing can be scored).
    explicit SileroVAD(std::shared_ptr<const Parameters> parameters);

    // The speech probability, in (0, 1), of exactly 512 samples (in [-1, 1)), advancing the state;
    // nullopt, with the state unchanged, for any other count or without a network.
    std::optional<float> probability(std::span<const float> samples);

    bool operator==(const SileroVAD& other) const {
        return context == other.context && hidden == other.hidden && cell == other.cell;
    }

private:
    bool usesSharedNetwork_ = false;
    std::shared_ptr<const Parameters> parameters_;
};

}  // namespace pinloom

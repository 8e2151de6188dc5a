// Reads one continuous stroke across an on-screen keyboard as double-pinyin readings and dictionary
// words: the stroke becomes anchor taps (corners and rests on a key) and an evenly resampled trace;
// readings whose keys match the anchors and exist in a word trie are scored by how closely their ideal
// key path follows the trace. The input session builds one with its other decoders and calls it from
// its swipe entry. An immutable value; any thread may call it, each call using its own caches.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/model/ScoringConfig.h"
#include "PinloomCore/scheme/KeyboardLayoutModel.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"

namespace pinloom {

class DATReader;
class DictionaryBundle;

// One sample of a stroke, in drawing order.
struct SwipeSample {
    KeyPoint point;
    double timestamp = 0;  // seconds
    bool operator==(const SwipeSample&) const = default;
};

// Keyed object {"point": {"x", "y"}, "timestamp"}; decoding requires both keys.
void to_json(nlohmann::json& j, const SwipeSample& sample);
void from_json(const nlohmann::json& j, SwipeSample& sample);

struct SwipeCandidate {
    std::string text;  // the dictionary word
    std::vector<uint16_t> syllables;  // the reading
    double score = 0;  // higher is better
    double dtwDistance = 0;  // normalized warping distance of the reading's key path to the trace
    std::vector<uint8_t> detectedDoubleLetterKeys;
    std::vector<KeyTapEvent> matchedTaps;  // two per syllable: the anchors of its initial and its final
    bool operator==(const SwipeCandidate&) const = default;
};

class SwipeDecoder {
public:
    struct Trajectory {
        std::vector<KeyTapEvent> anchors;  // at least two
        std::vector<KeyPoint> points;  // exactly `resamplePointCount` trace points
        std::vector<uint8_t> doubleLetterKeys;  // one per dwell anchor
        bool operator==(const Trajectory&) const = default;
    };

    // Without `spatial` the decoder builds its own corrector over `layout` with the default spatial
    // parameters, no touch offsets and transitions weighed by the bundle's main trie.
    SwipeDecoder(std::shared_ptr<const DictionaryBundle> bundle, KeyboardLayoutModel layout,
                 SwipeDecodingParameters params, std::optional<SpatialErrorCorrector> spatial = std::nullopt);

    const std::shared_ptr<const DictionaryBundle>& bundle() const { return bundle_; }
    const KeyboardLayoutModel& layout() const { return layout_; }
    const SwipeDecodingParameters& params() const { return params_; }
    const SpatialErrorCorrector& spatial() const { return spatial_; }

    // The best `limit` words of a stroke; empty when the stroke gives no trajectory.
    std::vector<SwipeCandidate> decode(const std::vector<SwipeSample>& samples, int64_t limit) const;
    // Absent for fewer than two samples, fewer than two trace points asked, a layout without keys, or a
    // stroke that touches fewer than two keys.
    std::optional<Trajectory> trajectory(const std::vector<SwipeSample>& samples) const;
    // At most `limit` candidates, best first; equal scores by text.
    std::vector<SwipeCandidate> decode(const Trajectory& trajectory, int64_t limit) const;
    // The nearest key of the first sample of every rest on one key, in stroke order.
    std::vector<uint8_t> detectSameKeyDwells(const std::vector<SwipeSample>& samples) const;
    std::vector<KeyPoint> resample(const std::vector<SwipeSample>& samples, int64_t targetCount) const;

private:
    struct Alignment {
        std::vector<KeyTapEvent> taps;  // two per syllable
        double score = 0;  // the reading's spatial score
    };
    struct IndexRange {
        size_t lower = 0;
        size_t upper = 0;  // inclusive
    };
    using ReadingTable = std::map<std::vector<uint16_t>, Alignment>;
    struct WalkContext;

    std::vector<IndexRange> dwellRuns(const std::vector<SwipeSample>& samples) const;
    ReadingTable syllablePaths(const std::vector<KeyTapEvent>& anchors) const;
    void visit(WalkContext& context, const DATReader& reader, int32_t state, size_t start,
               std::vector<uint16_t>& reading, std::vector<KeyTapEvent>& taps, double score) const;
    double normalizedDTW(const std::vector<KeyPoint>& trace, const std::vector<KeyPoint>& templatePath) const;
    static std::vector<KeyPoint> resamplePoints(const std::vector<KeyPoint>& points, int64_t targetCount);
    // Width and height of the first key, each floored so that no distance divides by zero; (1, 1)
    // without keys.
    KeyPoint keyScale() const;

    std::shared_ptr<const DictionaryBundle> bundle_;
    KeyboardLayoutModel layout_;
    SwipeDecodingParameters params_;
    SpatialErrorCorrector spatial_;
};

}  // namespace pinloom

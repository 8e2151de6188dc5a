// Touch calibration: learns, per key and screen orientation, how far from a key's centre the user
// really touches it (from taps whose target key is known) and turns that into per-key offsets of the
// key centres, which the spatial corrector applies before scoring a touch. The profile is a plain
// value; storage/TouchCalibrationStore.h keeps it in "touch_calibration.json" of the shared directory
// and holds the shared setting that switches calibration on and off.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "PinloomCore/scheme/KeyboardLayoutModel.h"
#include "PinloomCore/touch/TouchKeyOffset.h"

namespace pinloom {

enum class TouchCalibrationOrientation { portrait, landscape };

std::string_view rawValue(TouchCalibrationOrientation orientation);  // "portrait" | "landscape"
std::optional<TouchCalibrationOrientation> touchCalibrationOrientationFromRawValue(std::string_view raw);

// Offsets are in key units (fractions of the key's width and height).
struct TouchKeyStats {
    double dx = 0;
    double dy = 0;
    int64_t samples = 0;  // taps recorded for the key
    bool operator==(const TouchKeyStats&) const = default;
};

struct TouchKeyPreviewInfo {
    std::string letter;
    int64_t samples = 0;
    double rawDX = 0;  // learned offset, clamped
    double rawDY = 0;
    double effectiveDX = 0;  // offset as applied
    double effectiveDY = 0;
    double blendWeight = 0;  // 0 to 1

    bool isActive() const { return samples >= 8; }
    bool isLearning() const { return samples >= 1 && samples <= 7; }
    double displayDX() const { return isActive() ? effectiveDX : rawDX; }
    double displayDY() const { return isActive() ? effectiveDY : rawDY; }
    bool operator==(const TouchKeyPreviewInfo&) const = default;
};

struct TouchOrientationSummary {
    TouchCalibrationOrientation orientation = TouchCalibrationOrientation::portrait;
    int64_t totalSamples = 0;
    int64_t activeKeyCount = 0;
    int64_t learningKeyCount = 0;
    int64_t maxOffsetPercent = 0;
    double meanDX = 0;
    double meanDY = 0;
    bool operator==(const TouchOrientationSummary&) const = default;
};

// The nearest key of a point against the layout's centres and against the calibrated centres.
struct TouchNearestKeyComparison {
    std::optional<std::string> raw;
    std::optional<std::string> calibrated;
    bool operator==(const TouchNearestKeyComparison&) const = default;
};

struct TouchCalibrationProfile {
    using KeyMap = std::map<std::string, TouchKeyStats>;  // by one-letter lower-case key text

    KeyMap portrait;
    KeyMap landscape;
    double updatedAt = 0;  // seconds since 1970 of the last change

    static constexpr double emaAlpha = 0.08;  // weight of a new tap in the running offset
    static constexpr int64_t minActiveSamples = 8;  // taps before an offset takes effect
    static constexpr int64_t fullStrengthSamples = 16;
    static constexpr double maxOffsetRatio = 0.28;  // largest offset on either axis
    static constexpr double maxRecordableDelta = 0.85;  // farther taps teach nothing

    // Two empty maps, `updatedAt` 0.
    static TouchCalibrationProfile empty() { return {}; }

    // 0 below 8 taps, then 1/8 per tap from 8 taps on, 1 from 15 taps on.
    static double blendWeight(int64_t samples);

    // Learns one tap aimed at `intendedKey`; false (and nothing changes) for a key that is not a-z or
    // not on the layout, a key without size, a point that is not a number, or a tap more than 0.85
    // key units away on either axis.
    bool recordTap(uint8_t intendedKey, KeyPoint point, const KeyboardLayoutModel& layout,
                   TouchCalibrationOrientation orientation, double at);
    // The offsets in effect: keys with at least 8 taps, weighted by their blend weight.
    TouchKeyOffsets activeOffsets(TouchCalibrationOrientation orientation) const;
    TouchKeyPreviewInfo previewInfo(std::string_view letter, TouchCalibrationOrientation orientation) const;
    TouchOrientationSummary summary(TouchCalibrationOrientation orientation) const;
    TouchNearestKeyComparison compareNearestKey(KeyPoint point, const KeyboardLayoutModel& layout,
                                                TouchCalibrationOrientation orientation) const;
    // Forgets the orientation's keys.
    void reset(TouchCalibrationOrientation orientation, double at);

    // Over both orientations.
    int64_t totalSamples() const;
    int64_t calibratedKeyCount() const;
    int64_t maxOffsetPercent() const;

    const KeyMap& keys(TouchCalibrationOrientation orientation) const;
    KeyMap& keys(TouchCalibrationOrientation orientation);

    // The file's JSON text. Throws platform::PlatformError (EINVAL) for an offset or time that is not a
    // finite number, which JSON cannot hold.
    std::string encode() const;
    // A profile from the file's JSON text; absent for malformed JSON, a missing member or a wrong type.
    static std::optional<TouchCalibrationProfile> decode(std::string_view text);

    bool operator==(const TouchCalibrationProfile&) const = default;
};

// Keyed objects under the field names, every key required; decoding throws nlohmann::json errors.
void to_json(nlohmann::json& j, TouchCalibrationOrientation orientation);
void from_json(const nlohmann::json& j, TouchCalibrationOrientation& orientation);
void to_json(nlohmann::json& j, const TouchKeyOffset& offset);
void from_json(const nlohmann::json& j, TouchKeyOffset& offset);
void to_json(nlohmann::json& j, const TouchKeyStats& stats);
void from_json(const nlohmann::json& j, TouchKeyStats& stats);
void to_json(nlohmann::json& j, const TouchCalibrationProfile& profile);
void from_json(const nlohmann::json& j, TouchCalibrationProfile& profile);

}  // namespace pinloom

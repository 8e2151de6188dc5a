// Geometry of the 26 letter keys: centres, sizes and the optional gap of a split keyboard. Answers the
// centre of a key (a hardware key press becomes a tap point) and the key nearest to a point (touch and
// swipe samples). Plain values; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pinloom {

struct KeyPoint {
    double x = 0;
    double y = 0;
    bool operator==(const KeyPoint&) const = default;
};

struct KeyGeometry {
    uint8_t key = 0;
    KeyPoint center;
    double width = 0;
    double height = 0;
    bool operator==(const KeyGeometry&) const = default;
};

struct ClosedRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const ClosedRange&) const = default;
};

void to_json(nlohmann::json& j, const KeyPoint& p);
void from_json(const nlohmann::json& j, KeyPoint& p);
void to_json(nlohmann::json& j, const KeyGeometry& g);
void from_json(const nlohmann::json& j, KeyGeometry& g);

class KeyboardLayoutModel {
public:
    KeyboardLayoutModel(std::vector<KeyGeometry> keys, std::optional<ClosedRange> splitGapX = std::nullopt);

    // The three letter rows, shifted right by 0, 0.5 and 1.5 key pitches.
    static const std::array<std::vector<uint8_t>, 3>& qwertyRows();
    // The unit layout: keys 1 x 1, 'q' at (0.5, 0.5).
    static const KeyboardLayoutModel& standardQWERTY();
    static KeyboardLayoutModel makeGrid(double originX, double originY, double keyWidth, double keyHeight,
                                        double horizontalSpacing, double verticalSpacing);

    const std::vector<KeyGeometry>& keys() const { return keys_; }
    const std::array<std::optional<KeyGeometry>, 26>& keyByIndex() const { return keyByIndex_; }
    const std::optional<ClosedRange>& splitGapX() const { return splitGapX_; }

    std::optional<KeyGeometry> geometry(uint8_t key) const;
    std::optional<KeyPoint> center(uint8_t key) const;
    // The nearest key by size-normalised distance; ties go to the key earliest in `keys`. A point
    // inside the split gap has no key.
    std::optional<uint8_t> nearestKey(KeyPoint point) const;

    bool operator==(const KeyboardLayoutModel&) const = default;

private:
    std::vector<KeyGeometry> keys_;
    std::array<std::optional<KeyGeometry>, 26> keyByIndex_{};
    std::optional<ClosedRange> splitGapX_;
};

}  // namespace pinloom

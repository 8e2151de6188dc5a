/*
 * Builds letter-key layouts, from given keys or as a staggered grid, and finds a key's geometry or
 * the key closest to a point. The constructor fills two views of the same keys: the list as given,
 * which the nearest-key search walks in order, and 26 letter slots, which answer geometry and
 * centre look-ups directly. No method changes either view afterwards, so they stay in step.
 */
#include "PinloomCore/scheme/KeyboardLayoutModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace pinloom {

void to_json(nlohmann::json& j, const KeyPoint& p) { j = nlohmann::json{{"x", p.x}, {"y", p.y}}; }
void from_json(const nlohmann::json& j, KeyPoint& p) {
    p.x = j.at("x").get<double>();
    p.y = j.at("y").get<double>();
}
void to_json(nlohmann::json& j, const KeyGeometry& g) {
    // The key is written as its number, so 'a' becomes 97, and from_json expects a number back.
    j = nlohmann::json{{"key", g.key}, {"center", g.center}, {"width", g.width}, {"height", g.height}};
}
void from_json(const nlohmann::json& j, KeyGeometry& g) {
    g.key = j.at("key").get<uint8_t>();
    g.center = j.at("center").get<KeyPoint>();
    g.width = j.at("width").get<double>();
    g.height = j.at("height").get<double>();
}

KeyboardLayoutModel::KeyboardLayoutModel(std::vector<KeyGeometry> keys, std::optional<ClosedRange> splitGapX)
    : keys_(std::move(keys)), splitGapX_(splitGapX) {
    // A key outside a to z stays in the list, where nearestKey can still return it, but gets no
    // slot; of two entries for one letter the later fills the slot.
    for (const auto& g : keys_) {
        if (g.key >= 'a' && g.key <= 'z') keyByIndex_[g.key - 'a'] = g;
    }
}

const std::array<std::vector<uint8_t>, 3>& KeyboardLayoutModel::qwertyRows() {
    static const std::array<std::vector<uint8_t>, 3> rows = {
        std::vector<uint8_t>{'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p'},
        std::vector<uint8_t>{'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l'},
        std::vector<uint8_t>{'z', 'x', 'c', 'v', 'b', 'n', 'm'},
    };
    return rows;
}

static constexpr double kRowOffsets[3] = {0.0, 0.5, 1.5};

const KeyboardLayoutModel& KeyboardLayoutModel::standardQWERTY() {
    static const KeyboardLayoutModel layout = makeGrid(0, 0, 1, 1, 0, 0);
    return layout;
}

KeyboardLayoutModel KeyboardLayoutModel::makeGrid(double originX, double originY, double keyWidth, double keyHeight,
                                                  double horizontalSpacing, double verticalSpacing) {
    const double pitchX = keyWidth + horizontalSpacing;
    const double pitchY = keyHeight + verticalSpacing;
    std::vector<KeyGeometry> keys;
    const auto& rows = qwertyRows();
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t k = 0; k < rows[r].size(); ++k) {
            KeyGeometry g;
            g.key = rows[r][k];
            // In the unit layout 's' is row 1, place 1: x = 0.5 + 1 + 0.5 = 2 and y = 1 + 0.5 =
            // 1.5.
            g.center.x = originX + kRowOffsets[r] * pitchX + static_cast<double>(k) * pitchX + keyWidth / 2;
            g.center.y = originY + static_cast<double>(r) * pitchY + keyHeight / 2;
            g.width = keyWidth;
            g.height = keyHeight;
            keys.push_back(g);
        }
    }
    return KeyboardLayoutModel(std::move(keys));
}

std::optional<KeyGeometry> KeyboardLayoutModel::geometry(uint8_t key) const {
    if (key < 'a' || key > 'z') return std::nullopt;
    return keyByIndex_[key - 'a'];
}

std::optional<KeyPoint> KeyboardLayoutModel::center(uint8_t key) const {
    auto g = geometry(key);
    if (!g) return std::nullopt;
    return g->center;
}

std::optional<uint8_t> KeyboardLayoutModel::nearestKey(KeyPoint point) const {
    double best = std::numeric_limits<double>::infinity();
    std::optional<uint8_t> bestKey;
    for (const auto& g : keys_) {
        // Point and key centre must lie on the same side: with a gap from 4 to 6, a point at x = 3
        // reaches only keys centred at 4 or less.
        if (splitGapX_) {
            const bool leftSide = point.x <= splitGapX_->lower && g.center.x <= splitGapX_->lower;
            const bool rightSide = splitGapX_->upper <= point.x && splitGapX_->upper <= g.center.x;
            if (!leftSide && !rightSide) continue;
        }
        // The floor avoids a division by zero for a key without size. Distances count in key
        // sizes: 10 units across a key 20 wide are 0.5.
        const double w = std::max(g.width, 0.000001);
        const double h = std::max(g.height, 0.000001);
        const double dx = (point.x - g.center.x) / w;
        const double dy = (point.y - g.center.y) / h;
        const double distance = dx * dx + dy * dy;
        if (distance < best) {  // NaN compares false and never wins
            best = distance;
            bestKey = g.key;
        }
    }
    return bestKey;
}

}  // namespace pinloom

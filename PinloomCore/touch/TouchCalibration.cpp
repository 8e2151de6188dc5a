/*
 * Turns taps whose intended key is known into a running offset per letter and orientation, and
 * turns those offsets into shifts of the key centres that grow with the number of taps. recordTap
 * feeds the maps, activeOffsets derives the shifts in effect from them, and summary and
 * compareNearestKey build on activeOffsets. Profiles also arrive through decode, which checks
 * types but lets huge offsets and negative counts through, so clamping and saturation are repeated
 * where the maps are read. Nothing here locks, so callers that share a profile between threads
 * must serialise changes to it.
 */
#include "PinloomCore/touch/TouchCalibration.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/JsonLimits.h"
#include "platform/PlatformError.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// Smallest key width or height that may be divided by. The callers test it as !(size > limit),
// which turns away a NaN size as well as a tiny one.
constexpr double kMinKeySize = 0.000001;

// Each axis is clamped alone, so 0.4 becomes 0.28, while a diagonal offset at both limits is still
// about 0.396 long and shows as 40 percent.
double clampOffset(double value) {
    return std::clamp(value, -TouchCalibrationProfile::maxOffsetRatio, TouchCalibrationProfile::maxOffsetRatio);
}

// Sample counts come from a file another process wrote: sums saturate instead of overflowing.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    // Two values can only overflow when they have the same sign, so the sign of b alone tells
    // which limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// A length in key units as a whole percentage, halves away from zero. Offsets read from a file may be
// huge, so the result saturates rather than overflowing the conversion.
int64_t percentOf(double length) {
    // A length of 0.125 gives 12.5, which rounds to 13.
    const double percent = std::round(length * 100.0);
    // The limit lies just under the int64_t maximum of about 9.22e18, so the cast below always
    // fits. The negated test also sends NaN to the maximum, since converting NaN to an integer is
    // undefined.
    if (!(percent < 9.0e18)) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(percent);
}

// Keys read from a file may be any text, even empty. This test has to pass before key[0] is used
// as a key byte.
bool isLetterKeyText(const std::string& key) { return key.size() == 1 && key[0] >= 'a' && key[0] <= 'z'; }

// A missing member makes at() throw, so absence and a wrong type both surface as nlohmann::json
// exceptions, which decode turns into an absent profile.
double requireNumber(const nlohmann::json& object, const char* name) {
    const auto& value = object.at(name);
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, std::string(name) + " is not a number", &value);
    return value.get<double>();
}

int64_t requireInteger(const nlohmann::json& object, const char* name) {
    const auto& value = object.at(name);
    if (value.is_number_integer()) {
        // Unsigned values have to be checked before the conversion, because get<int64_t> would
        // turn one above the signed maximum into a negative count.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            throw nlohmann::json::out_of_range::create(406, std::string(name) + " is out of range", &value);
        return value.get<int64_t>();
    }
    // A whole number written with a fraction part still reads as an integer.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 8.0 reads as 8, while 8.5 falls through to the error instead of being cut to 8. The
        // range test keeps the cast defined.
        if (std::trunc(d) == d && d >= -9.0e18 && d <= 9.0e18) return static_cast<int64_t>(d);
    }
    throw nlohmann::json::type_error::create(302, std::string(name) + " is not an integer", &value);
}

void requireFinite(double value, const char* what) {
    if (!std::isfinite(value))
        throw platform::PlatformError(std::string("touch calibration: ") + what + " is not a finite number", EINVAL);
}

}  // namespace

std::string_view rawValue(TouchCalibrationOrientation orientation) {
    return orientation == TouchCalibrationOrientation::portrait ? "portrait" : "landscape";
}

std::optional<TouchCalibrationOrientation> touchCalibrationOrientationFromRawValue(std::string_view raw) {
    if (raw == "portrait") return TouchCalibrationOrientation::portrait;
    if (raw == "landscape") return TouchCalibrationOrientation::landscape;
    return std::nullopt;
}

// Gives 0.125 at 8 taps, 0.5 at 11 and 0.875 at 14. The early returns also keep negative or huge
// counts from a file out of the subtraction.
double TouchCalibrationProfile::blendWeight(int64_t samples) {
    if (samples < minActiveSamples) return 0;
    if (samples >= 15) return 1;
    return std::min(1.0, static_cast<double>(samples - 7) * 0.125);
}

const TouchCalibrationProfile::KeyMap& TouchCalibrationProfile::keys(TouchCalibrationOrientation orientation) const {
    return orientation == TouchCalibrationOrientation::portrait ? portrait : landscape;
}

// Hands out the live map. Changes made through it leave updatedAt alone, so recordTap and reset
// stamp the time themselves.
TouchCalibrationProfile::KeyMap& TouchCalibrationProfile::keys(TouchCalibrationOrientation orientation) {
    return orientation == TouchCalibrationOrientation::portrait ? portrait : landscape;
}

// Every check comes before the first write, so a rejected tap leaves both the map and updatedAt as
// they were.
bool TouchCalibrationProfile::recordTap(uint8_t intendedKey, KeyPoint point, const KeyboardLayoutModel& layout,
                                        TouchCalibrationOrientation orientation, double at) {
    if (intendedKey < 'a' || intendedKey > 'z') return false;
    const auto& geometry = layout.keyByIndex()[intendedKey - 'a'];
    if (!geometry || !(geometry->width > kMinKeySize) || !(geometry->height > kMinKeySize)) return false;
    // Dividing by the key's size makes the offset independent of the layout's scale: a tap 10
    // units right of the centre of a key 40 wide gives 0.25.
    const double deltaX = (point.x - geometry->center.x) / geometry->width;
    const double deltaY = (point.y - geometry->center.y) / geometry->height;
    // A point or centre that is not a number teaches nothing (and must never reach the file).
    if (!std::isfinite(deltaX) || !std::isfinite(deltaY)) return false;
    // Must follow the finiteness test, since a NaN compares false here and would pass. On a key 40
    // wide, a tap 36 units off centre is 0.9 away and is dropped.
    if (std::abs(deltaX) > maxRecordableDelta || std::abs(deltaY) > maxRecordableDelta) return false;

    auto& map = keys(orientation);
    const std::string letter(1, static_cast<char>(intendedKey));
    auto it = map.find(letter);
    int64_t n = 0;
    // The first tap counts at half its distance, so a single stray touch cannot set the whole
    // offset. An entry whose count is below 1 is treated as unseen and starts over here as well.
    double dx = deltaX * 0.5;
    double dy = deltaY * 0.5;
    if (it != map.end() && it->second.samples >= 1) {
        n = it->second.samples;
        // Moves the stored offset 8 percent of the way towards the new tap. With two taps at 0.4,
        // the first stores 0.2 and the second gives 0.2 * 0.92 + 0.4 * 0.08 = 0.216.
        dx = it->second.dx * (1 - emaAlpha) + deltaX * emaAlpha;
        dy = it->second.dy * (1 - emaAlpha) + deltaY * emaAlpha;
    }
    map[letter] = TouchKeyStats{clampOffset(dx), clampOffset(dy), saturatingAdd(n, 1)};
    updatedAt = at;
    return true;
}

TouchKeyOffsets TouchCalibrationProfile::activeOffsets(TouchCalibrationOrientation orientation) const {
    TouchKeyOffsets offsets;
    for (const auto& [key, stats] : keys(orientation)) {
        // Entries under other key texts stay in the map but yield no offset, because the result is
        // indexed by one letter byte.
        if (stats.samples < minActiveSamples || !isLetterKeyText(key)) continue;
        const double weight = blendWeight(stats.samples);
        // A stored dx of 0.2 after 11 taps has weight 0.5 and takes effect as 0.1.
        offsets[static_cast<uint8_t>(key[0])] =
            TouchKeyOffset{clampOffset(stats.dx * weight), clampOffset(stats.dy * weight)};
    }
    return offsets;
}

// Looks the letter up in lower case, the form recordTap stores. For a key without taps only the
// letter is filled in and the numbers stay zero.
TouchKeyPreviewInfo TouchCalibrationProfile::previewInfo(std::string_view letter,
                                                         TouchCalibrationOrientation orientation) const {
    TouchKeyPreviewInfo info;
    info.letter = unicode::lowercased(letter);
    const auto& map = keys(orientation);
    auto it = map.find(info.letter);
    if (it == map.end() || it->second.samples < 1) return info;
    const auto& stats = it->second;
    const double weight = blendWeight(stats.samples);
    info.samples = stats.samples;
    info.rawDX = clampOffset(stats.dx);
    info.rawDY = clampOffset(stats.dy);
    info.effectiveDX = clampOffset(weight * stats.dx);
    info.effectiveDY = clampOffset(weight * stats.dy);
    info.blendWeight = weight;
    return info;
}

// The sample total and the learning count run over all entries of the map, while the active count
// and the offset figures go through activeOffsets and its letter check.
TouchOrientationSummary TouchCalibrationProfile::summary(TouchCalibrationOrientation orientation) const {
    TouchOrientationSummary result;
    result.orientation = orientation;
    const auto& map = keys(orientation);
    for (const auto& [key, stats] : map) {
        result.totalSamples = saturatingAdd(result.totalSamples, stats.samples);
        if (stats.samples >= 1 && stats.samples < minActiveSamples) ++result.learningKeyCount;
    }
    const auto active = activeOffsets(orientation);
    result.activeKeyCount = static_cast<int64_t>(active.size());

    // With any active key only the active offsets count; otherwise the learned ones.
    std::vector<TouchKeyOffset> vectors;
    for (const auto& [key, offset] : active) vectors.push_back(offset);
    if (vectors.empty()) {
        for (const auto& [key, stats] : map) {
            if (stats.samples >= 1) vectors.push_back({clampOffset(stats.dx), clampOffset(stats.dy)});
        }
    }
    // Returning here leaves the offset figures at zero and keeps the means from dividing by zero.
    if (vectors.empty()) return result;
    double longest = 0;
    double sumX = 0;
    double sumY = 0;
    for (const auto& v : vectors) {
        // The longest offset and the mean answer different questions: shifts of 0.2 and -0.2 on
        // two keys give a maximum of 20 percent but a mean of 0.
        longest = std::max(longest, std::hypot(v.dx, v.dy));
        sumX += v.dx;
        sumY += v.dy;
    }
    result.maxOffsetPercent = percentOf(longest);
    result.meanDX = sumX / static_cast<double>(vectors.size());
    result.meanDY = sumY / static_cast<double>(vectors.size());
    return result;
}

// Distances are in key units, so wide and narrow keys compete evenly. Both results stay absent
// when no letter has a usable key or the point is NaN, as no distance is then below infinity.
TouchNearestKeyComparison TouchCalibrationProfile::compareNearestKey(KeyPoint point, const KeyboardLayoutModel& layout,
                                                                     TouchCalibrationOrientation orientation) const {
    const auto offsets = activeOffsets(orientation);
    TouchNearestKeyComparison result;
    double bestRaw = std::numeric_limits<double>::infinity();
    double bestCalibrated = std::numeric_limits<double>::infinity();
    for (uint8_t key = 'a'; key <= 'z'; ++key) {
        const auto& geometry = layout.keyByIndex()[key - 'a'];
        if (!geometry || !(geometry->width > kMinKeySize) || !(geometry->height > kMinKeySize)) continue;
        const double w = geometry->width;
        const double h = geometry->height;
        const double raw = std::hypot((point.x - geometry->center.x) / w, (point.y - geometry->center.y) / h);
        TouchKeyOffset offset;
        if (auto it = offsets.find(key); it != offsets.end()) offset = it->second;
        // An offset is a fraction of this key's own size: 0.1 on a key 40 wide moves the centre by
        // 4. A key without an active offset keeps its layout centre.
        const double cx = geometry->center.x + offset.dx * w;
        const double cy = geometry->center.y + offset.dy * h;
        const double calibrated = std::hypot((point.x - cx) / w, (point.y - cy) / h);
        // Strictly smaller replaces, so the earlier letter wins a tie.
        if (raw < bestRaw) {
            bestRaw = raw;
            result.raw = std::string(1, static_cast<char>(key));
        }
        if (calibrated < bestCalibrated) {
            bestCalibrated = calibrated;
            result.calibrated = std::string(1, static_cast<char>(key));
        }
    }
    return result;
}

void TouchCalibrationProfile::reset(TouchCalibrationOrientation orientation, double at) {
    keys(orientation).clear();
    updatedAt = at;
}

int64_t TouchCalibrationProfile::totalSamples() const {
    int64_t total = 0;
    for (const auto* map : {&portrait, &landscape})
        for (const auto& [key, stats] : *map) total = saturatingAdd(total, stats.samples);
    return total;
}

// Counts map entries, so a letter calibrated in both orientations counts twice.
int64_t TouchCalibrationProfile::calibratedKeyCount() const {
    int64_t count = 0;
    for (const auto* map : {&portrait, &landscape})
        for (const auto& [key, stats] : *map) count += stats.samples >= minActiveSamples ? 1 : 0;
    return count;
}

// Uses the stored offsets without blend weight or clamp, unlike summary. A dx of 0.24 after 11
// taps gives 24 here and 12 there.
int64_t TouchCalibrationProfile::maxOffsetPercent() const {
    double longest = 0;
    bool any = false;
    for (const auto* map : {&portrait, &landscape}) {
        for (const auto& [key, stats] : *map) {
            if (stats.samples < minActiveSamples) continue;
            longest = std::max(longest, std::hypot(stats.dx, stats.dy));
            any = true;
        }
    }
    return any ? percentOf(longest) : 0;
}

// The checks run before dump, which would write a non-finite number as null, and decode would then
// refuse the whole profile.
std::string TouchCalibrationProfile::encode() const {
    requireFinite(updatedAt, "the update time");
    for (const auto* map : {&portrait, &landscape}) {
        for (const auto& [key, stats] : *map) {
            requireFinite(stats.dx, "an offset");
            requireFinite(stats.dy, "an offset");
        }
    }
    return nlohmann::json(*this).dump();
}

// Only nlohmann::json exceptions become an absent result; any other exception passes through to
// the caller.
std::optional<TouchCalibrationProfile> TouchCalibrationProfile::decode(std::string_view text) {
    try {
        return platform::parseJson(text).get<TouchCalibrationProfile>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void to_json(nlohmann::json& j, TouchCalibrationOrientation orientation) { j = std::string(rawValue(orientation)); }

void from_json(const nlohmann::json& j, TouchCalibrationOrientation& orientation) {
    if (!j.is_string()) throw nlohmann::json::type_error::create(302, "orientation is not a string", &j);
    auto parsed = touchCalibrationOrientationFromRawValue(j.get_ref<const std::string&>());
    // Matching is exact, so "Portrait" with a capital ends here too.
    if (!parsed) throw nlohmann::json::other_error::create(501, "unknown orientation", &j);
    orientation = *parsed;
}

void to_json(nlohmann::json& j, const TouchKeyOffset& offset) {
    j = nlohmann::json{{"dx", offset.dx}, {"dy", offset.dy}};
}

void from_json(const nlohmann::json& j, TouchKeyOffset& offset) {
    offset.dx = requireNumber(j, "dx");
    offset.dy = requireNumber(j, "dy");
}

void to_json(nlohmann::json& j, const TouchKeyStats& stats) {
    j = nlohmann::json{{"dx", stats.dx}, {"dy", stats.dy}, {"samples", stats.samples}};
}

void from_json(const nlohmann::json& j, TouchKeyStats& stats) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "key statistics are not an object", &j);
    stats.dx = requireNumber(j, "dx");
    stats.dy = requireNumber(j, "dy");
    stats.samples = requireInteger(j, "samples");
}

void to_json(nlohmann::json& j, const TouchCalibrationProfile& profile) {
    j = nlohmann::json{
        {"portrait", profile.portrait}, {"landscape", profile.landscape}, {"updatedAt", profile.updatedAt}};
}

void from_json(const nlohmann::json& j, TouchCalibrationProfile& profile) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "the profile is not an object", &j);
    // Filled apart from the target, so an error halfway through leaves the caller's profile
    // unchanged.
    TouchCalibrationProfile decoded;
    for (auto [name, map] : {std::pair{"portrait", &decoded.portrait}, std::pair{"landscape", &decoded.landscape}}) {
        const auto& object = j.at(name);
        if (!object.is_object())
            throw nlohmann::json::type_error::create(302, std::string(name) + " is not an object", &object);
        for (const auto& [key, value] : object.items()) (*map)[key] = value.get<TouchKeyStats>();
    }
    decoded.updatedAt = requireNumber(j, "updatedAt");
    profile = std::move(decoded);
}

}  // namespace pinloom

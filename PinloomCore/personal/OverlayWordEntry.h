// An element of the personal-dictionary overlay's word lists, read by the decoders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pinloom {

struct OverlayWordEntry {
    std::string pinyin;  // the normalised reading
    std::string word;
    uint32_t count = 0;
    double logProb = 0;
    double lastUsedAt = 0;  // seconds since 1970
    bool operator==(const OverlayWordEntry&) const = default;
};

}  // namespace pinloom

template <>
struct std::hash<pinloom::OverlayWordEntry> {
    size_t operator()(const pinloom::OverlayWordEntry& e) const noexcept {
        size_t h = std::hash<std::string>{}(e.pinyin);
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(e.word));
        mix(std::hash<uint32_t>{}(e.count));
        mix(std::hash<double>{}(e.logProb));
        mix(std::hash<double>{}(e.lastUsedAt));
        return h;
    }
};

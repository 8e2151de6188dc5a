// The pulse that shows a paragraph edit is running: the dictation panel's star fades between full and
// 32 % opacity until the edit ends. Described here without any drawing library: a layer is anything
// that keeps animations under keys, and the panel's view applies the description to its widget.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pinloom {

enum class AnimationTiming { linear, easeInEaseOut };

// One property animation of a layer.
struct LayerAnimation {
    std::string keyPath;
    double from = 0;
    double to = 0;
    double duration = 0;
    AnimationTiming timing = AnimationTiming::linear;
    bool autoreverses = false;
    bool repeatsForever = false;

    // The animated value `seconds` after the start (eased; reversing and repeating as described).
    double valueAt(double seconds) const;
    bool operator==(const LayerAnimation&) const = default;
};

// Something that holds animations under keys.
class AnimatedLayer {
public:
    virtual ~AnimatedLayer() = default;
    virtual void addAnimation(const LayerAnimation& animation, const std::string& key) = 0;
    virtual void removeAnimation(const std::string& key) = 0;
};

// A layer that only keeps what it was given; the panel models use it and their views read it.
class RecordedLayer final : public AnimatedLayer {
public:
    void addAnimation(const LayerAnimation& animation, const std::string& key) override { animations[key] = animation; }
    void removeAnimation(const std::string& key) override { animations.erase(key); }
    std::map<std::string, LayerAnimation> animations;
};

namespace ParagraphProgress {

inline constexpr std::string_view key = "paragraphProgress";
// Opacity 1 → 0.32 over 0.76 s, eased in and out, reversing itself, repeating without end.
LayerAnimation pulse();
// Removes any pulse from `layer`, then, unless reduce motion is on, adds a new one under `key`.
void start(AnimatedLayer& layer, bool reduceMotion);

}  // namespace ParagraphProgress

}  // namespace pinloom

/*
 * Computes the opacity pulse shown during an edit and installs it on a layer, or leaves the layer
 * still under reduced motion.
 */
#include "PinloomVoice/paragraph/ParagraphProgress.h"

#include <algorithm>
#include <cmath>

namespace pinloom {

double LayerAnimation::valueAt(double seconds) const {
    if (duration <= 0) return to;
    double phase = seconds / duration;
    const double cycle = autoreverses ? 2 : 1;
    if (repeatsForever) phase = std::fmod(std::max(phase, 0.0), cycle);
    else phase = std::clamp(phase, 0.0, cycle);
    // The second half of a reversing cycle runs backwards. For pulse() at 1.14 s the phase is 1.5,
    // progress 0.5, opacity 0.66.
    double progress = phase <= 1 ? phase : 2 - phase;
    if (!autoreverses && !repeatsForever && phase >= 1) progress = 1;
    if (timing == AnimationTiming::easeInEaseOut) progress = 0.5 - 0.5 * std::cos(progress * M_PI);
    return from + (to - from) * progress;
}

namespace ParagraphProgress {

LayerAnimation pulse() { return {"opacity", 1, 0.32, 0.76, AnimationTiming::easeInEaseOut, true, true}; }

void start(AnimatedLayer& layer, bool reduceMotion) {
    // Removing first clears a running pulse even when reduceMotion adds none.
    layer.removeAnimation(std::string(key));
    if (!reduceMotion) layer.addAnimation(pulse(), std::string(key));
}

}  // namespace ParagraphProgress

}  // namespace pinloom

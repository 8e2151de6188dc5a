// The order of log-domain scores used by every ranked list of the decoders: higher first, and a NaN
// (only from damaged input) after every number, so that a sort always gets a strict weak order.
#pragma once

#include <cmath>

namespace pinloom {

// True when `a` ranks strictly before `b`.
inline bool scoreRanksBefore(double a, double b) {
    const bool aNaN = std::isnan(a);
    const bool bNaN = std::isnan(b);
    if (aNaN || bNaN) return !aNaN && bNaN;
    return a > b;
}

// True when neither score ranks before the other (equal numbers, or both NaN).
inline bool scoreTies(double a, double b) { return !scoreRanksBefore(a, b) && !scoreRanksBefore(b, a); }

}  // namespace pinloom

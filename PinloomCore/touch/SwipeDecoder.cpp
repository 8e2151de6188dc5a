/*
 * Turns a finger stroke into ranked words. Raw samples first become a trajectory: resting
 * stretches and corners give a short list of anchor taps, and the whole stroke is resampled to
 * evenly spaced points. The anchors then drive a walk over the main and the personal dictionary
 * tries, which collects syllable readings with their best alignment. Finally each reading's words
 * are scored by how closely the stroke follows the reading's ideal key path, how well its ends
 * fit, word frequency and alignment. Distances are compared in key units, so both axes weigh alike
 * on keys that are not square.
 */
#include "PinloomCore/touch/SwipeDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/model/ScoreOrder.h"
#include "PinloomCore/scheme/PinloomSchema.h"

namespace pinloom {

namespace {

// Every key size a distance divides by is floored here, so a degenerate layout (a key of zero width
// or height) gives large but finite distances instead of infinities or NaN.
constexpr double kMinKeySize = 0.000001;
// A kept point must lie farther than 0.32 key units from the simplified segment.
constexpr double kSimplifyDistanceSquared = 0.1024;
// Every anchor a reading leaves unused costs this much.
constexpr double kUnusedAnchorPenalty = 0.7;
// Walks stop growing the reading table once it holds more than this many readings.
constexpr size_t kMaxReadingsBeforeStop = 63;
// Applied to the sum of both end gaps in key units: a start 0.5 keys off and an end 0.25 keys off
// cost 3.2 * 0.75 = 2.4.
constexpr double kEndDistanceWeight = 3.2;
// Granted once per matching end, so a reading gains at most 1.7.
constexpr double kEndKeyBonus = 0.85;
// Word limits per reading. A one-syllable reading draws up to 14 main dictionary words, a longer
// one up to 8, and either may add up to 4 personal words.
constexpr int kOneSyllableWordLimit = 14;
constexpr int kLongerWordLimit = 8;
constexpr int kPersonalWordLimit = 4;

double floored(double size) { return std::max(size, kMinKeySize); }

KeyPoint minus(KeyPoint a, KeyPoint b) { return {a.x - b.x, a.y - b.y}; }
double dot(KeyPoint a, KeyPoint b) { return a.x * b.x + a.y * b.y; }
double length(KeyPoint a) { return std::hypot(a.x, a.y); }

std::vector<KeyPoint> pointsOf(const std::vector<SwipeSample>& samples) {
    std::vector<KeyPoint> points;
    points.reserve(samples.size());
    for (const auto& s : samples) points.push_back(s.point);
    return points;
}

// Higher score first; equal scores by text, which in UTF-8 byte order is Unicode scalar order.
bool candidateBefore(const SwipeCandidate& a, const SwipeCandidate& b) {
    // Asking in both directions leaves the text to decide when neither score ranks first, which
    // keeps the result order repeatable.
    if (scoreRanksBefore(a.score, b.score)) return true;
    if (scoreRanksBefore(b.score, a.score)) return false;
    return a.text < b.text;
}

}  // namespace

void to_json(nlohmann::json& j, const SwipeSample& sample) {
    j = nlohmann::json{{"point", sample.point}, {"timestamp", sample.timestamp}};
}

// `at` throws when a field is absent, so an incomplete sample is not read as a point or time of
// zero.
void from_json(const nlohmann::json& j, SwipeSample& sample) {
    sample.point = j.at("point").get<KeyPoint>();
    sample.timestamp = j.at("timestamp").get<double>();
}

// The state one call of the reading search shares between its walks: the anchors, the reading table
// and the syllable candidates of each anchor pair, computed at most once.
struct SwipeDecoder::WalkContext {
    // Held by reference: the anchor vector must outlive the context.
    const std::vector<KeyTapEvent>& anchors;
    ReadingTable table;
    std::unordered_map<size_t, std::vector<ScoredSyllableCandidate>> candidatesByPair;

    const SpatialErrorCorrector& spatial;
    size_t branchCount;

    WalkContext(const std::vector<KeyTapEvent>& anchors, const SpatialErrorCorrector& spatial, int64_t branches)
        : anchors(anchors), spatial(spatial) {
        // Clamping before squaring keeps the product within 2^32. Zero or negative branches give a
        // count of 0, which empties every candidate list and so yields no readings.
        const int64_t b = std::clamp<int64_t>(branches, 0, 1 << 16);
        branchCount = static_cast<size_t>(b * b);
    }

    // The best syllable candidates of the anchor pair (s, e). References into the cache stay valid
    // while later pairs are added.
    const std::vector<ScoredSyllableCandidate>& candidates(size_t s, size_t e) {
        // Unique per pair because e is below the anchor count: with 5 anchors, (1, 3) maps to 1 *
        // 5 + 3 = 8.
        const size_t key = s * anchors.size() + e;
        auto it = candidatesByPair.find(key);
        if (it == candidatesByPair.end()) {
            auto list = spatial.syllableCandidates(anchors[s], anchors[e]);
            // The list arrives best first, so cutting its tail drops the weakest candidates.
            if (list.size() > branchCount) list.resize(branchCount);
            it = candidatesByPair.emplace(key, std::move(list)).first;
        }
        return it->second;
    }

    // Keeps the better alignment of a reading; on equal scores the one stored first stays.
    void store(const std::vector<uint16_t>& reading, Alignment alignment) {
        auto it = table.find(reading);
        if (it == table.end()) {
            table.emplace(reading, std::move(alignment));
        } else if (alignment.score > it->second.score) {
            it->second = std::move(alignment);
        }
    }
};

// The fallback corrector reads the members `layout_` and `bundle_`, not the parameters, which have
// been moved from by then. Members are initialised in declaration order, so both must stay
// declared before `spatial_`. Without a bundle the corrector gets a null reader and weighs all
// syllables the same.
SwipeDecoder::SwipeDecoder(std::shared_ptr<const DictionaryBundle> bundle, KeyboardLayoutModel layout,
                           SwipeDecodingParameters params, std::optional<SpatialErrorCorrector> spatial)
    : bundle_(std::move(bundle)),
      layout_(std::move(layout)),
      params_(params),
      spatial_(spatial ? std::move(*spatial)
                       : SpatialErrorCorrector(layout_, SpatialScoringParameters::defaultParameters(),
                                               bundle_ ? bundle_->mainDAT().get() : nullptr, TouchKeyOffsets{})) {}

// The first key's size stands for the whole layout. An empty layout gives 1 by 1, which leaves
// coordinates unscaled.
KeyPoint SwipeDecoder::keyScale() const {
    if (layout_.keys().empty()) return {1, 1};
    const auto& first = layout_.keys().front();
    return {floored(first.width), floored(first.height)};
}

std::vector<SwipeCandidate> SwipeDecoder::decode(const std::vector<SwipeSample>& samples, int64_t limit) const {
    auto path = trajectory(samples);
    if (!path) return {};
    return decode(*path, limit);
}

// All samples of a run share one nearest key, so looking up its first sample is enough. Keys come
// in stroke order, and a key rested on twice appears twice.
std::vector<uint8_t> SwipeDecoder::detectSameKeyDwells(const std::vector<SwipeSample>& samples) const {
    std::vector<uint8_t> keys;
    for (const auto& run : dwellRuns(samples)) {
        if (auto key = layout_.nearestKey(samples[run.lower].point)) keys.push_back(*key);
    }
    return keys;
}

std::vector<KeyPoint> SwipeDecoder::resample(const std::vector<SwipeSample>& samples, int64_t targetCount) const {
    return resamplePoints(pointsOf(samples), targetCount);
}

// Finds the stretches where the stroke stays on one letter long enough, or turns back often
// enough, to count as a doubled key. The ranges include both ends, do not overlap and follow
// stroke order; `trajectory` relies on this when it replaces each with one anchor.
std::vector<SwipeDecoder::IndexRange> SwipeDecoder::dwellRuns(const std::vector<SwipeSample>& samples) const {
    std::vector<IndexRange> runs;
    const size_t n = samples.size();
    if (n < 2) return runs;
    std::vector<std::optional<uint8_t>> nearest(n);
    for (size_t i = 0; i < n; ++i) nearest[i] = layout_.nearestKey(samples[i].point);

    size_t a = 0;
    while (a < n) {
        size_t b = a;
        // Samples without a key never join a stretch.
        if (nearest[a]) {
            while (b + 1 < n && nearest[b + 1] == nearest[a]) ++b;
        }
        const size_t stretchStart = a;
        // Advance before the `continue` statements below, or a skipped stretch would be scanned
        // forever.
        a = b + 1;
        if (b == stretchStart || !nearest[stretchStart]) continue;
        const uint8_t key = *nearest[stretchStart];
        // This check also guards the table index: `key - asciiLowerA` is valid for lowercase
        // letters only.
        if (!PinloomSchema::isLowercaseLetter(key)) continue;
        const auto& geometry = layout_.keyByIndex()[key - asciiLowerA];
        if (!geometry) continue;
        const double w = floored(geometry->width);
        const double h = floored(geometry->height);

        // First and last sample within the radius around the key centre, measured in key widths
        // and heights. Samples between them may lie outside it.
        std::optional<size_t> first, last;
        for (size_t i = stretchStart; i <= b; ++i) {
            const KeyPoint p = samples[i].point;
            if (std::hypot((p.x - geometry->center.x) / w, (p.y - geometry->center.y) / h) <=
                params_.sameKeyRadiusFactor) {
                if (!first) first = i;
                last = i;
            }
        }
        if (!first) continue;
        const size_t f = *first;
        const size_t l = *last;
        // The rest is timed between the two inner samples, so time spent near the key's edge on
        // the way in or out does not count.
        const bool dwell = samples[l].timestamp - samples[f].timestamp >= params_.sameKeyDwellThresholdSeconds;
        bool isRun = dwell;
        // A turn needs three samples. With fewer, the time alone decides.
        if (l - f >= 2) {
            int reversals = 0;
            for (size_t j = f + 1; j < l; ++j) {
                const KeyPoint du = minus(samples[j].point, samples[j - 1].point);
                const KeyPoint dv = minus(samples[j + 1].point, samples[j].point);
                const KeyPoint u{du.x / w, du.y / h};
                const KeyPoint v{dv.x / w, dv.y / h};
                // The cosine of 120 degrees is -0.5, so comparing the dot product with -0.5 times
                // the lengths avoids an arccosine. Steps with almost no length have no usable
                // direction and are passed over.
                const double lengths = length(u) * length(v);
                // The direction turns by more than 120 degrees.
                if (lengths > 0.0001 && dot(u, v) < -0.5 * lengths) ++reversals;
            }
            // Entering and leaving a key the same way also makes one reversal, so a single one
            // counts only when the whole stroke stayed on this key.
            const bool spansStroke = stretchStart == 0 && b == n - 1;
            isRun = dwell || reversals >= 2 || (reversals == 1 && spansStroke);
        }
        // The whole stretch is reported, not just the part within the radius, so that no other
        // anchor survives on the same visit to the key.
        if (isRun) runs.push_back({stretchStart, b});
    }
    return runs;
}

// Reduces the stroke to anchor taps and evenly spaced points. Gives nothing for fewer than two
// samples, an empty layout, a resample count below two, or a stroke that leaves fewer than two
// anchors.
std::optional<SwipeDecoder::Trajectory> SwipeDecoder::trajectory(const std::vector<SwipeSample>& samples) const {
    const size_t n = samples.size();
    if (n < 2 || params_.resamplePointCount < 2 || layout_.keys().empty()) return std::nullopt;

    const KeyPoint scale = keyScale();
    std::vector<KeyPoint> normalized;
    normalized.reserve(n);
    // Corners and distances are judged in key units, while the anchors further down keep the
    // original coordinates.
    for (const auto& s : samples) normalized.push_back({s.point.x / scale.x, s.point.y / scale.y});

    const auto runs = dwellRuns(samples);

    // Simplify the stroke: keep the points that stand out from the line between their neighbours.
    std::set<size_t> kept = {0, n - 1};
    // Ramer-Douglas-Peucker simplification with an explicit stack, so a long stroke cannot exhaust
    // the call stack. A range splits at its farthest point until no inner point stands out.
    std::vector<std::pair<size_t, size_t>> stack = {{0, n - 1}};
    while (!stack.empty()) {
        const auto [s, e] = stack.back();
        stack.pop_back();
        if (s + 1 >= e) continue;
        const KeyPoint A = normalized[s];
        const KeyPoint d = minus(normalized[e], A);
        // When both ends coincide, the floor avoids dividing zero by zero. The projection then
        // becomes 0 and the distance is measured from that shared point.
        const double L = std::max(dot(d, d), 1e-12);
        // Starting at the threshold means a farthest point is set only if it lies beyond it: an
        // offset of 0.3 gives 0.09 and is ignored, 0.4 gives 0.16 and splits the range.
        double best = kSimplifyDistanceSquared;
        std::optional<size_t> farthest;
        for (size_t i = s + 1; i < e; ++i) {
            const KeyPoint ap = minus(normalized[i], A);
            const double t = std::clamp(dot(ap, d) / L, 0.0, 1.0);
            const KeyPoint off{ap.x - t * d.x, ap.y - t * d.y};
            const double distanceSquared = dot(off, off);
            if (distanceSquared > best) {
                best = distanceSquared;
                farthest = i;
            }
        }
        if (farthest) {
            kept.insert(*farthest);
            stack.push_back({s, *farthest});
            stack.push_back({*farthest, e});
        }
    }

    // Drop the kept points where the stroke barely turns; neighbours are those of the simplified line.
    {
        // A snapshot of the indices: erasing from `kept` in the loop changes neither the iteration
        // nor the neighbours used for later points. The loop bounds spare both ends of the stroke.
        const std::vector<size_t> K(kept.begin(), kept.end());
        const double cosThreshold = std::cos(params_.cornerAngleThresholdRadians);
        for (size_t i = 1; i + 1 < K.size(); ++i) {
            const KeyPoint a = minus(normalized[K[i]], normalized[K[i - 1]]);
            const KeyPoint b = minus(normalized[K[i + 1]], normalized[K[i]]);
            // A larger dot product means a smaller turn. With a threshold of 60 degrees, for
            // instance, the cosine is 0.5, so a 45-degree turn (0.71) is dropped and a 90-degree
            // turn (0) stays.
            if (dot(a, b) > cosThreshold * length(a) * length(b)) kept.erase(K[i]);
        }
    }

    // A rest on one key becomes one anchor, counted twice below.
    std::set<size_t> dwellAnchors;
    for (const auto& run : runs) {
        auto inside = kept.lower_bound(run.lower);
        // Prefers the first point already kept inside the run and otherwise takes its middle: a
        // run from 10 to 15 with no kept point gives 12.
        const size_t anchor = (inside != kept.end() && *inside <= run.upper) ? *inside : (run.lower + run.upper) / 2;
        // Erase before inserting, since the anchor lies inside the erased range.
        kept.erase(kept.lower_bound(run.lower), kept.upper_bound(run.upper));
        kept.insert(anchor);
        dwellAnchors.insert(anchor);
    }

    Trajectory result;
    // The set iterates in ascending order, so the anchors follow the stroke.
    for (size_t i : kept) {
        const auto key = layout_.nearestKey(samples[i].point);
        if (!key) continue;
        const KeyTapEvent tap(*key, samples[i].point, samples[i].timestamp, false, true);
        // Neighbouring points on one key merge into one anchor, and a rest then adds a second.
        // Passing a, resting on b and ending on c gives a, b, b, c, which lets b end one syllable
        // and begin the next.
        if (result.anchors.empty() || result.anchors.back().exactKey != *key) result.anchors.push_back(tap);
        if (dwellAnchors.count(i)) {
            result.anchors.push_back(tap);
            result.doubleLetterKeys.push_back(*key);
        }
    }
    if (result.anchors.size() < 2) return std::nullopt;
    // Resampled from all samples rather than the anchors, so the curve between corners still
    // counts in the distance.
    result.points = resample(samples, params_.resamplePointCount);
    return result;
}

// Maps each reading the anchors can spell to its best alignment. Needs at least two anchors,
// because a syllable takes one for each of its two keys.
SwipeDecoder::ReadingTable SwipeDecoder::syllablePaths(const std::vector<KeyTapEvent>& anchors) const {
    const size_t N = anchors.size();
    if (N < 2) return {};
    const size_t last = N - 1;
    WalkContext context(anchors, spatial_, params_.maxCandidateKeyBranches);

    // One-syllable readings from the first to the last anchor stand without a trie walk.
    for (const auto& c : context.candidates(0, last)) {
        context.store({c.syllableID}, {{anchors[0], anchors[last]},
                                       c.spatialScore - kUnusedAnchorPenalty * static_cast<double>(N - 2)});
    }

    std::vector<uint16_t> reading;
    std::vector<KeyTapEvent> taps;
    // Both walks share one table and one candidate cache. The main dictionary goes first, so
    // readings it stores count towards the limit that stops the personal walk.
    if (bundle_ && bundle_->mainDAT()) visit(context, *bundle_->mainDAT(), 0, 0, reading, taps, 0);
    if (bundle_ && bundle_->userDAT()) visit(context, *bundle_->userDAT(), 0, 0, reading, taps, 0);
    // A member of a local object is not moved implicitly on return, so without `std::move` the
    // table would be copied.
    return std::move(context.table);
}

// Depth-first search that matches anchors to syllables while stepping through the trie. `reading`
// and `taps` are shared buffers holding the current branch; each level must leave them as it found
// them.
void SwipeDecoder::visit(WalkContext& context, const DATReader& reader, int32_t state, size_t start,
                         std::vector<uint16_t>& reading, std::vector<KeyTapEvent>& taps, double score) const {
    const auto& A = context.anchors;
    const size_t N = A.size();
    const size_t last = N - 1;
    // The table limit is checked on entry only, so loops already running may still store a few
    // more readings. `start >= last` means fewer than two anchors remain, too few for a syllable.
    if (static_cast<int64_t>(reading.size()) >= params_.maxSyllables || start >= last ||
        context.table.size() > kMaxReadingsBeforeStop)
        return;

    // The first syllable begins at the first anchor; between syllables at most one anchor is skipped.
    const size_t lastStart = start == 0 ? 0 : std::min(start + 1, last - 1);
    for (size_t s = start; s <= lastStart; ++s) {
        // A syllable skips at most two anchors inside it.
        for (size_t e = s + 1; e <= std::min(s + 3, last); ++e) {
            const auto& candidates = context.candidates(s, e);
            for (const auto& c : candidates) {
                // A syllable that continues no stored word prunes the whole branch.
                const auto next = reader.step(state, c.syllableID);
                if (!next) continue;
                reading.push_back(c.syllableID);
                taps.push_back(A[s]);
                taps.push_back(A[e]);
                const double nextScore = score + c.spatialScore;
                if (e == last) {
                    // A reading is stored only if it reaches the last anchor and its state has a
                    // word bucket; a mere prefix of longer words is not enough.
                    if (reader.bucketIndex(*next)) {
                        // Syllables never share an anchor, so two taps per syllable count the used
                        // ones. With 5 anchors and syllables on 0-1 and 3-4, one is unused and
                        // costs 0.7.
                        const double unused = static_cast<double>(N) - static_cast<double>(taps.size());
                        context.store(reading, {taps, nextScore - kUnusedAnchorPenalty * unused});
                    }
                } else {
                    visit(context, reader, *next, e + 1, reading, taps, nextScore);
                }
                // Undo this candidate's pushes before trying the next one.
                reading.pop_back();
                taps.pop_back();
                taps.pop_back();
            }
        }
    }
}

// Scores the words of each reading against the stroke and returns at most `limit`, best first. A
// limit of zero or less gives an empty list.
std::vector<SwipeCandidate> SwipeDecoder::decode(const Trajectory& trajectory, int64_t limit) const {
    if (limit <= 0 || trajectory.anchors.size() < 2 || trajectory.points.empty()) return {};
    const auto readings = syllablePaths(trajectory.anchors);
    const auto startKey = layout_.nearestKey(trajectory.points.front());
    const auto endKey = layout_.nearestKey(trajectory.points.back());
    const KeyPoint scale = keyScale();
    const auto& syllables = PinloomSchema::allSyllables();

    // Keyed by text, so a word reached through several readings appears once, with its best score.
    std::map<std::string, SwipeCandidate> best;
    std::vector<DATWordHit> hits;
    for (const auto& [reading, alignment] : readings) {
        // The buffer is reused; without clearing it, a reading missing from the main dictionary
        // would inherit the previous reading's words.
        hits.clear();
        if (bundle_ && bundle_->mainDAT()) {
            if (auto state = bundle_->mainDAT()->state(reading)) {
                hits =
                    bundle_->mainDAT()->words(*state, reading.size() == 1 ? kOneSyllableWordLimit : kLongerWordLimit);
            }
        }
        if (bundle_ && bundle_->userDAT()) {
            if (auto state = bundle_->userDAT()->state(reading)) {
                auto personal = bundle_->userDAT()->words(*state, kPersonalWordLimit);
                hits.insert(hits.end(), personal.begin(), personal.end());
            }
        }
        if (hits.empty()) continue;

        // The reading's ideal path: the centres of each syllable's two keys.
        std::vector<KeyPoint> path;
        for (uint16_t id : reading) {
            if (id >= syllables.size()) continue;
            const auto& info = syllables[id];
            if (!PinloomSchema::isLowercaseLetter(info.firstKey) || !PinloomSchema::isLowercaseLetter(info.secondKey))
                continue;
            const auto& first = layout_.keyByIndex()[info.firstKey - asciiLowerA];
            const auto& second = layout_.keyByIndex()[info.secondKey - asciiLowerA];
            if (!first || !second) continue;
            path.push_back(first->center);
            path.push_back(second->center);
        }
        // A syllable skipped above leaves the path short, and the reading is dropped rather than
        // compared with a partial path: two syllables must give 4 centres. Readings are never
        // empty, so `front` and `back` are valid from here on.
        if (path.size() != 2 * reading.size()) continue;

        // Both curves are resampled to the same count, so their points are spread alike along
        // their lengths.
        const double dtw = normalizedDTW(trajectory.points, resamplePoints(path, params_.resamplePointCount));
        const KeyPoint startGap = minus(trajectory.points.front(), path.front());
        const KeyPoint endGap = minus(trajectory.points.back(), path.back());
        const double endPenalty = kEndDistanceWeight * (std::hypot(startGap.x / scale.x, startGap.y / scale.y) +
                                                        std::hypot(endGap.x / scale.x, endGap.y / scale.y));
        double bonus = 0;
        if (startKey && reading.front() < syllables.size() && *startKey == syllables[reading.front()].firstKey)
            bonus += kEndKeyBonus;
        if (endKey && reading.back() < syllables.size() && *endKey == syllables[reading.back()].secondKey)
            bonus += kEndKeyBonus;

        for (const auto& hit : hits) {
            // Maps the quantized frequency to a log-like scale from -12 to 0: 255 gives 0, 51
            // gives -12 * 0.8 = -9.6, and 0 gives -12.
            const double logProb = -12.0 * (1.0 - static_cast<double>(hit.freq) / 255.0);
            const double score =
                params_.lmWeight * logProb - params_.dtwDistanceWeight * dtw - endPenalty + bonus + alignment.score;
            // A stroke with coordinates that are not numbers cannot be ranked; such a word is left out.
            if (!std::isfinite(score)) continue;
            auto it = best.find(hit.word);
            if (it != best.end() && !(score > it->second.score)) continue;
            SwipeCandidate candidate{hit.word, reading, score, dtw, trajectory.doubleLetterKeys, alignment.taps};
            if (it == best.end()) best.emplace(hit.word, std::move(candidate));
            else it->second = std::move(candidate);
        }
    }

    std::vector<SwipeCandidate> ranked;
    ranked.reserve(best.size());
    for (auto& entry : best) ranked.push_back(std::move(entry.second));
    // Sort before cutting, so that the limit removes the lowest ranked words.
    std::sort(ranked.begin(), ranked.end(), candidateBefore);
    if (static_cast<int64_t>(ranked.size()) > limit) ranked.resize(static_cast<size_t>(limit));
    return ranked;
}

// Dynamic time warping: the cheapest in-order matching of two point lists, divided by their
// combined length. Keeps two rows of the cost table instead of all of them. An empty list gives
// infinity.
double SwipeDecoder::normalizedDTW(const std::vector<KeyPoint>& a, const std::vector<KeyPoint>& b) const {
    if (a.empty() || b.empty()) return std::numeric_limits<double>::infinity();
    const KeyPoint scale = keyScale();
    const size_t n = a.size();
    const size_t m = b.size();
    // Subtracting the smaller from the larger avoids unsigned wraparound.
    const size_t diff = n > m ? n - m : m - n;
    // The band must be at least as wide as the length difference, or the final cell could not be
    // reached. Two lists of 64 points get 16, two of 8 get the minimum of 4.
    const size_t band = std::max<size_t>(diff + n / 4, 4);
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> previous(m + 1, inf), current(m + 1, inf);
    // The one free starting cell. Later rows have infinity in column 0, so every matching begins
    // with both first points.
    previous[0] = 0;
    for (size_t i = 1; i <= n; ++i) {
        // After the swap this row holds values from two rows back. Cells outside the band must
        // read as infinity, not as those stale costs.
        std::fill(current.begin(), current.end(), inf);
        const size_t from = i > band ? std::max<size_t>(1, i - band) : 1;
        const size_t to = std::min(m, i + band);
        for (size_t j = from; j <= to; ++j) {
            const double cost = std::hypot((a[i - 1].x - b[j - 1].x) / scale.x, (a[i - 1].y - b[j - 1].y) / scale.y);
            current[j] = cost + std::min({previous[j - 1], current[j - 1], previous[j]});
        }
        std::swap(previous, current);
    }
    // The last swap moved the finished row into `previous`.
    return previous[m] / static_cast<double>(n + m);
}

// Places `targetCount` points at equal distances along the polyline, its first and last point
// included. Returns exactly that many for non-empty input, or none when the count is below 1.
std::vector<KeyPoint> SwipeDecoder::resamplePoints(const std::vector<KeyPoint>& points, int64_t targetCount) {
    if (points.empty() || targetCount < 1) return {};
    const auto k = static_cast<size_t>(targetCount);
    // A count of 1 would divide by `k - 1` = 0 below, and a single point has no segment to walk.
    if (k == 1 || points.size() == 1) return std::vector<KeyPoint>(k, points.front());
    std::vector<double> cumulative(points.size(), 0.0);
    for (size_t i = 1; i < points.size(); ++i)
        cumulative[i] = cumulative[i - 1] + length(minus(points[i], points[i - 1]));
    const double total = cumulative.back();
    // Also catches a total that is not a number.
    if (!(total >= 0.000001)) return std::vector<KeyPoint>(k, points.front());

    std::vector<KeyPoint> out;
    out.reserve(k);
    // Targets only grow, so the segment index moves forward and one pass over the points is
    // enough.
    size_t segment = 0;
    const size_t lastSegment = points.size() - 2;
    for (size_t j = 0; j < k; ++j) {
        // The end point is copied exactly instead of being computed, so rounding cannot shift it.
        if (j == k - 1) {
            out.push_back(points.back());
            break;
        }
        // A length of 10 with 5 points gives targets 0, 2.5, 5, 7.5 and 10.
        const double target = static_cast<double>(j) * total / static_cast<double>(k - 1);
        while (segment <= lastSegment && target > cumulative[segment + 1]) ++segment;
        // Keeps `points[segment + 1]` within the vector if the search runs past the last segment.
        if (segment > lastSegment) {
            out.push_back(points.back());
            continue;
        }
        const KeyPoint p = points[segment];
        const KeyPoint q = points[segment + 1];
        const double delta = cumulative[segment + 1] - cumulative[segment];
        // The share of the segment already covered: from 2 to 4 with target 2.5 it is 0.25.
        // Repeated points give a segment of no length, where 0 avoids a division by zero.
        const double f = delta > 0.000000001 ? (target - cumulative[segment]) / delta : 0.0;
        out.push_back({p.x + f * (q.x - p.x), p.y + f * (q.y - p.y)});
    }
    return out;
}

}  // namespace pinloom

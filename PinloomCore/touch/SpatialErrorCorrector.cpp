/*
 * Turns touch points into scored guesses of the keys that were meant, and pairs of taps into
 * scored syllables. The constructor builds a table of how likely each second key is after each
 * first key, and the other methods only read it, so they can be called in any order. A pair of
 * taps runs through syllableCandidates, which asks keys for the first tap and then again for the
 * second with each first guess as context; keys in turn relies on topKeys for the scores. A
 * separate path through resolveKey picks a single key by scaled distance, with either syllable or
 * English letter context.
 */
#include "PinloomCore/touch/SpatialErrorCorrector.h"

#include <algorithm>
#include <cmath>

#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/model/ScoreOrder.h"
#include "PinloomCore/scheme/PinloomSchema.h"

namespace pinloom {

namespace {

// Floors for divisors, so that a key or sigma of size zero gives a very large distance and not a
// division by zero.
constexpr double kMinKeySize = 0.000001;
constexpr double kMinAuxKeySize = 0.001;
// A swipe sample is narrowed to keys not much farther than its exact key.
constexpr double kNarrowMargin = 0.35;
// Upper end of the narrowing limit, in key sizes: an exact key at distance 0.2 gives a limit of
// 0.55, one at 0.8 gives 0.95 and not 1.15.
constexpr double kNarrowCap = 0.95;

bool isLetter(uint8_t key) { return PinloomSchema::isLowercaseLetter(key); }
// Call only after isLetter has passed: a byte below 'a' would go negative and wrap to a huge
// index.
size_t letterIndex(uint8_t key) { return static_cast<size_t>(key - asciiLowerA); }

// Distance in key sizes, so wide and narrow keys compare fairly: a point level with the center and
// half a key width beside it gives 0.5.
double normalizedLength(KeyPoint point, KeyPoint center, double width, double height, double minSize) {
    const double dx = (point.x - center.x) / std::max(width, minSize);
    const double dy = (point.y - center.y) / std::max(height, minSize);
    return std::sqrt(dx * dx + dy * dy);
}

// Higher score first, equal scores by key byte.
bool keyCandidateBefore(const ScoredKeyCandidate& a, const ScoredKeyCandidate& b) {
    if (scoreRanksBefore(a.score, b.score)) return true;
    if (scoreRanksBefore(b.score, a.score)) return false;
    return a.key < b.key;
}

}  // namespace

SpatialErrorCorrector::SpatialErrorCorrector(KeyboardLayoutModel layout, SpatialScoringParameters params,
                                             const SyllableWordFrequency& wordFrequency, TouchKeyOffsets touchOffsets)
    : layout_(std::move(layout)),
      params_(params),
      touchOffsets_(std::move(touchOffsets)),
      transitionTable_(buildTransitionTable(wordFrequency)) {}

// The reader is consulted only while the table is being built. A null reader becomes an empty
// function, and every syllable then weighs the same.
SpatialErrorCorrector::SpatialErrorCorrector(KeyboardLayoutModel layout, SpatialScoringParameters params,
                                             const DATReader* datReader, TouchKeyOffsets touchOffsets)
    : SpatialErrorCorrector(std::move(layout), params,
                            datReader ? SyllableWordFrequency([datReader](uint16_t id) {
                                // The first word stored under the one-syllable reading, if any.
                                const uint16_t path[] = {id};
                                auto state = datReader->state(path);
                                if (!state) return std::optional<uint8_t>();
                                auto words = datReader->words(*state, 1);
                                if (words.empty()) return std::optional<uint8_t>();
                                return std::optional<uint8_t>(words.front().freq);
                            })
                                      : SyllableWordFrequency(),
                            std::move(touchOffsets)) {}

// Cell row * 26 + col holds the probability of second key col after first key row. Two finals
// weighing 5 and 1 in one row become about 0.83 and 0.17. A row sums to 1 as long as each key pair
// belongs to one syllable, because the cell is assigned while the row sum accumulates.
std::array<double, 676> SpatialErrorCorrector::buildTransitionTable(const SyllableWordFrequency& wordFrequency) {
    std::array<double, 676> table{};
    std::array<double, 26> rowSums{};
    for (const auto& syllable : PinloomSchema::allSyllables()) {
        if (!isLetter(syllable.firstKey) || !isLetter(syllable.secondKey)) continue;
        // A syllable without a known word keeps this weight, so it stays possible. The curve below
        // is steep only near the top: q = 128 still gives just about 1.2.
        double weight = 1.0;
        if (wordFrequency) {
            if (auto q = wordFrequency(syllable.id)) {
                // Syllables with a frequent word pull the final's hitbox harder: 1.01 (q = 0) to 5 (q = 255).
                weight = 1.0 + 4.0 * std::exp(0.5 * (-12.0 * (1.0 - static_cast<double>(*q) / 255.0)));
            }
        }
        const size_t row = letterIndex(syllable.firstKey);
        table[row * 26 + letterIndex(syllable.secondKey)] = weight;
        rowSums[row] += weight;
    }
    for (size_t row = 0; row < 26; ++row) {
        // A first key that starts no syllable keeps a row of zeros; dividing by its sum would fill
        // the row with NaN.
        if (rowSums[row] <= 0) continue;
        for (size_t col = 0; col < 26; ++col) table[row * 26 + col] /= rowSums[row];
    }
    return table;
}

// On a split keyboard the key and the reference must lie on the same side of the gap. With a gap
// from 150 to 200, a reference of 140 admits keys centered at up to 150, and a reference of 170
// admits none.
bool SpatialErrorCorrector::passesSplitSide(const KeyGeometry& key, double referenceX) const {
    const auto& gap = layout_.splitGapX();
    if (!gap) return true;
    const double x = key.center.x;
    return (x <= gap->lower && referenceX <= gap->lower) || (x >= gap->upper && referenceX >= gap->upper);
}

// Offsets are fractions of the key's size: a dx of 0.1 on a key 40 wide moves the center by 4. A
// key without an offset keeps its layout center.
KeyPoint SpatialErrorCorrector::effectiveCenter(const KeyGeometry& key) const {
    auto it = touchOffsets_.find(key.key);
    if (it == touchOffsets_.end()) return key.center;
    return {key.center.x + it->second.dx * key.width, key.center.y + it->second.dy * key.height};
}

double SpatialErrorCorrector::transitionProbability(uint8_t initial, uint8_t final) const {
    if (!isLetter(initial) || !isLetter(final)) return 0.0;
    return transitionTable_[letterIndex(initial) * 26 + letterIndex(final)];
}

// Without a first key, or when the two keys form no valid pair, the hitbox stays at its normal
// size. Otherwise it grows with the probability up to the cap: an alphaHitbox of 0.5 and a
// probability of 0.4 give 1.2.
double SpatialErrorCorrector::dynamicHitboxScale(uint8_t key, std::optional<uint8_t> afterInitial) const {
    if (!afterInitial || !PinloomSchema::isValidPair(*afterInitial, key)) return 1.0;
    return std::min(1.0 + params_.alphaHitbox * transitionProbability(*afterInitial, key), params_.maxHitboxScale);
}

std::map<uint8_t, double> SpatialErrorCorrector::dynamicHitboxMap(std::optional<uint8_t> afterInitial) const {
    std::map<uint8_t, double> scales;
    for (const auto& g : layout_.keys()) scales[g.key] = dynamicHitboxScale(g.key, afterInitial);
    return scales;
}

std::vector<ScoredKeyCandidate> SpatialErrorCorrector::topKeys(KeyPoint point, uint8_t exactKey,
                                                               std::optional<uint8_t> afterInitial) const {
    // The split side is judged from the center of the exact key where the layout has one, so a tap
    // that lands inside the gap still gets candidates from that key's side.
    double referenceX = point.x;
    if (isLetter(exactKey)) {
        if (const auto& slot = layout_.keyByIndex()[letterIndex(exactKey)]) referenceX = slot->center.x;
    }
    std::vector<ScoredKeyCandidate> candidates;
    candidates.reserve(10);
    for (const auto& g : layout_.keys()) {
        if (!passesSplitSide(g, referenceX)) continue;
        const KeyPoint center = effectiveCenter(g);
        const double dx = (point.x - center.x) / std::max(g.width, kMinKeySize);
        const double dy = (point.y - center.y) / std::max(g.height, kMinKeySize);
        const double distance = std::sqrt(dx * dx + dy * dy);
        const bool isExact = g.key == exactKey;
        // The exact key is exempt from the radius, so a point far from its center does not remove
        // it here.
        if (distance > params_.searchRadius && !isExact) continue;
        const double scale = dynamicHitboxScale(g.key, afterInitial);
        // A larger scale widens the sigma and makes the same miss cheaper: with dx 0.5 and sigma
        // 0.5, scale 1 gives zx = 1 and a term of -0.5, while scale 1.25 gives 0.8 and -0.32.
        const double zx = dx / std::max(kMinKeySize, params_.sigmaX * scale);
        const double zy = dy / std::max(kMinKeySize, params_.sigmaY * scale);
        double score = params_.spatialWeight * (-0.5 * (zx * zx + zy * zy));
        if (afterInitial) {
            // Every key pays for how unlikely it is as a final, impossible pairs included.
            const double p = transitionProbability(*afterInitial, g.key);
            // A positive epsilon keeps the logarithm finite when p is 0, so an impossible pair is
            // ranked low but not lost.
            score += params_.transitionWeight * std::log(params_.transitionEpsilon + p);
        }
        if (isExact) score += params_.exactKeyBonus;
        candidates.push_back({g.key, score, distance, scale, isExact});
    }
    std::stable_sort(candidates.begin(), candidates.end(), keyCandidateBefore);
    // A negative topK counts as 0; cast directly it would become a huge number and keep
    // everything. The cut can also drop the exact key, which keys has to allow for.
    const size_t keep = params_.topK < 0 ? 0 : static_cast<size_t>(params_.topK);
    if (candidates.size() > keep) candidates.resize(keep);
    return candidates;
}

std::vector<ScoredKeyCandidate> SpatialErrorCorrector::keys(const KeyTapEvent& tap,
                                                            std::optional<uint8_t> afterInitial) const {
    // A hardware key leaves no doubt about position, so it is the sole candidate, with score 0 and
    // no transition cost even when a first key is given.
    if (tap.isHardwareKey) return {ScoredKeyCandidate{tap.exactKey, 0.0, 0.0, 1.0, true}};
    auto candidates = topKeys(tap.point, tap.exactKey, afterInitial);
    if (!tap.isFromSwipe) return candidates;
    auto exact = std::find_if(candidates.begin(), candidates.end(), [](const auto& c) { return c.isExactKey; });
    // With the exact key cut off by topK there is no distance to narrow from, so the list is
    // returned whole.
    if (exact == candidates.end()) return candidates;
    const double threshold = std::min(exact->normalizedDistance + kNarrowMargin, kNarrowCap);
    std::vector<ScoredKeyCandidate> narrowed;
    for (const auto& c : candidates) {
        // The limit stretches with the hitbox: a threshold of 0.55 and a scale of 1.2 admit a key
        // up to 0.66 away. The exact key stays regardless, and the score order is preserved.
        if (c.isExactKey || c.normalizedDistance <= threshold * c.hitboxScale) narrowed.push_back(c);
    }
    return narrowed;
}

std::vector<ScoredSyllableCandidate> SpatialErrorCorrector::syllableCandidates(const KeyTapEvent& first,
                                                                               const KeyTapEvent& second) const {
    std::vector<ScoredSyllableCandidate> best;  // one entry per syllable id, in order of discovery
    for (const auto& f : keys(first, std::nullopt)) {
        // The second tap is scored afresh for each first guess, since the transition term and the
        // hitbox scale depend on that key.
        for (const auto& s : keys(second, f.key)) {
            auto id = PinloomSchema::syllableID(f.key, s.key);
            if (!id) continue;
            ScoredSyllableCandidate candidate{*id, f.key, s.key, f.score + s.score, f.isExactKey && s.isExactKey};
            // Different key pairs may yield the same syllable id; only the best-scoring pair is
            // kept, so the result has no duplicates.
            auto kept = std::find_if(best.begin(), best.end(), [&](const auto& b) { return b.syllableID == *id; });
            if (kept == best.end()) {
                best.push_back(candidate);
            } else if (candidate.spatialScore > kept->spatialScore) {
                *kept = candidate;  // on equal scores the earlier pair stays
            }
        }
    }
    // Ids are unique in the list, so breaking ties by id fixes the order completely and an
    // unstable sort is enough.
    std::sort(best.begin(), best.end(), [](const ScoredSyllableCandidate& a, const ScoredSyllableCandidate& b) {
        if (scoreRanksBefore(a.spatialScore, b.spatialScore)) return true;
        if (scoreRanksBefore(b.spatialScore, a.spatialScore)) return false;
        return a.syllableID < b.syllableID;
    });
    return best;
}

std::vector<ScoredSyllableCandidate> SpatialErrorCorrector::syllableCandidates(KeyPoint firstPoint,
                                                                               uint8_t firstExactKey,
                                                                               KeyPoint secondPoint,
                                                                               uint8_t secondExactKey) const {
    return syllableCandidates(KeyTapEvent(firstExactKey, firstPoint, 0, false, false, firstExactKey),
                              KeyTapEvent(secondExactKey, secondPoint, 0, false, false, secondExactKey));
}

// Returns at most two neighbors of the exact key, nearest first. Unlike topKeys it measures from
// the plain layout centers, with no touch offsets, hitbox scales or transition scores.
std::vector<uint8_t> SpatialErrorCorrector::auxiliaryAlternatives(const KeyTapEvent& tap) const {
    if (tap.isHardwareKey || !isLetter(tap.exactKey)) return {};
    const auto& exact = layout_.keyByIndex()[letterIndex(tap.exactKey)];
    if (!exact) return {};
    const double base = normalizedLength(tap.point, exact->center, exact->width, exact->height, kMinAuxKeySize);
    // The limit follows how far off the tap was. A tap on the exact center allows 0.35, which
    // rules out a neighbor a full key away; a tap 0.4 off allows 0.75, so a neighbor at 0.6
    // qualifies.
    const double limit = std::min(base + kNarrowMargin, kNarrowCap);
    std::vector<std::pair<double, uint8_t>> near;
    for (const auto& g : layout_.keys()) {
        if (g.key == tap.exactKey || !passesSplitSide(g, exact->center.x)) continue;
        const double distance = normalizedLength(tap.point, g.center, g.width, g.height, kMinAuxKeySize);
        if (distance <= limit) near.emplace_back(distance, g.key);  // a NaN distance never qualifies
    }
    // Pairs sort by distance first, then by key byte, so equal distances still give a fixed order.
    std::sort(near.begin(), near.end());
    std::vector<uint8_t> alternatives;
    for (size_t i = 0; i < near.size() && i < 2; ++i) alternatives.push_back(near[i].second);
    return alternatives;
}

// Dividing by the scale makes likely keys seem closer: 0.6 away at scale 1.5 counts as 0.4 and
// beats 0.45 at scale 1. There is no search radius, so a distant point still resolves to some key;
// the result is empty only when every key is skipped. Squared distances suffice because they are
// only compared.
template <typename ScaleOf>
std::optional<uint8_t> SpatialErrorCorrector::resolveKey(KeyPoint point, const ScaleOf& scaleOf) const {
    std::optional<uint8_t> best;
    double bestDistance = 0;
    for (const auto& g : layout_.keys()) {
        if (!passesSplitSide(g, point.x)) continue;
        const KeyPoint center = effectiveCenter(g);
        const double s = scaleOf(g.key);
        const double nx = (point.x - center.x) / (s * std::max(g.width, kMinKeySize));
        const double ny = (point.y - center.y) / (s * std::max(g.height, kMinKeySize));
        const double distance = nx * nx + ny * ny;
        // A NaN accepted as the first best would stay there, since no later distance compares as
        // less than it.
        if (std::isnan(distance)) continue;
        if (!best || distance < bestDistance) {  // the earliest key in layout order keeps a tie
            best = g.key;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<uint8_t> SpatialErrorCorrector::resolveDynamicKey(KeyPoint point,
                                                                std::optional<uint8_t> afterInitial) const {
    return resolveKey(point, [&](uint8_t key) { return dynamicHitboxScale(key, afterInitial); });
}

// Works like dynamicHitboxScale, but takes the probability from the caller's map and not from the
// transition table. The negated test also sends a NaN probability to the normal size.
double SpatialErrorCorrector::englishDynamicHitboxScale(
    uint8_t key, const std::map<uint8_t, double>& nextLetterProbabilities) const {
    auto it = nextLetterProbabilities.find(key);
    if (it == nextLetterProbabilities.end() || !(it->second > 0)) return 1.0;
    return std::min(1.0 + params_.alphaHitbox * it->second, params_.maxHitboxScale);
}

std::map<uint8_t, double> SpatialErrorCorrector::englishDynamicHitboxMap(
    const std::map<uint8_t, double>& nextLetterProbabilities) const {
    std::map<uint8_t, double> scales;
    for (const auto& g : layout_.keys()) scales[g.key] = englishDynamicHitboxScale(g.key, nextLetterProbabilities);
    return scales;
}

std::optional<uint8_t> SpatialErrorCorrector::resolveEnglishKey(
    KeyPoint point, const std::map<uint8_t, double>& nextLetterProbabilities) const {
    return resolveKey(point, [&](uint8_t key) { return englishDynamicHitboxScale(key, nextLetterProbabilities); });
}

}  // namespace pinloom

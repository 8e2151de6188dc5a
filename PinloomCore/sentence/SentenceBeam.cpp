/*
 * Builds sentences over a run of syllable lattices from left to right, one row per syllable, and
 * keeps the rows for the next call. expand holds the lock, reuses the leading rows that still
 * match, cuts the list at the first mismatch and has computeRow rebuild from there in order,
 * because a row joins words ending at its syllable to paths stored in earlier rows. The last row
 * becomes the candidates. From five syllables on, variants made by swapping one word go in behind
 * the first four candidates.
 */
#include "PinloomCore/sentence/SentenceBeam.h"

#include <algorithm>
#include <unordered_set>

#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/personal/UserDictOverlay.h"
#include "PinloomCore/sentence/ATrackReaders.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

constexpr size_t kRowWidth = 24;
constexpr size_t kIndependentWidth = 8;
// Bounds how far back a word may begin, and so how many earlier rows a new row reads.
constexpr size_t kMaxWordSyllables = 6;
constexpr int64_t kRowSpanWords = 12;
constexpr int64_t kVariantSpanWords = 4;
constexpr size_t kMaxVariants = 5;  // the variant step stops once it has more than this

// The check for empty is needed because all_of is true of an empty range, which would let a
// wordless match through.
bool allIdeographic(std::string_view text) {
    auto scalars = unicode::scalars(text);
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), unicode::isIdeographic);
}

// Returns a reference into the map, or to a shared empty list when the count has no entry, so
// callers can compare and index without a copy. The map must outlive the use.
const std::vector<std::string>& preferredAt(const ATrackDecoder::SentenceBeam::PreferredPrefixes& preferred,
                                            int64_t count) {
    static const std::vector<std::string> none;
    auto it = preferred.find(count);
    return it == preferred.end() ? none : it->second;
}

std::string joined(const std::vector<ATrackSegment>& segments) {
    std::string text;
    for (const auto& s : segments) text += s.text;
    return text;
}

}  // namespace

// Must not take the lock itself: the overload it calls locks a mutex that is not recursive. The
// pair view is a local that lives until that call returns, so its address can be passed.
std::vector<ATrackCandidate> ATrackDecoder::SentenceBeam::expand(const ATrackDecoder& decoder,
                                                                 std::span<const SyllableLattice> lattices, int64_t end,
                                                                 const PreferredPrefixes& preferred,
                                                                 std::string_view context,
                                                                 const UserDictOverlay& overlay, std::stop_token stop) {
    const UserDictOverlayPairs pairs(overlay);
    return expand(decoder, lattices, end, preferred, context, overlay.wordsByPinyin, &pairs, std::move(stop));
}

// Waits for a running expansion, since that holds the lock from start to finish.
std::vector<ATrackDecoder::SentenceBeam::Row> ATrackDecoder::SentenceBeam::rows() const {
    std::lock_guard guard(lock_);
    return rows_;
}

// Computes the row of sentences ending at syllable v without storing it. The caller must hold the
// lock and have rows 0 to v - 1 up to date, as paths are read from them by reference.
ATrackDecoder::SentenceBeam::Row ATrackDecoder::SentenceBeam::computeRow(const ATrackDecoder& decoder,
                                                                         std::span<const SyllableLattice> lattices,
                                                                         size_t v, const PreferredPrefixes& preferred,
                                                                         const std::vector<std::string>& probes,
                                                                         const OverlayWords& overlayWords,
                                                                         const ATrackPairOverlay* userOverlay) const {
    std::vector<BeamPath> extensions;
    std::vector<BeamPath> anchored;
    std::vector<BeamPath> independent;
    const std::vector<BeamPath> rootOnly{BeamPath::root()};
    const size_t lowest = v >= kMaxWordSyllables - 1 ? v - (kMaxWordSyllables - 1) : 0;

    // Tries each start r of a last word that ends at v, shortest word first. For v = 7 the lowest
    // start is 2, giving words of one to six syllables. Testing before the decrement lets the
    // unsigned index reach 0 without wrapping.
    for (size_t r = v + 1; r-- > lowest;) {
        const int64_t length = static_cast<int64_t>(v - r + 1);
        std::vector<SpanMatch> words;
        for (auto& m : decoder.lookupSpan(lattices.subspan(r, v - r + 1), overlayWords, kRowSpanWords, {}, 0).matches) {
            // Rows hold exact readings of one ideograph per syllable only.
            if (m.isSpatialCorrection || characterCount(m.word) != length || !allIdeographic(m.word)) continue;
            words.push_back(std::move(m));
        }
        if (words.empty()) continue;
        // A word starting at r continues sentences that end at r - 1; one starting at 0 continues
        // the bare root.
        const auto& previousPaths = r == 0 ? rootOnly : rows_[r - 1].paths;
        const auto& previousIndependent = r == 0 ? rootOnly : rows_[r - 1].independent;

        const size_t firstWords = std::min<size_t>(4, words.size());
        for (const auto& p : previousIndependent) {
            for (size_t w = 0; w < firstWords; ++w) {
                BeamPath next = decoder.appending(words[w], p, probes, userOverlay);
                // appending builds the text and segments, but its score is replaced by the plain
                // sum of word scores. The variant step in expand relies on this sum when it swaps
                // one word's score for another's.
                next.score = p.score + words[w].score;
                independent.push_back(std::move(next));
            }
        }

        std::vector<const BeamPath*> bases;
        // Preferred texts for r syllables are looked up among the paths ending just before r. A
        // text that the earlier row did not keep is passed over.
        const auto& wanted = preferredAt(preferred, static_cast<int64_t>(r));
        for (size_t t = 0; t < std::min<size_t>(3, wanted.size()); ++t) {
            auto found = std::find_if(previousPaths.begin(), previousPaths.end(),
                                      [&](const BeamPath& p) { return p.text == wanted[t]; });
            if (found != previousPaths.end()) bases.push_back(&*found);
        }
        const size_t preferredCount = bases.size();
        // The other paths follow in row order, skipping those already taken as preferred. With two
        // preferred paths found, the four bases are these two and the first two others.
        for (const auto& p : previousPaths) {
            bool isPreferred = std::any_of(bases.begin(), bases.begin() + static_cast<std::ptrdiff_t>(preferredCount),
                                           [&](const BeamPath* b) { return b->text == p.text; });
            if (!isPreferred) bases.push_back(&p);
        }
        for (size_t k = 0; k < std::min<size_t>(4, bases.size()); ++k) {
            std::vector<BeamPath> grown;
            for (const auto& w : words) grown.push_back(decoder.appending(w, *bases[k], probes, userOverlay));
            // Copied, not moved, because grown may be pruned again just below.
            extensions.insert(extensions.end(), grown.begin(), grown.end());
            if (k < preferredCount) {
                // The continuations of a preferred prefix keep a place of their own in the row.
                auto kept = pruneBeam(grown, k == 0 ? 2 : 1, true);
                anchored.insert(anchored.end(), kept.begin(), kept.end());
            }
        }
    }

    auto prunedExtensions = pruneBeam(extensions, kRowWidth, true);
    auto prunedIndependent = pruneBeam(independent, kIndependentWidth, true);
    std::vector<BeamPath> combined;
    // Rows of up to four syllables put the anchored paths first and leave the independent ones
    // out. Longer rows place the independent paths after the first four anchored ones, so a crowd
    // of extensions cannot push them out. The order is by group, not by score across groups.
    if (v < 4) {
        combined = anchored;
        combined.insert(combined.end(), prunedExtensions.begin(), prunedExtensions.end());
    } else {
        const size_t head = std::min<size_t>(4, anchored.size());
        combined.assign(anchored.begin(), anchored.begin() + static_cast<std::ptrdiff_t>(head));
        combined.insert(combined.end(), prunedIndependent.begin(), prunedIndependent.end());
        combined.insert(combined.end(), anchored.begin() + static_cast<std::ptrdiff_t>(head), anchored.end());
        combined.insert(combined.end(), prunedExtensions.begin(), prunedExtensions.end());
    }
    std::vector<BeamPath> paths;
    std::unordered_set<std::string> texts;
    for (auto& p : combined) {
        if (paths.size() >= kRowWidth) break;
        // The first path with a given text wins, so a sentence found in several groups keeps its
        // earliest place. The set copies the text before the path is moved.
        if (texts.insert(p.text).second) paths.push_back(std::move(p));
    }
    // The lattice and the preferred texts for v syllables are stored as the key that expand
    // compares. Preferred texts for shorter prefixes need no place here: they are in the keys of
    // earlier rows, and a change there rebuilds this row too.
    return {lattices[v], preferredAt(preferred, static_cast<int64_t>(v)), std::move(paths),
            std::move(prunedIndependent)};
}

std::vector<ATrackCandidate> ATrackDecoder::SentenceBeam::expand(
    const ATrackDecoder& decoder, std::span<const SyllableLattice> lattices, int64_t end,
    const PreferredPrefixes& preferred, std::string_view context, const OverlayWords& overlayWords,
    const ATrackPairOverlay* userOverlay, std::stop_token stop) {
    std::lock_guard guard(lock_);
    // Outside the callers' contract: nothing to cover, or more syllables than were typed.
    if (end < 1 || static_cast<size_t>(end) > lattices.size()) return {};
    const size_t count = static_cast<size_t>(end);
    const auto probes = UserBigramHash::trailingContextProbes(context);

    for (size_t v = 0; v < count; ++v) {
        if (stop.stop_requested()) return {};
        const auto& wanted = preferredAt(preferred, static_cast<int64_t>(v));
        // Rows past the requested end are left alone, so a shorter request followed by a longer
        // one can use them again.
        if (v < rows_.size() && rows_[v].lattice == lattices[v] && rows_[v].previous == wanted) continue;
        // Every later row may build on this one, so all from v on are dropped before the new row
        // is added at index v.
        rows_.resize(std::min(rows_.size(), v));
        rows_.push_back(computeRow(decoder, lattices, v, preferred, probes, overlayWords, userOverlay));
    }

    const Row& last = rows_[count - 1];
    std::vector<ATrackCandidate> candidates;
    for (const auto& p : last.paths) {
        candidates.push_back({p.text, p.syllables, p.score, p.isSpatialCorrection, end, false, p.segments});
    }
    if (end < 5) return candidates;

    // Variants: one inner word of a strong independent sentence replaced by another reading of the
    // same syllables, so near-equal sentences stay reachable on long input.
    const size_t head = std::min<size_t>(4, candidates.size());
    // Holds just the head texts at first, so a variant may equal a later candidate; it then takes
    // the higher place and the later one is skipped at the end.
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < head; ++i) seen.insert(candidates[i].text);

    // Sentences containing a one-syllable word are tried first, then the rest, each group in row
    // order.
    std::vector<const BeamPath*> sources;
    for (const auto& p : last.independent) {
        if (std::any_of(p.segments.begin(), p.segments.end(), [](const auto& s) { return s.syllables.size() == 1; })) {
            sources.push_back(&p);
        }
    }
    for (const auto& p : last.independent) {
        if (std::none_of(p.segments.begin(), p.segments.end(), [](const auto& s) { return s.syllables.size() == 1; })) {
            sources.push_back(&p);
        }
    }

    // Lookups are shared between sources that have a word over the same start and length.
    std::map<std::pair<size_t, size_t>, std::vector<SpanMatch>> alternativesByRange;
    std::vector<ATrackCandidate> variants;
    for (size_t s = 0; s < std::min<size_t>(4, sources.size()) && variants.size() <= kMaxVariants; ++s) {
        if (stop.stop_requested()) return {};
        const BeamPath& path = *sources[s];
        size_t start = 0;
        // The last word is never replaced, so a sentence of a single word yields no variant.
        for (size_t g = 0; g + 1 < path.segments.size() && variants.size() <= kMaxVariants; ++g) {
            const auto& segment = path.segments[g];
            const size_t span = segment.syllables.size();
            const size_t at = start;
            start += span;
            if (span < 2 || at + span > lattices.size()) continue;
            auto [it, fresh] = alternativesByRange.try_emplace({at, span});
            if (fresh)
                it->second =
                    decoder.lookupSpan(lattices.subspan(at, span), overlayWords, kVariantSpanWords, {}, 0).matches;
            const auto& alternatives = it->second;
            auto own = std::find_if(alternatives.begin(), alternatives.end(),
                                    [&](const SpanMatch& a) { return a.word == segment.text; });
            // Without the word's own entry there is no score to subtract, so the word is left as
            // it is.
            if (own == alternatives.end()) continue;
            for (size_t a = 0; a < std::min<size_t>(3, alternatives.size()); ++a) {
                const auto& alternative = alternatives[a];
                if (alternative.word == segment.text || alternative.syllables != segment.syllables ||
                    characterCount(alternative.word) != static_cast<int64_t>(span) ||
                    !allIdeographic(alternative.word)) {
                    continue;
                }
                auto segments = path.segments;
                segments[g] = {alternative.word, alternative.syllables};
                std::string text = joined(segments);
                if (!seen.insert(text).second) continue;
                // Only the word's score changes: with a path at -20, its own word at -6 and the
                // alternative at -7, the variant gets -21.
                variants.push_back({std::move(text), path.syllables, alternative.score + path.score - own->score, false,
                                    end, false, std::move(segments)});
                // The sixth variant ends all three loops, as the outer two test the same limit.
                if (variants.size() > kMaxVariants) break;
            }
        }
    }

    // Four head candidates, up to six variants and the remaining twenty of a full row give at most
    // 30 results.
    std::vector<ATrackCandidate> result(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(head));
    result.insert(result.end(), variants.begin(), variants.end());
    for (size_t i = head; i < candidates.size(); ++i) {
        if (seen.insert(candidates[i].text).second) result.push_back(std::move(candidates[i]));
    }
    return result;
}

}  // namespace pinloom

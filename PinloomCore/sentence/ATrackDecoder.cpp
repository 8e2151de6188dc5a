/*
 * Turns lattices of typed syllables into ranked sentence and word candidates. fillBeamRows
 * supplies a row of partial sentences per prefix length and a final beam. decodeFullSyllables
 * lists the final beam, then shorter prefixes, then first-syllable words, while
 * decodeTrailingInitial extends those paths by a word or character for a last key that is not yet
 * a whole syllable. decode picks one of the two; decodeFrame does so too when phonetic candidates
 * are shown, and shares one whole-span lookup with a second list filtered by character count.
 * Views and pointers into rows and matches run through both decodes, so their owners must stay put
 * until the candidates are built.
 */
#include "PinloomCore/sentence/ATrackDecoder.h"

#include <algorithm>
#include <functional>
#include <span>

#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/model/ScoreOrder.h"
#include "PinloomCore/sentence/ATrackBeamRows.h"
#include "PinloomCore/sentence/ATrackJoin.h"
#include "PinloomCore/sentence/ATrackReaders.h"
#include "PinloomCore/sentence/ATrackTextIndex.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

using Limits = ATrackDecodingLimits;

// Copies the path, for callers that still need it afterwards, such as rows that may belong to the
// cache.
ATrackCandidate candidateFrom(const BeamPath& path, int64_t consumed, bool consumesTrailingInitial) {
    return {path.text, path.syllables,          path.score,   path.isSpatialCorrection,
            consumed,  consumesTrailingInitial, path.segments};
}

// Takes the path's text, syllables and segments, leaving a path that must not be read again; only
// for beams held by the call itself.
ATrackCandidate candidateFrom(BeamPath&& path, int64_t consumed, bool consumesTrailingInitial) {
    return {std::move(path.text),    std::move(path.syllables), path.score, path.isSpatialCorrection, consumed,
            consumesTrailingInitial, std::move(path.segments)};
}

}  // namespace

// An all-ideographic text is counted by scalars, which avoids grapheme segmentation; other text is
// counted by graphemes, so that a base letter with its combining mark counts as one.
int64_t characterCount(std::string_view text) {
    if (unicode::isAllIdeographic(text)) return static_cast<int64_t>(unicode::scalarCount(text));
    return static_cast<int64_t>(unicode::graphemeCount(text));
}

// The initialisers read the members bundle_ and pairFloor_, not the moved-from argument. Members
// are initialised in declaration order, so bundle_ must be declared before pairFloor_, and
// pairFloor_ before missingPairTerm_.
ATrackDecoder::ATrackDecoder(ATrackDictionaries bundle, SpatialScoringParameters params)
    : bundle_(std::move(bundle)),
      params_(params),
      pairFloor_(bundle_.bigram ? bundle_.bigram->logProbFloor() : 0.0),
      // The table's floor is charged where it is harsher than the fixed penalty.
      missingPairTerm_(bundle_.bigram ? std::min(params_.missingBigramPenalty, pairFloor_)
                                      : params_.missingBigramPenalty),
      spanLookup_(bundle_, params_) {}

ATrackDecoder::ATrackDecoder(const DictionaryBundle& bundle, SpatialScoringParameters params)
    : ATrackDecoder(makeATrackDictionaries(bundle), params) {}

// Never below 1, so a zero or negative beamWidth parameter still leaves one path.
int64_t ATrackDecoder::width() const { return std::max<int64_t>(params_.beamWidth, 1); }

// ---------------------------------------------------------------------------------------------------
// Span lookup

ATrackDecoder::SpanLookup ATrackDecoder::lookupSpan(std::span<const SyllableLattice> lattices,
                                                    const OverlayWords& overlayWords, int64_t maxPerSpan,
                                                    const std::vector<ScoredKeyCandidate>& trailingInitials,
                                                    int64_t continuationLimit) const {
    return spanLookup_.lookup(lattices, overlayWords, maxPerSpan, trailingInitials, continuationLimit);
}

// ---------------------------------------------------------------------------------------------------
// Sentence beam

double ATrackDecoder::personalBigramBoost(std::string_view previous, std::string_view next,
                                          const ATrackPairOverlay* userOverlay) const {
    // Without a word on both sides there is no pair to look up, so the boost is zero.
    if (previous.empty() || next.empty()) return 0;
    double overlayValue = 0;
    if (userOverlay) {
        // A pair deleted in the overlay also silences the file's entry for it; this test has to
        // come before the file is read.
        if (userOverlay->isBigramDeleted(previous, next)) return 0;
        overlayValue = userOverlay->bigramBoost(previous, next).value_or(0);
    }
    double fileValue = 0;
    if (bundle_.userBigram) {
        auto s = bundle_.userBigram->quantizedScore(previous, next);
        // The stored byte scales linearly to maxBoost: 255 gives all of it and 51 gives a fifth. A
        // stored 0 counts as no pair.
        if (s && *s != 0) fileValue = static_cast<double>(*s) / 255.0 * bundle_.userBigram->maxBoost();
    }
    // The stronger source wins and the two are not added, so a pair known to both is not rewarded
    // twice.
    return std::max(overlayValue, fileValue);
}

// Tries the probes in the order given and returns the first positive boost, not the largest over
// all probes. The order of contextProbes is therefore a priority.
double ATrackDecoder::preCaretBigramBoost(const std::vector<std::string>& contextProbes, std::string_view candidate,
                                          const ATrackPairOverlay* userOverlay) const {
    if (contextProbes.empty() || candidate.empty()) return 0;
    for (const auto& probe : contextProbes) {
        if (probe.empty()) continue;
        // A deletion rules out this probe only; later probes may still match, unlike in
        // personalBigramBoost, where it ends the lookup.
        if (userOverlay && userOverlay->isBigramDeleted(probe, candidate)) continue;
        double value = userOverlay ? userOverlay->bigramBoost(probe, candidate).value_or(0) : 0;
        if (bundle_.userBigram) {
            auto s = bundle_.userBigram->quantizedScore(probe, candidate);
            if (s && *s != 0) value = std::max(value, static_cast<double>(*s) / 255.0 * bundle_.userBigram->maxBoost());
        }
        if (value > 0) return value;
    }
    return 0;
}

// Scores one join by looking up its character pair here. The bulk loops look their pairs up in
// advance and go straight to the term-based scoring.
ATrackDecoder::JoinScore ATrackDecoder::joinScore(const SpanMatch& match, const BeamPath& path,
                                                  std::optional<char32_t> first,
                                                  const std::vector<std::string>& contextProbes,
                                                  const ATrackPairOverlay* userOverlay) const {
    std::optional<uint8_t> q;
    // q stays empty when the path has no last character, the word has no first one or there is no
    // pair table. pairJoinScore is told separately whether a last character exists, so that it can
    // tell a missing pair from a missing left side.
    if (path.lastScalar && bundle_.bigram && first) q = bundle_.bigram->quantizedScore(*path.lastScalar, *first);
    return pairJoinScore(match, path, q, contextProbes, userOverlay, hasPersonalPairs(userOverlay));
}

// Computed once per decode and passed down, so that the joins can skip personal lookups when
// neither source has anything to offer.
bool ATrackDecoder::hasPersonalPairs(const ATrackPairOverlay* userOverlay) const {
    return bundle_.userBigram || (userOverlay && !userOverlay->isEmpty());
}

ATrackDecoder::JoinScore ATrackDecoder::pairJoinScore(const SpanMatch& match, const BeamPath& path,
                                                      std::optional<uint8_t> q,
                                                      const std::vector<std::string>& contextProbes,
                                                      const ATrackPairOverlay* userOverlay, bool personalPairs) const {
    return termJoinScore(match, path, pairTerm(q, path.lastScalar.has_value()), contextProbes, userOverlay,
                         personalPairs);
}

BeamPath ATrackDecoder::appending(const SpanMatch& match, const BeamPath& path,
                                  const std::vector<std::string>& contextProbes,
                                  const ATrackPairOverlay* userOverlay) const {
    const JoinScore join = joinScore(match, path, firstScalar(match.word), contextProbes, userOverlay);
    return extendedPath(match, path, join.score, join.strong, lastScalar(match.word));
}

// Takes the first exact path when it is a two-syllable word plus one more segment with no link
// between them. If exactly one other exact path shares that first word and has a strongly linked
// last character, it is rescored and moved up. In all other cases the list is left as it was.
void ATrackDecoder::refineShortPhrase(std::vector<BeamPath>& paths) const {
    auto exact = std::find_if(paths.begin(), paths.end(), [](const BeamPath& p) { return !p.isSpatialCorrection; });
    if (exact == paths.end()) return;
    const BeamPath& p = *exact;
    if (p.segments.size() != 2 || p.segments[0].syllables.size() != 2 || p.hasStrongBigram || !p.lastScalar) return;
    auto c = lastScalar(p.segments[0].text);
    if (!c) return;
    if (!bundle_.bigram) return;  // without a pair table no sibling can show a link
    // A pair score of any size, even a weak one, counts as a link and ends the refinement.
    if (bundle_.bigram->quantizedScore(*c, *p.lastScalar)) return;
    // One exact word over the whole input is already a better explanation than two pieces, so no
    // sibling is lifted past it.
    if (std::any_of(paths.begin(), paths.end(),
                    [](const BeamPath& q) { return !q.isSpatialCorrection && q.segments.size() == 1; })) {
        return;
    }
    const double floor = bundle_.bigram->logProbFloor();
    std::optional<size_t> sibling;
    for (size_t k = 0; k < paths.size(); ++k) {
        const BeamPath& q = paths[k];
        if (q.isSpatialCorrection || !q.hasStrongBigram || q.segments.size() != 2 || !q.lastScalar) continue;
        if (q.segments[0] != p.segments[0]) continue;
        auto score = bundle_.bigram->quantizedScore(*c, *q.lastScalar);
        // The byte maps linearly onto the log scale, with 255 giving 0 and 0 giving the floor.
        // With a floor of -10, a score of 204 gives (1 - 0.8) * -10 = -2, which is then held
        // against strongPairFloor.
        if (!score || (1.0 - static_cast<double>(*score) / 255.0) * floor < Limits::strongPairFloor) continue;
        if (sibling) return;  // more than one: no clear choice
        sibling = k;
    }
    if (!sibling) return;
    // Copied before the erase, which destroys the original and also invalidates `p` and `exact`;
    // neither may be used from here on.
    BeamPath lifted = paths[*sibling];
    paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(*sibling));
    // Raises the score by the weighted distance from the table's floor to the strong-pair
    // threshold. If these were -10 and -4, the lift would be 6 times bigramLMWeight.
    lifted.score += (Limits::strongPairFloor - floor) * params_.bigramLMWeight;
    // Placed before the first path with a lower score and so behind equal ones, which keeps a
    // best-first list in order. If no path scores lower, it goes to the end.
    auto at = std::find_if(paths.begin(), paths.end(), [&](const BeamPath& q) { return q.score < lifted.score; });
    paths.insert(at, std::move(lifted));
}

ATrackDecoder::PhoneticDecode ATrackDecoder::decodeFullSyllables(std::span<const SyllableLattice> syllableLattices,
                                                                 const OverlayWords& overlayWords,
                                                                 const std::vector<std::string>& contextProbes,
                                                                 const ATrackPairOverlay* userOverlay, int64_t limit,
                                                                 const std::vector<SpanMatch>* completeSpan,
                                                                 DecodeCache* cache) const {
    // SIZE_MAX keeps every path of the final beam, so candidates are copies and the caller gets
    // the beam back whole.
    return decodeFullSyllables(syllableLattices, overlayWords, contextProbes, userOverlay, limit, completeSpan, cache,
                               SIZE_MAX);
}

// `limit` caps the candidates and `keptPaths` the paths handed back. Paths from index keptPaths on
// are moved into their candidates instead of copied, so a caller that wants only candidates passes
// 0.
ATrackDecoder::PhoneticDecode ATrackDecoder::decodeFullSyllables(std::span<const SyllableLattice> syllableLattices,
                                                                 const OverlayWords& overlayWords,
                                                                 const std::vector<std::string>& contextProbes,
                                                                 const ATrackPairOverlay* userOverlay, int64_t limit,
                                                                 const std::vector<SpanMatch>* completeSpan,
                                                                 DecodeCache* cache, size_t keptPaths) const {
    const size_t n = syllableLattices.size();
    if (n == 0) return {};
    // The last step keeps at least finalBeamWidth paths even under a narrow beam, since these
    // become the listed sentences.
    const int64_t finalWidth = std::max(params_.beamWidth, Limits::finalBeamWidth);
    // `filled` may own the rows and single words that the views and pointers below refer to, so it
    // has to live until the candidates are complete.
    BeamRows filled = fillBeamRows(syllableLattices, overlayWords, contextProbes, userOverlay, limit, finalWidth,
                                   completeSpan, cache);
    const auto& rows = filled.rows();
    std::vector<BeamPath>& last = filled.last;
    const std::vector<SpanMatch>* leadingSingles = &filled.leadingSingles();
    // The refinement looks for a two-syllable word followed by one more segment, which is the
    // shape of a three-syllable phrase. It runs before listing so that the candidates follow the
    // new order.
    if (n == 3) refineShortPhrase(last);

    // A negative limit becomes 0 here; cast directly, it would turn into a huge unsigned count.
    const size_t cap = limit < 0 ? 0 : static_cast<size_t>(limit);
    // The texts listed, as views into the rows, the single words and the candidates (which never
    // move, as the list is reserved for all it can hold): the final beam's and then, while fewer
    // than `cap` are listed, one per prefix sentence or single word.
    size_t offered = leadingSingles->size();
    // rows[l] holds sentences over the first l syllables, so the prefixes run from 2 to n - 1: for
    // n = 4 that is rows[2] and rows[3]. One-syllable prefixes come from leadingSingles instead.
    for (size_t l = 2; l + 1 <= n && n > 2; ++l) offered += rows[l].size();
    std::vector<ATrackCandidate> result;
    // The reservation is a correctness matter: short strings keep their characters inside the
    // string object, so a reallocation would leave views in seenTexts dangling. The final beam is
    // always pushed whole, hence the max: with 8 paths, cap 5 and 20 offered, room for 8 is
    // needed.
    result.reserve(std::max(last.size(), std::min(cap, last.size() + offered)));
    std::vector<std::string_view> seenTexts;
    seenTexts.reserve(last.size() + std::min(cap, offered));
    TextIndex seenIndex(last.size() + std::min(cap, offered));
    auto seenAt = [&](size_t position) { return seenTexts[position]; };
    auto insertSeen = [&](std::string_view text) {
        // A new text is recorded under position seenTexts.size(), so it must be pushed at once;
        // otherwise the index and the list drift apart and later comparisons read the wrong text.
        const bool inserted = seenIndex.find(text, seenTexts.size(), seenAt).second;
        if (inserted) seenTexts.push_back(text);
        return inserted;
    };
    // The final beam's paths not wanted back move into their candidates.
    for (size_t i = 0; i < last.size(); ++i) {
        result.push_back(i < keptPaths ? candidateFrom(last[i], static_cast<int64_t>(n), false)
                                       : candidateFrom(std::move(last[i]), static_cast<int64_t>(n), false));
        // The view is taken from the stored candidate and not from last[i], which may just have
        // been emptied by the move.
        insertSeen(result.back().text);
    }

    if (n > 2 && result.size() < cap) {
        // Sentences over a prefix pay prefixPenaltyPerSyllable for each syllable they leave out; only
        // those listed are built.
        // Each prefix text is hashed once, for both the look-up and the listing.
        struct Prefix {
            // Points into a row, so the rows must not change while prefixes are being listed.
            const BeamPath* path;
            size_t length;
            double score;
            size_t hash;
        };
        std::vector<Prefix> prefixes;
        // Longer prefixes are gathered first. As the sort below is stable, the longer one stays
        // ahead when two scores tie.
        for (size_t l = n - 1; l >= 2; --l) {
            for (const auto& path : rows[l]) {
                const size_t hash = std::hash<std::string_view>{}(path.text);
                // Only drops texts the final beam already shows. Equal texts among the prefixes
                // themselves all stay for now, so that the sort decides which of them is listed.
                if (seenIndex.containsHashed(hash, path.text, seenAt)) continue;
                // For n = 5 and l = 3, two syllables are left out and the penalty is charged
                // twice.
                const double score = path.score - Limits::prefixPenaltyPerSyllable * static_cast<double>(n - l);
                prefixes.push_back({&path, l, score, hash});
            }
        }
        std::stable_sort(prefixes.begin(), prefixes.end(),
                         [](const Prefix& a, const Prefix& b) { return scoreRanksBefore(a.score, b.score); });
        for (const auto& prefix : prefixes) {
            if (result.size() >= cap) break;
            const std::string_view text = prefix.path->text;
            auto isText = [&](size_t recorded) { return seenTexts[recorded] == text; };
            // Prefixes arrive best first, so the first insertion of a text is its best version and
            // later duplicates are skipped.
            const bool inserted = seenIndex.findHashed(prefix.hash, seenTexts.size(), isText).second;
            if (!inserted) continue;
            seenTexts.push_back(text);
            auto candidate = candidateFrom(*prefix.path, static_cast<int64_t>(prefix.length), false);
            // candidateFrom copied the path's raw score; the listed one must carry the prefix
            // penalty it was ranked by.
            candidate.score = prefix.score;
            result.push_back(std::move(candidate));
        }
    }

    // First-syllable words only fill places still free, in the order they were looked up, and are
    // not merged by score with the sentences above.
    for (const auto& match : *leadingSingles) {
        if (result.size() >= cap) break;
        if (!insertSeen(match.word)) continue;
        // Charged for each syllable after the first: for n = 4, three times. With n = 1 nothing is
        // deducted.
        const double score = match.score - Limits::singleWordPenaltyPerSyllable * (static_cast<double>(n) - 1.0);
        result.push_back({match.word, match.syllables, score, match.isSpatialCorrection, 1, false, {}});
    }
    // Needed when the final beam alone exceeds the cap, since it was pushed without checking. The
    // views in seenTexts are no longer read at this point.
    if (result.size() > cap) result.resize(cap);
    // Drops exactly the paths that were moved from above, so the caller never receives emptied
    // ones.
    if (last.size() > keptPaths) last.resize(keptPaths);
    return {std::move(last), std::move(result)};
}

}  // namespace pinloom

namespace pinloom {

// ---------------------------------------------------------------------------------------------------
// Entry points

namespace {

// No preceding context gives an empty list, for which preCaretBigramBoost returns 0.
std::vector<std::string> probesOf(std::optional<std::string_view> precedingContext) {
    if (!precedingContext) return {};
    return UserBigramHash::trailingContextProbes(*precedingContext);
}

// The segments are left empty, as the candidate is a single word and not a joined sentence.
ATrackCandidate candidateFrom(const SpanMatch& match, int64_t consumed) {
    return {match.word, match.syllables, match.score, match.isSpatialCorrection, consumed, false, {}};
}

}  // namespace

std::vector<ATrackCandidate> ATrackDecoder::decode(std::span<const SyllableLattice> syllableLattices,
                                                   const std::vector<ScoredKeyCandidate>& trailingInitialCandidates,
                                                   const OverlayWords& overlayWords,
                                                   std::optional<std::string_view> precedingContext,
                                                   const ATrackPairOverlay* userOverlay, int64_t limit,
                                                   DecodeCache* cache) const {
    // A limit below 1 ends here, so the decodes below receive a positive one from this entry
    // point.
    if (syllableLattices.empty() || limit < 1) return {};
    const auto probes = probesOf(precedingContext);
    if (!trailingInitialCandidates.empty()) {
        return decodeTrailingInitial(syllableLattices, trailingInitialCandidates, overlayWords, probes, userOverlay,
                                     limit, nullptr, cache)
            .candidates;
    }
    // keptPaths is 0 because only the candidates are returned; the whole final beam is moved into
    // them.
    return decodeFullSyllables(syllableLattices, overlayWords, probes, userOverlay, limit, nullptr, cache, 0)
        .candidates;
}

// Fills two lists: phonetic candidates, if wanted, and prefixCandidates, whose character count
// equals the number of syllables. One lookup over the whole input serves both, and the beam is
// reused for the second list.
ATrackDecodeOutput ATrackDecoder::decodeFrame(std::span<const SyllableLattice> syllableLattices,
                                              const std::vector<ScoredKeyCandidate>& trailingInitialCandidates,
                                              bool showsPhonetic, const OverlayWords& overlayWords,
                                              std::optional<std::string_view> precedingContext,
                                              const ATrackPairOverlay* userOverlay, int64_t limit,
                                              DecodeCache* cache) const {
    const size_t n = syllableLattices.size();
    if (n == 0) return {};
    const auto probes = probesOf(precedingContext);

    std::vector<ScoredKeyCandidate> trailing;
    int64_t maxPerSpan = Limits::frameSpanWords;
    int64_t continuationLimit = 0;
    if (showsPhonetic) {
        trailing = trailingInitialCandidates;
        // With no pending initial, the same matches feed the full-syllable decode as its
        // whole-input words, so enough are requested for the beam width and the caller's limit.
        if (trailing.empty()) maxPerSpan = std::max({params_.beamWidth, Limits::phoneticFrameSpanWords, limit});
        // Short inputs get a tighter bound on how many continuations of the whole span are
        // fetched.
        continuationLimit = n < Limits::shortInputSyllables ? std::min(limit, Limits::shortInputContinuations) : limit;
    }
    SpanLookup whole = spanLookup_.lookup(syllableLattices, overlayWords, maxPerSpan, trailing, continuationLimit);

    ATrackDecodeOutput output;
    std::vector<BeamPath> finalBeam;
    if (showsPhonetic && trailing.empty()) {
        // Keeps as many paths as the prefix list below can examine; the rest may be moved into the
        // phonetic candidates.
        auto decoded = decodeFullSyllables(syllableLattices, overlayWords, probes, userOverlay, limit, &whole.matches,
                                           cache, Limits::frameListedPaths);
        finalBeam = std::move(decoded.paths);
        output.phoneticCandidates = std::move(decoded.candidates);
    } else if (showsPhonetic) {
        auto decoded =
            decodeTrailingInitial(syllableLattices, trailing, overlayWords, probes, userOverlay, limit, &whole, cache);
        finalBeam = std::move(decoded.paths);
        output.phoneticCandidates = std::move(decoded.candidates);
    } else if (n > 1) {
        // Without phonetic candidates only the beam is needed, to supply sentences for
        // prefixCandidates. A single syllable skips it, since its words are already in
        // whole.matches.
        const int64_t w = width();
        finalBeam = fillBeamRows(syllableLattices, overlayWords, probes, userOverlay, w, w, &whole.matches, cache).last;
    }

    const int64_t length = static_cast<int64_t>(n);
    for (const auto& match : whole.matches) {
        if (output.prefixCandidates.size() >= Limits::framePrefixCandidates) break;
        // Keeps words with one character per syllable: for three syllables, a three-character word
        // passes and a two-character one does not.
        if (characterCount(match.word) == length) output.prefixCandidates.push_back(candidateFrom(match, length));
    }
    if (n != 1) {
        const size_t fromMatches = output.prefixCandidates.size();
        // The trailing-initial and beam-only routes can return more paths than this, so the bound
        // is applied again here.
        for (size_t k = 0; k < std::min(Limits::frameListedPaths, finalBeam.size()); ++k) {
            auto& path = finalBeam[k];
            if (characterCount(path.text) != length) continue;
            // A sentence needs some support: a multi-syllable word, a strong pair or segments that
            // are all the user's own. A mere string of unrelated single characters is left out.
            if (!path.containsMultiSyllableWord && !path.hasStrongBigram && !path.allUserSegments) continue;
            // Compares only with the entries that came from whole.matches, and on syllables as
            // well as text, so the same characters under another reading are still listed.
            const bool listed = std::any_of(
                output.prefixCandidates.begin(),
                output.prefixCandidates.begin() + static_cast<std::ptrdiff_t>(fromMatches),
                [&](const ATrackCandidate& c) { return c.text == path.text && c.syllables == path.syllables; });
            // Empties the path in finalBeam, which is not read for this index again.
            if (!listed) output.prefixCandidates.push_back(candidateFrom(std::move(path), length, false));
        }
    }
    return output;
}

namespace {

// A sentence extended by a word or a top character of the pending initial key. Its text is its
// path's text and its tail, never joined until it becomes a candidate.
struct TrailingExtension {
    // A view into a continuation's word or a top character's text; that owner must outlive the
    // extension.
    std::string_view tail;
    size_t hash;  // of the text, spread
    double score;
    bool correction;
    const BeamPath* path;
    const SpanMatch* match;  // null for a top character
    // Indexes both topChars and characters, which therefore have to stay parallel. It is 0 and
    // unused when `match` is set.
    size_t entry;  // the top character, without a match
};

// The places in `extensions` of the `k` best, best first, one per text: the higher score kept, the
// exact reading on a tie (as pruneBeam without preferring exact readings). The list is the thread's
// own, valid until its next call.
std::span<const size_t> survivingExtensions(const std::vector<TrailingExtension>& extensions, int64_t k) {
    thread_local std::vector<size_t> kept;
    kept.clear();
    kept.reserve(extensions.size());
    thread_local TextIndex index;  // its table is kept for the thread's next decode
    index.reset(extensions.size());
    auto compareText = [](const TrailingExtension& x, const TrailingExtension& y) {
        return compareJoined(x.path->text, x.tail, y.path->text, y.tail);
    };
    for (size_t x = 0; x < extensions.size(); ++x) {
        const TrailingExtension& added = extensions[x];
        auto [position, inserted] = index.findHashed(added.hash, kept.size(), [&](size_t recorded) {
            const TrailingExtension& old = extensions[kept[recorded]];
            // Lengths are compared first as the cheap test. The texts are then compared as joined,
            // because the same text can be split differently: "ab" + "c" equals "a" + "bc".
            return old.path->text.size() + old.tail.size() == added.path->text.size() + added.tail.size() &&
                   compareText(old, added) == 0;
        });
        if (inserted) {
            kept.push_back(x);
            continue;
        }
        const TrailingExtension& old = extensions[kept[position]];
        bool replace;
        if (old.correction == added.correction) {
            // On equal scores between extensions of the same kind, the earlier one stays.
            replace = added.score > old.score;
        } else if (added.score == old.score) {
            replace = !added.correction;
        } else {
            replace = added.score > old.score;
        }
        // Replaces in place: the text is the same, so the position recorded in the index remains
        // right.
        if (replace) kept[position] = x;
    }
    auto ranksBefore = [&](size_t a, size_t b) {
        const TrailingExtension& x = extensions[a];
        const TrailingExtension& y = extensions[b];
        if (scoreRanksBefore(x.score, y.score)) return true;
        if (scoreRanksBefore(y.score, x.score)) return false;
        // Kept texts are distinct, so comparing them settles every score tie and the order does
        // not depend on how nth_element shuffles.
        return compareText(x, y) < 0;
    };
    const size_t keep = std::min(kept.size(), k < 0 ? size_t(0) : static_cast<size_t>(k));
    const auto head = kept.begin() + static_cast<std::ptrdiff_t>(keep);
    // Moves the best `keep` entries to the front without ordering the rest, so only those need a
    // full sort. When nothing is cut off, this step is skipped.
    if (head != kept.end()) std::nth_element(kept.begin(), head, kept.end(), ranksBefore);
    std::sort(kept.begin(), head, ranksBefore);
    return std::span<const size_t>(kept).first(keep);
}

// The candidate an extension of a sentence over all `n` syllables reads as; `topChars` and
// `characters` are the pending key's top characters and their texts.
ATrackCandidate candidateFrom(const TrailingExtension& x, const std::vector<ATrackInitialCharTable::Entry>& topChars,
                              const std::vector<std::string>& characters, size_t n) {
    const BeamPath& path = *x.path;
    ATrackCandidate candidate;
    // Reserving before the assignment lets the path's text and the tail share one allocation where
    // possible.
    candidate.text.reserve(path.text.size() + x.tail.size());
    candidate.text = path.text;
    candidate.text += x.tail;
    candidate.syllables.reserve(path.syllables.size() + (x.match ? x.match->syllables.size() : 1));
    candidate.syllables = path.syllables;
    candidate.segments.reserve(path.segments.size() + 1);
    candidate.segments = path.segments;
    if (x.match) {
        candidate.syllables.insert(candidate.syllables.end(), x.match->syllables.begin(), x.match->syllables.end());
        candidate.segments.push_back({x.match->word, x.match->syllables});
    } else {
        // A top character brings a single syllable of its own, while a matched word brings all the
        // syllables it covers, including the pending one.
        const uint16_t syllable = topChars[x.entry].syllableID;
        candidate.syllables.push_back(syllable);
        candidate.segments.push_back({characters[x.entry], {syllable}});
    }
    candidate.score = x.score;
    candidate.isSpatialCorrection = x.correction;
    // Counts only the complete syllables; the pending key is reported through
    // consumesTrailingInitial.
    candidate.consumedSyllableCount = static_cast<int64_t>(n);
    candidate.consumesTrailingInitial = true;
    return candidate;
}

}  // namespace

// Gathers extensions from three sources: words over the whole input and the pending key, row
// sentences followed by a word that covers the last few syllables and the key, and full sentences
// followed by a top character. All compete in one pruning, and the final beam is handed back
// unextended.
ATrackDecoder::PhoneticDecode ATrackDecoder::decodeTrailingInitial(
    std::span<const SyllableLattice> syllableLattices, const std::vector<ScoredKeyCandidate>& trailingInitials,
    const OverlayWords& overlayWords, const std::vector<std::string>& contextProbes,
    const ATrackPairOverlay* userOverlay, int64_t limit, const SpanLookup* completeSpan, DecodeCache* cache) const {
    const size_t n = syllableLattices.size();
    if (n == 0) return {};
    const int64_t w = width();
    const int64_t k = std::min(w, limit);
    // Declared at function level because extensions keep pointers to its continuations until the
    // candidates are built.
    SpanLookup ownWhole;
    if (!completeSpan) {
        const int64_t continuationLimit =
            n < Limits::shortInputSyllables ? std::min(k, Limits::shortInputContinuations) : k;
        ownWhole = spanLookup_.lookup(syllableLattices, overlayWords, w, trailingInitials, continuationLimit);
    }
    const SpanLookup& whole = completeSpan ? *completeSpan : ownWhole;
    BeamRows filled =
        fillBeamRows(syllableLattices, overlayWords, contextProbes, userOverlay, w, w, &whole.matches, cache);
    const auto& rows = filled.rows();
    const std::vector<RowKeys>* rowKeys = &filled.rowKeys();
    std::vector<BeamPath>& finals = filled.last;

    // Every extension is scored first; only the k that survive the pruning become candidates.
    // `pathHash` is the path text's part hash.
    // The lists keep their storage for the thread's next decode.
    thread_local std::vector<TrailingExtension> extensions;
    extensions.clear();
    // A tail's part hash and the power of the base its length shifts the path's hash by.
    struct TailHash {
        uint64_t hash;
        uint64_t power;
    };
    auto tailHash = [](std::string_view tail) { return TailHash{partHash(tail), partPower(tail.size())}; };
    auto add = [&](const BeamPath& path, uint64_t pathHash, std::string_view tail, TailHash tailKey, double score,
                   bool correction, const SpanMatch* match, size_t entry) {
        // Combines the parts into the hash of the joined text without joining them: the path's
        // hash is shifted by the tail's length and the tail's hash added. Different splits of one
        // text thus meet in the same index entry.
        const size_t hash = spreadHash(pathHash * tailKey.power + tailKey.hash);
        extensions.push_back({tail, hash, score, correction, &path, match, entry});
    };
    const bool personalPairs = hasPersonalPairs(userOverlay);
    auto addAppending = [&](const SpanMatch& match, const BeamPath& path, uint64_t pathHash, TailHash matchKey,
                            std::optional<uint8_t> q) {
        const double score = termJoinScore(match, path, pairTerm(q, path.lastScalar.has_value()), contextProbes,
                                           userOverlay, personalPairs)
                                 .score;
        // A correction on either side makes the whole extension a correction.
        add(path, pathHash, match.word, matchKey, score, path.isSpatialCorrection || match.isSpatialCorrection, &match,
            0);
    };

    // Extensions store its address, so it has to be a named local that lasts to the end of the
    // decode.
    const BeamPath root = BeamPath::root();
    for (const auto& continuation : whole.continuations) {
        // The path hash is 0, so the joined hash comes down to the word's own.
        addAppending(continuation, root, 0, tailHash(continuation.word), std::nullopt);
    }
    // Kept outside the loop because extensions point at these matches; a vector local to one
    // iteration would be gone before pruning.
    std::vector<SpanMatch> tails[Limits::trailingTailSyllables];
    // Row n - i is paired with words over the last i syllables: for n = 4 and i = 1, rows[3] and
    // the fourth syllable. The bound i < n leaves the whole input to the continuations handled
    // above.
    for (size_t i = 1; i <= Limits::trailingTailSyllables && i < n; ++i) {
        const auto& before = rows[n - i];
        if (before.empty()) continue;
        tails[i - 1] = spanLookup_
                           .lookup(syllableLattices.subspan(n - i, i), overlayWords, 0, trailingInitials,
                                   Limits::tailContinuations)
                           .continuations;
        const auto& continuations = tails[i - 1];
        // Pair scores looked up once per distinct last character of the paths and first character
        // of the continuations.
        const RowKeys& beforeKeys = (*rowKeys)[n - i];
        const std::vector<char32_t>& lastChars = beforeKeys.lastChars;
        const std::vector<size_t>& lastCharOf = beforeKeys.lastCharOf;
        const auto [firstChars, firstCharOf] =
            distinctFirstScalars(continuations, [](const SpanMatch& match) -> std::string_view { return match.word; });
        const size_t firstCount = firstChars.size();
        // One flat table with a row per last character and a column per first character. With 5
        // first characters, last character 2 fills cells 10 to 14.
        std::vector<std::optional<uint8_t>> pairScores(lastChars.size() * firstCount);
        if (bundle_.bigram) {
            for (size_t c = 0; c < lastChars.size(); ++c) {
                pairScoresAfter(lastChars[c], firstChars, std::span(pairScores).subspan(c * firstCount, firstCount),
                                cache);
            }
        }
        std::vector<TailHash> wordKeys;
        wordKeys.reserve(continuations.size());
        for (const auto& continuation : continuations) wordKeys.push_back(tailHash(continuation.word));
        for (size_t b = 0; b < before.size(); ++b) {
            const auto& path = before[b];
            const uint64_t pathHash = beforeKeys.textHashes[b];
            for (size_t m = 0; m < continuations.size(); ++m) {
                // A path or word without the needed character has no cell in the table, so its key
                // must not be used as an index.
                const std::optional<uint8_t> q = path.lastScalar && firstCharOf[m] != kNoScalar
                                                     ? pairScores[lastCharOf[b] * firstCount + firstCharOf[m]]
                                                     : std::nullopt;
                addAppending(continuations[m], path, pathHash, wordKeys[m], q);
            }
        }
    }

    std::vector<ATrackInitialCharTable::Entry> topChars;
    std::vector<std::string> characters;
    if (bundle_.initialTopChars && !finals.empty() && !trailingInitials.empty()) {
        // An exact key names the initial; otherwise the likeliest key stands in, as a correction.
        auto chosen = std::find_if(trailingInitials.begin(), trailingInitials.end(),
                                   [](const ScoredKeyCandidate& t) { return t.isExactKey; });
        const ScoredKeyCandidate& t = chosen != trailingInitials.end() ? *chosen : trailingInitials.front();
        topChars = bundle_.initialTopChars->entries(t.key);
        // Extensions hold views of these strings, and short ones live inside the string objects,
        // so the vector must never reallocate while it is filled below.
        characters.reserve(topChars.size());
        // Pair scores looked up once per distinct last character of the sentences and top character.
        const auto [lastChars, lastCharOf] = distinctLastScalars(finals);
        std::vector<char32_t> topScalars;
        topScalars.reserve(topChars.size());
        for (const auto& entry : topChars) topScalars.push_back(entry.scalar);
        const size_t topCount = topScalars.size();
        std::vector<std::optional<uint8_t>> pairScores(lastChars.size() * topCount);
        if (bundle_.bigram) {
            for (size_t c = 0; c < lastChars.size(); ++c) {
                pairScoresAfter(lastChars[c], topScalars, std::span(pairScores).subspan(c * topCount, topCount), cache);
            }
        }
        std::vector<uint64_t> finalHashes;
        finalHashes.reserve(finals.size());
        for (const auto& p : finals) finalHashes.push_back(partHash(p.text));
        for (size_t e = 0; e < topChars.size(); ++e) {
            const auto& entry = topChars[e];
            characters.push_back(unicode::fromScalar(entry.scalar));
            const std::string& character = characters.back();
            const TailHash characterKey = tailHash(character);
            for (size_t f = 0; f < finals.size(); ++f) {
                const auto& p = finals[f];
                double bigramTerm = 0;
                bool found = false;
                if (p.lastScalar && bundle_.bigram) {
                    if (auto q = pairScores[lastCharOf[f] * topCount + e]) {
                        // A score of 255 costs nothing and 0 costs the full pairFloor_, with a
                        // linear scale between.
                        bigramTerm = (1.0 - static_cast<double>(*q) / 255.0) * pairFloor_;
                        found = true;
                    }
                }
                const std::string_view previous = p.lastSegment ? std::string_view(*p.lastSegment) : std::string_view();
                const double boost = personalPairs ? personalBigramBoost(previous, character, userOverlay) : 0.0;
                // Applies only to sentences that have a last character; without one there is no
                // link to miss, and bigramTerm stays 0.
                if (p.lastScalar && !found) {
                    // A character the pair table does not link to the sentence needs the user's own pair.
                    if (!(boost > 0)) continue;
                    // The user's pair admits the character, but the link is still charged at the
                    // table's floor, or at the fixed penalty when there is no table.
                    bigramTerm = bundle_.bigram ? bundle_.bigram->logProbFloor() : params_.missingBigramPenalty;
                }
                // Adds the sentence, the key's own score, the weighted pair term and the personal
                // boost, then a frequency cost: a frequency of 255 adds nothing and 0 adds the
                // full weighted floor.
                const double score = p.score + t.score + Limits::topCharPairWeight * bigramTerm + boost +
                                     Limits::frequencyLogProbFloor * Limits::topCharFrequencyWeight *
                                         (1.0 - static_cast<double>(entry.frequency) / 255.0);
                add(p, finalHashes[f], character, characterKey, score, p.isSpatialCorrection || !t.isExactKey, nullptr,
                    e);
            }
        }
    }

    // Works on indices into `extensions`, so that list must not change until the loop below has
    // built the candidates.
    const std::span<const size_t> kept = survivingExtensions(extensions, k);
    PhoneticDecode result;
    result.candidates.reserve(kept.size());
    for (const size_t x : kept) result.candidates.push_back(candidateFrom(extensions[x], topChars, characters, n));
    // Moved only now, since the extensions' path pointers refer to elements of `finals` while
    // candidates are built.
    result.paths = std::move(finals);
    return result;
}

}  // namespace pinloom

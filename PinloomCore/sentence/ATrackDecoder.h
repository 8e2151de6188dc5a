// The phonetic track of the candidate bar: reads typed double-pinyin syllables as Chinese words and
// sentences. Its span look-up (ATrackSpanLookup) finds the words of a run of syllables in the main and
// personal tries and the personal overlay; a beam over syllable positions joins span words into
// sentences with bigram and personal-pair terms. A plain value with no state between calls; any
// thread may use its copy.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "PinloomCore/model/ScoredSyllableCandidate.h"
#include "PinloomCore/model/ScoringConfig.h"
#include "PinloomCore/sentence/ATrackDictionaries.h"
#include "PinloomCore/sentence/ATrackSpanLookup.h"
#include "PinloomCore/sentence/SpatialPath.h"
#include "PinloomCore/sentence/SyllableIDList.h"

namespace pinloom {

class DictionaryBundle;

struct ATrackSegment {
    std::string text;
    SyllableIDList syllables;
    bool operator==(const ATrackSegment&) const = default;
};

struct ATrackCandidate {
    std::string text;
    SyllableIDList syllables;
    double score = 0;
    bool isSpatialCorrection = false;
    int64_t consumedSyllableCount = 0;
    bool consumesTrailingInitial = false;  // also covers the pending initial key
    std::vector<ATrackSegment> segments;  // empty for a word taken straight from a span
    bool operator==(const ATrackCandidate&) const = default;
};

struct BeamPath {
    std::string text;
    SyllableIDList syllables;
    std::vector<ATrackSegment> segments;
    std::optional<char32_t> lastScalar;
    std::optional<std::string> lastSegment;
    double score = 0;
    bool isSpatialCorrection = false;
    bool containsMultiSyllableWord = false;
    bool hasStrongBigram = false;
    bool allUserSegments = true;

    // The empty sentence every beam starts from.
    static BeamPath root() { return BeamPath{}; }
    bool operator==(const BeamPath&) const = default;
};

struct ATrackDecodeOutput {
    std::vector<ATrackCandidate> prefixCandidates;  // read the whole input, one character per syllable
    std::vector<ATrackCandidate> phoneticCandidates;  // empty unless phonetic candidates were asked for
    bool operator==(const ATrackDecodeOutput&) const = default;
};

class ATrackDecoder {
public:
    using SpanLookup = SpanWords;
    struct PhoneticDecode {
        std::vector<BeamPath> paths;  // the beam's paths over all syllables
        std::vector<ATrackCandidate> candidates;
        bool operator==(const PhoneticDecode&) const = default;
    };
    struct BeamHistory {
        std::vector<std::vector<BeamPath>> beams;  // entry k: paths over exactly the first k syllables
        std::vector<SpanMatch> leadingSingles;  // the words of the first syllable alone
    };
    class SentenceBeam;
    class DecodeCache;

    ATrackDecoder(ATrackDictionaries bundle, SpatialScoringParameters params);
    // Reads the bundle's tries and pair tables (shared, so they stay open as long as the decoder).
    ATrackDecoder(const DictionaryBundle& bundle, SpatialScoringParameters params);

    const ATrackDictionaries& bundle() const { return bundle_; }
    const SpatialScoringParameters& params() const { return params_; }

    // Words of one span of syllables (one lattice per syllable, at least one), as ATrackSpanLookup finds them.
    SpanLookup lookupSpan(std::span<const SyllableLattice> lattices, const OverlayWords& overlayWords,
                          int64_t maxPerSpan, const std::vector<ScoredKeyCandidate>& trailingInitials,
                          int64_t continuationLimit) const;

    // Whole sentences first, then sentences over a prefix of the input, then words of the first syllable.
    PhoneticDecode decodeFullSyllables(std::span<const SyllableLattice> syllableLattices,
                                       const OverlayWords& overlayWords, const std::vector<std::string>& contextProbes,
                                       const ATrackPairOverlay* userOverlay, int64_t limit,
                                       const std::vector<SpanMatch>* completeSpan = nullptr,
                                       DecodeCache* cache = nullptr) const;
    BeamHistory buildBeamHistory(std::span<const SyllableLattice> syllableLattices, const OverlayWords& overlayWords,
                                 const std::vector<std::string>& contextProbes, const ATrackPairOverlay* userOverlay,
                                 int64_t leadingLimit, int64_t finalWidth,
                                 const std::vector<SpanMatch>* completeSpan = nullptr) const;
    BeamPath appending(const SpanMatch& match, const BeamPath& path, const std::vector<std::string>& contextProbes,
                       const ATrackPairOverlay* userOverlay) const;
    double personalBigramBoost(std::string_view previous, std::string_view next,
                               const ATrackPairOverlay* userOverlay) const;
    double preCaretBigramBoost(const std::vector<std::string>& contextProbes, std::string_view candidate,
                               const ATrackPairOverlay* userOverlay) const;
    // One path per text (exact readings kept over corrected ones when preferred), best first.
    static std::vector<BeamPath> pruneBeam(const std::vector<BeamPath>& paths, int64_t width, bool preferExact);
    static std::vector<BeamPath> pruneBeam(std::vector<BeamPath>&& paths, int64_t width, bool preferExact);
    // Three syllables read as a two-syllable word plus an unlinked character: lifts the one sibling
    // whose last character links to the word.
    void refineShortPhrase(std::vector<BeamPath>& paths) const;

    // The ranked phonetic candidates of the composition. With a cache, the beam rows and span words
    // over the syllables unchanged since its last use are reused; the results are the same.
    std::vector<ATrackCandidate> decode(std::span<const SyllableLattice> syllableLattices,
                                        const std::vector<ScoredKeyCandidate>& trailingInitialCandidates,
                                        const OverlayWords& overlayWords,
                                        std::optional<std::string_view> precedingContext,
                                        const ATrackPairOverlay* userOverlay, int64_t limit,
                                        DecodeCache* cache = nullptr) const;
    ATrackDecodeOutput decodeFrame(std::span<const SyllableLattice> syllableLattices,
                                   const std::vector<ScoredKeyCandidate>& trailingInitialCandidates, bool showsPhonetic,
                                   const OverlayWords& overlayWords, std::optional<std::string_view> precedingContext,
                                   const ATrackPairOverlay* userOverlay, int64_t limit,
                                   DecodeCache* cache = nullptr) const;
    // Sentences that end in a word beginning with a syllable of the pending initial key.
    PhoneticDecode decodeTrailingInitial(std::span<const SyllableLattice> syllableLattices,
                                         const std::vector<ScoredKeyCandidate>& trailingInitials,
                                         const OverlayWords& overlayWords,
                                         const std::vector<std::string>& contextProbes,
                                         const ATrackPairOverlay* userOverlay, int64_t limit,
                                         const SpanLookup* completeSpan = nullptr, DecodeCache* cache = nullptr) const;

private:
    int64_t width() const;
    // As the public form, but only the first `keptPaths` paths of the final beam come back; the
    // others move into their candidates.
    PhoneticDecode decodeFullSyllables(std::span<const SyllableLattice> syllableLattices,
                                       const OverlayWords& overlayWords, const std::vector<std::string>& contextProbes,
                                       const ATrackPairOverlay* userOverlay, int64_t limit,
                                       const std::vector<SpanMatch>* completeSpan, DecodeCache* cache,
                                       size_t keptPaths) const;
    // What extending a beam row reads of its paths besides the paths, made once with the row: the
    // polynomial hashes of their texts and their distinct last characters.
    struct RowKeys {
        std::vector<uint64_t> textHashes;
        std::vector<char32_t> lastChars;  // distinct, in first-seen order
        std::vector<size_t> lastCharOf;  // per path, its index in lastChars (0 for a path without one)
    };
    struct BeamRows;
    // The beam rows over the first 0 .. n-1 syllables at least (entry 0 the root; the cache's rows are
    // reused where its input is unchanged), their keys, the words of the first syllable alone, and
    // the beam over all n (pruned to `finalWidth`, with `completeSpan` as the words of the whole input
    // when given).
    BeamRows fillBeamRows(std::span<const SyllableLattice> syllableLattices, const OverlayWords& overlayWords,
                          const std::vector<std::string>& contextProbes, const ATrackPairOverlay* userOverlay,
                          int64_t leadingLimit, int64_t finalWidth, const std::vector<SpanMatch>* completeSpan,
                          DecodeCache* cache) const;
    // The score of a path extended by a word, and whether the join is a strong link.
    struct JoinScore {
        double score = 0;
        bool strong = false;
    };
    // The pair table's term of a join, and whether the table holds the pair.
    struct PairTerm {
        double term = 0;
        bool found = false;
    };
    // `path` extended by `match` (`first` is the first scalar of the match's word).
    JoinScore joinScore(const SpanMatch& match, const BeamPath& path, std::optional<char32_t> first,
                        const std::vector<std::string>& contextProbes, const ATrackPairOverlay* userOverlay) const;
    // The same with the pair table's score of the join (`q`, looked up by the caller); the personal
    // pairs are looked up only when `personalPairs` (as hasPersonalPairs says).
    JoinScore pairJoinScore(const SpanMatch& match, const BeamPath& path, std::optional<uint8_t> q,
                            const std::vector<std::string>& contextProbes, const ATrackPairOverlay* userOverlay,
                            bool personalPairs) const;
    // The pair term of a join whose pair score is `q`; 0 (not found) for a path with no last character.
    PairTerm pairTerm(std::optional<uint8_t> q, bool pathHasLast) const;
    // The same as pairJoinScore with the pair term already known.
    JoinScore termJoinScore(const SpanMatch& match, const BeamPath& path, PairTerm pair,
                            const std::vector<std::string>& contextProbes, const ATrackPairOverlay* userOverlay,
                            bool personalPairs) const;
    // The pair table's scores of `first` before each of `seconds`, through the cache when there is one.
    void pairScoresAfter(char32_t first, std::span<const char32_t> seconds, std::span<std::optional<uint8_t>> scores,
                         DecodeCache* cache) const;
    // Whether a personal pair can change a join: there is a compiled pair table or a non-empty overlay.
    bool hasPersonalPairs(const ATrackPairOverlay* userOverlay) const;
    struct PendingRow;
    // Extends every base by every match, adds the results to `target` and prunes it to `width`
    // preferring exact readings, as pruneBeam would; the row's paths are built only once all its
    // spans are offered, and only for the extensions it keeps. Pair scores come through the cache
    // when there is one. `baseKeys` are the bases' row keys.
    void extendBeam(PendingRow& target, const std::vector<BeamPath>& bases, const RowKeys& baseKeys,
                    std::span<const SpanMatch> matches, int64_t width, const std::vector<std::string>& contextProbes,
                    const ATrackPairOverlay* userOverlay, DecodeCache* cache) const;

    ATrackDictionaries bundle_;
    SpatialScoringParameters params_;
    // The pair table's floor (0 without a table) and the term a pair it lacks is charged, read once
    // rather than for every extension.
    double pairFloor_ = 0;
    double missingPairTerm_ = 0;
    ATrackSpanLookup spanLookup_;
};

// What one caller's successive decodes over a growing input share: the beam rows and the span words
// over the leading syllables that stayed the same. It is tied to one decoder, one set of personal
// words and pairs and one context; the owner clears it when the personal data changes in place (a
// different decoder, overlay object or context clears it by itself; a new context or overlay object
// keeps the pair table's scores, which only the decoder decides). One thread at a time.
class ATrackDecoder::DecodeCache {
public:
    DecodeCache() = default;
    DecodeCache(const DecodeCache&) = delete;
    DecodeCache& operator=(const DecodeCache&) = delete;
    void clear();

private:
    friend class ATrackDecoder;
    // Makes the cache describe `lattices` with the given inputs; returns how many leading lattices
    // are unchanged since the last use.
    size_t prepare(const ATrackDecoder* decoder, const OverlayWords* overlayWords, const ATrackPairOverlay* userOverlay,
                   const std::vector<std::string>& probes, std::span<const SyllableLattice> lattices);
    // The pair table's scores of `first` before each of `seconds` (best distinct; scores[i] for seconds[i]),
    // each remembered while its slot is not taken by another pair.
    void pairScores(const ATrackBigramTable& table, char32_t first, std::span<const char32_t> seconds,
                    std::span<std::optional<uint8_t>> scores);

    const ATrackDecoder* decoder_ = nullptr;
    const OverlayWords* overlayWords_ = nullptr;
    const ATrackPairOverlay* userOverlay_ = nullptr;
    std::vector<std::string> probes_;
    std::vector<SyllableLattice> lattices_;  // an input the rows and spans below are valid for
    std::vector<std::vector<BeamPath>> rows_;  // entry k: the beam over the first k syllables of it
    std::vector<RowKeys> rowKeys_;  // entry k: the keys of rows_[k]
    size_t validRows_ = 0;  // rows 1 .. validRows_ are complete
    // (first syllable, syllable count, words kept) -> the span's words
    std::map<std::tuple<size_t, size_t, int64_t>, std::vector<SpanMatch>> spans_;
    struct PairSlot {
        uint64_t key = 0;  // first << 32 | second
        int16_t score = -1;  // -1: not in the table
        bool used = false;
    };
    const ATrackBigramTable* pairTable_ = nullptr;  // the table the pair scores below are from
    std::vector<PairSlot> pairScores_;  // empty until the first look-up
    std::vector<char32_t> missedSeconds_;  // a look-up's pairs not remembered, and their places
    std::vector<size_t> missedAt_;
    std::vector<std::optional<uint8_t>> missedScores_;
};

// Characters as the user sees them (grapheme clusters).
int64_t characterCount(std::string_view text);

}  // namespace pinloom

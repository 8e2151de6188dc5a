// The span look-up of the A-track decoder: the words that read one run of typed syllables, found in
// the main and personal word tries and the personal overlay and scored for the sentence beam. The
// decoder keeps one and asks it for every span of its beam rows. A plain value; any thread may use its copy.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "PinloomCore/model/ScoredSyllableCandidate.h"
#include "PinloomCore/model/ScoringConfig.h"
#include "PinloomCore/sentence/ATrackDictionaries.h"
#include "PinloomCore/sentence/SpatialPath.h"
#include "PinloomCore/sentence/SyllableIDList.h"

namespace pinloom {

struct SpanMatch {
    std::string word;
    SyllableIDList syllables;
    double score = 0;
    bool isSpatialCorrection = false;
    bool isUserWord = false;  // from the personal trie or overlay, or with personal usage
    bool operator==(const SpanMatch&) const = default;
};

struct SpanWords {
    std::vector<SpanMatch> matches;  // words reading exactly the span, best first
    std::vector<SpanMatch> continuations;  // words reading the span plus one syllable of a trailing key
    bool operator==(const SpanWords&) const = default;
};

class ATrackSpanLookup {
public:
    // Reads the dictionaries' two word tries (either may be absent) with the parameters' weights and width.
    ATrackSpanLookup(const ATrackDictionaries& dictionaries, const SpatialScoringParameters& params);

    // Words of one span of syllables (one lattice per syllable, at least one): at most `maxPerSpan`
    // exact readings and, when trailing initial keys are given, at most `continuationLimit` words one
    // syllable longer whose last syllable begins with one of those keys.
    SpanWords lookup(std::span<const SyllableLattice> lattices, const OverlayWords& overlayWords, int64_t maxPerSpan,
                     const std::vector<ScoredKeyCandidate>& trailingInitials, int64_t continuationLimit) const;

private:
    struct Search;
    // What a trie's words add to their score, and how many continuations one walker takes per key.
    struct TrieTerms {
        double wordBoost;
        double continuationBoost;
        int64_t hitsPerInitial;
        bool isUserDictionary;
    };
    void addTrieWords(const ATrackWordTrie& reader, const TrieTerms& terms, Search& search) const;
    void addOverlayWords(Search& search) const;

    std::shared_ptr<const ATrackWordTrie> mainDAT_;
    std::shared_ptr<const ATrackWordTrie> userDAT_;
    double wordLMWeight_;
    double userWordBoostWeight_;
    int64_t width_;  // trie walkers kept per syllable
};

}  // namespace pinloom

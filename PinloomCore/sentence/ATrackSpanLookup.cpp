/*
 * Turns a run of syllable lattices into ranked words. Each word trie is walked with a beam of
 * spatial readings, then the personal overlay is searched by the pinyin keys of separately
 * enumerated readings. Both routes write to two merge tables in one Search: words that read
 * exactly the span, and continuations one syllable longer. Scores are sums of weighted log terms,
 * spatial scores and boosts, so words from different sources compete directly. The tries run
 * before the overlay, so on a full tie the trie's entry is the one kept.
 */
#include "PinloomCore/sentence/ATrackSpanLookup.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "PinloomCore/model/ScoreOrder.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/sentence/ATrackTextIndex.h"

namespace pinloom {

namespace {

using Limits = ATrackDecodingLimits;

// Maps a quantized frequency linearly onto a log scale: 255 gives 0, 0 gives the floor, and 51
// gives 0.8 of the floor.
double frequencyLogProb(uint8_t q) { return Limits::frequencyLogProbFloor * (1.0 - static_cast<double>(q) / 255.0); }

// Joins the syllable codes without a separator, the form in which the overlay's words are keyed.
// An ID the schema does not know adds nothing to the key.
std::string pinyinKey(std::span<const uint16_t> syllables) {
    std::string key;
    key.reserve(syllables.size() * 2);
    for (uint16_t id : syllables) {
        if (const auto* info = PinloomSchema::info(id)) key += info->code;
    }
    return key;
}

// Higher score first, equal scores by word.
bool matchRanksBefore(const SpanMatch& a, const SpanMatch& b) {
    // Asking in both directions separates a real tie from a lower score. Words are distinct within
    // a table, so the final comparison leaves no two entries equal and the unstable sort still
    // gives one fixed order.
    if (scoreRanksBefore(a.score, b.score)) return true;
    if (scoreRanksBefore(b.score, a.score)) return false;
    return a.word < b.word;
}

// The matches of one lookup, at most one per word, in order of first arrival.
class MatchTable {
public:
    // An exact reading always beats a corrected one, whatever the scores.
    void mergeExactFirst(SpanMatch match) {
        // A corrected reading at -2 does not displace an exact one at -9, while an exact one at -9
        // displaces a corrected one at -2. Between two of the same kind the comparison is strict,
        // so the first arrival stays on a tie.
        merge(std::move(match), [](const SpanMatch& kept, const SpanMatch& added) {
            if (kept.isSpatialCorrection == added.isSpatialCorrection) return added.score > kept.score;
            return !added.isSpatialCorrection;
        });
    }
    // The higher score wins; an exact reading wins a tie.
    void mergeScoreFirst(SpanMatch match) {
        // Here a corrected reading at -3 does replace an exact one at -4, unlike in
        // mergeExactFirst.
        merge(std::move(match), [](const SpanMatch& kept, const SpanMatch& added) {
            if (added.score > kept.score) return true;
            return added.score == kept.score && kept.isSpatialCorrection != added.isSpatialCorrection &&
                   !added.isSpatialCorrection;
        });
    }
    // The matches best first, at most `limit`; the table is used up.
    std::vector<SpanMatch> ranked(int64_t limit) && {
        // Must come before the casts below: a negative limit turned into size_t would be huge and
        // keep every match.
        if (limit <= 0) return {};
        std::vector<SpanMatch> out = std::move(entries_);
        std::sort(out.begin(), out.end(), matchRanksBefore);
        if (out.size() > static_cast<size_t>(limit)) out.resize(static_cast<size_t>(limit));
        return out;
    }

private:
    template <typename Replaces>
    void merge(SpanMatch match, const Replaces& replaces) {
        // Room is made before the search because find records a new word at once and its probing
        // ends only at a free slot. Growth goes by the entries held, so with 16 of them the next
        // merge grows the index even if its word is already there.
        if (entries_.size() + 1 > indexed_) grow();
        auto wordAt = [&](size_t position) { return std::string_view(entries_[position].word); };
        // A new word is recorded at entries_.size(), the place the push_back below gives it;
        // nothing may be added to entries_ in between.
        auto [position, inserted] = index_.find(match.word, entries_.size(), wordAt);
        if (inserted) {
            entries_.push_back(std::move(match));
            return;
        }
        SpanMatch& kept = entries_[position];
        // Taken from both before either is overwritten, so a word once found as personal stays
        // marked even when a reading without the mark wins.
        const bool isUserWord = kept.isUserWord || match.isUserWord;
        if (replaces(kept, match)) kept = std::move(match);
        kept.isUserWord = isUserWord;
    }
    // The index is sized for a number of words; past it, it is rebuilt for twice as many.
    void grow() {
        indexed_ = std::max<size_t>(16, 2 * indexed_);
        index_.reset(indexed_);
        auto wordAt = [&](size_t position) { return std::string_view(entries_[position].word); };
        // Records each word at its existing position. They are distinct, so every find here
        // inserts.
        for (size_t p = 0; p < entries_.size(); ++p) index_.find(entries_[p].word, p, wordAt);
    }

    std::vector<SpanMatch> entries_;
    TextIndex index_;
    size_t indexed_ = 0;  // the words the index is sized for
};

// One reading of the span that the trie walk kept to its end.
struct DATWalker {
    int32_t state = 0;
    SyllableIDList syllables;
    double spatialScore = 0;
    bool isCorrection = false;
};

using PersonalCounts = std::unordered_map<std::string, uint32_t>;

// A word without usage counts as 0, which makes its log(c + 1) term 0 as well.
double countOf(const PersonalCounts& table, const std::string& word) {
    auto it = table.find(word);
    return it == table.end() ? 0.0 : static_cast<double>(it->second);
}

// The readings of the span that are paths in `reader`, the `width` best (by spatial score) after each
// syllable; none when no reading gets through.
std::vector<DATWalker> walkTrie(const ATrackWordTrie& reader, std::span<const SyllableLattice> lattices,
                                int64_t width) {
    const size_t n = lattices.size();
    // The walkers of each step keep their place in the step before instead of their syllables,
    // which are read back only for the walkers that survive every step.
    // Equal scores keep the order the walkers were grown in (`order`), so only the kept head
    // needs sorting. The steps keep their storage for the thread's next look-up.
    struct Step {
        int32_t state;
        double spatialScore;
        bool isCorrection;
        uint32_t parent;  // in the step before
        uint32_t order;  // in the step, before ranking
        uint16_t syllableID;
    };
    auto ranksBefore = [](const Step& a, const Step& b) {
        if (scoreRanksBefore(a.spatialScore, b.spatialScore)) return true;
        if (scoreRanksBefore(b.spatialScore, a.spatialScore)) return false;
        return a.order < b.order;
    };
    // One set per thread, so concurrent look-ups do not share it. The outer vector is resized only
    // before the loop, which keeps the references to the previous and next levels valid while they
    // are used.
    thread_local std::vector<std::vector<Step>> steps;
    if (steps.size() < n + 1) steps.resize(n + 1);
    // Level 0 is the trie's root with a neutral score. Its parent and syllable are placeholders
    // that the read-back never touches.
    steps[0].assign(1, Step{0, 0, false, 0, 0, 0});
    for (size_t level = 1; level <= n; ++level) {
        const auto& lattice = lattices[level - 1];
        const size_t read = std::min(lattice.size(), latticeReadLimit);
        const std::vector<Step>& previous = steps[level - 1];
        std::vector<Step>& next = steps[level];
        next.clear();
        // Each kept walker grows at most one step per candidate read, so this bounds the level and
        // the pushes never reallocate.
        next.reserve(previous.size() * read);
        for (size_t k = 0; k < previous.size(); ++k) {
            const Step& walker = previous[k];
            for (size_t c = 0; c < read; ++c) {
                const auto& candidate = lattice[c];
                auto state = reader.step(walker.state, candidate.syllableID);
                if (!state) continue;
                // One inexact candidate marks the whole reading as corrected from there on. The
                // order is the step's index before ranking, which makes ranksBefore a strict total
                // order.
                next.push_back({*state, walker.spatialScore + candidate.spatialScore,
                                walker.isCorrection || !candidate.isExactMatch, static_cast<uint32_t>(k),
                                static_cast<uint32_t>(next.size()), candidate.syllableID});
            }
        }
        // No reading can recover once a level is empty, so the longer levels are not tried.
        if (next.empty()) return {};
        const size_t keep = std::min(next.size(), static_cast<size_t>(width));
        // With 40 steps grown and a width of 8, only the best 8 are put in order and the other 32
        // are dropped.
        std::partial_sort(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(keep), next.end(), ranksBefore);
        next.resize(keep);
    }
    std::vector<DATWalker> walkers;
    walkers.reserve(steps[n].size());
    for (const Step& last : steps[n]) {
        SyllableIDList syllables;
        syllables.resize(n);
        const Step* step = &last;
        // Follows the parents back from the last syllable to the first. A parent is an index into
        // the level before as it stood after ranking and trimming, so a finished level must not be
        // reordered.
        for (size_t level = n; level >= 1; --level) {
            syllables[level - 1] = step->syllableID;
            if (level > 1) step = &steps[level - 1][step->parent];
        }
        walkers.push_back({last.state, std::move(syllables), last.spatialScore, last.isCorrection});
    }
    return walkers;
}

}  // namespace

// One look-up's inputs, the two tables it fills and the personal counts it has read so far.
struct ATrackSpanLookup::Search {
    std::span<const SyllableLattice> lattices;
    const OverlayWords& overlayWords;
    int64_t maxPerSpan;
    const std::vector<ScoredKeyCandidate>& trailingInitials;
    int64_t continuationLimit;
    double lengthBonus;
    MatchTable matches;
    MatchTable continuations;
    std::unordered_map<std::string, PersonalCounts> countsCache;

    // The personal usage counts of the overlay words under a pinyin key, by word.
    const PersonalCounts& counts(const std::string& key) {
        // Static because the function returns a reference, which must stay valid after it returns.
        static const PersonalCounts noCounts;
        if (auto cached = countsCache.find(key); cached != countsCache.end()) return cached->second;
        auto listed = overlayWords.find(key);
        if (listed == overlayWords.end()) return noCounts;
        PersonalCounts table;
        for (const auto& e : listed->second) {
            auto [it, inserted] = table.emplace(e.word, e.count);
            // A word listed twice under one key keeps its larger count: 2 and 5 give 5, not 7.
            if (!inserted) it->second = std::max(it->second, e.count);
        }
        // The caller holds one of these references while it asks for further keys. That works
        // because inserting into an unordered_map, even with a rehash, does not move its elements.
        return countsCache.emplace(key, std::move(table)).first->second;
    }
};

// The width is at least 1: walkTrie casts it to size_t, where 0 would drop every walker and a
// negative value would keep them all.
ATrackSpanLookup::ATrackSpanLookup(const ATrackDictionaries& dictionaries, const SpatialScoringParameters& params)
    : mainDAT_(dictionaries.mainDAT),
      userDAT_(dictionaries.userDAT),
      wordLMWeight_(params.wordLMWeight),
      userWordBoostWeight_(params.userWordBoostWeight),
      width_(std::max<int64_t>(params.beamWidth, 1)) {}

SpanWords ATrackSpanLookup::lookup(std::span<const SyllableLattice> lattices, const OverlayWords& overlayWords,
                                   int64_t maxPerSpan, const std::vector<ScoredKeyCandidate>& trailingInitials,
                                   int64_t continuationLimit) const {
    const size_t n = lattices.size();
    if (n == 0) return {};  // a span has at least one syllable
    // Filled by position, so the order must follow Search's members. The length bonus is 0 for one
    // syllable and twice the per-syllable bonus for three; the empty braces are the two tables and
    // the count cache.
    Search search{lattices,
                  overlayWords,
                  maxPerSpan,
                  trailingInitials,
                  continuationLimit,
                  (static_cast<double>(n) - 1.0) * Limits::lengthBonusPerSyllable,
                  {},
                  {},
                  {}};
    // Main words get no boost and are not marked personal by their source; only a usage count can
    // mark them.
    if (mainDAT_) addTrieWords(*mainDAT_, {0, 0, Limits::mainContinuationsPerKey, false}, search);
    if (userDAT_) {
        addTrieWords(*userDAT_,
                     {Limits::userWordBoost, Limits::userContinuationBoost, Limits::userContinuationsPerKey, true},
                     search);
    }
    if (!overlayWords.empty()) addOverlayWords(search);
    return {std::move(search.matches).ranked(maxPerSpan), std::move(search.continuations).ranked(continuationLimit)};
}

void ATrackSpanLookup::addTrieWords(const ATrackWordTrie& reader, const TrieTerms& terms, Search& search) const {
    const size_t n = search.lattices.size();
    const std::vector<DATWalker> walkers = walkTrie(reader, search.lattices, width_);

    // Corrected readings that trail the best exact reading with words pay for the gap, so a
    // near miss does not outrank what was typed.
    std::optional<double> reference;
    // Looked for only in the main trie, on spans of two or more syllables with a rival reading.
    // Walkers come best first, so the first exact one with words is the best such reading.
    if (!terms.isUserDictionary && n != 1 && walkers.size() >= 2) {
        for (const auto& walker : walkers) {
            if (!walker.isCorrection && reader.hasWordBucket(walker.state)) {
                reference = walker.spatialScore;
                break;
            }
        }
    }

    for (size_t i = 0; i < walkers.size(); ++i) {
        const auto& walker = walkers[i];
        // Without overlay words there are no counts to find, so the key is left empty and counts
        // returns its empty table.
        const std::string key = search.overlayWords.empty() ? std::string() : pinyinKey(walker.syllables);
        const auto& userCounts = search.counts(key);
        double penalty = 0;
        if (reference) {
            // The distance behind the reference counts only past the allowance. A walker ahead of
            // the reference has a negative gap and pays nothing; one that trails by 1.0 more than
            // the allowance pays the rate once, unless the cap is lower.
            const double gap = *reference - walker.spatialScore - Limits::correctionGapAllowance;
            if (gap >= 0) penalty = std::min(Limits::correctionGapPenaltyRate * gap, Limits::correctionGapPenaltyCap);
        }
        const double adjusted = walker.spatialScore - penalty;
        for (auto& hit : reader.words(walker.state, search.maxPerSpan)) {
            // Read before the word is moved into the match below.
            const double c = countOf(userCounts, hit.word);
            // Usage adds on a log scale: before weighting, a count of 1 adds about 0.69 and a
            // count of 3 about 1.39, so heavy use helps less and less.
            const double score = frequencyLogProb(hit.freq) * wordLMWeight_ + adjusted + search.lengthBonus +
                                 std::log(c + 1.0) * userWordBoostWeight_ + terms.wordBoost;
            search.matches.mergeExactFirst(
                {std::move(hit.word), walker.syllables, score, walker.isCorrection, terms.isUserDictionary || c >= 1});
        }
        // Only the leading walkers are extended by a trailing key. It continues rather than breaks
        // because the later walkers still have exact words to add.
        if (search.continuationLimit <= 0 || i >= Limits::continuationReadings || search.trailingInitials.empty()) {
            continue;
        }
        for (const auto& t : search.trailingInitials) {
            for (auto& [syllableID, hit] : reader.prefixMatches(walker.state, t.key, terms.hitsPerInitial)) {
                double c = 0;
                // Counts for a continuation are listed under the longer key, the span's own plus
                // the added syllable. An empty key means there is nothing to look up.
                if (!key.empty()) {
                    const uint16_t one[] = {syllableID};
                    c = countOf(search.counts(key + pinyinKey(one)), hit.word);
                }
                // Built from the raw spatial score: the gap penalty and the length bonus apply
                // only to words that read exactly the span.
                const double score = frequencyLogProb(hit.freq) * wordLMWeight_ + t.score + walker.spatialScore +
                                     std::log(c + 1.0) * userWordBoostWeight_ + terms.continuationBoost;
                SpanMatch match{std::move(hit.word),
                                {},
                                score,
                                walker.isCorrection || !t.isExactKey,
                                terms.isUserDictionary || c >= 1};
                match.syllables.reserve(walker.syllables.size() + 1);
                match.syllables.assign(walker.syllables.begin(), walker.syllables.end());
                match.syllables.push_back(syllableID);
                search.continuations.mergeScoreFirst(std::move(match));
            }
        }
    }
}

// Adds the overlay's words for readings enumerated from the lattices alone, because a personal
// word need not be a path in either trie.
void ATrackSpanLookup::addOverlayWords(Search& search) const {
    const OverlayWords& overlayWords = search.overlayWords;
    const int64_t maxPerSpan = search.maxPerSpan;
    // When exact words are not wanted, only as many readings are enumerated as the continuations
    // need.
    const int64_t readings = maxPerSpan > 0 ? Limits::overlayReadings : Limits::overlayContinuationReadings;
    const auto paths = enumerateSpatialPaths(search.lattices, readings);
    for (size_t j = 0; j < paths.size(); ++j) {
        const auto& path = paths[j];
        const std::string key = pinyinKey(path.syllables);
        if (maxPerSpan > 0) {
            if (auto listed = overlayWords.find(key); listed != overlayWords.end()) {
                for (const auto& e : listed->second) {
                    // Overlay entries carry their own log probability, so no frequency is
                    // dequantized, and no length bonus is added here.
                    const double score = e.logProb * wordLMWeight_ +
                                         std::log(static_cast<double>(e.count) + 1.0) * userWordBoostWeight_ +
                                         Limits::overlayWordBoost + path.spatialScore;
                    // The word is copied because the overlay is shared and read-only; every match
                    // from it counts as personal, even with a count of 0.
                    search.matches.mergeExactFirst({e.word, path.syllables, score, path.isCorrection, true});
                }
            }
        }
        if (search.continuationLimit <= 0 || j >= Limits::continuationReadings || search.trailingInitials.empty()) {
            continue;
        }
        for (const auto& t : search.trailingInitials) {
            // Only a letter can start a syllable here, so other trailing keys give no
            // continuations.
            if (!PinloomSchema::isLowercaseLetter(t.key)) continue;
            const double base = t.score + path.spatialScore;
            const bool correction = path.isCorrection || !t.isExactKey;
            // The overlay is a map of whole keys with no prefix search, so each final the schema
            // allows after this initial is tried as a separate key.
            for (uint8_t f : PinloomSchema::validFinals(t.key)) {
                auto id = PinloomSchema::syllableID(t.key, f);
                if (!id) continue;
                // Must spell the key just as pinyinKey does, the span's codes followed by the
                // initial and the final, or the entry is not found.
                std::string extended = key;
                extended.push_back(static_cast<char>(t.key));
                extended.push_back(static_cast<char>(f));
                auto listed = overlayWords.find(extended);
                if (listed == overlayWords.end()) continue;
                for (const auto& e : listed->second) {
                    const double score = e.logProb * wordLMWeight_ +
                                         std::log(static_cast<double>(e.count) + 1.0) * userWordBoostWeight_ +
                                         Limits::overlayWordBoost + base;
                    SpanMatch match{e.word, path.syllables, score, correction, true};
                    // Adds the completed syllable so the reading is as long as the word's key: two
                    // syllables in the span give three here.
                    match.syllables.push_back(*id);
                    search.continuations.mergeScoreFirst(std::move(match));
                }
            }
        }
    }
}

}  // namespace pinloom

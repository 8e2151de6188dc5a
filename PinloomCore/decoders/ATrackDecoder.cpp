/*
 * Decodes syllable lattices into ranked texts with a beam search, where row l holds the best texts
 * for the first l syllables and grows by joining words from the span look-up to the paths of
 * shorter rows. fillBeamRows runs that search for both decoding forms: whole syllables, and
 * syllables followed by a lone initial key. A join adds the word's score, a character pair term
 * and a personal pair boost, and equal texts are merged before a row is cut to its width. Pending
 * entries, text views and extensions point into rows and word lists, so those lists must outlive
 * them. An optional DecodeCache carries rows, span words and pair scores from one decode to the
 * next, and prepare must run before any of them is read.
 */
#include "PinloomCore/decoders/ATrackDecoder.h"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>

#include "PinloomCore/decoders/ATrackReaders.h"
#include "PinloomCore/decoders/ATrackTextIndex.h"
#include "PinloomCore/decoders/ScoreOrder.h"
#include "PinloomCore/personal/UserBigramHash.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

using Limits = ATrackDecodingLimits;
// The size is tied to the shift in DecodeCache::pairScores: a 64-bit product shifted right by 51
// leaves 13 bits, so slots run from 0 to 8191. Change both together, or the index leaves the table
// or part of it goes unused.
constexpr size_t kCachedPairSlots = size_t(1) << 13;  // the pair score slots of a decode cache

std::optional<char32_t> firstScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return unicode::firstScalar(text);
}

std::optional<char32_t> lastScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return unicode::lastScalar(text);
}

// Scores are compared both ways because neither side ranks first on a tie; the text then decides.
// With distinct texts this leaves no two paths equal, so the unstable std::sort still gives the
// same order each time.
bool pathRanksBefore(const BeamPath& a, const BeamPath& b) {
    if (scoreRanksBefore(a.score, b.score)) return true;
    if (scoreRanksBefore(b.score, a.score)) return false;
    return a.text < b.text;
}

ATrackCandidate candidateFrom(const BeamPath& path, int64_t consumed, bool consumesTrailingInitial) {
    return {path.text, path.syllables, path.score, path.isSpatialCorrection, consumed, consumesTrailingInitial,
            path.segments};
}

// Takes the text, syllables and segments out of the path, so the caller must not read those
// afterwards. The score and flags are copied and stay readable.
ATrackCandidate candidateFrom(BeamPath&& path, int64_t consumed, bool consumesTrailingInitial) {
    return {std::move(path.text), std::move(path.syllables), path.score, path.isSpatialCorrection, consumed,
            consumesTrailingInitial, std::move(path.segments)};
}

// The distinct last characters of a list of paths, in first-seen order, and for each path the index
// of its own (0 for a path without one, which never reads it).
template <typename Paths>
void distinctLastScalars(const Paths& paths, std::vector<char32_t>& chars, std::vector<size_t>& indexOf) {
    chars.clear();
    indexOf.assign(paths.size(), 0);
    // Paths ending in the characters x, y, x give chars {x, y} and indexOf {0, 1, 0}, so a pair
    // table needs one row per character instead of one per path.
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i].lastScalar) continue;
        auto found = std::find(chars.begin(), chars.end(), *paths[i].lastScalar);
        // Taken before the push, which may move the storage and void the iterator. For a new
        // character the distance equals the old size, which is just the index the push gives it.
        indexOf[i] = static_cast<size_t>(found - chars.begin());
        if (found == chars.end()) chars.push_back(*paths[i].lastScalar);
    }
}

// Allocating form for callers that have no buffers to reuse; the other overload clears and refills
// the lists it is given.
template <typename Paths>
std::pair<std::vector<char32_t>, std::vector<size_t>> distinctLastScalars(const Paths& paths) {
    std::pair<std::vector<char32_t>, std::vector<size_t>> result;
    distinctLastScalars(paths, result.first, result.second);
    return result;
}

// The distinct first characters of words, in first-seen order, and for each word the index of its
// own (kNoScalar for an empty word).
constexpr size_t kNoScalar = ~size_t(0);

template <typename Words, typename WordOf>
void distinctFirstScalars(const Words& words, const WordOf& wordOf, std::vector<char32_t>& chars,
                          std::vector<size_t>& indexOf) {
    chars.clear();
    indexOf.assign(words.size(), kNoScalar);
    for (size_t i = 0; i < words.size(); ++i) {
        // The view is read after wordOf returns, so wordOf must point into the word itself and not
        // into a temporary string.
        const std::string_view word = wordOf(words[i]);
        if (word.empty()) continue;
        const char32_t first = unicode::firstScalar(word);
        auto found = std::find(chars.begin(), chars.end(), first);
        indexOf[i] = static_cast<size_t>(found - chars.begin());
        if (found == chars.end()) chars.push_back(first);
    }
}

template <typename Words, typename WordOf>
std::pair<std::vector<char32_t>, std::vector<size_t>> distinctFirstScalars(const Words& words, const WordOf& wordOf) {
    std::pair<std::vector<char32_t>, std::vector<size_t>> result;
    distinctFirstScalars(words, wordOf, result.first, result.second);
    return result;
}

}  // namespace

// In a text made of ideographs alone one scalar is one character, so the scalars can be counted
// without finding cluster borders. Other text is counted by grapheme cluster: a letter followed by
// a combining mark is two scalars but one character.
int64_t characterCount(std::string_view text) {
    if (unicode::isAllIdeographic(text)) return static_cast<int64_t>(unicode::scalarCount(text));
    return static_cast<int64_t>(unicode::graphemeCount(text));
}

// The initialisers read bundle_ and not the parameter, which has been moved from. pairFloor_ needs
// bundle_, and missingPairTerm_ needs params_ and pairFloor_, so the members have to be declared
// in that order. With a penalty of -8 and a table floor of -10, a missing pair is charged -10.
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

// A configured width of zero or less still leaves one path per row; with none, each later row
// would have nothing to extend.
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
    if (previous.empty() || next.empty()) return 0;
    double overlayValue = 0;
    if (userOverlay) {
        // Returns before the compiled pair file is read, so a pair the user deleted gets no boost
        // from there either.
        if (userOverlay->isBigramDeleted(previous, next)) return 0;
        overlayValue = userOverlay->bigramBoost(previous, next).value_or(0);
    }
    double fileValue = 0;
    if (bundle_.userBigram) {
        auto s = bundle_.userBigram->quantizedScore(previous, next);
        // Scales the stored byte to the boost range: 51 gives 51 / 255 = 0.2 of maxBoost, and 255
        // gives all of it. A stored 0 counts as no pair.
        if (s && *s != 0) fileValue = static_cast<double>(*s) / 255.0 * bundle_.userBigram->maxBoost();
    }
    // The stronger source wins and the two are not added, so a pair known to both the overlay and
    // the file is not rewarded twice.
    return std::max(overlayValue, fileValue);
}

// Stands in for the previous word when the sentence is still empty. Probes are tried in the order
// given and the first one with a positive value decides, even if a later probe would give more.
double ATrackDecoder::preCaretBigramBoost(const std::vector<std::string>& contextProbes, std::string_view candidate,
                                          const ATrackPairOverlay* userOverlay) const {
    if (contextProbes.empty() || candidate.empty()) return 0;
    for (const auto& probe : contextProbes) {
        if (probe.empty()) continue;
        // A deletion rules out this probe alone. The remaining probes may still boost the
        // candidate, unlike in personalBigramBoost, where a deletion ends the search.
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

// Scores one join with its own pair look-up. extendBeam reaches the same sum from tables filled
// beforehand, so a change to the scoring belongs in the shared termJoinScore or pairTerm and not
// here.
double ATrackDecoder::joinScore(const SpanMatch& match, const BeamPath& path, std::optional<char32_t> first,
                                const std::vector<std::string>& contextProbes, const ATrackPairOverlay* userOverlay,
                                bool& strong) const {
    // Stays empty when the path has no last character, the word has no first one, or there is no
    // pair table. pairTerm then tells the first case, which costs nothing, from the others, which
    // cost the missing pair term.
    std::optional<uint8_t> q;
    if (path.lastScalar && bundle_.bigram && first) q = bundle_.bigram->quantizedScore(*path.lastScalar, *first);
    return pairJoinScore(match, path, q, contextProbes, userOverlay, hasPersonalPairs(userOverlay), strong);
}

// Asked once before the join loops, so that with no personal data the boost look-ups are skipped
// for every pair of path and word.
bool ATrackDecoder::hasPersonalPairs(const ATrackPairOverlay* userOverlay) const {
    return bundle_.userBigram || (userOverlay && !userOverlay->isEmpty());
}

// A path without a last character starts the sentence and pays nothing. A pair the table lacks
// pays missingPairTerm_ and leaves found false, so it can never count as a strong link.
inline double ATrackDecoder::pairTerm(std::optional<uint8_t> q, bool pathHasLast, bool& found) const {
    found = false;
    if (!pathHasLast) return 0;
    if (!q) return missingPairTerm_;
    found = true;
    // Maps the byte linearly onto the range from the floor to 0: 255 gives 0, 0 gives the floor,
    // and 204 gives 0.2 of the floor.
    return (1.0 - static_cast<double>(*q) / 255.0) * pairFloor_;
}

double ATrackDecoder::pairJoinScore(const SpanMatch& match, const BeamPath& path, std::optional<uint8_t> q,
                                    const std::vector<std::string>& contextProbes,
                                    const ATrackPairOverlay* userOverlay, bool personalPairs, bool& strong) const {
    bool foundBigram = false;
    const double bigramTerm = pairTerm(q, path.lastScalar.has_value(), foundBigram);
    return termJoinScore(match, path, bigramTerm, foundBigram, contextProbes, userOverlay, personalPairs, strong);
}

// The one place where a join is summed up. It takes the pair term ready made, because the beam
// loops compute that once per last character and word, and reports through strong whether the join
// is well supported.
inline double ATrackDecoder::termJoinScore(const SpanMatch& match, const BeamPath& path, double bigramTerm,
                                           bool foundBigram, const std::vector<std::string>& contextProbes,
                                           const ATrackPairOverlay* userOverlay, bool personalPairs,
                                           bool& strong) const {
    double boost = 0;
    if (!personalPairs) {
        // Nothing personal to find: no boost.
    } else if (path.text.empty()) {
        // The first word of a sentence has no previous segment, so it is matched against the text
        // before the caret instead.
        boost = preCaretBigramBoost(contextProbes, match.word, userOverlay);
    } else if (path.lastSegment) {
        boost = personalBigramBoost(*path.lastSegment, match.word, userOverlay);
    }
    // The unweighted pair term is compared here, so bigramLMWeight does not change what counts as
    // strong. A boost that comes from the text before the caret is left out, as it says nothing
    // about a link inside the sentence.
    strong = (foundBigram && bigramTerm >= Limits::strongPairFloor) || (!path.text.empty() && boost > 0);
    // Only the pair term is weighted; the word's score and the boost go in as they are.
    return path.score + match.score + bigramTerm * params_.bigramLMWeight + boost;
}

namespace {

// Builds the full path for a join whose score is already known. It copies the text, syllables and
// segments, which is why the beam calls it just for the entries that survive pruning.
BeamPath extendedPath(const SpanMatch& match, const BeamPath& path, double score, bool strong,
                      std::optional<char32_t> last) {
    BeamPath next;
    next.text.reserve(path.text.size() + match.word.size());
    next.text = path.text;
    next.text += match.word;
    next.syllables.reserve(path.syllables.size() + match.syllables.size());
    next.syllables = path.syllables;
    next.syllables.insert(next.syllables.end(), match.syllables.begin(), match.syllables.end());
    next.segments.reserve(path.segments.size() + 1);
    next.segments = path.segments;
    next.segments.push_back({match.word, match.syllables});
    // A word without a last scalar leaves the earlier character in place, so the next join still
    // has something to pair with.
    next.lastScalar = last ? last : path.lastScalar;
    next.lastSegment = match.word;
    next.score = score;
    next.isSpatialCorrection = path.isSpatialCorrection || match.isSpatialCorrection;
    next.containsMultiSyllableWord = path.containsMultiSyllableWord || match.syllables.size() >= 2;
    next.hasStrongBigram = path.hasStrongBigram || strong;
    // This flag is lost with the first word that is not the user's, while the three above it are
    // gained with the first segment that sets them and then stay.
    next.allUserSegments = path.allUserSegments && match.isUserWord;
    return next;
}

}  // namespace

// Joins one word with a fresh score, for use outside the row loops, which defer building through
// PendingRow.
BeamPath ATrackDecoder::appending(const SpanMatch& match, const BeamPath& path,
                                  const std::vector<std::string>& contextProbes,
                                  const ATrackPairOverlay* userOverlay) const {
    bool strong = false;
    const double score = joinScore(match, path, firstScalar(match.word), contextProbes, userOverlay, strong);
    return extendedPath(match, path, score, strong, lastScalar(match.word));
}

namespace {

// Texts joined from two parts (a path's text and a word), hashed and compared without joining them.
// The hash is polynomial in the bytes, so a text's hash follows from its parts' whatever the split.
constexpr uint64_t kTextHashBase = 0x100000001B3ull;

// Bytes are taken as unsigned so the value does not depend on whether char is signed, and overflow
// wraps modulo 2^64. With B as the base, "ab" gives 97 * B + 98. For any split, hash(x + y) =
// hash(x) * B^size(y) + hash(y), and the empty text gives 0.
uint64_t partHash(std::string_view part) {
    uint64_t h = 0;
    for (char c : part) h = h * kTextHashBase + static_cast<unsigned char>(c);
    return h;
}

// Gives the base to the power of length, modulo 2^64: the factor that shifts a path's hash to make
// room for a word of that many bytes. Entry 0 of the table is 1, so an empty word leaves the hash
// unchanged.
uint64_t partPower(size_t length) {
    // Words and most sentences are shorter than the table.
    static const auto powers = [] {
        std::array<uint64_t, 128> table{};
        uint64_t p = 1;
        for (auto& entry : table) {
            entry = p;
            p *= kTextHashBase;
        }
        return table;
    }();
    if (length < powers.size()) return powers[length];
    // The last table entry is the power 127, so this line reaches 128 and the loop adds the rest:
    // for length 130 it runs for i = 128 and 129.
    uint64_t p = powers.back() * kTextHashBase;
    for (size_t i = powers.size(); i < length; ++i) p *= kTextHashBase;
    return p;
}

// The polynomial hash spread over all bits, as the index takes its low bits.
size_t spreadHash(uint64_t h) {
    // In the polynomial hash the low k bits depend on the low k bits of each byte alone, so
    // similar texts would crowd together in the index. The shifts and odd multipliers mix the high
    // bits in, and as each step can be undone, two different 64-bit values stay different.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
}

// The order of a1 + a2 and b1 + b2 as texts (negative, zero, positive).
int compareJoined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
    // Each round compares as many bytes as the shorter front parts share and drops them from both
    // sides. For "ab" + "cd" against "abc" + "d" the rounds compare "ab", then "c", then "d", and
    // the result is 0. A side whose front part is used up moves its second part forward; if that
    // is empty too, the side is finished.
    while (true) {
        if (a1.empty()) std::swap(a1, a2);
        if (b1.empty()) std::swap(b1, b2);
        if (a1.empty() || b1.empty()) break;
        const size_t n = std::min(a1.size(), b1.size());
        if (const int c = a1.substr(0, n).compare(b1.substr(0, n)); c != 0) return c;
        a1.remove_prefix(n);
        b1.remove_prefix(n);
    }
    // One side has run out without a difference, so the shorter text ranks first, as it would in a
    // comparison of the joined strings. That keeps this order the same as pathRanksBefore's order
    // by text.
    const size_t a = a1.size() + a2.size();
    const size_t b = b1.size() + b2.size();
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// The extensions a row keeps while its spans are offered, built into paths only once the row is done.
struct ATrackDecoder::PendingRow {
    // base and match are borrowed: the row being extended and its span's word list must stay in
    // place until build has run or the entry has been dropped.
    struct Entry {
        uint64_t textHash;  // the polynomial hash of the text, base then word
        size_t hash;        // the same, spread
        double score;
        bool correction;
        bool strong;
        const BeamPath* base;
        const SpanMatch* match;
        std::optional<char32_t> last;  // the last scalar of the match's word
    };
    std::vector<Entry> kept;  // best first after each step
    std::vector<Entry> next;  // the next step's list
    TextIndex index;          // the next step's texts
    // A step's working lists, kept here so their storage is reused: per match its last scalar, text
    // hash and hash power; the matches' distinct first characters and each match's; the pair scores
    // and terms by base last character and first character or match.
    std::vector<std::optional<char32_t>> lasts;
    std::vector<uint64_t> wordHashes;
    std::vector<uint64_t> wordPowers;
    std::vector<char32_t> firstChars;
    std::vector<size_t> firstCharOf;
    std::vector<std::optional<uint8_t>> pairScores;
    std::vector<double> terms;
    std::vector<uint8_t> found;

    static int compareText(const Entry& a, const Entry& b) {
        return compareJoined(a.base->text, a.match->word, b.base->text, b.match->word);
    }
    // The sizes are compared first as a cheap way out. Two entries with the same text but
    // different syllables or word borders count as the same, so a row keeps one reading per text.
    static bool sameText(const Entry& a, const Entry& b) {
        return a.base->text.size() + a.match->word.size() == b.base->text.size() + b.match->word.size() &&
               compareText(a, b) == 0;
    }
    // Forgets the finished row's extensions. The other lists may still hold old pointers, but
    // extendBeam empties or overwrites them before reading.
    void clear() { kept.clear(); }
    // The kept extensions as paths, best first, and their keys.
    void build(std::vector<BeamPath>& out, RowKeys& keys) const {
        // out must not be a row that the entries use as a base, because clearing it would destroy
        // the paths they point to. fillBeamRows keeps to this, as row l is built from rows before
        // l.
        out.clear();
        out.reserve(kept.size());
        keys.textHashes.clear();
        keys.textHashes.reserve(kept.size());
        for (const Entry& entry : kept) {
            out.push_back(extendedPath(*entry.match, *entry.base, entry.score, entry.strong, entry.last));
            keys.textHashes.push_back(entry.textHash);
        }
        distinctLastScalars(out, keys.lastChars, keys.lastCharOf);
    }
};

// Adds one span's words to the row in progress: the entries kept so far and all joins of bases and
// matches are merged by text into next, cut to width and swapped into kept. It is called once per
// start of the last word, so the row is pruned after each span and never holds more than width
// entries between calls. baseKeys must belong to bases, index by index.
void ATrackDecoder::extendBeam(PendingRow& target, const std::vector<BeamPath>& bases,
                               const RowKeys& baseKeys, std::span<const SpanMatch> matches, int64_t width,
                               const std::vector<std::string>& contextProbes,
                               const ATrackPairOverlay* userOverlay, DecodeCache* cache) const {
    using Entry = PendingRow::Entry;
    auto& lasts = target.lasts;
    auto& wordHashes = target.wordHashes;
    auto& wordPowers = target.wordPowers;
    lasts.clear();
    wordHashes.clear();
    wordPowers.clear();
    // Hashing each word here once saves doing it per join: 8 bases and 20 words make 160 joins but
    // need 20 word hashes.
    for (const auto& match : matches) {
        lasts.push_back(lastScalar(match.word));
        wordHashes.push_back(partHash(match.word));
        wordPowers.push_back(partPower(match.word.size()));
    }

    std::vector<Entry>& kept = target.next;
    kept.clear();
    // An upper bound, reached when no two texts are the same; it sizes both the list and the
    // index, so neither has to grow in the loop.
    const size_t offered = target.kept.size() + bases.size() * matches.size();
    kept.reserve(offered);
    TextIndex& index = target.index;
    index.reset(offered);
    // Runs once per extension, so it is inlined into both loops that offer.
    auto offer = [&](const Entry& entry) __attribute__((always_inline)) {
        // The index stores positions in kept. It is told the position a new text would get, so an
        // insertion has to be followed at once by the push that fills that place.
        auto [position, inserted] = index.findHashed(
            entry.hash, kept.size(), [&](size_t recorded) { return PendingRow::sameText(kept[recorded], entry); });
        if (inserted) {
            kept.push_back(entry);
            return;
        }
        // Between two exact or two corrected readings the higher score stays, and on a tie the one
        // offered first. Between an exact and a corrected one the score is not asked: an exact
        // reading at -9 replaces a correction at -2.
        Entry& old = kept[position];
        bool replace;
        if (old.correction == entry.correction) {
            replace = entry.score > old.score;
        } else {
            replace = !entry.correction;  // exact readings preferred
        }
        // Overwrites in place: the text is the same, so the position and hash recorded in the
        // index remain right.
        if (replace) old = entry;
    };
    // The extensions kept so far come first, as their texts were offered first.
    for (const Entry& entry : target.kept) offer(entry);
    const bool personalPairs = hasPersonalPairs(userOverlay);
    // Pair scores looked up once per distinct last character of the bases and first character of the matches.
    const std::vector<char32_t>& lastChars = baseKeys.lastChars;
    const std::vector<size_t>& lastCharOf = baseKeys.lastCharOf;
    auto& firstChars = target.firstChars;
    auto& firstCharOf = target.firstCharOf;
    distinctFirstScalars(
        matches, [](const SpanMatch& match) -> std::string_view { return match.word; }, firstChars, firstCharOf);
    const size_t firstCount = firstChars.size();
    auto& pairScores = target.pairScores;
    // One row per last character, one column per first character: with 4 first characters, last
    // character 2 and first character 1 meet in cell 2 * 4 + 1 = 9. Without a pair table all cells
    // stay empty and are charged as missing pairs.
    pairScores.assign(lastChars.size() * firstCount, std::nullopt);
    if (bundle_.bigram) {
        for (size_t c = 0; c < lastChars.size(); ++c) {
            pairScoresAfter(lastChars[c], firstChars, std::span(pairScores).subspan(c * firstCount, firstCount), cache);
        }
    }
    // The pair terms of the joins of a base with a last character, by that character and match: a
    // word without a first character is scored as an absent pair.
    auto& terms = target.terms;
    auto& found = target.found;
    // Old values from an earlier span survive a resize; that does no harm, because the loops below
    // write every cell before one is read.
    terms.resize(lastChars.size() * matches.size());
    found.resize(terms.size());
    for (size_t c = 0; c < lastChars.size(); ++c) {
        for (size_t m = 0; m < matches.size(); ++m) {
            const std::optional<uint8_t> q =
                firstCharOf[m] != kNoScalar ? pairScores[c * firstCount + firstCharOf[m]] : std::nullopt;
            bool isFound = false;
            // The rows of this table belong to last characters that exist, hence the fixed true.
            // Bases without one are handled in the join loop with a term of 0.
            terms[c * matches.size() + m] = pairTerm(q, true, isFound);
            found[c * matches.size() + m] = isFound;
        }
    }
    for (size_t b = 0; b < bases.size(); ++b) {
        const auto& base = bases[b];
        const uint64_t baseHash = baseKeys.textHashes[b];
        const size_t row = base.lastScalar ? lastCharOf[b] * matches.size() : 0;
        for (size_t m = 0; m < matches.size(); ++m) {
            const auto& match = matches[m];
            bool strong = false;
            // A base without a last character must not read the table: its index 0 belongs to some
            // other base's character, and if no base has a last character the table is empty.
            const double term = base.lastScalar ? terms[row + m] : 0.0;
            const bool isFound = base.lastScalar && found[row + m];
            const double score =
                termJoinScore(match, base, term, isFound, contextProbes, userOverlay, personalPairs, strong);
            // The hash of the joined text from its two parts, so no string is built for an
            // extension that may be pruned at once.
            const uint64_t textHash = baseHash * wordPowers[m] + wordHashes[m];
            offer({textHash, spreadHash(textHash), score,
                   base.isSpatialCorrection || match.isSpatialCorrection, strong, &base, &match, lasts[m]});
        }
    }

    // Texts are distinct, so the order is total: the kept head is selected first and only it is sorted.
    const size_t keep = std::min(kept.size(), width < 0 ? size_t(0) : static_cast<size_t>(width));
    auto ranksBefore = [&](const Entry& a, const Entry& b) {
        if (scoreRanksBefore(a.score, b.score)) return true;
        if (scoreRanksBefore(b.score, a.score)) return false;
        return PendingRow::compareText(a, b) < 0;
    };
    const auto head = kept.begin() + static_cast<std::ptrdiff_t>(keep);
    // Moves the best entries to the front without ordering the rest, which is cheaper than a full
    // sort when few of many joins are kept. The positions in the index no longer match after this,
    // so it is reset before its next use.
    if (head != kept.end()) std::nth_element(kept.begin(), head, kept.end(), ranksBefore);
    std::sort(kept.begin(), head, ranksBefore);
    kept.resize(keep);
    // The pruned list becomes the row so far, and the old list's storage serves the next span.
    std::swap(target.kept, target.next);
}

// Copies the paths and runs the moving form on the copy, so the caller's list is untouched.
std::vector<BeamPath> ATrackDecoder::pruneBeam(const std::vector<BeamPath>& paths, int64_t width, bool preferExact) {
    return pruneBeam(std::vector<BeamPath>(paths), width, preferExact);
}

// Moves the kept paths instead of copying them; the result is that of the copying form.
std::vector<BeamPath> ATrackDecoder::pruneBeam(std::vector<BeamPath>&& paths, int64_t width, bool preferExact) {
    std::vector<BeamPath> kept;
    kept.reserve(paths.size());
    std::unordered_map<std::string, size_t> index;
    index.reserve(paths.size());
    for (auto& path : paths) {
        auto it = index.find(path.text);
        if (it == index.end()) {
            // The text is copied into the index before the path is moved on the next line; the
            // other way round the key would be read from an emptied path.
            index.emplace(path.text, kept.size());
            kept.push_back(std::move(path));
            continue;
        }
        BeamPath& old = kept[it->second];
        bool replace;
        // Take an exact reading at -5 and a correction at -3 with the same text. With preferExact
        // the exact one stays; without it the correction wins by its score, and exactness decides
        // just on an equal score.
        if (old.isSpatialCorrection == path.isSpatialCorrection) {
            replace = path.score > old.score;
        } else if (preferExact || path.score == old.score) {
            replace = !path.isSpatialCorrection;
        } else {
            replace = path.score > old.score;
        }
        if (replace) old = std::move(path);
    }
    std::sort(kept.begin(), kept.end(), pathRanksBefore);
    const size_t keep = width < 0 ? 0 : static_cast<size_t>(width);
    if (kept.size() > keep) kept.resize(keep);
    return kept;
}

// Back to the state of a cache that has served no decoder. With validRows_ at 0 and no decoder
// recorded, the next decode rebuilds its rows from the root.
void ATrackDecoder::DecodeCache::clear() {
    decoder_ = nullptr;
    overlayWords_ = nullptr;
    userOverlay_ = nullptr;
    probes_.clear();
    lattices_.clear();
    rows_.clear();
    rowKeys_.clear();
    validRows_ = 0;
    spans_.clear();
    pairTable_ = nullptr;
    pairScores_.clear();
}

void ATrackDecoder::DecodeCache::pairScores(const ATrackBigramTable& table, char32_t first,
                                            std::span<const char32_t> seconds, std::span<std::optional<uint8_t>> scores) {
    // A direct-mapped table: a pair whose slot another pair took is looked up again.
    if (&table != pairTable_ || pairScores_.empty()) {
        // The slot keys name the two characters but not the table, so scores from another table
        // have to be wiped before the first look-up.
        pairScores_.assign(kCachedPairSlots, PairSlot{});
        pairTable_ = &table;
    }
    auto slotOf = [&](uint64_t key) -> PairSlot& {
        // Multiplying spreads neighbouring characters over the whole product, and the top 13 bits
        // pick one of the 8192 slots.
        return pairScores_[static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 51)];
    };
    missedSeconds_.clear();
    missedAt_.clear();
    for (size_t i = 0; i < seconds.size(); ++i) {
        // The first character fills the high half and the second the low half, so a pair and its
        // reverse have different keys.
        const uint64_t key = (static_cast<uint64_t>(first) << 32) | seconds[i];
        const PairSlot& slot = slotOf(key);
        if (slot.used && slot.key == key) {
            // A negative score records that the table has no such pair, so absent pairs are
            // answered from the cache as well. An unused slot is told apart by its flag.
            scores[i] = slot.score < 0 ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(slot.score));
        } else {
            missedSeconds_.push_back(seconds[i]);
            missedAt_.push_back(i);
        }
    }
    if (missedSeconds_.empty()) return;
    missedScores_.resize(missedSeconds_.size());
    // The misses go to the table in one call, and missedAt_ tells where each answer belongs in the
    // caller's list.
    table.quantizedScores(first, missedSeconds_, missedScores_);
    for (size_t j = 0; j < missedSeconds_.size(); ++j) {
        const auto q = missedScores_[j];
        scores[missedAt_[j]] = q;
        const uint64_t key = (static_cast<uint64_t>(first) << 32) | missedSeconds_[j];
        // Two misses may share a slot, and then the later one stays. The caller's scores are not
        // affected, as each was written to its own place first. The wider type holds 0 to 255 and
        // also -1.
        slotOf(key) = {key, static_cast<int16_t>(q ? *q : -1), true};
    }
}

// bundle_.bigram is used without a check, so callers must test it first. With or without a cache
// the scores are the same.
void ATrackDecoder::pairScoresAfter(char32_t first, std::span<const char32_t> seconds,
                                    std::span<std::optional<uint8_t>> scores, DecodeCache* cache) const {
    if (cache) {
        cache->pairScores(*bundle_.bigram, first, seconds, scores);
    } else {
        bundle_.bigram->quantizedScores(first, seconds, scores);
    }
}

size_t ATrackDecoder::DecodeCache::prepare(const ATrackDecoder* decoder, const OverlayWords* overlayWords,
                                           const ATrackPairOverlay* userOverlay, const std::vector<std::string>& probes,
                                           std::span<const SyllableLattice> lattices) {
    // The decoder, words and pairs are compared by address and the probes by value. What stands
    // behind those addresses must therefore stay unchanged for as long as the kept rows are to be
    // reused.
    if (decoder != decoder_ || overlayWords != overlayWords_ || userOverlay != userOverlay_ || probes != probes_) {
        // The pair scores are the decoder's table's alone, so a new context or personal data keeps them.
        const bool keepsPairs = decoder == decoder_;
        // clear() below empties the pair slots too, so they are set aside first and put back
        // afterwards when the decoder is the same.
        std::vector<PairSlot> pairScores;
        if (keepsPairs) pairScores.swap(pairScores_);
        const ATrackBigramTable* pairTable = pairTable_;
        clear();
        if (keepsPairs) {
            pairScores_.swap(pairScores);
            pairTable_ = pairTable;
        }
        decoder_ = decoder;
        overlayWords_ = overlayWords;
        userOverlay_ = userOverlay;
        probes_ = probes;
    }
    // Counts the leading syllables that equal the kept input. With five kept syllables and a new
    // input that differs from the third on, common is 2 and the rows up to 2 stay valid.
    size_t common = 0;
    while (common < lattices.size() && common < lattices_.size() && lattices[common] == lattices_[common]) ++common;
    // A prefix of the kept input keeps everything; otherwise what follows the first change goes.
    if (common < lattices.size()) {
        // Reached when the new input differs from the kept one or runs past its end. If the new
        // input is just a shorter prefix, the longer list stays, so typing the same syllables
        // again finds the old rows.
        lattices_.resize(common);
        lattices_.insert(lattices_.end(), lattices.begin() + static_cast<std::ptrdiff_t>(common), lattices.end());
        validRows_ = std::min(validRows_, common);
        // A span is keyed by its start and length and depends on the syllables up to its end. With
        // common at 2, the span from 1 of length 1 ends at 2 and stays, while length 2 ends at 3
        // and goes.
        std::erase_if(spans_, [&](const auto& entry) {
            return std::get<0>(entry.first) + std::get<1>(entry.first) > common;
        });
    }
    return common;
}

// What fillBeamRows gives back. The rows, their keys and the first syllable's words are the cache's
// (or, for the words, the caller's whole-input words) when they outlive the call, and else held here;
// the beam over all syllables is always held here.
struct ATrackDecoder::BeamRows {
    std::vector<BeamPath> last;  // the beam over all syllables

    // A null pointer means the list held here is used. The pointers are never set to the own
    // members, because this struct is returned by value and its members' addresses may change on
    // the way.
    const std::vector<std::vector<BeamPath>>& rows() const { return sharedRows ? *sharedRows : ownRows; }
    const std::vector<RowKeys>& rowKeys() const { return sharedRowKeys ? *sharedRowKeys : ownRowKeys; }
    const std::vector<SpanMatch>& leadingSingles() const {
        return sharedLeadingSingles ? *sharedLeadingSingles : ownLeadingSingles;
    }

    const std::vector<std::vector<BeamPath>>* sharedRows = nullptr;
    const std::vector<RowKeys>* sharedRowKeys = nullptr;
    const std::vector<SpanMatch>* sharedLeadingSingles = nullptr;
    std::vector<std::vector<BeamPath>> ownRows;
    std::vector<RowKeys> ownRowKeys;
    std::vector<SpanMatch> ownLeadingSingles;
};

// Row l is filled from rows i < l by adding the words that cover syllables i to l. For three
// syllables, the last beam joins row 0 with three-syllable words, row 1 with two-syllable words
// and row 2 with single ones. leadingLimit widens the word list of the first syllable for the
// caller without widening the beam, and finalWidth sets the size of the last beam.
ATrackDecoder::BeamRows ATrackDecoder::fillBeamRows(std::span<const SyllableLattice> syllableLattices,
                                                    const OverlayWords& overlayWords,
                                                    const std::vector<std::string>& contextProbes,
                                                    const ATrackPairOverlay* userOverlay, int64_t leadingLimit,
                                                    int64_t finalWidth, const std::vector<SpanMatch>* completeSpan,
                                                    DecodeCache* cache) const {
    const size_t n = syllableLattices.size();
    BeamRows out;
    const int64_t w = width();
    size_t common = 0;
    // Must come before anything reads the cached rows, as it may clear them or lower the number
    // that is valid.
    if (cache) common = cache->prepare(this, &overlayWords, userOverlay, contextProbes, syllableLattices);
    auto& rows = cache ? cache->rows_ : out.ownRows;
    auto& rowKeys = cache ? cache->rowKeys_ : out.ownRowKeys;
    if (cache) {
        out.sharedRows = &cache->rows_;
        out.sharedRowKeys = &cache->rowKeys_;
    }
    std::vector<BeamPath>& last = out.last;

    // Without a cache a row's span words stay here until the row is built, as its extensions point into them.
    std::deque<std::vector<SpanMatch>> scratch;
    auto spanWords = [&](size_t i, size_t j, int64_t maxPerSpan) -> const std::vector<SpanMatch>& {
        auto lookup = [&] {
            return spanLookup_.lookup(syllableLattices.subspan(i, j), overlayWords, maxPerSpan, {}, 0).matches;
        };
        if (!cache) return scratch.emplace_back(lookup());
        // The limit is part of the key, because the same syllables read with another limit can
        // give a longer or shorter list.
        auto [it, inserted] = cache->spans_.try_emplace({i, j, maxPerSpan});
        if (inserted) it->second = lookup();
        return it->second;
    };
    // The cache's words and `completeSpan` outlive the call; words looked up for this call alone are copied.
    auto keepLeadingSingles = [&](const std::vector<SpanMatch>& words) {
        // Lists held in scratch are emptied when the next row starts, so a pointer to them would
        // not last until the caller reads it.
        if (cache || &words == completeSpan) {
            out.sharedLeadingSingles = &words;
            return;
        }
        out.ownLeadingSingles = words;
        out.sharedLeadingSingles = nullptr;
    };

    // The beam over all syllables is the row a longer input would keep for them when it is pruned to
    // the same width and reads the whole input with the same words; it is then kept as that row.
    bool lastIsRow = false;
    // A wider or narrower final beam is not what a longer input would keep at this length, so it
    // must not be stored as a row. The same goes for a final beam made from other words, which is
    // why completeSpan is compared with the ordinary look-up.
    if (cache && n >= 2 && finalWidth == w) {
        lastIsRow = true;
        if (completeSpan) {
            const auto& own = spanWords(0, n, w);
            const size_t use = std::min(completeSpan->size(), static_cast<size_t>(std::max<int64_t>(w, 0)));
            lastIsRow = own.size() == use && std::equal(own.begin(), own.end(), completeSpan->begin());
        }
    }
    // For four syllables this is 4 when the final beam doubles as row 4, and otherwise 3, with the
    // final beam kept apart.
    const size_t rowCount = lastIsRow ? n : (n == 0 ? 0 : n - 1);  // rows computed as a longer input would
    // Three limits hold at once: rows that were finished, rows whose syllables are unchanged and
    // rows this call needs. If four syllables left 3 valid rows and a fifth is typed, 3 rows are
    // reused and the loop computes 4 and 5.
    size_t reusable = cache ? std::min({cache->validRows_, common, rowCount}) : 0;
    // The list grows but is not cut, so rows beyond a shortened input remain for when those
    // syllables come back.
    if (rows.size() < rowCount + 1) rows.resize(rowCount + 1);
    if (rowKeys.size() < rows.size()) rowKeys.resize(rows.size());
    if (reusable == 0) {
        // Row 0 is the start of each sentence and needs keys like any other row, since extendBeam
        // reads hashes and last characters by base index.
        rows[0] = {BeamPath::root()};
        rowKeys[0].textHashes = {partHash(rows[0][0].text)};
        distinctLastScalars(rows[0], rowKeys[0].lastChars, rowKeys[0].lastCharOf);
    }
    // Rows are reused only when there are two syllables or more, so the first alone is not the whole input.
    if (reusable >= 1) keepLeadingSingles(spanWords(0, 1, std::max(w, leadingLimit)));

    // The pending row's lists and index keep their storage from one decode to the next on a thread.
    thread_local PendingRow pending;
    RowKeys lastKeys;
    for (size_t l = reusable + 1; l <= n; ++l) {
        const bool isLast = l == n && !lastIsRow;
        std::vector<BeamPath>& target = isLast ? last : rows[l];
        // The lists live as long as the thread, so entries of the previous row or decode are
        // dropped here, before the words they point to are cleared.
        pending.clear();
        scratch.clear();
        // The test avoids going below zero for short inputs. Starts run from the longest last word
        // to the shortest, and as an equal score does not replace an entry, a tie between two
        // splits of one text goes to the one with the longer last word.
        for (size_t i = l > Limits::maxWordSyllables ? l - Limits::maxWordSyllables : 0; i < l; ++i) {
            // No reading covers the first i syllables, so nothing can be joined there. If all
            // starts fail, this row ends up empty as well.
            if (rows[i].empty()) continue;
            const size_t j = l - i;
            const bool whole = i == 0 && isLast;
            const int64_t spanLimit = whole ? finalWidth : w;
            const std::vector<SpanMatch>* matches = nullptr;
            if (whole && completeSpan) {
                matches = completeSpan;
            } else {
                // The first syllable's words are also listed as single-word candidates by the
                // caller, so up to leadingLimit of them are fetched. The beam itself takes no more
                // than spanLimit of them, as use below cuts the list.
                const int64_t maxPerSpan = (i == 0 && j == 1) ? std::max(spanLimit, leadingLimit) : spanLimit;
                matches = &spanWords(i, j, maxPerSpan);
            }
            if (i == 0 && j == 1) keepLeadingSingles(*matches);
            if (matches->empty()) continue;
            const size_t use = std::min(matches->size(), static_cast<size_t>(std::max<int64_t>(spanLimit, 0)));
            extendBeam(pending, rows[i], rowKeys[i], std::span<const SpanMatch>(*matches).first(use),
                       isLast ? finalWidth : w, contextProbes, userOverlay, cache);
        }
        // The paths are built before scratch and pending are cleared for the next row, and the
        // row's keys along with them, since later rows will use it as a base.
        pending.build(target, isLast ? lastKeys : rowKeys[l]);
        // Raised only after the row and its keys are complete, so a decode that stops midway never
        // leaves an unfinished row counted as valid. The separate final beam is not counted.
        if (cache && !isLast) cache->validRows_ = l;
    }
    // A copy, because callers reorder or move from the final beam while the cache has to keep its
    // row as it was.
    if (lastIsRow) last = rows[n];
    return out;
}

// Gives the beams for 0 to n syllables as a list the caller owns. It passes no cache, so the rows
// are held in the result and can be moved out.
ATrackDecoder::BeamHistory ATrackDecoder::buildBeamHistory(std::span<const SyllableLattice> syllableLattices,
                                                           const OverlayWords& overlayWords,
                                                           const std::vector<std::string>& contextProbes,
                                                           const ATrackPairOverlay* userOverlay, int64_t leadingLimit,
                                                           int64_t finalWidth,
                                                           const std::vector<SpanMatch>* completeSpan) const {
    const size_t n = syllableLattices.size();
    BeamHistory history;
    BeamRows filled = fillBeamRows(syllableLattices, overlayWords, contextProbes, userOverlay, leadingLimit,
                                   finalWidth, completeSpan, nullptr);
    history.leadingSingles = filled.sharedLeadingSingles ? *filled.sharedLeadingSingles
                                                         : std::move(filled.ownLeadingSingles);
    std::vector<std::vector<BeamPath>> rows = std::move(filled.ownRows);
    // Leaves the rows before the last, so the final beam lands at index n. With no syllables the
    // list is the root row alone.
    rows.resize(std::max<size_t>(n, 1));
    if (n > 0) rows.push_back(std::move(filled.last));
    history.beams = std::move(rows);
    return history;
}

// Corrects a three-syllable result of the form two-syllable word plus single character, when the
// pair table knows no link between them. If exactly one other path keeps the same first word and
// has a strongly linked last character, that path is lifted and moved to where its new score
// belongs. In all other cases the list is left alone.
void ATrackDecoder::refineShortPhrase(std::vector<BeamPath>& paths) const {
    // The list is sorted best first, so this is the best reading without a key correction.
    auto exact = std::find_if(paths.begin(), paths.end(), [](const BeamPath& p) { return !p.isSpatialCorrection; });
    if (exact == paths.end()) return;
    const BeamPath& p = *exact;
    if (p.segments.size() != 2 || p.segments[0].syllables.size() != 2 || p.hasStrongBigram || !p.lastScalar) return;
    auto c = lastScalar(p.segments[0].text);
    if (!c) return;
    if (!bundle_.bigram) return;  // without a pair table no sibling can show a link
    if (bundle_.bigram->quantizedScore(*c, *p.lastScalar)) return;
    // An exact word covering all the syllables is better evidence than a split, so no split is
    // lifted when there is one.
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
        // hasStrongBigram may stem from a personal boost, so the table's own link is checked again
        // here. With a floor of -10 a stored 204 gives -2, and that is what is held against
        // strongPairFloor.
        if (!score || (1.0 - static_cast<double>(*score) / 255.0) * floor < Limits::strongPairFloor) continue;
        if (sibling) return;  // more than one: no clear choice
        sibling = k;
    }
    if (!sibling) return;
    // Copied out before the erase, which shifts the later paths and makes both the index and the
    // references into the list stale.
    BeamPath lifted = paths[*sibling];
    paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(*sibling));
    // Adds the weighted distance from the table's floor to the strong limit, as if the link had
    // been worth that much more. The path goes behind those with an equal score, so the list stays
    // sorted.
    lifted.score += (Limits::strongPairFloor - floor) * params_.bigramLMWeight;
    auto at = std::find_if(paths.begin(), paths.end(), [&](const BeamPath& q) { return q.score < lifted.score; });
    paths.insert(at, std::move(lifted));
}

ATrackDecoder::PhoneticDecode ATrackDecoder::decodeFullSyllables(std::span<const SyllableLattice> syllableLattices,
                                                                 const OverlayWords& overlayWords,
                                                                 const std::vector<std::string>& contextProbes,
                                                                 const ATrackPairOverlay* userOverlay, int64_t limit,
                                                                 const std::vector<SpanMatch>* completeSpan,
                                                                 DecodeCache* cache) const {
    // SIZE_MAX asks for all final paths back, so each one is copied into its candidate and none is
    // moved.
    return decodeFullSyllables(syllableLattices, overlayWords, contextProbes, userOverlay, limit, completeSpan, cache,
                               SIZE_MAX);
}

ATrackDecoder::PhoneticDecode ATrackDecoder::decodeFullSyllables(std::span<const SyllableLattice> syllableLattices,
                                                                 const OverlayWords& overlayWords,
                                                                 const std::vector<std::string>& contextProbes,
                                                                 const ATrackPairOverlay* userOverlay, int64_t limit,
                                                                 const std::vector<SpanMatch>* completeSpan,
                                                                 DecodeCache* cache, size_t keptPaths) const {
    const size_t n = syllableLattices.size();
    if (n == 0) return {};
    // The final beam is at least finalBeamWidth wide even when the rows are narrower. If that
    // makes it wider than width(), it is not stored as a cache row.
    const int64_t finalWidth = std::max(params_.beamWidth, Limits::finalBeamWidth);
    BeamRows filled = fillBeamRows(syllableLattices, overlayWords, contextProbes, userOverlay, limit, finalWidth,
                                   completeSpan, cache);
    const auto& rows = filled.rows();
    std::vector<BeamPath>& last = filled.last;
    const std::vector<SpanMatch>* leadingSingles = &filled.leadingSingles();
    if (n == 3) refineShortPhrase(last);

    const size_t cap = limit < 0 ? 0 : static_cast<size_t>(limit);
    // The texts listed, as views into the rows, the single words and the candidates (which never
    // move, as the list is reserved for all it can hold): the final beam's and then, while fewer
    // than `cap` are listed, one per prefix sentence or single word.
    size_t offered = leadingSingles->size();
    for (size_t l = 2; l + 1 <= n && n > 2; ++l) offered += rows[l].size();
    std::vector<ATrackCandidate> result;
    // The final beam is listed in full before the cap applies, so it may exceed cap by itself.
    // With cap 10 and 16 final paths, 16 places are reserved, nothing is added and the list is cut
    // to 10 at the end.
    result.reserve(std::max(last.size(), std::min(cap, last.size() + offered)));
    std::vector<std::string_view> seenTexts;
    seenTexts.reserve(last.size() + std::min(cap, offered));
    TextIndex seenIndex(last.size() + std::min(cap, offered));
    auto seenAt = [&](size_t position) { return seenTexts[position]; };
    auto insertSeen = [&](std::string_view text) {
        const bool inserted = seenIndex.find(text, seenTexts.size(), seenAt).second;
        if (inserted) seenTexts.push_back(text);
        return inserted;
    };
    // The final beam's paths not wanted back move into their candidates.
    for (size_t i = 0; i < last.size(); ++i) {
        // keptPaths counts from the best path. Those are copied, as the caller gets them back; the
        // others give up their storage.
        result.push_back(i < keptPaths ? candidateFrom(last[i], static_cast<int64_t>(n), false)
                                       : candidateFrom(std::move(last[i]), static_cast<int64_t>(n), false));
        // The view is taken from the candidate and not from the path, whose text may just have
        // been moved away.
        insertSeen(result.back().text);
    }

    if (n > 2 && result.size() < cap) {
        // Sentences over a prefix pay prefixPenaltyPerSyllable for each syllable they leave out; only
        // those listed are built.
        // Each prefix text is hashed once, for both the look-up and the listing.
        struct Prefix {
            const BeamPath* path;
            size_t length;
            double score;
            size_t hash;
        };
        std::vector<Prefix> prefixes;
        // Longest prefix first, down to two syllables. One-syllable prefixes are left to the
        // single words below, which have their own penalty.
        for (size_t l = n - 1; l >= 2; --l) {
            for (const auto& path : rows[l]) {
                // This has to be the same hash that the index computes itself in find, as texts
                // entered that way are searched for here by hash.
                const size_t hash = std::hash<std::string_view>{}(path.text);
                if (seenIndex.containsHashed(hash, path.text, seenAt)) continue;
                // With five syllables, a sentence over the first three leaves out two and pays the
                // penalty twice.
                const double score = path.score - Limits::prefixPenaltyPerSyllable * static_cast<double>(n - l);
                prefixes.push_back({&path, l, score, hash});
            }
        }
        // Stable, so prefixes with equal scores keep the order they were collected in and the
        // longer one comes first.
        std::stable_sort(prefixes.begin(), prefixes.end(),
                         [](const Prefix& a, const Prefix& b) { return scoreRanksBefore(a.score, b.score); });
        for (const auto& prefix : prefixes) {
            if (result.size() >= cap) break;
            const std::string_view text = prefix.path->text;
            auto isText = [&](size_t recorded) { return seenTexts[recorded] == text; };
            // The first test caught only texts of the final beam. Two prefix rows can hold the
            // same text as well, and then the better-scored one, which comes first here, is
            // listed.
            const bool inserted = seenIndex.findHashed(prefix.hash, seenTexts.size(), isText).second;
            if (!inserted) continue;
            seenTexts.push_back(text);
            auto candidate = candidateFrom(*prefix.path, static_cast<int64_t>(prefix.length), false);
            // The path still carries its unpenalised score, so the ranking score has to replace
            // it.
            candidate.score = prefix.score;
            result.push_back(std::move(candidate));
        }
    }

    // Single words fill whatever room is left and come after the sentences whatever their score.
    // With four syllables each pays the penalty three times. With one syllable there is no
    // penalty, and the words the final beam already listed are skipped.
    for (const auto& match : *leadingSingles) {
        if (result.size() >= cap) break;
        if (!insertSeen(match.word)) continue;
        const double score = match.score - Limits::singleWordPenaltyPerSyllable * (static_cast<double>(n) - 1.0);
        result.push_back({match.word, match.syllables, score, match.isSpatialCorrection, 1, false, {}});
    }
    if (result.size() > cap) result.resize(cap);
    // The paths from keptPaths on were emptied by the moves above and must not reach the caller.
    if (last.size() > keptPaths) last.resize(keptPaths);
    return {std::move(last), std::move(result)};
}

}  // namespace pinloom

namespace pinloom {

// ---------------------------------------------------------------------------------------------------
// Entry points

namespace {

// Without a preceding text there are no probes, and preCaretBigramBoost then gives 0 for each
// first word.
std::vector<std::string> probesOf(std::optional<std::string_view> precedingContext) {
    if (!precedingContext) return {};
    return UserBigramHash::trailingContextProbes(*precedingContext);
}

ATrackCandidate candidateFrom(const SpanMatch& match, int64_t consumed) {
    return {match.word, match.syllables, match.score, match.isSpatialCorrection, consumed, false, {}};
}

}  // namespace

// Returns the candidates alone. The final paths are not wanted, so 0 is passed as keptPaths and
// all of them are moved and not copied.
std::vector<ATrackCandidate> ATrackDecoder::decode(std::span<const SyllableLattice> syllableLattices,
                                                   const std::vector<ScoredKeyCandidate>& trailingInitialCandidates,
                                                   const OverlayWords& overlayWords,
                                                   std::optional<std::string_view> precedingContext,
                                                   const ATrackPairOverlay* userOverlay, int64_t limit,
                                                   DecodeCache* cache) const {
    if (syllableLattices.empty() || limit < 1) return {};
    const auto probes = probesOf(precedingContext);
    if (!trailingInitialCandidates.empty()) {
        return decodeTrailingInitial(syllableLattices, trailingInitialCandidates, overlayWords, probes, userOverlay,
                                     limit, nullptr, cache)
            .candidates;
    }
    return decodeFullSyllables(syllableLattices, overlayWords, probes, userOverlay, limit, nullptr, cache, 0).candidates;
}

// Reads the whole input once and shares those words between the beam, the phonetic list and the
// prefix list. The phonetic list is filled when showsPhonetic is set; the prefix list is made in
// either case, from words and final paths with one character per syllable.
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
        // With no trailing initial, these words also feed the wider final beam and, for a single
        // syllable, the list of up to limit single words. The shorter default could cut either of
        // them.
        if (trailing.empty()) maxPerSpan = std::max({params_.beamWidth, Limits::phoneticFrameSpanWords, limit});
        continuationLimit = n < Limits::shortInputSyllables ? std::min(limit, Limits::shortInputContinuations) : limit;
    }
    SpanLookup whole = spanLookup_.lookup(syllableLattices, overlayWords, maxPerSpan, trailing, continuationLimit);

    ATrackDecodeOutput output;
    std::vector<BeamPath> finalBeam;
    if (showsPhonetic && trailing.empty()) {
        // The prefix list below looks at no more than frameListedPaths of the final beam, so that
        // many are asked back and the rest can be moved.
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
        const int64_t w = width();
        // With the final width equal to the row width, the beam can be stored as a cache row,
        // which the next syllable then builds on. One syllable needs no beam here, as its paths
        // are not listed.
        finalBeam = fillBeamRows(syllableLattices, overlayWords, probes, userOverlay, w, w, &whole.matches, cache).last;
    }

    const int64_t length = static_cast<int64_t>(n);
    for (const auto& match : whole.matches) {
        // The cap holds for whole words. The sentences added below come on top of it, up to
        // frameListedPaths.
        if (output.prefixCandidates.size() >= Limits::framePrefixCandidates) break;
        if (characterCount(match.word) == length) output.prefixCandidates.push_back(candidateFrom(match, length));
    }
    // The paths of a single syllable are its words again, which the loop above has already gone
    // through.
    if (n != 1) {
        const size_t fromMatches = output.prefixCandidates.size();
        for (size_t k = 0; k < std::min(Limits::frameListedPaths, finalBeam.size()); ++k) {
            auto& path = finalBeam[k];
            if (characterCount(path.text) != length) continue;
            // A chain of loose one-syllable words is left out unless a strong link joins some of
            // them or all of them are the user's own words.
            if (!path.containsMultiSyllableWord && !path.hasStrongBigram && !path.allUserSegments) continue;
            // The comparison covers the whole words alone, as the final beam holds each text once.
            // A sentence whose text matches a word but whose syllables differ is still listed.
            const bool listed = std::any_of(output.prefixCandidates.begin(),
                                            output.prefixCandidates.begin() + static_cast<std::ptrdiff_t>(fromMatches),
                                            [&](const ATrackCandidate& c) {
                                                return c.text == path.text && c.syllables == path.syllables;
                                            });
            if (!listed) output.prefixCandidates.push_back(candidateFrom(std::move(path), length, false));
        }
    }
    return output;
}

// Collects extensions from three sources: words that continue the whole input, sentences over a
// shorter prefix whose last syllables and initial begin a word, and whole sentences followed by a
// frequent character of the initial. They are merged by text and the best k become candidates; the
// whole-syllable beam is returned beside them.
ATrackDecoder::PhoneticDecode ATrackDecoder::decodeTrailingInitial(std::span<const SyllableLattice> syllableLattices,
                                                                   const std::vector<ScoredKeyCandidate>& trailingInitials,
                                                                   const OverlayWords& overlayWords,
                                                                   const std::vector<std::string>& contextProbes,
                                                                   const ATrackPairOverlay* userOverlay, int64_t limit,
                                                                   const SpanLookup* completeSpan,
                                                                   DecodeCache* cache) const {
    const size_t n = syllableLattices.size();
    if (n == 0) return {};
    const int64_t w = width();
    const int64_t k = std::min(w, limit);
    SpanLookup ownWhole;
    if (!completeSpan) {
        const int64_t continuationLimit =
            n < Limits::shortInputSyllables ? std::min(k, Limits::shortInputContinuations) : k;
        // Kept in ownWhole for the rest of the call, as the beam and the extensions point to its
        // words.
        ownWhole = spanLookup_.lookup(syllableLattices, overlayWords, w, trailingInitials, continuationLimit);
    }
    const SpanLookup& whole = completeSpan ? *completeSpan : ownWhole;
    BeamRows filled =
        fillBeamRows(syllableLattices, overlayWords, contextProbes, userOverlay, w, w, &whole.matches, cache);
    const auto& rows = filled.rows();
    const std::vector<RowKeys>* rowKeys = &filled.rowKeys();
    std::vector<BeamPath>& finals = filled.last;

    // Every extension is scored first; only the k that survive the pruning (one per text, the higher
    // score kept, exact on a tie; as pruneBeam without preferring exact readings) become candidates.
    // An extension's text is its path's text and its tail (a word or a top character), never joined
    // until it becomes a candidate; `pathHash` is the path text's part hash.
    struct Extension {
        std::string_view tail;
        size_t hash;  // of the text, spread
        double score;
        bool correction;
        const BeamPath* path;
        const SpanMatch* match;  // null for a top character
        size_t entry;            // the top character, without a match
    };
    // The lists keep their storage for the thread's next decode.
    thread_local std::vector<Extension> extensions;
    // Entries of an earlier decode point to rows and words that may be gone, so they are dropped
    // before anything is added.
    extensions.clear();
    // A tail's part hash and the power of the base its length shifts the path's hash by.
    struct TailHash {
        uint64_t hash;
        uint64_t power;
    };
    auto tailHash = [](std::string_view tail) { return TailHash{partHash(tail), partPower(tail.size())}; };
    auto add = [&](const BeamPath& path, uint64_t pathHash, std::string_view tail, TailHash tailKey, double score,
                   bool correction, const SpanMatch* match, size_t entry) {
        // Same rule as in extendBeam: the path's hash shifted by the tail's length, plus the
        // tail's hash.
        const size_t hash = spreadHash(pathHash * tailKey.power + tailKey.hash);
        extensions.push_back({tail, hash, score, correction, &path, match, entry});
    };
    const bool personalPairs = hasPersonalPairs(userOverlay);
    auto addAppending = [&](const SpanMatch& match, const BeamPath& path, uint64_t pathHash, TailHash matchKey,
                            std::optional<uint8_t> q) {
        bool strong = false;
        bool found = false;
        const double term = pairTerm(q, path.lastScalar.has_value(), found);
        const double score =
            termJoinScore(match, path, term, found, contextProbes, userOverlay, personalPairs, strong);
        add(path, pathHash, match.word, matchKey, score, path.isSpatialCorrection || match.isSpatialCorrection,
            &match, 0);
    };

    // The empty start for words that span the whole input. The hash passed with it is 0, the part
    // hash of an empty text, so the sum is the word's own hash.
    const BeamPath root = BeamPath::root();
    for (const auto& continuation : whole.continuations) {
        addAppending(continuation, root, 0, tailHash(continuation.word), std::nullopt);
    }
    // Declared outside the loop because the extensions refer to these words until the candidates
    // are built at the end.
    std::vector<SpanMatch> tails[Limits::trailingTailSyllables];
    // i is the number of full syllables that the last word takes before the initial. With four
    // syllables and i = 1, row 3 is joined with words that begin with syllable 4 and the initial.
    // i = n is left out, as the whole input's continuations cover it.
    for (size_t i = 1; i <= Limits::trailingTailSyllables && i < n; ++i) {
        const auto& before = rows[n - i];
        if (before.empty()) continue;
        // The limit of 0 asks for no complete words, as only continuations past the last full
        // syllable are of use here.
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
                // An empty score on a path with a last character is charged as a missing pair by
                // pairTerm, not left out.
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
        // The room is needed for more than speed: the extensions hold views of these strings, and
        // a short string keeps its bytes inside itself, so a growing vector would move them away.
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
        // fillBeamRows does not hand back keys for the final beam, and refilled rows cannot stand
        // in for it in every case, so the hashes are made here.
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
                        // Same mapping as pairTerm, but written out because an absent pair is not
                        // simply charged here: it first has to be backed by a personal boost.
                        bigramTerm = (1.0 - static_cast<double>(*q) / 255.0) * pairFloor_;
                        found = true;
                    }
                }
                const std::string_view previous = p.lastSegment ? std::string_view(*p.lastSegment) : std::string_view();
                const double boost = personalPairs ? personalBigramBoost(previous, character, userOverlay) : 0.0;
                if (p.lastScalar && !found) {
                    // A character the pair table does not link to the sentence needs the user's own pair.
                    if (!(boost > 0)) continue;
                    // Charged at the table's own floor, and not at missingPairTerm_, which may be
                    // harsher.
                    bigramTerm = bundle_.bigram ? bundle_.bigram->logProbFloor() : params_.missingBigramPenalty;
                }
                // The frequency byte works as a cost: 255 costs nothing, and 51 costs 0.8 of the
                // weighted floor. t.score carries how well the key fits the initial.
                const double score = p.score + t.score + Limits::topCharPairWeight * bigramTerm + boost +
                                     Limits::frequencyLogProbFloor * Limits::topCharFrequencyWeight *
                                         (1.0 - static_cast<double>(entry.frequency) / 255.0);
                add(p, finalHashes[f], character, characterKey, score, p.isSpatialCorrection || !t.isExactKey, nullptr,
                    e);
            }
        }
    }

    // Holds indices into extensions, so merging and sorting move numbers and leave the entries in
    // place.
    thread_local std::vector<size_t> kept;
    kept.clear();
    kept.reserve(extensions.size());
    thread_local TextIndex index;  // its table is kept for the thread's next decode
    index.reset(extensions.size());
    auto compareText = [](const Extension& x, const Extension& y) {
        return compareJoined(x.path->text, x.tail, y.path->text, y.tail);
    };
    for (size_t x = 0; x < extensions.size(); ++x) {
        const Extension& added = extensions[x];
        auto [position, inserted] = index.findHashed(added.hash, kept.size(), [&](size_t recorded) {
            const Extension& old = extensions[kept[recorded]];
            return old.path->text.size() + old.tail.size() == added.path->text.size() + added.tail.size() &&
                   compareText(old, added) == 0;
        });
        if (inserted) {
            kept.push_back(x);
            continue;
        }
        const Extension& old = extensions[kept[position]];
        bool replace;
        // Differs from extendBeam: an exact text at -5 loses to a correction at -3, and exactness
        // decides only when the scores are equal.
        if (old.correction == added.correction) {
            replace = added.score > old.score;
        } else if (added.score == old.score) {
            replace = !added.correction;
        } else {
            replace = added.score > old.score;
        }
        if (replace) kept[position] = x;
    }
    // Score first, then text. As each text occurs once in kept, the order is total and the cut at
    // keep does not depend on the selection algorithm.
    auto ranksBefore = [&](size_t a, size_t b) {
        const Extension& x = extensions[a];
        const Extension& y = extensions[b];
        if (scoreRanksBefore(x.score, y.score)) return true;
        if (scoreRanksBefore(y.score, x.score)) return false;
        return compareText(x, y) < 0;
    };
    const size_t keep = std::min(kept.size(), k < 0 ? size_t(0) : static_cast<size_t>(k));
    const auto head = kept.begin() + static_cast<std::ptrdiff_t>(keep);
    if (head != kept.end()) std::nth_element(kept.begin(), head, kept.end(), ranksBefore);
    std::sort(kept.begin(), head, ranksBefore);

    PhoneticDecode result;
    result.candidates.reserve(keep);
    // Text, syllables and segments are put together here for the survivors alone; up to this point
    // each extension was just a view and a few numbers.
    for (size_t r = 0; r < keep; ++r) {
        const Extension& x = extensions[kept[r]];
        const BeamPath& path = *x.path;
        ATrackCandidate candidate;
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
            // A top character has no word match, so its syllable comes from the table entry and it
            // forms a segment of its own.
            const uint16_t syllable = topChars[x.entry].syllableID;
            candidate.syllables.push_back(syllable);
            candidate.segments.push_back({characters[x.entry], {syllable}});
        }
        candidate.score = x.score;
        candidate.isSpatialCorrection = x.correction;
        // Counts the full syllables only; the lone initial key is reported by the flag on the next
        // line.
        candidate.consumedSyllableCount = static_cast<int64_t>(n);
        candidate.consumesTrailingInitial = true;
        result.candidates.push_back(std::move(candidate));
    }
    // The sentences without the initial, best first, from which decodeFrame fills its prefix list.
    result.paths = std::move(finals);
    return result;
}

}  // namespace pinloom

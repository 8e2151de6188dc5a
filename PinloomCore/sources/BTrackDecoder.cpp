/*
 * Looks up characters by shape code in the auxiliary index, scores them, and separately tests
 * decoded words by the code of their first character. Both public methods expand the typed keys
 * through the same pair list, whose order decides which pair a result is credited to. Scoring a
 * character with a known next syllable goes through a look-ahead cache that copies of a decoder
 * share, so its lock is held from the lookup until the last score is computed. Without an
 * auxiliary index both methods return an empty list.
 */
#include "PinloomCore/sources/BTrackDecoder.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace pinloom {

namespace {

// Maps a frequency byte linearly onto -12 to 0: 255 gives 0, 51 gives -9.6 and 0 gives -12.
double wordLogProb(uint8_t freq) { return -12.0 * (1.0 - freq / 255.0); }

// With no second key, every entry of the first key's bucket matches.
bool matchesPair(const AuxCharEntry& entry, std::optional<uint8_t> second) { return !second || entry.aux2 == *second; }

// The labels of a component set number; none for 0 or a number past the list.
const std::vector<std::string>* labelsOf(const AuxIndexReader& index, uint16_t setNumber) {
    // Set numbers count from 1, so number 1 is element 0 and the last valid number equals the
    // list's size.
    const auto& sets = index.componentSets();
    if (setNumber == 0 || setNumber > sets.size()) return nullptr;
    return &sets[setNumber - 1];
}

// The empty check comes first so that callers can skip a word without text instead of asking for a
// scalar that is not there.
std::optional<uint32_t> firstScalar(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return uint32_t(unicode::firstScalar(text));
}

// A path that leaves the trie yields an empty list, the same as a path with no words.
std::vector<DATWordHit> wordsAt(const DATReader& dat, std::initializer_list<uint16_t> path, int limit) {
    auto state = dat.state(std::span<const uint16_t>(path.begin(), path.size()));
    if (!state) return {};
    return dat.words(*state, limit);
}

// An index entry together with the pair that found it first; later pairs that reach the same
// character leave these fields alone.
struct Found {
    AuxCharEntry entry;
    uint8_t first = 0;
    bool isSubstitution = false;
};

}  // namespace

// What the next syllable tells about a character of the leading one: the next syllable's single
// characters with their share of a pair's value, the best value of the two-character words by their
// first character, and the pair boost of each character asked about so far.
struct BTrackDecoder::Lookahead {
    std::vector<std::pair<uint32_t, double>> nextCharacters;  // character and its share
    std::vector<std::pair<uint32_t, double>> wordValues;  // first character and its best value
    // Filled on demand by `decode`, so reading an entry of the cache can also write to it and
    // needs the lock.
    std::unordered_map<uint32_t, double> bigramBoosts;
};

// Syllable pairs recur on every key of a composition; a few hundred cover a long session.
struct BTrackDecoder::LookaheadCache {
    // A bound on entries, not a least-recently-used limit: the whole map is emptied when a new
    // pair arrives at this size.
    static constexpr size_t capacity = 1024;
    std::mutex lock;
    std::unordered_map<uint32_t, Lookahead> byPair;  // leading syllable << 16 | next syllable
};

// The cache sits behind a shared pointer, so copying a decoder shares both the found look-aheads
// and their mutex. The stored values depend on the bundle and the parameters, which a copy takes
// over along with the cache.
BTrackDecoder::BTrackDecoder(std::shared_ptr<const DictionaryBundle> bundle, LookaheadRerankParameters params)
    : bundle_(std::move(bundle)), params_(params), lookaheadCache_(std::make_shared<LookaheadCache>()) {}

// The returned reference points into the map and a later miss may clear it, so the caller must
// keep the lock for as long as it uses the result, not just for this call.
BTrackDecoder::Lookahead& BTrackDecoder::lookahead(LookaheadCache& cache, uint16_t leadingSyllable,
                                                   uint16_t nextSyllable) const {
    // The order of the syllables counts: leading 3 and next 5 give 3 * 65536 + 5 = 196613, while 5
    // and 3 give another key.
    const uint32_t key = (uint32_t(leadingSyllable) << 16) | nextSyllable;
    if (auto found = cache.byPair.find(key); found != cache.byPair.end()) return found->second;
    // Clearing happens after the hit test and before the insertion, so a hit never empties the
    // cache and the new entry survives.
    if (cache.byPair.size() >= LookaheadCache::capacity) cache.byPair.clear();
    Lookahead& ahead = cache.byPair[key];
    // Its single characters and the two-character words it forms with the leading syllable.
    const double floor = params_.logProbFloor;
    // A share is the height above the floor times the gamma: with a floor of -12, a frequency of
    // 51 gives 2.4 * gamma. Values below the floor count as 0. A character held by both
    // dictionaries is listed twice, which does no harm because the pair boost takes the maximum.
    auto addCharacters = [&](const DATReader& dat, int limit) {
        for (const auto& hit : wordsAt(dat, {nextSyllable}, limit)) {
            if (hit.charCount != 1) continue;
            if (auto c = firstScalar(hit.word))
                ahead.nextCharacters.push_back(
                    {*c, std::max(0.0, wordLogProb(hit.freq) - floor) * params_.nextCharUnigramGamma});
        }
    };
    // Words are merged by first character with the higher value kept, so `wordValues` holds a
    // character once and `decode` can assign the boost instead of comparing.
    auto addWords = [&](const DATReader& dat, int limit) {
        for (const auto& hit : wordsAt(dat, {leadingSyllable, nextSyllable}, limit)) {
            if (hit.charCount != 2) continue;
            auto c = firstScalar(hit.word);
            if (!c) continue;
            double value = wordLogProb(hit.freq);
            auto it = std::find_if(ahead.wordValues.begin(), ahead.wordValues.end(),
                                   [&](const std::pair<uint32_t, double>& w) { return w.first == *c; });
            if (it == ahead.wordValues.end()) ahead.wordValues.push_back({*c, value});
            else if (value > it->second) it->second = value;
        }
    };
    // A negative limit becomes 0, and one too large for an int is cut before the narrowing cast.
    const int charLimit = int(std::clamp<int64_t>(params_.lookaheadCharLimit, 0, INT32_MAX));
    if (bundle_->mainDAT()) addCharacters(*bundle_->mainDAT(), charLimit);
    if (bundle_->userDAT()) addCharacters(*bundle_->userDAT(), 8);
    if (bundle_->mainDAT()) addWords(*bundle_->mainDAT(), 32);
    if (bundle_->userDAT()) addWords(*bundle_->userDAT(), 16);
    return ahead;
}

std::vector<BTrackDecoder::CodePair> BTrackDecoder::codes(uint8_t aux1, std::optional<uint8_t> aux2,
                                                          const std::vector<uint8_t>& alternateFirstKeys,
                                                          const std::vector<uint8_t>& alternateSecondKeys) {
    // The typed pair comes first and pairs with both keys replaced come last. Typed (a, b) with
    // alternatives s and n gives (a, b), (s, b), (a, n), (s, n). Callers keep the first match, so
    // this order is the preference order.
    std::vector<CodePair> pairs{{aux1, aux2}};
    for (uint8_t f : alternateFirstKeys) pairs.push_back({f, aux2});
    for (uint8_t s : alternateSecondKeys) pairs.push_back({aux1, s});
    for (uint8_t f : alternateFirstKeys)
        for (uint8_t s : alternateSecondKeys) pairs.push_back({f, s});
    return pairs;
}

std::vector<BTrackCandidate> BTrackDecoder::decode(uint16_t leadingSyllable, uint8_t aux1, std::optional<uint8_t> aux2,
                                                   std::optional<uint16_t> nextSyllable,
                                                   const std::unordered_map<std::string, uint32_t>& userWordCounts,
                                                   const std::vector<uint8_t>& alternateFirstKeys,
                                                   const std::vector<uint8_t>& alternateSecondKeys,
                                                   const std::unordered_set<uint32_t>& excludingScalars) const {
    if (!bundle_ || !bundle_->auxIndex()) return {};
    const AuxIndexReader& index = *bundle_->auxIndex();

    // A syllable's buckets hold a few dozen characters, so the found ones are searched linearly.
    std::vector<Found> found;
    std::vector<uint32_t> foundScalars;
    // The label lists of every pair that lists a found character, by its place in `found`.
    std::vector<std::pair<size_t, const std::vector<std::string>*>> labelLists;
    for (const auto& [first, second] : codes(aux1, aux2, alternateFirstKeys, alternateSecondKeys)) {
        // Compared by value, so an alternative equal to the typed key does not mark its characters
        // as substitutions.
        const bool isSubstitution = !(first == aux1 && second == aux2);
        for (const AuxCharEntry& entry : index.bucket(leadingSyllable, first)) {
            if (!matchesPair(entry, second)) continue;
            if (!excludingScalars.empty() && excludingScalars.count(entry.unicode)) continue;
            // `foundScalars` runs parallel to `found`. A character met again keeps its first entry
            // and pair, but its labels are still collected below under the same place.
            const auto place = std::find(foundScalars.begin(), foundScalars.end(), entry.unicode);
            const size_t at = size_t(place - foundScalars.begin());
            if (at == foundScalars.size()) {
                foundScalars.push_back(entry.unicode);
                found.push_back({entry, first, isSubstitution});
            }
            if (entry.componentSetID() != 0)
                if (const auto* labels = labelsOf(index, entry.componentSetID())) labelLists.push_back({at, labels});
        }
    }
    if (found.empty()) return {};

    // Stays unlocked when there is no next syllable, since the cache is then not touched.
    std::unique_lock<std::mutex> holding;
    Lookahead* ahead = nullptr;
    if (nextSyllable) {
        holding = std::unique_lock(lookaheadCache_->lock);
        ahead = &lookahead(*lookaheadCache_, leadingSyllable, *nextSyllable);
    }

    const double floor = params_.logProbFloor;
    const BigramReader* bigram = bundle_->bigram().get();
    // The best recorded pair wins; values are not summed. With both floors at -12, a quantized
    // score of 204 gives b = -2.4 and a value of 9.6 plus the share. A next character without a
    // recorded pair adds nothing, not even its share.
    auto bigramBoost = [&](uint32_t unicode) {
        std::optional<double> best;
        for (const auto& [next, share] : ahead->nextCharacters) {
            auto q = bigram->quantizedScore(unicode, next);
            if (!q) continue;
            double b = (1.0 - *q / 255.0) * bigram->logProbFloor();
            double value = share + std::max(0.0, b - floor);
            if (!best || value > *best) best = value;
        }
        return best.value_or(0.0);
    };

    std::vector<BTrackCandidate> built(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        BTrackCandidate& c = built[i];
        c.unicode = f.entry.unicode;
        c.text = f.entry.characterString();
        c.aux1 = f.first;
        c.aux2 = f.entry.aux2;
        c.isAuxiliarySubstitution = f.isSubstitution;
        // Uses the configured floor rather than the fixed -12 of `wordLogProb`: 255 gives 0 and 0
        // gives the floor itself.
        c.unigramScore = (1.0 - f.entry.unigramFreq / 255.0) * floor;
        if (bigram && ahead) {
            // The boost depends on the syllable pair and the character alone, so it is computed at
            // the first request and reused by later calls.
            auto [it, inserted] = ahead->bigramBoosts.try_emplace(c.unicode, 0.0);
            if (inserted) it->second = bigramBoost(c.unicode);
            c.bigramBoost = it->second;
        }
        if (ahead)
            for (const auto& [first, value] : ahead->wordValues)
                if (first == c.unicode) c.wordMatchBoost = std::max(0.0, value - floor);
        // The logarithm flattens large counts: 1 gives about 0.69 and 9 about 2.30.
        if (!userWordCounts.empty())
            if (auto it = userWordCounts.find(c.text); it != userWordCounts.end() && it->second != 0)
                c.userBoost = std::log(double(it->second) + 1.0);
        // Compared with the typed second key, not the pair's, so a character found through an
        // alternative first key can still earn the bonus.
        const double exactBonus = aux2 && f.entry.aux2 == *aux2 ? params_.aux2ExactBonus : 0.0;
        c.totalScore = params_.unigramWeight * c.unigramScore + params_.bigramBoostWeight * c.bigramBoost +
                       params_.wordMatchBoostWeight * c.wordMatchBoost + params_.userFreqWeight * c.userBoost +
                       exactBonus;
    }
    // `ahead` must not be used past this point. Labels and sorting work on local data and need no
    // lock.
    if (holding) holding.unlock();
    for (const auto& [at, labels] : labelLists) built[at].auxiliaryComponents.insert(labels->begin(), labels->end());

    // Ordered by place, so the sort moves indices, not records.
    std::vector<size_t> order(built.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t ia, size_t ib) {
        const BTrackCandidate& a = built[ia];
        const BTrackCandidate& b = built[ib];
        // Substitutions stay behind typed-pair characters whatever their scores.
        if (a.isAuxiliarySubstitution != b.isAuxiliarySubstitution) return !a.isAuxiliarySubstitution;
        // NaN scores go to the end of their group and tie with one another, which keeps the
        // comparison a valid ordering for the sort.
        if (std::isnan(a.totalScore)) return false;
        if (std::isnan(b.totalScore)) return true;
        if (a.totalScore != b.totalScore) return a.totalScore > b.totalScore;
        return a.unicode < b.unicode;
    });
    std::vector<BTrackCandidate> out;
    out.reserve(built.size());
    for (size_t i : order) out.push_back(std::move(built[i]));
    return out;
}

std::vector<BTrackWordMatch> BTrackDecoder::matchWords(std::vector<ATrackCandidate> candidates,
                                                       const std::vector<uint16_t>& leadingSyllables, uint8_t aux1,
                                                       std::optional<uint8_t> aux2,
                                                       const std::vector<uint8_t>& alternateFirstKeys,
                                                       const std::vector<uint8_t>& alternateSecondKeys) const {
    std::vector<BTrackWordMatch> out;
    if (!bundle_ || !bundle_->auxIndex()) return out;
    const AuxIndexReader& index = *bundle_->auxIndex();
    // Without component sets there are no labels to gather, so the loops below may stop at the
    // first match; with them, each pair and bucket entry has to be visited.
    const bool hasComponentSets = !index.componentSets().empty();
    const auto pairs = codes(aux1, aux2, alternateFirstKeys, alternateSecondKeys);
    const CharAuxLookup* table = bundle_->charAuxLookup().get();

    for (ATrackCandidate& candidate : candidates) {
        if (candidate.syllables.empty()) continue;
        const uint16_t syllable = candidate.syllables.front();
        // Checks the candidate's own first syllable, which is also the one whose buckets are
        // searched below.
        if (std::find(leadingSyllables.begin(), leadingSyllables.end(), syllable) == leadingSyllables.end()) continue;
        auto c = firstScalar(candidate.text);
        if (!c) continue;
        std::optional<CharAuxLookup::Code> tableCode = table ? table->code(*c) : std::nullopt;

        std::set<std::string> labels;
        std::optional<CodePair> matched;
        for (const auto& [first, second] : pairs) {
            // The character table is asked by character alone, without the syllable, and can match
            // where the bucket has no entry.
            const bool tableMatch = tableCode && tableCode->first == first && (!second || *second == tableCode->second);
            if (tableMatch && !hasComponentSets) {
                matched = CodePair{first, second};
                break;
            }
            bool bucketMatch = false;
            for (const AuxCharEntry& entry : index.bucket(syllable, first)) {
                if (entry.unicode != *c || !matchesPair(entry, second)) continue;
                bucketMatch = true;
                if (const auto* set = labelsOf(index, entry.componentSetID())) labels.insert(set->begin(), set->end());
                if (!hasComponentSets) break;
            }
            // The first matching pair is the one reported; later pairs only add labels.
            if (!matched && (tableMatch || bucketMatch)) {
                matched = CodePair{first, second};
                if (!hasComponentSets) break;
            }
        }
        // The candidate is moved out after its last use, and `matched` and `labels` are separate
        // locals, so the move does not affect them.
        if (matched) out.push_back({std::move(candidate), matched->first, matched->second, std::move(labels)});
    }
    return out;
}

}  // namespace pinloom

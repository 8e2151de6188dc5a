/*
 * Finds single characters by a syllable plus one or two auxiliary keys, and filters ready-made
 * word candidates by the same kind of keys applied to their first character. Both paths expand the
 * typed keys and their alternates into one ordered list of code pairs, then look the pairs up in
 * the auxiliary index. decode goes on to score its finds from unigram, bigram, word and user data
 * and sorts them, while matchWords keeps the incoming order. Both only read the shared dictionary
 * bundle, and both return nothing when it or its auxiliary index is absent.
 */
#include "PinloomCore/decoders/BTrackDecoder.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace pinloom {

namespace {

// Maps a quantised frequency linearly onto -12 to 0: 255 gives 0, 51 gives -9.6 and 0 gives -12.
double wordLogProb(uint8_t freq) { return -12.0 * (1.0 - freq / 255.0); }

// An absent second key accepts every entry, so one typed key selects the whole bucket.
bool matchesPair(const AuxCharEntry& entry, std::optional<uint8_t> second) {
    return !second || entry.aux2 == *second;
}

// The labels of a component set number; none for 0 or a number past the list.
const std::vector<std::string>* labelsOf(const AuxIndexReader& index, uint16_t setNumber) {
    const auto& sets = index.componentSets();
    if (setNumber == 0 || setNumber > sets.size()) return nullptr;
    // Set numbers count from 1 because 0 means no set, so number 1 reads sets[0].
    return &sets[setNumber - 1];
}

std::optional<uint32_t> firstScalar(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return uint32_t(unicode::scalars(text).front());
}

// Walks the trie along the syllables in path; a path the trie does not hold gives an empty list,
// the same as one without words.
std::vector<DATWordHit> wordsAt(const DATReader& dat, std::initializer_list<uint16_t> path, int limit) {
    auto state = dat.state(std::span<const uint16_t>(path.begin(), path.size()));
    if (!state) return {};
    return dat.words(*state, limit);
}

struct Found {
    AuxCharEntry entry;
    uint8_t first = 0;
    bool isSubstitution = false;
};

}  // namespace

BTrackDecoder::BTrackDecoder(std::shared_ptr<const DictionaryBundle> bundle, LookaheadRerankParameters params)
    : bundle_(std::move(bundle)), params_(params) {}

std::vector<BTrackDecoder::CodePair> BTrackDecoder::codes(uint8_t aux1, std::optional<uint8_t> aux2,
                                                          const std::vector<uint8_t>& alternateFirstKeys,
                                                          const std::vector<uint8_t>& alternateSecondKeys) {
    // The typed pair comes first, then pairs with one key replaced, then those with both. Keys (1,
    // 2) with alternates 3 and 4 give (1, 2), (3, 2), (1, 4), (3, 4). Both callers keep the first
    // pair that matches, so this order decides which code a result reports.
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

    // Starting from the excluded characters makes the insert below fail for them, so they are
    // never added to the results.
    std::unordered_set<uint32_t> seen = excludingScalars;
    std::unordered_map<uint32_t, std::set<std::string>> components;
    std::vector<Found> found;
    for (const auto& [first, second] : codes(aux1, aux2, alternateFirstKeys, alternateSecondKeys)) {
        // Compared by value, so an alternate equal to the typed key does not count as a
        // substitution.
        const bool isSubstitution = !(first == aux1 && second == aux2);
        index.withBucket(leadingSyllable, first, [&](std::span<const AuxCharEntry> bucket) {
            for (const AuxCharEntry& entry : bucket) {
                if (!matchesPair(entry, second)) continue;
                // Runs before the duplicate test, so a character reached through several pairs
                // gathers the labels of all its matching entries, not just those of the first.
                if (entry.componentSetID() != 0 && !excludingScalars.count(entry.unicode))
                    if (const auto* labels = labelsOf(index, entry.componentSetID()))
                        components[entry.unicode].insert(labels->begin(), labels->end());
                // Only the first hit of a character is kept. As the typed pair is tried first, a
                // character it reaches is never marked as a substitution.
                if (seen.insert(entry.unicode).second) found.push_back({entry, first, isSubstitution});
            }
        });
    }
    if (found.empty()) return {};

    // Look-ahead into the next syllable: its single characters and the two-character words it
    // forms with the leading syllable.
    std::vector<std::pair<uint32_t, double>> nextCharacters;
    std::unordered_map<uint32_t, double> wordValues;
    if (nextSyllable) {
        auto addCharacters = [&](const DATReader& dat, int limit) {
            for (const auto& hit : wordsAt(dat, {*nextSyllable}, limit)) {
                if (hit.charCount != 1) continue;
                if (auto c = firstScalar(hit.word)) nextCharacters.push_back({*c, wordLogProb(hit.freq)});
            }
        };
        auto addWords = [&](const DATReader& dat, int limit) {
            for (const auto& hit : wordsAt(dat, {leadingSyllable, *nextSyllable}, limit)) {
                if (hit.charCount != 2) continue;
                auto c = firstScalar(hit.word);
                if (!c) continue;
                double value = wordLogProb(hit.freq);
                // Main and user dictionaries can both offer words starting with the same
                // character; the highest value wins, whichever was read first.
                auto [it, inserted] = wordValues.try_emplace(*c, value);
                if (!inserted && value > it->second) it->second = value;
            }
        };
        // Limits the setting to what an int can hold before the cast; a negative one becomes 0.
        const int charLimit = int(std::clamp<int64_t>(params_.lookaheadCharLimit, 0, INT32_MAX));
        if (bundle_->mainDAT()) addCharacters(*bundle_->mainDAT(), charLimit);
        if (bundle_->userDAT()) addCharacters(*bundle_->userDAT(), 8);
        if (bundle_->mainDAT()) addWords(*bundle_->mainDAT(), 32);
        if (bundle_->userDAT()) addWords(*bundle_->userDAT(), 16);
    }

    const double floor = params_.logProbFloor;
    const BigramReader* bigram = bundle_->bigram().get();
    std::vector<BTrackCandidate> out;
    out.reserve(found.size());
    for (const Found& f : found) {
        BTrackCandidate c;
        c.unicode = f.entry.unicode;
        c.text = f.entry.characterString();
        c.aux1 = f.first;
        c.aux2 = f.entry.aux2;
        c.isAuxiliarySubstitution = f.isSubstitution;
        // Frequency 255 scores 0 and frequency 0 scores the floor; with a floor of -12, 51 scores
        // -9.6.
        c.unigramScore = (1.0 - f.entry.unigramFreq / 255.0) * floor;
        if (bigram) {
            // The boost is the best single follower, not a sum, so having many possible followers
            // earns nothing extra. Followers without a bigram entry are skipped, and if none has
            // one the boost is 0.
            std::optional<double> best;
            for (const auto& [next, u] : nextCharacters) {
                auto q = bigram->quantizedScore(c.unicode, next);
                if (!q) continue;
                double b = (1.0 - *q / 255.0) * bigram->logProbFloor();
                // Each part is measured as height above the floor and cut off at 0, so a weak
                // follower cannot lower the score. With a floor of -12, gamma 0.5, u = -6 and b =
                // -4, the value is 6 * 0.5 + 8 = 11.
                double value = std::max(0.0, u - floor) * params_.nextCharUnigramGamma + std::max(0.0, b - floor);
                if (!best || value > *best) best = value;
            }
            c.bigramBoost = best.value_or(0.0);
        }
        if (auto it = wordValues.find(c.unicode); it != wordValues.end()) c.wordMatchBoost = std::max(0.0, it->second - floor);
        if (auto it = userWordCounts.find(c.text); it != userWordCounts.end() && it->second != 0)
            c.userBoost = std::log(double(it->second) + 1.0);
        // Looks at the second key alone, so a character found through an alternate first key still
        // earns the bonus when its second code equals the typed one.
        const double exactBonus = aux2 && f.entry.aux2 == *aux2 ? params_.aux2ExactBonus : 0.0;
        c.totalScore = params_.unigramWeight * c.unigramScore + params_.bigramBoostWeight * c.bigramBoost +
                       params_.wordMatchBoostWeight * c.wordMatchBoost + params_.userFreqWeight * c.userBoost +
                       exactBonus;
        // Each character is found once, so its labels can move.
        if (auto it = components.find(c.unicode); it != components.end()) c.auxiliaryComponents = std::move(it->second);
        out.push_back(std::move(c));
    }
    // Characters matching the typed keys precede all substitutions, however high those score.
    // Within each group NaN totals go last; without these two tests NaN would compare as equal to
    // every number and break the strict ordering that the sort requires. Equal totals fall back to
    // code point order, which keeps the result repeatable.
    std::stable_sort(out.begin(), out.end(), [](const BTrackCandidate& a, const BTrackCandidate& b) {
        if (a.isAuxiliarySubstitution != b.isAuxiliarySubstitution) return !a.isAuxiliarySubstitution;
        if (std::isnan(a.totalScore)) return false;
        if (std::isnan(b.totalScore)) return true;
        if (a.totalScore != b.totalScore) return a.totalScore > b.totalScore;
        return a.unicode < b.unicode;
    });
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
    // first match.
    const bool hasComponentSets = !index.componentSets().empty();
    const auto pairs = codes(aux1, aux2, alternateFirstKeys, alternateSecondKeys);
    const CharAuxLookup* table = bundle_->charAuxLookup().get();

    for (ATrackCandidate& candidate : candidates) {
        if (candidate.syllables.empty()) continue;
        const uint16_t syllable = candidate.syllables.front();
        // Only words whose own first syllable is among the requested ones go on; that syllable
        // also picks the bucket searched below.
        if (std::find(leadingSyllables.begin(), leadingSyllables.end(), syllable) == leadingSyllables.end()) continue;
        auto c = firstScalar(candidate.text);
        if (!c) continue;
        std::optional<CharAuxLookup::Code> tableCode = table ? table->code(*c) : std::nullopt;

        std::set<std::string> labels;
        std::optional<CodePair> matched;
        for (const auto& [first, second] : pairs) {
            // The lookup table knows a character's code regardless of syllable, so it can accept a
            // word whose first character is not in this syllable's bucket.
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
            // The earliest matching pair is the one reported. With component sets the loop still
            // visits the remaining pairs, because their entries may add labels.
            if (!matched && (tableMatch || bucketMatch)) {
                matched = CodePair{first, second};
                if (!hasComponentSets) break;
            }
        }
        // Reports the pair that was searched, so the second key stays absent when none was given,
        // even though the character has one.
        if (matched) out.push_back({std::move(candidate), matched->first, matched->second, std::move(labels)});
    }
    return out;
}

}  // namespace pinloom

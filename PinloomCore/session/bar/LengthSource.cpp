/*
 * Gathers the words that span exactly n syllables and turns them into one ranked page. The main
 * dictionary, the user dictionary, the overlay and, from two syllables up, the sentence decoder
 * offer texts in that order through one helper that refuses duplicates. The first source to offer
 * a text therefore fixes its score and whether it counts as personal. An auxiliary key then
 * filters the list, usage ranks it, the bar's own candidates may fill it up, and the cut comes
 * last.
 */
#include "PinloomCore/session/bar/LengthSource.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "PinloomCore/bar/CandidateFilter.h"
#include "PinloomCore/dict/AuxIndexReader.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/sentence/ATrackReaders.h"
#include "PinloomCore/session/bar/BarItems.h"
#include "platform/Unicode.h"

namespace pinloom::bar {

namespace {

// Counting graphemes alone would let through Latin letters or punctuation of the right length, so
// every scalar must be ideographic too. Empty text is refused even when n is 0.
bool isIdeographicWord(std::string_view text, size_t n) {
    if (unicode::graphemes(text).size() != n) return false;
    const auto scalars = unicode::scalars(text);
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), unicode::isIdeographic);
}

// Maps a frequency byte linearly onto -12 to 0: 255 gives 0, 51 gives -9.6 and 0 gives -12.
double trieScore(uint8_t freq) { return -12.0 * (1.0 - double(freq) / 255.0); }

}  // namespace

LengthCandidates lengthCandidates(const BarContext& context, const CandidateBarSnapshot& snapshot,
                                  const std::vector<uint16_t>& path, const std::string& code,
                                  const std::vector<SyllableLattice>& lattices, bool canDelete) {
    const size_t n = path.size();
    const auto& bundle = *context.bundle;
    const auto& overlay = context.overlay;
    const std::optional<uint16_t> firstSyllable = path.empty() ? std::nullopt : std::optional<uint16_t>(path.front());
    // Each syllable takes two keys, so n = 2 records the first four characters of the raw input.
    // It is set only when segments have already been selected.
    const std::optional<std::string> segmentInput =
        snapshot.selectedSegments.empty() ? std::nullopt
                                          : std::optional<std::string>(snapshot.rawInputText.substr(0, 2 * n));

    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> personalTexts;
    std::vector<CandidateItem> items;
    auto add = [&](const std::string& text, double score, std::vector<ComposedCandidateSegment> segments) {
        // The shape test runs before the text enters `seen`. The result tells the caller whether
        // the item is new, so a user word that the main dictionary already offered is not marked
        // personal.
        if (!isIdeographicWord(text, n) || !seen.insert(text).second) return false;
        CandidateItem item;
        item.id = "length:" + snapshot.rawInputText + ":" + std::to_string(n) + ":" + text;
        item.text = text;
        item.track = CandidateTrack::aTrack();
        item.score = score;
        item.consumedSyllableCount = int(n);
        item.auxHint = context.services.auxHint(text, firstSyllable);
        item.pinyin = code;
        item.segmentInput = segmentInput;
        item.composedSegments = std::move(segments);
        items.push_back(std::move(item));
        return true;
    };
    auto addTrieWords = [&](const DATReader* trie, bool personal) {
        if (trie == nullptr) return;
        const auto state = trie->state(path);
        if (!state) return;
        // No limit is set here because usage ranking comes later and may lift a word of low
        // frequency into the final 24.
        for (const auto& hit : trie->words(*state, std::numeric_limits<int>::max())) {
            if (add(hit.word, trieScore(hit.freq), {}) && personal) personalTexts.insert(hit.word);
        }
    };
    addTrieWords(bundle.mainDAT().get(), false);
    addTrieWords(bundle.userDAT().get(), true);
    if (auto entries = overlay.wordsByPinyin.find(code); entries != overlay.wordsByPinyin.end()) {
        for (const auto& entry : entries->second) {
            if (add(entry.word, entry.logProb, {})) personalTexts.insert(entry.word);
        }
    }
    // Decoded texts are not recorded as personal, so a phrase found only by the decoder never
    // becomes deletable.
    if (n >= 2) {
        UserDictOverlayPairs pairs(overlay);
        const auto decoded = context.aDecoder->decodeFullSyllables(lattices, overlay.wordsByPinyin,
                                                                   context.precedingContextProbes, &pairs, 24);
        for (const auto& candidate : decoded.candidates) {
            add(candidate.text, candidate.score, mapComposedSegments(candidate.segments));
        }
    }

    // A typed auxiliary key after the prefix keeps only words whose first character takes it.
    const auto pendingKey = pendingLengthAuxiliary(snapshot);
    // Without a first syllable or an auxiliary index the key filters nothing here, and the items
    // stay as gathered.
    if (pendingKey && firstSyllable && bundle.auxIndex()) {
        std::unordered_set<char32_t> taking;
        for (const auto& entry : bundle.auxIndex()->bucket(*firstSyllable, *pendingKey)) taking.insert(entry.unicode);
        std::erase_if(items, [&](const CandidateItem& item) {
            const auto scalars = unicode::scalars(item.text);
            return scalars.empty() || !taking.contains(scalars.front());
        });
    }

    items = context.services.rankByUsage(std::move(items), true,
                                         n == 1 ? std::optional<std::string_view>(code) : std::nullopt);
    if (items.empty() || !pendingKey) {
        // The bar's own candidates of this length (for a pending key only those that take it).
        for (const auto& item : CandidateFilter::length(int(n)).initialCandidates(snapshot)) {
            // `seen` still holds the words that the auxiliary key removed above, so they cannot
            // come back through this fallback.
            if (seen.insert(item.text).second) items.push_back(item);
        }
    }
    if (items.size() > 24) items.resize(24);

    LengthCandidates page;
    if (canDelete) {
        for (const auto& item : items) {
            // Items taken over from the bar keep their own IDs; the prefix test is there so that
            // only items built here are considered for deletion.
            if (item.id.starts_with("length:") && personalTexts.contains(item.text)) page.deletableIDs.insert(item.id);
        }
    }
    // The weights and the copy for `choices` must be taken before `items` is moved into the page.
    page.weights = context.services.personalRankingWeights(items);
    page.choices = items;
    page.items = std::move(items);
    return page;
}

}  // namespace pinloom::bar

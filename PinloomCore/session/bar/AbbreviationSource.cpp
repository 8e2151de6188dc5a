/*
 * Merges abbreviation candidates into a bar list that the arbiter and the emoji source have
 * already filled. The candidates are ranked by usage and stripped of texts already in the bar; the
 * best one is then placed by comparing it with the exact reading on the first screen, and the
 * others go in further back. Usage of that best one may finally reorder the items that cover the
 * whole input. Every test on the exact item runs before the first insertion, because inserting
 * into the list can invalidate the pointer to it.
 */
#include "PinloomCore/session/bar/AbbreviationSource.h"

#include <algorithm>
#include <span>

#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/session/bar/BarFilters.h"
#include "PinloomCore/sources/AbbreviatedWordLookup.h"

namespace pinloom::bar {

namespace {

// The first abbreviation takes the exact word's place only when it is more than eight times as
// likely as the main trie's word for those syllables.
constexpr double displacingMargin = 2.0794415416798357;  // ln 8

}  // namespace

void addAbbreviations(const BarContext& context, BarDraft& draft) {
    const Composition& composition = context.composition;
    const std::string& raw = draft.raw;
    if (!context.abbreviationsEnabled || composition.lockedByCapsule || raw.size() <= 2 || draft.hasSwipedTap) return;
    auto& all = draft.all;
    const size_t capacity = context.capacity();
    const std::span<const uint8_t> keys(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    std::vector<CandidateItem> abbreviations = context.services.rankByUsage(
        AbbreviatedWordLookup::candidates(keys, *context.bundle, context.overlay), true, std::nullopt);
    // Duplicates are dropped by text alone, whatever their track or reading, so the item already
    // in the bar keeps its place.
    std::erase_if(abbreviations, [&](const CandidateItem& a) {
        return std::any_of(all.begin(), all.end(), [&](const CandidateItem& item) { return item.text == a.text; });
    });
    if (abbreviations.empty()) return;

    const CandidateItem first = abbreviations.front();
    const size_t screen = std::min(capacity, all.size());
    const CandidateItem* exact = nullptr;
    // Only the first screen is searched: an exact item further back counts as absent, and the
    // abbreviation then goes to the head of the bar.
    for (size_t i = 0; i < screen; ++i) {
        if (all[i].track.is<CandidateTrack::ATrack>() && all[i].pinyin == raw) {
            exact = &all[i];
            break;
        }
    }
    std::vector<uint16_t> exactIDs;
    // One syllable without an exact ID makes the ID list shorter than the input, so the dictionary
    // look-up below is skipped and the exact item does not count as a word.
    bool allExact = true;
    for (const auto& s : composition.syllables) {
        if (s.exactSyllableID) exactIDs.push_back(*s.exactSyllableID);
        else allExact = false;
    }
    bool exactIsWord = false;
    if (exact != nullptr && allExact) {
        exactIsWord = context.services.exactWords(exactIDs, std::nullopt).contains(exact->text);
    }
    // Starts at 1 because the first abbreviation is placed separately; the growing offset keeps
    // the ranked order, and the clamp keeps a short list from being overrun.
    auto insertRest = [&](size_t at) {
        for (size_t i = 1; i < abbreviations.size(); ++i) {
            all.insert(all.begin() + std::min(at + i - 1, all.size()), abbreviations[i]);
        }
    };
    if (exact == nullptr || !exactIsWord) {
        // A spatial correction, or an item that leaves keys over, does not hold the head of the
        // bar against the abbreviation.
        const bool firstIsWhole =
            !all.empty() && !all.front().isSpatialCorrection && context.consumesWholeInput(all.front());
        all.insert(all.begin() + (firstIsWhole ? 1 : 0), first);
        insertRest(std::min(capacity, all.size()));
    } else {
        bool displaces =
            exact == &all.front() && first.abbreviationPairOffsets && first.abbreviationPairOffsets->empty();
        if (displaces) {
            std::optional<double> wordLogProb;
            if (auto state = context.bundle->mainDAT()->state(exactIDs)) {
                auto words = context.bundle->mainDAT()->words(*state, 1);
                // Maps a frequency of 0 to 255 onto -12 to 0. A frequency of 170 gives -4, so the
                // abbreviation must score above about -1.92 to displace the word; with no word
                // found it never does.
                if (!words.empty()) wordLogProb = -12.0 * (1.0 - double(words.front().freq) / 255.0);
            }
            displaces = wordLogProb && first.score - *wordLogProb > displacingMargin;
        }
        if (displaces) {
            const auto usages = context.services.usage(raw);
            // Any text with a nonzero usage count under these raw keys blocks the displacement,
            // not just the exact word.
            displaces =
                std::none_of(usages.begin(), usages.end(), [](const auto& entry) { return entry.second.count != 0; });
        }
        // A nonzero boost from the context also keeps the current first item in front.
        if (displaces) displaces = context.services.contextBigramBoost(all.front().text) == 0.0;
        if (displaces) {
            all.insert(all.begin(), first);
            // The rest go after the first screen as it was before the insertion.
            for (size_t i = 1; i < abbreviations.size(); ++i) {
                all.insert(all.begin() + std::min(screen + i - 1, all.size()), abbreviations[i]);
            }
        } else {
            for (size_t i = 0; i < abbreviations.size(); ++i) {
                all.insert(all.begin() + std::min(screen + i, all.size()), abbreviations[i]);
            }
        }
    }

    // A first abbreviation the user has chosen before lets usage order the whole-input items.
    const auto firstUsage = context.services.usage(first.pinyin);
    auto found = firstUsage.find(first.text);
    if (found != firstUsage.end() && found->second.count != 0) {
        // B-track items are left out of the positions even when they cover the whole input.
        std::vector<size_t> positions;
        for (size_t i = 0; i < all.size(); ++i) {
            const bool bTrack = all[i].track.is<CandidateTrack::BTrack>();
            if (!bTrack && context.consumesWholeInput(all[i])) positions.push_back(i);
        }
        reorderByUsage(context, all, positions);
    }
}

}  // namespace pinloom::bar

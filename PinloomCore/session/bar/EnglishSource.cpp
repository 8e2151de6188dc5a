/*
 * Finds English words for the typed keys and merges them with the Chinese candidates.
 * addLatinMatches passes the draft's list through insertingLatinMatches, which gets its words from
 * chineseModeLatinMatches and inserts learned words, then the exact match, then the folded
 * completions; each index is taken from the list as the previous insertion left it. The raw-text
 * steps serve input typed behind held segments. addRawLatinItem also looks for an English item
 * with the typed text, so it can only notice those already inserted.
 */
#include "PinloomCore/session/bar/EnglishSource.h"

#include <algorithm>
#include <set>

#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/session/bar/BarItems.h"
#include "PinloomCore/session/bar/EnglishWords.h"
#include "platform/Unicode.h"

namespace pinloom::bar {

// Collects learned words in two passes: first from the session's English candidates, then, for
// text with a hyphen or underscore, from the usage stored under its English reading. Words of the
// first pass keep their place in front.
std::vector<CandidateItem> literalUserWordCompletions(const BarContext& context, std::string_view literal) {
    const std::string lowered = unicode::lowercased(literal);
    // The count runs on the lowered text, so the case typed does not affect the minimum of three.
    if (asciiLowerCount(lowered) < 3) return {};
    std::vector<CandidateItem> result;
    for (auto& item : context.services.englishCandidates(lowered, true, false, literal)) {
        if (item.track.is<CandidateTrack::LearnedCode>() && item.pinyin.starts_with("@en:") && item.text != literal) {
            result.push_back(std::move(item));
        }
    }
    if (lowered.find('-') == std::string::npos && lowered.find('_') == std::string::npos) return result;
    const std::string reading = englishReading(lowered);
    auto words = literalWordMatches(context.services.usage(reading), literal);
    sortEnglishUsage(words);
    std::set<std::string> taken;
    for (const auto& item : result) taken.insert(item.text);
    for (const auto& [word, _] : words) {
        // The insert both tests and records the word, so one already delivered by the first pass
        // is not listed twice.
        if (!taken.insert(word).second) continue;
        result.push_back(englishItem(word, false, reading));
    }
    return result;
}

LatinMatches chineseModeLatinMatches(const BarContext& context, std::string_view query, std::string_view typedInput,
                                     const std::vector<CandidateItem>& englishAliases) {
    // One test governs both completions and system matches: with fewer than three letters the
    // session is asked for neither.
    const bool full = asciiLowerCount(query) >= 3;
    auto found = context.services.englishCandidates(query, full, full, typedInput);
    LatinMatches matches;
    std::set<std::string> aliasTexts;
    for (const auto& alias : englishAliases) aliasTexts.insert(alias.text);
    std::vector<CandidateItem> candidates = englishAliases;
    for (auto& item : found) {
        if (item.track.is<CandidateTrack::LearnedCode>() && item.pinyin.starts_with("@en:")) {
            // Copied, not moved, because the item's track is read again just below.
            matches.literalWords.push_back(item);
        }
        // An alias wins over a found English word with the same text, so the text appears once.
        if (item.track.is<CandidateTrack::English>() && !aliasTexts.contains(item.text)) {
            candidates.push_back(std::move(item));
        }
    }
    // Aliases were put in front of the found words, so the joined list is ordered by the typed
    // case; without aliases the session's order stands.
    if (!englishAliases.empty()) {
        candidates = EnglishLexicon::prioritizeMatchingCase(
            std::move(candidates), typedInput,
            [](const CandidateItem& item) -> const std::string& { return item.text; });
    }
    // The first candidate whose normalized key equals the query becomes the exact match, so the
    // order made above decides between spellings. Other spellings with the same key remain among
    // the completions.
    for (const auto& item : candidates) {
        if (normalizedEnglishKey(item.text) == query) {
            matches.exact = item;
            break;
        }
    }
    for (auto& item : candidates) {
        if (!matches.exact || item.id != matches.exact->id) matches.completions.push_back(std::move(item));
    }
    return matches;
}

std::vector<CandidateItem> insertingLatinMatches(const BarContext& context, std::vector<CandidateItem> into,
                                                 std::string_view query, std::string_view typedInput,
                                                 const std::vector<CandidateItem>& englishAliases) {
    const size_t cap = context.capacity();
    auto matches = chineseModeLatinMatches(context, query, typedInput, englishAliases);
    auto head = [&](size_t count) {
        return std::vector<CandidateItem>(into.begin(), into.begin() + std::min(count, into.size()));
    };
    auto without = [](std::vector<CandidateItem> items, auto drop) {
        std::erase_if(items, drop);
        return items;
    };

    // Learned literal words not already listed.
    std::vector<CandidateItem> literalWords;
    for (auto& item : matches.literalWords) {
        if (std::none_of(into.begin(), into.end(),
                         [&](const CandidateItem& listed) { return listed.text == item.text; })) {
            literalWords.push_back(std::move(item));
        }
    }
    if (!literalWords.empty()) {
        // Leaves one slot of the first screen for the word: with a capacity of 8, seven items are
        // compared.
        const auto slice = head(cap > 0 ? cap - 1 : 0);
        const auto comparing = without(slice, [](const CandidateItem& item) {
            return item.track.is<CandidateTrack::EnglishGroup>() || item.track.is<CandidateTrack::AuxCapsule>() ||
                   item.track.is<CandidateTrack::EmojiGroup>();
        });
        // Only the first learned word is weighed against the list; the others follow it as one
        // block.
        const size_t at =
            std::min(context.services.usageInsertionIndex(literalWords.front(), slice, comparing), into.size());
        into.insert(into.begin() + std::ptrdiff_t(at), literalWords.begin(), literalWords.end());
    }

    // The folded English item; not made for a word typed exactly in its own case, nor while segments
    // are held and the word matched exactly.
    const auto& exact = matches.exact;
    const bool previewMade =
        !exact || (!context.hasHeldSegments() && !(exact->text == typedInput && typedInput != query));
    std::optional<CandidateItem> preview;
    // No completions means no preview even where one is allowed, so the code below tests preview
    // and previewMade separately. Typing "Hello" for the query "hello" with "Hello" as exact match
    // makes previewMade false; typing "hello" leaves it true when no segment is held.
    if (previewMade) preview = englishPreview(matches.completions, query);
    if (!exact && !preview) return into;

    // Learned words inserted above count as non-emoji items here.
    const bool hasNonEmoji = std::any_of(into.begin(), into.end(), [](const CandidateItem& item) {
        return !item.track.is<CandidateTrack::Emoji>() && !item.track.is<CandidateTrack::EmojiGroup>();
    });
    // The search is case-sensitive: "Hel" is not found in "hello", so such a preview lacks the
    // typed text.
    const bool lacksTyped = preview && preview->text.find(typedInput) == std::string::npos;

    if (!exact) {
        // When the bar holds at most emoji, the typed text leads and the preview follows. An empty
        // bar with "hel" typed and "hello" as preview becomes "hel", "hello".
        if (!hasNonEmoji && !lacksTyped) into.insert(into.begin(), rawCandidate(typedInput));
    } else if (previewMade) {
        // Keeps room on the first screen for the exact word and, if there is one, the preview:
        // with a capacity of 8, six or seven items are compared.
        const size_t r = preview ? 2 : 1;
        const auto slice = head(cap > r ? cap - r : 0);
        const auto comparing = without(slice, [&](const CandidateItem& item) {
            if (item.track.is<CandidateTrack::AuxCapsule>()) return true;
            // Emoji are left out of the comparison only when other items exist; in a bar of emoji
            // alone they are what the word is compared with.
            return hasNonEmoji &&
                   (item.track.is<CandidateTrack::Emoji>() || item.track.is<CandidateTrack::EmojiGroup>());
        });
        const size_t at = std::min(context.services.usageInsertionIndex(*exact, slice, comparing), into.size());
        into.insert(into.begin() + std::ptrdiff_t(at), *exact);
    } else {
        // Usage is not consulted here. The exact word goes behind up to two items when the first
        // one covers the whole input without a spatial correction, and otherwise to the front.
        const bool firstIsWhole =
            !into.empty() && !into.front().isSpatialCorrection && context.consumesWholeInput(into.front());
        into.insert(into.begin() + std::ptrdiff_t(firstIsWhole ? std::min<size_t>(into.size(), 2) : 0), *exact);
    }

    if (preview) {
        // A single English word that lacks the typed text leads a bar of emoji, since no raw item
        // was added for it above. Any other preview takes index 2, or the end of a shorter list.
        const bool atFront = !exact && preview->track.is<CandidateTrack::English>() && !hasNonEmoji && lacksTyped;
        into.insert(into.begin() + std::ptrdiff_t(atFront ? 0 : std::min<size_t>(into.size(), 2)), *preview);
    } else if (!previewMade) {
        // With an exact word but no folding, the completions are listed one by one at the end.
        into.insert(into.end(), matches.completions.begin(), matches.completions.end());
    }
    return into;
}

void addLatinMatches(const BarContext& context, BarDraft& draft) {
    draft.all = insertingLatinMatches(context, std::move(draft.all), draft.raw, draft.typed, draft.englishAliases);
    const Composition& composition = context.composition;
    const size_t syllableCount = composition.syllables.size();
    // Computed after the insertion, so the flags describe the merged list. A whole Chinese match
    // must cover every syllable, leave no extra taps and also use up a pending key.
    draft.hasWholeChineseMatch = std::any_of(draft.all.begin(), draft.all.end(), [&](const CandidateItem& item) {
        return item.track.is<CandidateTrack::ATrack>() && size_t(item.consumedSyllableCount) == syllableCount &&
               composition.trailingExtraTaps.empty() && (!composition.pendingInitialTap || item.consumesTrailingAux);
    });
    draft.hasWholeEnglishMatch = std::any_of(draft.all.begin(), draft.all.end(), [](const CandidateItem& item) {
        return item.track.is<CandidateTrack::English>() || item.track.is<CandidateTrack::EnglishGroup>();
    });
}

void addRawLatinItem(const BarContext& context, BarDraft& draft) {
    if (!context.hasHeldSegments()) return;
    auto& all = draft.all;
    const std::string& typed = draft.typed;
    const auto& syllables = context.composition.syllables;
    const bool allExact = std::all_of(syllables.begin(), syllables.end(),
                                      [](const SyllableToken& s) { return s.exactSyllableID.has_value(); });
    const bool alphabetic = EnglishLexicon::isAlphabeticText(typed);
    // Short alphabetic text qualifies whatever the syllables are; longer text does so only if some
    // syllable has no exact ID or the bar is empty.
    const bool condition = (!EnglishLexicon::hasMinimumLetters(typed) && alphabetic) ||
                           ((!allExact || all.empty()) && !typed.empty() && alphabetic);
    const bool present = std::any_of(all.begin(), all.end(), [&](const CandidateItem& item) {
        return (item.track.is<CandidateTrack::English>() || item.track.is<CandidateTrack::RawInput>()) &&
               item.text == typed;
    });
    if (!condition || present) return;
    // The raw text goes second only when the keys read cleanly as syllables, were typed without a
    // case difference and are no common acronym; otherwise it leads.
    const size_t index =
        (typed == draft.raw && allExact && !EnglishLexicon::isCommonShortAcronym(draft.raw) && !all.empty()) ? 1 : 0;
    all.insert(all.begin() + index, rawCandidate(typed));
}

// The counterpart for a list outside a draft. It has no syllables to judge, so only short text
// qualifies, and an English item with the same text does not stop the insertion.
void addLoneKeyRawLatinItem(const BarContext& context, std::vector<CandidateItem>& all, const std::string& raw,
                            const std::string& typed) {
    if (!context.hasHeldSegments() || EnglishLexicon::hasMinimumLetters(typed) ||
        !EnglishLexicon::isAlphabeticText(typed)) {
        return;
    }
    if (std::any_of(all.begin(), all.end(), [&](const CandidateItem& item) {
            return item.track.is<CandidateTrack::RawInput>() && item.text == typed;
        })) {
        return;
    }
    // Typing "a" puts the text behind the first candidate, while "A" for the raw key "a" puts it
    // in front.
    const size_t index = (typed == raw && !all.empty()) ? 1 : 0;
    all.insert(all.begin() + index, rawCandidate(typed));
}

}  // namespace pinloom::bar

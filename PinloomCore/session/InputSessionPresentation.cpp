// Bar items from A-track results, the whole-input test, the composing text and the choice lists, and
// the last step of every refresh, which may open a choice group by itself.
#include <algorithm>
#include <charconv>

#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/SessionBarServices.h"
#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/session/bar/BarItems.h"
#include "PinloomCore/session/bar/DateTimeSource.h"
#include "PinloomCore/session/bar/EmojiSource.h"
#include "PinloomCore/session/bar/EnglishSource.h"
#include "PinloomCore/session/bar/PersonalSource.h"

namespace pinloom {

namespace {

// An absent key gives nullopt, which tells annotatedKey that the typed key was not substituted.
std::optional<uint8_t> lookup(const std::map<int, uint8_t>& map, int key) {
    auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// Turns decoder results into bar items in the same order. The candidates are taken by value so
// that their texts and segments can be moved out.
std::vector<CandidateItem> InputSession::mapATrack(std::vector<ATrackCandidate> candidates) {
    if (candidates.empty()) return {};
    // Two keys per syllable and then the pending initial, so position k here lines up with letter
    // k of a reading code. The substitutions found below rely on that.
    std::vector<uint8_t> typedKeys;
    for (const auto& syllable : composition_.syllables) {
        typedKeys.push_back(syllable.firstTap.exactKey);
        typedKeys.push_back(syllable.secondTap.exactKey);
    }
    if (composition_.pendingInitialTap) typedKeys.push_back(composition_.pendingInitialTap->exactKey);
    std::vector<uint8_t> segmentKeys;
    // Left empty unless earlier segments are selected and no second auxiliary key is down; an
    // empty list turns segmentInput off for all items.
    if (!selectedSegments_.empty() && !composition_.secondAuxiliaryTap) {
        for (const auto& tap : inputTaps()) segmentKeys.push_back(tap.typedKey);
    }
    // Words that the keys spell exactly as typed, by number of keys covered. Candidates of equal
    // length share one entry, so exactWords runs at most once per length.
    std::map<int64_t, std::map<std::string, std::vector<uint16_t>>> exactReadings;

    std::vector<CandidateItem> items;
    items.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        auto& candidate = candidates[i];
        const int64_t c = candidate.consumedSyllableCount;
        // Counts keys: two syllables and a trailing initial cover 2 * 2 + 1 = 5.
        const int64_t covered = 2 * c + (candidate.consumesTrailingInitial ? 1 : 0);
        // A view, not a copy. It points into the candidate or into exactReadings, whose map nodes
        // stay in place as entries are added, so it holds until the end of this pass.
        std::span<const uint16_t> reading = candidate.syllables;
        if (candidate.isSpatialCorrection) {
            auto entry = exactReadings.find(covered);
            if (entry == exactReadings.end()) {
                std::map<std::string, std::vector<uint16_t>> words;
                std::vector<uint16_t> ids;
                // A count outside the composition, or one syllable without an exact ID, leaves the
                // word map empty. That empty map is stored as well, so the check is not repeated
                // for this length.
                bool allExact = c >= 0 && size_t(c) <= composition_.syllables.size();
                for (int64_t k = 0; allExact && k < c; ++k) {
                    if (composition_.syllables[size_t(k)].exactSyllableID) {
                        ids.push_back(*composition_.syllables[size_t(k)].exactSyllableID);
                    } else {
                        allExact = false;
                    }
                }
                if (allExact) {
                    std::optional<uint8_t> trailing;
                    if (candidate.consumesTrailingInitial && composition_.pendingInitialTap) {
                        trailing = composition_.pendingInitialTap->exactKey;
                    }
                    words = exactWords(ids, trailing);
                }
                entry = exactReadings.emplace(covered, std::move(words)).first;
            }
            // If the typed keys already spell this text, their own reading replaces the corrected
            // one, so the item does not claim a correction that was not needed.
            auto found = entry->second.find(candidate.text);
            if (found != entry->second.end()) reading = found->second;
        }
        std::string pinyin = bar::readingCode(reading);
        std::map<int, uint8_t> substitutions;
        if (candidate.isSpatialCorrection) {
            // The shortest of the three lengths bounds the loop, so a short reading or a missing
            // key is never read past its end. Typed keys abcd against the code abed give one
            // substitution, 2 to e.
            const size_t n = std::min({size_t(std::max<int64_t>(covered, 0)), typedKeys.size(), pinyin.size()});
            for (size_t k = 0; k < n; ++k) {
                if (typedKeys[k] != uint8_t(pinyin[k])) substitutions[int(k)] = uint8_t(pinyin[k]);
            }
        }
        std::vector<ComposedCandidateSegment> composed;
        // The segments describe the decoder's own syllables. Once an exact reading has taken their
        // place they no longer match the code, and the item gets none.
        if (std::ranges::equal(reading, candidate.syllables)) {
            composed = bar::mapComposedSegments(std::move(candidate.segments), candidate.syllables, pinyin);
        }
        std::optional<std::string> hint;
        if (composition_.state.isNormal()) {
            std::optional<uint16_t> first;
            if (!reading.empty()) first = reading.front();
            hint = auxHint(candidate.text, first);
        }
        std::optional<std::string> segmentInput;
        // Set only for an item that covers part of the input: with six keys, one covering four
        // gets the first four, and one covering all six gets none.
        if (!segmentKeys.empty() && covered > 0 && size_t(covered) < segmentKeys.size()) {
            segmentInput = std::string(segmentKeys.begin(), segmentKeys.begin() + covered);
        }
        // "A:<index>:" spelt in a buffer.
        char head[32] = {'A', ':'};
        // The index takes at most 20 digits, so the buffer has room for it and the closing colon.
        // Index 12 gives "A:12:", which keeps ids apart even when two candidates have the same
        // text.
        char* headEnd = std::to_chars(head + 2, head + sizeof head - 1, i).ptr;
        *headEnd++ = ':';
        // Built in place, field by field: the item is made once per decoded candidate on every key.
        CandidateItem& item = items.emplace_back();
        item.id.reserve(size_t(headEnd - head) + candidate.text.size());
        item.id.append(head, size_t(headEnd - head)).append(candidate.text);
        // The id and the hint have read the text by now; moving it any earlier would leave them
        // with an emptied string.
        item.text = std::move(candidate.text);
        item.track = CandidateTrack::aTrack();
        item.score = candidate.score;
        item.consumedSyllableCount = int(c);
        item.consumesTrailingAux = candidate.consumesTrailingInitial;
        item.auxHint = std::move(hint);
        // Follows the keys that really differ, not the decoder's flag, and must be read before the
        // map is moved into the item.
        item.isSpatialCorrection = !substitutions.empty();
        item.pinyin = std::move(pinyin);
        item.segmentInput = std::move(segmentInput);
        // Without input keys of their own the item's substituted input keys are its substituted keys.
        if (!substitutions.empty()) item.substitutedInputKeys = substitutions;
        item.substitutedKeys = std::move(substitutions);
        item.composedSegments = std::move(composed);
    }
    return items;
}

// Writes the keys with an apostrophe between syllables and marks substituted ones. Substitution
// keys are key positions: 2i and 2i + 1 for syllable i, then 2n and 2n + 1 for the trailing keys.
// Before any marks, syllables ab and cd with a pending e read ab'cd'e.
std::string InputSession::buildComposingString(const std::map<int, uint8_t>& substitutions) const {
    std::string text;
    const int n = int(composition_.syllables.size());
    for (int i = 0; i < n; ++i) {
        if (i > 0) text += "'";
        text += bar::annotatedKey(composition_.syllables[size_t(i)].firstTap.typedKey, lookup(substitutions, 2 * i));
        text +=
            bar::annotatedKey(composition_.syllables[size_t(i)].secondTap.typedKey, lookup(substitutions, 2 * i + 1));
    }
    if (composition_.state.isNormal()) {
        if (composition_.pendingInitialTap) {
            if (n > 0) text += "'";
            text += bar::annotatedKey(composition_.pendingInitialTap->typedKey, lookup(substitutions, 2 * n));
        }
        return text;
    }
    // From here on an auxiliary key is in play, and the trailing keys go in brackets. A state that
    // is neither normal nor ambiguous is taken to be LockedAux and dereferenced without a test, so
    // a new kind of state needs its own branch here.
    uint8_t aux1 = 0;
    std::optional<uint8_t> aux2;
    if (const auto* ambiguous = composition_.state.as<EngineState::Ambiguous>()) {
        aux1 = ambiguous->aux1;
    } else {
        aux1 = composition_.state.as<EngineState::LockedAux>()->aux1;
        aux2 = composition_.state.as<EngineState::LockedAux>()->aux2;
    }
    // The pending tap has precedence because it holds the key as typed; aux1 from the state stands
    // in when there is none.
    std::string trailing = bar::annotatedKey(
        composition_.pendingInitialTap ? composition_.pendingInitialTap->typedKey : aux1, lookup(substitutions, 2 * n));
    // A second tap is shown if there is one. Otherwise a locked state shows its aux2, or a bullet
    // for the key still open, while an ambiguous state shows the first key alone: [e•] against
    // [e].
    if (composition_.secondAuxiliaryTap) {
        trailing += bar::annotatedKey(composition_.secondAuxiliaryTap->typedKey, lookup(substitutions, 2 * n + 1));
    } else if (composition_.state.as<EngineState::LockedAux>()) {
        trailing += aux2 ? bar::annotatedKey(*aux2, lookup(substitutions, 2 * n + 1)) : std::string("\u2022");
    }
    return text + "[" + trailing + "]";
}

// Chooses between the syllable form of buildComposingString and the raw keys. A null candidate is
// allowed and means no substitutions.
std::string InputSession::formatComposition(const CandidateItem* candidate, std::string_view rawInput) const {
    // Gives the reference below something that outlives the call when there is no candidate.
    static const std::map<int, uint8_t> none;
    const auto& s = candidate != nullptr ? candidate->substitutedInputKeys : none;
    // Here the substitution positions index the raw input directly, one per character, with no
    // separators in between.
    auto rawOrAnnotated = [&] {
        if (s.empty()) return std::string(rawInput);
        std::string text;
        for (size_t k = 0; k < rawInput.size(); ++k) text += bar::annotatedKey(uint8_t(rawInput[k]), lookup(s, int(k)));
        return text;
    };
    const auto& track = candidate != nullptr ? candidate->track : CandidateTrack{};
    if (!selectedSegments_.empty()) {
        // After selected segments the syllable form is used only if each raw character belongs to
        // a full syllable: three syllables need exactly six characters. One failed condition in
        // the tests that follow is enough to fall back to the raw keys.
        bool syllableForm = candidate != nullptr && track.is<CandidateTrack::ATrack>() &&
                            composition_.state.isNormal() && composition_.syllables.size() > 1 &&
                            rawInput.size() == 2 * composition_.syllables.size();
        if (syllableForm) {
            // Capital letters would be lost among syllables, so a single one keeps the raw form.
            for (char c : rawInput) syllableForm = syllableForm && !(c >= 'A' && c <= 'Z');
        }
        for (const auto& segment : selectedSegments_) {
            syllableForm = syllableForm && (segment.item.track.is<CandidateTrack::ATrack>() ||
                                            segment.item.track.is<CandidateTrack::BTrack>());
        }
        for (const auto& syllable : composition_.syllables) {
            syllableForm = syllableForm && syllable.exactSyllableID.has_value();
        }
        return selectedText() + (syllableForm ? buildComposingString(s) : rawOrAnnotated());
    }
    // English input and a literal tail are not made of syllables, so they appear as typed.
    if (!englishInput_.empty() || !composition_.literalTail.empty()) return std::string(rawInput);
    if (candidate != nullptr) {
        if (track.is<CandidateTrack::EnglishGroup>() || track.is<CandidateTrack::English>() ||
            track.is<CandidateTrack::RawInput>() || track.is<CandidateTrack::LearnedCode>()) {
            return std::string(rawInput);
        }
        // With a second auxiliary tap the syllable form would put the last two keys in brackets;
        // for emoji they are shown as plain input.
        if ((track.is<CandidateTrack::EmojiGroup>() || track.is<CandidateTrack::Emoji>()) &&
            composition_.allowsAutomaticAuxiliaryLock && composition_.secondAuxiliaryTap) {
            return std::string(rawInput);
        }
        if (track.is<CandidateTrack::Abbreviation>()) return rawOrAnnotated();
    }
    // buildComposingString does not look at the extra taps and would drop them from the text, so
    // their presence calls for the raw form.
    return composition_.trailingExtraTaps.empty() ? buildComposingString(s) : rawOrAnnotated();
}

// The text is formatted anew for the given candidate only on the ordinary bar. With a choice group
// open or undo candidates restored, the snapshot's stored text is used, and without hints that
// same text is stripped of them.
std::string InputSession::composingText(const CandidateItem* candidate, bool showingSpatialHints) const {
    if (showingSpatialHints && candidate != nullptr && !currentSnapshot_.choiceGroup &&
        restoredUndoCandidates_.empty()) {
        return formatComposition(candidate, currentSnapshot_.rawInputText);
    }
    if (showingSpatialHints) return currentSnapshot_.composingText;
    return removingSpatialHints(currentSnapshot_.composingText);
}

// Builds the full list for one group from the snapshot or from the bar sources. It does not change
// what the bar shows; the caller does that.
std::vector<CandidateItem> InputSession::choices(CandidateChoiceGroup group, const CandidateBarSnapshot& snapshot,
                                                 bool includesExactEnglish) {
    std::string query;
    // Lowers ASCII capitals alone (0x41 becomes 0x61), so the bytes of other characters pass
    // through unchanged.
    for (char c : snapshot.rawInputText) query += (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c;
    switch (group) {
        case CandidateChoiceGroup::chinese: {
            std::vector<CandidateItem> list;
            std::set<std::string> ids;
            // Chinese items keep their order on the bar, and the A-track results that are not
            // among them by id follow.
            for (const auto& item : snapshot.allCandidates) {
                if (item.track.choiceGroup() == CandidateChoiceGroup::chinese) {
                    list.push_back(item);
                    ids.insert(item.id);
                }
            }
            for (const auto& item : snapshot.aTrackCandidates) {
                if (!ids.contains(item.id)) list.push_back(item);
            }
            return list;
        }
        case CandidateChoiceGroup::auxiliary: return snapshot.bTrackCandidates;
        case CandidateChoiceGroup::english: {
            SessionBarServices services(*this, composition_.state);
            const bar::BarContext context = barContext(services);
            std::vector<CandidateItem> aliases;
            // Aliases on other tracks are left out here, since this list is for English words.
            for (auto& alias : bar::userAliases(context, query)) {
                if (alias.track.is<CandidateTrack::English>()) aliases.push_back(std::move(alias));
            }
            auto matches = bar::chineseModeLatinMatches(context, query, snapshot.rawInputText, aliases);
            std::vector<CandidateItem> list;
            // The exact word leads the list when asked for or when segments are selected.
            // Otherwise it appears only if nothing completes it: with one exact match and three
            // completions the list has four items in the first case and three in the second.
            if (includesExactEnglish || !snapshot.selectedSegments.empty()) {
                if (matches.exact) list.push_back(*matches.exact);
                list.insert(list.end(), matches.completions.begin(), matches.completions.end());
            } else if (!matches.completions.empty()) {
                list = matches.completions;
            } else if (matches.exact) {
                list.push_back(*matches.exact);
            }
            return list;
        }
        case CandidateChoiceGroup::emoji: {
            SessionBarServices services(*this, composition_.state);
            return bar::rankedEmoji(barContext(services), query);
        }
        case CandidateChoiceGroup::date:
        case CandidateChoiceGroup::time: return rankedDateTimeChoices(group);
    }
    return {};
}

// Puts the snapshot on the bar. If all its real candidates belong to one group that can be listed,
// the group's full list is shown instead of the bar; each test that fails ends in plain().
const CandidateBarSnapshot& InputSession::present(CandidateBarSnapshot snapshot,
                                                  const std::optional<std::vector<CandidateItem>>& emojiMatches) {
    // Shows the snapshot as it came and forgets a dismissed group, so that group may open by
    // itself again later. It moves the snapshot away, so nothing may read it or its candidates
    // afterwards.
    auto plain = [&]() -> const CandidateBarSnapshot& {
        dismissedExclusiveGroup_.reset();
        setCurrentSnapshot(std::move(snapshot));
        return currentSnapshot_;
    };
    if (composition_.lockedByCapsule) return plain();
    const auto& all = snapshot.allCandidates;
    // The raw input entry does not decide the group; a bar with nothing else on it stays plain.
    auto firstReal = std::find_if(all.begin(), all.end(),
                                  [](const CandidateItem& item) { return !item.track.is<CandidateTrack::RawInput>(); });
    if (firstReal == all.end()) return plain();
    const auto groupOf = firstReal->track.choiceGroup();
    if (!groupOf) return plain();
    const CandidateChoiceGroup g = *groupOf;
    bool hasRaw = false;
    for (const auto& item : all) {
        if (item.track.is<CandidateTrack::RawInput>()) {
            hasRaw = true;
            continue;
        }
        // One candidate from another group, or from none, is enough to keep the ordinary bar, as
        // opening the list would hide it.
        if (item.track.choiceGroup() != g) return plain();
    }
    // A candidate that covers just part of the input leaves keys to be chosen for, so the bar is
    // not replaced.
    for (const auto& item : all) {
        if (item.segmentInput) return plain();
    }
    if (!snapshot.selectedSegments.empty() && hasRaw) return plain();
    std::vector<CandidateItem> list;
    // The argument serves only to name the track type; its value is not used.
    auto hasTrack = [&](auto tag) {
        return std::any_of(all.begin(), all.end(),
                           [](const CandidateItem& item) { return item.track.is<decltype(tag)>(); });
    };
    // Auxiliary candidates are listed directly, while English and emoji need their group entry on
    // the bar. English asks for the exact word as well, because this list replaces the bar that
    // could have shown it.
    if (g == CandidateChoiceGroup::auxiliary) {
        list = choices(CandidateChoiceGroup::auxiliary, snapshot, false);
    } else if (g == CandidateChoiceGroup::english && hasTrack(CandidateTrack::EnglishGroup{})) {
        list = choices(CandidateChoiceGroup::english, snapshot, true);
    } else if (g == CandidateChoiceGroup::emoji && hasTrack(CandidateTrack::EmojiGroup{})) {
        // Matches already ranked by the caller are reused, which spares a second ranking. If they
        // are empty, the plain bar follows.
        list = emojiMatches ? *emojiMatches : choices(CandidateChoiceGroup::emoji, snapshot, false);
    } else {
        return plain();
    }
    if (list.empty()) return plain();
    bool shownAsChosen = true;
    // A group the user closed is not opened again while it remains the exclusive one. Its items
    // are still listed and it stays available, but the snapshot carries no chosen group.
    if (dismissedExclusiveGroup_ == g) {
        shownAsChosen = false;
    } else {
        dismissedExclusiveGroup_.reset();
    }
    // A negative capacity must become 0 first; cast to size_t it would turn into a huge number and
    // let the whole list through.
    const size_t capacity = size_t(std::max(0, arbiter_.firstScreenCapacity));
    // The first screen takes no more than fits: with room for 5 and 12 matches, slots gets 5 and
    // the full list keeps 12.
    std::vector<CandidateItem> slots(list.begin(), list.begin() + std::min(capacity, list.size()));
    // Both this copy and the slots have to be made before the list is moved into the new snapshot.
    std::vector<CandidateItem> bList = g == CandidateChoiceGroup::auxiliary ? list : std::vector<CandidateItem>{};
    CandidateBarSnapshot shown(snapshot.state, snapshot.composingText, snapshot.rawInputText, std::move(slots),
                               std::move(list), {}, std::move(bList), snapshot.didDynamicYieldToBTrack,
                               snapshot.isSwipeResult,
                               shownAsChosen ? std::optional<CandidateChoiceGroup>(g) : std::nullopt,
                               std::vector<CandidateChoiceGroup>{g}, snapshot.selectedSegments);
    setCurrentSnapshot(std::move(shown));
    return currentSnapshot_;
}

}  // namespace pinloom

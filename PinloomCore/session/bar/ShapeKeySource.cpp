/*
 * Finds the words and characters whose auxiliary code fits the keys typed after the syllables.
 * addShapeKeyCandidates takes the prefix candidates a frame decode left in the draft and hands
 * them to auxiliaryCandidates, which matches whole words first and then single characters of the
 * first syllable's likely readings. Exact and corrected finds are kept in separate groups, each
 * ranked by usage on its own, and joined in a fixed order. Entries with the same text are then
 * folded into one item that carries the labels of them all.
 */
#include "PinloomCore/session/bar/ShapeKeySource.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "PinloomCore/model/ScoreOrder.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/bar/BarItems.h"
#include "platform/Unicode.h"

namespace pinloom::bar {

namespace {

bool contains(const std::vector<uint8_t>& keys, uint8_t key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The readings of the first syllable that auxiliary-code characters may have: its own, then those
// of its spatial alternatives whose keys are read in place of the typed ones, three at most.
std::vector<uint16_t> leadingSyllables(const BarContext& context) {
    const Composition& composition = context.composition;
    std::vector<uint16_t> result;
    if (composition.syllables.empty()) return result;
    const auto& first = composition.syllables.front();
    std::optional<uint16_t> lead = first.primarySyllableID();
    if (!lead) return result;
    result.push_back(*lead);
    const auto firstAlternatives = context.spatialCorrector.auxiliaryAlternatives(first.firstTap);
    const auto secondAlternatives = context.spatialCorrector.auxiliaryAlternatives(first.secondTap);
    for (const auto& candidate : first.spatialCandidates) {
        // The limit counts the syllable's own reading, so at most two alternatives join it, taken
        // in the order of the lattice.
        if (result.size() >= 3) break;
        if (candidate.syllableID == *lead) continue;
        // Both keys must pass, each being either the typed key or one of the auxiliary
        // alternatives of its own tap. One fitting key is not enough.
        const bool firstOK =
            candidate.firstKey == first.firstTap.exactKey || contains(firstAlternatives, candidate.firstKey);
        const bool secondOK =
            candidate.secondKey == first.secondTap.exactKey || contains(secondAlternatives, candidate.secondKey);
        if (firstOK && secondOK && std::find(result.begin(), result.end(), candidate.syllableID) == result.end()) {
            result.push_back(candidate.syllableID);
        }
    }
    return result;
}

}  // namespace

// Consumes the prefix candidates: their texts and segments are moved into the items. Gives nothing
// when there is no syllable or the first one has no primary reading, as both the word match and
// the character lookup start from that reading.
std::vector<CandidateItem> auxiliaryCandidates(const BarContext& context, std::vector<ATrackCandidate> prefixCandidates,
                                               uint8_t aux1, std::optional<uint8_t> aux2) {
    const Composition& composition = context.composition;
    if (composition.syllables.empty() || !composition.syllables.front().primarySyllableID()) return {};
    const int n = int(composition.syllables.size());
    std::vector<uint8_t> firstAlternatives;
    std::vector<uint8_t> secondAlternatives;
    // In this state the pending tap is read as the first auxiliary key, so its alternatives
    // accompany aux1, and those of the second tap accompany aux2.
    if (composition.pendingInitialTap) {
        firstAlternatives = context.spatialCorrector.auxiliaryAlternatives(*composition.pendingInitialTap);
    }
    if (composition.secondAuxiliaryTap) {
        secondAlternatives = context.spatialCorrector.auxiliaryAlternatives(*composition.secondAuxiliaryTap);
    }
    const auto leading = leadingSyllables(context);

    // Two keys per syllable in typing order, so syllable i sits at 2i and 2i + 1 and can be
    // compared with a reading letter by letter.
    std::vector<uint8_t> exactKeys;
    exactKeys.reserve(2 * composition.syllables.size());
    for (const auto& s : composition.syllables) {
        exactKeys.push_back(s.firstTap.exactKey);
        exactKeys.push_back(s.secondTap.exactKey);
    }
    // Every item carries the labels of all entries with its text; the labels of entries that are
    // not listed themselves wait here until the listed item of their text is known.
    std::vector<std::pair<std::string, std::set<std::string>>> unlistedLabels;

    // Words whose first character carries the code.
    std::vector<CandidateItem> plainWords;
    std::vector<CandidateItem> correctedWords;
    auto matches = context.bDecoder.matchWords(std::move(prefixCandidates), leading, aux1, aux2, firstAlternatives,
                                               secondAlternatives);
    plainWords.reserve(matches.size());
    for (auto& match : matches) {
        auto& prefix = match.prefix;
        std::string pinyin = readingCode(prefix.syllables);
        std::map<int, uint8_t> syllableSubs;
        // A word may cover fewer syllables than were typed, so the comparison stops at the shorter
        // side. Typed "abcd" against a reading "abce" gives the single entry 3 -> 'e'.
        for (size_t k = 0; k < std::min(exactKeys.size(), pinyin.size()); ++k) {
            if (exactKeys[k] != uint8_t(pinyin[k])) syllableSubs[int(k)] = uint8_t(pinyin[k]);
        }
        // The auxiliary keys follow all 2n syllable keys, so with two syllables they are positions
        // 4 and 5. syllableSubs stays without them because the item keeps both maps. A second code
        // key on the match is also recorded when none was typed.
        std::map<int, uint8_t> inputSubs = syllableSubs;
        if (match.aux1 != aux1) inputSubs[2 * n] = match.aux1;
        if (match.aux2 && (!aux2 || *match.aux2 != *aux2)) inputSubs[2 * n + 1] = *match.aux2;
        std::string badge = unicode::fromScalar(match.aux1);
        if (match.aux2) badge += unicode::fromScalar(*match.aux2);
        const bool corrected = !inputSubs.empty();
        // Built in place, field by field; the fields not set keep their empty defaults.
        CandidateItem& item = (corrected ? correctedWords : plainWords).emplace_back();
        item.id.reserve(7 + prefix.text.size());
        // The id copies the text, so it has to be built before the next statement moves the text
        // away.
        item.id.append("B:word:").append(prefix.text);
        item.text = std::move(prefix.text);
        item.track = CandidateTrack::bTrack();
        item.score = prefix.score + 5.0;
        item.consumedSyllableCount = int(prefix.consumedSyllableCount);
        item.consumesTrailingAux = true;
        item.auxBadge = std::move(badge);
        item.auxiliaryComponents = std::move(match.auxiliaryComponents);
        item.isSpatialCorrection = corrected;
        item.pinyin = std::move(pinyin);
        item.substitutedKeys = std::move(syllableSubs);
        item.substitutedInputKeys = std::move(inputSubs);
        item.composedSegments = mapComposedSegments(std::move(prefix.segments));
    }
    // With one syllable, a matched word can be a single character that the character lookup below
    // would find again. Only the exact words are excluded here; a corrected word with the same
    // text is dropped later, when equal texts are folded.
    std::unordered_set<uint32_t> excluded;
    if (n == 1) {
        for (const auto& word : plainWords) {
            auto scalars = unicode::scalars(word.text);
            if (scalars.size() == 1) excluded.insert(uint32_t(scalars.front()));
        }
    }
    std::optional<uint16_t> next;
    if (n > 1) next = composition.syllables[1].primarySyllableID();

    // Characters of the leading syllables.
    std::vector<CandidateItem> exactCharacters;
    std::vector<CandidateItem> substitutedCharacters;
    // Characters already listed under an earlier reading. The syllable's own reading is looked up
    // first, so a character shared with an alternative keeps the own reading's item.
    std::vector<uint32_t> taken;
    const auto& first = composition.syllables.front();
    for (uint16_t syllable : leading) {
        const auto* info = PinloomSchema::info(syllable);
        if (info == nullptr) continue;
        // Usage counts of the personal words stored under this reading's code, rebuilt for each
        // reading. If a word occurs twice, its last count holds.
        std::unordered_map<std::string, uint32_t> counts;
        if (auto found = context.overlay.wordsByPinyin.find(info->code); found != context.overlay.wordsByPinyin.end()) {
            for (const auto& entry : found->second) counts[entry.word] = entry.count;
        }
        auto characters =
            context.bDecoder.decode(syllable, aux1, aux2, next, counts, firstAlternatives, secondAlternatives, {});
        exactCharacters.reserve(exactCharacters.size() + characters.size());
        substitutedCharacters.reserve(substitutedCharacters.size() + characters.size());
        for (auto& candidate : characters) {
            if (excluded.contains(candidate.unicode) ||
                std::find(taken.begin(), taken.end(), candidate.unicode) != taken.end()) {
                if (!candidate.auxiliaryComponents.empty())
                    unlistedLabels.emplace_back(std::move(candidate.text), std::move(candidate.auxiliaryComponents));
                continue;
            }
            taken.push_back(candidate.unicode);
            // Positions refer to the whole input: 0 and 1 are the first syllable's keys, while the
            // auxiliary keys come after every syllable, at 2n and 2n + 1, although the character
            // covers only one syllable.
            std::map<int, uint8_t> subs;
            if (info->firstKey != first.firstTap.exactKey) subs[0] = info->firstKey;
            if (info->secondKey != first.secondTap.exactKey) subs[1] = info->secondKey;
            if (candidate.aux1 != aux1) subs[2 * n] = candidate.aux1;
            if (aux2 && candidate.aux2 != *aux2) subs[2 * n + 1] = candidate.aux2;
            std::string badge = unicode::fromScalar(candidate.aux1);
            // The second letter is shown only if a second key was typed and the character has a
            // second code; 0 adds no letter.
            if (aux2 && candidate.aux2 != 0) badge += unicode::fromScalar(candidate.aux2);
            const bool corrected = !subs.empty();
            CandidateItem& item = (corrected ? substitutedCharacters : exactCharacters).emplace_back();
            // The id ends in the decimal code point, so U+4E2D becomes "B:20013". The largest code
            // point, 1114111, has seven digits, so the buffer has room to spare.
            char digits[16];
            const auto written = std::to_chars(digits, digits + sizeof digits, candidate.unicode).ptr;
            item.id.reserve(2 + size_t(written - digits));
            item.id.append("B:").append(digits, written);
            item.text = std::move(candidate.text);
            item.track = CandidateTrack::bTrack();
            item.score = candidate.totalScore;
            item.consumedSyllableCount = 1;
            item.consumesTrailingAux = true;
            item.auxBadge = std::move(badge);
            item.auxiliaryComponents = std::move(candidate.auxiliaryComponents);
            item.isSpatialCorrection = corrected;
            item.pinyin = info->code;
            item.substitutedInputKeys = std::move(subs);
        }
    }
    // These can come from several readings decoded one after another, so they need one common
    // score order. Ties go by code point, which keeps the result independent of the order of the
    // readings.
    std::stable_sort(substitutedCharacters.begin(), substitutedCharacters.end(),
                     [](const CandidateItem& a, const CandidateItem& b) {
                         if (!scoreTies(a.score, b.score)) return scoreRanksBefore(a.score, b.score);
                         return unicode::scalars(a.text) < unicode::scalars(b.text);
                     });
    std::vector<CandidateItem> result;
    result.reserve(plainWords.size() + exactCharacters.size() + correctedWords.size() + substitutedCharacters.size());
    // The order of the lists decides which item survives when texts repeat: an exact character,
    // for example, wins over a corrected word. Ranking each list by itself keeps usage from
    // lifting a corrected item above an exact one.
    for (auto* list : {&plainWords, &exactCharacters, &correctedWords, &substitutedCharacters}) {
        auto ranked = context.services.rankByUsage(std::move(*list), true, std::nullopt);
        result.insert(result.end(), std::make_move_iterator(ranked.begin()), std::make_move_iterator(ranked.end()));
    }
    // The first item of each text stays and takes the labels of the later ones.
    std::unordered_map<std::string_view, size_t> listed;
    // The map's keys are views into the texts of result, and its values are indexes into it. No
    // item may be moved, added or removed until the last lookup is done.
    listed.reserve(result.size());
    std::vector<bool> keep(result.size(), true);
    for (size_t i = 0; i < result.size(); ++i) {
        auto [it, inserted] = listed.try_emplace(result[i].text, i);
        if (inserted) continue;
        keep[i] = false;
        result[it->second].auxiliaryComponents.merge(result[i].auxiliaryComponents);
    }
    // Labels whose text has no listed item are dropped.
    for (auto& [text, labels] : unlistedLabels) {
        if (auto it = listed.find(text); it != listed.end()) result[it->second].auxiliaryComponents.merge(labels);
    }
    // Closes the gaps in place without changing the order. With keep = {true, false, true}, item 2
    // moves to slot 1, kept ends at 2 and the last slot is erased.
    size_t kept = 0;
    for (size_t i = 0; i < result.size(); ++i) {
        if (!keep[i]) continue;
        if (kept != i) result[kept] = std::move(result[i]);
        ++kept;
    }
    result.erase(result.begin() + std::ptrdiff_t(kept), result.end());
    return result;
}

// Without a decoded frame bItems is left as it was. Any state other than Ambiguous is taken to be
// LockedAux and dereferenced as such, so prefix candidates must be set only in those two states.
// The candidates are moved out, leaving the optional set but its list spent, so this can run once
// per decode. It has to run before addSegments, which treats a non-empty bItems as auxiliary
// matches.
void addShapeKeyCandidates(const BarContext& context, BarDraft& draft) {
    if (!draft.prefixCandidates) return;
    const EngineState& state = context.composition.state;
    const uint8_t aux1 = state.as<EngineState::Ambiguous>() ? state.as<EngineState::Ambiguous>()->aux1
                                                            : state.as<EngineState::LockedAux>()->aux1;
    std::optional<uint8_t> aux2;
    if (context.composition.secondAuxiliaryTap) aux2 = context.composition.secondAuxiliaryTap->exactKey;
    draft.bItems = auxiliaryCandidates(context, std::move(*draft.prefixCandidates), aux1, aux2);
}

}  // namespace pinloom::bar

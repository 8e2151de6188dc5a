// Candidates picked by auxiliary (shape) code after complete syllables, the auxiliary letter shown
// beside a candidate, and the words stored under exactly the typed syllables.
#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "PinloomCore/dict/AuxIndexReader.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/model/ScoreOrder.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/InputSession.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

bool contains(const std::vector<uint8_t>& keys, uint8_t key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

std::vector<uint16_t> InputSession::leadingSyllables() const {
    std::vector<uint16_t> result;
    if (composition_.syllables.empty()) return result;
    const auto& first = composition_.syllables.front();
    std::optional<uint16_t> lead = first.primarySyllableID();
    if (!lead) return result;
    result.push_back(*lead);
    const auto firstAlternatives = spatialCorrector_->auxiliaryAlternatives(first.firstTap);
    const auto secondAlternatives = spatialCorrector_->auxiliaryAlternatives(first.secondTap);
    for (const auto& candidate : first.spatialCandidates) {
        if (result.size() >= 3) break;
        if (candidate.syllableID == *lead) continue;
        const bool firstOK =
            candidate.firstKey == first.firstTap.exactKey || contains(firstAlternatives, candidate.firstKey);
        const bool secondOK =
            candidate.secondKey == first.secondTap.exactKey || contains(secondAlternatives, candidate.secondKey);
        if (firstOK && secondOK &&
            std::find(result.begin(), result.end(), candidate.syllableID) == result.end()) {
            result.push_back(candidate.syllableID);
        }
    }
    return result;
}

std::vector<CandidateItem> InputSession::auxiliaryCandidates(std::vector<ATrackCandidate> prefixCandidates,
                                                             uint8_t aux1, std::optional<uint8_t> aux2) {
    if (composition_.syllables.empty() || !composition_.syllables.front().primarySyllableID()) return {};
    const int n = int(composition_.syllables.size());
    std::vector<uint8_t> firstAlternatives;
    std::vector<uint8_t> secondAlternatives;
    if (composition_.pendingInitialTap) {
        firstAlternatives = spatialCorrector_->auxiliaryAlternatives(*composition_.pendingInitialTap);
    }
    if (composition_.secondAuxiliaryTap) {
        secondAlternatives = spatialCorrector_->auxiliaryAlternatives(*composition_.secondAuxiliaryTap);
    }
    const auto leading = leadingSyllables();

    std::vector<uint8_t> exactKeys;
    exactKeys.reserve(2 * composition_.syllables.size());
    for (const auto& s : composition_.syllables) {
        exactKeys.push_back(s.firstTap.exactKey);
        exactKeys.push_back(s.secondTap.exactKey);
    }
    // Every item carries the labels of all entries with its text; the labels of entries that are
    // not listed themselves wait here until the listed item of their text is known.
    std::vector<std::pair<std::string, std::set<std::string>>> unlistedLabels;

    // Words whose first character carries the code.
    std::vector<CandidateItem> plainWords;
    std::vector<CandidateItem> correctedWords;
    auto matches = bDecoder_->matchWords(std::move(prefixCandidates), leading, aux1, aux2, firstAlternatives,
                                         secondAlternatives);
    plainWords.reserve(matches.size());
    for (auto& match : matches) {
        auto& prefix = match.prefix;
        std::string pinyin = readingCode(prefix.syllables);
        std::map<int, uint8_t> syllableSubs;
        for (size_t k = 0; k < std::min(exactKeys.size(), pinyin.size()); ++k) {
            if (exactKeys[k] != uint8_t(pinyin[k])) syllableSubs[int(k)] = uint8_t(pinyin[k]);
        }
        std::map<int, uint8_t> inputSubs = syllableSubs;
        if (match.aux1 != aux1) inputSubs[2 * n] = match.aux1;
        if (match.aux2 && (!aux2 || *match.aux2 != *aux2)) inputSubs[2 * n + 1] = *match.aux2;
        std::string badge = unicode::fromScalar(match.aux1);
        if (match.aux2) badge += unicode::fromScalar(*match.aux2);
        const bool corrected = !inputSubs.empty();
        // Built in place, field by field; the fields not set keep their empty defaults.
        CandidateItem& item = (corrected ? correctedWords : plainWords).emplace_back();
        item.id.reserve(7 + prefix.text.size());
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
    std::unordered_set<uint32_t> excluded;
    if (n == 1) {
        for (const auto& word : plainWords) {
            auto scalars = unicode::scalars(word.text);
            if (scalars.size() == 1) excluded.insert(uint32_t(scalars.front()));
        }
    }
    std::optional<uint16_t> next;
    if (n > 1) next = composition_.syllables[1].primarySyllableID();

    // Characters of the leading syllables.
    std::vector<CandidateItem> exactCharacters;
    std::vector<CandidateItem> substitutedCharacters;
    std::vector<uint32_t> taken;
    const auto& first = composition_.syllables.front();
    for (uint16_t syllable : leading) {
        const auto* info = PinloomSchema::info(syllable);
        if (info == nullptr) continue;
        std::unordered_map<std::string, uint32_t> counts;
        if (auto found = overlay().wordsByPinyin.find(info->code); found != overlay().wordsByPinyin.end()) {
            for (const auto& entry : found->second) counts[entry.word] = entry.count;
        }
        auto characters =
            bDecoder_->decode(syllable, aux1, aux2, next, counts, firstAlternatives, secondAlternatives, {});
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
            std::map<int, uint8_t> subs;
            if (info->firstKey != first.firstTap.exactKey) subs[0] = info->firstKey;
            if (info->secondKey != first.secondTap.exactKey) subs[1] = info->secondKey;
            if (candidate.aux1 != aux1) subs[2 * n] = candidate.aux1;
            if (aux2 && candidate.aux2 != *aux2) subs[2 * n + 1] = candidate.aux2;
            std::string badge = unicode::fromScalar(candidate.aux1);
            if (aux2 && candidate.aux2 != 0) badge += unicode::fromScalar(candidate.aux2);
            const bool corrected = !subs.empty();
            CandidateItem& item = (corrected ? substitutedCharacters : exactCharacters).emplace_back();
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
    std::stable_sort(substitutedCharacters.begin(), substitutedCharacters.end(),
                     [](const CandidateItem& a, const CandidateItem& b) {
                         if (!scoreTies(a.score, b.score)) return scoreRanksBefore(a.score, b.score);
                         return unicode::scalars(a.text) < unicode::scalars(b.text);
                     });
    std::vector<CandidateItem> result;
    result.reserve(plainWords.size() + exactCharacters.size() + correctedWords.size() + substitutedCharacters.size());
    for (auto* list : {&plainWords, &exactCharacters, &correctedWords, &substitutedCharacters}) {
        auto ranked = rankByUsage(std::move(*list), true, std::nullopt);
        result.insert(result.end(), std::make_move_iterator(ranked.begin()), std::make_move_iterator(ranked.end()));
    }
    // The first item of each text stays and takes the labels of the later ones.
    std::unordered_map<std::string_view, size_t> listed;
    listed.reserve(result.size());
    std::vector<bool> keep(result.size(), true);
    for (size_t i = 0; i < result.size(); ++i) {
        auto [it, inserted] = listed.try_emplace(result[i].text, i);
        if (inserted) continue;
        keep[i] = false;
        result[it->second].auxiliaryComponents.merge(result[i].auxiliaryComponents);
    }
    for (auto& [text, labels] : unlistedLabels) {
        if (auto it = listed.find(text); it != listed.end()) result[it->second].auxiliaryComponents.merge(labels);
    }
    size_t kept = 0;
    for (size_t i = 0; i < result.size(); ++i) {
        if (!keep[i]) continue;
        if (kept != i) result[kept] = std::move(result[i]);
        ++kept;
    }
    result.erase(result.begin() + std::ptrdiff_t(kept), result.end());
    return result;
}

std::optional<std::string> InputSession::auxHint(std::string_view text, std::optional<uint16_t> reading) {
    if (!reading || text.empty()) return std::nullopt;
    auto entry = firstAuxKeys_.find(*reading);
    if (entry == firstAuxKeys_.end()) {
        // Room for every reading a composition's candidates start with, so refreshes do not evict them.
        if (firstAuxKeys_.size() >= 512) firstAuxKeys_.clear();
        AuxIndexReader::FirstKeyTable table;
        if (const auto& index = bundle_->auxIndex()) table = index->firstKeyTable(*reading);
        entry = firstAuxKeys_.emplace(*reading, std::move(table)).first;
    }
    if (auto key = entry->second.keyOf(uint32_t(unicode::firstScalar(text)))) return std::string(1, char(*key));
    return std::nullopt;
}

std::map<std::string, std::vector<uint16_t>> InputSession::exactWords(const std::vector<uint16_t>& prefix,
                                                                      std::optional<uint8_t> trailing) const {
    std::vector<std::vector<uint16_t>> paths;
    if (!trailing) {
        paths.push_back(prefix);
    } else if (PinloomSchema::isLowercaseLetter(*trailing)) {
        for (uint8_t final : PinloomSchema::validFinals(*trailing)) {
            if (auto id = PinloomSchema::syllableID(*trailing, final)) {
                auto path = prefix;
                path.push_back(*id);
                paths.push_back(std::move(path));
            }
        }
    }
    std::map<std::string, std::vector<uint16_t>> words;
    for (const auto& path : paths) {
        for (const auto* trie : {bundle_->mainDAT().get(), bundle_->userDAT().get()}) {
            if (trie == nullptr) continue;
            if (auto state = trie->state(path)) {
                for (const auto& hit : trie->words(*state, std::numeric_limits<int>::max())) words[hit.word] = path;
            }
        }
        if (auto found = overlay().wordsByPinyin.find(readingCode(path)); found != overlay().wordsByPinyin.end()) {
            for (const auto& entry : found->second) words[entry.word] = path;
        }
    }
    return words;
}

}  // namespace pinloom

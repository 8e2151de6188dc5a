/*
 * Sorts candidates into pills by character count or by auxiliary label, and picks what a chosen
 * pill shows. The length logic rests on hanLength, which gives a count for word-track Han text and
 * nothing for other items. The snapshot overload of available starts from the lengths in the list
 * and adds those that lengthPrefix accepts, so a pill can stand for a length the list does not
 * hold. initialCandidates first filters with candidates, then narrows a length pill when both
 * pendingLengthAuxiliary and lengthPrefix give a value.
 */
#include "PinloomCore/bar/CandidateFilter.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "PinloomCore/personal/UserDictCompiler.h"
#include "platform/Unicode.h"

namespace pinloom {
namespace {

// Items on other tracks, such as the arbiter's capsule with its "+3" style text, get no length and
// so never create or enter a length pill.
bool isWordTrack(const CandidateTrack& track) {
    return track.is<CandidateTrack::ATrack>() || track.is<CandidateTrack::BTrack>() ||
           track.is<CandidateTrack::Abbreviation>() || track.is<CandidateTrack::LearnedCode>();
}

// Characters of a Han candidate, or nothing for any other item.
std::optional<int> hanLength(const CandidateItem& item) {
    if (!isWordTrack(item.track) || item.text.empty()) return std::nullopt;
    // Two ideographs never join into one character, so a text of ideographs alone has one character
    // per scalar: the usual word is counted without breaking it into characters.
    if (unicode::isAllIdeographic(item.text)) return static_cast<int>(unicode::scalarCount(item.text));
    // The slower path handles characters of several scalars. An ideograph followed by a variation
    // selector is one character, so only the first scalar of each is tested. One character that
    // starts otherwise rejects the whole text.
    auto characters = unicode::graphemes(item.text);
    for (const auto& c : characters) {
        auto s = unicode::scalars(c);
        if (s.empty() || !unicode::isIdeographic(s.front())) return std::nullopt;
    }
    return static_cast<int>(characters.size());
}

// The set's descending order puts the longest length first and drops duplicates; an empty set
// leaves "全部" alone.
std::vector<CandidateFilter> lengthFilters(std::set<int, std::greater<>> lengths) {
    std::vector<CandidateFilter> out{CandidateFilter::all()};
    for (int n : lengths) out.push_back(CandidateFilter::length(n));
    return out;
}

}  // namespace

bool isHanCandidate(const CandidateItem& item) { return hanLength(item).has_value(); }

std::string CandidateFilter::title() const {
    if (std::holds_alternative<All>(value)) return "全部";
    if (const auto* aux = std::get_if<AuxiliaryComponent>(&value)) return aux->component;
    int n = std::get<Length>(value).count;
    if (n == 1) return "单字";
    static constexpr std::string_view numerals[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
    // The bounds check guards the table index. 2 gives "二字", while 12 falls through to digits as
    // "12字".
    if (n >= 0 && n <= 10) return std::string(numerals[n]) + "字";
    return std::to_string(n) + "字";
}

std::vector<CandidateFilter> CandidateFilter::available(const std::vector<CandidateItem>& items) {
    std::set<int, std::greater<>> lengths;
    for (const auto& item : items)
        if (auto n = hanLength(item)) lengths.insert(*n);
    // Lengths 4, 2 and 1 leave 2 and 1 after the erase, giving "全部", "二字", "单字". With a single
    // length, a pill would show the same Han words the list already has.
    if (lengths.size() < 2) return {all()};
    lengths.erase(lengths.begin());  // the longest words are what the bar already leads with
    return lengthFilters(std::move(lengths));
}

std::vector<CandidateFilter> CandidateFilter::available(const CandidateBarSnapshot& snapshot) {
    if (snapshot.auxiliaryFilterTitle()) {
        std::vector<CandidateFilter> out{all()};
        // Shared by all items, so a label gets one pill, placed where the first candidate carrying
        // it stands.
        std::unordered_set<std::string> seen;
        for (const auto& item : snapshot.allCandidates)
            for (const auto& component : item.auxiliaryComponents)  // a std::set: ascending order
                if (seen.insert(component).second) out.push_back(auxiliaryComponent(component));
        // "全部" alone offers no choice, so the row is dropped.
        if (out.size() < 2) return {};
        return out;
    }
    if (snapshot.choiceGroup ||
        std::none_of(snapshot.allCandidates.begin(), snapshot.allCandidates.end(), isHanCandidate))
        return {};

    std::set<int, std::greater<>> lengths;
    for (const auto& f : available(snapshot.allCandidates))
        if (const auto* l = std::get_if<Length>(&f.value)) lengths.insert(l->count);
    // This can bring back the longest length removed above. With lengths 3, 2 and 1 the list gives
    // 2 and 1; seven typed letters exceed the six of three syllables, so 3 returns if the other
    // tests of lengthPrefix pass.
    for (int n = 1; n <= 4; ++n)
        if (lengthPrefix(snapshot, n)) lengths.insert(n);
    return lengthFilters(std::move(lengths));
}

std::vector<CandidateItem> CandidateFilter::candidates(const std::vector<CandidateItem>& items) const {
    if (std::holds_alternative<All>(value)) return items;
    std::vector<CandidateItem> out;
    if (const auto* aux = std::get_if<AuxiliaryComponent>(&value)) {
        for (const auto& item : items)
            if (item.auxiliaryComponents.count(aux->component)) out.push_back(item);
        return out;
    }
    int n = std::get<Length>(value).count;
    // An item without a Han length compares unequal to every n, so it is left out.
    for (const auto& item : items)
        if (hanLength(item) == n) out.push_back(item);
    // The partition must be stable, since the ranking within the exact and the corrected
    // characters has to survive.
    if (n == 1)
        std::stable_partition(out.begin(), out.end(),
                              [](const CandidateItem& item) { return !item.isSpatialCorrection; });
    return out;
}

std::vector<CandidateItem> CandidateFilter::initialCandidates(const CandidateBarSnapshot& snapshot) const {
    auto shown = candidates(snapshot.allCandidates);
    const auto* length = std::get_if<Length>(&value);
    if (!length) return shown;
    auto aux = pendingLengthAuxiliary(snapshot);  // present only in the ambiguous state
    auto reading = lengthPrefix(snapshot, length->count);
    // Without a pending key or a usable prefix the plain length filter stands. Past this point the
    // result may be empty, and it is returned that way.
    if (!aux || !reading) return shown;

    const std::string badge(1, static_cast<char>(*aux));
    std::vector<CandidateItem> out;
    for (const auto& item : shown)
        if (item.track.is<CandidateTrack::BTrack>() && !item.isSpatialCorrection && item.consumesTrailingAux &&
            item.auxBadge == badge && item.pinyin == *reading)
            out.push_back(item);
    return out;
}

std::optional<std::string> lengthPrefix(const CandidateBarSnapshot& snapshot, int syllables) {
    if (syllables < 1 || syllables > 4) return std::nullopt;
    if (snapshot.isSwipeResult || snapshot.choiceGroup) return std::nullopt;
    if (snapshot.auxiliaryFilterTitle()) return std::nullopt;
    const size_t letters = 2 * static_cast<size_t>(syllables);
    // Two letters make a syllable and at least one more must follow: two syllables need five
    // letters or more.
    if (snapshot.rawInputText.size() <= letters) return std::nullopt;
    if (std::none_of(snapshot.allCandidates.begin(), snapshot.allCandidates.end(),
                     [](const CandidateItem& item) { return item.track.is<CandidateTrack::ATrack>(); }))
        return std::nullopt;

    std::string head = unicode::lowercased(snapshot.rawInputText.substr(0, letters));
    // The letters must also parse as exactly the requested number of syllables, not merely have
    // the right length.
    auto ids = UserDictCompiler::parsePinloomSyllableSequence(head);
    if (!ids || ids->size() != static_cast<size_t>(syllables)) return std::nullopt;
    return head;
}

std::optional<uint8_t> pendingLengthAuxiliary(const CandidateBarSnapshot& snapshot) {
    const auto* ambiguous = snapshot.state.as<EngineState::Ambiguous>();
    const auto& raw = snapshot.rawInputText;
    // An odd length means one key is left after the two-letter syllables. Empty input has an even
    // length and leaves here, before back() would be undefined.
    if (!ambiguous || raw.size() % 2 == 0) return std::nullopt;
    // Setting bit 0x20 lower-cases an ASCII letter, so a typed "U" matches an aux1 of "u".
    if ((static_cast<uint8_t>(raw.back()) | 0x20) != ambiguous->aux1) return std::nullopt;
    return ambiguous->aux1;
}

}  // namespace pinloom

size_t std::hash<pinloom::CandidateFilter>::operator()(const pinloom::CandidateFilter& filter) const noexcept {
    size_t payload = 0;
    if (const auto* l = std::get_if<pinloom::CandidateFilter::Length>(&filter.value))
        payload = std::hash<int>{}(l->count);
    else if (const auto* a = std::get_if<pinloom::CandidateFilter::AuxiliaryComponent>(&filter.value))
        payload = std::hash<std::string>{}(a->component);
    // Adding the index keeps equal payloads of different alternatives apart: All gives 0, and a
    // Length whose payload is 0 gives 1.
    return payload * 31 + filter.value.index();
}

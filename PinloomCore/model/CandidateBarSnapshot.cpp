/*
 * Builds the display state of one composition and answers what heading the open list should carry.
 * The constructor stores its arguments first, then derives the raw letters and the offered groups
 * from the stored members if the caller left them out. The letters come from the composing text
 * once its hints are removed, the groups from a scan of three of the candidate lists; the
 * first-screen slots are not consulted. The title queries only read that finished state, and
 * choiceListTitle falls back on auxiliaryFilterTitle.
 */
#include "PinloomCore/model/CandidateBarSnapshot.h"

#include <array>

#include "PinloomCore/scheme/PinloomSchema.h"

namespace pinloom {

std::string removingSpatialHints(std::string_view text) {
    if (text.find('(') == std::string_view::npos) return std::string(text);
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // The bound keeps both look-ahead reads inside the text, so a trailing "(h" is copied as
        // it stands. "ni(h)ao" gives "niao", while "(ab)" and "(A)" keep their parentheses.
        if (text[i] == '(' && i + 2 < text.size() && PinloomSchema::isLowercaseLetter(uint8_t(text[i + 1])) &&
            text[i + 2] == ')') {
            i += 3;
            continue;
        }
        result += text[i++];
    }
    return result;
}

namespace {

std::string defaultRawInput(std::string_view composingText) {
    std::string result;
    // Hints must go before the letter filter, or the letter inside one would count as typed:
    // "ni'h(g)ao" becomes "ni'hao" and then "nihao".
    for (char c : removingSpatialHints(composingText))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) result += c;
    return result;
}

std::vector<CandidateChoiceGroup> defaultChoiceGroups(const std::vector<CandidateItem>& all,
                                                      const std::vector<CandidateItem>& aTrack,
                                                      const std::vector<CandidateItem>& bTrack) {
    // One flag per group, indexed by enumerator value, so a group met many times is still offered
    // once.
    std::array<bool, allCandidateChoiceGroups.size()> present{};
    auto add = [&present](CandidateChoiceGroup g) { present[size_t(g)] = true; };
    for (const auto& item : all) {
        if (auto g = item.track.choiceGroup()) add(*g);
        if (item.expandableChoiceGroup) add(*item.expandableChoiceGroup);
    }
    // Each track list can add just its own group; any other group found there counts only if an
    // item of `all` brings it in.
    for (const auto& item : aTrack)
        if (item.track.choiceGroup() == CandidateChoiceGroup::chinese) add(CandidateChoiceGroup::chinese);
    for (const auto& item : bTrack)
        if (item.track.choiceGroup() == CandidateChoiceGroup::auxiliary) add(CandidateChoiceGroup::auxiliary);
    std::vector<CandidateChoiceGroup> groups;
    // Walking the fixed array makes the order independent of the candidates: emoji met before
    // chinese still yields chinese, emoji.
    for (auto g : allCandidateChoiceGroups)
        if (present[size_t(g)]) groups.push_back(g);
    return groups;
}

std::string auxLetters(uint8_t aux1, std::optional<uint8_t> aux2) {
    std::string letters(1, char(aux1));
    if (aux2) letters += char(*aux2);
    return "【辅" + letters + "】";
}

}  // namespace

CandidateBarSnapshot::CandidateBarSnapshot(
    EngineState state, std::string composingText, std::optional<std::string> rawInputText,
    std::vector<CandidateItem> firstScreenSlots, std::vector<CandidateItem> allCandidates,
    std::vector<CandidateItem> aTrackCandidates, std::vector<CandidateItem> bTrackCandidates,
    bool didDynamicYieldToBTrack, bool isSwipeResult, std::optional<CandidateChoiceGroup> choiceGroup,
    std::optional<std::vector<CandidateChoiceGroup>> availableChoiceGroups, std::vector<std::string> selectedSegments)
    : state(state),
      composingText(std::move(composingText)),
      firstScreenSlots(std::move(firstScreenSlots)),
      allCandidates(std::move(allCandidates)),
      aTrackCandidates(std::move(aTrackCandidates)),
      bTrackCandidates(std::move(bTrackCandidates)),
      didDynamicYieldToBTrack(didDynamicYieldToBTrack),
      isSwipeResult(isSwipeResult),
      choiceGroup(choiceGroup),
      selectedSegments(std::move(selectedSegments)) {
    // The parameters share the members' names and have been moved from by now, so both fallbacks
    // must read through `this->`.
    this->rawInputText = rawInputText ? std::move(*rawInputText) : defaultRawInput(this->composingText);
    this->availableChoiceGroups =
        availableChoiceGroups
            ? std::move(*availableChoiceGroups)
            : defaultChoiceGroups(this->allCandidates, this->aTrackCandidates, this->bTrackCandidates);
}

const CandidateBarSnapshot& CandidateBarSnapshot::empty() {
    // The raw input and the groups are passed as present but empty, which keeps the constructor
    // from deriving them.
    static const CandidateBarSnapshot snapshot(EngineState::normal(), "", std::string(), {}, {}, {}, {}, false, false,
                                               std::nullopt, std::vector<CandidateChoiceGroup>{}, {});
    return snapshot;
}

bool CandidateBarSnapshot::isChoosingEmoji() const { return choiceGroup == CandidateChoiceGroup::emoji; }

bool CandidateBarSnapshot::isAutomaticallyExpandedChoiceList() const {
    return choiceGroup && *choiceGroup != CandidateChoiceGroup::chinese && availableChoiceGroups.size() == 1 &&
           availableChoiceGroups.front() == *choiceGroup;
}

std::optional<std::string> CandidateBarSnapshot::auxiliaryFilterTitle() const {
    if (const auto* ambiguous = state.as<EngineState::Ambiguous>()) {
        if (choiceGroup == CandidateChoiceGroup::auxiliary) return auxLetters(ambiguous->aux1, std::nullopt);
    } else if (const auto* locked = state.as<EngineState::LockedAux>()) {
        // A locked key shows its title even in the normal mix, whereas an ambiguous one needs the
        // auxiliary group to be open.
        if (!choiceGroup || *choiceGroup == CandidateChoiceGroup::auxiliary)
            return auxLetters(locked->aux1, locked->aux2);
    }
    return std::nullopt;
}

std::optional<std::string> CandidateBarSnapshot::choiceListTitle() const {
    if (choiceGroup) {
        switch (*choiceGroup) {
            case CandidateChoiceGroup::english:
            case CandidateChoiceGroup::emoji:
            case CandidateChoiceGroup::date:
            case CandidateChoiceGroup::time: return std::string(title(*choiceGroup));
            // Chinese and auxiliary have no title of their own here. For chinese the fallback also
            // yields nothing, as neither state accepts that group.
            default: break;
        }
    }
    return auxiliaryFilterTitle();
}

std::string CandidateBarSnapshot::composingTextShowingSpatialHints(bool showingSpatialHints) const {
    return showingSpatialHints ? composingText : removingSpatialHints(composingText);
}

}  // namespace pinloom

// The whole visible state of one composition as the engine hands it to the input method: composing
// text, raw input, candidate lists and the open choice group. The input session builds one after every
// action; the controller, the candidate panel, the re-ranking gate and the reading preview read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/model/CandidateChoiceGroup.h"
#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/model/EngineState.h"

namespace pinloom {

struct CandidateBarSnapshot {
    EngineState state;
    // The marked text; may hold spatial-correction hints, a lower-case letter in parentheses.
    std::string composingText;
    std::string rawInputText;  // the typed letters
    std::vector<CandidateItem> firstScreenSlots;
    std::vector<CandidateItem> allCandidates;
    std::vector<CandidateItem> aTrackCandidates;
    std::vector<CandidateItem> bTrackCandidates;
    bool didDynamicYieldToBTrack = false;
    bool isSwipeResult = false;
    std::optional<CandidateChoiceGroup> choiceGroup;  // absent: the normal mix
    std::vector<CandidateChoiceGroup> availableChoiceGroups;
    std::vector<std::string> selectedSegments;

    CandidateBarSnapshot() = default;
    // An absent `rawInputText` is the composing text's ASCII letters without hints; absent
    // `availableChoiceGroups` are the groups the candidates belong to, in declaration order.
    CandidateBarSnapshot(EngineState state, std::string composingText, std::optional<std::string> rawInputText,
                         std::vector<CandidateItem> firstScreenSlots, std::vector<CandidateItem> allCandidates,
                         std::vector<CandidateItem> aTrackCandidates, std::vector<CandidateItem> bTrackCandidates,
                         bool didDynamicYieldToBTrack, bool isSwipeResult,
                         std::optional<CandidateChoiceGroup> choiceGroup,
                         std::optional<std::vector<CandidateChoiceGroup>> availableChoiceGroups,
                         std::vector<std::string> selectedSegments);

    // The snapshot of an empty composition, built once and shared.
    static const CandidateBarSnapshot& empty();

    bool isChoosingEmoji() const;
    // A single non-Chinese group was opened for the user and is the only one offered.
    bool isAutomaticallyExpandedChoiceList() const;
    // "【辅x】" or "【辅xy】" while an auxiliary key is pending and the auxiliary group (or, when locked,
    // no group) is open.
    std::optional<std::string> auxiliaryFilterTitle() const;
    // The title of the open list: the group's name for english, emoji, date and time, else the
    // auxiliary filter title.
    std::optional<std::string> choiceListTitle() const;
    // The composing text, with or without its spatial-correction hints.
    std::string composingTextShowingSpatialHints(bool showingSpatialHints) const;

    bool operator==(const CandidateBarSnapshot&) const = default;
};

// Removes every "(x)" with x a lower-case ASCII letter; a text without "(" comes back unchanged.
std::string removingSpatialHints(std::string_view text);

}  // namespace pinloom

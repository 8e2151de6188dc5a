// The filter pills of the expanded candidate panel ("全部", one per word length, or one per
// auxiliary component label while an auxiliary code is typed), which candidates each shows, and the
// snapshot tests that decide whether a length pill may ask the engine for more candidates of that
// length. All pure functions of their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/model/CandidateItem.h"

namespace pinloom {

struct CandidateFilter {
    struct All {  // every candidate
        bool operator==(const All&) const = default;
    };
    struct Length {  // Han candidates of exactly `count` characters
        int count = 0;
        bool operator==(const Length&) const = default;
    };
    struct AuxiliaryComponent {  // candidates whose auxiliaryComponents contain `component`
        std::string component;
        bool operator==(const AuxiliaryComponent&) const = default;
    };

    // The alternative's index is the case number used in hashing.
    std::variant<All, Length, AuxiliaryComponent> value;

    static CandidateFilter all() { return {All{}}; }
    static CandidateFilter length(int count) { return {Length{count}}; }
    static CandidateFilter auxiliaryComponent(std::string component) {
        return {AuxiliaryComponent{std::move(component)}};
    }

    // The pill label: "全部", the component itself, "单字", "二字" … "十字", or "12字".
    std::string title() const;

    // "全部", then every length of the list's Han candidates but the longest, longest first; "全部"
    // alone when they have fewer than two lengths.
    static std::vector<CandidateFilter> available(const std::vector<CandidateItem>& items);
    // The pills of a snapshot; empty means no pill row.
    static std::vector<CandidateFilter> available(const CandidateBarSnapshot& snapshot);

    // The items that pass the filter, in order; single characters read exactly come before those
    // read through a spatial correction.
    std::vector<CandidateItem> candidates(const std::vector<CandidateItem>& items) const;
    // The items shown when the filter is chosen; for a length pill with an auxiliary key pending,
    // only the B-track characters of that reading which take the key.
    std::vector<CandidateItem> initialCandidates(const CandidateBarSnapshot& snapshot) const;

    bool operator==(const CandidateFilter&) const = default;
};

// A candidate of the word tracks whose text is non-empty and all ideographic characters.
bool isHanCandidate(const CandidateItem& item);

// The raw input of the first `syllables` (1 to 4) syllables, lower-cased, when the snapshot can ask
// for more candidates of that length: an unfiltered, typed (not swiped) bar without a pending
// auxiliary filter, with A-track candidates and more input than that prefix.
std::optional<std::string> lengthPrefix(const CandidateBarSnapshot& snapshot, int syllables);
// The auxiliary key that follows a complete syllable prefix in the ambiguous state, else nothing.
std::optional<uint8_t> pendingLengthAuxiliary(const CandidateBarSnapshot& snapshot);

}  // namespace pinloom

template <>
struct std::hash<pinloom::CandidateFilter> {
    size_t operator()(const pinloom::CandidateFilter& filter) const noexcept;
};

// A candidate the user chose for the leading part of the keys, held in front of the rest of the
// composition until the whole composition is committed. Kept by the input session; its learning reads
// the keys when the held words are committed.
#pragma once

#include <cstddef>
#include <vector>

#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/model/KeyTapEvent.h"

namespace pinloom {

// A held candidate, the taps it consumed and the auxiliary-code taps that followed its syllables.
struct SelectedSegment {
    CandidateItem item;
    std::vector<KeyTapEvent> taps;
    std::vector<KeyTapEvent> trailingAuxiliary;
    // The keys it holds, as the longest composition counts them.
    size_t keyCount() const { return taps.size() + trailingAuxiliary.size(); }
    bool operator==(const SelectedSegment&) const = default;
};

}  // namespace pinloom

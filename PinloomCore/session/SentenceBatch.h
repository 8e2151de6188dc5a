// The result of the input session's sentence look-ahead: the raw input it ran for (lower case), the
// whole-sentence candidates it found and the personal ranking weights per text. Carried in engine
// replies; a promotion checks a batch against its snapshot before using its choices.
#pragma once

#include "PinloomCore/model/CandidateItem.h"

#include <map>
#include <string>
#include <vector>

namespace pinloom {

struct SentenceBatch {
    std::string raw;
    std::vector<CandidateItem> choices;
    std::map<std::string, double> weights;

    bool operator==(const SentenceBatch&) const = default;
};

}  // namespace pinloom

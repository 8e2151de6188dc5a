// The candidates of a lone initial key, the first key of every composition: the most frequent
// characters of the syllables it begins, then those of the keys read in its place (marked as
// substitutions), each group ranked by usage.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/session/bar/BarContext.h"

namespace pinloom::bar {

// A lone key's characters depend only on the key, the keys read in its place and the dictionaries;
// only their usage ranking follows the personal data, so they are kept while the bundle stays.
struct LoneKeyCache {
    struct Entry {
        std::vector<CandidateItem> exact;  // the key's own characters
        std::vector<CandidateItem> corrected;  // those of the keys read in its place
    };
    std::shared_ptr<const DictionaryBundle> bundle;
    std::map<std::vector<uint8_t>, Entry> byKeys;  // by the key, then the keys read in its place
};

// The "init:" items of the pending tap.
std::vector<CandidateItem> decodeSingleInitialPrefixes(const BarContext& context, const KeyTapEvent& tap);

}  // namespace pinloom::bar

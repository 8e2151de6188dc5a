// The auxiliary letter shown beside a candidate and the words stored under exactly the typed syllables.
#include <limits>

#include "PinloomCore/dict/AuxIndexReader.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/bar/BarItems.h"
#include "platform/Unicode.h"

namespace pinloom {

// Gives the one-letter hint for a candidate's first character under a reading, and gathers the
// words stored under an exact syllable path. Hints come from firstAuxKeys_, which is filled one
// table per reading from the bundle's index. The word lookup reads both tries and the overlay
// afresh on each call and leaves the session unchanged.
std::optional<std::string> InputSession::auxHint(std::string_view text, std::optional<uint16_t> reading) {
    if (!reading || text.empty()) return std::nullopt;
    auto entry = firstAuxKeys_.find(*reading);
    if (entry == firstAuxKeys_.end()) {
        // Room for every reading a composition's candidates start with, so refreshes do not evict them.
        if (firstAuxKeys_.size() >= 512) firstAuxKeys_.clear();
        AuxIndexReader::FirstKeyTable table;
        // Without an index the table stays as constructed and is still cached, so this reading
        // gets no hint until the cache is cleared.
        if (const auto& index = bundle_->auxIndex()) table = index->firstKeyTable(*reading);
        entry = firstAuxKeys_.emplace(*reading, std::move(table)).first;
    }
    if (auto key = entry->second.keyOf(uint32_t(unicode::firstScalar(text)))) return std::string(1, char(*key));
    return std::nullopt;
}

// Maps each word to the path it was found under. A trailing key stands for a syllable's first
// half, so each valid final that forms a syllable adds one path: two such finals after a
// two-syllable prefix give two three-syllable paths. A trailing value that is no lowercase letter
// gives an empty map.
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
                // Assignment overwrites, so a word found under several paths keeps the last one.
                for (const auto& hit : trie->words(*state, std::numeric_limits<int>::max())) words[hit.word] = path;
            }
        }
        if (auto found = overlay().wordsByPinyin.find(bar::readingCode(path)); found != overlay().wordsByPinyin.end()) {
            for (const auto& entry : found->second) words[entry.word] = path;
        }
    }
    return words;
}

}  // namespace pinloom

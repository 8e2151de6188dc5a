/*
 * Turns one key tap into single-character candidates. The typed key and the alternatives from the
 * spatial corrector form a list that also serves as the cache key. On a miss the main dictionary
 * is asked for each syllable those keys can begin, and the unranked items are stored in an exact
 * and a corrected group. Usage ranking runs on every call over the stored groups, so newly learned
 * usage takes effect without clearing the cache.
 */
#include "PinloomCore/session/bar/LoneKeySource.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/scheme/PinloomSchema.h"

namespace pinloom::bar {

namespace {

double quantizedLogProb(uint8_t freq) { return -12.0 * (1.0 - double(freq) / 255.0); }

// The characters of `keys` (the typed key first, then those read in its place), before usage ranking.
void loneKeyCharacters(const BarContext& context, uint8_t exactKey, const std::vector<uint8_t>& keys,
                       std::vector<CandidateItem>& exactItems, std::vector<CandidateItem>& correctedItems) {
    // The map of the typed key's own readings is consulted only for replacement keys, so it is not
    // fetched when there are none.
    std::map<std::string, std::vector<uint16_t>> exactMap;
    if (keys.size() > 1) exactMap = context.services.exactWords({}, exactKey);
    std::set<std::string> seen;
    const auto& trie = context.bundle->mainDAT();
    for (size_t keyIndex = 0; keyIndex < keys.size(); ++keyIndex) {
        const uint8_t key = keys[keyIndex];
        if (!PinloomSchema::isLowercaseLetter(key) || !trie) continue;
        std::vector<std::pair<uint16_t, DATWordHit>> hits;
        for (uint8_t final : PinloomSchema::validFinals(key)) {
            auto id = PinloomSchema::syllableID(key, final);
            if (!id) continue;
            const uint16_t path[1] = {*id};
            auto words = trie->lookup(path, 1);
            // Only the first word of each syllable is taken, so one syllable with many characters
            // cannot crowd out the others.
            if (!words.empty()) hits.push_back({*id, std::move(words.front())});
        }
        // Equal frequencies fall back to the syllable ID, which keeps the order the same from one
        // build of the list to the next.
        std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
            if (a.second.freq != b.second.freq) return a.second.freq > b.second.freq;
            return a.first < b.first;
        });
        // The cut is made per key and before duplicates are dropped, so a key may contribute fewer
        // than 24 characters.
        if (hits.size() > 24) hits.resize(24);
        for (const auto& [syllable, hit] : hits) {
            // `seen` spans all keys and the typed key comes first, so a character reachable both
            // ways stays in the exact group.
            if (!seen.insert(hit.word).second) continue;
            uint16_t readingID = syllable;
            std::map<int, uint8_t> subs;
            if (keyIndex > 0) {
                // A character found through a replacement key may also be readable from the typed
                // key, having missed that key's own list. It then takes the exact reading and
                // carries no substitution, though it still goes into the corrected group.
                if (auto exact = exactMap.find(hit.word); exact != exactMap.end() && !exact->second.empty()) {
                    readingID = exact->second.front();
                } else {
                    // The substitution is recorded at key position 0, the only key there is; a
                    // non-empty map also sets the correction mark on the item.
                    subs[0] = key;
                }
            }
            const auto* info = PinloomSchema::info(readingID);
            std::string code = info != nullptr ? info->code : std::string();
            CandidateItem item("init:" + hit.word, hit.word, CandidateTrack::aTrack(), quantizedLogProb(hit.freq), 0,
                               true, std::nullopt, context.services.auxHint(hit.word, readingID), !subs.empty(),
                               std::move(code), subs, subs);
            (keyIndex == 0 ? exactItems : correctedItems).push_back(std::move(item));
        }
    }
}

}  // namespace

std::vector<CandidateItem> decodeSingleInitialPrefixes(const BarContext& context, const KeyTapEvent& tap) {
    const auto alternatives = context.spatialCorrector.auxiliaryAlternatives(tap);
    std::vector<uint8_t> keys{tap.exactKey};
    keys.insert(keys.end(), alternatives.begin(), alternatives.end());
    if (!context.loneKeyCache) context.loneKeyCache = std::make_shared<LoneKeyCache>();
    auto& cache = *context.loneKeyCache;
    // The stored items come from the bundle's dictionary, so another bundle empties the cache.
    // Holding the pointer keeps the old bundle alive, so a new one cannot appear at the same
    // address and pass for it.
    if (cache.bundle != context.bundle) {
        cache.byKeys.clear();
        cache.bundle = context.bundle;
    }
    auto found = cache.byKeys.find(keys);
    if (found == cache.byKeys.end()) {
        // Room for every letter with its neighbours; a layout that reads keys otherwise starts over.
        if (cache.byKeys.size() >= 256) cache.byKeys.clear();
        LoneKeyCache::Entry entry;
        loneKeyCharacters(context, tap.exactKey, keys, entry.exact, entry.corrected);
        found = cache.byKeys.emplace(keys, std::move(entry)).first;
    }
    // The groups are ranked separately so that a much-used corrected character cannot overtake the
    // typed key's own.
    auto result = context.services.rankByUsage(found->second.exact, true, std::nullopt);
    auto corrected = context.services.rankByUsage(found->second.corrected, true, std::nullopt);
    result.insert(result.end(), std::make_move_iterator(corrected.begin()), std::make_move_iterator(corrected.end()));
    return result;
}

}  // namespace pinloom::bar

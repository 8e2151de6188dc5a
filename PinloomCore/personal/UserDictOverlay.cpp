/*
 * Keeps two stores side by side, word lists by reading and use counts by pair hash, each with its
 * own set of deletions. Changes enter through recordCommit, recordDelete or apply, and a reading
 * that starts with "@bg:" sends them to the pair side. apply plays events in order, passing
 * commits and deletions to the first two and undoing a retracted commit itself. bigramBoost and
 * isBigramDeleted look only at the pair side.
 */
#include "PinloomCore/personal/UserDictOverlay.h"

#include "PinloomCore/dict/UserBigramHash.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pinloom {

namespace {

constexpr std::string_view pairPrefix = "@bg:";

std::string normalizedReading(std::string_view pinyin) {
    std::string lower = unicode::lowercased(pinyin);
    lower.erase(std::remove(lower.begin(), lower.end(), ' '), lower.end());
    return lower;
}

uint32_t saturatingAdd(uint32_t a, uint32_t b) {
    // Unsigned addition wraps, so a sum below an operand shows the overflow: 4294967290 + 10 wraps
    // to 4 and is returned as 4294967295.
    uint32_t sum = a + b;
    return sum < a ? std::numeric_limits<uint32_t>::max() : sum;
}

void sortByCount(std::vector<OverlayWordEntry>& entries) {
    // The sort is stable, so words with equal counts keep their order, and an entry just appended
    // lands behind its equals.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const OverlayWordEntry& a, const OverlayWordEntry& b) { return a.count > b.count; });
}

// The reading must start with the prefix; what follows it is the first word of the pair. "@bg:ab"
// with text "c" gives the hash of ("ab", "c"), the same key bigramBoost computes.
uint64_t pairHash(std::string_view reading, std::string_view text) {
    return UserBigramHash::hash(reading.substr(pairPrefix.size()), text);
}

}  // namespace

// The limit maxEntries is a setting rather than content and stays.
void UserDictOverlay::clear() {
    wordsByPinyin.clear();
    bigramsByHash.clear();
    deletedWords.clear();
    deletedBigramHashes.clear();
}

void UserDictOverlay::recordCommit(std::string_view pinyin, std::string_view text, uint32_t countDelta, double at) {
    const std::string reading = normalizedReading(pinyin);
    if (text.empty() || reading.empty()) return;

    if (reading.starts_with(pairPrefix)) {
        const uint64_t h = pairHash(reading, text);
        // A pair used again is no longer deleted; without this bigramBoost would go on returning
        // nothing for it.
        deletedBigramHashes.erase(h);
        // Only a new pair can push another out, and the one with the smallest count goes. With a
        // limit of 2 and counts 5 and 1, a third pair replaces the one with 1. A negative limit
        // turns eviction off.
        if (!bigramsByHash.count(h) && maxEntries >= 0 && bigramsByHash.size() >= size_t(maxEntries) &&
            !bigramsByHash.empty()) {
            auto smallest = std::min_element(bigramsByHash.begin(), bigramsByHash.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
            bigramsByHash.erase(smallest);
        }
        auto& count = bigramsByHash[h];
        count = saturatingAdd(count, countDelta);
        return;
    }

    // A plain reading is whole two-key syllables; special readings start with "@".
    if (!reading.starts_with("@") && unicode::graphemeCount(reading) % 2 != 0) return;
    // This creates the list when it is missing, so the checks that return early must stay above
    // it; otherwise a refused commit would leave an empty list behind.
    auto& entries = wordsByPinyin[reading];
    auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.word == text; });
    if (found != entries.end()) {
        // std::max would keep a NaN in its first argument, so an unusable stored time is replaced
        // outright. Otherwise the time never moves backwards, even if events arrive out of order.
        const double last = std::isnan(found->lastUsedAt) ? at : std::max(found->lastUsedAt, at);
        *found =
            OverlayWordEntry{reading, std::string(text), saturatingAdd(found->count, countDelta), entryLogProb, last};
    } else {
        entries.push_back(OverlayWordEntry{reading, std::string(text), countDelta, entryLogProb, at});
    }
    sortByCount(entries);
}

void UserDictOverlay::recordDelete(std::string_view pinyin, std::string_view text) {
    const std::string reading = normalizedReading(pinyin);
    if (reading.starts_with(pairPrefix)) {
        const uint64_t h = pairHash(reading, text);
        bigramsByHash.erase(h);
        deletedBigramHashes.insert(h);
        return;
    }
    // Noted even when the overlay has no such word.
    deletedWords[reading].insert(std::string(text));
    auto it = wordsByPinyin.find(reading);
    if (it == wordsByPinyin.end()) return;
    auto& entries = it->second;
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.word == text; }),
                  entries.end());
    // An emptied list is removed with its key, because a stored list is never empty.
    if (entries.empty()) wordsByPinyin.erase(it);
}

void UserDictOverlay::apply(const std::vector<UserDictDeltaEvent>& events) {
    for (const auto& event : events) {
        switch (event.kind) {
            case UserDictDeltaEvent::Kind::commit:
                recordCommit(event.pinyin, event.text, event.countDelta, event.timestamp);
                break;
            case UserDictDeltaEvent::Kind::delete_: recordDelete(event.pinyin, event.text); break;
            case UserDictDeltaEvent::Kind::retract: {
                if (!event.retractsCommitAt) break;
                const std::string& reading = event.pinyin;
                if (reading.starts_with(pairPrefix)) {
                    auto it = bigramsByHash.find(pairHash(reading, event.text));
                    if (it == bigramsByHash.end()) break;
                    // A count of 1 or 0 removes the pair, so the decrement below cannot wrap.
                    // Pairs carry no times, so a retraction takes one use off whatever its commit
                    // time was.
                    if (it->second < 2) {
                        bigramsByHash.erase(it);
                    } else {
                        --it->second;
                    }
                    break;
                }
                auto words = wordsByPinyin.find(reading);
                if (words == wordsByPinyin.end()) break;
                auto& entries = words->second;
                const double since = *event.retractsCommitAt;
                // The entry must have been used at or after the retracted commit; one last used
                // earlier cannot contain that commit and is left alone.
                auto found = std::find_if(entries.begin(), entries.end(),
                                          [&](const auto& e) { return e.word == event.text && e.lastUsedAt >= since; });
                if (found == entries.end()) break;
                // Copied before the erase, which invalidates the iterator.
                OverlayWordEntry entry = *found;
                entries.erase(found);
                if (entry.count >= 2) {
                    // Goes back in at the end and is sorted again: with counts 3 and 2, retracting
                    // the first gives 2 and 2 with the retracted word now second. Its last use
                    // time stays as it was.
                    entries.push_back(
                        OverlayWordEntry{reading, event.text, entry.count - 1, entry.logProb, entry.lastUsedAt});
                    sortByCount(entries);
                }
                if (entries.empty()) wordsByPinyin.erase(words);
                break;
            }
        }
    }
}

std::optional<double> UserDictOverlay::bigramBoost(std::string_view previous, std::string_view next) const {
    const uint64_t h = UserBigramHash::hash(previous, next);
    if (deletedBigramHashes.count(h)) return std::nullopt;
    auto it = bigramsByHash.find(h);
    if (it == bigramsByHash.end() || it->second == 0) return std::nullopt;
    // One use gives 1.4 + 0.95 ln 2, about 2.06; the cap is reached from 19 uses on. The count
    // becomes a double before 1 is added, so a saturated count does not wrap to zero.
    return std::min(1.4 + 0.95 * std::log(1.0 + double(it->second)), 4.2);
}

bool UserDictOverlay::isBigramDeleted(std::string_view previous, std::string_view next) const {
    return deletedBigramHashes.count(UserBigramHash::hash(previous, next)) > 0;
}

}  // namespace pinloom

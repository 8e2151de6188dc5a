/*
 * Merges, prunes and encodes the replicated dictionary. Merging removes nothing: words combine per
 * key, while `retired` and `evictionCutoffs` keep the greater value. Pruning is left to `compact`,
 * which turns old deletion marks into `retired` entries, drops the words that those entries or the
 * cut-offs cover, and only then applies the limits, so a word already forgotten takes no one's
 * place. Both summaries find a word through the SHA-256 of its key, so a change to the hash or to
 * `bucketCount` would detach stored summaries from their words.
 */
#include "PinloomSync/records/UserDictSnapshot.h"

#include "PinloomCore/personal/JsonFields.h"
#include "PinloomSync/records/LedgerCoding.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

namespace pinloom {

namespace {

using WordIterator = std::map<std::string, SyncableUserWord>::iterator;

// A use later than the deletion brings the word back; on a tie the deletion wins.
bool isTombstone(const SyncableUserWord& w) { return w.deletedAt && !(w.lastUsedAt > *w.deletedAt); }

// Least recently used first; the key breaks ties so every holder evicts the same records.
void sortByLastUse(std::vector<WordIterator>& list) {
    std::sort(list.begin(), list.end(), [](const WordIterator& a, const WordIterator& b) {
        if (a->second.lastUsedAt != b->second.lastUsedAt) return a->second.lastUsedAt < b->second.lastUsedAt;
        return a->first < b->first;
    });
}

}  // namespace

std::string UserDictSnapshot::fingerprint(std::string_view key) {
    auto digest = ledger_coding::sha256(key);
    return ledger_coding::base64Encode(digest.data(), 16);
}

// The 256 values of the first digest byte fall on 32 buckets, 8 to each. A byte of 200 gives
// bucket 200 % 32 = 8.
int UserDictSnapshot::bucket(std::string_view key) { return ledger_coding::sha256(key)[0] % bucketCount; }

void UserDictSnapshot::merge(const UserDictSnapshot& other) {
    for (const auto& [fp, time] : other.retired) {
        // `emplace` leaves a held entry as it is, so a duplicate needs the explicit maximum: with
        // 100 held and 90 coming in, 100 stays.
        auto [it, inserted] = retired.emplace(fp, time);
        if (!inserted) it->second = std::max(it->second, time);
    }
    for (const auto& [b, cutoff] : other.evictionCutoffs) {
        auto [it, inserted] = evictionCutoffs.emplace(b, cutoff);
        if (!inserted && it->second < cutoff) it->second = cutoff;
    }
    for (const auto& [key, record] : other.words) merge(record);
}

void UserDictSnapshot::merge(const std::vector<SyncableUserWord>& records) {
    for (const auto& record : records) merge(record);
}

void UserDictSnapshot::merge(const SyncableUserWord& record) {
    auto it = words.find(record.key);
    if (it == words.end()) words.emplace(record.key, record);
    else it->second = it->second.merged(record);
}

bool UserDictSnapshot::compact(double now, int activeLimit, int bigramLimit, bool trimRetired) {
    bool changed = false;

    // With `now` at 1,700,000,000, marks before 1,692,224,000 are retired; the strict comparison
    // keeps one at exactly that time.
    const double retireBefore = now - retirementAge;
    for (auto it = words.begin(); it != words.end();) {
        const auto& w = it->second;
        if (isTombstone(w) && *w.deletedAt < retireBefore) {
            // The summary has to be written before the erase, since its key and time are read from
            // the record.
            auto [slot, inserted] = retired.emplace(fingerprint(it->first), *w.deletedAt);
            if (!inserted) slot->second = std::max(slot->second, *w.deletedAt);
            it = words.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }

    if (!retired.empty()) {
        for (auto it = words.begin(); it != words.end();) {
            auto found = retired.find(fingerprint(it->first));
            if (found != retired.end()) {
                const auto& w = it->second;
                // A word outlives its summary only through a strictly later use or deletion:
                // against a retired time of 100, a record whose latest time is 100 goes and one at
                // 101 stays.
                double latest = w.deletedAt ? std::max(w.lastUsedAt, *w.deletedAt) : w.lastUsedAt;
                if (found->second >= latest) {
                    it = words.erase(it);
                    changed = true;
                    continue;
                }
            }
            ++it;
        }
    }

    // Records that are not active join neither list, so they count towards no limit and no cut-off
    // touches them. The stored iterators survive the erasures below because erasing from a
    // `std::map` invalidates only the erased one.
    std::vector<WordIterator> pairs, plain;
    for (auto it = words.begin(); it != words.end(); ++it) {
        if (!it->second.isActive()) continue;
        (it->second.isBigramEntry() ? pairs : plain).push_back(it);
    }

    if (!evictionCutoffs.empty() && !plain.empty()) {
        // A word above the greatest cut-off is also above its own bucket's, so it is kept without
        // hashing its key.
        LastUse highest = evictionCutoffs.begin()->second;
        for (const auto& [b, cutoff] : evictionCutoffs)
            if (highest < cutoff) highest = cutoff;
        size_t kept = 0;
        for (auto it : plain) {
            LastUse use{it->second.lastUsedAt, it->first};
            if (highest < use) {
                plain[kept++] = it;
                continue;
            }
            auto cutoff = evictionCutoffs.find(bucket(it->first));
            if (cutoff != evictionCutoffs.end() && use <= cutoff->second) {
                words.erase(it);
                changed = true;
            } else {
                plain[kept++] = it;
            }
        }
        // The tail may still hold iterators to erased words, so it must go before `plain` is used
        // again.
        plain.resize(kept);
    }

    // A negative limit counts as 0; converted straight to `size_t` it would become huge and
    // nothing would be evicted.
    const size_t wordLimit = size_t(std::max(activeLimit, 0));
    if (plain.size() > wordLimit) {
        sortByLastUse(plain);
        for (size_t i = 0; i < plain.size() - wordLimit; ++i) {
            auto it = plain[i];
            // Ascending order makes the last write to a bucket the greatest, and words that passed
            // the check above exceed their bucket's old cut-off, so overwriting only raises it.
            // With a limit of 2 and uses at 10, 20 and 30, the word at 10 goes and its bucket's
            // cut-off gets time 10.
            evictionCutoffs[bucket(it->first)] = LastUse{it->second.lastUsedAt, it->first};
            words.erase(it);
        }
        changed = true;
    }

    const size_t pairLimit = size_t(std::max(bigramLimit, 0));
    if (pairs.size() > pairLimit) {
        sortByLastUse(pairs);
        // Pairs leave no cut-off, as cut-offs are checked against plain words only.
        for (size_t i = 0; i < pairs.size() - pairLimit; ++i) words.erase(pairs[i]);
        changed = true;
    }

    if (trimRetired && trimRetiredSummaries()) changed = true;
    return changed;
}

bool UserDictSnapshot::trimRetiredSummaries() {
    if (retired.size() <= retiredSummaryLimit) return false;
    std::vector<std::map<std::string, double>::iterator> entries;
    entries.reserve(retired.size());
    for (auto it = retired.begin(); it != retired.end(); ++it) entries.push_back(it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a->second != b->second) return a->second < b->second;
        return a->first < b->first;
    });
    // The list is oldest first, so 1003 entries lose their first 3.
    for (size_t i = 0; i < entries.size() - retiredSummaryLimit; ++i) retired.erase(entries[i]);
    return true;
}

void to_json(nlohmann::json& j, const UserDictSnapshot::LastUse& lastUse) {
    j = nlohmann::json{{"time", lastUse.time}, {"key", lastUse.key}};
}

void from_json(const nlohmann::json& j, UserDictSnapshot::LastUse& lastUse) {
    using namespace json_fields;
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "a cut-off must be an object", &j);
    UserDictSnapshot::LastUse decoded;
    decoded.time = number(required(j, "time"), "time");
    decoded.key = string(required(j, "key"), "key");
    lastUse = std::move(decoded);
}

void to_json(nlohmann::json& j, const UserDictSnapshot& snapshot) {
    auto words = nlohmann::json::array();
    words.get_ref<nlohmann::json::array_t&>().reserve(snapshot.words.size());
    for (const auto& [key, record] : snapshot.words) words.push_back(record);  // the map keeps key order
    auto retired = nlohmann::json::object();
    for (const auto& [fp, time] : snapshot.retired) retired[fp] = time;
    j = nlohmann::json::object();
    j["words"] = std::move(words);
    j["retired"] = std::move(retired);
    if (!snapshot.evictionCutoffs.empty()) {
        auto cutoffs = nlohmann::json::object();
        for (const auto& [b, cutoff] : snapshot.evictionCutoffs) cutoffs[std::to_string(b)] = cutoff;
        j["evictionCutoffs"] = std::move(cutoffs);
    }
}

void from_json(const nlohmann::json& j, UserDictSnapshot& snapshot) {
    using namespace json_fields;
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "a snapshot must be an object", &j);
    const auto& words = required(j, "words");
    if (!words.is_array()) throw nlohmann::json::type_error::create(302, "\"words\" must be an array", &words);
    const auto& retired = required(j, "retired");
    if (!retired.is_object()) throw nlohmann::json::type_error::create(302, "\"retired\" must be an object", &retired);

    UserDictSnapshot decoded;
    // Merging rather than inserting lets elements with the same key combine.
    for (const auto& element : words) decoded.merge(element.get<SyncableUserWord>());
    for (const auto& [fp, time] : retired.items()) decoded.retired[fp] = number(time, "retired");
    if (const auto* cutoffs = optional(j, "evictionCutoffs")) {
        if (!cutoffs->is_object())
            throw nlohmann::json::type_error::create(302, "\"evictionCutoffs\" must be an object", cutoffs);
        for (const auto& [name, value] : cutoffs->items()) {
            int b = 0;
            auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), b);
            // The whole name must be a number: "12x" parses as 12 but stops short of its end, so
            // it is refused.
            if (error != std::errc() || end != name.data() + name.size() || name.empty())
                throw nlohmann::json::type_error::create(302, "a cut-off bucket must be an integer", &value);
            decoded.evictionCutoffs[b] = value.get<UserDictSnapshot::LastUse>();
        }
    }
    // Assigned last, so a throw above leaves the caller's snapshot as it was.
    snapshot = std::move(decoded);
}

}  // namespace pinloom

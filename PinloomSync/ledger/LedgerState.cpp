/*
 * Keeps the ledger in memory and converts it to and from JSON. A LedgerReplica holds the cloud's
 * records with an index by key and running counters beside them; LedgerState lays the edits in
 * flight and then the pending ones over it to form a snapshot. The counters let limits be checked
 * without walking the records, so a change to `words` must go through apply or be followed by
 * rebuildIndex. The saved form is written in two places, the to_json functions and the text writer
 * behind encodeLedgerText, and from_json has to understand both.
 */
#include "PinloomSync/ledger/LedgerState.h"

#include "PinloomCore/personal/JsonFields.h"
#include "PinloomSync/cloud/CloudKitRecordCodec.h"
#include "PinloomSync/records/LedgerCoding.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/Unicode.h"
#include <nlohmann/json.hpp>

namespace pinloom {

namespace {

bool isLiveShortEnglish(const std::optional<SyncableUserWord>& w) {
    return w && w->isActive() && w->isShortEnglishWord();
}

// Stops at zero, so removing a record that was not counted cannot leave a negative count.
void decrement(int64_t& counter) {
    if (counter > 0) --counter;
}

void requireObject(const nlohmann::json& j, const char* what) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, std::string(what) + " must be an object", &j);
}

// Checks `value` itself; `key` only names it in the error message.
const nlohmann::json& arrayMember(const nlohmann::json& value, const char* key) {
    if (!value.is_array())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be an array", &value);
    return value;
}

}  // namespace

// A record that is not active must carry deletedAt, because it is dereferenced without a check.
void LedgerReplica::addToCounters(const SyncableUserWord& record) {
    if (record.isActive()) {
        ++(record.isBigramEntry() ? activeBigramCount : activeWordCount);
        if (record.isShortEnglishWord()) ++shortEnglishCount;
    } else {
        ++deletedCount;
        earliestDeletedAt = std::min(earliestDeletedAt, *record.deletedAt);
    }
}

// Must be given the record as it was counted, before it is overwritten or erased.
// earliestDeletedAt is not raised again: with deletions at 100 and 500, removing the first leaves
// 100. It is therefore a lower bound until rebuildIndex, which can make the age check fire early
// but not late.
void LedgerReplica::removeFromCounters(const SyncableUserWord& record) {
    if (record.isActive()) {
        decrement(record.isBigramEntry() ? activeBigramCount : activeWordCount);
        if (record.isShortEnglishWord()) decrement(shortEnglishCount);
    } else {
        decrement(deletedCount);
    }
}

// Recomputes everything derived from `words`. The resets come first so that a second call does not
// count records twice, and infinity lets the first deletion time win the min. If two names hold
// the same key, both are counted and the one visited later stays in the index.
void LedgerReplica::rebuildIndex() {
    wordsByKey.clear();
    activeWordCount = activeBigramCount = deletedCount = shortEnglishCount = 0;
    earliestDeletedAt = std::numeric_limits<double>::infinity();
    for (const auto& [name, record] : words) {
        wordsByKey.insert_or_assign(record.key, record);
        addToCounters(record);
    }
}

// Deletions run before saves, so a name present in both lists ends up stored. Unknown names in
// `deletions` change no counter.
void LedgerReplica::apply(const std::vector<SyncableUserWord>& saved, const std::vector<std::string>& deletions,
                          const std::optional<UserDictSnapshot>& newPolicy) {
    for (const auto& name : deletions) {
        if (auto it = words.find(name); it != words.end()) {
            // The key is read through `it`, so the index entry has to go before words.erase
            // invalidates the iterator.
            wordsByKey.erase(it->second.key);
            removeFromCounters(it->second);
            words.erase(it);
        }
        // Done even when no record had that name, as the legacy set can list names that `words`
        // lacks.
        legacyRecordNames.erase(name);
    }
    for (const auto& record : saved) {
        auto name = CloudKitRecordCodec::recordName(record.key);
        // The old version leaves the counters before the new one enters. Updating one of 10 active
        // words goes 10, 9, 10; without this step it would end at 11.
        if (auto it = words.find(name); it != words.end()) removeFromCounters(it->second);
        words.insert_or_assign(name, record);
        wordsByKey.insert_or_assign(record.key, record);
        addToCounters(record);
        legacyRecordNames.erase(name);
    }
    // The new policy replaces the old one outright and is not merged with it; nullopt keeps the
    // current one.
    if (newPolicy) policy = *newPolicy;
}

// A count exactly at its limit is still in bounds, and so is a deletion exactly retirementAge old.
// The deletedCount test is needed because earliestDeletedAt keeps its old value after the last
// deleted record has left.
bool LedgerReplica::inBounds(double now) const {
    return activeWordCount <= LedgerState::activeLimit && activeBigramCount <= LedgerState::bigramLimit &&
           (deletedCount <= 0 || !(now - UserDictSnapshot::retirementAge > earliestDeletedAt)) &&
           policy.retired.empty() && policy.evictionCutoffs.empty();
}

// The order of the layers matters: cloud first, then the flight, then the pending edits, so that
// newer edits are applied over older ones. `rebuilding` takes no part. The words come from the
// index, which must be current.
UserDictSnapshot LedgerState::combinedSnapshot() const {
    UserDictSnapshot s;
    s.words = cloud.wordsByKey;
    s.retired = cloud.policy.retired;
    s.evictionCutoffs = cloud.policy.evictionCutoffs;
    if (flight) s.apply(flight->edits, flight->policy);
    if (!pending.empty() || !pendingPolicy.empty()) s.apply(pending, pendingPolicy);
    return s;
}

UserDictSnapshot LedgerState::snapshot(double now) const {
    UserDictSnapshot s = combinedSnapshot();
    // The same tests as LedgerReplica::inBounds on the cloud, plus the absence of local layers.
    // When all hold, the costly compaction is skipped. Otherwise it works on the copy `s`, and the
    // ledger itself stays as it is.
    bool untouched = cloud.activeWordCount <= activeLimit && cloud.activeBigramCount <= bigramLimit &&
                     (cloud.deletedCount <= 0 || !(now - UserDictSnapshot::retirementAge > cloud.earliestDeletedAt)) &&
                     cloud.policy.retired.empty() && cloud.policy.evictionCutoffs.empty() && !flight &&
                     pending.empty() && pendingPolicy.empty();
    if (!untouched) s.compact(now, activeLimit, bigramLimit, true);
    return s;
}

// Works in two stages: a cheap test whether any layer holds a live short English word, then a walk
// over the merged view. The second is needed because a word live in the cloud may already be
// deleted by a later edit. Returns true only if a deletion was staged.
bool LedgerState::stageShortEnglishWordDeletions(double now) {
    bool worthScanning = cloud.shortEnglishCount > 0;
    auto editHasOne = [](const UserWordEdit& e) { return isLiveShortEnglish(e.seed) || isLiveShortEnglish(e.delta); };
    for (auto it = pending.begin(); !worthScanning && it != pending.end(); ++it) worthScanning = editHasOne(it->second);
    if (flight)
        for (auto it = flight->edits.begin(); !worthScanning && it != flight->edits.end(); ++it)
            worthScanning = editHasOne(it->second);
    if (!worthScanning) return false;

    auto view = combinedSnapshot();
    bool staged = false;
    for (const auto& [key, record] : view.words) {
        if (!record.isActive() || !record.isShortEnglishWord()) continue;
        // The deletion is never dated before the last use. With now at 150 and lastUsedAt at 200,
        // as after a clock set back, the event gets 200.
        UserDictDeltaEvent event(UserDictDeltaEvent::Kind::delete_, record.pinyin, record.text, 0,
                                 std::max(now, record.lastUsedAt));
        // Creates an empty edit when the key has none yet. Changing `pending` here does not
        // disturb the loop, since `view` is a separate copy.
        pending[key].add(event);
        staged = true;
    }
    if (!staged) return false;
    compactPending(now);
    return true;
}

// Does nothing up to pendingLimit. Above it, edits whose key did not survive compaction are
// dropped, and the snapshot's retirements and cutoffs are merged into pendingPolicy to stand for
// them. Edits with surviving keys stay, so the size may still exceed the limit afterwards.
void LedgerState::compactPending(double now) {
    if (pending.size() <= pendingLimit) return;
    auto s = snapshot(now);
    for (auto it = pending.begin(); it != pending.end();) {
        if (s.words.count(it->first)) ++it;
        else it = pending.erase(it);
    }
    UserDictSnapshot summaries;
    summaries.retired = std::move(s.retired);
    summaries.evictionCutoffs = std::move(s.evictionCutoffs);
    pendingPolicy.merge(summaries);
}

// Drops the least recently used entries down to the limit. Equal times are settled by key, so the
// same content gives the same result.
void LedgerState::trimStagedBigramsIfNeeded() {
    if (stagedBigrams.size() <= stagedBigramLimit) return;
    using It = std::map<std::string, SyncableUserWord>::iterator;
    std::vector<It> order;
    order.reserve(stagedBigrams.size());
    for (auto it = stagedBigrams.begin(); it != stagedBigrams.end(); ++it) order.push_back(it);
    std::sort(order.begin(), order.end(), [](const It& a, const It& b) {
        if (a->second.lastUsedAt != b->second.lastUsedAt) return a->second.lastUsedAt < b->second.lastUsedAt;
        return a->first < b->first;
    });
    // The early return guarantees the subtraction is positive: with the limit plus 2 entries, the
    // first 2 go. The bound uses order.size() because the map shrinks in the loop, and erasing
    // from a std::map leaves the other iterators valid.
    for (size_t i = 0; i < order.size() - stagedBigramLimit; ++i) stagedBigrams.erase(order[i]);
}

// The key index and the counters are left out, as from_json derives them again from the words.
void to_json(nlohmann::json& j, const LedgerReplica& replica) {
    auto words = nlohmann::json::object();
    for (const auto& [name, record] : replica.words) words[name] = record;
    j = nlohmann::json::object();
    j["words"] = std::move(words);
    j["policy"] = replica.policy;
    if (replica.cursor) j["cursor"] = ledger_coding::base64Encode(*replica.cursor);
    j["legacyRecordNames"] = replica.legacyRecordNames;
}

// Decodes into a local value and moves it over at the end, so an exception leaves `replica`
// unchanged. Members that are absent keep their defaults.
void from_json(const nlohmann::json& j, LedgerReplica& replica) {
    using namespace json_fields;
    requireObject(j, "a replica");
    LedgerReplica decoded;
    if (const auto* v = optional(j, "words")) {
        requireObject(*v, "\"words\"");
        for (const auto& [name, record] : v->items()) decoded.words[name] = record.get<SyncableUserWord>();
    }
    if (const auto* v = optional(j, "policy")) decoded.policy = v->get<UserDictSnapshot>();
    if (const auto* v = optional(j, "cursor")) decoded.cursor = ledger_coding::bytesFromJson(*v, "cursor");
    if (const auto* v = optional(j, "legacyRecordNames"))
        for (const auto& name : arrayMember(*v, "legacyRecordNames"))
            decoded.legacyRecordNames.insert(string(name, "legacyRecordNames"));
    // Without this the index would be empty and the counters zero, and snapshots would show no
    // cloud words.
    decoded.rebuildIndex();
    replica = std::move(decoded);
}

// An unset account, rebuilding replica or flight is omitted, while empty collections are still
// written.
void to_json(nlohmann::json& j, const LedgerState& state) {
    j = nlohmann::json::object();
    if (state.account) j["account"] = *state.account;
    j["cloud"] = state.cloud;
    if (state.rebuilding) j["rebuilding"] = *state.rebuilding;
    auto pending = nlohmann::json::object();
    for (const auto& [key, edit] : state.pending) pending[key] = edit;
    j["pending"] = std::move(pending);
    j["pendingPolicy"] = state.pendingPolicy;
    if (state.flight) j["flight"] = *state.flight;
    auto receipts = nlohmann::json::array();
    for (const auto& id : state.confirmedReceipts) receipts.push_back(id.string());
    j["confirmedReceipts"] = std::move(receipts);
    j["appliedImports"] = state.appliedImports;
    j["migratedLegacyCloud"] = state.migratedLegacyCloud;
    auto staged = nlohmann::json::object();
    for (const auto& [key, record] : state.stagedBigrams) staged[key] = record;
    j["stagedBigrams"] = std::move(staged);
}

// As with the replica, `state` is replaced only after everything has decoded. Unknown members are
// ignored, which lets encodeLedgerText add extra ones.
void from_json(const nlohmann::json& j, LedgerState& state) {
    using namespace json_fields;
    requireObject(j, "a ledger");
    LedgerState decoded;
    if (const auto* v = optional(j, "account")) decoded.account = string(*v, "account");
    if (const auto* v = optional(j, "cloud")) decoded.cloud = v->get<LedgerReplica>();
    if (const auto* v = optional(j, "rebuilding")) decoded.rebuilding = v->get<LedgerReplica>();
    if (const auto* v = optional(j, "pending")) {
        requireObject(*v, "\"pending\"");
        for (const auto& [key, edit] : v->items()) decoded.pending[key] = edit.get<UserWordEdit>();
    }
    if (const auto* v = optional(j, "pendingPolicy")) decoded.pendingPolicy = v->get<UserDictSnapshot>();
    if (const auto* v = optional(j, "flight")) decoded.flight = v->get<UserDictFlight>();
    if (const auto* v = optional(j, "confirmedReceipts"))
        for (const auto& id : arrayMember(*v, "confirmedReceipts"))
            decoded.confirmedReceipts.insert(ledger_coding::uuidFromJson(id, "confirmedReceipts"));
    if (const auto* v = optional(j, "appliedImports"))
        for (const auto& id : arrayMember(*v, "appliedImports"))
            decoded.appliedImports.insert(string(id, "appliedImports"));
    if (const auto* v = optional(j, "migratedLegacyCloud"))
        decoded.migratedLegacyCloud = boolean(*v, "migratedLegacyCloud");
    if (const auto* v = optional(j, "stagedBigrams")) {
        requireObject(*v, "\"stagedBigrams\"");
        for (const auto& [key, record] : v->items()) decoded.stagedBigrams[key] = record.get<SyncableUserWord>();
    }
    state = std::move(decoded);
}

namespace {

// Appends JSON straight to a string without building a document tree first. It does not check
// structure: the callers place commas and braces themselves.
class TextWriter {
public:
    std::string out;

    void raw(std::string_view text) { out += text; }
    void string(std::string_view text) {
        // Checked before anything is appended, because bytes from 0x80 up are copied below without
        // further inspection.
        if (!unicode::isWellFormedUTF8(text)) throw LedgerTextError("text that is not UTF-8: a key or word");
        out += '"';
        // The unsigned type matters: as signed char, a UTF-8 byte from 0x80 up would be negative
        // and fall into the c < 0x20 branch.
        for (unsigned char c : text) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        static constexpr char kHex[] = "0123456789abcdef";
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 15];
                    } else {
                        out += char(c);
                    }
            }
        }
        out += '"';
    }
    void key(std::string_view name) {
        string(name);
        out += ':';
    }
    void number(double value) {
        if (!std::isfinite(value)) {
            out += "null";  // as the document writer does; such a value never reads back
            return;
        }
        // Without a precision argument, to_chars writes the shortest text that reads back as the
        // same double, independent of locale. The longest takes 24 characters, so 32 are enough.
        char buffer[32];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        out.append(buffer, end);
    }
    void integer(uint64_t value) {
        // The largest uint64_t has 20 digits.
        char buffer[24];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        out.append(buffer, end);
    }
    void boolean(bool value) { out += value ? "true" : "false"; }

    void record(const SyncableUserWord& w) {
        raw("{");
        key("key"), string(w.key);
        raw(","), key("pinyin"), string(w.pinyin);
        raw(","), key("text"), string(w.text);
        raw(","), key("count"), integer(w.count);
        // The commas are comma operators, which keep the whole member under the `if`. Splitting
        // them into statements would write the tail unconditionally.
        if (w.importedCount != 0) raw(","), key("importedCount"), integer(w.importedCount);
        raw(","), key("lastUsedAt"), number(w.lastUsedAt);
        if (w.deletedAt) raw(","), key("deletedAt"), number(*w.deletedAt);
        if (w.isLearned) raw(","), key("isLearned"), boolean(*w.isLearned);
        raw("}");
    }
    template <class Map, class Write>
    void object(const Map& map, Write write) {
        raw("{");
        bool first = true;
        for (const auto& [name, value] : map) {
            if (!first) raw(",");
            first = false;
            key(name);
            write(value);
        }
        raw("}");
    }
    template <class Range, class Write>
    void array(const Range& range, Write write) {
        raw("[");
        bool first = true;
        for (const auto& value : range) {
            if (!first) raw(",");
            first = false;
            write(value);
        }
        raw("]");
    }
    // Words form an array here, since each record carries its key; in a replica they form an
    // object named by record name.
    void snapshot(const UserDictSnapshot& s) {
        raw("{"), key("words");
        array(s.words, [&](const auto& entry) { record(entry.second); });
        raw(","), key("retired");
        object(s.retired, [&](double t) { number(t); });
        if (!s.evictionCutoffs.empty()) {
            raw(","), key("evictionCutoffs"), raw("{");
            bool first = true;
            for (const auto& [b, cutoff] : s.evictionCutoffs) {
                if (!first) raw(",");
                first = false;
                // JSON member names must be strings, so the numeric map key is written as text, 3
                // as "3".
                key(std::to_string(b));
                raw("{"), key("time"), number(cutoff.time), raw(","), key("key"), string(cutoff.key), raw("}");
            }
            raw("}");
        }
        raw("}");
    }
    void edit(const UserWordEdit& e) {
        raw("{");
        bool first = true;
        // Any of the three parts may be the first one present, so the comma is decided at run
        // time. An edit with none of them becomes {}.
        auto comma = [&] {
            if (!first) raw(",");
            first = false;
        };
        if (e.seed) comma(), key("seed"), record(*e.seed);
        if (e.delta) comma(), key("delta"), record(*e.delta);
        if (e.retractions) comma(), key("retractions"), array(*e.retractions, [&](double t) { number(t); });
        raw("}");
    }
    void replica(const LedgerReplica& r) {
        raw("{"), key("words");
        object(r.words, [&](const SyncableUserWord& w) { record(w); });
        raw(","), key("policy"), snapshot(r.policy);
        if (r.cursor) raw(","), key("cursor"), string(ledger_coding::base64Encode(*r.cursor));
        raw(","), key("legacyRecordNames");
        array(r.legacyRecordNames, [&](const std::string& n) { string(n); });
        raw("}");
    }
};

}  // namespace

// `extraMembers` is inserted unchecked, so it must be finished JSON members, separated by commas,
// without outer braces or a leading comma. Throws LedgerTextError when a string is not UTF-8.
std::string encodeLedgerText(const LedgerState& state, std::string_view extraMembers) {
    TextWriter w;
    // Only an estimate to avoid regrowth: 1000 words and 50 pending edits reserve 4096 + 200 *
    // 1050 = 214096 bytes. Longer text still fits.
    w.out.reserve(4096 + 200 * (state.cloud.words.size() + state.pending.size()));
    w.raw("{");
    // The account writes its comma after itself, because it may be missing and "cloud" always
    // follows. Later members put theirs in front.
    if (state.account) w.key("account"), w.string(*state.account), w.raw(",");
    w.key("cloud"), w.replica(state.cloud);
    if (state.rebuilding) w.raw(","), w.key("rebuilding"), w.replica(*state.rebuilding);
    w.raw(","), w.key("pending");
    w.object(state.pending, [&](const UserWordEdit& e) { w.edit(e); });
    w.raw(","), w.key("pendingPolicy"), w.snapshot(state.pendingPolicy);
    if (state.flight) {
        w.raw(","), w.key("flight"), w.raw("{"), w.key("id"), w.string(state.flight->id.string());
        w.raw(","), w.key("edits");
        w.object(state.flight->edits, [&](const UserWordEdit& e) { w.edit(e); });
        w.raw(","), w.key("policy"), w.snapshot(state.flight->policy), w.raw("}");
    }
    w.raw(","), w.key("confirmedReceipts");
    w.array(state.confirmedReceipts, [&](const platform::Uuid& id) { w.string(id.string()); });
    w.raw(","), w.key("appliedImports");
    w.array(state.appliedImports, [&](const std::string& id) { w.string(id); });
    w.raw(","), w.key("migratedLegacyCloud"), w.boolean(state.migratedLegacyCloud);
    w.raw(","), w.key("stagedBigrams");
    w.object(state.stagedBigrams, [&](const SyncableUserWord& r) { w.record(r); });
    if (!extraMembers.empty()) w.raw(","), w.raw(extraMembers);
    w.raw("}");
    // `out` is a member of `w`, so a plain return would copy the whole text; the move hands over
    // its buffer.
    return std::move(w.out);
}

}  // namespace pinloom

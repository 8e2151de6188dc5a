/*
 * Collects change events into one edit per word key and later works that edit into a record.
 * Commits and deletions gather in a delta and retractions in a list; applying lays seed, delta and
 * retractions over a base record in that order. A snapshot takes a whole map of edits after
 * merging the policy. The JSON readers build a complete value first, so a throw leaves the
 * caller's value untouched.
 */
#include "PinloomSync/ledger/UserWordEdit.h"

#include "PinloomCore/personal/JsonFields.h"
#include "PinloomSync/records/LedgerCoding.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace pinloom {

namespace {

// Clamping `a` first keeps `limit - a` from wrapping, so the sum stops at maximumCount: with `a`
// two below the limit and `b` 5 the result is the limit.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    constexpr uint64_t limit = SyncableUserWord::maximumCount;
    a = std::min(a, limit);
    return b > limit - a ? limit : a + b;
}

}  // namespace

void UserWordEdit::add(const UserDictDeltaEvent& event) {
    using Kind = UserDictDeltaEvent::Kind;
    if (event.kind == Kind::retract) {
        // A retraction that names no commit time is dropped and leaves the edit unchanged.
        if (event.retractsCommitAt) {
            if (!retractions) retractions.emplace();
            retractions->push_back(*event.retractsCommitAt);
        }
        return;
    }
    if (!delta) delta = SyncableUserWord(event.pinyin, event.text, 0, 0, 0, std::nullopt, event.isLearned);
    if (event.kind == Kind::commit) {
        delta->count = saturatingAdd(delta->count, event.countDelta);
        delta->lastUsedAt = std::max(delta->lastUsedAt, event.timestamp);
        // Sticky: one commit with isLearned false settles it, and a later learned commit does not
        // turn it back.
        if (event.isLearned == false) delta->isLearned = false;
    } else {
        delta->deletedAt = delta->deletedAt ? std::max(*delta->deletedAt, event.timestamp) : event.timestamp;
    }
}

std::optional<SyncableUserWord> UserWordEdit::applied(const std::optional<SyncableUserWord>& base) const {
    std::optional<SyncableUserWord> r = base;
    if (seed) r = base ? base->merged(*seed) : *seed;
    if (delta) {
        if (!r) {
            r = delta;
        } else {
            std::optional<double> d = r->deletedAt;
            if (delta->deletedAt) d = d ? std::max(*d, *delta->deletedAt) : *delta->deletedAt;
            r->deletedAt = d;
            // Local uses from before the latest deletion no longer count.
            if (!d || delta->lastUsedAt > *d) {
                // With a deletion at 100, a delta last used at 110 adds its count; one last used
                // at 90 or exactly 100 adds nothing.
                r->count = saturatingAdd(r->count, delta->count);
                r->lastUsedAt = std::max(r->lastUsedAt, delta->lastUsedAt);
                if (delta->isLearned == false) r->isLearned = false;
            }
        }
    }
    // Last, so a retraction also meets the uses that this edit's own seed or delta brought in.
    if (retractions && r)
        for (double at : *retractions) r->retractLearning(at);
    return r;
}

void UserDictSnapshot::apply(const std::map<std::string, UserWordEdit>& edits, const UserDictSnapshot& policy) {
    merge(policy);
    for (const auto& [key, edit] : edits) {
        auto it = words.find(key);
        auto result = edit.applied(it == words.end() ? std::nullopt : std::optional<SyncableUserWord>(it->second));
        if (!result) {
            if (it != words.end()) words.erase(it);
        } else if (it != words.end()) {
            it->second = std::move(*result);
        } else {
            words.emplace(key, std::move(*result));
        }
    }
}

void to_json(nlohmann::json& j, const UserWordEdit& edit) {
    j = nlohmann::json::object();
    if (edit.seed) j["seed"] = *edit.seed;
    if (edit.delta) j["delta"] = *edit.delta;
    if (edit.retractions) j["retractions"] = *edit.retractions;
}

void from_json(const nlohmann::json& j, UserWordEdit& edit) {
    using namespace json_fields;
    UserWordEdit decoded;
    if (const auto* v = optional(j, "seed")) decoded.seed = v->get<SyncableUserWord>();
    if (const auto* v = optional(j, "delta")) decoded.delta = v->get<SyncableUserWord>();
    if (const auto* v = optional(j, "retractions")) {
        // nlohmann iterates a lone number as one element, so without this check a plain number
        // would pass as a list.
        if (!v->is_array()) throw nlohmann::json::type_error::create(302, "\"retractions\" must be an array", v);
        decoded.retractions.emplace();
        for (const auto& t : *v) decoded.retractions->push_back(number(t, "retractions"));
    }
    edit = std::move(decoded);
}

void to_json(nlohmann::json& j, const UserDictFlight& flight) {
    // Starts as an object so that a flight without edits is written as {} and not as null, which
    // from_json refuses.
    auto edits = nlohmann::json::object();
    for (const auto& [key, edit] : flight.edits) edits[key] = edit;
    j = nlohmann::json{{"id", flight.id.string()}, {"edits", std::move(edits)}, {"policy", flight.policy}};
}

void from_json(const nlohmann::json& j, UserDictFlight& flight) {
    using namespace json_fields;
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "a flight must be an object", &j);
    UserDictFlight decoded;
    decoded.id = ledger_coding::uuidFromJson(required(j, "id"), "id");
    const auto& edits = required(j, "edits");
    // On an array, items() would hand out the indexes "0", "1" as word keys.
    if (!edits.is_object()) throw nlohmann::json::type_error::create(302, "\"edits\" must be an object", &edits);
    for (const auto& [key, edit] : edits.items()) decoded.edits[key] = edit.get<UserWordEdit>();
    decoded.policy = required(j, "policy").get<UserDictSnapshot>();
    flight = std::move(decoded);
}

}  // namespace pinloom

// The ledger's side of the cloud pass: the fetch cursor, folding fetched pages into the copy of the
// cloud zone, cutting the pending edits into flights and turning a flight into one atomic write.
// Every change is made by replaying its own journal entry over a copy of the state, so a journal
// replay after a restart repeats exactly what the live operation did.
#include "PinloomSync/ledger/UserDictLedgerStore.h"

#include "PinloomSync/cloud/CloudKitRecordCodec.h"

#include <algorithm>
#include <functional>

namespace pinloom {

namespace {

namespace journal = ledger_journal;

bool isTombstone(const SyncableUserWord& record) { return !record.isActive(); }

// The copy of the cloud zone as a snapshot: its records and the summaries of its policy.
UserDictSnapshot replicaSnapshot(const LedgerReplica& replica) {
    UserDictSnapshot s;
    s.words = replica.wordsByKey;
    s.retired = replica.policy.retired;
    s.evictionCutoffs = replica.policy.evictionCutoffs;
    return s;
}

// Whether compacting the cloud copy at `now` would change anything; the compacted copy is dropped.
bool compactionWouldChange(const LedgerReplica& replica, double now) {
    UserDictSnapshot s = replicaSnapshot(replica);
    return s.compact(now, LedgerState::activeLimit, LedgerState::bigramLimit, true);
}

}  // namespace

std::optional<std::vector<uint8_t>> UserDictLedgerStore::cursor() {
    Hold hold(*this);
    State state = load(true);
    return state.rebuilding ? state.rebuilding->cursor : state.cloud.cursor;
}

void UserDictLedgerStore::resetCursor(bool zoneDeleted) {
    Hold hold(*this);
    State state = load(true);
    const double at = now();
    journal::ResetCursor entry{zoneDeleted};
    replay(entry, state, at);
    appendJournal(entry, std::move(state));
}

void UserDictLedgerStore::accept(const CloudDictionaryPage& page) {
    Hold hold(*this);
    State state = load(true);
    // A page that only repeats the stored cursor (an idle fetch) is not worth a journal line.
    if (page.words.empty() && page.deletedRecordNames.empty() && !page.policy && !state.rebuilding &&
        state.cloud.cursor && *state.cloud.cursor == page.cursor)
        return;
    const double at = now();
    journal::AcceptPage entry{page.words,  page.deletedRecordNames, page.policy,
                              page.cursor, page.moreComing,         page.legacyRecordNames};
    replay(entry, state, at);
    appendJournal(entry, std::move(state));
}

std::optional<UserDictFlight> UserDictLedgerStore::inFlight() {
    Hold hold(*this);
    return load(true).flight;
}

bool UserDictLedgerStore::hasUploadWork() {
    Hold hold(*this);
    State state = load(true);
    return state.flight || !state.pending.empty() || !state.pendingPolicy.empty() ||
           !state.cloud.legacyRecordNames.empty() || state.cloud.shortEnglishCount > 0 || !state.cloud.inBounds(now());
}

std::optional<UserDictFlight> UserDictLedgerStore::beginUpload() {
    Hold hold(*this);
    State state = load(true);
    // A flight left over (also from an earlier run) goes again under its own id, so a write that may
    // already have reached the cloud is recognised by its receipt.
    if (state.flight) return state.flight;

    const double at = now();
    State staged = state;
    if (staged.stageShortEnglishWordDeletions(at)) sortedPendingKeys_.clear();
    if (staged.pending.empty() && staged.pendingPolicy.empty() && staged.cloud.legacyRecordNames.empty()) {
        // Nothing local: a flight without edits is worth it only to compact the cloud copy.
        if (staged.cloud.inBounds(at) || !compactionWouldChange(staged.cloud, at)) return std::nullopt;
    }

    UserDictFlight flight;
    flight.id = platform::Uuid::random();
    // Worked on as a copy: a flight whose journal line fails must not use up its part of the order.
    std::vector<std::string> order = sortedPendingKeys_;
    if (staged.pending.size() > flightEditLimit) {
        // Large backlogs go up in ascending key order; the order is computed once and kept (smallest
        // key last) until it runs out or a change to the pending edits clears it.
        if (order.empty()) {
            order.reserve(staged.pending.size());
            for (const auto& [key, edit] : staged.pending) order.push_back(key);
            std::sort(order.begin(), order.end(), std::greater<>());
        }
        while (flight.edits.size() < flightEditLimit && !order.empty()) {
            std::string key = std::move(order.back());
            order.pop_back();
            if (auto it = staged.pending.find(key); it != staged.pending.end())
                flight.edits.emplace(std::move(key), it->second);
        }
    } else {
        order.clear();
        flight.edits = staged.pending;
    }
    // Records still in the older form are uploaded again unchanged, in the current form.
    for (const auto& name : staged.cloud.legacyRecordNames) {
        if (flight.edits.size() >= flightEditLimit) break;
        auto record = staged.cloud.words.find(name);
        if (record == staged.cloud.words.end()) continue;
        flight.edits.try_emplace(record->second.key, UserWordEdit());
    }
    flight.policy = staged.pendingPolicy;

    journal::BeginUpload entry{flight, at};
    replay(entry, state, at);
    appendJournal(entry, std::move(state));
    sortedPendingKeys_ = std::move(order);
    return flight;
}

CloudDictionaryWrite UserDictLedgerStore::write(const UserDictFlight& flight) {
    Hold hold(*this);
    const State state = load(true);
    const double at = now();
    const LedgerReplica& cloud = state.cloud;
    const double expiry = at - UserDictSnapshot::retirementAge;

    auto expectedFor = [&](CloudDictionaryWrite& out, const std::string& name) {
        if (auto it = cloud.words.find(name); it != cloud.words.end()) out.expectedWords.emplace(name, it->second);
    };

    const int64_t editCount = int64_t(flight.edits.size());
    bool fast = flight.policy.empty() && cloud.inBounds(at) &&
                cloud.activeWordCount + editCount <= LedgerState::activeLimit &&
                cloud.activeBigramCount + editCount <= LedgerState::bigramLimit;
    if (fast) {
        CloudDictionaryWrite out;
        out.id = flight.id;
        for (const auto& [key, edit] : flight.edits) {
            std::optional<SyncableUserWord> base;
            if (auto it = cloud.wordsByKey.find(key); it != cloud.wordsByKey.end()) base = it->second;
            std::optional<SyncableUserWord> merged = edit.applied(base);
            if (!merged) continue;
            if (isTombstone(*merged)) {
                // An expired deletion mark is not saved: compaction on the general path removes it.
                if (*merged->deletedAt < expiry) {
                    fast = false;
                    break;
                }
            } else if (merged->isShortEnglishWord()) {
                continue;
            }
            std::string name = CloudKitRecordCodec::recordName(key);
            if (base && *base == *merged && !cloud.legacyRecordNames.count(name)) continue;
            out.words.push_back(std::move(*merged));
            expectedFor(out, name);
        }
        if (fast) return out;
    }

    UserDictSnapshot snapshot = replicaSnapshot(cloud);
    snapshot.apply(flight.edits, flight.policy);
    snapshot.compact(at, LedgerState::activeLimit, LedgerState::bigramLimit, true);

    CloudDictionaryWrite out;
    out.id = flight.id;
    std::vector<std::string> savedNames;
    for (const auto& [key, edit] : flight.edits) {
        auto it = snapshot.words.find(key);
        if (it == snapshot.words.end()) continue;
        const SyncableUserWord& record = it->second;
        if (record.isActive() && record.isShortEnglishWord()) continue;
        std::string name = CloudKitRecordCodec::recordName(key);
        auto base = cloud.wordsByKey.find(key);
        if (base != cloud.wordsByKey.end() && base->second == record && !cloud.legacyRecordNames.count(name)) continue;
        out.words.push_back(record);
        savedNames.push_back(std::move(name));
    }
    for (const auto& [key, record] : cloud.wordsByKey) {
        if (out.deletedRecordNames.size() >= writeDeletionLimit) break;
        if (!snapshot.words.count(key)) out.deletedRecordNames.push_back(CloudKitRecordCodec::recordName(key));
    }
    for (const auto& name : savedNames) expectedFor(out, name);
    for (const auto& name : out.deletedRecordNames) expectedFor(out, name);
    if (snapshot.retired != cloud.policy.retired || snapshot.evictionCutoffs != cloud.policy.evictionCutoffs) {
        UserDictSnapshot policy;
        policy.retired = snapshot.retired;
        policy.evictionCutoffs = snapshot.evictionCutoffs;
        out.policy = std::move(policy);
    }
    return out;
}

void UserDictLedgerStore::finishUpload(const platform::Uuid& id, const std::optional<CloudDictionaryWrite>& write,
                                       bool hasReceipt) {
    Hold hold(*this);
    State state = load(true);
    // A late or repeated call must not end a newer flight.
    if (!state.flight || state.flight->id != id) return;
    const double at = now();
    journal::FinishUpload entry;
    entry.id = id;
    if (write) {
        entry.words = write->words;
        entry.deletions = write->deletedRecordNames;
        entry.policy = write->policy;
    }
    entry.hasReceipt = hasReceipt;
    replay(entry, state, at);
    appendJournal(entry, std::move(state));
}

std::set<platform::Uuid> UserDictLedgerStore::receiptsToRemove() {
    Hold hold(*this);
    return load(true).confirmedReceipts;
}

void UserDictLedgerStore::didRemoveReceipts(const std::set<platform::Uuid>& ids) {
    Hold hold(*this);
    State state = load(true);
    const double at = now();
    journal::RemoveReceipts entry{ids};
    replay(entry, state, at);
    appendJournal(entry, std::move(state));
}

bool UserDictLedgerStore::needsMaintenance() {
    Hold hold(*this);
    State state = load(true);
    if (state.flight || !state.pending.empty() || !state.confirmedReceipts.empty() ||
        !state.cloud.legacyRecordNames.empty() || !state.pendingPolicy.empty() || state.cloud.shortEnglishCount > 0)
        return true;
    const double at = now();
    return !state.cloud.inBounds(at) && compactionWouldChange(state.cloud, at);
}

}  // namespace pinloom

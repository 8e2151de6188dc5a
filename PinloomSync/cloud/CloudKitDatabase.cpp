/*
 * Reads and writes the dictionary zone through a CloudService, confirming along the way that the
 * signed-in account is still the one the caller names. A caller takes the key from currentAccount,
 * the state record's revision from revision, pages of changes from fetch, and passes the revision
 * to commit. Commit saves words, state and a receipt in one atomic change, so a concurrent commit
 * shows up as a conflict. hasReceipt later tells whether a write arrived. The account proof and
 * the subscription mark are shared under one mutex, which is not held during service calls.
 */
#include "PinloomSync/cloud/CloudKitDatabase.h"

#include "PinloomCore/storage/DarwinNotification.h"
#include "PinloomSync/cloud/CloudKitRecordCodec.h"
#include "PinloomSync/cloud/ICloudWordSyncPreference.h"
#include "platform/JsonLimits.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <mutex>
#include <nlohmann/json.hpp>

namespace pinloom {

namespace {

using Case = CloudDictionaryError::Case;
namespace codec = CloudKitRecordCodec;

const platform::Logger kLog("cloud");

bool hasCode(const CloudServiceError& e, std::initializer_list<CloudErrorCode> codes) {
    for (auto c : codes)
        if (e.code() == c) return true;
    return false;
}

// A partial failure whose every item is a record already gone.
bool onlyUnknownItems(const CloudServiceError& e) {
    if (e.code() != CloudErrorCode::partialFailure) return false;
    for (const auto& item : e.partialErrorsByItemID())
        if (item.code != CloudErrorCode::unknownItem) return false;
    return true;
}

// Only unknownItem reads as absence. Any other error is thrown, so a failed fetch cannot pass for
// a record that does not exist.
std::optional<CloudRecord> optionalRecord(const CloudRecordResult& result) {
    if (const auto* record = std::get_if<CloudRecord>(&result)) return *record;
    const auto& error = std::get<CloudServiceError>(result);
    if (error.code() == CloudErrorCode::unknownItem) return std::nullopt;
    throw error;
}

// Null means the service gave no answer for this id, which differs from an answer of unknownItem;
// callers treat it as invalidRecord. The pointer is valid only as long as the results are.
const CloudRecordResult* findResult(const std::vector<std::pair<CloudRecordID, CloudRecordResult>>& results,
                                    const CloudRecordID& id) {
    for (const auto& [rid, result] : results)
        if (rid == id) return &result;
    return nullptr;
}

// The policy a policy record holds; one without bytes reads as the empty policy, and bytes that do
// not hold a policy in JSON make it an invalid record.
UserDictSnapshot decodePolicy(const CloudRecord& record) {
    const CloudFieldValue* policy = record.field("policy");
    const auto* bytes = policy ? std::get_if<std::vector<uint8_t>>(policy) : nullptr;
    if (!bytes) return UserDictSnapshot{};
    const auto parsed = platform::parseJsonWithinDepthLimit(*bytes);
    // Unparsable bytes and JSON of the wrong shape both become invalidRecord, the one case fetch
    // skips instead of failing the page.
    if (!parsed) throw CloudDictionaryError(Case::invalidRecord);
    try {
        return parsed->get<UserDictSnapshot>();
    } catch (const std::exception&) {
        throw CloudDictionaryError(Case::invalidRecord);
    }
}

}  // namespace

// Held by shared pointer so that the account observer can refer to it weakly and do nothing once
// the database is gone.
struct CloudKitDatabase::State {
    std::mutex mutex;
    std::optional<std::string> subscribedAccount;
    // Proof that the service last named this account key. It expires by the monotonic clock, so
    // setting the system time does not lengthen it.
    struct Verified {
        std::string key;
        double expiresAt;
    };
    std::optional<Verified> verifiedAccount;
};

CloudKitDatabase::CloudKitDatabase(std::string containerID, std::shared_ptr<CloudService> service,
                                   std::shared_ptr<platform::Clock> clock)
    : containerID_(std::move(containerID)),
      service_(std::move(service)),
      clock_(std::move(clock)),
      state_(std::make_shared<State>()) {
    // If the stored mark cannot be read, the account counts as unsubscribed, which costs one more
    // saveSubscription.
    try {
        state_->subscribedAccount = platform::UserDefaults::standard().string(subscribedAccountKey);
    } catch (const std::exception&) {}
    std::weak_ptr<State> weak = state_;
    // The notice only drops the proof; the next call to database() asks the service who is signed
    // in.
    accountObserver_ = std::make_unique<DarwinNotificationToken>(std::string(kCloudAccountChangedNotification), [weak] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->verifiedAccount.reset();
        }
    });
}

CloudKitDatabase::~CloudKitDatabase() { accountObserver_.reset(); }

void CloudKitDatabase::accountDidChange() {
    std::lock_guard lock(state_->mutex);
    state_->verifiedAccount.reset();
}

// The name derives from the write's id alone, so commit, hasReceipt and removeReceipts all reach
// the same record without storing its name.
CloudRecordID CloudKitDatabase::receiptID(const platform::Uuid& write) {
    return {std::string(codec::receiptRecordPrefix) + write.string(), codec::zoneID()};
}

// The conflict can be the error itself or one item inside a partial failure, so both places are
// searched.
bool CloudKitDatabase::isConflict(const CloudServiceError& error) {
    if (error.code() == CloudErrorCode::serverRecordChanged) return true;
    for (const auto& item : error.partialErrorsByItemID())
        if (item.code == CloudErrorCode::serverRecordChanged) return true;
    return false;
}

// Called again before service requests, since the preference and the stop request can change
// between two of them. The preference is tested first, so a paused sync reports that even when a
// stop was requested too.
void CloudKitDatabase::checks(std::stop_token stop) const {
    if (!ICloudWordSyncPreference::isEnabled()) throw ICloudWordSyncPaused();
    if (stop.stop_requested()) throw CloudCancelled();
}

// The server's configuration stands in for the entitlement; it is asked every time, since the
// setting can change while the program runs.
void CloudKitDatabase::cloudContainer() const {
    if (!service_->hasEntitlement(containerID_)) throw CloudDictionaryError(Case::missingEntitlement);
}

// Asks the service each time instead of relying on the stored proof, then renews that proof for
// the calls that follow.
std::string CloudKitDatabase::currentAccount(std::stop_token stop) {
    checks(stop);
    cloudContainer();
    auto status = service_->accountStatus();
    if (status != CloudAccountStatus::available) {
        {
            std::lock_guard lock(state_->mutex);
            // Without this, database() would go on accepting the old account until its proof ran
            // out.
            state_->verifiedAccount.reset();
        }
        throw CloudDictionaryError(Case::noAccount);
    }
    auto key = accountKey(stop);
    std::lock_guard lock(state_->mutex);
    state_->verifiedAccount = State::Verified{key, clock_->monotonicSeconds() + accountProofSeconds};
    return key;
}

// The key is the Base64 of the name's SHA-256, so the mark kept in the user settings does not
// contain the account name. It runs checks itself because database() does not.
std::string CloudKitDatabase::accountKey(std::stop_token stop) {
    checks(stop);
    auto name = service_->fetchUserRecordName();
    auto digest = ledger_coding::sha256(name);
    return ledger_coding::base64Encode(digest.data(), digest.size());
}

// Returns without a request for the account key while the proof names this account and has not
// expired. A proof for another key is not taken as a mismatch yet: the service is asked first. The
// quick return skips the preference and stop tests, so callers run checks themselves.
void CloudKitDatabase::database(const std::string& account, std::stop_token stop) {
    cloudContainer();
    // Taken before the request, so a slow answer shortens the proof's life rather than lengthening
    // it.
    double now = clock_->monotonicSeconds();
    {
        std::lock_guard lock(state_->mutex);
        const auto& v = state_->verifiedAccount;
        if (v && v->key == account && now < v->expiresAt) return;
    }
    auto key = accountKey(stop);
    {
        std::lock_guard lock(state_->mutex);
        // Stored before the comparison: after a switch from A to B, the call for A throws
        // accountChanged, but a following call for B already finds its proof.
        state_->verifiedAccount = State::Verified{key, now + accountProofSeconds};
    }
    if (key != account) throw CloudDictionaryError(Case::accountChanged);
}

void CloudKitDatabase::forgetSubscription() {
    {
        std::lock_guard lock(state_->mutex);
        state_->subscribedAccount.reset();
    }
    try {
        platform::UserDefaults::standard().remove(subscribedAccountKey);
    } catch (const std::exception& e) {
        // A key left in the settings would be read by the next constructor as a live subscription,
        // so the failure is logged.
        kLog.warning(std::string("cannot forget the dictionary subscription: ") + e.what());
    }
}

// Leaves no mark unless the subscription was saved, and throws no service error, so revision can
// go on without one. Two threads may both get past the first test; they then save a subscription
// with the same id.
void CloudKitDatabase::subscribeIfNeeded(const std::string& account, std::stop_token stop) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->subscribedAccount == account) return;
    }
    if (!ICloudWordSyncPreference::isEnabled() || stop.stop_requested()) return;
    try {
        // The subscription names the state record type, and every commit saves the state record,
        // whichever words it touches.
        service_->saveSubscription(CloudZoneSubscription{std::string(codec::subscriptionID), codec::zoneID(),
                                                         std::string(codec::stateRecordType)});
    } catch (const std::exception&) {
        return;  // the next call tries again
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->subscribedAccount = account;
    }
    try {
        platform::UserDefaults::standard().setString(subscribedAccountKey, account);
    } catch (const std::exception&) {}
}

// Does the same for callers that have not confirmed the account yet. It does so first, so the
// subscription is not filed under another account's key, and gives up quietly if that fails.
void CloudKitDatabase::ensureSubscribed(const std::string& account, std::stop_token stop) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->subscribedAccount == account) return;
    }
    if (!ICloudWordSyncPreference::isEnabled() || stop.stop_requested()) return;
    try {
        database(account, stop);
    } catch (const std::exception&) {
        return;
    }
    subscribeIfNeeded(account, stop);
}

std::optional<CloudRecord> CloudKitDatabase::record(const CloudRecordID& id, std::stop_token stop) {
    checks(stop);
    auto results = service_->fetchRecords({id});
    const auto* entry = findResult(results, id);
    if (!entry) throw CloudDictionaryError(Case::invalidRecord);
    return optionalRecord(*entry);
}

// Returns the state record's system fields, which commit needs to detect other writers. An empty
// result means that the zone exists but holds no state record yet, and commit then creates one.
std::optional<std::vector<uint8_t>> CloudKitDatabase::revision(const std::string& account, std::stop_token stop) {
    database(account, stop);
    try {
        if (auto state = record(codec::stateID(), stop)) {
            subscribeIfNeeded(account, stop);
            return state->encodeSystemFields();
        }
        checks(stop);
        auto zone = service_->fetchZone(codec::zoneID());
        // Commit relies on all its records being saved or none, so a zone without atomic changes
        // is refused before anything is written.
        if (!zone.supportsAtomicChanges) throw CloudDictionaryError(Case::unsupportedZone);
        subscribeIfNeeded(account, stop);
        return std::nullopt;
    } catch (const CloudServiceError& e) {
        // A state record that is merely absent was already turned into an empty result by
        // optionalRecord; unknownItem here comes from the request as a whole or from the zone
        // lookup.
        if (!hasCode(e, {CloudErrorCode::zoneNotFound, CloudErrorCode::userDeletedZone, CloudErrorCode::unknownItem}))
            throw;
    }
    // A missing zone: a new account, or one whose data was removed. Make it again and let the caller
    // start over from an empty cursor.
    database(account, stop);
    checks(stop);
    service_->saveZone(CloudZone{codec::zoneID(), true});
    // Clears the mark so that the next revision call subscribes again for the new zone.
    forgetSubscription();
    throw CloudDictionaryError(Case::zoneDeleted);
}

CloudDictionaryPage CloudKitDatabase::fetch(const std::optional<std::vector<uint8_t>>& after,
                                            const std::string& account, std::stop_token stop) {
    database(account, stop);
    std::optional<CloudChangeToken> token;
    if (after) {
        token = CloudChangeToken::unarchive(*after);
        // A cursor that cannot be read is reported like an expired one, so the caller has a single
        // way to recover.
        if (!token) throw CloudDictionaryError(Case::cursorExpired);
    }
    try {
        checks(stop);
        auto changes = service_->recordZoneChanges(codec::zoneID(), token, pageSize);
        // Checked again after the answer: if a notice dropped the proof during the request, a page
        // from another account is not returned as this one's.
        database(account, stop);
        CloudDictionaryPage page;
        for (const auto& [id, result] : changes.modifications) {
            // A service error on one record fails the whole page. Skipping it would move the
            // cursor past a record that may be perfectly valid.
            if (const auto* error = std::get_if<CloudServiceError>(&result)) throw *error;
            const auto& r = std::get<CloudRecord>(result);
            try {
                // A record that fits none of these branches, such as the state record itself, is
                // passed over without an entry.
                if (r.recordType == codec::recordType) {
                    auto word = codec::decode(r);
                    if (!word) throw CloudDictionaryError(Case::invalidRecord);
                    page.words.push_back(std::move(*word));
                    if (r.field("deviceCountsJSON")) page.legacyRecordNames.insert(r.recordID.recordName);
                } else if (r.recordType == codec::stateRecordType &&
                           r.recordID.recordName.starts_with(codec::voiceRecordPrefix)) {
                    page.voiceRecords.push_back(codec::decodeVoice(r));
                } else if (r.recordType == codec::stateRecordType && r.recordID == codec::policyID()) {
                    page.policy = decodePolicy(r);
                }
            } catch (const CloudDictionaryError& e) {
                if (e.errorCase() != Case::invalidRecord) throw;
                page.invalidRecordNames.push_back(r.recordID.recordName);
            }
        }
        if (!page.invalidRecordNames.empty()) {
            std::string names;
            for (const auto& name : page.invalidRecordNames) names += (names.empty() ? "" : ", ") + name;
            kLog.warning("skipped " + std::to_string(page.invalidRecordNames.size()) +
                         " cloud record(s) in no valid form: " + names);
        }
        for (const auto& id : changes.deletions) page.deletedRecordNames.push_back(id.recordName);
        // The cursor also moves past the records listed as invalid, so they come again only when
        // they change or the zone is read from the start.
        page.cursor = changes.token.archive();
        page.moreComing = changes.moreComing;
        return page;
    } catch (const CloudServiceError& e) {
        if (e.code() == CloudErrorCode::changeTokenExpired) throw CloudDictionaryError(Case::cursorExpired);
        if (hasCode(e, {CloudErrorCode::zoneNotFound, CloudErrorCode::userDeletedZone})) {
            forgetSubscription();
            throw CloudDictionaryError(Case::zoneDeleted);
        }
        throw;
    }
}

// Settles whether a commit whose answer was lost took effect: the receipt is saved in the same
// atomic change as the words, so it exists only if they were written.
bool CloudKitDatabase::hasReceipt(const platform::Uuid& write, const std::string& account, std::stop_token stop) {
    database(account, stop);
    return record(receiptID(write), stop).has_value();
}

// Compares the server's copies with what the ledger expects, builds all records, then saves them
// in one atomic change. The result is the state record's new system fields, to be used as the
// revision of the next commit. Up to the modify call nothing has been written, so an earlier throw
// leaves the zone as it was.
std::vector<uint8_t> CloudKitDatabase::commit(const CloudDictionaryWrite& write,
                                              const std::optional<std::vector<uint8_t>>& revision,
                                              const std::string& account, std::stop_token stop) {
    database(account, stop);
    // wordIDs and voiceIDs keep the order of the write's vectors; the loops below pair them by
    // index.
    std::vector<CloudRecordID> wordIDs, deletionIDs, voiceIDs;
    for (const auto& word : write.words) wordIDs.push_back(codec::recordID(word.key));
    for (const auto& name : write.deletedRecordNames) deletionIDs.push_back({name, codec::zoneID()});
    for (const auto& voice : write.voiceRecords) voiceIDs.push_back(codec::voiceID(voice.key()));
    checks(stop);

    std::vector<std::pair<CloudRecordID, CloudRecordResult>> results;
    std::vector<CloudRecordID> all = wordIDs;
    all.insert(all.end(), deletionIDs.begin(), deletionIDs.end());
    all.insert(all.end(), voiceIDs.begin(), voiceIDs.end());
    if (!all.empty()) results = service_->fetchRecords(all);

    // Every touched word must be on the server exactly as the ledger last saw it.
    std::map<CloudRecordID, CloudRecord> serverCopies;
    // Presence must match as well as content: a word expected but gone is a conflict, and so is
    // one found without an expectation. Absent and not expected is a new word. A server copy that
    // does not decode stops the commit instead of being overwritten.
    auto expect = [&](const CloudRecordID& id) {
        const auto* entry = findResult(results, id);
        if (!entry) throw CloudDictionaryError(Case::invalidRecord);
        std::optional<SyncableUserWord> server;
        if (auto r = optionalRecord(*entry)) {
            server = codec::decode(*r);
            if (!server) throw CloudDictionaryError(Case::invalidRecord);
            serverCopies[id] = std::move(*r);
        }
        auto expected = write.expectedWords.find(id.recordName);
        bool expectedPresent = expected != write.expectedWords.end();
        if (server.has_value() != expectedPresent || (server && !(*server == expected->second)))
            throw CloudDictionaryError(Case::conflict);
    };
    for (const auto& id : wordIDs) expect(id);
    for (const auto& id : deletionIDs) expect(id);

    std::vector<CloudRecord> saves;
    for (size_t i = 0; i < write.words.size(); ++i) {
        auto copy = serverCopies.find(wordIDs[i]);
        saves.push_back(
            codec::encode(write.words[i], copy == serverCopies.end() ? std::nullopt : std::optional(copy->second)));
    }
    CloudRecord state;
    if (revision) {
        // Rebuilding from system fields keeps the record's change tag. If another device committed
        // after the revision was taken, the tag is stale and the save is rejected, even when the
        // two writes touch different words.
        auto rebuilt = CloudRecord::fromSystemFields(*revision);
        if (!rebuilt) throw CloudDictionaryError(Case::invalidRecord);
        state = std::move(*rebuilt);
    } else {
        state.recordType = std::string(codec::stateRecordType);
        state.recordID = codec::stateID();
    }
    state.set("transaction", write.id.string());
    saves.push_back(state);
    for (size_t i = 0; i < write.voiceRecords.size(); ++i) {
        // Voice records have no expected value to compare; they are encoded onto whatever copy the
        // server holds now.
        const auto* entry = findResult(results, voiceIDs[i]);
        if (!entry) throw CloudDictionaryError(Case::invalidRecord);
        saves.push_back(codec::encodeVoice(write.voiceRecords[i], optionalRecord(*entry)));
    }
    if (write.policy) {
        // Built on the server's current policy record when there is one, since a fresh record
        // under an existing name would be rejected by the save policy.
        auto policy = record(codec::policyID(), stop);
        if (!policy) {
            policy = CloudRecord{};
            policy->recordType = std::string(codec::stateRecordType);
            policy->recordID = codec::policyID();
        }
        std::string json = nlohmann::json(*write.policy).dump();
        policy->set("policy", std::vector<uint8_t>(json.begin(), json.end()));
        saves.push_back(std::move(*policy));
    }
    // The receipt is always a fresh record, so sending a write again after it was applied is
    // rejected as a conflict rather than applied twice.
    CloudRecord receipt;
    receipt.recordType = std::string(codec::receiptRecordType);
    receipt.recordID = receiptID(write.id);
    receipt.set("applied", int64_t{1});
    saves.push_back(receipt);

    // The fetches above take time, so the account is confirmed once more right before the write.
    database(account, stop);
    try {
        checks(stop);
        auto result = service_->modifyRecords(saves, deletionIDs, CloudSavePolicy::ifServerRecordUnchanged, true);
        // All results are searched for a conflict before another error is thrown: if a word
        // carries some other error and the state record serverRecordChanged, the caller gets
        // conflict and not the word's error.
        const CloudServiceError* firstSaveError = nullptr;
        for (const auto& [id, r] : result.saveResults)
            if (const auto* e = std::get_if<CloudServiceError>(&r)) {
                if (isConflict(*e)) throw CloudDictionaryError(Case::conflict);
                if (!firstSaveError) firstSaveError = e;
            }
        if (firstSaveError) throw *firstSaveError;
        for (const auto& [id, e] : result.deleteResults)
            if (e) throw *e;
        // The saved state record is required because the next revision comes from it. For the
        // receipt an entry is enough, as error entries have already thrown.
        const auto* savedState = findResult(result.saveResults, codec::stateID());
        const auto* savedReceipt = findResult(result.saveResults, receipt.recordID);
        if (!savedState || !std::holds_alternative<CloudRecord>(*savedState) || !savedReceipt)
            throw CloudDictionaryError(Case::invalidRecord);
        return std::get<CloudRecord>(*savedState).encodeSystemFields();
    } catch (const CloudServiceError& e) {
        // The zone is not made again here; the next revision call finds it missing and does that.
        if (hasCode(e, {CloudErrorCode::zoneNotFound, CloudErrorCode::userDeletedZone}))
            throw CloudDictionaryError(Case::zoneDeleted);
        if (isConflict(e)) throw CloudDictionaryError(Case::conflict);
        throw;
    }
}

// Removing a receipt that is already gone counts as success, so the call can be repeated after a
// failure. It is not atomic, so one missing receipt does not hold back the others.
void CloudKitDatabase::removeReceipts(const std::set<platform::Uuid>& writes, const std::string& account,
                                      std::stop_token stop) {
    database(account, stop);
    std::vector<CloudRecordID> ids;
    for (const auto& id : writes) ids.push_back(receiptID(id));
    try {
        checks(stop);
        auto result = service_->modifyRecords({}, ids, CloudSavePolicy::ifServerRecordUnchanged, false);
        for (const auto& [id, e] : result.deleteResults) {
            if (!e || e->code() == CloudErrorCode::unknownItem) continue;
            // An item's error can itself be a partial failure; if that lists only unknown items,
            // nothing is left to remove.
            if (onlyUnknownItems(*e)) return;
            throw *e;
        }
    } catch (const CloudServiceError& e) {
        if (!onlyUnknownItems(e)) throw;
    }
}

}  // namespace pinloom

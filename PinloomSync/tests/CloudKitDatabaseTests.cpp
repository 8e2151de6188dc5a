// The cloud store's own logic over the in-memory server: the switch and cancellation checks, the
// account proof and its cache, the remembered subscription, and how server errors become the
// store's errors.
#include "PinloomSync/cloud/CloudKitDatabase.h"
#include "PinloomSync/cloud/CloudKitRecordCodec.h"
#include "PinloomSync/cloud/ICloudWordSyncPreference.h"
#include "PinloomSync/tests/CloudTestSupport.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <thread>

using namespace pinloom;
using namespace pinloom::testing;
using Case = CloudDictionaryError::Case;
namespace codec = CloudKitRecordCodec;

namespace {

// MemoryCloudService signs in with this name, and the tests pass it again to putRecord,
// storedRecord and the other server calls, so both sides work on the same user's records.
constexpr const char* kUser = "user-record-1";

// Turns how a call ended into one string that a test or a table row can compare. The prefixes keep
// a store error apart from a server error passed through unchanged. An exception of a type not
// caught here leaves the function and fails the running test, so a new error type of the store
// needs its own catch.
template <typename F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const CloudDictionaryError& e) {
        return std::string("dictionary:") + e.what();
    } catch (const ICloudWordSyncPaused&) {
        return "paused";
    } catch (const CloudCancelled&) {
        return "cancelled";
    } catch (const CloudServiceError& e) {
        return "server:" + std::to_string(static_cast<int>(e.code()));
    }
    return "none";
}

// Builds the text failureOf gives for a case, from the description rather than the enum value.
// Cases that share a description, such as cursorExpired and zoneDeleted, therefore give equal
// strings here.
std::string dictionary(Case c) { return std::string("dictionary:") + CloudDictionaryError::description(c); }
std::string serverFailure(CloudErrorCode c) { return "server:" + std::to_string(static_cast<int>(c)); }

// The items carry the errors of single records inside a partialFailure; for the other codes the
// tests leave them empty.
CloudServiceError serverError(CloudErrorCode code, std::vector<CloudItemError> items = {}) {
    return CloudServiceError(code, "injected", std::move(items));
}

// Members are built in the order they are declared, and the later ones need the earlier: the
// server takes the clock, the device takes the server. The store runs on the same ManualClock, so
// a test moves its time with advance() and does not have to wait.
class CloudKitDatabaseTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<MemoryCloudServer> server = std::make_shared<MemoryCloudServer>(clock);
    std::shared_ptr<MemoryCloudService> device = std::make_shared<MemoryCloudService>(server, kUser);
    std::unique_ptr<CloudKitDatabase> db;
    std::string account;

    // The configuration folder is set before the store is made, and each test has its own. The
    // currentAccount() call at the end already proves the account, so a test starts with a cached
    // proof and with call counts above zero; that is why the tests compare against a count taken
    // beforehand.
    void SetUp() override {
        processRuntimeDirectory();
        ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
        db = std::make_unique<CloudKitDatabase>("iCloud.mereloft.pinloom", device, clock);
        account = db->currentAccount();
    }

    // Makes the zone the way a new account gets it.
    void makeZone() {
        // With no zone yet, revision() makes one and still throws zoneDeleted; the call after it
        // succeeds. So this helper works once for each life of the zone, and a second call on a
        // standing zone would fail the expectation. It costs one fetchRecords call and leaves no
        // subscription behind.
        EXPECT_EQ(failureOf([&] { db->revision(account); }), dictionary(Case::zoneDeleted));
    }

    // Gives a record in the dictionary's zone with no fields set. The default type is the one that
    // the policy and state records share, so those two differ by name alone.
    CloudRecord stateRecord(std::string name, std::string type = "UserDictionaryState") {
        CloudRecord r;
        r.recordType = std::move(type);
        r.recordID = {std::move(name), codec::zoneID()};
        return r;
    }
};

}  // namespace

TEST(CloudDictionaryError, descriptions) {
    const std::pair<Case, const char*> table[] = {
        {Case::noAccount, "请登录云端以同步词库"},
        {Case::missingEntitlement, "当前安装缺少云端同步权限"},
        {Case::accountChanged, "云端账户已切换，稍后将重新同步"},
        {Case::cursorExpired, "正在重新读取云端词库"},
        {Case::zoneDeleted, "正在重新读取云端词库"},
        {Case::conflict, "云端词库有新变更，稍后将重试"},
        {Case::invalidRecord, "云端词库记录无法读取"},
        {Case::unsupportedZone, "云端词库区域不支持原子更新"},
    };
    for (const auto& [c, text] : table) {
        EXPECT_STREQ(CloudDictionaryError(c).what(), text);
        EXPECT_EQ(CloudDictionaryError(c), CloudDictionaryError(c));
    }
    // These two cases have the same text, so this shows that equality goes by the case and not by
    // what().
    EXPECT_FALSE(CloudDictionaryError(Case::cursorExpired) == CloudDictionaryError(Case::zoneDeleted));
}

TEST_F(CloudKitDatabaseTest, theAccountKeyIsTheBase64DigestOfTheUserRecordName) {
    // SHA-256 of "user-record-1", standard Base64 with padding.
    auto digest = ledger_coding::sha256(kUser);
    EXPECT_EQ(account, ledger_coding::base64Encode(digest.data(), digest.size()));
    // A SHA-256 digest has 32 bytes. Base64 turns each started group of 3 into 4 characters, so 11
    // groups give 44, the last of them one "=" of padding.
    EXPECT_EQ(account.size(), 44u);
}

TEST_F(CloudKitDatabaseTest, withTheSwitchOffNothingReachesTheServer) {
    // The zone has to be made while the switch is still on, since revision() would otherwise
    // answer "paused" and not zoneDeleted.
    makeZone();
    platform::UserDefaults::standard().setBoolean(ICloudWordSyncPreference::key, false);
    EXPECT_FALSE(ICloudWordSyncPreference::isEnabled());
    int before = device->callCount(CloudCall::fetchUserRecordName) + device->callCount(CloudCall::saveSubscription);
    EXPECT_EQ(failureOf([&] { db->currentAccount(); }), "paused");
    EXPECT_EQ(failureOf([&] { db->revision(account); }), "paused");
    EXPECT_EQ(failureOf([&] { db->fetch(std::nullopt, account); }), "paused");
    // Called without failureOf on purpose of the check: with the switch off this one returns
    // quietly where the three calls above throw, and an exception here would fail the test.
    db->ensureSubscribed(account);
    EXPECT_EQ(device->callCount(CloudCall::fetchUserRecordName) + device->callCount(CloudCall::saveSubscription),
              before);
    EXPECT_EQ(device->callCount(CloudCall::fetchRecords), 1);  // the one of makeZone
    // Anything but a Boolean reads as on.
    platform::UserDefaults::standard().setString(ICloudWordSyncPreference::key, "NO");
    EXPECT_TRUE(ICloudWordSyncPreference::isEnabled());
}

TEST_F(CloudKitDatabaseTest, aCancelledTaskStopsBeforeTheServer) {
    makeZone();
    std::stop_source stop;
    // The stop is requested before the token is handed over, so the calls below see a task that
    // was cancelled from the start, not one stopped midway.
    stop.request_stop();
    int before = device->callCount(CloudCall::recordZoneChanges);
    EXPECT_EQ(failureOf([&] { db->fetch(std::nullopt, account, stop.get_token()); }), "cancelled");
    EXPECT_EQ(failureOf([&] { db->currentAccount(stop.get_token()); }), "cancelled");
    EXPECT_EQ(device->callCount(CloudCall::recordZoneChanges), before);
}

TEST_F(CloudKitDatabaseTest, noEntitlementOrNoAccount) {
    device->setEntitled(false);
    EXPECT_EQ(failureOf([&] { db->currentAccount(); }), dictionary(Case::missingEntitlement));
    // SetUp had proven this very account, yet a missing entitlement still fails the call.
    EXPECT_EQ(failureOf([&] { db->revision(account); }), dictionary(Case::missingEntitlement));
    device->setEntitled(true);
    device->setAccountStatus(CloudAccountStatus::noAccount);
    EXPECT_EQ(failureOf([&] { db->currentAccount(); }), dictionary(Case::noAccount));
    // The failed status check forgot the proven account, so the next call asks again.
    device->setAccountStatus(std::nullopt);
    int before = device->callCount(CloudCall::fetchUserRecordName);
    makeZone();
    EXPECT_EQ(device->callCount(CloudCall::fetchUserRecordName), before + 1);
}

TEST_F(CloudKitDatabaseTest, theAccountProofHoldsFor30SecondsOfUptime) {
    makeZone();
    int asked = device->callCount(CloudCall::fetchUserRecordName);
    db->fetch(std::nullopt, account);  // proves twice, both from memory
    // 29.9 s after the proof the cached answer still counts. The next step brings the total to
    // 30.1 s, and the server is asked once more. The window runs from the proof itself: had the
    // use at 29.9 s renewed it, the proof would be 0.2 s old at the last call and the count would
    // not rise.
    clock->advance(29.9);
    db->revision(account);
    EXPECT_EQ(device->callCount(CloudCall::fetchUserRecordName), asked);
    clock->advance(0.2);
    db->revision(account);
    EXPECT_EQ(device->callCount(CloudCall::fetchUserRecordName), asked + 1);
}

TEST_F(CloudKitDatabaseTest, signingInToAnotherAccountFailsTheOldOne) {
    makeZone();
    device->signIn(std::string("user-record-2"));  // posts the account-changed notice
    // The notice clears the cached proof on the watcher's thread; until then a call still passes
    // the proof (and reaches the new account's empty server), so ask with one that changes nothing.
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string outcome;
    while (std::chrono::steady_clock::now() < deadline) {
        // revision() would not do for this poll: while the old proof still holds it would make the
        // zone in the new account, and the last check of this test, which expects zoneDeleted from
        // the first revision(other), would then fail.
        outcome = failureOf([&] { db->hasReceipt(platform::Uuid::random(), account); });
        if (outcome == dictionary(Case::accountChanged)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If the deadline passes without the expected error, the last outcome seen is what this
    // reports.
    EXPECT_EQ(outcome, dictionary(Case::accountChanged));
    auto other = db->currentAccount();
    EXPECT_NE(other, account);
    // The new key is proven for the next 30 s; the old one keeps failing.
    EXPECT_EQ(failureOf([&] { db->fetch(std::nullopt, account); }), dictionary(Case::accountChanged));
    EXPECT_EQ(failureOf([&] { db->revision(other); }), dictionary(Case::zoneDeleted));
}

TEST_F(CloudKitDatabaseTest, theSubscriptionIsRememberedPerAccount) {
    makeZone();
    // The revision() inside makeZone ended in zoneDeleted and so did not subscribe. The next one
    // succeeds, returns no revision because no state record exists yet, and saves the subscription
    // along with the account key.
    EXPECT_EQ(platform::UserDefaults::standard().string(CloudKitDatabase::subscribedAccountKey), std::nullopt);
    EXPECT_EQ(db->revision(account), std::nullopt);
    EXPECT_EQ(platform::UserDefaults::standard().string(CloudKitDatabase::subscribedAccountKey), account);
    std::vector<CloudZoneSubscription> expected{
        {"pinloom-user-dictionary-changes", "PinloomUserDictZone", "UserDictionaryState"}};
    EXPECT_EQ(server->subscriptions(kUser), expected);
    // A store made later (the next start) subscribes no more.
    db = std::make_unique<CloudKitDatabase>("iCloud.mereloft.pinloom", device, clock);
    db->ensureSubscribed(account);
    db->revision(account);
    EXPECT_EQ(device->callCount(CloudCall::saveSubscription), 1);
    // A failed save is dropped and tried again on the next call.
    platform::UserDefaults::standard().remove(CloudKitDatabase::subscribedAccountKey);
    // Both the saved key and the store that subscribed are gone, so the new store has to save
    // again.
    db = std::make_unique<CloudKitDatabase>("iCloud.mereloft.pinloom", device, clock);
    device->failNext(CloudCall::saveSubscription, serverError(CloudErrorCode::networkFailure));
    db->ensureSubscribed(account);
    db->ensureSubscribed(account);
    // One save from the first part, one that failed and one that was tried again make 3. The
    // failure did not come out of ensureSubscribed, which would have ended the test.
    EXPECT_EQ(device->callCount(CloudCall::saveSubscription), 3);
    EXPECT_EQ(platform::UserDefaults::standard().string(CloudKitDatabase::subscribedAccountKey), account);
}

TEST_F(CloudKitDatabaseTest, aZoneWithoutAtomicChangesIsRefused) {
    makeZone();
    server->setZoneSupportsAtomicChanges(kUser, codec::zoneID(), false);
    EXPECT_EQ(failureOf([&] { db->revision(account); }), dictionary(Case::unsupportedZone));
}

TEST_F(CloudKitDatabaseTest, aCursorThatDoesNotUnarchiveExpiresBeforeTheServerIsAsked) {
    makeZone();
    // Three ways to be no cursor: no bytes at all, the first letters of a property list with
    // nothing after them, and the archived system fields of a record, which are not a change
    // token. None may reach the server, hence the plain count of 0 below.
    for (std::vector<uint8_t> bad : {std::vector<uint8_t>{}, std::vector<uint8_t>{'b', 'p', 'l', 'i', 's', 't'},
                                     CloudRecord{}.encodeSystemFields()})
        EXPECT_EQ(failureOf([&] { db->fetch(bad, account); }), dictionary(Case::cursorExpired));
    EXPECT_EQ(device->callCount(CloudCall::recordZoneChanges), 0);
}

TEST_F(CloudKitDatabaseTest, aPageKeepsWordsPolicyAndVoiceRecordsAndSkipsTheRest) {
    makeZone();
    SyncableUserWord legacy("ni", "你", 2);
    auto legacyRecord = codec::encode(legacy);
    // The map of counts by device is what marks this record as legacy. Its values are added up, 3
    // + 4 = 7, and the 2 the word was made with does not go into the sum; the record's name is
    // then listed in legacyRecordNames.
    legacyRecord.set("deviceCountsJSON", std::string(R"({"a":3,"b":4})"));
    server->putRecord(kUser, legacyRecord);
    server->putRecord(kUser, codec::encode(SyncableUserWord("hao", "好", 1)));
    VoiceSyncRecord voice{VoiceSyncRecord::Manual{"晨光集", 2, 1700000000.5}};
    server->putRecord(kUser, codec::encodeVoice(voice));
    auto policy = stateRecord("dictionary_policy");
    // A policy field that is not bytes reads as an empty snapshot. That differs from bytes that
    // fail to parse, tried further down, which leave the page's policy unset and name the record
    // as invalid.
    policy.set("policy", std::string("not bytes"));
    server->putRecord(kUser, policy);
    auto stateRec = stateRecord("dictionary_state");
    stateRec.set("transaction", std::string("X"));
    server->putRecord(kUser, stateRec);
    auto receipt = stateRecord("receipt_1", "UserDictionaryReceipt");
    receipt.set("applied", int64_t{1});
    server->putRecord(kUser, receipt);
    server->putRecord(kUser, stateRecord("whatever", "SomethingElse"));

    auto page = db->fetch(std::nullopt, account);
    ASSERT_EQ(page.words.size(), 2u);
    // Looked up by text, so the test does not depend on the order of words in a page.
    auto it = std::find_if(page.words.begin(), page.words.end(), [](const auto& w) { return w.text == "你"; });
    ASSERT_NE(it, page.words.end());
    EXPECT_EQ(it->importedCount, 7u);
    EXPECT_EQ(page.legacyRecordNames, std::set<std::string>{codec::recordName(legacy.key)});
    EXPECT_EQ(page.voiceRecords, std::vector<VoiceSyncRecord>{voice});
    EXPECT_EQ(page.policy, UserDictSnapshot{});

    // Records in no valid form, written by another device, are left out and named; the rest of the
    // page comes through, and the next page starts after them.
    auto broken = stateRecord("uw_broken", "UserWord");
    broken.set("key", int64_t{5});
    server->putRecord(kUser, broken);
    auto notJson = stateRecord("dictionary_policy");
    notJson.set("policy", std::vector<uint8_t>{'{', 'x'});
    server->putRecord(kUser, notJson);
    auto badVoice = codec::encodeVoice(voice);
    // An empty array is well-formed JSON but not a voice policy, so parsing alone does not make a
    // record valid. This record replaces the good voice record stored earlier, and the next page
    // therefore has no voice records.
    badVoice.set("policy", std::vector<uint8_t>{'[', ']'});
    server->putRecord(kUser, badVoice);
    server->putRecord(kUser, codec::encode(SyncableUserWord("wo", "我", 1)));
    auto next = db->fetch(page.cursor, account);
    ASSERT_EQ(next.words.size(), 1u);
    EXPECT_EQ(next.words[0].text, "我");
    EXPECT_EQ(next.policy, std::nullopt);
    EXPECT_TRUE(next.voiceRecords.empty());
    std::set<std::string> skipped(next.invalidRecordNames.begin(), next.invalidRecordNames.end());
    EXPECT_EQ(skipped, (std::set<std::string>{"uw_broken", "dictionary_policy", badVoice.recordID.recordName}));
    // The cursor has moved past the invalid records, so they are reported once and not again on
    // each later fetch.
    EXPECT_TRUE(db->fetch(next.cursor, account).invalidRecordNames.empty());
}

TEST_F(CloudKitDatabaseTest, anEmptyWriteReadsNothingAndSavesOnlyStateAndReceipt) {
    makeZone();
    CloudDictionaryWrite w;
    w.id = platform::Uuid::random();
    int fetches = device->callCount(CloudCall::fetchRecords);
    auto revision = db->commit(w, std::nullopt, account);
    // With no words to merge, commit has no stored record to read first, so the fetch count stays
    // as it was.
    EXPECT_EQ(device->callCount(CloudCall::fetchRecords), fetches);
    auto state = server->storedRecord(kUser, codec::stateID());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->fields, (std::map<std::string, CloudFieldValue>{{"transaction", w.id.string()}}));
    auto receipt = server->storedRecord(kUser, CloudKitDatabase::receiptID(w.id));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->recordType, "UserDictionaryReceipt");
    EXPECT_EQ(receipt->fields, (std::map<std::string, CloudFieldValue>{{"applied", int64_t{1}}}));
    // The revision commit returns is the archived system fields of the state record just saved.
    // Its change tag matches the stored one, which lets the caller hand it to the next commit as
    // the revision it expects.
    EXPECT_EQ(CloudRecord::fromSystemFields(revision)->changeTag, state->changeTag);
}

// Which error a failing server call turns into.
TEST_F(CloudKitDatabaseTest, serverErrorsMapPerOperation) {
    makeZone();
    auto conflictItems = std::vector<CloudItemError>{{codec::stateID(), CloudErrorCode::serverRecordChanged, ""}};
    auto goneItems = std::vector<CloudItemError>{{codec::stateID(), CloudErrorCode::unknownItem, ""}};
    struct Row {
        const char* operation;
        CloudCall call;
        CloudServiceError error;
        std::string expected;
    };
    // The same code can map differently by the call it came from: zoneNotFound from commit's
    // modifyRecords becomes zoneDeleted, but from commit's fetchRecords it passes through as a
    // server error. In removeReceipts a partial failure whose item is unknownItem counts as
    // success, since the receipt is already gone.
    const Row table[] = {
        {"fetch", CloudCall::recordZoneChanges, serverError(CloudErrorCode::changeTokenExpired),
         dictionary(Case::cursorExpired)},
        {"fetch", CloudCall::recordZoneChanges, serverError(CloudErrorCode::zoneNotFound),
         dictionary(Case::zoneDeleted)},
        {"fetch", CloudCall::recordZoneChanges, serverError(CloudErrorCode::userDeletedZone),
         dictionary(Case::zoneDeleted)},
        {"fetch", CloudCall::recordZoneChanges, serverError(CloudErrorCode::networkFailure),
         serverFailure(CloudErrorCode::networkFailure)},
        {"revision", CloudCall::fetchRecords, serverError(CloudErrorCode::networkFailure),
         serverFailure(CloudErrorCode::networkFailure)},
        {"revision", CloudCall::fetchRecords, serverError(CloudErrorCode::userDeletedZone),
         dictionary(Case::zoneDeleted)},
        {"commit", CloudCall::modifyRecords, serverError(CloudErrorCode::serverRecordChanged),
         dictionary(Case::conflict)},
        {"commit", CloudCall::modifyRecords, serverError(CloudErrorCode::partialFailure, conflictItems),
         dictionary(Case::conflict)},
        {"commit", CloudCall::modifyRecords, serverError(CloudErrorCode::zoneNotFound), dictionary(Case::zoneDeleted)},
        {"commit", CloudCall::modifyRecords, serverError(CloudErrorCode::serviceUnavailable),
         serverFailure(CloudErrorCode::serviceUnavailable)},
        {"commit", CloudCall::fetchRecords, serverError(CloudErrorCode::zoneNotFound),
         serverFailure(CloudErrorCode::zoneNotFound)},
        {"removeReceipts", CloudCall::modifyRecords, serverError(CloudErrorCode::partialFailure, goneItems), "none"},
        {"removeReceipts", CloudCall::modifyRecords, serverError(CloudErrorCode::partialFailure, conflictItems),
         serverFailure(CloudErrorCode::partialFailure)},
        {"removeReceipts", CloudCall::modifyRecords, serverError(CloudErrorCode::networkFailure),
         serverFailure(CloudErrorCode::networkFailure)},
        {"hasReceipt", CloudCall::fetchRecords, serverError(CloudErrorCode::networkFailure),
         serverFailure(CloudErrorCode::networkFailure)},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.operation) + " " + row.expected);
        try {
            db->revision(account);  // the zone exists again after a zoneDeleted row
        } catch (const CloudDictionaryError&) {}
        // Read anew for each row, because commit has to start from the current revision; otherwise
        // a real conflict could hide the injected error.
        auto revision = db->revision(account);
        device->failNext(row.call, row.error);
        std::string op = row.operation;
        auto outcome = failureOf([&] {
            CloudDictionaryWrite w;
            w.id = platform::Uuid::random();
            // The word is needed for the row that fails fetchRecords during commit: an empty write
            // makes no such call, and the injected error would never be met.
            w.words = {SyncableUserWord("a", "啊", 1)};
            if (op == "fetch") db->fetch(std::nullopt, account);
            else if (op == "revision") db->revision(account);
            else if (op == "commit") db->commit(w, revision, account);
            else if (op == "removeReceipts") db->removeReceipts({w.id}, account);
            else db->hasReceipt(w.id, account);
        });
        EXPECT_EQ(outcome, row.expected);
        // A row that went wrong may not have used up its injected error. Setting the count to 0
        // keeps that error from hitting the next row.
        if (outcome != row.expected) device->failNext(row.call, row.error, 0);
    }
}

TEST_F(CloudKitDatabaseTest, aMissingZoneInAFetchForgetsTheSubscription) {
    makeZone();
    // The second revision() is the one that subscribes, so there is a remembered account for the
    // fetch to forget.
    db->revision(account);
    ASSERT_TRUE(platform::UserDefaults::standard().string(CloudKitDatabase::subscribedAccountKey));
    server->deleteZone(kUser, codec::zoneID(), true);
    EXPECT_EQ(failureOf([&] { db->fetch(std::nullopt, account); }), dictionary(Case::zoneDeleted));
    EXPECT_EQ(platform::UserDefaults::standard().string(CloudKitDatabase::subscribedAccountKey), std::nullopt);
    // The next revision makes the zone again and subscribes anew.
    makeZone();
    EXPECT_EQ(db->revision(account), std::nullopt);
    // One save before the zone was deleted and one after it was made again.
    EXPECT_EQ(device->callCount(CloudCall::saveSubscription), 2);
}

TEST_F(CloudKitDatabaseTest, aLostAnswerStillLeavesTheReceipt) {
    makeZone();
    CloudDictionaryWrite w;
    w.id = platform::Uuid::random();
    w.words = {SyncableUserWord("a", "啊", 1)};
    // The server applies the changes first and the error comes afterwards, as when a connection
    // drops before the reply. The commit looks failed to the caller, but asking for the receipt
    // with the same write id shows that it went through.
    device->failNext(CloudCall::modifyRecords, serverError(CloudErrorCode::networkFailure), 1,
                     MemoryCloudService::Phase::afterApplying);
    EXPECT_EQ(failureOf([&] { db->commit(w, std::nullopt, account); }), serverFailure(CloudErrorCode::networkFailure));
    EXPECT_TRUE(db->hasReceipt(w.id, account));
}

// The cloud pass's retry rules, legacy import and voice reconciliation, on the memory server.
#include "PinloomSync/cloud/MemoryCloudService.h"
#include "PinloomSync/tests/SyncTestSupport.h"

#include <gtest/gtest.h>

namespace pinloom {
namespace {

using namespace sync_test;

CloudServiceError serverError(CloudErrorCode code) { return CloudServiceError(code, "injected"); }

// Voice learning that records what the pass asked of it.
class RecordingVoice : public sync::NoVoiceLearning {
public:
    // Returned for whichever account the pass names; while unset, the account brings no manual
    // list and there is nothing to restore.
    std::optional<std::vector<std::string>> restoredList;
    std::vector<std::string> deferred;
    AccountUse useCloudAccount(const std::string&, const std::optional<std::string>&) override {
        AccountUse use;
        use.manualHotwords = restoredList;
        return use;
    }
    void deferManualHotwordMerge(const std::string& text) override { deferred.push_back(text); }
    void requeueVoiceRecords() override { ++requeued; }
    int requeued = 0;
    // Splits at the full-width comma and drops empty terms, without trimming spaces. The loop runs
    // to i == size so that the last term is pushed too: "甲，丙" is nine bytes, with the comma at 3
    // and the final push at 9.
    std::vector<std::string> parseManualTerms(const std::string& text) override {
        std::vector<std::string> terms;
        std::string current;
        for (size_t i = 0; i <= text.size();) {
            if (i == text.size() || text.compare(i, 3, "，") == 0) {
                if (!current.empty()) terms.push_back(current);
                current.clear();
                // The comma takes three bytes in UTF-8. At the end of the text the same step just
                // ends the loop.
                i += 3;
                continue;
            }
            current += text[i++];
        }
        return terms;
    }
};

class SyncCloudPass : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so every test points it at its own temporary
    // directory before any manager is made.
    void SetUp() override {
        testing::processRuntimeDirectory();
        ::setenv("XDG_CONFIG_HOME", (config.path / "config").c_str(), 1);
    }

    // The caller must have set the locations, because the ledger path is taken from them. The
    // store, database and permission given here replace any in the options. Managers made by one
    // test share the fixture's service, and with it the injected faults and call counts.
    std::unique_ptr<CloudKitSyncManager> manager(CloudKitSyncManager::Options options) {
        options.ledgerStore = std::make_shared<UserDictLedgerStore>(options.locations.ledgerURL());
        options.database = std::make_shared<CloudKitDatabase>("iCloud.mereloft.pinloom", service);
        options.cloudSyncAllowed = [] { return true; };
        return std::make_unique<CloudKitSyncManager>(std::move(options));
    }

    testing::TempDir config;
    // Must stay declared before service, whose initializer uses it; members are initialized in
    // declaration order.
    std::shared_ptr<MemoryCloudServer> server = std::make_shared<MemoryCloudServer>();
    std::shared_ptr<MemoryCloudService> service = std::make_shared<MemoryCloudService>(server, "user/pass");
};

TEST_F(SyncCloudPass, conflictsAndCursorResetsShareThreeRetries) {
    SyncDevice a(service);
    a.cycle();  // the zone exists from here on
    // faults and codes run in parallel: codes[i] is the error of the call faults[i], so both need
    // the same length.
    struct Case {
        const char* name;
        std::vector<CloudCall> faults;  // one failure each, in order
        std::vector<CloudErrorCode> codes;
        bool completes;
    };
    const std::vector<Case> cases = {
        {"three conflicts",
         {CloudCall::modifyRecords, CloudCall::modifyRecords, CloudCall::modifyRecords},
         {CloudErrorCode::serverRecordChanged, CloudErrorCode::serverRecordChanged,
          CloudErrorCode::serverRecordChanged},
         true},
        {"four conflicts",
         {CloudCall::modifyRecords, CloudCall::modifyRecords, CloudCall::modifyRecords, CloudCall::modifyRecords},
         std::vector<CloudErrorCode>(4, CloudErrorCode::serverRecordChanged),
         false},
        {"a reset and three conflicts",
         {CloudCall::recordZoneChanges, CloudCall::modifyRecords, CloudCall::modifyRecords, CloudCall::modifyRecords},
         {CloudErrorCode::changeTokenExpired, CloudErrorCode::serverRecordChanged, CloudErrorCode::serverRecordChanged,
          CloudErrorCode::serverRecordChanged},
         false},
    };
    // Gives each case a word of its own, retry100 to retry102, so the final count can tell whether
    // any case lost its word.
    int word = 0;
    for (const auto& c : cases) {
        queueCommit(a.locations(), "@en:retry" + std::to_string(100 + word), "retry" + std::to_string(100 + word), 1,
                    1'700'000'000 + word);
        ++word;
        // Faults of one call kind queue up; a conflict can only follow the reset's fetch.
        for (size_t i = 0; i < c.faults.size(); ++i) service->failNext(c.faults[i], serverError(c.codes[i]));
        // Call counts add up over the whole test, so only the difference belongs to this case.
        int fetchesBefore = service->callCount(CloudCall::recordZoneChanges);
        if (c.completes) {
            auto report = a.cycle();
            EXPECT_EQ(report.activeChannels, std::vector<std::string>{"CloudKit"}) << c.name;
            // Every attempt fetches again before it sends: three that end in a conflict and the
            // fourth that succeeds.
            EXPECT_EQ(service->callCount(CloudCall::recordZoneChanges) - fetchesBefore, 4)
                << c.name << ": four attempts";
        } else {
            try {
                a.cycle();
                ADD_FAILURE() << c.name << " must fail";
            } catch (const CloudDictionaryError& e) {
                // The reset uses up one of the three retries, so the third conflict after it is
                // the fourth failure and ends the pass, just as four plain conflicts do.
                EXPECT_EQ(e.errorCase(), CloudDictionaryError::Case::conflict) << c.name;
            }
        }
        // Whatever is left of the faults is used up, then a clean pass sends the word.
        a.cycle(true);
        // A cycle that stops at its fourth attempt has already spent all four faults. Had it
        // stopped sooner, a leftover fault would disturb the next case.
        a.cycle(true);
        EXPECT_EQ(a.cycle().activeChannels, std::vector<std::string>{"CloudKit"}) << c.name;
    }
    // Reads through a service of its own on the same account, so it shows what reached the server.
    // The words of the failed cases must be there too: failing a pass must not drop queued
    // changes.
    SyncDevice b(std::make_shared<MemoryCloudService>(server, "user/pass"));
    b.cycle();
    EXPECT_EQ(b.compiledWords(), a.compiledWords());
    EXPECT_EQ(b.compiledWords().size(), cases.size());
}

TEST_F(SyncCloudPass, aDeletedZoneEmptiesTheCopyRequeuesVoiceAndStartsOver) {
    testing::TempDir folder;
    CloudKitSyncManager::Options options(SharedStorageLocations{folder.str()});
    auto voice = std::make_shared<RecordingVoice>();
    options.voiceStore = voice;
    auto m = manager(std::move(options));
    m->upsertWord("@en:before", "before", 1);
    m->synchronizeNow(true, false);
    // Taken after the first pass, so that anything requeued there does not count as an effect of
    // the deletion.
    int requeuedBefore = voice->requeued;
    server->deleteZone("user/pass", "PinloomUserDictZone", true);
    auto report = m->synchronizeNow(true, false);
    EXPECT_EQ(report.activeChannels, std::vector<std::string>{"CloudKit"});
    EXPECT_GT(voice->requeued, requeuedBefore);
    EXPECT_EQ(m->activeWords().size(), 0u) << "the user deleted the cloud data; the synced word goes with it";
    // Opens the ledger anew from its path instead of asking the manager, so the check does not
    // rest on the manager's own store.
    EXPECT_TRUE(std::make_shared<UserDictLedgerStore>(SharedStorageLocations(folder.str()).ledgerURL())
                    ->receiptsToRemove()
                    .empty());
}

TEST_F(SyncCloudPass, aFailedLegacyReadLeavesANoticeAndIsTriedAgainButDownloadedOnce) {
    testing::TempDir folder;
    CloudKitSyncManager::Options options(SharedStorageLocations{folder.str()});
    // Declared before the manager because the callbacks hold references to them.
    int downloads = 0, reads = 0;
    options.requestLegacyDownload = [&] { ++downloads; };
    options.readLegacy = [&]() -> std::optional<UserDictSnapshot> {
        // Only the first read throws; the second, in the next pass, returns a snapshot with one
        // word.
        if (++reads == 1) throw std::runtime_error("数据损坏");
        UserDictSnapshot legacy;
        legacy.merge(SyncableUserWord("@en:legacy", "legacy", 4, 0, 1'700'000'000));
        return legacy;
    };
    auto m = manager(std::move(options));
    auto first = m->synchronizeNow(true, false);
    // The notice carries the exception's own text after a fixed lead, so the message thrown above
    // shows up in it.
    EXPECT_EQ(first.cloudNotice, std::string("旧版云端词库暂未导入 · 数据损坏"));
    EXPECT_EQ(first.activeChannels, std::vector<std::string>{"CloudKit"}) << "the pass went on";
    auto second = m->synchronizeNow(true, false);
    EXPECT_EQ(second.cloudNotice, std::nullopt);
    EXPECT_EQ(reads, 2);
    // Two passes read the legacy data, but the failed read did not lead to a second download
    // request.
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(second.pushedWordCount, 1) << "the legacy word was uploaded";
    m->synchronizeNow(true, false);
    EXPECT_EQ(reads, 2) << "the import is done once";
}

TEST_F(SyncCloudPass, manualHotwordsAreWrittenBackUnlessTheUserEditedThemMeanwhile) {
    struct Case {
        std::vector<std::string> reads;  // what the settings hold at each read
        std::vector<std::string> restored;
        std::vector<std::string> expectWrites;
        std::vector<std::string> expectDeferred;
    };
    // The restored terms join to "甲，乙". The first case differs from that and is written; the
    // second already equals it, so no write is made. In the third the text changes between the
    // reads, so the user's edit stays and the text of the first read is deferred for a later
    // merge.
    const std::vector<Case> cases = {
        {{"甲，丙", "甲，丙"}, {"甲", "乙"}, {"甲，乙"}, {}},
        {{"甲，乙", "甲，乙"}, {"甲", "乙"}, {}, {}},
        {{"甲，丙", "用户改过"}, {"甲", "乙"}, {}, {"甲，丙"}},
    };
    for (const auto& c : cases) {
        testing::TempDir folder;
        CloudKitSyncManager::Options options(SharedStorageLocations{folder.str()});
        auto voice = std::make_shared<RecordingVoice>();
        voice->restoredList = c.restored;
        options.voiceStore = voice;
        size_t readIndex = 0;
        std::vector<std::string> writes;
        // Reads beyond the listed ones repeat the last text, so an extra read neither runs off the
        // vector nor looks like an edit. The empty third function means that no owner is given to
        // run the work.
        options.manualSettings =
            sync::ManualHotwordSettings{[&] { return c.reads[std::min(readIndex++, c.reads.size() - 1)]; },
                                        [&](const std::string& text) { writes.push_back(text); },
                                        {}};
        auto m = manager(std::move(options));
        m->synchronizeNow(true, false);
        EXPECT_EQ(writes, c.expectWrites) << c.reads[0];
        EXPECT_EQ(voice->deferred, c.expectDeferred) << c.reads[0];
    }
}

// The settings' owner takes the reconciling whole: a save there cannot fall between the read that
// is compared and the write. When the owner does not take it in time, the pass fails and writes nothing.
TEST_F(SyncCloudPass, manualHotwordsAreReconciledWhollyOnTheSettingsOwner) {
    for (const bool ownerAnswers : {true, false}) {
        testing::TempDir folder;
        CloudKitSyncManager::Options options(SharedStorageLocations{folder.str()});
        auto voice = std::make_shared<RecordingVoice>();
        voice->restoredList = {"甲", "乙"};
        options.voiceStore = voice;
        // True only while the owner runs the work, so each log entry tells whether the call came
        // from inside it.
        bool onOwner = false;
        std::vector<std::string> log;
        options.manualSettings = sync::ManualHotwordSettings{
            [&] {
                log.push_back(onOwner ? "read on owner" : "read");
                return std::string("甲，丙");
            },
            [&](const std::string& text) { log.push_back((onOwner ? "write on owner " : "write ") + text); },
            [&](const std::function<void()>& work) {
                // Refuses without running the work, as an owner that did not take it in time
                // would.
                if (!ownerAnswers) return false;
                onOwner = true;
                work();
                onOwner = false;
                return true;
            }};
        auto m = manager(std::move(options));
        if (ownerAnswers) {
            m->synchronizeNow(true, false);
            // The first read happens outside the owner; the comparing read and the write both fall
            // inside one call to it. Both reads give the same text, so the write goes ahead.
            EXPECT_EQ(log, (std::vector<std::string>{"read", "read on owner", "write on owner 甲，乙"}));
        } else {
            EXPECT_THROW(m->synchronizeNow(true, false), std::runtime_error);
            // The refused work must leave no trace: neither a second read nor a write made outside
            // the owner instead.
            EXPECT_EQ(log, std::vector<std::string>{"read"});
        }
    }
}

}  // namespace
}  // namespace pinloom

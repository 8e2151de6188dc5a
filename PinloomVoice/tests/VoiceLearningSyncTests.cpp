/*
 * Checks how learned voice terms, correction rules, manual hotwords and clears are written as
 * JSON, merged, and exchanged with a cloud copy. The first tests work on single records and a
 * ledger in memory; the later ones go through a store that keeps its ledger in a temporary folder.
 * The pending map names the keys still to upload, the flight holds the batch under way, and the
 * receipts hold the ids of accepted batches. The cycle near the end shows the working order:
 * accept pulled records, begin an upload, resolve it by its id, and repeat until nothing is
 * pending.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "PinloomVoice/learning/VoiceLearningStore.h"
#include "platform/Clock.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

using Record = VoiceSyncRecord;
using Strings = std::vector<std::string>;

// Both seen times are fixed at 10 and 20, so two terms built here differ just in what the caller
// passes, and a failed comparison points at the merged field.
VoiceLearnedTerm term(std::string text, int64_t observations, VoiceItemSync sync, bool pinned = false) {
    VoiceLearnedTerm t;
    t.text = std::move(text);
    t.source = VoiceLearnedTerm::Source::voiceCorrection;
    t.observations = observations;
    t.isPinned = pinned;
    t.firstSeenAt = 10;
    t.lastSeenAt = 20;
    t.sync = sync;
    return t;
}

// The two false values are isPinned and isDeleted, in the order the JSON below lists them. The
// default time of 20 gives two rules the same confirmation time unless a case sets one; the tie on
// the greater text relies on that.
VoiceCorrectionRule rule(std::string wrong, std::string corrected, int64_t confirmations, VoiceItemSync sync,
                         double lastConfirmedAt = 20) {
    return {std::move(wrong), std::move(corrected), confirmations, false, false, lastConfirmedAt, sync};
}

// No position means the word has left the list. Its record stays with the time of the removal, so
// that the removal can win or lose against an edit from another device.
Record manual(std::string text, std::optional<int64_t> position, double modified) {
    return {Record::Manual{std::move(text), position, modified}};
}

// ordered_json keeps the order of insertion, so comparing the dump as text fails when a field is
// moved or renamed. Times inside terms and rules come out as whole numbers (1700000500), while the
// ledger's own updatedAt and epoch keep the decimal (1700000500.0). The unset account, flight and
// deferred base leave no key behind.
TEST(VoiceSyncRecords, keysInFieldOrder) {
    VoiceLearningLedger ledger;
    // The braces hold epoch, lifetime, revision and pinTime, so this is revision 1 with zeros
    // elsewhere.
    ledger.terms["晨光集"] = term("晨光集", 2, {0, 0, 1, 0});
    ledger.terms["晨光集"].pinloomPinyin = "igglji";
    ledger.corrections["晨光鸡"] = rule("晨光鸡", "晨光集", 2, {0, 0, 1, 0}, 1700000500);
    ledger.updatedAt = 1700000500;
    ledger.sync.pending = {{"r:晨光鸡", 2}};
    ledger.sync.manual["m:甲"] = manual("甲", 0, 1700000000.5);
    EXPECT_EQ(
        nlohmann::ordered_json(ledger).dump(),
        R"({"terms":{"晨光集":{"text":"晨光集","pinloomPinyin":"igglji","source":"voiceCorrection","observations":2,)"
        R"("isPinned":false,"isDeleted":false,"promotedToUserDict":false,"firstSeenAt":10,"lastSeenAt":20,)"
        R"("sync":{"epoch":0,"lifetime":0,"revision":1,"pinTime":0}}},)"
        R"("corrections":{"晨光鸡":{"wrongText":"晨光鸡","correctedText":"晨光集","confirmations":2,"isPinned":false,)"
        R"("isDeleted":false,"lastConfirmedAt":1700000500,"sync":{"epoch":0,"lifetime":0,"revision":1,"pinTime":0}}},)"
        R"("totalUtterancesProcessed":0,"updatedAt":1700000500.0,)"
        R"("sync":{"needsFullPull":true,"pending":{"r:晨光鸡":2},"receipts":[],"epoch":0.0,)"
        R"("manual":{"m:甲":{"manual":{"text":"甲","position":0,"modified":1700000000.5}}}}})");
    // Read back in any key order, the records are the same.
    const auto decoded = nlohmann::json::parse(nlohmann::ordered_json(ledger).dump()).get<VoiceLearningLedger>();
    // The text was parsed through plain nlohmann::json, which sorts its keys, so the decoder meets
    // the fields in another order than they were written and has to find them by name.
    EXPECT_EQ(decoded, ledger);
    // A missing position drops its key; it is not written as null.
    EXPECT_EQ(nlohmann::ordered_json(manual("晨光集", std::nullopt, 1700000000.5)).dump(),
              R"({"manual":{"text":"晨光集","modified":1700000000.5}})");
}

TEST(VoiceSyncRecords, mergeRules) {
    // The two versions share epoch 5, lifetime 1 and pin time 100 and differ in the revision, 2
    // against 3, which alone makes v2 the greater.
    const VoiceItemSync v1{5, 1, 2, 100}, v2{5, 1, 3, 100};
    struct Case {
        const char* name;
        Record local, remote;
        // The count of local observations or confirmations not uploaded yet; the merge adds it to
        // the remote count when the versions are equal.
        int64_t pending;
        Record expected;
    };
    // Writes through the optional sync, so the term passed in must carry a version.
    auto pinned = [](VoiceLearnedTerm t, double pinTime, bool isPinned) {
        t.isPinned = isPinned;
        t.sync->pinTime = pinTime;
        return t;
    };
    auto deleted = [](VoiceLearnedTerm t) {
        t.isDeleted = true;
        return t;
    };
    // The helper takes a version by value and cannot be told to leave it out, so it is removed
    // afterwards.
    auto unstamped = term("a", 1, {});
    unstamped.sync.reset();
    // With equal versions the count is the larger of the local count and remote plus pending: 3 +
    // 4 = 7 beats a local 5, but 3 + 1 = 4 does not, so 5 stays. With a greater remote version the
    // pending 4 is ignored and the remote's 1 replaces the local 9. For the same correction, rules
    // add up alike, 2 + 3 = 5, and keep the later confirmation time, 40 over 10.
    const Case cases[] = {
        {"different cases keep the local record",
         {Record::Term{term("a", 1, v1)}},
         {Record::Rule{rule("a", "b", 1, v1)}},
         0,
         {Record::Term{term("a", 1, v1)}}},
        {"clears meet at the later time", {Record::Clear{9}}, {Record::Clear{5}}, 0, {Record::Clear{9}}},
        {"clears meet at the later time, remote later", {Record::Clear{5}}, {Record::Clear{9}}, 0, {Record::Clear{9}}},
        {"manual: the later edit wins", manual("m", 1, 7), manual("m", 3, 8), 0, manual("m", 3, 8)},
        {"manual, same time: no place (-1) beats place 0", manual("m", std::nullopt, 7), manual("m", 0, 7), 0,
         manual("m", std::nullopt, 7)},
        {"manual, same time: the remote's missing place beats 4", manual("m", 4, 7), manual("m", std::nullopt, 7), 0,
         manual("m", std::nullopt, 7)},
        {"a local term without version stays",
         {Record::Term{unstamped}},
         {Record::Term{term("a", 9, v2)}},
         0,
         {Record::Term{unstamped}}},
        {"the greater version wins whole",
         {Record::Term{term("a", 9, v1)}},
         {Record::Term{term("a", 1, v2)}},
         4,
         {Record::Term{term("a", 1, v2)}}},
        {"equal versions: remote plus pending",
         {Record::Term{term("a", 5, v1)}},
         {Record::Term{term("a", 3, v1)}},
         4,
         {Record::Term{term("a", 7, v1)}}},
        {"equal versions: never below the local count",
         {Record::Term{term("a", 5, v1)}},
         {Record::Term{term("a", 3, v1)}},
         1,
         {Record::Term{term("a", 5, v1)}}},
        {"equal pin times: a pin on either side stays",
         {Record::Term{pinned(term("a", 1, v1), 100, false)}},
         {Record::Term{pinned(term("a", 1, v1), 100, true)}},
         0,
         {Record::Term{pinned(term("a", 1, v1), 100, true)}}},
        {"the later pin time decides, even for an unpin",
         {Record::Term{pinned(term("a", 1, v1), 100, true)}},
         {Record::Term{pinned(term("a", 1, v1), 200, false)}},
         0,
         {Record::Term{pinned(term("a", 1, v1), 200, false)}}},
        {"equal versions: a deletion on either side stays",
         {Record::Term{term("a", 1, v1)}},
         {Record::Term{deleted(term("a", 1, v1))}},
         0,
         {Record::Term{deleted(term("a", 1, v1))}}},
        {"rules, other corrections: the later confirmation wins",
         {Record::Rule{rule("a", "b", 1, v1, 30)}},
         {Record::Rule{rule("a", "c", 1, v1, 20)}},
         0,
         {Record::Rule{rule("a", "b", 1, v1, 30)}}},
        {"rules, other corrections at one time: the greater text",
         {Record::Rule{rule("a", "b", 1, v1)}},
         {Record::Rule{rule("a", "c", 1, v1)}},
         0,
         {Record::Rule{rule("a", "c", 1, v1)}}},
        {"rules, same correction: remote plus pending",
         {Record::Rule{rule("a", "b", 2, v1, 10)}},
         {Record::Rule{rule("a", "b", 2, v1, 40)}},
         3,
         {Record::Rule{rule("a", "b", 5, v1, 40)}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.local.merged(c.remote, c.pending), c.expected) << c.name;
        // Without anything pending the merge ends alike on both devices.
        if (c.pending == 0 && c.local.key() == c.remote.key() && c.local.value.index() == c.remote.value.index() &&
            std::string(c.name).find("without version") == std::string::npos) {
            // The swapped merge is checked just where it has to agree: records of different kinds,
            // and a local term without a version, keep the local side, so swapping them gives
            // another result by design.
            EXPECT_EQ(c.remote.merged(c.local, 0), c.expected) << c.name << " (the other way)";
        }
    }
}

TEST(VoiceLedgerSync, manualHotwords) {
    auto ledger = VoiceLearningLedger::make();
    ledger.replaceManualHotwords({"甲", "乙", "丙"}, 500);
    EXPECT_EQ(ledger.manualHotwords(), (Strings{"甲", "乙", "丙"}));
    // Until an account is bound, edits are stored with time 0. Under the later-edit rule, a record
    // that carries a real time then wins over them.
    EXPECT_EQ(std::get<Record::Manual>(ledger.sync.manual.at("m:甲").value).modified, 0) << "no account yet";
    ledger.sync.pending.clear();
    // Pending was emptied just before, so the keys found below come from the edits that follow the
    // binding.
    ledger.sync.account = "acct";

    ledger.replaceManualHotwords({"甲", "乙", "丙"}, 600);
    EXPECT_TRUE(ledger.sync.pending.empty()) << "the same list changes nothing";
    // 乙 goes from place 1 to 0 and 甲 from 0 to 1, while 丙 stays at 2 and is not queued. The value
    // is 0 because a hotword has no count to add.
    ledger.replaceManualHotwords({"乙", "甲", "丙"}, 600);
    EXPECT_EQ(ledger.sync.pending, (std::map<std::string, int64_t>{{"m:乙", 0}, {"m:甲", 0}}));
    EXPECT_EQ(ledger.sync.manual.at("m:乙"), manual("乙", 0, 600));
    // Dropping 甲 shifts 丙 from place 2 to 1, so this single removal stamps two records with 700.
    ledger.replaceManualHotwords({"乙", "丙"}, 700);
    EXPECT_EQ(ledger.sync.manual.at("m:甲"), manual("甲", std::nullopt, 700)) << "a removal keeps its record";
    EXPECT_EQ(ledger.manualHotwords(), (Strings{"乙", "丙"}));
    EXPECT_EQ(ledger.sync.manual.at("m:丙"), manual("丙", 1, 700)) << "a move gets its new place";

    // A deferred base: only the user's own edit against it counts.
    ledger.sync.deferredManualBase = Strings{"乙", "丙"};
    // Against the base 乙, 丙 the new list adds just 丁, at place 2. The call also uses up the base,
    // so a later edit is compared with the records again.
    ledger.replaceManualHotwords({"乙", "丙", "丁"}, 800);
    EXPECT_FALSE(ledger.sync.deferredManualBase);
    EXPECT_EQ(ledger.sync.manual.at("m:丁"), manual("丁", 2, 800));
}

// The epoch decides first: an item below the ledger's epoch is refused, one above it clears the
// older learning, and one at the same epoch is merged. The result tells whether the ledger
// changed.
TEST(VoiceLedgerSync, receive) {
    auto ledger = VoiceLearningLedger::make();
    ledger.sync.epoch = 50;
    EXPECT_FALSE(ledger.receive({Record::Term{term("旧", 1, {40, 0, 0, 0})}})) << "from before the last clear";
    EXPECT_TRUE(ledger.terms.empty());

    ledger.terms["留"] = term("留", 1, {50, 0, 0, 0});
    ledger.sync.pending["m:手动"] = 0;
    EXPECT_TRUE(ledger.receive({Record::Term{term("新", 2, {60, 0, 0, 0})}}));
    EXPECT_EQ(ledger.sync.epoch, 60);
    EXPECT_EQ(ledger.terms.count("留"), 0u) << "a newer item clears first";
    EXPECT_EQ(ledger.terms.at("新").observations, 2);
    // The clear brought in by epoch 60 is queued itself, the manual hotword's key survives it, and
    // 新 is not queued because it matches what was received.
    EXPECT_EQ(ledger.sync.pending, (std::map<std::string, int64_t>{{"clear", 0}, {"m:手动", 0}}));

    // A record the ledger already holds: nothing changes and its key leaves the upload list.
    ledger.sync.pending["t:新"] = 0;
    EXPECT_FALSE(ledger.receive({Record::Term{ledger.terms.at("新")}}));
    EXPECT_EQ(ledger.sync.pending.count("t:新"), 0u);

    // A merge the cloud does not hold goes back up.
    auto remote = ledger.terms.at("新");
    // The version is the same and nothing is pending, so the count stays at the local 2 and the
    // pin is taken from the remote. The result differs from both sides, which is why the key has
    // to be queued again.
    remote.observations = 1;
    remote.isPinned = true;
    EXPECT_TRUE(ledger.receive({Record::Term{remote}}));
    EXPECT_TRUE(ledger.terms.at("新").isPinned);
    EXPECT_EQ(ledger.terms.at("新").observations, 2);
    EXPECT_EQ(ledger.sync.pending.count("t:新"), 1u);

    // A clear equal to the ledger's own: nothing to do, nothing left to send.
    EXPECT_FALSE(ledger.receive({Record::Clear{60}}));
    EXPECT_EQ(ledger.sync.pending.count("clear"), 0u);
    // The word arrives as e plus a combining accent and is stored under the single composed
    // character, so both spellings share one key.
    EXPECT_TRUE(ledger.receive(manual("e\u0301", 0, 5)));
    EXPECT_EQ(ledger.sync.manual.count("m:\u00e9"), 1u) << "texts enter in composed form";
}

class VoiceStoreCloud : public ::testing::Test {
protected:
    void SetUp() override { testing::processRuntimeDirectory(); }
    testing::TempDir dir;
    // Built from dir, so it has to be declared after it.
    VoiceLearningStore store{SharedStorageLocations(dir.str())};

    // Writes a changed ledger straight to the store's file, which sets up states such as a flight
    // or an orphan key without going through the calls under test. The store picks it up at its
    // next read.
    void seed(const std::function<void(VoiceLearningLedger&)>& change) {
        auto ledger = store.readLedger();
        change(ledger);
        VoiceLearningStore::persist(ledger, store.ledgerURL());
    }
};

TEST_F(VoiceStoreCloud, uploadsInKeyOrderAndResolveWhatWasSent) {
    seed([](VoiceLearningLedger& ledger) {
        ledger.sync.account = "acct";
        for (int i = 0; i < 200; ++i) {
            const std::string text = "词" + std::to_string(1000 + i);
            ledger.terms[text] = term(text, 1, {0, 0, 0, 0});
            // Starting at 1000 keeps the numbers at four digits, so text order equals number order
            // and the first 160 keys end at 1159.
            ledger.sync.pending["t:" + text] = 1;
        }
        ledger.sync.pending["t:孤儿"] = 3;  // no such term
    });
    const auto upload = store.beginVoiceUpload(160);
    ASSERT_TRUE(upload);
    ASSERT_EQ(upload->records.size(), 160u);
    EXPECT_EQ(upload->records.front().key(), "t:词1000");
    EXPECT_EQ(upload->records.back().key(), "t:词1159");
    auto ledger = store.readLedger();
    // 201 keys were queued; beginning the upload dropped the orphan, which has no record to send,
    // and left the other 200 in place.
    EXPECT_EQ(ledger.sync.pending.size(), 200u) << "still pending until resolved; the orphan is gone";
    EXPECT_EQ(ledger.sync.flight, upload);

    // A count that grew while the upload was in flight stays pending with the growth.
    seed([](VoiceLearningLedger& l) {
        l.terms["词1000"].observations = 3;
        // One observation was sent and three are now pending, so resolving must leave 3 - 1 = 2.
        l.sync.pending["t:词1000"] = 3;
    });
    store.resolveVoiceUpload(platform::Uuid::random(), true);
    EXPECT_TRUE(store.readLedger().sync.flight) << "another id changes nothing";
    store.resolveVoiceUpload(upload->id, true);
    ledger = store.readLedger();
    EXPECT_FALSE(ledger.sync.flight);
    // 160 of the 200 keys were sent. The 40 unsent ones remain, and 词1000 with its growth makes
    // 41.
    EXPECT_EQ(ledger.sync.pending.size(), 41u);
    EXPECT_EQ(ledger.sync.pending.at("t:词1000"), 2);
    EXPECT_EQ(ledger.sync.receipts, std::set<platform::Uuid>{upload->id});
    // A receipt stays in the ledger until it is removed by id.
    store.removeVoiceReceipts({upload->id});
    EXPECT_TRUE(store.voiceReceipts().empty());

    // Nothing pending: no upload, nothing written.
    seed([](VoiceLearningLedger& l) { l.sync.pending.clear(); });
    const auto before = std::filesystem::last_write_time(store.ledgerURL());
    EXPECT_FALSE(store.beginVoiceUpload(160));
    EXPECT_EQ(std::filesystem::last_write_time(store.ledgerURL()), before);
}

TEST_F(VoiceStoreCloud, accountsArchivesAndRequeue) {
    // This adds a term for 晨光集 along with the rule, which is why both keys show up after the
    // requeue below.
    store.addManualRule("陈光记", "晨光集");
    auto use = store.useCloudAccount("A", std::string("甲，乙"));
    EXPECT_TRUE(use.firstUse);
    EXPECT_TRUE(use.pending);
    EXPECT_FALSE(use.manualHotwords) << "a first binding publishes nothing";
    store.didPrepareVoicePull();
    // Records meant for another account than the bound one are refused with an exception, so they
    // cannot mix into this ledger. An empty batch passes whatever the account and gives the
    // default result.
    EXPECT_THROW(store.acceptVoiceRecords({Record{Record::Clear{1}}}, "B"), VoiceLearningStoreError);
    EXPECT_EQ(store.acceptVoiceRecords({}, "B"), VoiceLearningStore::AcceptedVoiceRecords{});

    use = store.useCloudAccount("B", std::nullopt);
    EXPECT_TRUE(use.firstUse) << "a fresh ledger for an account without archive";
    // An empty list, unlike the missing one at the first binding, tells the caller that this
    // account has no hotwords.
    EXPECT_EQ(use.manualHotwords, Strings{});
    EXPECT_TRUE(store.readLedger().corrections.empty());
    EXPECT_TRUE(std::filesystem::exists(store.archiveURL("A")));
    // The name has 64 characters between the prefix and the extension, whatever the length of the
    // account id.
    EXPECT_EQ(std::filesystem::path(store.archiveURL("A")).filename().string().size(),
              std::string("voice-.json").size() + 64);

    use = store.useCloudAccount("A", std::nullopt);
    EXPECT_FALSE(use.firstUse);
    EXPECT_EQ(use.manualHotwords, (Strings{"甲", "乙"}));
    auto ledger = store.readLedger();
    EXPECT_EQ(ledger.corrections.count("陈光记"), 1u) << "A's learning is back";

    // Leaves the ledger as if a batch had been interrupted, with nothing pending, so the keys
    // found afterwards come from the requeue.
    seed([](VoiceLearningLedger& l) {
        l.sync.pending.clear();
        l.sync.receipts.insert(platform::Uuid::random());
        l.sync.flight = VoiceUpload{platform::Uuid::random(), {}, {}};
    });
    store.requeueVoiceRecords();
    ledger = store.readLedger();
    EXPECT_FALSE(ledger.sync.flight);
    EXPECT_TRUE(ledger.sync.receipts.empty());
    // The records are queued again with 0, since they bring no new count.
    EXPECT_EQ(ledger.sync.pending,
              (std::map<std::string, int64_t>{{"m:乙", 0}, {"m:甲", 0}, {"r:陈光记", 0}, {"t:晨光集", 0}}))
        << "no clear key while nothing was ever cleared";
}

// Two stores exchange records through a cloud that keeps the last copy written of each key, in
// random orders of edits; when they fall quiet they hold the same learning.
TEST_F(VoiceStoreCloud, twoDevicesConverge) {
    // Four words make the two devices edit the same keys often, which is where merges happen.
    const Strings words = {"甲", "乙", "丙", "丁"};
    for (int seed = 1; seed <= 25; ++seed) {
        testing::TempDir one, two;
        VoiceLearningStore stores[] = {VoiceLearningStore(SharedStorageLocations(one.str())),
                                       VoiceLearningStore(SharedStorageLocations(two.str()))};
        std::map<std::string, std::pair<int64_t, Record>> cloud;  // key → (change number, record)
        int64_t changes = 0;
        int64_t cursors[2] = {0, 0};
        for (auto& s : stores) s.useCloudAccount("acct", std::nullopt);
        // mt19937 gives the same numbers for a seed on every platform, so the seed in a failure
        // message brings back the same choice of edits.
        std::mt19937 random(seed);
        const auto cycle = [&](int d) {
            std::vector<Record> fresh;
            for (const auto& [key, entry] : cloud)
                if (entry.first > cursors[d]) fresh.push_back(entry.second);
            // Set before the uploads below, so a device pulls its own writes again in its next
            // cycle, where an unchanged record has no effect.
            cursors[d] = changes;
            stores[d].acceptVoiceRecords(fresh, "acct");
            // Batches of three spread the changes over several uploads; the loop ends when nothing
            // is pending and no upload is returned.
            while (auto upload = stores[d].beginVoiceUpload(3)) {
                // The cloud replaces the whole record and merges nothing, so agreement rests on
                // the devices. The new number makes the record fresh for the other device.
                for (const auto& record : upload->records) cloud[record.key()] = {++changes, record};
                stores[d].resolveVoiceUpload(upload->id, true);
            }
        };
        for (int step = 0; step < 30; ++step) {
            const int d = random() % 2;
            auto& s = stores[d];
            const std::string w = words[random() % words.size()], c = words[random() % words.size()];
            switch (random() % 8) {
                case 0: s.togglePinTerm(w); break;
                case 1: s.deleteTerm(w); break;
                case 2: s.togglePinRule(w + "错"); break;
                case 3: s.deleteRule(w + "错"); break;
                case 4: s.addManualRule(w + "错", c); break;
                case 5:
                    // Reached in one step out of 32, so that learning has time to build up between
                    // clears.
                    if (random() % 4 == 0) s.clearAll();
                    break;
                default: cycle(d); break;
            }
        }
        // A merge on one device may have to travel back through the cloud to the other, so a
        // single exchange may not be enough to settle.
        for (int round = 0; round < 6; ++round) {
            cycle(0);
            cycle(1);
        }
        const auto a = stores[0].readLedger(), b = stores[1].readLedger();
        // Manual hotwords are left out because no step here edits them.
        ASSERT_EQ(a.terms, b.terms) << "seed " << seed;
        ASSERT_EQ(a.corrections, b.corrections) << "seed " << seed;
        ASSERT_EQ(a.sync.epoch, b.sync.epoch) << "seed " << seed;
        ASSERT_TRUE(a.sync.pending.empty() && b.sync.pending.empty()) << "seed " << seed;
    }
}

}  // namespace
}  // namespace pinloom

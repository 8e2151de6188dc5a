// The same cases against both record servers: the store's logic over the in-memory server and over
// a private PostgreSQL server.
#include "PinloomSync/cloud/CloudKitDatabase.h"
#include "PinloomSync/cloud/CloudKitRecordCodec.h"
#include "PinloomSync/tests/CloudTestSupport.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

using namespace pinloom;
using namespace pinloom::testing;
using Case = CloudDictionaryError::Case;

namespace {

constexpr const char* kContainer = "iCloud.mereloft.pinloom";

// The same arguments give an equal record, so a test can rebuild what it expects instead of
// keeping it. The optional fields vary with `i` so that both set and unset ones make the round
// trip: word(10) carries both, word(1) neither.
SyncableUserWord word(int i, uint64_t count = 1) {
    return SyncableUserWord("ci" + std::to_string(i), "词" + std::to_string(i), count, i % 3, 1'700'000'000.0 + i,
                            i % 5 == 0 ? std::optional<double>(1'600'000'000.0) : std::nullopt,
                            i % 2 == 0 ? std::optional<bool>(true) : std::nullopt);
}

// Runs `f` and gives the case of the CloudDictionaryError it throws; other exceptions pass through
// and fail the test.
template <typename F>
Case failureOf(F&& f) {
    try {
        f();
    } catch (const CloudDictionaryError& e) {
        return e.errorCase();
    }
    // The returned case is only a filler: the failure is already recorded, so even a test that
    // expects `invalidRecord` would not pass.
    ADD_FAILURE() << "no CloudDictionaryError";
    return Case::invalidRecord;
}

// One signed-in client. `db` works over `service`, and `account` is the identifier that `db`
// reported, which the tests hand back on each call.
struct Device {
    std::shared_ptr<CloudService> service;
    std::unique_ptr<CloudKitDatabase> db;
    std::string account;
};

// The parameter names the record server. Tests declare the backend before their devices, so the
// devices are destroyed first.
class CloudDatabaseContract : public ::testing::TestWithParam<std::string> {
protected:
    TempDir dir;

    void SetUp() override {
        processRuntimeDirectory();
        ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
        // The parameter is checked first, so the Memory cases do not ask for the PostgreSQL server
        // at all. A skip in SetUp keeps the test body from running.
        if (GetParam() == "Postgres" && !PostgresTestServer::shared().running())
            GTEST_SKIP() << "no private PostgreSQL server: " << PostgresTestServer::shared().failure();
    }

    // `retention` is how long the server remembers deletions; the default is 30 days in seconds,
    // 2,592,000.
    std::unique_ptr<CloudBackend> backend(double retention = 30 * 86400.0) {
        if (GetParam() == "Postgres") return std::make_unique<PostgresBackend>(retention);
        return std::make_unique<MemoryBackend>(retention);
    }

    // Calls with the same user and account name give two devices of one account, while another
    // user gets another account.
    static Device device(CloudBackend& backend, const std::string& user, const std::string& accountName) {
        Device d;
        d.service = backend.device(user, accountName);
        d.db = std::make_unique<CloudKitDatabase>(kContainer, d.service);
        d.account = d.db->currentAccount();
        return d;
    }

    // A device whose zone exists: the first revision call of a new account makes it.
    static Device readyDevice(CloudBackend& backend, const std::string& user, const std::string& accountName) {
        auto d = device(backend, user, accountName);
        try {
            d.db->revision(d.account);
        } catch (const CloudDictionaryError& e) {
            // `zoneDeleted` is the expected answer for a new account. Any other case is recorded
            // as a failure, but the device is still returned.
            EXPECT_EQ(e.errorCase(), Case::zoneDeleted);
        }
        return d;
    }

    // Reads from the start, page by page, until the server has no more. The optional outputs
    // receive the number of words on each page and the cursor after the last one.
    static std::vector<SyncableUserWord> fetchAll(Device& d, std::vector<int>* pageSizes = nullptr,
                                                  std::vector<uint8_t>* cursor = nullptr) {
        std::vector<SyncableUserWord> words;
        std::optional<std::vector<uint8_t>> after;
        // The bound ends the loop even if a server keeps reporting more pages.
        for (int guard = 0; guard < 1000; ++guard) {
            auto page = d.db->fetch(after, d.account);
            if (pageSizes) pageSizes->push_back(static_cast<int>(page.words.size()));
            words.insert(words.end(), page.words.begin(), page.words.end());
            after = page.cursor;
            if (!page.moreComing) break;
        }
        if (cursor) *cursor = *after;
        // Pages arrive in the server's order; sorting by key lets tests compare whole lists with
        // `==`.
        std::sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
        return words;
    }

    // Each write gets a fresh id, which later names its receipt. `deletions` and the keys of
    // `expected` are record names, not word keys; `expected` holds the copies the writer believes
    // the server has now.
    static CloudDictionaryWrite writeOf(std::vector<SyncableUserWord> words, std::vector<std::string> deletions = {},
                                        std::map<std::string, SyncableUserWord> expected = {}) {
        CloudDictionaryWrite w;
        w.id = platform::Uuid::random();
        w.words = std::move(words);
        w.deletedRecordNames = std::move(deletions);
        w.expectedWords = std::move(expected);
        return w;
    }
};

// Brings a list into the key order that `fetchAll` returns.
std::vector<SyncableUserWord> sorted(std::vector<SyncableUserWord> words) {
    std::sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return words;
}

}  // namespace

TEST_P(CloudDatabaseContract, newAccountMakesItsZoneThenHasNoRevision) {
    auto b = backend();
    auto d = device(*b, "alice", uniqueAccountName());
    // The first call reports the absent zone and makes it, so the same call on the next line
    // succeeds and finds no revision, as nothing has been committed.
    EXPECT_EQ(failureOf([&] { d.db->revision(d.account); }), Case::zoneDeleted);
    EXPECT_EQ(d.db->revision(d.account), std::nullopt);
    auto page = d.db->fetch(std::nullopt, d.account);
    EXPECT_TRUE(page.words.empty());
    EXPECT_FALSE(page.moreComing);
    EXPECT_EQ(page.policy, std::nullopt);
}

TEST_P(CloudDatabaseContract, committedWordsComeBackInPagesOfAtMost400) {
    auto b = backend();
    auto d = readyDevice(*b, "alice", uniqueAccountName());
    std::vector<SyncableUserWord> words;
    for (int i = 0; i < 900; ++i) words.push_back(word(i));
    UserDictSnapshot policy;
    // The half second shows that fractions of a time survive storage; .5 is exact in a double, so
    // the comparison below can be exact.
    policy.retired["AAAAAAAAAAAAAAAAAAAAAA=="] = 1'650'000'000.5;
    auto w = writeOf(words);
    w.policy = policy;
    auto revision = d.db->commit(w, std::nullopt, d.account);
    EXPECT_EQ(d.db->revision(d.account), revision);

    // 900 words, the state, the policy and the receipt: 903 records in all.
    std::vector<int> pageSizes;
    std::optional<UserDictSnapshot> seenPolicy;
    std::optional<std::vector<uint8_t>> after;
    std::vector<SyncableUserWord> fetched;
    for (;;) {
        auto page = d.db->fetch(after, d.account);
        pageSizes.push_back(static_cast<int>(page.words.size()));
        fetched.insert(fetched.end(), page.words.begin(), page.words.end());
        // The policy may come on any page, so it is picked up wherever it appears.
        if (page.policy) seenPolicy = page.policy;
        after = page.cursor;
        if (!page.moreComing) break;
        // A page shows words and the policy but not the state or the receipt, so this count holds
        // when those two come on the last page.
        EXPECT_EQ(page.words.size() + (page.policy ? 1 : 0), 400u);
    }
    // 903 records at 400 to a page make 400, 400 and 103.
    EXPECT_EQ(pageSizes.size(), 3u);
    EXPECT_EQ(sorted(fetched), sorted(words));
    EXPECT_EQ(seenPolicy, policy);
    // Nothing new after the last cursor.
    auto empty = d.db->fetch(after, d.account);
    EXPECT_TRUE(empty.words.empty());
    EXPECT_TRUE(empty.deletedRecordNames.empty());
}

TEST_P(CloudDatabaseContract, aCursorGivesOnlyLaterChangesAndDeletions) {
    auto b = backend();
    auto d = readyDevice(*b, "alice", uniqueAccountName());
    auto first = writeOf({word(1), word(2), word(3)});
    auto revision = d.db->commit(first, std::nullopt, d.account);
    std::vector<uint8_t> cursor;
    // Only the cursor matters here: it marks the point after the first commit.
    fetchAll(d, nullptr, &cursor);

    // Word 2 changes, word 3 is deleted and word 1 is left alone, so word 1 must not appear in the
    // next fetch.
    auto changed = word(2, 7);
    auto second = writeOf({changed}, {CloudKitRecordCodec::recordName(word(3).key)},
                          {{CloudKitRecordCodec::recordName(word(2).key), word(2)},
                           {CloudKitRecordCodec::recordName(word(3).key), word(3)}});
    // A commit names the revision it builds on and returns the new one, so commits in a row must
    // pass it along.
    revision = d.db->commit(second, revision, d.account);
    auto page = d.db->fetch(cursor, d.account);
    EXPECT_EQ(page.words, std::vector<SyncableUserWord>{changed});
    EXPECT_EQ(page.deletedRecordNames, std::vector<std::string>{CloudKitRecordCodec::recordName(word(3).key)});

    // Removed receipts show up as deletions too.
    d.db->removeReceipts({first.id, second.id}, d.account);
    // `page.cursor` is already past the second commit, which leaves just the two receipt deletions
    // to report.
    auto receipts = d.db->fetch(page.cursor, d.account);
    std::vector<std::string> names = receipts.deletedRecordNames;
    // The ids are random, so the names have no fixed order; both lists are sorted before
    // comparing.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{CloudKitDatabase::receiptID(first.id).recordName,
                                      CloudKitDatabase::receiptID(second.id).recordName};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_P(CloudDatabaseContract, aCursorFromBeforeADroppedDeletionHasExpired) {
    auto b = backend(0);  // deletions are forgotten at once
    auto d = readyDevice(*b, "alice", uniqueAccountName());
    auto revision = d.db->commit(writeOf({word(1), word(2)}), std::nullopt, d.account);
    std::vector<uint8_t> before;
    fetchAll(d, nullptr, &before);
    auto name = CloudKitRecordCodec::recordName(word(1).key);
    // With no retention the record of this deletion is dropped, so a reader still at `before`
    // could no longer learn that word 1 went.
    d.db->commit(writeOf({}, {name}, {{name, word(1)}}), revision, d.account);

    EXPECT_EQ(failureOf([&] { d.db->fetch(before, d.account); }), Case::cursorExpired);
    // Starting over works, and its cursor stays good.
    std::vector<uint8_t> fresh;
    // A full read has no need of the deletion: word 1 is simply absent.
    EXPECT_EQ(fetchAll(d, nullptr, &fresh), std::vector<SyncableUserWord>{word(2)});
    EXPECT_TRUE(d.db->fetch(fresh, d.account).words.empty());
}

TEST_P(CloudDatabaseContract, receiptsProveACommitAndGoAwayQuietly) {
    auto b = backend();
    auto d = readyDevice(*b, "alice", uniqueAccountName());
    auto w = writeOf({word(1)});
    d.db->commit(w, std::nullopt, d.account);
    EXPECT_TRUE(d.db->hasReceipt(w.id, d.account));
    EXPECT_FALSE(d.db->hasReceipt(platform::Uuid::random(), d.account));
    // An id without a receipt may stand beside a real one; the call must remove the real one and
    // not throw.
    d.db->removeReceipts({w.id, platform::Uuid::random()}, d.account);
    EXPECT_FALSE(d.db->hasReceipt(w.id, d.account));
    d.db->removeReceipts({w.id}, d.account);  // already gone
}

TEST_P(CloudDatabaseContract, ofTwoCommitsFromOneRevisionExactlyOneWins) {
    auto b = backend();
    auto accountName = uniqueAccountName();
    auto one = readyDevice(*b, "alice", accountName);
    auto two = device(*b, "alice", accountName);
    auto base = one.db->commit(writeOf({word(1)}), std::nullopt, one.account);
    // Both devices must start from the same revision, or the second commit would fail for being
    // out of date rather than for losing the race.
    ASSERT_EQ(two.db->revision(two.account), base);

    std::vector<CloudDictionaryWrite> writes{writeOf({word(10), word(11)}), writeOf({word(20), word(21)})};
    std::vector<Device*> devices{&one, &two};
    std::vector<std::optional<Case>> outcome(2);
    std::vector<bool> won(2, false);
    // Holds each thread until both have started, so that the commits overlap as far as possible.
    std::barrier start(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                devices[i]->db->commit(writes[i], base, devices[i]->account);
                won[i] = true;
            } catch (const CloudDictionaryError& e) {
                // The case is kept for the main thread to check after the join; an exception that
                // left the thread function would end the process.
                outcome[i] = e.errorCase();
            }
        });
    for (auto& t : threads) t.join();
    ASSERT_NE(won[0], won[1]) << "exactly one commit succeeds";
    int loser = won[0] ? 1 : 0;
    EXPECT_EQ(outcome[loser], Case::conflict);
    // The account must hold word 1 and both words of the winner, three in all, and neither word of
    // the loser: a refused commit leaves no part behind.
    auto expected = writes[1 - loser].words;
    expected.push_back(word(1));
    EXPECT_EQ(fetchAll(two), sorted(expected));
}

TEST_P(CloudDatabaseContract, aWordTheServerNoLongerHoldsIsAConflictAndWritesNothing) {
    auto b = backend();
    auto d = readyDevice(*b, "alice", uniqueAccountName());
    auto revision = d.db->commit(writeOf({word(1)}), std::nullopt, d.account);
    // Expects word 2 on the server, which never held it; and lacks word 1, which it holds.
    auto n2 = CloudKitRecordCodec::recordName(word(2).key);
    // The revision passed is the current one, so the conflict comes from the records themselves.
    EXPECT_EQ(failureOf([&] {
                  d.db->commit(writeOf({word(2, 5)}, {}, {{n2, word(2)}}), revision, d.account);
              }),
              Case::conflict);
    // With no entry in `expected`, the write claims that word 1 is new, which contradicts the
    // server's copy.
    EXPECT_EQ(failureOf([&] { d.db->commit(writeOf({word(1, 9)}), revision, d.account); }), Case::conflict);
    // Neither refused write may have changed a word or moved the revision.
    EXPECT_EQ(fetchAll(d), std::vector<SyncableUserWord>{word(1)});
    EXPECT_EQ(d.db->revision(d.account), revision);
}

TEST_P(CloudDatabaseContract, aCommitNotifiesTheAccountsSubscribedDevices) {
    auto b = backend();
    auto accountName = uniqueAccountName();
    auto writer = readyDevice(*b, "alice", accountName);
    auto listener = device(*b, "alice", accountName);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<CloudPush> pushes;
    listener.service->setPushHandler([&](const CloudPush& push) {
        // The handler may run on another thread while the test waits, so `pushes` is touched under
        // the lock.
        std::lock_guard lock(mutex);
        pushes.push_back(push);
        arrived.notify_all();
    });
    auto revision = writer.db->revision(writer.account);  // saves the subscription
    ASSERT_EQ(revision, std::nullopt);
    // The listening side may take a moment to start listening; commit until a notice arrives.
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool got = false;
    for (int i = 0; !got && std::chrono::steady_clock::now() < deadline; ++i) {
        // Each round adds a new word on top of the latest revision. The commit runs before the
        // lock is taken, so the handler is free to run meanwhile.
        revision = writer.db->commit(writeOf({word(i)}, {}, {}), revision, writer.account);
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so a notice that came during the commit counts
        // at once.
        got = arrived.wait_for(lock, std::chrono::milliseconds(300), [&] { return !pushes.empty(); });
    }
    // The handler refers to this test's locals, so it is cleared before they go away.
    listener.service->setPushHandler({});
    ASSERT_TRUE(got);
    // Several rounds may have sent several notices; the first is enough.
    EXPECT_EQ(pushes.front(), (CloudPush{"pinloom-user-dictionary-changes", "PinloomUserDictZone"}));
}

TEST_P(CloudDatabaseContract, anotherUserSeesNoneOfTheRecords) {
    auto b = backend();
    auto accountName = uniqueAccountName();
    auto alice = readyDevice(*b, "alice", accountName);
    alice.db->commit(writeOf({word(1), word(2)}), std::nullopt, alice.account);
    // The same account name under another login is another account with a zone of its own.
    auto bob = device(*b, "bob", accountName);
    EXPECT_NE(bob.account, alice.account);
    // Bob meets the missing zone although Alice's exists, so zones are not shared through the
    // account name.
    EXPECT_EQ(failureOf([&] { bob.db->revision(bob.account); }), Case::zoneDeleted);
    EXPECT_EQ(bob.db->revision(bob.account), std::nullopt);
    EXPECT_TRUE(fetchAll(bob).empty());
    bob.db->commit(writeOf({word(3)}), std::nullopt, bob.account);
    // Bob's commit must not show up on Alice's side either.
    EXPECT_EQ(fetchAll(alice), sorted({word(1), word(2)}));
}

// Runs each case once per server and ends its name in Memory or Postgres. Google Test expands the
// suite at start-up, so the case below is included too.
INSTANTIATE_TEST_SUITE_P(Cloud, CloudDatabaseContract, ::testing::Values("Memory", "Postgres"),
                         [](const auto& info) { return info.param; });

TEST_P(CloudDatabaseContract, repeatedUploadsOfTheSameWordsEachSucceed) {
    auto b = backend();
    auto d = readyDevice(*b, "alice", uniqueAccountName());
    std::vector<SyncableUserWord> words;
    for (int i = 0; i < 180; ++i) words.push_back(word(i));
    auto revision = d.db->commit(writeOf(words), std::nullopt, d.account);
    // Rounds 2, 3 and 4 each rewrite all 180 words on top of the previous commit.
    for (uint64_t round = 2; round < 5; ++round) {
        std::map<std::string, SyncableUserWord> expected;
        for (auto& w : words) {
            // The server's copy must be recorded before the count changes: in round 2 `expected`
            // holds count 1 while `words` goes up with count 2.
            expected[CloudKitRecordCodec::recordName(w.key)] = w;
            w.count = round;
        }
        revision = d.db->commit(writeOf(words, {}, expected), revision, d.account);
    }
    // `words` now carries count 4 from the last round, and the server must match it.
    EXPECT_EQ(fetchAll(d), sorted(words));
}

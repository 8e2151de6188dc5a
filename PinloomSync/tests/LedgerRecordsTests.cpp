/*
 * Pins down how changes to words are gathered, merged and stored. Events collect in a
 * UserWordEdit, which is then applied over a base word; LedgerReplica holds the cloud copy with
 * its index and counters; LedgerState lays the flight's edits and then the pending ones over that
 * copy to form a snapshot. The remaining tests cover compaction, size limits and the JSON form,
 * which the direct text writer has to match value for value.
 */
#include "PinloomSync/ledger/LedgerState.h"

#include "LedgerTestSupport.h"
#include "PinloomSync/cloud/CloudKitRecordCodec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pinloom {
namespace {

using ledger_test::word;
using json = nlohmann::json;
using Kind = UserDictDeltaEvent::Kind;

constexpr uint64_t kMax = SyncableUserWord::maximumCount;
// A fixed time in seconds, so that the ninety-day expiry (7,776,000 seconds) gives the same result
// in each run.
constexpr double kNow = 1'800'000'000;

UserDictDeltaEvent commit(const std::string& pinyin, const std::string& text, uint32_t n, double at,
                          std::optional<bool> learned = std::nullopt) {
    return UserDictDeltaEvent(Kind::commit, pinyin, text, n, at, learned);
}
UserDictDeltaEvent deletion(const std::string& pinyin, const std::string& text, double at) {
    return UserDictDeltaEvent(Kind::delete_, pinyin, text, 0, at);
}
// The time of the use being taken back goes in the last argument; the event's own time is just 1,
// and the tests do not look at it.
UserDictDeltaEvent retraction(const std::string& pinyin, const std::string& text, std::optional<double> of) {
    return UserDictDeltaEvent(Kind::retract, pinyin, text, 0, 1, std::nullopt, of);
}

TEST(UserWordEdit, addCollectsCommitsDeletionsAndRetractions) {
    UserWordEdit edit;
    // A retraction that does not say which use it takes back adds nothing.
    edit.add(retraction("ni", "你", std::nullopt));
    EXPECT_TRUE(edit.empty());

    edit.add(commit("ni", "你", 2, 50, true));
    // Three below the maximum, the next commit of 5 would overshoot by 2, so the count has to stop
    // at kMax. That commit is also older, 40 against 50, and must not move lastUsedAt back.
    edit.delta->count = kMax - 3;
    edit.add(commit("ni", "你", 5, 40, true));
    EXPECT_EQ(edit.delta->count, kMax);
    EXPECT_EQ(edit.delta->lastUsedAt, 50);
    EXPECT_EQ(edit.delta->isLearned, true);
    // One commit that is not learned clears the flag for the whole edit, and a later learned one
    // does not bring it back.
    edit.add(commit("ni", "你", 1, 60, false));
    EXPECT_EQ(edit.delta->isLearned, false);
    edit.add(commit("ni", "你", 1, 61, true));
    EXPECT_EQ(edit.delta->isLearned, false);

    // The later deletion time wins whatever the order of arrival.
    edit.add(deletion("ni", "你", 200));
    edit.add(deletion("ni", "你", 100));
    EXPECT_EQ(edit.delta->deletedAt, 200);
    edit.add(retraction("ni", "你", 61));
    EXPECT_EQ(edit.retractions, (std::vector<double>{61}));
}

TEST(UserWordEdit, appliedDropsUsesBeforeTheLatestDeletion) {
    const auto base = word("ni", "你", 3, 40, std::nullopt, true, 2);
    UserWordEdit empty;
    EXPECT_EQ(empty.applied(base), base);
    EXPECT_EQ(empty.applied(std::nullopt), std::nullopt);

    // All uses end at 50, before the deletion at 100, so the base keeps its count of 3 and its
    // time of 40 and only gains the mark.
    UserWordEdit early;
    early.add(commit("ni", "你", 4, 50));
    early.add(deletion("ni", "你", 100));
    auto r = early.applied(base);
    EXPECT_EQ(r->deletedAt, 100);
    EXPECT_EQ(r->count, 3u);
    EXPECT_EQ(r->lastUsedAt, 40);

    // The delta keeps one sum and one latest time. With a use at 150, after the deletion, the
    // whole sum counts again, the four early uses included: 3 + 4 + 1 = 8.
    early.add(commit("ni", "你", 1, 150));
    r = early.applied(base);
    EXPECT_TRUE(r->isActive());
    EXPECT_EQ(r->count, 8u);
    EXPECT_EQ(r->lastUsedAt, 150);
    EXPECT_EQ(r->importedCount, 2u);

    // The same rule holds against a mark already in the base: uses up to 200 do not change a word
    // deleted at 300.
    UserWordEdit late;
    late.add(commit("ni", "你", 4, 200));
    auto deleted = word("ni", "你", 3, 40, 300);
    EXPECT_EQ(late.applied(deleted), deleted);

    // A seed is merged and not added: 9 against the base's 3 gives 9, not 12, and the base's
    // spelling of the pinyin stays. Without a base the seed itself is the result.
    UserWordEdit seeded;
    seeded.seed = word("NI", "你", 9, 10);
    EXPECT_EQ(seeded.applied(std::nullopt), seeded.seed);
    EXPECT_EQ(seeded.applied(base)->count, 9u);
    EXPECT_EQ(seeded.applied(base)->pinyin, "ni");

    // Taking back the use at 40 lowers the count from 3 to 2. With no base there is nothing to
    // lower, and no word is created.
    UserWordEdit retract;
    retract.retractions = std::vector<double>{40};
    EXPECT_EQ(retract.applied(std::nullopt), std::nullopt);
    EXPECT_EQ(retract.applied(base)->count, 2u);
}

TEST(LedgerReplica, applyKeepsIndexAndCountersCurrent) {
    LedgerReplica r;
    // A removal also clears a legacy name for which the replica holds no word.
    r.legacyRecordNames = {"uw_unknown"};
    r.apply({}, {"uw_unknown"}, std::nullopt);
    EXPECT_TRUE(r.legacyRecordNames.empty());
    EXPECT_EQ(r.activeWordCount, 0);

    // The @bg: entry counts as a bigram and the other two as words, while @en:ok is counted a
    // second time as short English.
    r.apply({word("a", "啊", 1, 10), word("@bg:前", "后", 1, 10), word("@en:ok", "ok", 1, 10)}, {}, std::nullopt);
    EXPECT_EQ(r.activeWordCount, 2);
    EXPECT_EQ(r.activeBigramCount, 1);
    EXPECT_EQ(r.shortEnglishCount, 1);
    // Words are stored by record name and indexed by key, so both maps have to follow each change.
    EXPECT_TRUE(r.words.count(CloudKitRecordCodec::recordName("a:啊")));
    EXPECT_TRUE(r.wordsByKey.count("a:啊"));

    // Starting from 50 shows that a new mark at 20 lowers the earliest deletion time. The word
    // replaces its active version, so one counter falls as the other rises.
    r.earliestDeletedAt = 50;
    r.apply({word("a", "啊", 1, 10, 20)}, {}, std::nullopt);
    EXPECT_EQ(r.activeWordCount, 1);
    EXPECT_EQ(r.deletedCount, 1);
    EXPECT_EQ(r.earliestDeletedAt, 20);

    UserDictSnapshot policy;
    policy.retired["x"] = 1;
    r.apply({}, {}, policy);
    EXPECT_EQ(r.policy, policy);
    // Passing no policy keeps the stored one instead of clearing it.
    r.apply({}, {CloudKitRecordCodec::recordName("a:啊")}, std::nullopt);
    EXPECT_EQ(r.policy, policy);
    EXPECT_EQ(r.deletedCount, 0);
    EXPECT_FALSE(r.wordsByKey.count("a:啊"));

    // Counters kept step by step must equal those counted afresh from the words.
    auto rebuilt = r;
    rebuilt.rebuildIndex();
    EXPECT_EQ(rebuilt.activeWordCount, r.activeWordCount);
    EXPECT_EQ(rebuilt.shortEnglishCount, r.shortEnglishCount);
}

// Missing, null and unknown fields are tolerated in the ledger and its replica, but a flight
// without its policy is refused.
TEST(LedgerState, jsonFormIsLenientOnReadingAndExactOnWriting) {
    EXPECT_EQ(json::parse("{}").get<LedgerState>(), LedgerState());
    EXPECT_EQ(json::parse("{}").get<LedgerReplica>(), LedgerReplica());
    EXPECT_EQ(json::parse("{}").get<UserWordEdit>(), UserWordEdit());
    EXPECT_EQ(json::parse(R"({"cloud":{"cursor":null},"account":null,"x":1})").get<LedgerState>(), LedgerState());
    EXPECT_THROW(json::parse(R"({"id":"00000000-0000-0000-0000-000000000001","edits":{}})").get<UserDictFlight>(),
                 json::exception);

    json fresh = LedgerState();
    for (const char* absent : {"account", "rebuilding", "flight"}) EXPECT_FALSE(fresh.contains(absent)) << absent;
    EXPECT_EQ(fresh["migratedLegacyCloud"], false);

    LedgerState s;
    s.account = "acct";
    s.cloud.apply({word("a", "啊", 2, 10.123456789012345), word("b", "吧", 1, 5, 7)}, {}, std::nullopt);
    s.cloud.cursor = std::vector<uint8_t>{0, 1, 255};
    s.cloud.legacyRecordNames = {"uw_x"};
    // An empty replica that is present must not come back as an absent one.
    s.rebuilding = LedgerReplica();
    s.pending["c:才"].add(commit("c", "才", 1, 3));
    s.pending["c:才"].retractions = std::vector<double>{3};
    s.pendingPolicy.retired["f"] = 9;
    s.flight = UserDictFlight{platform::Uuid::random(), {{"d:的", UserWordEdit{word("d", "的", 1, 1), {}, {}}}}, {}};
    s.confirmedReceipts = {platform::Uuid::random()};
    s.appliedImports = {"1-a.json", "bg:2-b.json"};
    s.migratedLegacyCloud = true;
    s.stagedBigrams["@bg:前:后"] = word("@bg:前", "后", 1, 4);
    auto decoded = json::parse(json(s).dump()).get<LedgerState>();
    EXPECT_EQ(decoded, s);
    EXPECT_EQ(decoded.cloud.activeWordCount, 1);
    EXPECT_EQ(decoded.cloud.deletedCount, 1);

    // Leniency ends at wrong types and broken values: a number is not taken for a boolean, and an
    // incomplete word fails the whole ledger.
    for (const char* bad : {R"({"cloud":{"cursor":"***"}})", R"({"confirmedReceipts":["nope"]})",
                            R"({"pending":{"k":{"retractions":"x"}}})", R"({"migratedLegacyCloud":1})",
                            R"({"cloud":{"words":{"n":{"key":"a"}}}})", R"({"pendingPolicy":{"words":[]}})"})
        EXPECT_THROW(json::parse(bad).get<LedgerState>(), json::exception) << bad;
}

TEST(LedgerState, snapshotCompactsOnlyWhenTheLedgerNeedsIt) {
    LedgerState s;
    EXPECT_EQ(s.snapshot(kNow), UserDictSnapshot());

    // An expired deletion mark in the cloud copy forces compaction even with nothing pending.
    s.cloud.apply({word("a", "啊", 1, 1, kNow - 7'776'001)}, {}, std::nullopt);
    // combinedSnapshot only merges and still shows the mark, which is one second past ninety days.
    // snapshot compacts it away and leaves one entry in retired.
    EXPECT_TRUE(s.combinedSnapshot().words.count("a:啊"));
    auto view = s.snapshot(kNow);
    EXPECT_FALSE(view.words.count("a:啊"));
    EXPECT_EQ(view.retired.size(), 1u);

    // Pending edits are applied over the cloud copy, the flight's first.
    LedgerState t;
    t.cloud.apply({word("b", "吧", 1, 10)}, {}, std::nullopt);
    t.flight = UserDictFlight{platform::Uuid::random(), {}, {}};
    t.flight->edits["b:吧"].add(commit("b", "吧", 2, 20));
    t.pending["b:吧"].add(deletion("b", "吧", 30));
    auto combined = t.combinedSnapshot();
    // The cloud's 1 plus the flight's 2 makes 3. The pending deletion at 30 is later than the last
    // use at 20, so its mark stands and the count is kept.
    EXPECT_EQ(combined.words.at("b:吧").count, 3u);
    EXPECT_EQ(combined.words.at("b:吧").deletedAt, 30);
}

TEST(LedgerState, shortEnglishRecordsAreStagedForDeletion) {
    LedgerState s;
    s.cloud.apply({word("a", "啊", 1, 10)}, {}, std::nullopt);
    EXPECT_FALSE(s.stageShortEnglishWordDeletions(kNow));
    EXPECT_TRUE(s.pending.empty());

    // The last use lies 500 seconds ahead of kNow. A mark at kNow would be older than that use, so
    // the mark takes the time of the use instead. The @raw:hi word exists only in pending, was
    // last used at 5, and gets kNow.
    s.cloud.apply({word("@en:ok", "ok", 1, kNow + 500)}, {}, std::nullopt);
    s.pending["@raw:hi:hi"].add(commit("@raw:hi", "hi", 1, 5));
    EXPECT_TRUE(s.stageShortEnglishWordDeletions(kNow));
    auto view = s.combinedSnapshot();
    EXPECT_FALSE(view.words.at("@en:ok:ok").isActive());
    EXPECT_EQ(view.words.at("@en:ok:ok").deletedAt, kNow + 500);
    EXPECT_EQ(view.words.at("@raw:hi:hi").deletedAt, kNow);
}

TEST(LedgerState, pendingAndStagedPairsStayBounded) {
    LedgerState s;
    for (size_t i = 0; i < LedgerState::pendingLimit; ++i)
        s.pending["w" + std::to_string(i) + ":字"].add(deletion("w" + std::to_string(i), "字", 1));
    // Being exactly at the limit is allowed; compaction starts with one edit more.
    s.compactPending(kNow);
    EXPECT_EQ(s.pending.size(), LedgerState::pendingLimit);
    s.pending["x:字"].add(deletion("x", "字", 1));
    s.compactPending(kNow);
    EXPECT_TRUE(s.pending.empty());  // every deletion mark was older than ninety days
    EXPECT_EQ(s.pendingPolicy.retired.size(), 1000u);

    LedgerState t;
    for (size_t i = 0; i < LedgerState::stagedBigramLimit; ++i) {
        // Starting at 100000 keeps the numbers equally long, so that 099999 below sorts before
        // them all.
        auto key = "@bg:前:" + std::to_string(100000 + i);
        t.stagedBigrams[key] = word("@bg:前", std::to_string(100000 + i), 1, 10);
    }
    t.trimStagedBigramsIfNeeded();
    EXPECT_EQ(t.stagedBigrams.size(), LedgerState::stagedBigramLimit);
    t.stagedBigrams["@bg:前:099999"] = word("@bg:前", "099999", 1, 10);  // ties with all, smallest key
    t.trimStagedBigramsIfNeeded();
    EXPECT_EQ(t.stagedBigrams.size(), LedgerState::stagedBigramLimit);
    EXPECT_FALSE(t.stagedBigrams.count("@bg:前:099999"));
}

}  // namespace
}  // namespace pinloom

namespace pinloom {
namespace {

// The direct writer is compared with the JSON document after parsing, so spacing and key order may
// differ but no value may.
TEST(LedgerState, directTextEqualsTheDocument) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 50; ++round) {
        LedgerState s;
        auto a = ledger_test::randomSnapshot(rng), b = ledger_test::randomSnapshot(rng);
        for (const auto& [key, w] : a.words) s.cloud.apply({w}, {}, std::nullopt);
        s.cloud.policy = b;
        // The conditions on round mix the optional parts: round 9 has a cursor, an account and a
        // flight, while round 12 has a flight and a rebuilding replica but neither cursor nor
        // account.
        if (round % 2) s.cloud.cursor = std::vector<uint8_t>(size_t(round), uint8_t(round));
        for (const auto& [key, w] : b.words) s.pending[key].seed = w;
        // Quotes, backslashes and control characters need escaping in keys as well as in values,
        // and the very small and very large numbers must come back exactly.
        s.pending["q\"\\\n\t\x01:é"].delta = ledger_test::word("q", "\"\\\n\t\x01 é", 1, 0.1 * round, 1e-300);
        s.pending["r:r"].retractions = std::vector<double>{1.5, 1e20};
        s.pendingPolicy = a;
        if (round % 3 == 0) s.flight = UserDictFlight{platform::Uuid::random(), s.pending, b};
        if (round % 4 == 0) s.rebuilding = s.cloud;
        s.account = round % 2 ? std::optional<std::string>("k/+=") : std::nullopt;
        s.confirmedReceipts = {platform::Uuid::random()};
        s.appliedImports = {"a", "b"};
        s.stagedBigrams = b.words;
        auto text = encodeLedgerText(s);
        ASSERT_EQ(nlohmann::json::parse(text), nlohmann::json(s)) << text;
        ASSERT_EQ(nlohmann::json::parse(text).get<LedgerState>(), s);
    }
    LedgerState bad;
    // The byte FF never occurs in UTF-8, so the writer has to throw rather than produce text that
    // cannot be read back.
    bad.pending["x"].seed = ledger_test::word("x", "\xFF", 1, 1);
    EXPECT_THROW(encodeLedgerText(bad), LedgerTextError);
}

}  // namespace
}  // namespace pinloom

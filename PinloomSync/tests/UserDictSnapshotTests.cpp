/*
 * Checks the rules by which copies of a user dictionary come together: merging, compaction with
 * its size limits, and the JSON form. Compaction removes words but leaves summaries behind, and
 * several cases merge an old copy in again and compact once more to see that those summaries keep
 * the word out. The remaining cases cover the record names, base64 and nesting limit of the helper
 * functions.
 */
#include "PinloomSync/records/UserDictSnapshot.h"

#include "LedgerTestSupport.h"
#include "PinloomSync/cloud/CloudKitRecordCodec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pinloom {
namespace {

using ledger_test::randomSnapshot;
using ledger_test::word;
using json = nlohmann::json;

constexpr double kNow = 1'800'000'000;
// 90 * 86,400 seconds.
constexpr double kNinetyDays = 7'776'000;

// Takes the first snapshot by value, so the operands stay unchanged and can be used again in the
// next comparison.
UserDictSnapshot merged(UserDictSnapshot a, const UserDictSnapshot& b) {
    a.merge(b);
    return a;
}

TEST(UserDictSnapshot, mergeIsCommutativeAssociativeAndIdempotent) {
    std::mt19937_64 rng(20261231);
    for (int round = 0; round < 400; ++round) {
        auto a = randomSnapshot(rng), b = randomSnapshot(rng), c = randomSnapshot(rng);
        ASSERT_EQ(merged(a, b), merged(b, a)) << round;
        ASSERT_EQ(merged(merged(a, b), c), merged(a, merged(b, c))) << round;
        ASSERT_EQ(merged(a, a), a) << round;
        auto ab = merged(a, b);
        // Merging in a part that is already contained must add nothing, so receiving the same
        // snapshot twice does no harm.
        ASSERT_EQ(merged(ab, b), ab) << round;
        // Compaction after merging does not depend on the order either.
        auto ba = merged(b, a);
        // Limits of three words and one pair are low enough to make evictions likely, where an
        // order dependence would show.
        ab.compact(100, 3, 1, true);
        ba.compact(100, 3, 1, true);
        ASSERT_EQ(ab, ba) << round;
    }
}

TEST(UserDictSnapshot, mergeKeepsTheGreaterSummaries) {
    UserDictSnapshot a, b;
    a.retired["f"] = 10;
    b.retired["f"] = 20;
    b.retired["g"] = 5;
    a.evictionCutoffs[3] = {50, "b"};
    b.evictionCutoffs[3] = {50, "a"};
    b.evictionCutoffs[4] = {1, "z"};
    a.merge(b);
    EXPECT_EQ(a.retired, (std::map<std::string, double>{{"f", 20}, {"g", 5}}));
    // The times are equal, so the key decides, and "b" is greater than "a".
    EXPECT_EQ(a.evictionCutoffs.at(3), (UserDictSnapshot::LastUse{50, "b"}));
    EXPECT_EQ(a.evictionCutoffs.at(4), (UserDictSnapshot::LastUse{1, "z"}));
}

TEST(UserDictSnapshot, compactingAnEmptySnapshotChangesNothing) {
    UserDictSnapshot s;
    // The result tells whether anything was changed.
    EXPECT_FALSE(s.compact(kNow, 30000, 10000, true));
    EXPECT_EQ(s, UserDictSnapshot());
}

TEST(UserDictSnapshot, tombstonesRetireStrictlyAfterNinetyDaysAndStayForgotten) {
    UserDictSnapshot s;
    // Exactly ninety days old is still kept; one second more, as in the next line, retires the
    // deletion.
    s.merge(word("a", "甲", 1, 10, kNow - kNinetyDays));
    s.merge(word("b", "乙", 1, 10, kNow - kNinetyDays - 1));
    s.merge(word("c", "丙", 1, kNow, kNow - kNinetyDays - 100));  // used again after its deletion: live
    EXPECT_TRUE(s.compact(kNow, 30000, 10000, true));
    EXPECT_TRUE(s.words.count("a:甲"));
    EXPECT_FALSE(s.words.count("b:乙"));
    EXPECT_TRUE(s.words.count("c:丙"));
    ASSERT_EQ(s.retired.size(), 1u);
    // The word itself is gone, and only its fingerprint and deletion time remain.
    EXPECT_EQ(s.retired.at(UserDictSnapshot::fingerprint("b:乙")), kNow - kNinetyDays - 1);

    const double retiredAt = kNow - kNinetyDays - 1;
    auto stale = s;
    // A last use at the very moment of the retired deletion does not bring the word back, however
    // high its count. Compaction returns true because it had to remove the word again.
    stale.merge(word("b", "乙", 9, retiredAt));
    EXPECT_TRUE(stale.compact(kNow, 30000, 10000, true));
    EXPECT_FALSE(stale.words.count("b:乙"));

    auto reused = s;
    // One second later counts as a new use, so the word stays and compaction finds nothing to do.
    reused.merge(word("b", "乙", 9, retiredAt + 1));
    EXPECT_FALSE(reused.compact(kNow, 30000, 10000, true));
    EXPECT_TRUE(reused.words.count("b:乙"));
}

TEST(UserDictSnapshot, wordLimitEvictsLeastRecentByKeyAndRemembersTheCutoff) {
    UserDictSnapshot s;
    for (int i = 0; i < 5; ++i) s.merge(word("w" + std::to_string(i), "字", 1, 100 + i));
    s.merge(word("a", "字", 1, 100));  // ties with w0 on time, smaller key
    for (int i = 0; i < 3; ++i) s.merge(word("x" + std::to_string(i), "废", 1, 1, 5));  // tombstones never count
    // Six live words against a limit of five, so one must go. "a:字" and "w0:字" share the oldest
    // time, 100, and the smaller key loses.
    EXPECT_TRUE(s.compact(200, 5, 10, true));
    EXPECT_FALSE(s.words.count("a:字"));
    EXPECT_TRUE(s.words.count("w0:字"));
    // Five live words and the three tombstones, which are not evicted.
    EXPECT_EQ(s.words.size(), 5u + 3u);
    ASSERT_EQ(s.evictionCutoffs.size(), 1u);
    const auto& [bucket, cutoff] = *s.evictionCutoffs.begin();
    EXPECT_GE(bucket, 0);
    EXPECT_LT(bucket, 32);
    // The cutoff records the evicted word's own time and key, so anything up to and including that
    // position counts as evicted.
    EXPECT_EQ(cutoff, (UserDictSnapshot::LastUse{100, "a:字"}));

    // Comes back with a higher count but the same last use, which is exactly the cutoff. The count
    // does not matter, and it is removed again.
    s.merge(word("a", "字", 7, 100));
    EXPECT_TRUE(s.compact(200, 5, 10, true));
    EXPECT_FALSE(s.words.count("a:字"));
    s.merge(word("a", "字", 7, 101));
    // Last use 101 lies past the cutoff, and the limit is now 6, so all six live words fit and
    // nothing changes.
    EXPECT_TRUE(s.compact(200, 6, 10, true) == false);
    EXPECT_TRUE(s.words.count("a:字"));
}

TEST(UserDictSnapshot, pairLimitEvictsWithoutCutoffs) {
    UserDictSnapshot s;
    for (int i = 0; i < 4; ++i) s.merge(word("@bg:前", "后" + std::to_string(i), 1, 10 + i));
    s.merge(word("w", "字", 1, 1));
    // Four pairs against a pair limit of three, so the oldest, used at 10, goes. Three pairs and
    // the one word remain, and words do not use up the pair limit.
    EXPECT_TRUE(s.compact(200, 10, 3, true));
    EXPECT_FALSE(s.words.count("@bg:前:后0"));
    EXPECT_EQ(s.words.size(), 4u);
    EXPECT_TRUE(s.evictionCutoffs.empty());
}

TEST(UserDictSnapshot, trimsRetiredSummariesToTheNewestThousand) {
    UserDictSnapshot s;
    for (int i = 0; i < 1000; ++i) s.retired["f" + std::to_string(i)] = 10 + i;
    // Exactly 1000 is within the limit.
    EXPECT_FALSE(s.trimRetiredSummaries());
    s.retired["a"] = 10;  // ties with "f0", smaller fingerprint
    EXPECT_TRUE(s.trimRetiredSummaries());
    EXPECT_EQ(s.retired.size(), 1000u);
    EXPECT_FALSE(s.retired.count("a"));
    EXPECT_TRUE(s.retired.count("f0"));
}

TEST(UserDictSnapshot, fingerprintsAreTwentyFourCharacters) {
    for (const char* key : {"", "a:啊", "@bg:你好:世界"}) {
        auto fp = UserDictSnapshot::fingerprint(key);
        EXPECT_EQ(fp.size(), 24u);
        // Sixteen bytes in base64 make 24 characters, the last two of them padding.
        EXPECT_EQ(fp.substr(22), "==");
    }
    EXPECT_EQ(UserDictSnapshot::fingerprint("abc"), "ungWv48Bz+pBQUDeXa4iIw==");
}

TEST(UserDictSnapshot, jsonFormSortsWordsAndOmitsEmptyCutoffs) {
    UserDictSnapshot s;
    s.merge(word("zz", "字", 2, 1.25));
    // 0.1 has no exact binary form, and 3.0000000000000004 is the next double above 3. Writing too
    // few digits would turn either into another number and break the comparison below.
    s.merge(word("aa", "啊", 1, 0.1, 3.0000000000000004, true));
    s.retired["fp"] = 12.5;
    json j = s;
    ASSERT_EQ(j["words"].size(), 2u);
    EXPECT_EQ(j["words"][0]["key"], "aa:啊");
    EXPECT_FALSE(j.contains("evictionCutoffs"));
    EXPECT_EQ(json::parse(j.dump()).get<UserDictSnapshot>(), s);  // times survive the text exactly

    s.evictionCutoffs[7] = {9.5, "k"};
    j = s;
    // JSON object keys are strings, so bucket 7 is written as "7" and turned back into a number on
    // reading.
    EXPECT_EQ(j["evictionCutoffs"]["7"], (json{{"time", 9.5}, {"key", "k"}}));
    EXPECT_EQ(json::parse(j.dump()).get<UserDictSnapshot>(), s);
}

TEST(UserDictSnapshot, decodingRules) {
    // Only JSON exceptions count as a refusal. Any other exception escapes and fails the test.
    auto decodes = [](const char* text) {
        try {
            json::parse(text).get<UserDictSnapshot>();
            return true;
        } catch (const json::exception&) {
            return false;
        }
    };
    EXPECT_TRUE(decodes(R"({"words":[],"retired":{}})"));
    // Unknown fields are ignored, and a null evictionCutoffs reads like an absent one. The other
    // two fields are required.
    EXPECT_TRUE(decodes(R"({"retired":{},"words":[],"other":1,"evictionCutoffs":null})"));
    EXPECT_FALSE(decodes(R"({"words":[]})"));
    EXPECT_FALSE(decodes(R"({"retired":{}})"));
    EXPECT_FALSE(decodes(R"({"words":{},"retired":{}})"));
    EXPECT_FALSE(decodes(R"({"words":[],"retired":{"f":"x"}})"));
    EXPECT_FALSE(decodes(R"({"words":[],"retired":{},"evictionCutoffs":{"x":{"time":1,"key":"k"}}})"));
    EXPECT_FALSE(decodes(R"({"words":[],"retired":{},"evictionCutoffs":{"1":{"time":1}}})"));
    EXPECT_FALSE(decodes(R"([])"));

    auto s = json::parse(R"({"words":[
        {"key":"a:啊","pinyin":"a","text":"啊","count":2,"lastUsedAt":5},
        {"key":"a:啊","pinyin":"a","text":"啊","count":7,"lastUsedAt":3,"deletedAt":4}],"retired":{}})")
                 .get<UserDictSnapshot>();
    // Entries with one key are merged field by field and do not replace each other: count 7 and
    // deletion 4 come from the second, last use 5 from the first.
    ASSERT_EQ(s.words.size(), 1u);
    EXPECT_EQ(s.words.at("a:啊").count, 7u);
    EXPECT_EQ(s.words.at("a:啊").lastUsedAt, 5);
    EXPECT_EQ(s.words.at("a:啊").deletedAt, 4);
}

TEST(UserDictSnapshot, randomTextNeverCrashesTheReader) {
    std::mt19937_64 rng(7);
    UserDictSnapshot base = randomSnapshot(rng, 6);
    base.evictionCutoffs[2] = {1, "k"};
    const std::string seed = json(base).dump();
    for (int i = 0; i < 3000; ++i) {
        std::string text = seed;
        // Starting from valid text and changing one to four places gets past the first characters
        // far more often than pure noise would.
        int edits = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
            switch (rng() % 3) {
                case 0: text[at] = char(rng() % 128); break;
                case 1: text.erase(at, 1 + rng() % 8); break;
                default: text.insert(at, 1, "{}[]\",:0-e"[rng() % 10]); break;
            }
        }
        try {
            auto s = json::parse(text).get<UserDictSnapshot>();
            // Text that still decodes must also survive compaction, with limits low enough to
            // reach the eviction code.
            s.compact(kNow, 2, 1, true);
        } catch (const json::exception&) {}
    }
}

TEST(CloudKitRecordCodec, recordNamesAndHex) {
    EXPECT_EQ(CloudKitRecordCodec::recordName("abc"),
              "uw_ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(CloudKitRecordCodec::lowercaseHex(ledger_coding::sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // "é" precomposed and as "e" with a combining accent.
    EXPECT_NE(CloudKitRecordCodec::recordName("\xC3\xA9"), CloudKitRecordCodec::recordName("e\xCC\x81"));
    EXPECT_EQ(CloudKitRecordCodec::voiceRecordName("t:\xC3\xA9"), CloudKitRecordCodec::voiceRecordName("t:e\xCC\x81"));
    EXPECT_EQ(CloudKitRecordCodec::voiceRecordName("clear").rfind("voice_v1_", 0), 0u);
    // Nine characters of prefix and 64 hex digits.
    EXPECT_EQ(CloudKitRecordCodec::voiceRecordName("clear").size(), 9u + 64u);
}

TEST(LedgerCoding, base64IsStrict) {
    using ledger_coding::base64Decode;
    using ledger_coding::base64Encode;
    // Lengths 0 to 6 cover each possible remainder modulo 3, and so each amount of padding.
    for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        auto encoded = base64Encode(bytes);
        EXPECT_EQ(base64Decode(encoded), bytes) << text;
    }
    EXPECT_EQ(base64Encode(std::vector<uint8_t>{'f', 'o'}), "Zm8=");
    // Refused in turn: missing padding, leftover bits that are not zero ("9" in place of "8"), too
    // much padding, a space, data after the padding, and characters outside the alphabet.
    for (const char* bad : {"Zm8", "Zm9=", "Z===", "Zm 8", "Zm8=Zm8=", "****"}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace pinloom

namespace pinloom {
namespace {

TEST(LedgerCoding, documentsNestedTooDeeplyAreRefused) {
    auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    // 64 levels are the deepest accepted, and 65 must fail as a parse error.
    EXPECT_NO_THROW(ledger_coding::parseDocument(nested(64)));
    EXPECT_THROW(ledger_coding::parseDocument(nested(65)), nlohmann::json::parse_error);
    // Brackets inside strings do not count.
    EXPECT_NO_THROW(ledger_coding::parseDocument("[\"" + std::string(100, '[') + "\\\"\"]"));
    // This variant reports broken text through an empty result instead of an exception.
    EXPECT_FALSE(ledger_coding::parseDocumentIfValid("{\"a\":"));
}

}  // namespace
}  // namespace pinloom

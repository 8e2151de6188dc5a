/*
 * Pins down the value types that personal words are stored and exchanged in: the word record, the
 * logged event and the usage pair used for ordering. Constructors normalise readings and clamp
 * counts, while decoding from JSON keeps readings as stored and rejects wrong types. The record's
 * state is a pair of counts plus the times of last use and deletion; increment, delete, retract
 * and merge all work on these, and a word is active only while its last use is later than its
 * deletion.
 */
#include "PinloomCore/dict/CandidateUsage.h"
#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pinloom;
using nlohmann::json;

namespace {
constexpr uint64_t maxCount = SyncableUserWord::maximumCount;
}

TEST(SyncableUserWord, normalisesReadingAndClampsCounts) {
    SyncableUserWord word("Ni Hao", "你好", UINT64_MAX, 7, 10.0);
    EXPECT_EQ(word.pinyin, "nihao");
    EXPECT_EQ(word.key, "nihao:你好");
    EXPECT_EQ(word.count, maxCount);
    // The imported count is kept apart from the device's own count and is not part of the clamp,
    // so the total may exceed maxCount, here by 7.
    EXPECT_EQ(word.totalCount(), maxCount + 7);
    // withKey() takes the key and reading exactly as given, without lower-casing or removing
    // spaces, but still clamps the count.
    auto kept = SyncableUserWord::withKey("K", "Ni Hao", "t", UINT64_MAX, 0, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(kept.key, "K");
    EXPECT_EQ(kept.pinyin, "Ni Hao");
    EXPECT_EQ(kept.count, maxCount);

    EXPECT_EQ(SyncableUserWord::bigramPinyin("New York"), "@bg:newyork");
    SyncableUserWord pair(SyncableUserWord::bigramPinyin("今天"), "天气");
    EXPECT_TRUE(pair.isBigramEntry());
    EXPECT_EQ(pair.bigramPreviousWord(), "今天");
    EXPECT_EQ(pair.key, "@bg:今天:天气");
    // A pair reading with nothing after the prefix has no previous word, and neither has an
    // ordinary reading.
    EXPECT_EQ(SyncableUserWord("@bg:", "x").bigramPreviousWord(), std::nullopt);
    EXPECT_EQ(SyncableUserWord("nihk", "x").bigramPreviousWord(), std::nullopt);
}

TEST(SyncableUserWord, displayReadingAndShortEnglish) {
    struct Row {
        const char* pinyin;
        const char* text;
        const char* display;
        bool shortEnglish;
    };
    // The prefix decides both answers. "ok" is a short English word under @en: but not under nihk
    // or @bg:, and the two-letter "ab" under @raw: counts as one too. "@emoji" must match in full,
    // so "@emojix" is shown unchanged like an ordinary reading.
    for (const Row& row : std::vector<Row>{
             {"@emoji", "😀", "表情", false},
             {"@bg:今天", "天气", "搭配 今天", false},
             {"@bg:", "ok", "搭配 ", false},
             {"@en:he", "hello", "英文", false},
             {"@en:ok", "ok", "英文", true},
             {"@raw:abc", "ab", "原码 abc", true},
             {"nihk", "ok", "nihk", false},
             {"@emojix", "😀", "@emojix", false},
         }) {
        SyncableUserWord word(row.pinyin, row.text);
        EXPECT_EQ(word.displayReading(), row.display) << row.pinyin;
        EXPECT_EQ(word.isShortEnglishWord(), row.shortEnglish) << row.pinyin;
    }
}

TEST(SyncableUserWord, incrementDeleteAndRetract) {
    SyncableUserWord word("nihk", "你好", maxCount - 2, 0, 100);
    // maxCount - 2 + 5 would pass the limit and is clamped. The use at 50 is older than the
    // recorded 100, so the last use does not move back.
    word.increment(5, 50);
    EXPECT_EQ(word.count, maxCount);
    EXPECT_EQ(word.lastUsedAt, 100);

    // Deleted at 80 but used again at 100, so the word is active. The deletion time only moves
    // forward: 60 is ignored, 120 is taken and ends the activity.
    SyncableUserWord deleted("nihk", "你好", 1, 0, 100, 80.0);
    EXPECT_TRUE(deleted.isActive());
    deleted.markDeleted(60);
    EXPECT_EQ(deleted.deletedAt, 80.0);
    deleted.markDeleted(120);
    EXPECT_EQ(deleted.deletedAt, 120.0);
    EXPECT_FALSE(deleted.isActive());

    struct Row {
        const char* name;
        SyncableUserWord before;
        double at;
        uint64_t count;
        std::optional<double> deletedAt;
    };
    // A retract takes back one use if there is one and its time is after the deletion and no later
    // than the last use. When that leaves a learned word with no uses at all, the word is also
    // marked deleted, at its last use (100) and not at the retract time (90). Imported uses, an
    // explicit commit or an unknown origin prevent that mark.
    std::vector<Row> rows = {
        {"no uses", SyncableUserWord("a", "b", 0, 0, 100, std::nullopt, true), 100, 0, std::nullopt},
        {"at deletion", SyncableUserWord("a", "b", 3, 0, 100, 50.0, true), 50, 3, 50.0},
        {"after last use", SyncableUserWord("a", "b", 3, 0, 100, std::nullopt, true), 101, 3, std::nullopt},
        {"at last use", SyncableUserWord("a", "b", 3, 0, 100, std::nullopt, true), 100, 2, std::nullopt},
        {"learned to zero", SyncableUserWord("a", "b", 1, 0, 100, std::nullopt, true), 90, 0, 100.0},
        {"learned, later deletion", SyncableUserWord("a", "b", 1, 0, 100, 150.0, true), 90, 1, 150.0},
        {"learned, earlier deletion", SyncableUserWord("a", "b", 1, 0, 100, 20.0, true), 90, 0, 100.0},
        {"imported uses keep it", SyncableUserWord("a", "b", 1, 4, 100, std::nullopt, true), 90, 0, std::nullopt},
        {"explicit stays", SyncableUserWord("a", "b", 1, 0, 100, std::nullopt, false), 90, 0, std::nullopt},
        {"unknown origin stays", SyncableUserWord("a", "b", 1, 0, 100), 90, 0, std::nullopt},
    };
    for (auto& row : rows) {
        row.before.retractLearning(row.at);
        EXPECT_EQ(row.before.count, row.count) << row.name;
        EXPECT_EQ(row.before.deletedAt, row.deletedAt) << row.name;
        EXPECT_EQ(row.before.lastUsedAt, 100) << row.name;
    }
    // Deletion and last use are both 100 here; the tie counts as deleted.
    SyncableUserWord gone("a", "b", 1, 0, 100, std::nullopt, true);
    gone.retractLearning(100);
    EXPECT_FALSE(gone.isActive());
}

TEST(SyncableUserWord, mergeIsCommutativeAndIdempotent) {
    SyncableUserWord a("nihk", "你好", 3, 1, 10, std::nullopt, true);
    SyncableUserWord b("nihk", "你好", 5, 0, 20, 15.0, std::nullopt);
    SyncableUserWord c("nihk", "你好", 1, 9, 5, 30.0, false);
    // Each number takes the larger side, so 3 and 5 give 5 and not 8; adding would count the same
    // uses again on every repeated merge. For the learned mark false beats unknown, and unknown
    // beats true.
    auto ab = a.merged(b);
    EXPECT_EQ(ab.count, 5u);
    EXPECT_EQ(ab.importedCount, 1u);
    EXPECT_EQ(ab.lastUsedAt, 20);
    EXPECT_EQ(ab.deletedAt, 15.0);
    EXPECT_EQ(ab.isLearned, std::nullopt);
    EXPECT_EQ(a.merged(c).isLearned, false);
    EXPECT_EQ(b.merged(c).isLearned, false);
    EXPECT_EQ(a.merged(a), a);
    EXPECT_EQ(a.merged(SyncableUserWord("nihk", "你好", 0, 0, 0, std::nullopt, true)).isLearned, true);
    // Runs all nine ordered pairs, including each record with itself. Merging in either order, or
    // twice, must give the same record, so copies can be exchanged repeatedly.
    for (const auto& x : {a, b, c})
        for (const auto& y : {a, b, c}) {
            EXPECT_EQ(x.merged(y), y.merged(x));
            EXPECT_EQ(x.merged(y).merged(y), x.merged(y));
        }
    // Merging records of different words ends the process instead of returning a mixed record.
    EXPECT_DEATH((void)a.merged(SyncableUserWord("nihk", "您好")), "different keys");
}

TEST(SyncableUserWord, jsonForm) {
    SyncableUserWord word("nihk", "你好", 2, 0, 1.5);
    json encoded = word;
    // Zero imported uses, a missing deletion time and an unknown origin are left out of the JSON.
    EXPECT_EQ(encoded, json::parse(R"({"key":"nihk:你好","pinyin":"nihk","text":"你好","count":2,"lastUsedAt":1.5})"));
    SyncableUserWord full("nihk", "你好", 2, 3, 1.5, 4.0, false);
    EXPECT_EQ(json(full).get<SyncableUserWord>(), full);
    EXPECT_EQ(json(full)["importedCount"], 3);

    // The older form holds counts per device; they are summed into the imported count, 2 + 3 = 5,
    // and the missing own count becomes 0. If importedCount is present as well, it wins and the
    // device counts are ignored.
    auto legacy = json::parse(R"({"key":"K","pinyin":"Ni Hao","text":"t","lastUsedAt":0,
                                  "deviceCounts":{"mac":2,"pad":3}})")
                      .get<SyncableUserWord>();
    EXPECT_EQ(legacy.count, 0u);
    EXPECT_EQ(legacy.importedCount, 5u);
    EXPECT_EQ(legacy.pinyin, "Ni Hao");  // stored readings are not re-normalised
    EXPECT_EQ(legacy.key, "K");
    auto both = json::parse(R"({"key":"K","pinyin":"p","text":"t","lastUsedAt":0,"importedCount":1,
                                "deviceCounts":{"mac":2}})")
                    .get<SyncableUserWord>();
    EXPECT_EQ(both.importedCount, 1u);
    // A count of UINT64_MAX is clamped, whereas the negative and string counts below are errors.
    auto huge = json::parse(R"({"key":"K","pinyin":"p","text":"t","lastUsedAt":0,"count":18446744073709551615})")
                    .get<SyncableUserWord>();
    EXPECT_EQ(huge.count, maxCount);

    for (const char* bad : {
             R"({"pinyin":"p","text":"t","lastUsedAt":0})",
             R"({"key":"K","pinyin":"p","text":"t"})",
             R"({"key":"K","pinyin":"p","text":7,"lastUsedAt":0})",
             R"({"key":"K","pinyin":"p","text":"t","lastUsedAt":0,"count":-1})",
             R"({"key":"K","pinyin":"p","text":"t","lastUsedAt":0,"count":"3"})",
             R"({"key":"K","pinyin":"p","text":"t","lastUsedAt":0,"deviceCounts":{"mac":4294967296}})",
             R"({"key":"K","pinyin":"p","text":"t","lastUsedAt":0,"isLearned":1})",
             R"([1])",
         })
        EXPECT_THROW(json::parse(bad).get<SyncableUserWord>(), json::exception) << bad;
}

TEST(CandidateUsage, orderedByCountThenLastUse) {
    EXPECT_LT((CandidateUsage{2, 10}), (CandidateUsage{2, 11}));
    EXPECT_LT((CandidateUsage{1, 99}), (CandidateUsage{2, 0}));
    EXPECT_FALSE((CandidateUsage{2, 10}) < (CandidateUsage{2, 10}));
    EXPECT_GE((CandidateUsage{2, 10}), (CandidateUsage{2, 10}));
    EXPECT_NE((CandidateUsage{2, 10}), (CandidateUsage{2, 11}));
}

TEST(UserDictDeltaEvent, initialiserNormalisesAndJsonRoundTrips) {
    using Kind = UserDictDeltaEvent::Kind;
    UserDictDeltaEvent event(Kind::retract, "Ni Hk", "你好", 1, 10.5, true, 9.25);
    EXPECT_EQ(event.pinyin, "nihk");
    EXPECT_EQ(json(event), json::parse(R"({"kind":"retract","pinyin":"nihk","text":"你好","countDelta":1,
                                           "timestamp":10.5,"isLearned":true,"retractsCommitAt":9.25})"));
    EXPECT_EQ(json(event).get<UserDictDeltaEvent>(), event);
    UserDictDeltaEvent deletion(Kind::delete_, "nihk", "你好", 0, 3);
    json encoded = deletion;
    EXPECT_EQ(encoded["kind"], "delete");
    EXPECT_FALSE(encoded.contains("isLearned"));
    EXPECT_FALSE(encoded.contains("retractsCommitAt"));
    EXPECT_EQ(encoded.get<UserDictDeltaEvent>(), deletion);

    // Decoding ignores unknown keys and leaves the reading as stored, unlike the constructor,
    // which turned "Ni Hk" into "nihk".
    auto decoded = json::parse(R"({"kind":"commit","pinyin":"Ni Hk","text":"x","countDelta":2,"timestamp":1,
                                   "extra":true})")
                       .get<UserDictDeltaEvent>();
    EXPECT_EQ(decoded.pinyin, "Ni Hk");
    EXPECT_EQ(decoded.kind, Kind::commit);
    EXPECT_EQ(UserDictDeltaEvent::kindFromRawValue("Commit"), std::nullopt);

    // Decoding is strict: an unknown kind, a missing delta, a delta of 2^32, a fractional delta
    // and a time given as a string all throw.
    for (const char* bad : {
             R"({"kind":"undo","pinyin":"p","text":"t","countDelta":1,"timestamp":1})",
             R"({"kind":"commit","pinyin":"p","text":"t","timestamp":1})",
             R"({"kind":"commit","pinyin":"p","text":"t","countDelta":4294967296,"timestamp":1})",
             R"({"kind":"commit","pinyin":"p","text":"t","countDelta":1,"timestamp":"1"})",
             R"({"kind":"commit","pinyin":"p","text":"t","countDelta":1.5,"timestamp":1})",
         })
        EXPECT_THROW(json::parse(bad).get<UserDictDeltaEvent>(), json::exception) << bad;
}

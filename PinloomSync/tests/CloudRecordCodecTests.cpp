// Word and voice records as the server stores them: what is written, what is read back, and which
// records are refused.
#include "PinloomSync/cloud/CloudDictionaryTypes.h"
#include "PinloomSync/cloud/CloudKitRecordCodec.h"

#include <gtest/gtest.h>

using namespace pinloom;
namespace codec = CloudKitRecordCodec;

namespace {

CloudRecord wordRecord(std::map<std::string, CloudFieldValue> fields) {
    CloudRecord r;
    r.recordType = "UserWord";
    r.recordID = codec::recordID("ni:你");
    r.fields = {{"key", std::string("ni:你")}, {"pinyin", std::string("ni")}, {"text", std::string("你")}};
    for (auto& [k, v] : fields) r.fields[k] = v;
    return r;
}

bool isInvalidRecord(const std::function<void()>& f) {
    try {
        f();
    } catch (const CloudDictionaryError& e) {
        return e.errorCase() == CloudDictionaryError::Case::invalidRecord;
    }
    return false;
}

}  // namespace

TEST(CloudRecordCodec, aWordRoundTripsAndItsEmptyFieldsAreRemoved) {
    SyncableUserWord full("ni", "你", 5, 2, 1700000000.25, 1600000000.5, true);
    auto record = codec::encode(full);
    EXPECT_EQ(record.recordType, "UserWord");
    EXPECT_EQ(record.recordID, codec::recordID(full.key));
    EXPECT_EQ(record.fields.at("isLearned"), CloudFieldValue(int64_t{1}));
    EXPECT_EQ(codec::decode(record), full);

    // Into the server's copy: its change tag stays, the fields the word lacks go.
    auto server = record;
    server.changeTag = "42";
    server.set("deviceCountsJSON", std::string("{}"));
    SyncableUserWord bare("ni", "你", 1, 0, 1700000001.0);
    auto written = codec::encode(bare, server);
    EXPECT_EQ(written.changeTag, "42");
    for (const char* gone : {"importedCount", "deletedAt", "isLearned", "deviceCountsJSON"})
        EXPECT_EQ(written.field(gone), nullptr) << gone;
    EXPECT_EQ(codec::decode(written), bare);

    // A count past the signed 64-bit range is written as its largest value.
    SyncableUserWord huge = bare;
    huge.count = UINT64_MAX;
    EXPECT_EQ(codec::encode(huge).fields.at("count"), CloudFieldValue(INT64_MAX));
}

TEST(CloudRecordCodec, readingAWordRecord) {
    struct Row {
        const char* what;
        std::map<std::string, CloudFieldValue> fields;
        std::optional<uint64_t> count, imported;  // none: the record is refused
    };
    const Row table[] = {
        {"legacy counts win over importedCount",
         {{"deviceCountsJSON", std::string(R"({"a":3,"b":4})")}, {"importedCount", int64_t{99}}},
         0,
         7},
        {"legacy counts as an array", {{"deviceCountsJSON", std::string("[3,4]")}}, std::nullopt, std::nullopt},
        {"a negative legacy count", {{"deviceCountsJSON", std::string(R"({"a":-1})")}}, std::nullopt, std::nullopt},
        {"a legacy count past 32 bits",
         {{"deviceCountsJSON", std::string(R"({"a":4294967296})")}},
         std::nullopt,
         std::nullopt},
        {"legacy counts that are not text are ignored",
         {{"deviceCountsJSON", int64_t{5}}, {"importedCount", int64_t{2}}},
         0,
         2},
        {"a negative count", {{"count", int64_t{-5}}}, 0, 0},
        {"a count stored as a number", {{"count", 3.0}}, 0, 0},
        {"a negative imported count", {{"count", int64_t{4}}, {"importedCount", int64_t{-2}}}, 4, 0},
    };
    for (const auto& row : table) {
        auto word = codec::decode(wordRecord(row.fields));
        if (!row.count) {
            EXPECT_EQ(word, std::nullopt) << row.what;
            continue;
        }
        ASSERT_TRUE(word) << row.what;
        EXPECT_EQ(word->count, *row.count) << row.what;
        EXPECT_EQ(word->importedCount, *row.imported) << row.what;
    }
    auto r = wordRecord({{"lastUsedAt", int64_t{5}}, {"deletedAt", std::string("x")}, {"isLearned", int64_t{2}}});
    auto w = codec::decode(r);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lastUsedAt, 0);
    EXPECT_EQ(w->deletedAt, std::nullopt);
    EXPECT_EQ(w->isLearned, std::nullopt);
    // Missing strings or another type of record: no word.
    r.remove("text");
    EXPECT_EQ(codec::decode(r), std::nullopt);
    auto receipt = wordRecord({});
    receipt.recordType = "UserDictionaryReceipt";
    EXPECT_EQ(codec::decode(receipt), std::nullopt);
}

TEST(CloudRecordCodec, voiceRecordsAreNamedAfterTheirKey) {
    VoiceSyncRecord manual{VoiceSyncRecord::Manual{"晨光集", 2, 1700000000.5}};
    EXPECT_EQ(manual.key(), "m:晨光集");
    VoiceSyncRecord clear{VoiceSyncRecord::Clear{1700000100}};
    VoiceLearnedTerm learned;
    learned.text = "晨光集";
    learned.observations = 3;
    learned.sync = VoiceItemSync{1700000100, 1, 3, 0};
    VoiceSyncRecord term{VoiceSyncRecord::Term{learned}};
    EXPECT_EQ(term.key(), "t:晨光集");
    // The policy holds the record's JSON with its keys in field order.
    const auto policy = [](const VoiceSyncRecord& voice) {
        auto bytes = std::get<std::vector<uint8_t>>(codec::encodeVoice(voice).fields.at("policy"));
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(policy(manual), R"({"manual":{"text":"晨光集","position":2,"modified":1700000000.5}})");
    EXPECT_EQ(policy(clear), R"({"clear":{"_0":1700000100}})");
    EXPECT_EQ(policy(term),
              R"({"term":{"_0":{"text":"晨光集","source":"voiceUtterance","observations":3,"isPinned":false,)"
              R"("isDeleted":false,"promotedToUserDict":false,"firstSeenAt":0,"lastSeenAt":0,)"
              R"("sync":{"epoch":1700000100,"lifetime":1,"revision":3,"pinTime":0}}}})");

    for (const auto& voice : {manual, clear, term}) {
        auto record = codec::encodeVoice(voice);
        EXPECT_EQ(record.recordType, "UserDictionaryState");
        EXPECT_EQ(record.recordID, codec::voiceID(voice.key()));
        EXPECT_EQ(codec::decodeVoice(record), voice);
    }
    // Stored JSON of another key, a record of another name or type, or bytes that are no record.
    auto misnamed = codec::encodeVoice(manual);
    misnamed.recordID = codec::voiceID("m:other");
    EXPECT_TRUE(isInvalidRecord([&] { codec::decodeVoice(misnamed); }));
    EXPECT_TRUE(isInvalidRecord([&] { codec::encodeVoice(manual, misnamed); }));
    auto otherType = codec::encodeVoice(manual);
    otherType.recordType = "UserWord";
    EXPECT_TRUE(isInvalidRecord([&] { codec::encodeVoice(manual, otherType); }));
    EXPECT_TRUE(isInvalidRecord([&] { codec::decodeVoice(otherType); }));
    for (std::string bad :
         {"", "{}", R"({"manual":{"text":"a"}})", R"({"clear":{"_0":1},"manual":{}})", R"({"term":{"_0":{}}})",
          R"({"term":{"_0":{"text":"a","source":"other","observations":1,"isPinned":false,"isDeleted":false,)"
          R"("promotedToUserDict":false,"firstSeenAt":0,"lastSeenAt":0}}})"}) {
        auto r = codec::encodeVoice(manual);
        r.set("policy", std::vector<uint8_t>(bad.begin(), bad.end()));
        EXPECT_TRUE(isInvalidRecord([&] { codec::decodeVoice(r); })) << bad;
    }
    try {
        nlohmann::json::parse(R"({"clear":{"_0":1},"manual":{}})").get<VoiceSyncRecord>();
        ADD_FAILURE();
    } catch (const nlohmann::json::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid number of keys found, expected one."), std::string::npos);
    }
}

// Seeded random records and bytes as a server could hand them over: the codec, the archives and the
// store's page reader never crash; they read a value or refuse it with their own error.
#include "PinloomSync/cloud/CloudEncoding.h"
#include "PinloomSync/cloud/CloudKitDatabase.h"
#include "PinloomSync/cloud/CloudKitRecordCodec.h"
#include "PinloomSync/cloud/MemoryCloudService.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>
#include <random>

using namespace pinloom;
namespace codec = CloudKitRecordCodec;

namespace {

CloudFieldValue randomValue(std::mt19937& random) {
    switch (random() % 5) {
        case 0: return static_cast<int64_t>(random()) - (1 << 30);
        case 1: return std::ldexp(double(random()), int(random() % 40) - 20);
        case 2: {
            static const char* texts[] = {"",
                                          "{}",
                                          R"({"a":3})",
                                          "[1]",
                                          R"({"a":-1})",
                                          "ni:你",
                                          "\xff\xfe",
                                          R"({"manual":{"text":"a","modified":1}})",
                                          R"({"clear":{"_0":2}})",
                                          R"({"term":{"_0":{"text":"x"}}})"};
            return std::string(texts[random() % 10]);
        }
        case 3: {
            std::vector<uint8_t> bytes(random() % 24);
            for (auto& b : bytes) b = uint8_t(random());
            return bytes;
        }
        default: {
            static const char* json[] = {R"({"words":[],"retired":{}})",
                                         R"({"words":[{"key":"a:b"}],"retired":{}})",
                                         R"({"manual":{"text":"a","modified":1}})",
                                         "null",
                                         "[",
                                         R"({"words":{},"retired":1})"};
            std::string text = json[random() % 6];
            return std::vector<uint8_t>(text.begin(), text.end());
        }
    }
}

CloudRecord randomRecord(std::mt19937& random, int i) {
    static const char* types[] = {"UserWord", "UserDictionaryState", "UserDictionaryReceipt", "Other"};
    static const char* fields[] = {
        "key",       "pinyin",           "text",   "count",      "importedCount", "lastUsedAt", "deletedAt",
        "isLearned", "deviceCountsJSON", "policy", "transaction"};
    CloudRecord r;
    r.recordType = types[random() % 4];
    switch (random() % 4) {
        case 0: r.recordID = {"voice_v1_" + std::to_string(i), codec::zoneID()}; break;
        case 1: r.recordID = codec::policyID(); break;
        case 2: r.recordID = codec::voiceID("m:a"); break;
        default: r.recordID = {"uw_" + std::to_string(i), codec::zoneID()};
    }
    for (int n = int(random() % 9); n > 0; --n) r.fields[fields[random() % 11]] = randomValue(random);
    return r;
}

}  // namespace

TEST(CloudRecordFuzz, randomRecordsDecodeOrAreRefused) {
    std::mt19937 random(11);
    for (int i = 0; i < 20000; ++i) {
        auto r = randomRecord(random, i);
        if (auto word = codec::decode(r)) {
            EXPECT_LE(word->importedCount, SyncableUserWord::maximumCount);
        }
        try {
            auto voice = codec::decodeVoice(r);
            EXPECT_EQ(codec::voiceID(voice.key()), r.recordID);
        } catch (const CloudDictionaryError&) {}
    }
}

TEST(CloudRecordFuzz, mutatedVoicePoliciesDecodeOrAreRefused) {
    std::mt19937 random(13);
    VoiceLearnedTerm term;
    term.text = "晨光集";
    term.pinloomPinyin = "igglji";
    term.observations = 3;
    term.sync = VoiceItemSync{1700000100, 1, 3, 0.5};
    VoiceSyncRecord seeds[] = {{VoiceSyncRecord::Term{term}},
                               {VoiceSyncRecord::Rule{{"晨光鸡", "晨光集", 2, true, false, 1700000500.25, term.sync}}},
                               {VoiceSyncRecord::Manual{"甲", 2, 1700000000.5}},
                               {VoiceSyncRecord::Clear{1700000100}}};
    for (int i = 0; i < 4000; ++i) {
        auto record = codec::encodeVoice(seeds[i % 4]);
        auto bytes = std::get<std::vector<uint8_t>>(record.fields.at("policy"));
        for (int flips = 1 + int(random() % 3); flips > 0; --flips) {
            const size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0: bytes[at] = uint8_t(random()); break;
                case 1: bytes.erase(bytes.begin() + long(at)); break;
                default: bytes.insert(bytes.begin() + long(at), uint8_t("{}[]\",:0e-9"[random() % 12])); break;
            }
        }
        record.set("policy", bytes);
        try {
            auto voice = codec::decodeVoice(record);
            EXPECT_EQ(codec::voiceID(voice.key()), record.recordID);
            codec::encodeVoice(voice);  // what decodes can be written again
        } catch (const CloudDictionaryError& error) {
            EXPECT_EQ(error.errorCase(), CloudDictionaryError::Case::invalidRecord);
        }
    }
}

TEST(CloudRecordFuzz, archivesAndStoredFieldsRefuseMutatedBytes) {
    std::mt19937 random(12);
    CloudRecord seed;
    seed.recordType = "UserDictionaryState";
    seed.recordID = codec::stateID();
    seed.changeTag = "17";
    seed.set("policy", std::vector<uint8_t>{1, 2, 3});
    seed.set("count", int64_t{4});
    seed.set("lastUsedAt", 0.5);
    seed.set("text", std::string("你好"));
    const auto fields = cloud::fieldsToJson(seed.fields);
    EXPECT_EQ(cloud::fieldsFromJson(fields), seed.fields);
    const auto system = seed.encodeSystemFields();
    const auto token = CloudChangeToken{3, 99}.archive();
    EXPECT_EQ(CloudChangeToken::unarchive(token), (CloudChangeToken{3, 99}));
    for (int i = 0; i < 20000; ++i) {
        auto mutate = [&](auto bytes) {
            for (int n = 1 + int(random() % 4); n > 0 && !bytes.empty(); --n) {
                size_t at = random() % bytes.size();
                switch (random() % 3) {
                    case 0: bytes[at] = static_cast<typename decltype(bytes)::value_type>(random()); break;
                    case 1: bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at)); break;
                    default: bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), bytes[at]);
                }
            }
            return bytes;
        };
        CloudRecord::fromSystemFields(mutate(system));
        CloudChangeToken::unarchive(mutate(token));
        try {
            cloud::fieldsFromJson(mutate(fields));
        } catch (const CloudServiceError&) {}
    }
}

TEST(CloudRecordFuzz, aPageOfRandomRecordsIsReadOrRefusedWhole) {
    pinloom::testing::TempDir dir;
    pinloom::testing::processRuntimeDirectory();
    ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
    std::mt19937 random(13);
    auto server = std::make_shared<MemoryCloudServer>();
    auto device = std::make_shared<MemoryCloudService>(server, "fuzz");
    CloudKitDatabase db("iCloud.mereloft.pinloom", device);
    auto account = db.currentAccount();
    try {
        db.revision(account);
    } catch (const CloudDictionaryError&) {}
    std::optional<std::vector<uint8_t>> cursor;
    for (int round = 0; round < 300; ++round) {
        for (int n = 1 + int(random() % 3); n > 0; --n) server->putRecord("fuzz", randomRecord(random, round * 4 + n));
        try {
            auto page = db.fetch(cursor, account);
            cursor = page.cursor;
        } catch (const CloudDictionaryError&) {
        } catch (const nlohmann::json::exception&) {}
    }
}

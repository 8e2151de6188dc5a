/*
 * Checks the JSON form of voice timing records and the spacing put between Chinese and Latin text.
 * Timing records are encoded, decoded and compared, first with chosen documents and then with
 * mutated ones, where a json::exception is the accepted way to refuse input. The spacing test is a
 * plain table of inputs and results.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "PinloomVoice/state/VoiceTiming.h"
#include "PinloomVoice/text/TextSpacingFormatter.h"

using namespace pinloom;
using nlohmann::json;

TEST(VoiceTimingRecord, encodesOnlyWhatIsPresent) {
    VoiceTiming failedOnly;
    failedOnly.failed = true;
    // The three flags are written even when false, while unset measurements leave no key behind.
    EXPECT_EQ(json(failedOnly), json::parse(R"({"failed":true,"empty":false,"warm":false})"));

    VoiceTiming full;
    full.firstAudioMS = 12;
    full.confirmedMS = 80;
    full.configReadyMS = 3;
    full.connectedMS = 140;
    // Presence decides, not truth: this false value is still written and counts among the keys
    // below.
    full.preheated = false;
    full.readyMS = 150;
    full.firstTextMS = 900;
    full.finishMS = 2400;
    full.insertionMS = 7;
    full.refinement = VoiceTiming::Refinement{1, {}, 600, true, false};  // a request never answered
    full.warm = true;
    const json encoded = full;
    // Nine measurements, the refinement and the three flags make 13 keys.
    EXPECT_EQ(encoded.size(), 13u);
    // An empty list is written as an array, not left out like an unset measurement.
    EXPECT_EQ(encoded["refinement"]["responseMS"], json::array());
    EXPECT_EQ(encoded.get<VoiceTiming>(), full);

    VoiceTiming::Refinement ordered{3, {420, 85, 1300}, 800, false, true};
    // The times are deliberately unsorted, so a decoder that reorders them would fail.
    EXPECT_EQ(json(ordered).get<VoiceTiming::Refinement>().responseMS, (std::vector<std::int64_t>{420, 85, 1300}));
}

TEST(VoiceTimingRecord, decodingRules) {
    struct Case {
        const char* document;
        bool decodes;
    };
    // Null in an optional field reads as absent, and a negative time is accepted. The library's
    // own integer conversion would cut 1.5 down to 1, so refusing fractions takes a separate type
    // check. The refinement may be missing, but once present it has to be complete.
    const Case cases[] = {
        {R"({"failed":false,"empty":true,"warm":false})", true},
        {R"({"failed":false,"empty":true})", false},  // no "warm"
        {R"({"failed":false,"empty":true,"warm":1})", false},
        {R"({"failed":false,"empty":true,"warm":false,"readyMS":null})", true},
        {R"({"failed":false,"empty":true,"warm":false,"readyMS":1.5})", false},
        {R"({"failed":false,"empty":true,"warm":false,"readyMS":"12"})", false},
        {R"({"failed":false,"empty":true,"warm":false,"preheated":true,"finishMS":-4})", true},
        {R"({"failed":false,"empty":true,"warm":false,"refinement":{"requests":1,"responseMS":[],"waitMS":0,"timedOut":false}})",
         false},  // no "applied"
        {R"({"failed":false,"empty":true,"warm":false,"refinement":{"requests":1,"responseMS":[true],"waitMS":0,"timedOut":false,"applied":false}})",
         false},
        {R"([])", false},
    };
    for (const auto& c : cases) {
        bool decoded = true;
        try {
            (void)json::parse(c.document).get<VoiceTiming>();
        } catch (const json::exception&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.document;
    }
    auto withoutInsertion =
        json::parse(R"({"failed":false,"empty":false,"warm":true,"finishMS":10})").get<VoiceTiming>();
    // A missing time stays empty rather than becoming 0, which would read as a real measurement.
    EXPECT_FALSE(withoutInsertion.insertionMS);
    EXPECT_EQ(withoutInsertion.finishMS, 10);
}

TEST(VoiceTimingFuzz, mutatedRecordsDecodeOrThrow) {
    VoiceTiming full;
    full.firstAudioMS = 1;
    full.preheated = true;
    // Included so that mutations also hit a nested object and an array.
    full.refinement = VoiceTiming::Refinement{2, {5, 6}, 7, false, true};
    const std::string base = json(full).dump();
    std::mt19937 random(109);
    for (int i = 0; i < 2000; ++i) {
        std::string doc = base;
        // Each round starts from the full base text and makes one change, so the size is never
        // zero here.
        const std::size_t at = random() % doc.size();
        // The literal holds 15 characters, matching the modulus; erasing stops at the end of the
        // text.
        if (random() % 2) doc[at] = "{}[]\",:0-tfn1.e"[random() % 15];
        else doc.erase(at, 1 + random() % 6);
        try {
            auto decoded = json::parse(doc).get<VoiceTiming>();
            EXPECT_EQ(json(decoded).get<VoiceTiming>(), decoded);
        } catch (const json::exception&) {}
    }
}

TEST(TextSpacing, spacesBetweenHanAndLatin) {
    struct Case {
        std::string input, expected;
    };
    // A space goes only where a Han character directly meets ASCII text. A percent sign joins the
    // Latin side after a digit, as in 5%, but not straight after Han. Punctuation, kana, Hangul,
    // full-width letters and a precomposed é get none. In the last case the literal is split
    // because a hex escape would otherwise swallow the following "a".
    const Case cases[] = {
        {"我用iPhone拍照", "我用 iPhone 拍照"},
        {"价格是100元", "价格是 100 元"},
        {"涨了5%以上", "涨了 5% 以上"},
        {"以上%", "以上%"},
        {"我用 iPhone 拍照", "我用 iPhone 拍照"},
        {"你好，world", "你好，world"},
        {"第2021年", "第 2021 年"},
        {"中\u00e9", "中\u00e9"},
        {"中e\u0301", "中 e\u0301"},  // the base letter is ASCII
        {"\U00020000a\U0002A6DF", "\U00020000 a \U0002A6DF"},
        {"\uF900x\u3400", "\uF900 x \u3400"},
        {"かなabc한글", "かなabc한글"},
        {"ＡＢ中", "ＡＢ中"},
        {"中", "中"},
        {"", ""},
        {"a", "a"},
        {"中\xff"
         "a",
         "中\xff"
         "a"},  // a stray byte blocks and stays
    };
    for (const auto& c : cases) EXPECT_EQ(TextSpacingFormatter::format(c.input), c.expected) << c.input;
}

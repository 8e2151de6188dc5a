/*
 * Checks the legacy payload path in two layers: lzfseDecode on bare compressed streams, then
 * ICloudKVCodec::decode on whole values that wrap such a stream with a magic and a declared
 * length. Streams are built in memory by the encoder helpers, so a round trip proves that encoder
 * and decoder agree, while the damage tests break one property of an otherwise well-formed input.
 * Codec failures are told apart by kind: invalidPayload for framing and decompression,
 * invalidDocument for what the decompressed JSON holds.
 */
#include "PinloomSync/legacy/ICloudKVCodec.h"
#include "PinloomSync/legacy/LzfseDecoder.h"
#include "PinloomSync/tests/LegacyFseEncoder.h"
#include "PinloomSync/tests/LegacyTestEncoder.h"

#include <gtest/gtest.h>
#include <random>

using namespace pinloom;
using namespace pinloom::legacy;
using namespace pinloom::testing;

namespace {

// Repeated words give the compressors matches to find, and a random byte after about one word in
// five adds rarer symbols. The final resize may cut a word or a UTF-8 character, so treat the
// result as bytes rather than text. The same size and seed give the same data on each run.
std::vector<uint8_t> sampleText(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    const std::vector<std::string> words{"{\"pinyin\":\"", "nihk", "\",\"text\":\"", "你好", "\"},",
                                         "deviceCounts",   " "};
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const auto& w = words[random() % words.size()];
        out.insert(out.end(), w.begin(), w.end());
        if (random() % 5 == 0) out.push_back(uint8_t(random()));
    }
    out.resize(size);
    return out;
}

// Returns the kind of the codec's error. If decoding succeeds, ADD_FAILURE marks the test failed
// before the placeholder kind is returned, so a row that expects invalidPayload cannot pass by
// accident. An exception of another type is not caught here and fails the test.
ICloudKVCodec::CodecError::Case failure(const std::vector<uint8_t>& value) {
    try {
        ICloudKVCodec::decode(value);
    } catch (const ICloudKVCodec::CodecError& e) {
        return e.kind;
    }
    ADD_FAILURE() << "decoded";
    return ICloudKVCodec::CodecError::Case::invalidPayload;
}

// The first two records share the key nihk:你好 and so must merge into one; "extra" is a field the
// reader has to ignore. The third has no device counts and carries its own key, which differs from
// the wo:我 that its pinyin and text would give.
const char* kDocument =
    R"({"words":[)"
    R"({"pinyin":"nihk","text":"你好","deviceCounts":{"a":3,"b":4},"lastUsedAt":100,"extra":1},)"
    R"({"pinyin":"nihk","text":"你好","deviceCounts":{"c":9},"lastUsedAt":200,"isLearned":true},)"
    R"({"pinyin":"wo","text":"我","deviceCounts":{},"lastUsedAt":5,"deletedAt":6,"customKey":"wo:我:1"})"
    R"(],"retired":{"k":7.5},"evictionCutoffs":{"3":{"time":9,"key":"x"}}})";

}  // namespace

TEST(LegacyDecoder, rawAndLzvnStreamsRoundTrip) {
    // The capacity passed is exactly the output size, so these also show that a full output buffer
    // is accepted.
    for (size_t size : {size_t(1), size_t(17), size_t(300), size_t(5000), size_t(70000)}) {
        auto data = sampleText(size, uint32_t(size));
        EXPECT_EQ(lzfseDecode(rawStream(data), size), data) << size;
        auto packed = lzvnStream(data);
        EXPECT_EQ(lzfseDecode(packed, size), data) << size;
        if (size > 100) {
            EXPECT_LT(packed.size(), data.size()) << "the fixture really uses matches";
            EXPECT_EQ(lzfseDecode(lzvnStream(data, 50), size), data) << "a match into an earlier block";
        }
    }
    // Runs far apart exercise the long-distance and repeated-distance forms.
    auto far = sampleText(20000, 1);
    auto twice = far;
    twice.insert(twice.end(), far.begin(), far.end());
    // The second copy of far can be matched 20000 bytes back, and the run of z can be matched at
    // distance 1, where source and destination overlap.
    twice.insert(twice.end(), 600, 'z');
    EXPECT_EQ(lzfseDecode(lzvnStream(twice), twice.size()), twice);
}

TEST(LegacyDecoder, damagedStreamsAreErrors) {
    auto data = sampleText(400, 7);
    auto good = lzvnStream(data);
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        size_t capacity;
    } cases[] = {
        {"empty", {}, 400},
        {"no end block", std::vector<uint8_t>(good.begin(), good.end() - 4), 400},
        {"cut inside the block", std::vector<uint8_t>(good.begin(), good.begin() + 40), 400},
        {"unknown block kind", bytesOf("bvx?\x01\x00\x00\x00"), 400},
        {"more than the capacity", good, 399},
        {"raw block longer than the stream",
         [] {
             std::vector<uint8_t> s;
             putLe32(s, 0x2d787662);
             // The header promises 100 bytes but only ten follow.
             putLe32(s, 100);
             s.insert(s.end(), 10, 'a');
             return s;
         }(),
         400},
        {"match before the start",
         [] {
             std::vector<uint8_t> p{0x01, 0x05};  // distance 261 with nothing written
             p.push_back(0x06);
             p.insert(p.end(), 7, 0);
             std::vector<uint8_t> s;
             putLe32(s, 0x6e787662);
             // The lengths agree with the opcodes, leaving the distance as the only error: a
             // three-byte match makes 3 raw bytes, and its two bytes plus the eight-byte end
             // opcode make a payload of 10.
             putLe32(s, 3);
             putLe32(s, uint32_t(p.size()));
             s.insert(s.end(), p.begin(), p.end());
             endBlock(s);
             return s;
         }(),
         400},
        {"undefined opcode",
         [] {
             std::vector<uint8_t> s;
             putLe32(s, 0x6e787662);
             putLe32(s, 1);
             putLe32(s, 9);
             s.push_back(0x70);
             s.insert(s.end(), 8, 0);
             endBlock(s);
             return s;
         }(),
         400},
        {"previous distance before any",
         [] {
             std::vector<uint8_t> s;
             putLe32(s, 0x6e787662);
             putLe32(s, 4);
             putLe32(s, 9);
             // A four-byte match that reuses the previous distance, placed first so that there is
             // none to reuse.
             s.push_back(0xf4);
             s.push_back(0x06);
             s.insert(s.end(), 7, 0);
             endBlock(s);
             return s;
         }(),
         400},
    };
    for (const auto& c : cases) EXPECT_THROW(lzfseDecode(c.stream, c.capacity), LzfseError) << c.name;

    // An LZVN block whose header claims one byte more or less than its opcodes make.
    for (int delta : {-1, 1}) {
        auto bad = good;
        uint32_t raw = uint32_t(data.size()) + uint32_t(delta);
        // Bytes 4 to 7 hold the block's raw length, little-endian. For 400 bytes the header now
        // says 399 or 401; the capacity of 1000 below is ample, so the mismatch itself must be
        // what is rejected.
        for (int i = 0; i < 4; ++i) bad[4 + i] = uint8_t(raw >> (8 * i));
        EXPECT_THROW(lzfseDecode(bad, 1000), LzfseError) << delta;
    }
}

// FSE-coded blocks written by hand (see the encoder's header) in both header forms.
TEST(LegacyDecoder, singleSymbolFseBlocksDecode) {
    auto v1 = singleSymbolFseStream(false);
    EXPECT_EQ(lzfseDecode(v1, 10), bytesOf("aaaa"));
    auto v2 = singleSymbolFseStream(true);
    EXPECT_EQ(lzfseDecode(v2, 10), bytesOf("aaaa"));

    // The same block with a frequency over its states, a payload cut short, or a start state past the
    // coder's states is damage.
    auto overfull = v1;
    // The two-byte L frequencies start at offset 50 of the unpacked header, so this is symbol 4.
    // The L coder has 64 states, and 65 cannot fit.
    overfull[50 + 2 * 4] = 65;
    EXPECT_THROW(lzfseDecode(overfull, 10), LzfseError);
    // Ten bytes are more than the four of the end block, so the cut reaches into the coded
    // payload.
    EXPECT_THROW(lzfseDecode(std::vector<uint8_t>(v2.begin(), v2.end() - 10), 10), LzfseError);
    auto badState = v1;
    // Offset 44 holds the L coder's start state, whose valid range is 0 to 63.
    badState[44] = 64;
    EXPECT_THROW(lzfseDecode(badState, 10), LzfseError);
}

// Blocks written by running the decoder's coders backwards: many symbols per coder, extra bits, repeated
// distances, overlapping matches and literal-only triples.
TEST(LegacyDecoder, fseCodedBlocksRoundTrip) {
    // Size 1 has no match at all: one literal, padded to four for the interleaved coders, with a
    // triple that uses only the first. 25000 is longer than the 20000 bytes the test encoder
    // searches back.
    for (size_t size : {size_t(1), size_t(9), size_t(200), size_t(3000), size_t(25000)}) {
        auto data = sampleText(size, uint32_t(size) + 3);
        auto stream = fseStream(data);
        EXPECT_EQ(lzfseDecode(stream, size), data) << size;
        if (size > 1000) {
            EXPECT_LT(stream.size(), data.size() / 2) << "the fixture really codes";
        }
    }
    std::vector<uint8_t> runs(5000, 'x');
    // A differing byte at each multiple of 97 breaks up the runs. In the first stretch, a and x
    // are literals and the next 95 x are one match at distance 1, which overlaps its own output.
    for (size_t i = 0; i < runs.size(); i += 97) runs[i] = uint8_t('a' + i % 26);
    EXPECT_EQ(lzfseDecode(fseStream(runs), runs.size()), runs);
    // A document inside such a block decodes to its snapshot.
    auto document = bytesOf(kDocument);
    EXPECT_EQ(ICloudKVCodec::decode(pkv2(uint32_t(document.size()), fseStream(document))).words.size(), 2u);
}

TEST(LegacyCodec, validPayloadDecodesToTheSnapshot) {
    auto document = bytesOf(kDocument);
    for (const auto& stream : {rawStream(document), lzvnStream(document)}) {
        auto snapshot = ICloudKVCodec::decode(pkv2(uint32_t(document.size()), stream));
        ASSERT_EQ(snapshot.words.size(), 2u);
        const auto& merged = snapshot.words.at("nihk:你好");
        // Legacy device counts land in importedCount, and count stays 0. The first record sums to
        // 3 + 4 = 7, the second to 9, and merging takes the maximum, not 16.
        EXPECT_EQ(merged.count, 0u);
        EXPECT_EQ(merged.importedCount, 9u) << "the greater of 7 and 9";
        EXPECT_EQ(merged.lastUsedAt, 200);
        const auto& custom = snapshot.words.at("wo:我:1");
        EXPECT_EQ(custom.deletedAt, 6);
        EXPECT_EQ(snapshot.retired, (std::map<std::string, double>{{"k", 7.5}}));
        // The JSON object key "3" is text and must arrive as the integer bucket 3.
        EXPECT_EQ(snapshot.evictionCutoffs.at(3), (UserDictSnapshot::LastUse{9, "x"}));
    }
    // evictionCutoffs may be left out, whereas a document without retired is rejected in the
    // damaged-payload table below.
    auto single = bytesOf(R"({"words":[],"retired":{}})");
    auto empty = ICloudKVCodec::decode(pkv2(uint32_t(single.size()), rawStream(single)));
    EXPECT_TRUE(empty.empty());
}

TEST(LegacyCodec, entryWordSumsTheDeviceCounts) {
    ICloudKVCodec::Entry entry{"nihk", "你好", {{"a", 3}, {"b", 4}}, 12, std::nullopt, std::nullopt, false};
    auto word = entry.word();
    EXPECT_EQ(word.key, "nihk:你好");
    EXPECT_EQ(word.count, 0u);
    EXPECT_EQ(word.importedCount, 7u);
    // An unset optional does not equal false, so this also shows that an explicit false is kept.
    EXPECT_EQ(word.isLearned, false);
    entry.customKey = "own";
    EXPECT_EQ(entry.word().key, "own");
}

TEST(LegacyCodec, damagedOrTruncatedPayloadsAreClearErrors) {
    using Case = ICloudKVCodec::CodecError::Case;
    auto document = bytesOf(kDocument);
    const uint32_t n = uint32_t(document.size());
    auto good = pkv2(n, lzvnStream(document));
    // Rows that expect invalidPayload break the magic, the length or the stream; rows that expect
    // invalidDocument have sound framing with a matching length, so that only the JSON reader can
    // object.
    struct Row {
        const char* name;
        std::vector<uint8_t> value;
        Case expected;
    } rows[] = {
        {"magic and length only", pkv2(n, {}), Case::invalidPayload},
        {"another magic",
         [&] {
             auto v = good;
             v[3] = '3';
             return v;
         }(),
         Case::invalidPayload},
        {"length 0", pkv2(0, rawStream(document)), Case::invalidPayload},
        {"length over 64 MiB", pkv2(67'108'865, rawStream(document)), Case::invalidPayload},
        {"one byte longer than declared", pkv2(n - 1, rawStream(document)), Case::invalidPayload},
        {"one byte shorter than declared", pkv2(n + 1, rawStream(document)), Case::invalidPayload},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 5), Case::invalidPayload},
        {"over a million bytes", std::vector<uint8_t>(1'000'001, 'P'), Case::invalidPayload},
        {"no retired",
         [] {
             auto d = bytesOf(R"({"words":[]})");
             return pkv2(uint32_t(d.size()), rawStream(d));
         }(),
         Case::invalidDocument},
        {"not JSON",
         [] {
             auto d = bytesOf("{words");
             return pkv2(uint32_t(d.size()), rawStream(d));
         }(),
         Case::invalidDocument},
        {"a bucket that is not a number",
         [] {
             auto d = bytesOf(R"({"words":[],"retired":{},"evictionCutoffs":{"x":{"time":1,"key":"k"}}})");
             return pkv2(uint32_t(d.size()), rawStream(d));
         }(),
         Case::invalidDocument},
        {"a device count out of range",
         [] {
             auto d = bytesOf(
                 R"({"words":[{"pinyin":"a","text":"b","deviceCounts":{"x":-1},"lastUsedAt":0}],"retired":{}})");
             return pkv2(uint32_t(d.size()), rawStream(d));
         }(),
         Case::invalidDocument},
        {"nested too deep",
         [] {
             // Apart from its depth the document is complete, and unknown fields are otherwise
             // accepted, so the 200 nested arrays are the only reason to fail.
             std::string text =
                 R"({"words":[],"retired":{},"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
             auto d = bytesOf(text);
             return pkv2(uint32_t(d.size()), rawStream(d));
         }(),
         Case::invalidDocument},
    };
    for (const auto& row : rows) EXPECT_EQ(failure(row.value), row.expected) << row.name;
}

TEST(LegacyCodec, largestDeclaredLengthIsAccepted) {
    // 64 MiB of one byte: a raw block of one 'a' and then LZVN matches repeating it.
    const uint32_t n = 67'108'864;
    std::vector<uint8_t> p{0xe1, 'a'};
    // Each large match-only opcode repeats 271 bytes at distance 1; the first match sets the distance.
    size_t left = n - 1;
    p.push_back(uint8_t(0 << 6 | (3 - 3) << 3 | 0));  // three bytes at distance 1
    p.push_back(1);
    left -= 3;
    while (left > 0) {
        // 271 is 255 + 16, the most the two-byte form can hold, since its second byte stores the
        // length less 16. After the literal and the first match 67108860 bytes are left: 247634
        // full chunks, then one of 46 stored as 30.
        size_t chunk = std::min<size_t>(left, 271);
        if (chunk >= 16) {
            p.push_back(0xf0);
            p.push_back(uint8_t(chunk - 16));
        } else {
            p.push_back(uint8_t(0xf0 | chunk));
        }
        left -= chunk;
    }
    p.push_back(0x06);
    p.insert(p.end(), 7, 0);
    std::vector<uint8_t> s;
    putLe32(s, 0x6e787662);
    putLe32(s, n);
    putLe32(s, uint32_t(p.size()));
    s.insert(s.end(), p.begin(), p.end());
    endBlock(s);
    std::vector<uint8_t> document;
    // One byte of spare capacity means the size shows what the stream itself makes, not where the
    // buffer ended.
    EXPECT_EQ(lzfseDecode(s, n + 1).size(), n);
    // Not JSON, so the codec gets past every framing check and fails on the document.
    EXPECT_EQ(failure(pkv2(n, s)), ICloudKVCodec::CodecError::Case::invalidDocument);
}

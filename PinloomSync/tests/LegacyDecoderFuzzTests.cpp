// The legacy payloads come from the cloud: damaged, cut or hostile bytes must end in the codec's
// error, never in a crash, a hang or a read outside the input.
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

// Applies one to four random edits to its own copy, so the caller's seed stays intact for later
// rounds. The emptiness check in the loop matters because truncation and erasure can leave no
// bytes, and the next edit would then take a remainder by zero.
std::vector<uint8_t> mutated(std::vector<uint8_t> bytes, std::mt19937& random) {
    const int edits = 1 + int(random() % 4);
    for (int i = 0; i < edits && !bytes.empty(); ++i) {
        switch (random() % 5) {
            case 0: bytes[random() % bytes.size()] ^= uint8_t(1 << (random() % 8)); break;
            case 1: bytes[random() % bytes.size()] = uint8_t(random()); break;
            // The new size is 0 to size - 1, so this edit shortens the input by at least one byte.
            case 2: bytes.resize(random() % bytes.size()); break;
            case 3: bytes.insert(bytes.begin() + long(random() % bytes.size()), uint8_t(random())); break;
            case 4: bytes.erase(bytes.begin() + long(random() % bytes.size())); break;
        }
    }
    return bytes;
}

std::vector<std::vector<uint8_t>> seeds() {
    auto text = bytesOf(R"({"words":[{"pinyin":"nihk","text":"你好","deviceCounts":{"a":3},"lastUsedAt":1}],)"
                        R"("retired":{},"evictionCutoffs":{"1":{"time":2,"key":"k"}}} padding padding padding)");
    std::vector<std::vector<uint8_t>> list{rawStream(text),
                                           lzvnStream(text),
                                           lzvnStream(text, 20),
                                           singleSymbolFseStream(false),
                                           singleSymbolFseStream(true),
                                           fseStream(text)};
    // Random bodies behind each block kind's header.
    std::mt19937 random(10202);
    // Four bodies for each of the four magics. About three bytes in four are zero, which leaves
    // many header fields small instead of uniformly huge.
    for (uint32_t magic : {0x2d787662u, 0x6e787662u, 0x31787662u, 0x32787662u}) {
        for (int i = 0; i < 4; ++i) {
            std::vector<uint8_t> s;
            putLe32(s, magic);
            for (size_t n = 8 + random() % 900; n > 0; --n) s.push_back(uint8_t(random() % 4 == 0 ? random() : 0));
            list.push_back(s);
        }
    }
    return list;
}

}  // namespace

TEST(LegacyDecoderFuzz, mutatedStreamsDecodeOrFailCleanly) {
    std::mt19937 random(35);
    const auto inputs = seeds();
    for (int round = 0; round < 40000; ++round) {
        auto input = mutated(inputs[size_t(round) % inputs.size()], random);
        const size_t capacity = random() % 2 ? 64 : 4096;
        // Success and LzfseError are both fine; another exception type leaves the try block and
        // fails the test.
        try {
            auto out = lzfseDecode(input, capacity);
            EXPECT_LE(out.size(), capacity);
        } catch (const LzfseError&) {}
    }
}

TEST(LegacyDecoderFuzz, mutatedValuesThrowOnlyTheCodecError) {
    std::mt19937 random(36);
    std::vector<std::vector<uint8_t>> values;
    for (const auto& stream : seeds()) {
        // The true length where the seed decodes, so mutations also reach the document reader.
        uint32_t length = 300;
        try {
            // Seeds that do not decode, as random bodies may not, keep the fallback length of 300.
            length = uint32_t(lzfseDecode(stream, 1 << 16).size());
        } catch (const LzfseError&) {}
        values.push_back(pkv2(length, stream));
    }
    for (int round = 0; round < 20000; ++round) {
        // Mutating after the wrapping lets edits hit the codec's own magic and declared length as
        // well as the stream.
        auto value = mutated(values[size_t(round) % values.size()], random);
        try {
            // The result is ignored because a mutated value may still decode. An LzfseError
            // escaping here would fail the test, so the codec has to turn stream errors into its
            // own type.
            ICloudKVCodec::decode(value);
        } catch (const ICloudKVCodec::CodecError&) {}
    }
}

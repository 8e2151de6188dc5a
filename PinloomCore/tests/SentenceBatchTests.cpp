// The wire form of a sentence look-ahead batch as engine replies carry it.
#include "PinloomCore/ranking/SentenceBatch.h"

#include <gtest/gtest.h>
#include <random>

#include "PinloomCore/wire/WireError.h"
#include "PinloomCore/wire/WireJSON.h"
#include "PinloomCore/wire/WirePlist.h"

using namespace pinloom;

namespace {

// Two choices with a weight for the first alone, so the round trips cover a filled and an empty
// segment list and a choice without a weight.
SentenceBatch sampleBatch() {
    CandidateItem first;
    first.id = "beam:nihkfj:你好附";
    first.text = "你好附";
    first.track = CandidateTrack::aTrack();
    first.score = -3.5;
    first.consumedSyllableCount = 3;
    first.pinyin = "nihkfj";
    first.composedSegments = {{"你好", "nihk"}, {"附", "fj"}};
    // Copied before the edits, so track, score, reading and the syllable count of 3 carry over
    // from the first choice.
    CandidateItem second = first;
    second.id = "A:1:拟号";
    second.text = "拟号";
    second.composedSegments.clear();
    return {"nihkfj", {first, second}, {{first.id, 0.25}}};
}

TEST(SentenceBatch, wireFormRoundTripsAndNeedsEveryKey) {
    const auto batch = sampleBatch();
    const WireValue tree = toWire(batch);
    const auto* object = tree.object();
    // Stops the test here, because the loops below dereference the pointer.
    ASSERT_NE(object, nullptr);
    std::vector<std::string> keys;
    for (const auto& m : *object) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"raw", "choices", "weights"}));
    EXPECT_EQ(fromWire<SentenceBatch>(decodeJSON(encodeJSON(tree))), batch);
    EXPECT_EQ(fromWire<SentenceBatch>(decodePlist(encodePlist(tree))), batch);

    for (const char* key : {"raw", "choices", "weights"}) {
        // Rebuilt from the other members in their order, so the missing key is the sole
        // difference.
        WireObject without;
        for (const auto& m : *object)
            if (m.key != key) without.set(m.key, m.value);
        // Written as try and catch because the error case is checked as well as the type.
        try {
            (void)fromWire<SentenceBatch>(WireValue(without));
            ADD_FAILURE() << "decoded without " << key;
        } catch (const WireError& e) {
            EXPECT_EQ(e.errorCase(), WireError::Case::keyNotFound) << key;
        }
    }
}

// Seeded mutations of an encoded batch: decoding fails with WireError or gives a batch that encodes
// and decodes back to itself.
TEST(SentenceBatch, mutatedBatchesNeverBreakTheDecoder) {
    const std::string json = encodeJSON(toWire(sampleBatch()));
    const std::string plist = encodePlist(toWire(sampleBatch()));
    // A fixed seed repeats the same run with a given standard library; the distribution may map
    // the numbers differently in another.
    std::mt19937 rng(1617);
    // Gives 0 to n - 1. n must not be zero, since n - 1 would wrap round; the edit loop therefore
    // ends once the bytes are empty.
    auto below = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    size_t decoded = 0, rejected = 0;
    for (int round = 0; round < 1200; ++round) {
        const bool isPlist = round % 2 == 1;
        std::string bytes = isPlist ? plist : json;
        for (size_t edits = 1 + below(3); edits > 0 && !bytes.empty(); --edits) {
            const size_t at = below(bytes.size());
            switch (below(4)) {
                case 0: bytes[at] = char(below(256)); break;
                case 1: bytes[at] = char(bytes[at] ^ (1 << below(8))); break;
                // erase and substr cut their counts off at the end of the string, so a position
                // near the end needs no extra check.
                case 2: bytes.erase(at, 1 + below(6)); break;
                default: bytes.insert(at, bytes.substr(below(bytes.size()), 1 + below(12))); break;
            }
        }
        try {
            // The handler below takes WireError alone; an exception of another type fails the
            // test.
            auto batch = fromWire<SentenceBatch>(isPlist ? decodePlist(bytes) : decodeJSON(bytes));
            ++decoded;
            EXPECT_EQ(fromWire<SentenceBatch>(decodeJSON(encodeJSON(toWire(batch)))), batch);
        } catch (const WireError&) {
            ++rejected;
        }
    }
    // Both outcomes must occur, or the loop would have exercised one side alone.
    EXPECT_GT(decoded, 0u);
    EXPECT_GT(rejected, 0u);
}

}  // namespace

/*
 * Holds a page of candidates with choices that can be moved to its front, and checks the
 * reordering and the wire form. A page is turned into a wire tree, then into JSON or plist bytes,
 * and back; each step must keep it equal. The fixed sample page feeds all the tests, and the last
 * one damages its encoded bytes.
 */
#include "PinloomCore/sources/LengthCandidates.h"

#include <gtest/gtest.h>
#include <random>

#include "PinloomCore/model/CandidateModelCoding.h"
#include "PinloomCore/wire/WireError.h"
#include "PinloomCore/wire/WireJSON.h"
#include "PinloomCore/wire/WirePlist.h"

using namespace pinloom;

namespace {

CandidateItem item(std::string text, std::string id = {}) {
    CandidateItem c;
    // The id is taken first, because the next line moves the text away.
    c.id = id.empty() ? text : id;
    c.text = std::move(text);
    c.track = CandidateTrack::aTrack();
    c.score = -1.25;
    c.consumedSyllableCount = 2;
    c.pinyin = "nihk";
    return c;
}

std::vector<std::string> ids(const std::vector<CandidateItem>& items) {
    std::vector<std::string> out;
    for (const auto& c : items) out.push_back(c.id);
    return out;
}

// The choices overlap the items in 乙 and 丙 but not in 戊, so promotion can be tested both for
// moving an item and for adding one.
LengthCandidates samplePage() {
    LengthCandidates page;
    page.items = {item("甲"), item("乙"), item("丙"), item("丁")};
    page.choices = {item("乙"), item("戊"), item("丙")};
    page.choices[1].auxBadge = "m";
    page.choices[1].auxiliaryComponents = {"木", "口"};
    page.weights = {{"乙", 1.5}, {"丙", -0.25}};
    page.deletableIDs = {"丁", "乙"};
    return page;
}

}  // namespace

TEST(LengthCandidates, promotingMovesChoicesToTheFrontOnce) {
    auto page = samplePage();
    // Index 2 puts 丙 first, its repeat is ignored, -1 and 7 are out of range and skipped, and 0
    // adds 乙 next. The remaining items 甲 and 丁 keep their order.
    auto promoted = page.promoting({2, 2, -1, 7, 0});
    EXPECT_EQ(ids(promoted.items), (std::vector<std::string>{"丙", "乙", "甲", "丁"}));
    EXPECT_EQ(promoted.choices, page.choices);
    EXPECT_EQ(promoted.weights, page.weights);
    EXPECT_EQ(promoted.deletableIDs, page.deletableIDs);
    EXPECT_EQ(page.promoting({}), page);
    // A choice that is not among the items joins them at the front.
    EXPECT_EQ(ids(page.promoting({1}).items), (std::vector<std::string>{"戊", "甲", "乙", "丙", "丁"}));
}

TEST(LengthCandidates, wireFormRoundTripsAndNeedsEveryKey) {
    const auto page = samplePage();
    const WireValue tree = toWire(page);
    const auto* object = tree.object();
    ASSERT_NE(object, nullptr);
    std::vector<std::string> keys;
    for (const auto& m : *object) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"items", "choices", "weights", "deletableIDs"}));
    EXPECT_EQ(*object->find("weights"), WireValue(WireObject::fromMembers({{"丙", -0.25}, {"乙", 1.5}})));
    // Just the kind is checked, which leaves the order of the ids open.
    EXPECT_EQ(object->find("deletableIDs")->kind(), WireValue::Kind::array);
    EXPECT_EQ(*object->find("items"), toWire(page.items));

    EXPECT_EQ(fromWire<LengthCandidates>(decodeJSON(encodeJSON(tree))), page);
    EXPECT_EQ(fromWire<LengthCandidates>(decodePlist(encodePlist(tree))), page);
    // An empty page must also write all four keys, since decoding fails without any one of them.
    EXPECT_EQ(fromWire<LengthCandidates>(toWire(LengthCandidates{})), LengthCandidates{});

    for (const char* key : {"items", "choices", "weights", "deletableIDs"}) {
        // Leaves out one key at a time, so each key is shown to be required on its own.
        WireObject without;
        for (const auto& m : *object)
            if (m.key != key) without.set(m.key, m.value);
        try {
            (void)fromWire<LengthCandidates>(WireValue(without));
            ADD_FAILURE() << "decoded without " << key;
        } catch (const WireError& e) {
            // The kind of error matters too: a failure for another reason would hide that the key
            // is not required.
            EXPECT_EQ(e.errorCase(), WireError::Case::keyNotFound) << key;
        }
    }
    WireObject wrongWeights = *object;
    wrongWeights.set("weights", WireValue(WireObject::fromMembers({{"乙", "heavy"}})));
    EXPECT_THROW((void)fromWire<LengthCandidates>(WireValue(wrongWeights)), WireError);
}

// Seeded mutations of an encoded page: decoding either fails with WireError or gives a page that
// encodes and decodes back to itself.
TEST(LengthCandidates, mutatedPagesNeverBreakTheDecoder) {
    const std::string original = encodeJSON(toWire(samplePage()));
    const std::string originalPlist = encodePlist(toWire(samplePage()));
    std::mt19937 rng(4242);
    // n must be above zero, since n - 1 would wrap around; the loop below stops when the bytes run
    // out for this reason.
    auto below = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    size_t decoded = 0, rejected = 0;
    for (int round = 0; round < 1200; ++round) {
        // Even rounds damage JSON and odd ones the plist, 600 each.
        const bool plist = round % 2 == 1;
        std::string bytes = plist ? originalPlist : original;
        for (size_t edits = 1 + below(3); edits > 0 && !bytes.empty(); --edits) {
            const size_t at = below(bytes.size());
            switch (below(4)) {
                case 0: bytes[at] = char(below(256)); break;
                case 1: bytes[at] = char(bytes[at] ^ (1 << below(8))); break;
                case 2: bytes.erase(at, 1 + below(6)); break;
                // Inserts a copy of up to 12 of its own bytes, which makes repeated or misplaced
                // pieces of real syntax.
                default: bytes.insert(at, bytes.substr(below(bytes.size()), 1 + below(12))); break;
            }
        }
        try {
            auto page = fromWire<LengthCandidates>(plist ? decodePlist(bytes) : decodeJSON(bytes));
            ++decoded;
            // A page decoded from either format is written again as JSON, so whatever a decoder
            // accepts must also be encodable.
            EXPECT_EQ(fromWire<LengthCandidates>(decodeJSON(encodeJSON(toWire(page)))), page);
            (void)page.promoting({0, 1, 2});
        } catch (const WireError&) {
            ++rejected;
        }
    }
    // Both outcomes have to occur; otherwise the edits would be too weak or too strong to test
    // anything.
    EXPECT_GT(decoded, 0u);
    EXPECT_GT(rejected, 0u);
}

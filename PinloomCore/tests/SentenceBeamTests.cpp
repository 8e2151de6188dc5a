/*
 * Drives ATrackDecoder::SentenceBeam, which builds sentences syllable by syllable and keeps a row
 * for each prefix length: rows()[i] covers i + 1 syllables. A call to expand names the lattices,
 * how many syllables to use, preferred prefix texts by length, and an overlay. The tests compare
 * the returned sentences with the kept rows and read the CountingTrie's call counter to see which
 * rows were computed again. Since the beam carries its rows from call to call, the order of expand
 * calls inside a test matters.
 */
#include "PinloomCore/sentence/SentenceBeam.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/UserDictOverlay.h"
#include "PinloomCore/tests/ATrackTestSupport.h"

using namespace pinloom;
using namespace pinloom::testsupport;

namespace {

const OverlayWords noOverlay;

struct Fixture {
    // Has to stay declared before decoder, which is built from it, because members are initialised
    // in the order of declaration.
    std::shared_ptr<CountingTrie> counting;
    ATrackDecoder decoder;
    // Five syllables of two keys each: wo, ui, vs, go, rf.
    std::vector<SyllableLattice> lattices = exactLattices("wouivsgorf");

    // wo, ui, vsgo and rf each get a strong word and a weaker rival, and the bigrams link the
    // strong ones, so 我是中国人 leads. Extra words are added behind this base set. The support
    // function is qualified because the member decoder hides its name.
    explicit Fixture(std::vector<Word> extra = {})
        : counting(std::make_shared<CountingTrie>(trie([&] {
              std::vector<Word> words = {{"wo", "我", lp0},  {"wo", "窝", lpM4},    {"ui", "是", lp0},
                                         {"ui", "时", lpM4}, {"vsgo", "中国", lp0}, {"vsgo", "种过", lpM4},
                                         {"rf", "人", lp0},  {"rf", "任", lpM4},    {"vs", "中", lpM8},
                                         {"go", "国", lpM8}};
              words.insert(words.end(), extra.begin(), extra.end());
              return words;
          }()))),
          decoder(testsupport::decoder({counting, nullptr,
                                        bigrams({{"我", "是", 255}, {"是", "中", 255}, {"国", "人", 255}}), nullptr,
                                        nullptr})) {}

    // A view into the fixture's own lattices: n may be at most 5, and the view is valid as long as
    // the fixture lives.
    std::span<const SyllableLattice> first(size_t n) const { return std::span(lattices).first(n); }
};

std::vector<std::string> textsOf(const std::vector<ATrackCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.text);
    return out;
}

}  // namespace

TEST(SentenceBeam, incrementalExpansionEqualsColdDecode) {
    Fixture f;
    ATrackDecoder::SentenceBeam typed;
    // Grows the beam by one syllable per call, as typing would, while the cold beam below reaches
    // five syllables in a single call.
    for (size_t n = 1; n <= 5; ++n) typed.expand(f.decoder, f.first(n), int64_t(n), {}, "", noOverlay, nullptr);
    ATrackDecoder::SentenceBeam cold;
    auto expected = cold.expand(f.decoder, f.lattices, 5, {}, "", noOverlay, nullptr);
    EXPECT_EQ(typed.expand(f.decoder, f.lattices, 5, {}, "", noOverlay, nullptr), expected);
    EXPECT_EQ(typed.rows(), cold.rows());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected[0].text, "我是中国人");
    EXPECT_EQ(expected[0].consumedSyllableCount, 5);
    EXPECT_FALSE(expected[0].consumesTrailingInitial);

    // Expanding to fewer syllables reuses the rows.
    const int64_t before = f.counting->calls;
    auto two = typed.expand(f.decoder, f.lattices, 2, {}, "", noOverlay, nullptr);
    EXPECT_EQ(f.counting->calls, before);
    EXPECT_EQ(textsOf(two).front(), "我是");
}

TEST(SentenceBeam, rowsAreRecomputedOnlyFromTheFirstChange) {
    Fixture f;
    ATrackDecoder::SentenceBeam beam;
    // The counter keeps running through the whole test, so costs are taken as differences from a
    // mark.
    const int64_t start = f.counting->calls;
    auto first = beam.expand(f.decoder, f.lattices, 4, {}, "", noOverlay, nullptr);
    const int64_t fullCost = f.counting->calls - start;

    // The same input and preferred texts compute nothing and give the same list.
    EXPECT_EQ(beam.expand(f.decoder, f.lattices, 4, {}, "", noOverlay, nullptr), first);
    EXPECT_EQ(f.counting->calls - start, fullCost);

    // New preferred texts at position 2 recompute rows 2 and 3 only.
    ATrackDecoder fresh = f.decoder;
    // A separate beam computes rows 0 and 1 on the same counter. Taking its cost from the full
    // cost leaves what rows 2 and 3 should cost, without a fixed number of calls in the test.
    ATrackDecoder::SentenceBeam twoRows;
    int64_t mark = f.counting->calls;
    twoRows.expand(fresh, f.lattices, 2, {}, "", noOverlay, nullptr);
    const int64_t headCost = f.counting->calls - mark;
    const auto oldRows = beam.rows();
    mark = f.counting->calls;
    // Key 2 stands for prefixes of two syllables. The first row that extends them is rows()[2], so
    // rows 0 and 1 stay valid.
    beam.expand(f.decoder, f.lattices, 4, {{2, {"窝是"}}}, "", noOverlay, nullptr);
    EXPECT_EQ(f.counting->calls - mark, fullCost - headCost);
    const auto newRows = beam.rows();
    EXPECT_EQ(newRows[0], oldRows[0]);
    EXPECT_EQ(newRows[1], oldRows[1]);
    EXPECT_EQ(newRows[2].previous, std::vector<std::string>{"窝是"});

    // A changed lattice at position 2 drops the rows after it.
    beam.expand(f.decoder, f.lattices, 5, {{2, {"窝是"}}}, "", noOverlay, nullptr);
    // The beam now has five rows, so the size of 3 checked below shows that the old rows 3 and 4
    // were dropped and not just left unread.
    auto changed = f.lattices;
    changed[2] = exact("vu");
    beam.expand(f.decoder, changed, 3, {{2, {"窝是"}}}, "", noOverlay, nullptr);
    const auto afterChange = beam.rows();
    ASSERT_EQ(afterChange.size(), 3u);
    EXPECT_EQ(afterChange[1], newRows[1]);
    EXPECT_EQ(afterChange[2].lattice, exact("vu"));
}

TEST(SentenceBeam, preferredPrefixesStayExtended) {
    Fixture f;
    ATrackDecoder::SentenceBeam beam;
    // 窝 ranks below 我, but as the preferred one-syllable prefix its continuations lead the row.
    auto plain = beam.expand(f.decoder, f.lattices, 2, {}, "", noOverlay, nullptr);
    EXPECT_EQ(plain.front().text, "我是");
    // Both continuations of 窝 come before 我是, even 窝时 with its two weak words.
    auto preferred = beam.expand(f.decoder, f.lattices, 2, {{1, {"窝"}}}, "", noOverlay, nullptr);
    ASSERT_GE(preferred.size(), 2u);
    EXPECT_EQ(preferred[0].text, "窝是");
    EXPECT_EQ(preferred[1].text, "窝时");
    EXPECT_EQ(preferred[2].text, "我是");
}

TEST(SentenceBeam, rowsHoldOnlyOneIdeographPerSyllable) {
    // A word with a Latin letter, or with fewer characters than syllables, never enters a row.
    Fixture f({{"wo", "我A", lp0}, {"woui", "夥", lp0}, {"wouivs", "我是中", lpM12}});
    // The two unfit words carry the top probability lp0, so a low score cannot explain their
    // absence. 我是中 has one character per syllable and enters even at lpM12.
    ATrackDecoder::SentenceBeam beam;
    beam.expand(f.decoder, f.lattices, 3, {}, "", noOverlay, nullptr);
    std::set<std::string> segments;
    for (const auto& row : beam.rows()) {
        for (const auto& p : row.paths) {
            for (const auto& s : p.segments) segments.insert(s.text);
        }
    }
    EXPECT_FALSE(segments.count("我A"));
    EXPECT_FALSE(segments.count("夥"));
    EXPECT_TRUE(segments.count("我是中"));
}

TEST(SentenceBeam, variantsFollowTheFourthCandidate) {
    Fixture f;
    ATrackDecoder::SentenceBeam beam;
    // Four syllables: the row's sentences as they are.
    auto four = beam.expand(f.decoder, f.lattices, 4, {}, "", noOverlay, nullptr);
    // Copied, so the next expand cannot alter what is compared.
    const auto row3 = beam.rows()[3];
    ASSERT_EQ(four.size(), row3.paths.size());
    for (size_t i = 0; i < four.size(); ++i) EXPECT_EQ(four[i].text, row3.paths[i].text);

    auto five = beam.expand(f.decoder, f.lattices, 5, {}, "", noOverlay, nullptr);
    const auto row4 = beam.rows()[4];
    ASSERT_GT(row4.paths.size(), 5u);
    // The first four places go to the row unchanged; variants come in from index 4.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(five[i].text, row4.paths[i].text);
    // The first four: 我是中国人 (2.2) and three sentences with one -4 word (-1.8), among them 我是种过人,
    // so swapping 中国 for 种过 in 我是中国人 repeats a shown text. Swapping it in 我时中国人 and
    // 我是中国任 gives two variants: the sentence's score + 种过 (-1.8) - 中国 (2.2).
    ASSERT_GT(five.size(), 6u);
    EXPECT_EQ(five[3].text, "我是种过人");
    // Both variants come to -1.8 + (-1.8) - 2.2 = -5.8. The row's own fifth sentence, paths[4],
    // moves from index 4 to index 6 to make room.
    expectRanked(std::vector<ATrackCandidate>(five.begin() + 4, five.begin() + 7),
                 {{"我时种过人", -5.8}, {"我是种过任", -5.8}, {row4.paths[4].text, row4.paths[4].score}});
    // A variant swaps one segment for another of the same syllables, so the segments still cover
    // wo, ui, vsgo and rf.
    EXPECT_EQ(five[4].segments, (std::vector<ATrackSegment>{
                                    {"我", ids("wo")}, {"时", ids("ui")}, {"种过", ids("vsgo")}, {"人", ids("rf")}}));
    EXPECT_FALSE(five[4].isSpatialCorrection);
    // Every text once, none lost.
    const auto fiveTexts = textsOf(five);
    std::set<std::string> texts(fiveTexts.begin(), fiveTexts.end());
    EXPECT_EQ(texts.size(), five.size());
    // Inserted variants move row sentences back but must not push any of them out.
    for (const auto& p : row4.paths) EXPECT_TRUE(texts.count(p.text)) << p.text;
    for (const auto& c : five) EXPECT_EQ(c.consumedSyllableCount, 5);
}

TEST(SentenceBeam, cancelledExpansionKeepsFinishedRows) {
    Fixture f;
    ATrackDecoder::SentenceBeam beam;
    beam.expand(f.decoder, f.lattices, 2, {}, "", noOverlay, nullptr);
    std::stop_source stop;
    // Requested before the call, so the expansion from two to five syllables gives an empty result
    // and adds no row, while the two finished rows stay.
    stop.request_stop();
    EXPECT_TRUE(beam.expand(f.decoder, f.lattices, 5, {}, "", noOverlay, nullptr, stop.get_token()).empty());
    EXPECT_EQ(beam.rows().size(), 2u);
    // Zero syllables, and more syllables than the five lattices, both give an empty list.
    EXPECT_TRUE(beam.expand(f.decoder, f.lattices, 0, {}, "", noOverlay, nullptr).empty());
    EXPECT_TRUE(beam.expand(f.decoder, f.lattices, 6, {}, "", noOverlay, nullptr).empty());
}

TEST(SentenceBeam, sessionBundleAndOverlay) {
    // A decoder over a real bundle, and a session overlay that holds a personal word (喔 under wo) and
    // a committed pair 窝 → 是.
    auto mainDAT = DATReader::fromBytes(
        DATBuilder::build(inputWords({{"wo", "我", lp0}, {"wo", "窝", lpM4}, {"ui", "是", lp0}, {"ui", "时", lpM4}}),
                          uint16_t(PinloomSchema::syllableCount()))
            .data,
        true);
    auto pairTable = std::make_shared<BigramReader>(BigramBuilder::build({{U'我', U'是', 255}}, -12.0).data, true);
    auto bundle = DictionaryBundle::make(mainDAT, nullptr, pairTable, nullptr, nullptr, nullptr, nullptr);
    ATrackDecoder dec(*bundle, SpatialScoringParameters::defaultParameters());
    UserDictOverlay overlay(100);
    overlay.recordCommit("wo", "喔", 2, 1000);
    overlay.recordCommit("@bg:窝", "是", 1, 1000);

    // The word was recorded with count 2, which enters as ln(1 + 2): -1.5 + 0.604 + 0.8 = -0.096.
    // The pair was recorded with count 1, so its boost is 1.4 + 0.95 ln 2 = 2.058.
    const double personalWord = -1.5 + 0.55 * std::log(3.0) + 0.8;
    const double pairBoost = 1.4 + 0.95 * std::log(2.0);
    ATrackDecoder::SentenceBeam beam;
    auto sentences = beam.expand(dec, exactLattices("woui"), 2, {}, "", overlay);
    // A pair missing from the table costs 5.4 here, so 喔是 ends at -5.496. For 窝是 the committed
    // pair adds its boost on top of that cost: -4 - 5.4 + 2.058 = -7.342, enough to pass 我时 at
    // -9.4.
    expectRanked(sentences, {{"我是", 0.0},
                             {"喔是", personalWord - 5.4},
                             {"窝是", -4 - 5.4 + pairBoost},
                             {"我时", -9.4},
                             {"喔时", personalWord - 4 - 5.4},
                             {"窝时", -13.4}});
}

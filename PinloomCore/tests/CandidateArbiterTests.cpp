/*
 * Runs CandidateArbiter over small hand-made A-track and B-track lists and compares the resulting
 * bar with ids written out in full. The list builders number their items and let the scores fall
 * by one, so an expected row such as a0, b0, b1, a1 can be read straight off the inputs. The
 * ambiguous state mixes the two tracks or lets the B-track take over, which a flag in the output
 * reports, while the normal and locked states pass one track through.
 */
#include "PinloomCore/bar/CandidateArbiter.h"

#include <cmath>
#include <gtest/gtest.h>

#include "PinloomCore/scheme/PinloomSchema.h"

using namespace pinloom;

namespace {

// An item whose id and text are both `name` unless a text is given.
CandidateItem item(const std::string& name, CandidateTrack track, double score = -3.0, int syllables = 1,
                   bool spatial = false, std::string text = {}) {
    CandidateItem c;
    c.id = name;
    // Distinct names give distinct texts, so two items are twins across the tracks just when a
    // test passes the same text on purpose.
    c.text = text.empty() ? name : text;
    c.track = std::move(track);
    c.score = score;
    c.consumedSyllableCount = syllables;
    c.isSpatialCorrection = spatial;
    return c;
}

std::vector<CandidateItem> aItems(int n) {
    std::vector<CandidateItem> out;
    // Scores run -2, -3, -4 and so on, so the first item is the best and starts well above the
    // -12.5 limit below which the A-track yields.
    for (int k = 0; k < n; ++k) out.push_back(item("a" + std::to_string(k), CandidateTrack::aTrack(), -2.0 - k));
    return out;
}

std::vector<CandidateItem> bItems(int n) {
    std::vector<CandidateItem> out;
    for (int k = 0; k < n; ++k) out.push_back(item("b" + std::to_string(k), CandidateTrack::bTrack(), -4.0 - k));
    return out;
}

std::vector<std::string> ids(const std::vector<CandidateItem>& items) {
    std::vector<std::string> out;
    for (const auto& c : items) out.push_back(c.id);
    return out;
}

using Ids = std::vector<std::string>;
// The letter k is 107 in ASCII, which is the number inside the capsule ids expected below.
const EngineState ambiguousK = EngineState::ambiguous('k');

}  // namespace

TEST(CandidateArbiter, interleavesTheTracksAndFoldsTheRestIntoACapsule) {
    struct Case {
        int aCount;
        int bCount;
        int twoSyllableB;  // index of a B item covering two syllables, or -1
        Ids slots;
        Ids all;
    };
    // With five A and five B items the slots take a0, b0, b1 and a1, and the fifth holds a capsule
    // for the remaining b2, b3 and b4, hence the ending :3. In the 5/2 row no B item is left over,
    // so a2 takes that slot. In the 2/3 row b2 would fit in the fifth slot, yet the capsule takes
    // it with a count of 1. A two-syllable b2 pushes a1 out of the fourth slot and lowers the
    // count to 2.
    const Case cases[] = {
        {5, 1, -1, {"a0", "b0", "a1", "a2", "a3"}, {"a0", "b0", "a1", "a2", "a3", "a4"}},
        {5, 2, -1, {"a0", "b0", "b1", "a1", "a2"}, {"a0", "b0", "b1", "a1", "a2", "a3", "a4"}},
        {5,
         5,
         -1,
         {"a0", "b0", "b1", "a1", "capsule:107:3"},
         {"a0", "b0", "b1", "a1", "capsule:107:3", "a2", "a3", "a4", "b2", "b3", "b4"}},
        {5,
         5,
         2,
         {"a0", "b0", "b1", "b2", "capsule:107:2"},
         {"a0", "b0", "b1", "b2", "capsule:107:2", "a1", "a2", "a3", "a4", "b3", "b4"}},
        {0, 5, -1, {"b0", "b1", "b2", "capsule:107:2"}, {"b0", "b1", "b2", "capsule:107:2", "b3", "b4"}},
        {0, 3, -1, {"b0", "b1", "b2"}, {"b0", "b1", "b2"}},
        {1, 2, -1, {"a0", "b0", "b1"}, {"a0", "b0", "b1"}},
        {2, 3, -1, {"a0", "b0", "b1", "a1", "capsule:107:1"}, {"a0", "b0", "b1", "a1", "capsule:107:1", "b2"}},
    };
    CandidateArbiter arbiter;
    for (const auto& c : cases) {
        auto a = aItems(c.aCount);
        auto b = bItems(c.bCount);
        if (c.twoSyllableB >= 0) b[c.twoSyllableB].consumedSyllableCount = 2;
        // An empty A' comes from an A-track whose only item is a spatial guess at a B-track text (an
        // empty A-track would yield instead).
        if (c.aCount == 0) a = {item("guess", CandidateTrack::aTrack(), -2.0, 1, true, "b0")};
        auto out = arbiter.arbitrate(ambiguousK, a, b);
        EXPECT_EQ(ids(out.firstScreenSlots()), c.slots) << c.aCount << "/" << c.bCount;
        // Behind the capsule come the items left off the first screen, A before B, so folded items
        // are counted in the capsule and still listed.
        EXPECT_EQ(ids(out.allCandidates), c.all) << c.aCount << "/" << c.bCount;
        EXPECT_FALSE(out.didDynamicYieldToBTrack);
    }
}

TEST(CandidateArbiter, capsuleFieldsAndItsPlaceInTheList) {
    CandidateArbiter arbiter;
    auto b = bItems(5);
    auto out = arbiter.arbitrate(ambiguousK, aItems(5), b);
    ASSERT_EQ(out.firstScreenSlots().size(), 5u);
    const std::string hint = PinloomSchema::radicalHint('k');
    CandidateItem expected;
    expected.id = "capsule:107:3";
    expected.text = hint + " +3";
    expected.track = CandidateTrack::auxCapsule('k', hint, 3);
    // The capsule borrows the score of the best B item, not that of b2, the first item it folds.
    expected.score = b[0].score;
    expected.auxBadge = "k";
    EXPECT_EQ(out.firstScreenSlots()[4], expected);
    EXPECT_EQ(out.allCandidates[4], expected);
}

TEST(CandidateArbiter, bothTracksEmptyGiveAnEmptyBar) {
    CandidateArbiter arbiter;
    auto out = arbiter.arbitrate(ambiguousK, {}, {});
    EXPECT_EQ(out, (CandidateArbiter::ArbitrationOutput{{}, {}, false}));
}

TEST(CandidateArbiter, weakATrackYieldsTheFirstScreen) {
    CandidateArbiter arbiter;
    struct Case {
        double bestAScore;
        bool yields;
    };
    // The limit itself does not yield: -12.5 stays and -12.500001 goes. NaN is not less than any
    // number, so it does not count as weak.
    const Case cases[] = {{-12.5, false}, {-12.500001, true}, {-30.0, true}, {std::nan(""), false}, {-1.0, false}};
    for (const auto& c : cases) {
        auto a = aItems(3);
        // Just the first item is made weak; a1 and a2 keep -3 and -4, so the -30 row shows that
        // the decision rests on the first score and not on the highest.
        a[0].score = c.bestAScore;
        auto out = arbiter.arbitrate(ambiguousK, a, bItems(2));
        EXPECT_EQ(out.didDynamicYieldToBTrack, c.yields) << c.bestAScore;
    }

    // An empty A-track yields too; every A-track twin of a B-track text goes, spatial or not.
    auto out = arbiter.arbitrate(ambiguousK, {}, bItems(7));
    EXPECT_EQ(ids(out.firstScreenSlots()), (Ids{"b0", "b1", "b2", "b3", "b4"}));
    EXPECT_EQ(out.allCandidates.size(), 7u);
    EXPECT_TRUE(out.didDynamicYieldToBTrack);

    // x1 is an exact reading, which would outlive its B twin if the tracks were mixed; on yielding
    // it goes just as x2 does, and x3 follows the B items.
    std::vector<CandidateItem> a = {item("x1", CandidateTrack::aTrack(), -20, 1, false, "b0"),
                                    item("x2", CandidateTrack::aTrack(), -21, 1, true, "b1"),
                                    item("x3", CandidateTrack::aTrack(), -22)};
    out = arbiter.arbitrate(ambiguousK, a, bItems(2));
    EXPECT_TRUE(out.didDynamicYieldToBTrack);
    EXPECT_EQ(ids(out.firstScreenSlots()), (Ids{"b0", "b1"}));
    EXPECT_EQ(ids(out.allCandidates), (Ids{"b0", "b1", "x3"}));
}

TEST(CandidateArbiter, twinsAcrossTracksKeepTheExactReading) {
    CandidateArbiter arbiter;
    std::vector<CandidateItem> a = {item("a0", CandidateTrack::aTrack()),
                                    item("aSpatial", CandidateTrack::aTrack(), -3, 1, true, "中"),
                                    item("aExact", CandidateTrack::aTrack(), -3, 1, false, "国"),
                                    item("aSpatial2", CandidateTrack::aTrack(), -3, 1, true, "人")};
    std::vector<CandidateItem> b = {item("b中", CandidateTrack::bTrack(), -5, 1, false, "中"),
                                    item("b国", CandidateTrack::bTrack(), -5, 1, false, "国"),
                                    item("b人", CandidateTrack::bTrack(), -5, 1, true, "人"),
                                    item("b1", CandidateTrack::bTrack(), -6)};
    auto out = arbiter.arbitrate(ambiguousK, a, b);
    // The spatial A guess of 中 gives way to the exact B reading; the exact A 国 stays and its B twin
    // goes; 人 is spatial on both sides, so the A item stays and the B item goes.
    EXPECT_EQ(ids(out.firstScreenSlots()), (Ids{"a0", "b中", "b1", "aExact", "aSpatial2"}));
    EXPECT_EQ(ids(out.allCandidates), ids(out.firstScreenSlots()));

    // With nothing left of the B-track the A-track stands alone and untouched.
    out = arbiter.arbitrate(ambiguousK, aItems(7), {});
    EXPECT_EQ(ids(out.firstScreenSlots()), (Ids{"a0", "a1", "a2", "a3", "a4"}));
    EXPECT_EQ(out.allCandidates, aItems(7));
    EXPECT_FALSE(out.didDynamicYieldToBTrack);
}

TEST(CandidateArbiter, normalAndLockedStatesTakeOneTrack) {
    CandidateArbiter arbiter;
    auto a = aItems(7);
    auto b = bItems(6);
    a[0].score = -99;  // weak, but only the ambiguous state yields
    auto normal = arbiter.arbitrate(EngineState::normal(), a, b);
    EXPECT_EQ(normal, (CandidateArbiter::ArbitrationOutput{a, 5, false}));
    auto locked = arbiter.arbitrate(EngineState::lockedAux('k', 'x'), a, b);
    EXPECT_EQ(locked, (CandidateArbiter::ArbitrationOutput{b, 5, false}));

    // The second constructor argument is the number of slots. Two leave room for a0 and b0 and no
    // capsule; a negative number gives an empty first screen while the whole list is kept.
    CandidateArbiter narrow{-12.5, 2};
    EXPECT_EQ(ids(narrow.arbitrate(ambiguousK, aItems(5), bItems(5)).firstScreenSlots()), (Ids{"a0", "b0"}));
    CandidateArbiter none{-12.5, -3};
    auto out = none.arbitrate(EngineState::normal(), a, b);
    EXPECT_TRUE(out.firstScreenSlots().empty());
    EXPECT_EQ(out.allCandidates, a);
}

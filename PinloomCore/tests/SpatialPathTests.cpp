/*
 * Tests how spatial paths are enumerated from a row of syllable lattices. A path takes one
 * candidate from each lattice and adds up their scores; paths come best first, ties keep the order
 * they were generated in, and the list is cut to the maximum last.
 */
#include "PinloomCore/sentence/SpatialPath.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace pinloom;

namespace {

// The key bytes are fixed because the expectations look at the syllable, the score and the exact
// flag.
ScoredSyllableCandidate cand(uint16_t id, double score, bool exact = false) { return {id, 'a', 'a', score, exact}; }

std::vector<SpatialPath> enumerate(const std::vector<SyllableLattice>& lattices, int64_t maxPaths) {
    return enumerateSpatialPaths(lattices, maxPaths);
}

}  // namespace

TEST(SpatialPath, exactLatticesGiveOneExactPath) {
    auto paths = enumerate({{cand(7, 0, true)}, {cand(9, 0, true)}}, 6);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], (SpatialPath{{7, 9}, 0.0, false}));
    // No lattices give one empty path, while an empty lattice among others gives no path.
    EXPECT_EQ(enumerate({}, 6), std::vector<SpatialPath>{SpatialPath{}});
}

TEST(SpatialPath, readsFourCandidatesAndCutsToMax) {
    SyllableLattice five = {cand(1, 0, true), cand(2, -1), cand(3, -2), cand(4, -3), cand(5, 10)};
    auto all = enumerate({five, five}, 100);
    EXPECT_EQ(all.size(), 16u);  // the fifth candidate is never read, however good its score
    for (const auto& p : all) {
        EXPECT_NE(p.syllables[0], 5);
        EXPECT_NE(p.syllables[1], 5);
    }
    EXPECT_EQ(all.front(), (SpatialPath{{1, 1}, 0.0, false}));
    // The worst path adds -3 and -3. Its last field is true because its candidates are not exact
    // matches.
    EXPECT_EQ(all.back(), (SpatialPath{{4, 4}, -6.0, true}));

    auto six = enumerate({five, five}, 6);
    ASSERT_EQ(six.size(), 6u);
    // A smaller maximum yields a prefix of the full list, not another selection.
    EXPECT_TRUE(std::equal(six.begin(), six.end(), all.begin()));
    EXPECT_TRUE(enumerate({five}, 0).empty());
}

TEST(SpatialPath, emptyLatticeAnywhereGivesNothing) {
    EXPECT_TRUE(enumerate({{cand(1, 0, true)}, {}}, 6).empty());
    EXPECT_TRUE(enumerate({{}, {cand(1, 0, true)}}, 6).empty());
}

TEST(SpatialPath, equalScoresKeepGenerationOrder) {
    // Paths (1,3) (1,4) (2,3) (2,4) all score -1: earlier paths first, then earlier candidates.
    auto paths = enumerate({{cand(1, -1), cand(2, -1)}, {cand(3, 0, true), cand(4, 0, true)}}, 6);
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0].syllables, (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(paths[1].syllables, (std::vector<uint16_t>{1, 4}));
    EXPECT_EQ(paths[2].syllables, (std::vector<uint16_t>{2, 3}));
    EXPECT_EQ(paths[3].syllables, (std::vector<uint16_t>{2, 4}));
}

TEST(SpatialPath, nanScoresSortLast) {
    SyllableLattice lattice = {cand(1, NAN), cand(2, -1), cand(3, NAN), cand(4, -0.5)};
    auto paths = enumerate({lattice, lattice}, 100);
    ASSERT_EQ(paths.size(), 16u);
    EXPECT_EQ(paths[0].syllables, (std::vector<uint16_t>{4, 4}));
    // Syllables 2 and 4 have real scores, which makes 2 * 2 = 4 paths with a numeric sum. The
    // other 12 contain a NaN and fill the places from index 4 on.
    for (size_t i = 4; i < paths.size(); ++i) EXPECT_TRUE(std::isnan(paths[i].spatialScore)) << i;
}

/*
 * Puts a SyllableIDList and a std::vector<uint16_t> through the same edits and demands equal
 * contents after each step, so the vector serves as the specification. The first test carries one
 * set of lists through pushing, copying, moving, inserting, erasing and assigning, so a step
 * starts from whatever state the previous one left. The second compares equality and ordering over
 * pairs of fixed lists.
 */
#include "PinloomCore/sentence/SyllableIDList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

using namespace pinloom;

namespace {

// Consecutive values make a lost, repeated or misplaced ID visible: upTo(3) gives 1, 2, 3, and a
// count of 0 gives an empty vector.
std::vector<uint16_t> upTo(size_t count, uint16_t first = 1) {
    std::vector<uint16_t> ids(count);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

}  // namespace

// Every operation is checked against a vector doing the same, on both sides of the list's own storage.
TEST(SyllableIDList, behavesAsAVectorInPlaceAndOnTheHeap) {
    const size_t own = SyllableIDList::inlineCapacity;
    // The middle three sizes sit just below, at and just above the inline capacity, where an
    // off-by-one in the switch of storage would show.
    for (size_t count : {size_t(0), size_t(1), own - 1, own, own + 1, 3 * own}) {
        SCOPED_TRACE(count);
        const auto ids = upTo(count);
        SyllableIDList list;
        for (uint16_t id : ids) list.push_back(id);
        EXPECT_EQ(list, ids);
        EXPECT_EQ(std::vector<uint16_t>(list), ids);

        SyllableIDList copy = list;
        SyllableIDList moved = std::move(list);
        EXPECT_EQ(copy, ids);
        EXPECT_EQ(moved, ids);
        EXPECT_TRUE(list.empty());  // NOLINT: a moved-from list is empty and usable
        list.push_back(7);
        EXPECT_EQ(list, (std::vector<uint16_t>{7}));

        // Appending, and inserting inside.
        auto expected = ids;
        expected.insert(expected.end(), ids.begin(), ids.end());
        copy.insert(copy.end(), moved.begin(), moved.end());
        EXPECT_EQ(copy, expected);
        // With count 0 the list is still empty, so the position falls back to 0, which is its end;
        // otherwise the pair goes in after the first ID.
        const auto inside = std::ptrdiff_t(std::min<size_t>(1, expected.size()));
        expected.insert(expected.begin() + inside, {40, 41});
        const uint16_t extra[] = {40, 41};
        copy.insert(copy.begin() + inside, extra, extra + 2);
        EXPECT_EQ(copy, expected);
        expected.insert(expected.begin(), 30);
        copy.insert(copy.begin(), 30);
        EXPECT_EQ(copy, expected);
        expected.erase(expected.begin() + 1, expected.begin() + 3);  // at least three IDs by now
        copy.erase(copy.begin() + 1, copy.begin() + 3);
        EXPECT_EQ(copy, expected);

        // Assignment in every direction between short and long lists.
        SyllableIDList other{9, 8};
        other = moved;
        EXPECT_EQ(other, ids);
        moved = SyllableIDList{5};
        EXPECT_EQ(moved, (std::vector<uint16_t>{5}));
        other = std::move(copy);
        EXPECT_EQ(other, expected);
    }
}

TEST(SyllableIDList, ordersAndComparesAsAVector) {
    const std::vector<std::vector<uint16_t>> lists{{}, {1}, {1, 2}, {1, 3}, {2}, upTo(20), upTo(21)};
    for (const auto& a : lists) {
        for (const auto& b : lists) {
            const SyllableIDList x(a), y(b);
            EXPECT_EQ(x == y, a == b);
            EXPECT_EQ(x < y, a < b);
            EXPECT_EQ(x == b, a == b);
        }
    }
}

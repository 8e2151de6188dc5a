/*
 * Describes a keyboard as a list of keys with centre and size, and checks how points are matched
 * to keys. Lookups by key and by nearest centre run over the same list, which may hold duplicates,
 * keys of no width or a split gap. Grids are computed from origin, key size and spacing.
 */
#include "PinloomCore/scheme/KeyboardLayoutModel.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pinloom;

TEST(KeyboardLayoutModel, standardCentres) {
    const auto& layout = KeyboardLayoutModel::standardQWERTY();
    EXPECT_EQ(layout.keys().size(), 26u);
    const std::tuple<char, double, double> cases[] = {
        {'q', 0.5, 0.5}, {'p', 9.5, 0.5}, {'a', 1.0, 1.5}, {'l', 9.0, 1.5},
        {'z', 2.0, 2.5}, {'m', 8.0, 2.5}, {'g', 5.0, 1.5},
    };
    for (auto [key, x, y] : cases) EXPECT_EQ(layout.center(uint8_t(key)), (KeyPoint{x, y})) << key;
    // Lookup is by the exact byte, so a capital letter has no key.
    EXPECT_EQ(layout.center('G'), std::nullopt);
    EXPECT_EQ(layout.center('1'), std::nullopt);
    EXPECT_EQ(KeyboardLayoutModel::makeGrid(0, 0, 1, 1, 0, 0), layout);
}

TEST(KeyboardLayoutModel, nearestKey) {
    const auto& layout = KeyboardLayoutModel::standardQWERTY();
    EXPECT_EQ(layout.nearestKey({5.0, 1.5}), 'g');
    EXPECT_EQ(layout.nearestKey({1.0, 0.5}), 'q');  // tie between q and w: earliest in keys
    // There is no distance limit: a point far outside still gets the closest key.
    EXPECT_EQ(layout.nearestKey({100, -50}), 'p');
    EXPECT_EQ(KeyboardLayoutModel({}).nearestKey({0, 0}), std::nullopt);
    EXPECT_EQ(layout.nearestKey({NAN, 0.5}), std::nullopt);
}

TEST(KeyboardLayoutModel, splitGap) {
    KeyboardLayoutModel split(KeyboardLayoutModel::standardQWERTY().keys(), ClosedRange{4.9, 5.1});
    EXPECT_EQ(split.nearestKey({5.0, 1.5}), std::nullopt);
    // Only keys left of the gap count: 't' (4.5) beats 'y' (5.5).
    EXPECT_EQ(split.nearestKey({4.9, 0.5}), 't');
    // 'g' (5.0) lies inside the gap and is never chosen.
    EXPECT_NE(split.nearestKey({5.1, 1.5}), 'g');
    EXPECT_EQ(split.nearestKey({5.1, 1.5}), 'h');
}

TEST(KeyboardLayoutModel, degenerateAndDuplicateKeys) {
    // At x = 0.1, 'a' is 0.1 / 0.000001 = 100,000 widths away and 'b' just 0.9, so 'b' wins
    // although 'a' is closer in plain units.
    KeyboardLayoutModel zeroWidth({KeyGeometry{'a', {0, 0}, 0, 1}, KeyGeometry{'b', {1, 0}, 1, 1}});
    // 'a' measured as 0.000001 wide: any x offset makes it far away.
    EXPECT_EQ(zeroWidth.nearestKey({0.1, 0}), 'b');
    EXPECT_EQ(zeroWidth.nearestKey({0, 0}), 'a');

    KeyboardLayoutModel twice(
        {KeyGeometry{'a', {0, 0}, 1, 1}, KeyGeometry{'a', {5, 5}, 1, 1}, KeyGeometry{'#', {9, 9}, 1, 1}});
    EXPECT_EQ(twice.keys().size(), 3u);
    // Lookup by key returns the last duplicate, while the nearest search below still finds the
    // first one at (0, 0).
    EXPECT_EQ(twice.geometry('a')->center, (KeyPoint{5, 5}));
    EXPECT_EQ(twice.nearestKey({0, 0}), 'a');
    EXPECT_EQ(twice.nearestKey({9, 9}), '#');
}

TEST(KeyboardLayoutModel, makeGridWithSpacing) {
    auto grid = KeyboardLayoutModel::makeGrid(10, 20, 30, 40, 6, 8);
    // The first centre is 10 + 30 / 2 and 20 + 40 / 2. Steps are 36 across and 48 down; the second
    // row is shifted by half a step, 25 + 18 = 43, and the third by one and a half, 25 + 54 = 79.
    EXPECT_EQ(grid.center('q'), (KeyPoint{25, 40}));
    EXPECT_EQ(grid.center('a'), (KeyPoint{43, 88}));
    EXPECT_EQ(grid.center('z'), (KeyPoint{79, 136}));
    EXPECT_EQ(grid.geometry('q')->width, 30);
}

TEST(KeyboardLayoutModel, jsonKeys) {
    KeyGeometry g{'a', {1, 2}, 3, 4};
    nlohmann::ordered_json j = nlohmann::json(g);
    // The key is written as its byte value, 97 for 'a', and the members come out in alphabetical
    // order.
    EXPECT_EQ(nlohmann::json(g).dump(), R"({"center":{"x":1.0,"y":2.0},"height":4.0,"key":97,"width":3.0})");
    EXPECT_EQ(nlohmann::json(g).get<KeyGeometry>(), g);
}

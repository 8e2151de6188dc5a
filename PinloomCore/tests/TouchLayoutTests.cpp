// Moving taps between keyboard geometries, hit areas and touch resolution by composition state, and
// the English words of the bar that feed the English hit areas.
#include <gtest/gtest.h>

#include <limits>

#include "PinloomCore/session/TouchLayout.h"

namespace pinloom {
namespace {

const KeyboardLayoutModel& qwerty() { return KeyboardLayoutModel::standardQWERTY(); }

SpatialErrorCorrector corrector(const KeyboardLayoutModel& layout = qwerty()) {
    return SpatialErrorCorrector(layout, SpatialScoringParameters::defaultParameters(),
                                 SpatialErrorCorrector::SyllableWordFrequency{}, {});
}

// The offsets are added to the key's centre on the standard layout, in that layout's units. The
// centre is read without a check, so key must be on that layout. Taking 32 from an ASCII small
// letter gives its capital: 'g' is 103 and becomes 71, 'G'.
KeyTapEvent tapNear(uint8_t key, double dx, double dy, bool fromSwipe = false) {
    const KeyPoint c = *qwerty().center(key);
    return KeyTapEvent(key, {c.x + dx, c.y + dy}, 3.5, false, fromSwipe, uint8_t(key - 32));
}

TEST(TouchLayout, tapsKeepTheirPlaceOnTheirKeyAcrossLayouts) {
    // Twice as wide, three times as high, shifted.
    const auto bigger = KeyboardLayoutModel::makeGrid(10, 20, 2, 3, 0, 0);
    // One layout holds three kinds of damage: 'p' is gone, 'g' has no width to divide by, and 'h'
    // is so low that a ratio of heights overflows, since 3 / 1e-310 is beyond the largest double
    // of about 1.8e308.
    std::vector<KeyGeometry> keys = qwerty().keys();
    std::erase_if(keys, [](const KeyGeometry& k) { return k.key == 'p'; });
    for (auto& k : keys) {
        if (k.key == 'g') k.width = 0;
        if (k.key == 'h') k.height = 1e-310;
    }
    const KeyboardLayoutModel damaged(keys);

    struct Case {
        const char* name;
        KeyTapEvent tap;
        // The layouts are held by reference, so bigger and damaged must outlive the list of cases.
        const KeyboardLayoutModel& from;
        const KeyboardLayoutModel& to;
        KeyPoint expected;
    };
    const KeyPoint g = *bigger.center('g');
    // On a key twice as wide and three times as high, the offset (0.2, -0.1) becomes (0.4, -0.3).
    // In the other rows no usable ratio exists, and the tap is expected to come back where it was.
    const std::vector<Case> cases = {
        {"scaled per axis", tapNear('g', 0.2, -0.1), qwerty(), bigger, {g.x + 0.4, g.y - 0.3}},
        {"key missing from the new layout", tapNear('p', 0.1, 0.1), qwerty(), damaged, tapNear('p', 0.1, 0.1).point},
        {"old key without width", tapNear('g', 0.1, 0.1), damaged, bigger, tapNear('g', 0.1, 0.1).point},
        {"old key too small to scale from", tapNear('h', 0.1, 0.3), damaged, bigger, tapNear('h', 0.1, 0.3).point},
        {"not a letter", KeyTapEvent('1', {4, 4}, 0, false, false), qwerty(), bigger, {4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto moved = remapTap(c.tap, c.from, c.to);
        EXPECT_NEAR(moved.point.x, c.expected.x, 1e-12);
        EXPECT_NEAR(moved.point.y, c.expected.y, 1e-12);
        // With the old point put back, the whole tap must equal the one given, so a change to some
        // other field shows up here.
        auto rest = moved;
        rest.point = c.tap.point;
        EXPECT_EQ(rest, c.tap);
    }

    const SyllableToken token(tapNear('n', 0, 0), tapNear('i', 0.1, 0, true), 7, {{7, 'n', 'i', -0.5, true}}, false);
    const auto moved = remapToken(token, qwerty(), bigger);
    EXPECT_EQ(moved.firstTap.point, *bigger.center('n'));
    EXPECT_NEAR(moved.secondTap.point.x, bigger.center('i')->x + 0.2, 1e-12);
    EXPECT_TRUE(moved.isFromSwipe);
    EXPECT_EQ(moved.exactSyllableID, token.exactSyllableID);
    EXPECT_EQ(moved.spatialCandidates, token.spatialCandidates);
}

TEST(TouchLayout, hitAreasAndTouchedKeysFollowTheCompositionState) {
    const auto spatial = corrector();
    // A point that the grown hit areas after "n" give to another key than the plain nearest one.
    std::optional<KeyPoint> contested;
    // The point is searched for in steps of 0.05, so the test holds for other scoring values as
    // long as some grid point differs. Both loops test contested, which ends the search at the
    // first hit.
    for (double x = 0; x < 10 && !contested; x += 0.05) {
        for (double y = 0; y < 3 && !contested; y += 0.05) {
            if (spatial.resolveDynamicKey({x, y}, 'n') != qwerty().nearestKey({x, y})) contested = KeyPoint{x, y};
        }
    }
    ASSERT_TRUE(contested);
    const auto nearest = qwerty().nearestKey(*contested);
    const auto grown = spatial.resolveDynamicKey(*contested, 'n');

    struct Case {
        const char* name;
        TouchHitContext context;
        std::map<uint8_t, double> hitboxes;
        std::optional<uint8_t> key;
    };
    std::map<uint8_t, double> unscaled;
    for (const auto& k : qwerty().keys()) unscaled[k.key] = 1.0;
    // The hit areas and the key taken are expected separately because they can differ: an
    // ambiguous 'n' grows the areas, yet the touch goes to the plain nearest key. Locked auxiliary
    // keys ignore the pending 'n', and a literal tail overrides the ambiguous state.
    const std::vector<Case> cases = {
        {"pending initial", {EngineState::normal(), false, 'n'}, spatial.dynamicHitboxMap('n'), grown},
        {"nothing pending",
         {EngineState::normal(), false, std::nullopt},
         spatial.dynamicHitboxMap(std::nullopt),
         spatial.resolveDynamicKey(*contested, std::nullopt)},
        {"ambiguous", {EngineState::ambiguous('n'), false, std::nullopt}, spatial.dynamicHitboxMap('n'), nearest},
        {"locked auxiliary keys", {EngineState::lockedAux('n'), false, 'n'}, unscaled, nearest},
        {"literal tail", {EngineState::ambiguous('n'), true, 'n'}, spatial.dynamicHitboxMap(std::nullopt), nearest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(touchHitboxMap(spatial, c.context), c.hitboxes);
        EXPECT_EQ(resolveTouchKey(spatial, c.context, *contested), c.key);
    }
    // A pending initial grows some keys, so the cases above tell the states apart.
    EXPECT_NE(spatial.dynamicHitboxMap('n'), unscaled);
}

TEST(TouchLayout, englishWordsOfTheBarFeedTheEnglishHitAreas) {
    auto item = [](std::string text, CandidateTrack track, std::string pinyin = {}) {
        return CandidateItem("id:" + text, text, std::move(track), 0, 0, false, std::nullopt, std::nullopt, false,
                             std::move(pinyin));
    };
    CandidateBarSnapshot bar;
    // A learned word counts as English by its "@en:" reading, so "helix" is taken and "黑" is not.
    // The raw input and the English group are left out. "helm" has the same track as "hello" and
    // is still not expected, so the track does not decide alone.
    bar.allCandidates = {item("hello", CandidateTrack::english()),
                         item("你好", CandidateTrack::aTrack()),
                         item("helix", CandidateTrack::learnedCode(), "@en:he"),
                         item("黑", CandidateTrack::learnedCode(), "hz"),
                         item("hel", CandidateTrack::rawInput()),
                         item("hells", CandidateTrack::englishGroup(2)),
                         item("helm", CandidateTrack::english())};
    EXPECT_EQ(englishPersonalWords(bar, "hel"), (std::vector<std::string>{"hello", "helix"}));
    EXPECT_TRUE(englishPersonalWords(bar, "").empty());
}

}  // namespace
}  // namespace pinloom

// The input session on a touch keyboard: strokes typed through the session over small dictionaries
// made with the real builders (and over the realistic dictionaries when the build made them), the
// move of a composition onto a new keyboard geometry, hit areas and touched keys, English words, and
// calibrated touch offsets learned from confirmed taps.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/tests/SessionTestSupport.h"
#include "PinloomCore/touch/TouchCalibration.h"

namespace pinloom {
namespace {

using namespace sessiontest;

// The one standard layout gives strokes and touches the same key centres: 'q' lies at (0.5, 0.5),
// 'g' at (5.0, 1.5), and keys are one unit wide and high.
const KeyboardLayoutModel& qwerty() { return KeyboardLayoutModel::standardQWERTY(); }

// Each entry pairs two keys per character with its text, so "nihk" is two syllables and "nihkvs"
// three. Whole words and their single characters are both listed. The text 你好中 has no entry but
// "nihkvs", and the abbreviation case below relies on it.
const std::vector<Word>& words() {
    static const std::vector<Word> list = {
        {"nihk", "你好", 230}, {"ni", "你", 240},     {"hk", "好", 235}, {"womf", "我们", 225},     {"wo", "我", 230},
        {"mf", "们", 200},     {"uijx", "世界", 220}, {"ui", "是", 240}, {"jx", "界", 200},         {"de", "的", 255},
        {"vsgo", "中国", 230}, {"vs", "中", 200},     {"go", "国", 200}, {"nihkvs", "你好中", 200},
    };
    return list;
}

// A stroke through the centres of `keys` at 0.1 key units and 4 ms per sample.
std::vector<SwipeSample> stroke(const std::string& keys) {
    // The string must hold at least one key, and only keys of the standard layout, because each
    // centre is dereferenced directly.
    std::vector<SwipeSample> samples;
    double t = 0;
    KeyPoint at = *qwerty().center(uint8_t(keys[0]));
    samples.push_back({at, t});
    for (size_t i = 1; i < keys.size(); ++i) {
        const KeyPoint to = *qwerty().center(uint8_t(keys[i]));
        const double distance = std::hypot(to.x - at.x, to.y - at.y);
        // At least one step per leg keeps a doubled key, whose distance is 0, from dividing by
        // zero below; it adds one more sample in the same place. From 'h' (6.0, 1.5) to 'k' (8.0,
        // 1.5) the distance 2.0 gives 20 steps, or 80 ms.
        const int steps = std::max(1, int(std::ceil(distance / 0.1)));
        for (int s = 1; s <= steps; ++s) {
            const double f = double(s) / steps;
            // The time runs on across the legs instead of restarting at each key, so the
            // timestamps of the whole stroke keep rising.
            samples.push_back({{at.x + f * (to.x - at.x), at.y + f * (to.y - at.y)}, t += 0.004});
        }
        // The start of the leg moves on only after its last sample, because every sample of the
        // leg is interpolated from it.
        at = to;
    }
    return samples;
}

// A touch (not hardware) tap offset from its key's centre by a fraction of the key's size.
KeyTapEvent touch(char key, double dx = 0, double dy = 0, const KeyboardLayoutModel& layout = qwerty()) {
    // The offset is scaled by the key's own size, so the same dx lands on the same relative place
    // in any layout. On the standard one, dx 0.2 on 'n' (7.0, 2.5) gives x = 7.2.
    const auto g = *layout.geometry(uint8_t(key));
    return KeyTapEvent(uint8_t(key), {g.center.x + dx * g.width, g.center.y + dy * g.height}, 1, false, false);
}

// Writes both keys of each syllable in order, so the result can be compared directly with the
// typed or drawn string. It reads complete pairs; the tests check a lone first key through
// pendingInitialTap().
std::string syllableKeys(const InputSession& session) {
    std::string keys;
    for (const auto& s : session.syllables()) keys += {char(s.firstTap.exactKey), char(s.secondTap.exactKey)};
    return keys;
}

// Unlike syllableKeys this works on a flat list of taps, so it serves both the input taps, with a
// pending key at the end, and the taps of a held segment.
std::string tapKeys(const std::vector<KeyTapEvent>& taps) {
    std::string keys;
    for (const auto& t : taps) keys.push_back(char(t.exactKey));
    return keys;
}

// An empty bar gives an empty string, so a comparison with an expected word fails cleanly instead
// of calling front() on an empty vector.
std::string topText(const CandidateBarSnapshot& bar) {
    return bar.firstScreenSlots.empty() ? std::string() : bar.firstScreenSlots.front().text;
}

// Runs one stroke after each kind of typed composition. The stroke is appended where it fits,
// takes the place of a composition with a pending key, or first commits one that is too long.
TEST(InputSessionSwipe, AStrokeExtendsStartsOrFirstCommitsTheComposition) {
    struct Case {
        const char* name;
        std::string typed;
        std::string stroke;
        // No value means that the stroke must not commit anything by itself, which is different
        // from committing an empty text.
        std::optional<std::string> committed;
        std::string syllablesAfter;
        // An empty string here means that the top candidate is not checked, not that the bar must
        // be empty.
        std::string topAfter;
    };
    // Five times "nihk" is 20 keys, or ten syllables, so even the one-syllable stroke "de" no
    // longer fits and the composition has to be committed first.
    const std::string tenSyllables = "nihknihknihknihknihk";
    // "nihkw" and "nhv" both have an odd number of keys but end differently. The first is dropped
    // without a commit, while the second has the abbreviation match 你好中 on top and commits it. In
    // "nhhk" the pair "nh" has no entry, so no word path covers the whole input and the raw keys
    // are committed.
    for (const auto& c : std::vector<Case>{
             {"empty composition", "", "nihk", std::nullopt, "nihk", "你好"},
             {"extends two syllables", "nihk", "womf", std::nullopt, "nihkwomf", "你好我们"},
             {"extends three syllables", "nihkvs", "de", std::nullopt, "nihkvsde", ""},
             {"pending auxiliary key drops the composition", "nihkw", "womf", std::nullopt, "womf", "我们"},
             {"too long: whole-input top is committed", tenSyllables, "de", "你好你好你好你好你好", "de", "的"},
             {"too long: raw keys when the top does not cover", "nihknihknihknihknhhk", "de", "nihknihknihknihknhhk",
              "de", "的"},
             {"abbreviation on top is committed", "nhv", "womf", "你好中", "womf", "我们"},
         }) {
        SCOPED_TRACE(c.name);
        auto session = makeSession(bundle(words()), UserDictOverlay(512), true);
        type(*session, c.typed);
        const auto result = session->handleSwipeWithAutoCommit(stroke(c.stroke));
        EXPECT_TRUE(result.didDecodeNewSwipe);
        EXPECT_EQ(result.autoCommittedText, c.committed);
        EXPECT_EQ(syllableKeys(*session), c.syllablesAfter);
        EXPECT_TRUE(session->state().isNormal());
        EXPECT_FALSE(session->pendingInitialTap());
        EXPECT_TRUE(result.snapshot.isSwipeResult);
        EXPECT_EQ(result.snapshot, session->currentSnapshot());
        // Checked in every case, also in those that committed text: a commit made on behalf of a
        // stroke leaves no commit record.
        EXPECT_FALSE(session->lastCommitRecord());
        if (!c.topAfter.empty()) {
            EXPECT_EQ(topText(result.snapshot), c.topAfter);
        }
        // The stroke's syllables carry their exact readings and are marked as drawn.
        const auto& syllables = session->syllables();
        // Two keys make a syllable, so the stroke owns the last size / 2 tokens. With "nihk" typed
        // and "womf" drawn there are four tokens, and the loop checks indexes 2 and 3 and leaves
        // the typed ones out.
        for (size_t i = syllables.size() - c.stroke.size() / 2; i < syllables.size(); ++i) {
            EXPECT_TRUE(syllables[i].isFromSwipe);
            EXPECT_TRUE(syllables[i].exactSyllableID);
            EXPECT_FALSE(syllables[i].spatialCandidates.empty());
        }
    }
}

// Covers a composition that is already partly chosen: the stroke must commit the held text
// together with whatever stands on top for the rest, and then start alone.
TEST(InputSessionSwipe, HeldSegmentsAreCommittedBeforeTheStroke) {
    // Types the keys and picks 你好 for the first two syllables. Two more stay open, so the pick
    // commits nothing and leaves one held segment.
    const auto held = [](const std::string& typed) {
        auto session = makeSession(bundle(words()));
        type(*session, typed);
        // The top candidate is the fallback when 你好 is not listed; the checks on the segment and
        // on the top of the rest would then show a wrong pick.
        const auto* first = &session->currentSnapshot().allCandidates.at(0);
        for (const auto& item : session->currentSnapshot().allCandidates)
            if (item.text == "你好") first = &item;
        const auto picked = session->selectCandidate(*first);
        EXPECT_FALSE(picked.committedText);
        EXPECT_EQ(session->selectedSegments().size(), 1u);
        return session;
    };
    // The top of the rest is selected as the space bar would, committing the held word with it.
    auto session = held("nihkwomf");
    // With 你好 held, the bar now answers for the remaining "womf" alone. This must hold first,
    // because the expected commit is the held text plus this top.
    ASSERT_EQ(topText(session->currentSnapshot()), "我们");
    auto result = session->handleSwipeWithAutoCommit(stroke("de"));
    EXPECT_EQ(result.autoCommittedText, "你好我们");
    EXPECT_TRUE(session->selectedSegments().empty());
    EXPECT_EQ(syllableKeys(*session), "de");

    // The raw keys of the rest on top: the held text and the keys.
    session = held("nihknhhk");
    // The rest "nhhk" has no covering word, so its raw keys stand on top and are appended to the
    // held text as they are.
    ASSERT_EQ(topText(session->currentSnapshot()), "nhhk");
    result = session->handleSwipeWithAutoCommit(stroke("de"));
    EXPECT_EQ(result.autoCommittedText, "你好nhhk");
    EXPECT_TRUE(session->selectedSegments().empty());
    EXPECT_EQ(syllableKeys(*session), "de");
}

// A stroke that cannot be read must be a complete no-op. The typed "nihkw" ends in a pending key,
// which a decoded stroke would drop, so the comparison also proves that this key survives.
TEST(InputSessionSwipe, AStrokeThatReadsAsNothingChangesNothing) {
    auto session = makeSession(bundle(words()));
    type(*session, "nihkw");
    // Composition and bar are captured once, before the loop. A change left behind by one sample
    // set would therefore also fail the sets after it.
    const auto before = session->captureComposition();
    const auto bar = session->currentSnapshot();
    // The third set moves from x = 5.0 to 5.1, well within the half key width of 0.5 around 'g'.
    const KeyPoint g = *qwerty().center('g');
    for (const auto& samples : std::vector<std::vector<SwipeSample>>{
             {},
             {{g, 0}},
             {{g, 0}, {{g.x + 0.05, g.y}, 0.01}, {{g.x + 0.1, g.y}, 0.02}},  // never leaves its key
             {{{-50, -50}, 0}, {{-60, -50}, 0.1}},  // far off the keyboard
         }) {
        const auto result = session->handleSwipeWithAutoCommit(samples);
        EXPECT_FALSE(result.didDecodeNewSwipe);
        EXPECT_FALSE(result.autoCommittedText);
        EXPECT_EQ(result.snapshot, bar);
        EXPECT_EQ(session->captureComposition(), before);
        // The plain call, which returns just the bar, must keep the same rule as the one that may
        // commit.
        EXPECT_EQ(session->handleSwipe(samples), bar);
    }
}

const std::string resourceDir = std::string(PINLOOM_BINARY_DIR) + "/resources";

TEST(InputSessionSwipe, StrokesDecodeOverTheRealisticDictionaries) {
    // The large dictionaries are made by the build and may be absent. The test is then skipped,
    // not failed.
    if (!std::filesystem::exists(resourceDir + "/" + DictionaryBundle::mainDATFilename))
        GTEST_SKIP() << "no realistic dictionaries in " << resourceDir;
    const auto dictionaries = DictionaryBundle::open(resourceDir, std::nullopt, std::nullopt, false);
    for (const auto& [keys, word] : std::vector<std::pair<std::string, std::string>>{
             {"nihk", "你好"}, {"womf", "我们"}, {"uijx", "世界"}, {"jntm", "今天"}, {"de", "的"}}) {
        SCOPED_TRACE(keys);
        // Each word gets its own session; in a shared one the next stroke would extend the
        // composition of the one before.
        auto session = makeSession(dictionaries);
        const auto bar = session->handleSwipe(stroke(keys));
        EXPECT_EQ(topText(bar), word);
        EXPECT_EQ(syllableKeys(*session), keys);
    }
    // Two strokes in a row make one composition.
    auto session = makeSession(dictionaries);
    session->handleSwipe(stroke("nihk"));
    // Two syllables and two more make four, which still fits in one composition, so this call must
    // not commit anything although it is allowed to.
    const auto result = session->handleSwipeWithAutoCommit(stroke("uijx"));
    EXPECT_FALSE(result.autoCommittedText);
    EXPECT_EQ(syllableKeys(*session), "nihkuijx");
    EXPECT_EQ(topText(result.snapshot), "你好世界");
}

// Gives every key the same relative offset, like a user who touches all keys slightly to one side.
void typeTouches(InputSession& session, std::string_view keys, double dx, double dy) {
    for (char c : keys) session.handleTap(touch(c, dx, dy));
}

// Taps are stored in held segments, in syllables and as a pending key. The setup fills all three,
// with drawn and typed taps, before the layout changes.
TEST(InputSessionTouch, ANewLayoutMovesEveryStoredTapToTheSamePlaceOnItsKey) {
    auto session = makeSession(bundle(words()));
    session->handleSwipe(stroke("de"));
    typeTouches(*session, "nihkwomf", 0.2, -0.1);
    for (const auto& item : session->currentSnapshot().allCandidates) {
        // The count of one syllable makes sure that just the drawn "de" is held and all the typed
        // syllables stay open.
        if (item.text == "的" && item.consumedSyllableCount == 1) {
            // Selecting gives the session a new bar while the loop walks the list of the old one,
            // so the loop has to be left at once.
            session->selectCandidate(item);
            break;
        }
    }
    ASSERT_EQ(session->selectedSegments().size(), 1u);
    ASSERT_EQ(tapKeys(session->selectedSegments()[0].taps), "de");
    // The ninth typed key has no partner and stays pending, which puts a tap in the third place of
    // storage.
    typeTouches(*session, "g", 0.2, -0.1);
    ASSERT_TRUE(session->pendingInitialTap());
    // These are copies, not references, so they still show the old points after the update below
    // changes the session.
    const auto segmentsBefore = session->selectedSegments();
    const auto tapsBefore = session->inputTaps();
    const auto syllablesBefore = session->syllables();
    const auto bar = session->currentSnapshot();

    // Twice as wide and three times as high, elsewhere on the screen.
    const auto bigger = KeyboardLayoutModel::makeGrid(10, 20, 2, 3, 0, 0);
    session->updateLayout(bigger);
    EXPECT_EQ(session->layout(), bigger);
    EXPECT_EQ(session->spatialCorrector().layout(), bigger);
    EXPECT_EQ(session->swipeDecoder().layout(), bigger);
    EXPECT_EQ(session->currentSnapshot(), bar);  // the bar is not refreshed

    auto expectMoved = [&](const KeyTapEvent& before, const KeyTapEvent& after) {
        // The old and new offsets from the key's centre must differ by the ratio of key sizes, 2
        // across and 3 down. The 'n' touched at (7.2, 2.4) is 0.2 and -0.1 from its centre (7.0,
        // 2.5); around the new centre (24, 27.5) it belongs at (24.4, 27.2).
        const KeyPoint from = *qwerty().center(before.exactKey);
        const KeyPoint to = *bigger.center(before.exactKey);
        EXPECT_NEAR(after.point.x, to.x + (before.point.x - from.x) * 2, 1e-9) << char(before.exactKey);
        EXPECT_NEAR(after.point.y, to.y + (before.point.y - from.y) * 3, 1e-9) << char(before.exactKey);
        EXPECT_EQ(after.isFromSwipe, before.isFromSwipe);
        EXPECT_EQ(after.timestamp, before.timestamp);
    };
    const auto tapsAfter = session->inputTaps();
    // The pending 'g' is part of the input taps and the held "de" is not. The order has to match,
    // because the loop pairs old and new taps by index.
    ASSERT_EQ(tapKeys(tapsAfter), "nihkwomfg");
    for (size_t i = 0; i < tapsAfter.size(); ++i) expectMoved(tapsBefore[i], tapsAfter[i]);
    const auto& segment = session->selectedSegments().at(0);
    for (size_t i = 0; i < segment.taps.size(); ++i) expectMoved(segmentsBefore[0].taps[i], segment.taps[i]);
    // Moving the points does not score them again: readings, spatial candidates and the mark of a
    // drawn syllable stay as they were, although the corrector now has another layout.
    for (size_t i = 0; i < syllablesBefore.size(); ++i) {
        const auto& token = session->syllables()[i];
        EXPECT_EQ(token.exactSyllableID, syllablesBefore[i].exactSyllableID);
        EXPECT_EQ(token.spatialCandidates, syllablesBefore[i].spatialCandidates);
        EXPECT_EQ(token.isFromSwipe, syllablesBefore[i].isFromSwipe);
    }
    EXPECT_TRUE(segment.taps[0].isFromSwipe);
}

// Rebuilding loses the sentence beam, so an update with equal values must leave everything in
// place, while a real change must drop the beam.
TEST(InputSessionTouch, OnlyADifferentLayoutOrOffsetMapRebuildsTheDecoders) {
    auto session = makeSession(bundle(words()));
    type(*session, "nihkwomf");
    // The lookup creates the beam. Without it there would be nothing whose survival could be
    // checked.
    ASSERT_TRUE(session->sentenceLookup(false));
    const auto beam = session->sentenceBeam();
    ASSERT_TRUE(beam);
    // Keeping the address lets the test tell an untouched corrector from a new one with equal
    // contents.
    const auto* corrector = &session->spatialCorrector();

    // This is a separate object with equal keys and gap, so the update has to compare by value;
    // comparing addresses would rebuild.
    session->updateLayout(KeyboardLayoutModel(qwerty().keys(), qwerty().splitGapX()));
    session->updateTouchOffsets({});
    EXPECT_EQ(session->sentenceBeam(), beam);
    EXPECT_EQ(&session->spatialCorrector(), corrector);

    session->updateTouchOffsets({{'g', {0.1, 0}}});
    EXPECT_FALSE(session->sentenceBeam());
    EXPECT_EQ(session->spatialCorrector().touchOffsets(), (TouchKeyOffsets{{'g', {0.1, 0}}}));

    // A new lookup is needed because the offsets have just dropped the beam. Otherwise the check
    // after the layout change would pass without proving anything.
    ASSERT_TRUE(session->sentenceLookup(false));
    // The keys are the same and just the split gap differs, which is enough to count as a new
    // layout. The touch offsets must carry over to it.
    session->updateLayout(KeyboardLayoutModel(qwerty().keys(), ClosedRange{4.9, 5.1}));
    EXPECT_FALSE(session->sentenceBeam());
    EXPECT_EQ(session->spatialCorrector().touchOffsets(), (TouchKeyOffsets{{'g', {0.1, 0}}}));
}

TEST(InputSessionTouch, HitAreasAndTouchedKeysFollowWhatIsPending) {
    // Halfway between 'h' and 'j', where the grown hit area decides.
    const KeyPoint border{(qwerty().center('h')->x + qwerty().center('j')->x) / 2, qwerty().center('h')->y};
    struct Case {
        const char* typed;
        std::optional<uint8_t> initial;
    };
    // The hit areas depend on a first key that waits for its second. "nihkw" has two complete
    // pairs and a waiting 'w'; in "nihkwo" that pair is closed, so there is no initial.
    for (const auto& c : std::vector<Case>{{"", std::nullopt}, {"n", 'n'}, {"nihkw", 'w'}, {"nihkwo", std::nullopt}}) {
        SCOPED_TRACE(c.typed);
        auto session = makeSession(bundle(words()));
        type(*session, c.typed);
        const auto& spatial = session->spatialCorrector();
        EXPECT_EQ(session->currentDynamicHitboxMap(), spatial.dynamicHitboxMap(c.initial));
        EXPECT_EQ(session->resolveTapKey(border), spatial.resolveDynamicKey(border, c.initial));
    }
    auto session = makeSession(bundle(words()));
    type(*session, "n");
    // Guards the comparisons above: if a pending 'n' gave the same map as no key at all, they
    // would pass even with the initial ignored.
    EXPECT_NE(session->currentDynamicHitboxMap(), session->spatialCorrector().dynamicHitboxMap(std::nullopt));
}

// Keys of no size (a keyboard not laid out yet) must never turn stored points or scores into values
// that are not numbers.
TEST(InputSessionTouch, KeysWithoutSizeLeaveEverythingFinite) {
    auto session = makeSession(bundle(words()));
    typeTouches(*session, "nihkw", 0.3, 0.2);
    const auto flat = KeyboardLayoutModel::makeGrid(0, 0, 0, 0, 0, 0);
    session->updateLayout(flat);  // every offset shrinks to nothing
    session->updateLayout(qwerty());  // from keys without size nothing can be scaled: points stay
    // The first change put each point on the flat centre, and scaling back would divide by a size
    // of zero. The points must therefore still equal the flat centres, not the standard ones.
    for (const auto& tap : session->inputTaps()) EXPECT_EQ(tap.point, *flat.center(tap.exactKey)) << char(tap.exactKey);
    session->updateLayout(flat);
    for (const auto& [key, scale] : session->currentDynamicHitboxMap()) EXPECT_TRUE(std::isfinite(scale)) << key;
    // The result does not matter here; the call just has to get through a search over keys without
    // size.
    session->resolveTapKey({0.1, 0.1});
    session->reset();
    // After the reset the stroke meets an empty composition. It need not decode: the loops below
    // then have nothing to check, and that is a valid outcome.
    session->handleSwipe({{{0, 0}, 0}, {{0.5, 0}, 0.1}, {{1, 0}, 0.2}});
    for (const auto& token : session->syllables()) {
        // Infinity is accepted as a score and NaN is not, because NaN compares false with
        // everything and would break the ordering of candidates.
        for (const auto& candidate : token.spatialCandidates) EXPECT_FALSE(std::isnan(candidate.spatialScore));
    }
    for (const auto& item : session->currentSnapshot().allCandidates) EXPECT_FALSE(std::isnan(item.score));
}

// Points the core resources at the word list of the test data. The directory is set through static
// calls and so is shared by the whole process, which is why it is set again after each test.
struct EnglishWords : ::testing::Test {
    void SetUp() override { CoreResources::setDirectory(std::string(PINLOOM_SOURCE_DIR) + "/PinloomCore/tests/data"); }
    void TearDown() override { CoreResources::setDirectory(""); }
};

TEST_F(EnglishWords, KnownWordsIgnoreCaseAndAccents) {
    auto session = makeSession(bundle(words()));
    // A prefix such as "appl" is not a word although "apple" is, and empty text, digits and
    // Chinese text are rejected without an error.
    for (const auto& [word, known] : std::vector<std::pair<std::string, bool>>{{"apple", true},
                                                                               {"APPLE", true},
                                                                               {"Café", true},
                                                                               {"cafe", true},
                                                                               {"Aa", true},
                                                                               {"appl", false},
                                                                               {"", false},
                                                                               {"123", false},
                                                                               {"你好", false}}) {
        EXPECT_EQ(session->isKnownEnglishWord(word), known) << word;
    }
    // Nothing typed in English: no personal words, the hit areas of the list alone.
    EXPECT_TRUE(session->currentEnglishPersonalWords().empty());
    EXPECT_EQ(session->englishDynamicHitboxMap(), session->spatialCorrector().englishDynamicHitboxMap("", {}));
}

TEST_F(EnglishWords, TypedEnglishFeedsItsBarWordsToTheHitAreas) {
    auto session = makeSession(bundle(words()));
    // Learning alone does not make the word known. It has to appear on the bar for the current
    // input, so the negative check must come before the input is set.
    session->confirmEnglish("appzzz", false);  // a learned word the list does not know
    EXPECT_FALSE(session->isKnownEnglishWord("appzzz"));
    session->setEnglishInput("app");
    const auto personal = session->currentEnglishPersonalWords();
    ASSERT_FALSE(personal.empty()) << testing::PrintToString(texts(session->currentSnapshot().allCandidates));
    EXPECT_NE(std::find(personal.begin(), personal.end(), "appzzz"), personal.end());
    EXPECT_EQ(session->englishDynamicHitboxMap(), session->spatialCorrector().englishDynamicHitboxMap("app", personal));
    // After "app" the learned word goes on with 'z'. A scale above 1.0 shows that personal words,
    // not just the list, enlarge keys.
    EXPECT_GT(session->englishDynamicHitboxMap().at('z'), 1.0);
    // On the bar it counts as known, in any case.
    EXPECT_TRUE(session->isKnownEnglishWord("AppZZZ"));
    const KeyPoint border{(qwerty().center('k')->x + qwerty().center('l')->x) / 2, qwerty().center('l')->y};
    // The point (8.5, 1.5) is equally far from 'k' and 'l', so the larger hit area of 'l' decides.
    EXPECT_EQ(session->resolveEnglishTapKey(border), 'l');
}

TEST_F(EnglishWords, EnglishHitAreasGrowForTheLettersThatMayComeNext) {
    auto session = makeSession(bundle(words()));
    const auto& spatial = session->spatialCorrector();
    const auto afterApp = spatial.englishDynamicHitboxMap("app", {});
    EXPECT_GT(afterApp.at('l'), 1.0);
    // Exactly 1.0 is a key that has not grown: no listed word goes on from "app" with 't'.
    EXPECT_EQ(afterApp.at('t'), 1.0);
    const auto withExtra = spatial.englishDynamicHitboxMap("app", {"appt"});
    EXPECT_GT(withExtra.at('t'), 1.0);
    // The extra word "appt" does not simply add to the map. It takes part of the growth away from
    // 'l', so the letters compete for it.
    EXPECT_LT(withExtra.at('l'), afterApp.at('l'));
    // Between 'k' and 'l' the grown 'l' wins after "app"; with no word to continue, 'k' keeps a tie.
    const KeyPoint border{(qwerty().center('k')->x + qwerty().center('l')->x) / 2, qwerty().center('l')->y};
    EXPECT_EQ(spatial.resolveEnglishKey(border, "app", {}), 'l');
    EXPECT_EQ(spatial.resolveEnglishKey(border, "zq", {}), 'k');
}

// Taps confirmed by commits teach the calibration profile; its offsets move the key centres the
// spatial corrector scores against.
TEST(InputSessionTouch, ConfirmedTapsShiftTheCalibratedKeyCentres) {
    auto session = makeSession(bundle(words()));
    TouchCalibrationProfile profile;
    int64_t confirmations = 0;
    session->setOnConfirmedTouchSamples([&](const std::vector<std::pair<uint8_t, KeyTapEvent>>& samples) {
        ++confirmations;
        // Each tap is recorded against the layout the session has at that moment, under the key
        // that the commit confirmed.
        for (const auto& [key, tap] : samples)
            profile.recordTap(key, tap.point, session->layout(), TouchCalibrationOrientation::portrait, 1);
    });
    EXPECT_TRUE(session->onConfirmedTouchSamples());
    // The user touches every key 0.2 of its width right of and 0.1 of its height below its centre.
    for (int round = 0; round < 16; ++round) {
        typeTouches(*session, "nihk", 0.2, 0.1);
        // The samples are expected for the typed keys, so the top must be the word of exactly
        // these keys before it is committed.
        ASSERT_EQ(topText(session->currentSnapshot()), "你好");
        ASSERT_TRUE(session->commitTopCandidate());
    }
    // One commit makes one call with all its taps, so 16 rounds give 16 calls, and 'n', typed once
    // per round, has 16 samples.
    EXPECT_EQ(confirmations, 16);
    EXPECT_EQ(profile.portrait.at("n").samples, 16);

    const auto offsets = profile.activeOffsets(TouchCalibrationOrientation::portrait);
    ASSERT_EQ(offsets.size(), 4u);
    // The first tap counts half, each later one 8 %; from 16 taps the offset applies in full.
    const double learned = 1 - 0.5 * std::pow(0.92, 15);
    // After the first tap half of the offset is missing, and each later tap leaves 92 % of the
    // gap: 0.5 * 0.92^15 is about 0.143. So learned is about 0.857, which gives dx near 0.171 and
    // dy near 0.086.
    EXPECT_NEAR(offsets.at('n').dx, 0.2 * learned, 1e-12);
    EXPECT_NEAR(offsets.at('n').dy, 0.1 * learned, 1e-12);

    const KeyPoint centre = *qwerty().center('n');
    // Must be scored before the offsets are set, as it is the reference for a touch exactly on an
    // uncalibrated centre.
    const auto before = session->spatialCorrector().topKeys(centre, 'n', std::nullopt);
    session->updateTouchOffsets(offsets);
    EXPECT_EQ(session->touchOffsets(), offsets);
    // Offsets are fractions of the key size. Keys here measure one unit, so they can be added to
    // the centre without scaling.
    const KeyPoint shifted{centre.x + offsets.at('n').dx, centre.y + offsets.at('n').dy};
    const auto after = session->spatialCorrector().topKeys(shifted, 'n', std::nullopt);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().key, 'n');
    // The shifted point is the new centre of 'n': it scores as the old centre did.
    EXPECT_NEAR(after.front().score, before.front().score, 1e-9);
    // The geometric centre is now off the learned one, so a touch there has to score lower than
    // before.
    EXPECT_LT(session->spatialCorrector().topKeys(centre, 'n', std::nullopt).front().score, before.front().score);
}

}  // namespace
}  // namespace pinloom

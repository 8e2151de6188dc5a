/*
 * Follows a line of key script to keyboard events: parseKeyLine turns text into tokens and adds
 * what it cannot read to a problem list, then KeyboardState turns each token into events. A token
 * carries its own key code and modifiers, but a shift held across tokens lives in KeyboardState,
 * so one object must see a line's tokens in order. The fuzz test sends mutated lines through both
 * steps.
 */
#include "PinloomIME/sim/KeyScript.h"

#include <gtest/gtest.h>

#include <random>

using namespace pinloom;
using namespace pinloom::sim;
namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;

TEST(KeyScript, eachTokenIsOneKeyWithItsCodeAndModifiers) {
    struct Case {
        const char* line;
        std::vector<std::pair<uint16_t, uint64_t>> keys;  // key code, modifiers
        // Number of reports, not of bytes: in the last case the Chinese character counts once and
        // the tab once, giving 2.
        size_t problems;
    };
    const std::vector<Case> cases{
        {"wo ", {{KeyCode::w, 0}, {KeyCode::o, 0}, {KeyCode::space, 0}}, 0},
        {"A?", {{KeyCode::a, ModifierFlags::shift}, {KeyCode::slash, ModifierFlags::shift}}, 0},
        {"<Return><Enter><BackSpace>",
         {{KeyCode::returnKey, 0}, {KeyCode::keypadEnter, 0}, {KeyCode::deleteKey, 0}},
         0},
        {"<Ctrl-Opt-v>", {{KeyCode::v, ModifierFlags::control | ModifierFlags::option}}, 0},
        {"<Cmd-Shift-Left>", {{KeyCode::leftArrow, ModifierFlags::command | ModifierFlags::shift}}, 0},
        {"<Shift-down><RightShift-up>", {{KeyCode::leftShift, 0}, {KeyCode::rightShift, 0}}, 0},
        // A "<" that opens no name is the key itself; <lt> writes it on purpose.
        {"a<b", {{KeyCode::a, 0}, {KeyCode::comma, ModifierFlags::shift}, {KeyCode::b, 0}}, 0},
        {"<lt>", {{KeyCode::comma, ModifierFlags::shift}}, 0},
        {"<>", {{KeyCode::comma, ModifierFlags::shift}, {KeyCode::period, ModifierFlags::shift}}, 0},
        // Unknown names and characters of no key are reported and left out.
        {"<Foo>x", {{KeyCode::x, 0}}, 1},
        {"中a\t", {{KeyCode::a, 0}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> problems;
        const auto tokens = parseKeyLine(c.line, problems);
        EXPECT_EQ(problems.size(), c.problems);
        // Stops the test on a mismatch, since the loop below indexes c.keys by token position.
        ASSERT_EQ(tokens.size(), c.keys.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(tokens[i].keyCode, c.keys[i].first) << i;
            EXPECT_EQ(tokens[i].modifiers, c.keys[i].second) << i;
        }
    }
}

TEST(KeyScript, shiftPressesBecomeModifierChangesAndShiftTheKeysBetween) {
    std::vector<std::string> problems;
    KeyboardState keyboard;
    std::vector<imk::KeyEvent> events;
    for (const auto& token : parseKeyLine("<Shift-down>a<Shift-up>a<Space>", problems)) {
        const auto more = keyboard.eventsFor(token, 1.5);
        events.insert(events.end(), more.begin(), more.end());
    }
    // Each shift token gives one event and each ordinary key a down and an up: 1 + 2 + 1 + 2 + 2 =
    // 8.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].type, imk::EventType::flagsChanged);
    EXPECT_EQ(events[0].keyCode, KeyCode::leftShift);
    EXPECT_EQ(events[0].deviceIndependentFlags(), ModifierFlags::shift);
    EXPECT_EQ(events[1].type, imk::EventType::keyDown);
    // The token is a plain "a" without modifiers; the capital comes from the shift still held in
    // the keyboard's state.
    EXPECT_EQ(events[1].characters, "A");
    EXPECT_TRUE(events[1].has(ModifierFlags::shift));
    EXPECT_EQ(events[2].type, imk::EventType::keyUp);
    EXPECT_EQ(events[3].type, imk::EventType::flagsChanged);
    // Press and release of shift share the flagsChanged type; the empty flags are what mark this
    // one as the release.
    EXPECT_EQ(events[3].deviceIndependentFlags(), 0u);
    EXPECT_EQ(events[4].characters, "a");
    EXPECT_FALSE(events[4].has(ModifierFlags::shift));
    EXPECT_EQ(events[6].keyCode, KeyCode::space);
    EXPECT_EQ(events[6].characters, " ");
    EXPECT_DOUBLE_EQ(events[6].timestamp, 1.5);
}

TEST(KeyScriptFuzz, anyLineGivesKeysThatExistOrReportedProblems) {
    const std::string seed = "wouivsgorf <Shift-down>A<Shift-up><Ctrl-Opt-v><Return><lt>[]";
    const char specials[] = {'<', '>', '-', '\0', '\xFF', '\xE4', '\x80', ' ', 'S'};
    std::mt19937 random(77);
    for (int round = 0; round < 3000; ++round) {
        std::string line = seed;
        // One to six edits are made. An erase can empty the line, and the check stops the loop
        // before a remainder by zero.
        for (int edit = 0, edits = 1 + int(random() % 6); edit < edits && !line.empty(); ++edit) {
            const size_t at = random() % line.size();
            switch (random() % 4) {
                case 0: line[at] = char(random()); break;
                case 1: line[at] = specials[random() % sizeof specials]; break;
                // The count may reach past the end of the line; erase then removes just what is
                // there.
                case 2: line.erase(at, 1 + random() % 8); break;
                case 3: line.insert(at, std::string(1 + random() % 50, specials[random() % sizeof specials])); break;
            }
        }
        std::vector<std::string> problems;
        // Made anew each round, so a shift that a mutated line never releases cannot carry over
        // into the next.
        KeyboardState keyboard;
        for (const auto& token : parseKeyLine(line, problems)) {
            EXPECT_FALSE(token.spelling.empty());
            for (const auto& event : keyboard.eventsFor(token, 0)) {
                EXPECT_LE(event.keyCode, 127);
                // Four bytes is the longest UTF-8 form of a single character.
                EXPECT_LE(event.characters.size(), 4u);
            }
        }
    }
}

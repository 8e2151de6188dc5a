// The desktop host without a daemon: IBus key events mapped onto the controller's, the field as the
// controller reads it from the bus's surrounding text, and the bus calls its writes become.
#include "PinloomIME/controller/AppLanguageMemoryStore.h"
#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/ibus/IBusDesktopInput.h"
#include "PinloomIME/ibus/IBusEngineHost.h"
#include "PinloomIME/ibus/IBusKeyMapping.h"
#include "PinloomIME/ibus/IBusTextClient.h"
#include "PinloomIME/sim/SimOptions.h"
#include "PinloomIME/tests/FakeControllerSession.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <ibus.h>

#include <random>

namespace pinloom::testing {
namespace {

using ibus::DeviceFlags::leftShift;
using ibus::DeviceFlags::rightOption;
using ibus::DeviceFlags::rightShift;
using imk::EventType;
namespace KeyCode = imk::KeyCode;
namespace Flags = imk::ModifierFlags;

// One row of the mapping table. The keyval, keycode and state are what IBus delivers, with evdev
// keycodes such as 17 for W; type, keyCode, flags and characters are what the controller's event
// must hold. The two spellings differ on purpose: keycode goes in, keyCode comes out.
struct KeyCase {
    const char* name;
    uint32_t keyval, keycode, state;
    EventType type;
    uint16_t keyCode;
    uint64_t flags;
    std::string characters;
};

TEST(IBusKeyMapping, keysMapOntoTheirAnsiPositionsAndText) {
    // The Ctrl+C row expects the plain letter "c", not a control character, while Return,
    // Backspace and Escape do carry theirs. The last two rows have keycode 0, so position and text
    // must be found from the keyval alone. An arrow types nothing but still makes an event, with
    // the function flag set.
    const KeyCase cases[] = {
        {"letter", IBUS_KEY_w, 17, 0, EventType::keyDown, KeyCode::w, 0, "w"},
        {"shifted letter", IBUS_KEY_W, 17, IBUS_SHIFT_MASK, EventType::keyDown, KeyCode::w, Flags::shift, "W"},
        {"release", IBUS_KEY_w, 17, IBUS_RELEASE_MASK, EventType::keyUp, KeyCode::w, 0, "w"},
        {"digit", IBUS_KEY_1, 2, 0, EventType::keyDown, KeyCode::digit1, 0, "1"},
        {"space", IBUS_KEY_space, 57, 0, EventType::keyDown, KeyCode::space, 0, " "},
        {"return", IBUS_KEY_Return, 28, 0, EventType::keyDown, KeyCode::returnKey, 0, "\r"},
        {"backspace", IBUS_KEY_BackSpace, 14, 0, EventType::keyDown, KeyCode::deleteKey, 0, "\x7f"},
        {"arrow", IBUS_KEY_Left, 105, 0, EventType::keyDown, KeyCode::leftArrow, Flags::function, ""},
        {"keypad", IBUS_KEY_KP_1, 79, 0, EventType::keyDown, 83, Flags::numericPad, "1"},
        {"control", IBUS_KEY_c, 46, IBUS_CONTROL_MASK, EventType::keyDown, KeyCode::c, Flags::control, "c"},
        {"super", IBUS_KEY_v, 47, IBUS_SUPER_MASK, EventType::keyDown, KeyCode::v, Flags::command, "v"},
        {"no keycode", IBUS_KEY_comma, 0, 0, EventType::keyDown, KeyCode::comma, 0, ","},
        {"named key without keycode", IBUS_KEY_Escape, 0, 0, EventType::keyDown, KeyCode::escape, 0, "\x1b"},
    };
    for (const auto& c : cases) {
        // A fresh tracker for each row, because the tracker remembers held modifiers and one row's
        // state must not reach the next.
        ibus::ModifierTracker tracker;
        // The last argument is the timestamp; the 5 must come out unchanged in the event.
        const auto event = tracker.map(c.keyval, c.keycode, c.state, 5);
        ASSERT_TRUE(event) << c.name;
        EXPECT_EQ(event->type, c.type) << c.name;
        EXPECT_EQ(event->keyCode, c.keyCode) << c.name;
        EXPECT_EQ(event->modifierFlags, c.flags) << c.name;
        EXPECT_EQ(event->characters, c.characters) << c.name;
        EXPECT_EQ(event->timestamp, 5) << c.name;
    }
    ibus::ModifierTracker tracker;
    // An empty result tells the caller that there is no event to pass on, unlike the arrow row,
    // whose event merely has empty characters.
    EXPECT_FALSE(tracker.map(IBUS_KEY_F5, 63, 0, 0)) << "a key off the ANSI block that types nothing";
}

// The state IBus sends is the one before the event; the controller gets the flags after it.
TEST(IBusKeyMapping, modifierKeysBecomeFlagChangesWithTheFlagsAfterTheChange) {
    ibus::ModifierTracker t;
    // Maps one modifier key and returns its key code and flags. When no event comes back it
    // returns a pair of zeros, so the failed expectation is reported without reading an empty
    // optional.
    auto step = [&](uint32_t keyval, uint32_t keycode, uint32_t state) {
        const auto event = t.map(keyval, keycode, state, 0);
        EXPECT_TRUE(event && event->type == EventType::flagsChanged);
        return event ? std::pair{event->keyCode, event->modifierFlags} : std::pair<uint16_t, uint64_t>{};
    };
    // The state is 0 because Shift was not yet down when the key arrived. The tracker has to add
    // both the general shift flag and the flag of the left key itself.
    EXPECT_EQ(step(IBUS_KEY_Shift_L, 42, 0), std::pair(KeyCode::leftShift, Flags::shift | leftShift));
    EXPECT_EQ(step(IBUS_KEY_Shift_R, 54, IBUS_SHIFT_MASK),
              std::pair(KeyCode::rightShift, Flags::shift | leftShift | rightShift));
    // IBUS_SHIFT_MASK does not tell which Shift is down, so the tracker must remember each side.
    // Taking away the left one leaves the right, and the general flag stays until the release
    // after this one.
    EXPECT_EQ(step(IBUS_KEY_Shift_L, 42, IBUS_SHIFT_MASK | IBUS_RELEASE_MASK),
              std::pair(KeyCode::leftShift, Flags::shift | rightShift))
        << "the other Shift still holds the flag";
    EXPECT_EQ(step(IBUS_KEY_Shift_R, 54, IBUS_SHIFT_MASK | IBUS_RELEASE_MASK),
              std::pair(KeyCode::rightShift, uint64_t{0}));
    // Alt arrives as IBUS_MOD1_MASK in the state and becomes the option flag; the release below
    // shows that both its general and its side flag go away.
    EXPECT_EQ(step(IBUS_KEY_Alt_R, 100, 0), std::pair(KeyCode::rightOption, Flags::option | rightOption));
    EXPECT_EQ(step(IBUS_KEY_Alt_R, 100, IBUS_MOD1_MASK | IBUS_RELEASE_MASK),
              std::pair(KeyCode::rightOption, uint64_t{0}));
    EXPECT_EQ(step(IBUS_KEY_Super_L, 125, 0),
              std::pair(KeyCode::command, Flags::command | ibus::DeviceFlags::leftCommand));
    // Super is still down here. The reset must forget it, or the Control step below would also
    // carry the command flags.
    t.reset();
    EXPECT_EQ(step(IBUS_KEY_Control_L, 29, 0),
              std::pair(KeyCode::leftControl, Flags::control | ibus::DeviceFlags::leftControl));
    // Control was pressed and not released, so the flags are masked and the caps lock bit alone is
    // compared.
    EXPECT_EQ(step(IBUS_KEY_Caps_Lock, 58, 0).second & Flags::capsLock, Flags::capsLock);
}

// What the application was sent.
struct RecordingCalls final : ibus::IBusClientCalls {
    // Every call in the order it was made, as text, so that a test can check sequences such as
    // hiding the preedit before a commit.
    std::vector<std::string> log;
    std::string preedit;
    std::vector<ibus::PreeditAttribute> attributes;
    uint32_t cursor = 0;
    std::string committed;

    void updatePreedit(const std::string& text, const std::vector<ibus::PreeditAttribute>& a, uint32_t c,
                       bool visible) override {
        // A hidden preedit is recorded as empty text whatever the caller passed, so hiding shows
        // up in the log as "preedit " with a trailing space.
        preedit = visible ? text : "";
        attributes = a;
        cursor = c;
        log.push_back("preedit " + preedit);
    }
    void commit(const std::string& text) override {
        committed += text;
        log.push_back("commit " + text);
    }
    // The offset counts from the caret and is negative for text before it; the count is in
    // characters, not UTF-16 units.
    void deleteSurrounding(int32_t offset, uint32_t count) override {
        log.push_back("delete " + std::to_string(offset) + " " + std::to_string(count));
    }
    void forwardKey(uint32_t keyval, uint32_t keycode, uint32_t state) override {
        log.push_back("forward " + std::to_string(keyval) + " " + std::to_string(keycode) + " " +
                      std::to_string(state));
    }
};

// The bus counts characters while the controller counts UTF-16 units, so text with supplementary
// characters shows up any mix of the two.
TEST(IBusTextClient, surroundingTextIsReadInUtf16UnitsAndThePreeditLiesOverTheSelection) {
    RecordingCalls calls;
    ibus::IBusTextClient client(calls, 900);
    // The cursor is 3 and the anchor 2. In UTF-16 the emoji takes units 1 and 2, so "b" sits at
    // unit 3 and the whole text is 5 units long.
    client.setSurroundingText("a😀bc", 3, 2);  // characters: the selection is "b"
    EXPECT_EQ(client.selectedRange(), (imk::Range{3, 1}));
    EXPECT_EQ(client.length(), 5);
    EXPECT_FALSE(client.markedRange().found());

    // Four units but three characters: the last one is a surrogate pair. The second attribute
    // below covers units 2 to 4, which must reach the bus as characters 2 to 3.
    imk::AttributedString marked(u"你好𠀀");
    marked.update({0, 2}, [](imk::TextAttributes& a) { a.underlineStyle = imk::UnderlineStyle::thick; });
    marked.update({2, 2}, [](imk::TextAttributes& a) { a.background = imk::BackgroundColor::selectedTextBackground; });
    client.setMarkedText(marked, {4, 0}, imk::Range::notFound());
    EXPECT_EQ(calls.preedit, "你好𠀀");
    EXPECT_EQ(calls.cursor, 3u) << "the caret after the supplementary character counts it once";
    ASSERT_EQ(calls.attributes.size(), 2u);
    EXPECT_EQ(calls.attributes[0],
              (ibus::PreeditAttribute{ibus::PreeditAttribute::Kind::underline, IBUS_ATTR_UNDERLINE_DOUBLE, 0, 2}));
    EXPECT_EQ(calls.attributes[1].start, 2u);
    EXPECT_EQ(calls.attributes[1].end, 3u);
    // The marked text takes the place of the selected "b" at unit 3. The caret offset 4 is
    // relative to the marked text, so the selection becomes 3 + 4 = 7.
    EXPECT_EQ(client.markedRange(), (imk::Range{3, 4}));
    EXPECT_EQ(client.selectedRange(), (imk::Range{7, 0}));
    imk::Range actual;
    // A range running past the end is cut to what exists, and the range really read is handed
    // back: 1 + 2 + 4 + 1 = 8 units. The preedit is part of the text the controller reads.
    EXPECT_EQ(client.stringFromRange({0, 100}, &actual), u"a😀你好𠀀c");
    EXPECT_EQ(actual, (imk::Range{0, 8}));
    EXPECT_EQ(client.attributedSubstringFromRange({3, 2})->attributesAt(0).underlineStyle, imk::UnderlineStyle::thick);

    client.insertText(u"你好", imk::Range::notFound());
    EXPECT_EQ(calls.log.back(), "commit 你好");
    // The preedit is hidden before the text is committed, so this entry has to come just before
    // the commit.
    EXPECT_EQ(calls.log[calls.log.size() - 2], "preedit ");
    const size_t sent = calls.log.size();
    client.setMarkedText(imk::AttributedString(), {0, 0}, imk::Range::notFound());
    EXPECT_EQ(calls.log.size(), sent) << "the commit hid the preedit: unmarking after it sends nothing more";
    // The committed text replaces the marked text in the client's own copy without waiting for new
    // surrounding text from the bus. The caret lands after it, at 3 + 2 = 5.
    EXPECT_EQ(client.stringFromRange({0, 100}, nullptr), u"a😀你好c");
    EXPECT_EQ(client.selectedRange(), (imk::Range{5, 0}));
    // The text is now 6 units long. A range starting beyond it gives no string at all, unlike the
    // range above that starts inside and is cut.
    EXPECT_FALSE(client.stringFromRange({9, 1}, nullptr));
    EXPECT_FALSE(client.stringFromRange(imk::Range::notFound(), nullptr));
}

// The application dropped its preedit on its own; the controller's unmarking then leaves the
// selection as it is.
TEST(IBusTextClient, unmarkingWithNothingMarkedKeepsTheSelection) {
    RecordingCalls calls;
    ibus::IBusTextClient client(calls, 900);
    // The cursor lies before the anchor here; the selection still comes out in order, as start 1
    // and length 2.
    client.setSurroundingText("abc", 1, 3);
    client.setMarkedText(imk::AttributedString(u"你"), {1, 0}, imk::Range::notFound());
    // Drops the marked text from the client's copy without a call to the bus. The client must
    // still know that its preedit may be showing, as the single hide checked below proves.
    client.forgetMarkedText();
    client.setSurroundingText("abc", 1, 3);
    // Cleared so that the log holds nothing but what the unmarking sends.
    calls.log.clear();
    client.setMarkedText(imk::AttributedString(), {0, 0}, imk::Range::notFound());
    EXPECT_EQ(client.stringFromRange({0, 10}, nullptr), u"abc");
    EXPECT_EQ(client.selectedRange(), (imk::Range{1, 2}));
    EXPECT_EQ(calls.log, (std::vector<std::string>{"preedit "})) << "the application is still told to hide ours";
    client.setMarkedText(imk::AttributedString(), {0, 0}, imk::Range::notFound());
    EXPECT_EQ(calls.log.size(), 1u) << "but only once";
}

// The range is in UTF-16 units from the start of the field, while the bus deletes by characters
// relative to the caret.
TEST(IBusTextClient, aReplacementRangeIsDeletedAroundTheCaretInCharacters) {
    RecordingCalls calls;
    ibus::IBusTextClient client(calls, 900);
    // The caret is after character 3, which is unit 4. Units 2 to 4 are characters 1 to 3, so the
    // deletion starts at 1 - 3 = -2 and takes 2 characters.
    client.setSurroundingText("😀ab", 3, 3);
    client.insertText(u"呀", {2, 2});  // "ab"
    EXPECT_EQ(calls.log, (std::vector<std::string>{"delete -2 2", "commit 呀"}));
    EXPECT_EQ(client.stringFromRange({0, 10}, nullptr), u"😀呀");
    calls.log.clear();
    // A range the client cannot place must not turn into a deletion at some other spot; the text
    // is then inserted without one.
    client.insertText(u"x", {40, 2});  // not in the window: nothing is deleted
    EXPECT_EQ(calls.log, (std::vector<std::string>{"commit x"}));
}

TEST(IBusTextClient, caretRectanglesTurnBetweenTheDesktopsAndTheControllersCoordinates) {
    RecordingCalls calls;
    ibus::IBusTextClient client(calls, 900);
    // The desktop measures y downwards from the top, the controller upwards from the bottom of a
    // screen 900 high. The rectangle's lower edge becomes its origin: 900 - 200 - 20 = 680. The
    // same sum turns it back into 200.
    client.setCursorLocation({100, 200, 2, 20});
    EXPECT_EQ(client.lineHeightRectangle(0), (imk::Rect{100, 680, 2, 20}));
    EXPECT_EQ(ibus::toDesktop(client.lineHeightRectangle(0), 900), (ibus::DesktopRect{100, 200, 2, 20}));
}

// A host over a controller with a fake session and simulated services.
struct HostRig {
    // Members are built in this order and destroyed in reverse. The directory must exist before
    // the server takes a path in it, and the server, services and calls must outlive the host,
    // which is built over them.
    TempDir dir;
    // Points at the session most recently made by the factory below, which gives up ownership when
    // it returns it. It stays null until a session is asked for, so tests check it before use.
    FakeControllerSession* session = nullptr;
    std::shared_ptr<SimulatedControllerEnvironment> services = std::make_shared<SimulatedControllerEnvironment>([this] {
        auto fake = std::make_unique<FakeControllerSession>();
        session = fake.get();
        return fake;
    });
    imk::Server server{"PinloomIBusTest", "mereloft.pinloom",
                       [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                           return std::make_unique<PinloomInputController>(owner, client, services);
                       },
                       dir.at("locks")};
    RecordingCalls calls;
    ibus::IBusEngineHost host{server, services->mainLoop(), calls, 900};
    // Looks up the focused host at each call rather than keeping one, so its answers follow focus
    // changes.
    ibus::IBusDesktopInput desktop{[] { return ibus::IBusEngineHost::focused(); }, nullptr};

    // Sends a key down and its release, and returns whether the press was taken. The result of the
    // release is ignored.
    bool press(uint32_t keyval, uint32_t keycode, uint32_t state = 0) {
        const bool taken = host.processKeyEvent(keyval, keycode, state);
        host.processKeyEvent(keyval, keycode, state | IBUS_RELEASE_MASK);
        return taken;
    }
    // The mode entry comes first in the menu; an empty menu makes at() throw, which fails the
    // test.
    std::string modeTitle() { return host.menuProperties().at(0).label; }
};

TEST(IBusEngineHost, keysComposeThroughTheControllerAndTheApplicationIsNamedOnFocus) {
    HostRig r;
    // The client name carries a toolkit prefix, which must be cut off before the controller sees
    // the application's identifier.
    r.host.focusIn("gtk3-im:org.example.editor");
    EXPECT_EQ(r.host.client().bundleIdentifier(), "org.example.editor");
    EXPECT_EQ(ibus::IBusEngineHost::focused(), &r.host);
    EXPECT_TRUE(r.press(IBUS_KEY_w, 17));
    EXPECT_TRUE(r.press(IBUS_KEY_o, 24));
    EXPECT_FALSE(r.calls.preedit.empty());
    r.host.focusOut();
    EXPECT_EQ(r.calls.preedit, "") << "a focus change drops the composition";
    EXPECT_EQ(ibus::IBusEngineHost::focused(), nullptr);
    // With no client name and no window source set, the identifier becomes empty instead of
    // keeping the previous application's.
    r.host.focusIn("");
    EXPECT_EQ(r.host.client().bundleIdentifier(), "");
}

TEST(IBusEngineHost, aLoneShiftTapSwitchesTheModeTheMenuShowsAndTheMenuSwitchesItBack) {
    HostRig r;
    r.host.focusIn("app");
    const std::string chinese = r.modeTitle();
    // The press is passed on to the application, since it may be the start of a shifted letter.
    // The switch happens on the release, which is taken.
    EXPECT_FALSE(r.host.processKeyEvent(IBUS_KEY_Shift_L, 42, 0));
    EXPECT_TRUE(r.host.processKeyEvent(IBUS_KEY_Shift_L, 42, IBUS_SHIFT_MASK | IBUS_RELEASE_MASK));
    const auto properties = r.host.menuProperties();
    EXPECT_NE(properties.at(0).label, chinese);
    EXPECT_EQ(properties.at(0).key, "pinloom.menu.0");
    // No index, an index past the menu, trailing characters after the number, another prefix and
    // an empty key. Each must be ignored; reading "1x" as 1 or falling back to entry 0 would run a
    // command nobody chose.
    for (const char* bad : {"pinloom.menu.", "pinloom.menu.99", "pinloom.menu.1x", "other.0", ""})
        r.host.activateProperty(bad);
    EXPECT_NE(r.modeTitle(), chinese);
    r.host.activateProperty("pinloom.menu.0");
    EXPECT_EQ(r.modeTitle(), chinese);
}

// The bus's menu follows the menu's model while the field keeps the focus: a clipboard word, an
// update found, a mode switched from the menu; an unchanged menu is not sent again.
TEST(IBusEngineHost, theMenuIsShownAgainWheneverItChangesWhileTheFieldKeepsTheFocus) {
    HostRig r;
    std::vector<std::vector<ibus::MenuProperty>> shown;
    r.host.setMenuPublisher([&](const std::vector<ibus::MenuProperty>& menu) { shown.push_back(menu); });
    // Finds an entry of the latest menu by the start of its label and returns the whole label, or
    // an empty string if there is none. At least one menu must have been shown before it is
    // called.
    auto titleShown = [&](const std::string& prefix) {
        for (const auto& item : shown.back())
            if (item.label.starts_with(prefix)) return item.label;
        return std::string();
    };
    auto& loop = r.services->mainLoop();
    r.host.focusIn("gtk3-im:mousepad");
    ASSERT_EQ(shown.size(), 1u) << "the focus shows the menu";
    EXPECT_EQ(titleShown("从剪贴板"), "从剪贴板快速添加用户词");

    // Three refresh periods pass on the simulated loop, so the host has had its chances to compare
    // and found no difference.
    loop.advance(3 * ibus::IBusEngineHost::menuRefreshSeconds);
    EXPECT_EQ(shown.size(), 1u) << "an unchanged menu is not sent again";

    // The draft is changed behind the host's back and nothing notifies it. The host finds out by
    // looking again once the refresh period is over.
    r.services->personalDictionary().draft = ClipboardWordDraft{"你好", "ni hao"};
    loop.advance(ibus::IBusEngineHost::menuRefreshSeconds);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(titleShown("从剪贴板"), "从剪贴板添加「你好」(ni hao)");

    r.services->menuServices().updateVersion = "9.9.9";
    loop.advance(ibus::IBusEngineHost::menuRefreshSeconds);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(titleShown("发现新版本"), "发现新版本 v9.9.9 — 立即更新…");

    const std::string mode = shown.back().at(0).label;
    // The loop is not advanced after this call, so the new menu has to come from the activation
    // itself and not from the next refresh.
    r.host.activateProperty("pinloom.menu.0");
    ASSERT_EQ(shown.size(), 4u) << "a chosen entry shows the menu it changed at once";
    EXPECT_NE(shown.back().at(0).label, mode);

    r.host.focusOut();
    // Clearing the draft would change the menu's label, so a host still refreshing after the focus
    // loss would publish a fifth menu.
    r.services->personalDictionary().draft.reset();
    loop.advance(3 * ibus::IBusEngineHost::menuRefreshSeconds);
    EXPECT_EQ(shown.size(), 4u) << "without the focus the host stops looking";
}

// Shift held across a key the key map has no code for is no lone tap: the key reaches the
// application and the mode stays.
TEST(IBusEngineHost, aShiftHeldAcrossAnUnmappedKeyDoesNotSwitchTheMode) {
    HostRig r;
    r.host.focusIn("app");
    const std::string chinese = r.modeTitle();
    // These keys produce no controller event, so the host itself must see to it that the pending
    // tap is cancelled. Otherwise the release would look like a lone Shift and be taken.
    for (const auto& [keyval, keycode] : {std::pair{IBUS_KEY_F5, 63u}, {IBUS_KEY_F12, 88u}, {IBUS_KEY_F1, 59u}}) {
        EXPECT_FALSE(r.host.processKeyEvent(IBUS_KEY_Shift_L, 42, 0));
        EXPECT_FALSE(r.press(keyval, keycode, IBUS_SHIFT_MASK)) << keyval;
        EXPECT_FALSE(r.host.processKeyEvent(IBUS_KEY_Shift_L, 42, IBUS_SHIFT_MASK | IBUS_RELEASE_MASK)) << keyval;
        EXPECT_EQ(r.modeTitle(), chinese) << keyval;
    }
    // A cancelled tap must not spoil the next one: after three rounds without a switch, a plain
    // press and release works again.
    EXPECT_FALSE(r.host.processKeyEvent(IBUS_KEY_Shift_L, 42, 0));
    EXPECT_TRUE(r.host.processKeyEvent(IBUS_KEY_Shift_L, 42, IBUS_SHIFT_MASK | IBUS_RELEASE_MASK))
        << "a lone tap still switches";
    EXPECT_NE(r.modeTitle(), chinese);
}

// The active window's class as a test sets it.
struct FixedWindows final : ibus::ActiveWindowClass {
    // Empty stands for no known active window. It is read anew at each call, so a test can change
    // it between lookups.
    std::optional<ibus::WindowClass> window;
    std::optional<ibus::WindowClass> activeWindowClass() override { return window; }
};

TEST(IBusEngineHost, theFieldsApplicationComesFromTheClientNameOrTheActiveWindow) {
    FixedWindows windows;
    struct Case {
        const char* clientName;
        std::optional<ibus::WindowClass> window;
        const char* application;
    };
    // A client name that names an application wins over the window, as the first row shows.
    // "QIBusInputContext", "xim" and the empty name identify none, so the window decides. Its
    // first string is used for xterm and Navigator, its second when the first is empty or, as in
    // the kitty row, when the second is the one expected.
    const Case cases[] = {
        {"gtk3-im:gnome-text-editor", ibus::WindowClass{"konsole", "konsole"}, "gnome-text-editor"},
        {"gtk4-im:kgx", std::nullopt, "kgx"},
        {"mousepad", std::nullopt, "mousepad"},
        {"QIBusInputContext", ibus::WindowClass{"konsole", "konsole"}, "konsole"},
        {"QIBusInputContext", ibus::WindowClass{"pinloom-ibus-field", "Pinloom-ibus-field"}, "pinloom-ibus-field"},
        {"xim", ibus::WindowClass{"xterm", "XTerm"}, "xterm"},
        {"xim", ibus::WindowClass{"Navigator", "firefox"}, "Navigator"},
        {"xim", ibus::WindowClass{"org.wezfurlong.wezterm", "kitty"}, "kitty"},
        {"xim", ibus::WindowClass{"", "Alacritty"}, "Alacritty"},
        {"QIBusInputContext", std::nullopt, ""},
        {"", ibus::WindowClass{"pinloom-ibus-field", "Pinloom-ibus-field"}, "pinloom-ibus-field"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        windows.window = c.window;
        EXPECT_EQ(ibus::applicationIdentifier(c.clientName, &windows), c.application) << c.clientName;
    }
    // A host may have no window source at all; the lookup then gives an empty identifier.
    EXPECT_EQ(ibus::applicationIdentifier("xim", nullptr), "");

    // A terminal's field starts in English, whether the bus or the active window names it; an
    // editor's in Chinese.
    struct Start {
        const char* clientName;
        ibus::WindowClass window;
        bool english;
    };
    // The second row pairs a terminal's client name with an editor's window and must still start
    // in English, which shows that the client name is tried first here too.
    for (const auto& c : {Start{"QIBusInputContext", {"gnome-terminal-server", "Gnome-terminal"}, true},
                          Start{"gtk4-im:kgx", {"pinloom-ibus-field", "Pinloom-ibus-field"}, true},
                          Start{"QIBusInputContext", {"pinloom-ibus-field", "Pinloom-ibus-field"}, false}}) {
        // A new rig per case, so that the mode and the remembered languages of one application do
        // not carry over to the next.
        HostRig r;
        useUserFoldersIn(r.dir);
        r.services->languageMemory = std::make_shared<AppLanguageMemoryStore>(platform::UserDefaults::standard());
        // The host is given a pointer, so the windows object is declared outside the loop and
        // outlives every rig.
        r.host.setActiveWindows(&windows);
        // Set before the focus arrives, because the field's application and its starting mode are
        // settled during focusIn.
        windows.window = c.window;
        r.host.focusIn(c.clientName);
        ASSERT_NE(r.host.controller(), nullptr);
        EXPECT_EQ(r.host.controller()->isEnglishMode(), c.english) << c.clientName << " " << c.window.instance;
    }
}

TEST(IBusEngineHost, aPasswordFieldGetsItsKeysUntouchedAndCountsAsSecureInput) {
    for (const uint32_t purpose : {IBUS_INPUT_PURPOSE_PASSWORD, IBUS_INPUT_PURPOSE_PIN}) {
        HostRig r;
        // The purpose is set before the focus, so the very first key of the field is already
        // covered.
        r.host.setContentPurpose(purpose);
        r.host.focusIn("app");
        EXPECT_TRUE(r.desktop.secureInputEnabled());
        // No session may have been made yet, which counts as zero calls. Comparing before and
        // after catches both a call to an existing session and one to a session made by the key.
        const size_t sessionCalls = r.session ? r.session->calls.size() : 0;
        EXPECT_FALSE(r.press(IBUS_KEY_w, 17));
        EXPECT_TRUE(r.calls.log.empty());
        EXPECT_EQ(r.session ? r.session->calls.size() : 0, sessionCalls) << "the session learns nothing of the key";
        // The purpose changes while the field keeps its focus. Secure input must end at once, and
        // the same key is composed again.
        r.host.setContentPurpose(IBUS_INPUT_PURPOSE_FREE_FORM);
        EXPECT_FALSE(r.desktop.secureInputEnabled());
        EXPECT_TRUE(r.press(IBUS_KEY_w, 17));
    }
}

// Whatever the bus sends — any key, any state, surrounding text with cursors past its end — the host
// neither crashes nor reads outside the field.
TEST(IBusEngineHost, randomEventsAndSurroundingTextNeverBreakTheHost) {
    HostRig r;
    r.host.focusIn("app");
    // A fixed seed, so a failing run can be repeated exactly.
    std::mt19937 random(30);
    // The texts include an empty one, characters outside the basic plane and bytes that are not
    // valid UTF-8.
    const std::vector<std::string> texts{"", "abc", "😀x", "你好世界", std::string("\xff\xfe", 2), "a\0b"};
    for (int i = 0; i < 3000; ++i) {
        // Three of the six values fall to the default, so about half of the steps are key events.
        switch (random() % 6) {
            // Cursor and anchor are drawn separately from 0 to 7, while the longest text has 4
            // characters. Both can therefore lie past the end, and in either order.
            case 0: r.host.setSurroundingText(texts[random() % texts.size()], random() % 8, random() % 8); break;
            case 1: r.host.setCursorLocation({double(int(random())), double(int(random())), 1, 1}); break;
            case 2: r.host.reset(); break;
            default: {
                // Two draws in three are letters, so that compositions really arise for the other
                // events to disturb; the rest are arbitrary keyvals. The keycode is drawn on its
                // own and need not match.
                const uint32_t keyval = random() % 3 ? IBUS_KEY_a + random() % 26 : random() % 0x10000;
                r.host.processKeyEvent(
                    keyval, random() % 140,
                    random() & (IBUS_SHIFT_MASK | IBUS_CONTROL_MASK | IBUS_MOD1_MASK | IBUS_RELEASE_MASK));
            }
        }
        const auto& client = r.host.client();
        const auto marked = client.markedRange();
        // Checked after every step: marked text, if there is some, has to end inside the field,
        // even after the surrounding text was replaced by a shorter one.
        if (marked.found()) {
            EXPECT_LE(marked.end(), client.length());
        }
    }
}

// The terminal simulator owns a connection name of its own, never the desktop engine's by default.
TEST(IBusBesideTheSimulator, theSimulatorTakesAConnectionNameOfItsOwn) {
    std::string error;
    // With no arguments the name is built from the number passed in, here 42, so simulators given
    // different numbers get different names.
    const auto plain = sim::parseSimOptions({}, 42, error);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->connectionName, "PinloomSim_42_Connection");
    EXPECT_NE(plain->connectionName, imk::Server::defaultConnectionName);
    EXPECT_EQ(sim::parseSimOptions({"--connection", "Mine", "--patient"}, 42, error),
              (sim::SimOptions{true, "Mine", std::nullopt}));
    EXPECT_EQ(sim::parseSimOptions({"--screenshot", "shots"}, 42, error)->screenshotFolder, "shots");
    // A missing value, a name that looks like a path, an unknown option, and a missing and an
    // empty folder. Each must be refused with a message.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--connection"}, {"--connection", "../x"}, {"-x"}, {"--screenshot"}, {"--screenshot", ""}}) {
        // Cleared each time, so a message left by the previous case cannot stand in for one this
        // case failed to set.
        error.clear();
        EXPECT_FALSE(sim::parseSimOptions(bad, 42, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace pinloom::testing

// The trigger keys as scripts of modifier changes against a controller with a fake dictation front
// end, and the dictation item of the input menu.
#include "PinloomIME/sim/KeyScript.h"
#include "PinloomIME/tests/FakeDictationLink.h"

namespace pinloom::testing {
namespace {

namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;

// The flag does not tell left from right; the key code sent with it names the right Option key.
constexpr uint64_t kOption = ModifierFlags::option;

// One step of a script: a modifier change (right Option down or up, Shift), a letter, or a wait.
struct Step {
    enum Kind { optionDown, optionUp, shiftDown, shiftUp, controlDown, controlUp, letter, wait, lockedByOther } kind;
    double after = 0.05;  // seconds since the previous step
    // What the controller answers (letters and waits are not checked).
    std::optional<bool> consumed = std::nullopt;
};

// One script with its expectations. setUp changes the rig before the first step, expectedLog is
// compared with the link's whole log, and check looks at whatever the log does not show.
struct TriggerCase {
    std::string name;
    std::function<void(VoiceRig&)> setUp;
    std::vector<Step> steps;
    std::vector<std::string> expectedLog;
    std::function<void(VoiceRig&)> check = {};
};

// Turns the steps into events in order and compares the controller's answer wherever a step states
// one. A failure names the case and the index of the step.
void play(VoiceRig& r, const std::vector<Step>& steps, const std::string& name) {
    // Modifiers add up over the script, as on a keyboard: Shift down followed by Option down
    // reports both flags, and this is what makes the press a chord.
    uint64_t held = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // Stays empty for letters, waits and lockedByOther, so a consumed value given to one of
        // those steps would fail the comparison.
        std::optional<bool> answer;
        switch (step.kind) {
            case Step::optionDown:
                held |= kOption;
                answer = r.modifier(KeyCode::rightOption, held, step.after);
                break;
            case Step::optionUp:
                // Clears only its own bit, so a Shift that is still down remains in the flags of
                // this release.
                held &= ~kOption;
                answer = r.modifier(KeyCode::rightOption, held, step.after);
                break;
            case Step::shiftDown:
                held |= ModifierFlags::shift;
                answer = r.modifier(KeyCode::leftShift, held, step.after);
                break;
            case Step::shiftUp:
                held &= ~ModifierFlags::shift;
                answer = r.modifier(KeyCode::leftShift, held, step.after);
                break;
            case Step::controlDown:
                held |= ModifierFlags::control;
                answer = r.modifier(KeyCode::rightControl, held, step.after);
                break;
            case Step::controlUp:
                held &= ~ModifierFlags::control;
                answer = r.modifier(KeyCode::rightControl, held, step.after);
                break;
            // Sent without modifier flags even while the trigger is held. The chord cases
            // therefore rest on the key-down itself, not on its flags.
            case Step::letter: r.keyDown(KeyCode::w, "w", 0, step.after); break;
            // Only moves the clock, which lets a pending hold fire without any further event.
            case Step::wait: r.advance(step.after); break;
            // Makes the link look busy with a hands-free dictation of another session. It takes no
            // time: the step's delay is not used.
            case Step::lockedByOther:
                r.link->active = true;
                r.link->handsFree = true;
                r.link->target.sessionID = platform::Uuid::random();
                break;
        }
        // Steps without a stated answer are played but not judged.
        if (step.consumed) {
            EXPECT_EQ(answer, step.consumed) << name << ": step " << i;
        }
    }
}

using S = Step;

// Covers the trigger's timing, chords, modes and refusals. In most cases a press passes on, and a
// release is consumed only when the press led to a dictation or a lock; the secure input case
// consumes a release although nothing began.
TEST(VoiceTrigger, scriptsOfPressesAndReleases) {
    // Times run from the previous step. A hold begins 0.18 s after the press, so a tap of 0.17 s
    // starts nothing. Double taps are measured from release to release: 0.30 + 0.07 = 0.37 s
    // locks, while 0.30 + 0.08 = 0.38 s does not. In that last case the late release counts as a
    // first tap, and the next release, 0.10 + 0.10 = 0.20 s later, locks.
    const std::vector<TriggerCase> cases{
        {"a tap shorter than the hold starts nothing and passes on",
         {},
         {{S::optionDown, 0.05, false}, {S::optionUp, 0.17, false}, {S::wait, 1.0}},
         {},
         [](VoiceRig& r) {
             // Preparation begins at the press, before it is known whether the press will be a tap
             // or a hold, so even a tap leaves one behind.
             ASSERT_EQ(r.link->preparations.size(), 1u);
             EXPECT_TRUE(r.link->preparations[0]->cancelled) << "the tap's preparation is cancelled";
             // A start still pending here would fire later, with the key already up.
             EXPECT_FALSE(r.controller().hasPendingVoiceStart());
         }},
        {"a hold starts hold-to-talk with the press's preparation; its release finishes and is consumed",
         {},
         {{S::optionDown, 0.05, false}, {S::wait, 0.18}, {S::optionUp, 1.0, true}},
         {"begin hold prepared", "finish"},
         [](VoiceRig& r) { EXPECT_FALSE(r.link->preparations[0]->cancelled); }},
        {"a second release 0.37 s after the first locks hands-free dictation",
         {},
         {{S::optionDown, 0.1, false},
          {S::optionUp, 0.05, false},
          {S::optionDown, 0.30, false},
          {S::optionUp, 0.07, true},
          {S::wait, 1.0}},
         {"begin hands-free prepared"},
         [](VoiceRig& r) {
             // One preparation for each press. The dictation uses the second, which is why that
             // one must not be cancelled.
             ASSERT_EQ(r.link->preparations.size(), 2u);
             EXPECT_TRUE(r.link->preparations[1]->immediate) << "a possible second tap skips the pause";
             EXPECT_FALSE(r.link->preparations[1]->cancelled);
         }},
        {"a second release 0.38 s after the first is a new first tap",
         {},
         {{S::optionDown, 0.1, false},
          {S::optionUp, 0.05, false},
          {S::optionDown, 0.30, false},
          {S::optionUp, 0.08, false},
          {S::optionDown, 0.10, false},
          {S::optionUp, 0.10, true}},
         {"begin hands-free prepared"}},
        {"Shift held at the press makes a chord: nothing starts and the release passes on",
         {},
         {{S::shiftDown}, {S::optionDown, 0.05, false}, {S::wait, 0.5}, {S::optionUp, 0.05, false}, {S::shiftUp}},
         {}},
        {"Shift joining a held trigger cancels the pending start",
         {},
         {{S::optionDown, 0.05, false}, {S::shiftDown, 0.05}, {S::wait, 0.5}, {S::optionUp, 0.05, false}},
         {},
         [](VoiceRig& r) { EXPECT_TRUE(r.link->preparations[0]->cancelled); }},
        {"a letter between the taps breaks the double tap",
         {},
         {{S::optionDown, 0.05, false},
          {S::optionUp, 0.05, false},
          {S::letter, 0.05},
          {S::optionDown, 0.05, false},
          {S::optionUp, 0.05, false}},
         {}},
        {"a letter typed while the trigger is held makes a chord",
         {},
         {{S::optionDown, 0.05, false}, {S::letter, 0.05}, {S::wait, 0.5}, {S::optionUp, 0.05, false}},
         {}},
        {"menu-only passes trigger events untouched",
         [](VoiceRig& r) { r.link->voiceSettings.macTriggerMode = MacVoiceTriggerMode::menuOnly; },
         {{S::optionDown, 0.05, false}, {S::wait, 0.5}, {S::optionUp, 0.05, false}},
         {},
         [](VoiceRig& r) { EXPECT_TRUE(r.link->preparations.empty()); }},
        {"disabled dictation passes trigger events untouched",
         [](VoiceRig& r) { r.link->voiceSettings.isEnabled = false; },
         {{S::optionDown, 0.05, false}, {S::wait, 0.5}, {S::optionUp, 0.05, false}},
         {}},
        {"a press during the own locked dictation finishes it; its release is consumed",
         {},
         {{S::optionDown, 0.05, false},
          {S::optionUp, 0.05, false},
          {S::optionDown, 0.10, false},
          {S::optionUp, 0.10, true},
          {S::optionDown, 2.0, true},
          {S::wait, 0.5},
          {S::optionUp, 0.05, true}},
         {"begin hands-free prepared", "finish"}},
        {"a press during another field's locked dictation is a fresh hold",
         {},
         {{S::lockedByOther}, {S::optionDown, 0.05, false}, {S::wait, 0.2}, {S::optionUp, 0.05, true}},
         {"begin hold prepared", "finish"}},
        {"secure input: no preparation, the hold starts nothing, each event hands the warm connection over",
         [](VoiceRig& r) { r.services->secureInput.setEnabled(true); },
         {{S::optionDown, 0.05, false}, {S::wait, 0.3}, {S::optionUp, 0.05, true}},
         {"handStandbyTo", "handStandbyTo"},
         [](VoiceRig& r) { EXPECT_TRUE(r.link->preparations.empty()); }},
        {"Fn mode holds the right Control key for hold-to-talk",
         [](VoiceRig& r) { r.link->voiceSettings.macTriggerMode = MacVoiceTriggerMode::fnKey; },
         {{S::controlDown, 0.05, false}, {S::wait, 0.2}, {S::controlUp, 0.5, true}},
         {"begin hold prepared", "finish"}},
        {"Fn mode has no double tap, and right Option does nothing",
         [](VoiceRig& r) { r.link->voiceSettings.macTriggerMode = MacVoiceTriggerMode::fnKey; },
         {{S::controlDown, 0.05, false},
          {S::controlUp, 0.05, false},
          {S::controlDown, 0.05, false},
          {S::controlUp, 0.05, false},
          {S::optionDown, 0.05, false},
          {S::wait, 0.3},
          {S::optionUp, 0.05, false}},
         {}},
    };
    for (const auto& c : cases) {
        // A new rig for each case, since an earlier tap, setting or log entry would change the
        // outcome of the next script.
        VoiceRig r;
        // Calling an empty std::function throws, and many cases have no set-up or check.
        if (c.setUp) c.setUp(r);
        play(r, c.steps, c.name);
        // Compares the complete log, so an unexpected extra start or finish fails too. An empty
        // list means that the link was asked for nothing that it logs.
        EXPECT_EQ(r.link->log, c.expectedLog) << c.name;
        if (c.check) c.check(r);
    }
}

// Checks that the hold is timed by the loop and not by the event's own timestamp, and that the
// dictation is bound to this controller's session and caret.
TEST(VoiceTrigger, holdStartsOnTheLoopClockAndTargetsTheCaret) {
    VoiceRig r;
    // The caret stands after the second of four characters, so the expected context is "你好" and
    // leaves out the text behind it.
    r.field->field.setText("你好世界", {2, 0});
    // Event times far from the loop's clock: the hold still fires 0.18 s after the press.
    imk::KeyEvent press;
    // Built by hand and delivered through the server so that the test can choose the timestamp.
    press.type = imk::EventType::flagsChanged;
    press.keyCode = KeyCode::rightOption;
    press.modifierFlags = kOption;
    press.timestamp = 9'999'999;
    EXPECT_FALSE(r.server.deliver(press, r.field));
    // 0.17 s is just short of the hold; the 0.01 s below completes 0.18 s, and the dictation
    // begins on that advance.
    r.loop().advance(0.17);
    EXPECT_TRUE(r.link->log.empty());
    r.loop().advance(0.01);
    ASSERT_EQ(r.link->log, (std::vector<std::string>{"begin hold prepared"}));
    EXPECT_EQ(r.link->target.sessionID, r.controller().candidateSessionID());
    EXPECT_EQ(r.link->target.context, "你好");
    EXPECT_EQ(r.link->target.cursorRect(), r.field->lineHeightRectangle(0));
}

// While its own dictation runs, the controller takes every key tried here and none reaches the
// field. Tab finishes with a review, Return and keypad Enter finish without one, Escape ends the
// dictation, and an ordinary letter is swallowed without effect.
TEST(VoiceTrigger, keysDuringTheOwnDictation) {
    struct Case {
        uint16_t key;
        std::string characters;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{KeyCode::tab, "\t", "finish review"},
                                           {KeyCode::escape, "\x1b", "end keepingStandby"},
                                           {KeyCode::returnKey, "\r", "finish"},
                                           {KeyCode::keypadEnter, "\x03", "finish"},
                                           {KeyCode::w, "w", ""}}) {
        VoiceRig r;
        // Starts the dictation from the menu, so no trigger key is held and no timing is involved.
        r.controller().performMenuAction(InputMenuAction::toggleVoiceDictation);
        // Drops the entry for the start, leaving only what the key under test causes.
        r.link->log.clear();
        EXPECT_TRUE(r.keyDown(c.key, c.characters)) << "every key-down is swallowed: " << c.expected;
        // An empty expectation stands for an empty log, not for a log with one empty entry.
        EXPECT_EQ(r.link->log, c.expected.empty() ? std::vector<std::string>{} : std::vector{c.expected});
        EXPECT_TRUE(r.field->field.text().empty());
    }
}

TEST(VoiceTriggerMenu, titlesKeyEquivalentsAndToolTipsPerMode) {
    struct Case {
        // own says that this field's dictation is running, any that some field's is. The row with
        // only any set therefore describes a dictation in another field.
        bool own, any;
        bool enabled;
        MacVoiceTriggerMode mode;
        std::string title, key;
        uint64_t modifiers;
        std::string toolTip;
    };
    const std::string start = "开始语音录入（Gemini Live）";
    const std::string stop = "停止语音录入并上屏";
    for (const auto& c : std::vector<Case>{
             {false, false, true, MacVoiceTriggerMode::rightOption, start, "右", kOption,
              "右 Alt 键（按住说话 / 双击锁定）"},
             {false, false, true, MacVoiceTriggerMode::fnKey, start, "🌐", 0, "右 Ctrl 键（按住说话）"},
             {false, false, true, MacVoiceTriggerMode::menuOnly, start, "", 0, ""},
             {false, false, false, MacVoiceTriggerMode::rightOption, start, "", 0, ""},
             {true, true, true, MacVoiceTriggerMode::rightOption, stop, "", 0, ""},
             // Another field's dictation: this field can start one, but not from the trigger's key.
             {false, true, true, MacVoiceTriggerMode::rightOption, start, "", 0, ""},
         }) {
        // A plain function of these four values, so the table needs no rig.
        const auto item = voiceDictationMenuItem(c.own, c.any, c.enabled, c.mode);
        EXPECT_EQ(item.title, c.title);
        EXPECT_EQ(item.keyEquivalent, c.key) << c.title;
        EXPECT_EQ(item.keyEquivalentModifiers, c.modifiers);
        EXPECT_EQ(item.toolTip, c.toolTip);
        // Localization of the key is allowed exactly when there is none. The two rows that show
        // "右" and "🌐" must keep their symbol as given.
        EXPECT_EQ(item.allowsAutomaticKeyEquivalentLocalization, c.key.empty());
        EXPECT_EQ(item.action, InputMenuAction::toggleVoiceDictation);
    }
}

// The same command starts or stops depending on whose dictation is running, so the test switches
// between the two by changing the session in the link's target.
TEST(VoiceTriggerMenu, theCommandStartsHandsFreeAndStopsOnlyThisFieldsDictation) {
    VoiceRig r;
    // The trigger key is off in this mode, and the menu command has to work all the same.
    r.link->voiceSettings.macTriggerMode = MacVoiceTriggerMode::menuOnly;
    r.controller().performMenuAction(InputMenuAction::toggleVoiceDictation);
    // There is no "prepared" here, unlike in the trigger scripts: the command comes without a key
    // press that could have begun a preparation.
    EXPECT_EQ(r.link->log, (std::vector<std::string>{"begin hands-free"}));
    r.controller().performMenuAction(InputMenuAction::toggleVoiceDictation);
    EXPECT_EQ(r.link->log.back(), "finish");
    r.link->target.sessionID = platform::Uuid::random();  // now another field's
    r.link->log.clear();
    r.controller().performMenuAction(InputMenuAction::toggleVoiceDictation);
    EXPECT_EQ(r.link->log, (std::vector<std::string>{"begin hands-free"}))
        << "another field's dictation is not this one's to stop";
    // Makes the running dictation another field's once more. Otherwise the command would ask for a
    // finish, and the refused start would not be tested.
    r.link->target.sessionID = platform::Uuid::random();
    r.services->secureInput.setEnabled(true);
    r.link->log.clear();
    r.controller().performMenuAction(InputMenuAction::toggleVoiceDictation);
    EXPECT_TRUE(r.link->log.empty()) << "secure input refuses the start";
}

}  // namespace
}  // namespace pinloom::testing

namespace pinloom::testing {
namespace {

// Checks the key script notation itself: each trigger token becomes one modifier change, and the
// flag stays set on the keys between down and up.
TEST(VoiceTriggerScript, triggerKeyPressesBecomeModifierChangesHeldThroughOtherKeys) {
    std::vector<std::string> problems;
    const auto tokens =
        sim::parseKeyLine("<RightOption-down>a<RightOption-up><RightControl-down><RightControl-up>", problems);
    ASSERT_TRUE(problems.empty());
    ASSERT_EQ(tokens.size(), 5u);
    // One keyboard for all tokens, because it remembers which modifiers are down from one token to
    // the next.
    sim::KeyboardState keyboard;
    std::vector<imk::KeyEvent> events;
    for (const auto& token : tokens)
        for (const auto& event : keyboard.eventsFor(token, 1)) events.push_back(event);
    // Four modifier tokens give one event each and the letter gives a down and an up, six in all:
    // 0 Option down, 1 and 2 the letter, 3 Option up, 4 Control down, 5 Control up.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].type, imk::EventType::flagsChanged);
    EXPECT_EQ(events[0].keyCode, imk::KeyCode::rightOption);
    EXPECT_TRUE(events[0].has(imk::ModifierFlags::option));
    EXPECT_TRUE(events[1].has(imk::ModifierFlags::option)) << "a key typed while right Option is held";
    EXPECT_FALSE(events[3].has(imk::ModifierFlags::option));
    EXPECT_EQ(events[4].keyCode, imk::KeyCode::rightControl);
    EXPECT_TRUE(events[4].has(imk::ModifierFlags::control));
    EXPECT_FALSE(events[5].has(imk::ModifierFlags::control));
}

}  // namespace
}  // namespace pinloom::testing

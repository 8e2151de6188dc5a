/*
 * Types scripted keys into a controller rig and checks what comes out: the simulated field's text
 * and caret, the calls made to the fake session, the candidate panel, the menu and the services
 * log. Most tests are tables that build a fresh rig for each case, so no mode, composition or
 * timer carries over. Deferred work, such as a posted arrow key or the long press of a digit, runs
 * when the test drives the main loop, which leaves room to disturb the state in between. Logs are
 * often cleared after the setup so that the expected calls cover only the action under test.
 */
#include "PinloomIME/tests/ControllerRig.h"
#include "platform/Unicode.h"

#include <gtest/gtest.h>

using namespace pinloom;
using namespace pinloom::testing;
namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;

namespace {

// Separators become "-", so a single list comparison also checks where the dividers stand.
std::vector<std::string> titles(const InputMenu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) out.push_back(item.isSeparator ? "-" : item.title);
    return out;
}

// Returns the first item with the action, or null. The pointer refers into the menu passed in, so
// the menu has to be kept in a variable for as long as the item is used.
const InputMenuItem* itemFor(const InputMenu& menu, InputMenuAction action) {
    for (const auto& item : menu.items)
        if (item.action == action) return &item;
    return nullptr;
}

// A dictation that could not be inserted, kept by the controller's dictation front end.
void keepRecoverableDraft(Rig& r) {
    r.controller().dictation->recovery().retain(VoiceReview("没能上屏", "没能上屏", std::nullopt, {}, 0), std::nullopt);
}

}  // namespace

TEST(ControllerMenu, titlesAndStatesDescribeTheMomentItOpens) {
    struct Case {
        const char* what;
        // May be left empty, meaning the rig is used exactly as built.
        std::function<void(Rig&)> setup;
        std::vector<std::string> titles;
        // An empty string means that the dictation item shows no key equivalent.
        std::string voiceKey;
        std::string voiceToolTip;
    };
    // The six entries that close the menu in all of these cases: two separators, the settings, the
    // dictionary refresh, the update check and the website.
    const std::vector<std::string> tail{"-", "珀键设置与个人词库…",          "刷新本机词库",
                                        "-", "检查更新…（当前 v1.0.0 (1)）", "访问珀键官网"};
    // Takes the head by value and appends the shared tail, so a case spells out only the entries
    // that can vary.
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<Case> cases{
        {"at rest, with an empty clipboard",
         {},
         with({"当前：中文双拼（单按 Shift 切英文）", "开始语音录入（Gemini Live）", "-", "从剪贴板快速添加用户词",
               "复制即自动收录中文词（2–10字）"}),
         "右",
         "右 Alt 键（按住说话 / 双击锁定）"},
        {"dictating: stop item without key, no recover or review",
         [](Rig& r) {
             // Running under the controller's own session ID makes this the field's own dictation,
             // so the item turns into the stop item. The draft and the last dictation are set up
             // as well, to show that a running dictation hides their items.
             r.services->playedDictation->playRunning(r.controller().candidateSessionID());
             keepRecoverableDraft(r);
             r.controller().voiceState().hasLastVoice = true;
         },
         with({"当前：中文双拼（单按 Shift 切英文）", "停止语音录入并上屏", "-", "从剪贴板快速添加用户词",
               "复制即自动收录中文词（2–10字）"}),
         "", ""},
        {"another field's dictation: the start item without key, no recover or review",
         [](Rig& r) {
             // A random ID stands for a dictation that belongs to another field. The item still
             // offers to start, but its key equivalent and tooltip are gone.
             r.services->playedDictation->playRunning(platform::Uuid::random());
             keepRecoverableDraft(r);
             r.controller().voiceState().hasLastVoice = true;
         },
         with({"当前：中文双拼（单按 Shift 切英文）", "开始语音录入（Gemini Live）", "-", "从剪贴板快速添加用户词",
               "复制即自动收录中文词（2–10字）"}),
         "", ""},
        {"a recoverable draft and a last dictation: both offered; English mode; a clipboard word",
         [](Rig& r) {
             // With no dictation running, the same draft and last dictation now bring up the
             // recover and review items, between the dictation item and the separator.
             keepRecoverableDraft(r);
             r.controller().voiceState().hasLastVoice = true;
             r.controller().toggleChineseEnglish(r.field);
             r.services->personalDictionary().draft = ClipboardWordDraft{"珀键", "po jian"};
             r.services->playedDictation->voiceSettings.macTriggerMode = MacVoiceTriggerMode::fnKey;
         },
         with({"当前：英文模式（点击切回中文双拼）", "开始语音录入（Gemini Live）", "找回未上屏的听写…", "校对上次听写",
               "-", "从剪贴板添加「珀键」(po jian)", "复制即自动收录中文词（2–10字）"}),
         "🌐", "右 Ctrl 键（按住说话）"},
        {"secure input hides the recover item",
         [](Rig& r) {
             // The draft exists, so its missing menu item is due to secure input alone.
             keepRecoverableDraft(r);
             r.services->secureInput.setEnabled(true);
         },
         with({"当前：中文双拼（单按 Shift 切英文）", "开始语音录入（Gemini Live）", "-", "从剪贴板快速添加用户词",
               "复制即自动收录中文词（2–10字）"}),
         "右", "右 Alt 键（按住说话 / 双击锁定）"},
        {"menu-only dictation has no key equivalent",
         [](Rig& r) { r.services->playedDictation->voiceSettings.macTriggerMode = MacVoiceTriggerMode::menuOnly; },
         with({"当前：中文双拼（单按 Shift 切英文）", "开始语音录入（Gemini Live）", "-", "从剪贴板快速添加用户词",
               "复制即自动收录中文词（2–10字）"}),
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        if (c.setup) c.setup(r);
        // The menu is requested after the setup, because its titles are worked out from the state
        // at that moment.
        const InputMenu menu = r.controller().menu();
        EXPECT_EQ(menu.title, "珀键");
        EXPECT_EQ(titles(menu), c.titles);
        const auto* voice = itemFor(menu, InputMenuAction::toggleVoiceDictation);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->keyEquivalent, c.voiceKey);
        EXPECT_EQ(voice->toolTip, c.voiceToolTip);
        // Localization of the key equivalent is expected to be off exactly in the cases where a
        // key is shown.
        EXPECT_EQ(voice->allowsAutomaticKeyEquivalentLocalization, c.voiceKey.empty());
        const auto* clipboard = itemFor(menu, InputMenuAction::addFromClipboard);
        EXPECT_EQ(clipboard->keyEquivalent, "v");
        EXPECT_EQ(clipboard->keyEquivalentModifiers, ModifierFlags::control | ModifierFlags::option);
    }
}

TEST(ControllerMenu, itemsOfTheSettingsAndTheirActions) {
    Rig r;
    // These three settings change how items look: the check mark, the sync item's title and the
    // update item's title. The auto-collect value also decides what the toggle sends below.
    r.services->personalDictionary().autoCollect = true;
    r.services->personalDictionary().iCloudSync = true;
    r.services->menuServices().updateVersion = "2.1";
    const InputMenu menu = r.controller().menu();
    EXPECT_TRUE(itemFor(menu, InputMenuAction::toggleAutoCollect)->checked);
    EXPECT_EQ(itemFor(menu, InputMenuAction::syncNow)->title, "立即同步云端词库");
    EXPECT_EQ(itemFor(menu, InputMenuAction::checkForUpdates)->title, "发现新版本 v2.1 — 立即更新…");

    r.clearLogs();
    for (auto action :
         {InputMenuAction::toggleAutoCollect, InputMenuAction::syncNow, InputMenuAction::openUserDictManager,
          InputMenuAction::checkForUpdates, InputMenuAction::openWebsite})
        r.controller().performMenuAction(action);
    // The entries follow the order of the actions. Auto-collect was on, so its toggle asks for
    // false.
    EXPECT_EQ(r.services->log, (Calls{"setClipboardAutoCollectEnabled false", "syncNow showing toast", "openSettings",
                                      "checkForUpdates", "openWebsite"}));
    // Of the five actions only one opens a URL through the workspace.
    EXPECT_EQ(r.services->workspace.openedURLs().size(), 1u);
}

TEST(ControllerMenu, dictationItemCommitsTheCompositionFirstAndDoesNothingUnderSecureInput) {
    Rig r;
    r.type("wo");
    // Secure input must be checked before the composition is committed; otherwise the refused
    // command would still have turned "wo" into plain text.
    r.services->secureInput.setEnabled(true);
    r.controller().performMenuAction(InputMenuAction::toggleVoiceDictation);
    EXPECT_FALSE(r.services->playedDictation->isActive());
    EXPECT_EQ(r.field->markedRange().length, 2) << "nothing changed";

    r.services->secureInput.setEnabled(false);
    // The typed letters are committed as they stand, not as a candidate, and the dictation then
    // starts under this controller's session ID.
    r.controller().performMenuAction(InputMenuAction::toggleVoiceDictation);
    EXPECT_EQ(r.field->text(), "wo");
    EXPECT_FALSE(r.field->markedRange().found());
    EXPECT_EQ(r.services->playedDictation->activeSessionID(), r.controller().candidateSessionID());
    r.controller().performMenuAction(InputMenuAction::toggleVoiceDictation);
    EXPECT_FALSE(r.services->playedDictation->isActive()) << "the second choice stops and commits";
    EXPECT_EQ(r.services->playedDictation->log.back(), "finish");
}

TEST(ControllerPunctuation, fullWidthFormsQuotesAndPairs) {
    struct Case {
        const char* what;
        std::string before;  // the document before the keys
        std::string keys;
        std::string document;  // with the caret as |
        // True unless a case says otherwise, so only the row that switches the rule off has to
        // name it.
        bool halfWidthAfterAlnum = true;
    };
    // Each quote key alternates between opening and closing, so four double quotes give two pairs.
    // For commas and brackets the character before the caret decides the width: f( becomes f()
    // while 中( becomes 中（）, each with the caret inside.
    const std::vector<Case> cases{
        {"straight double quotes alternate", "", "\"\"\"\"", "“”“”|"},
        {"straight single quotes alternate", "", "''", "‘’|"},
        {"a comma after an ASCII letter stays half-width", "abc", ",", "abc,|"},
        {"a comma after a digit stays half-width", "3", ",", "3,|"},
        {"a comma after Chinese text is full-width", "中", ",", "中，|"},
        {"the half-width rule can be switched off", "abc", ",", "abc，|", false},
        {"^ and _ give two characters", "", "^_", "……——|"},
        {"a bracket after ASCII pairs half-width", "f", "(", "f(|)"},
        {"a full-width bracket pair with the caret between", "中", "(", "中（|）"},
        {"a composition is committed before the mark", "", "wo.", "我。|"},
        {"$ is the yuan sign", "", "$", "¥|"},
        {"# is the application's", "", "#", "#|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.services->halfWidthAfterAlnum = c.halfWidthAfterAlnum;
        r.field->setText(c.before);
        r.type(c.keys);
        const std::string text = unicode::fromUtf16(r.field->document());
        // The field counts UTF-16 units while the expected string is UTF-8, so the caret has to be
        // converted before the marker is inserted. In 中（|） the caret is at unit 2 but at byte 6,
        // as each character takes three bytes.
        const size_t caret = unicode::byteOffsetOfUtf16Offset(text, size_t(r.field->selectedRange().location));
        EXPECT_EQ(text.substr(0, caret) + "|" + text.substr(caret), c.document);
    }
}

TEST(ControllerPunctuation, aClientThatIgnoresCaretPlacementGetsALeftArrowAfterTheKey) {
    Rig r;
    r.field->setText("中");
    // The field inserts the pair but disregards the requested caret, which forces the controller
    // to fall back on a posted arrow key.
    r.field->misbehaviour().ignoresCaretPlacement = true;
    // Plays the part of the system by turning a posted left-arrow press into a typed one. The
    // release is ignored here, so the caret moves one place only.
    r.services->eventPoster.setDelivery([&](const platform::SimulatedEventPoster::PostedKey& key) {
        if (key.keyDown && key.keyCode == KeyCode::leftArrow) r.type("<Left>");
    });
    r.type("(");
    // 中 and the two brackets take three units, so 3 is after the pair and the wanted position
    // between the brackets is 2.
    EXPECT_EQ(r.field->selectedRange(), (imk::Range{3, 0})) << "the field kept its caret after the pair";
    // The move is only pending at this point; it is posted once the loop runs.
    EXPECT_TRUE(r.controller().hasPendingBracketCaretMove());
    r.services->mainLoop().runUntilIdle();
    EXPECT_EQ(r.field->text(), "中（）");
    EXPECT_EQ(r.field->selectedRange(), (imk::Range{2, 0}));
    EXPECT_EQ(r.services->eventPoster.posted().size(), 2u) << "one press: down and up";
}

TEST(ControllerPunctuation, thePendingCaretMoveChecksTheFieldFirst) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> between;
    };
    // Each entry breaks one condition between the key and the deferred move. An arrow sent
    // regardless would move the caret in the wrong application or at the wrong place.
    const std::vector<Case> cases{
        {"another application came to the front",
         [](Rig& r) { r.services->workspace.setFrontmostBundleIdentifier("org.other"); }},
        {"the text at the pair changed",
         [](Rig& r) {
             // The caret stays at 3, where the pair left it, so only the changed text can stop the
             // move.
             r.field->setText("中（x", {3, 0});
         }},
        {"the caret moved",
         [](Rig& r) {
             // The text is untouched here, so only the caret's position can stop the move.
             r.field->select({0, 0});
         }},
        {"posting is not allowed", [](Rig& r) { r.services->eventPoster.setAllowed(false); }},
        {"a new key came first", [](Rig& r) { r.type("w"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.field->setText("中");
        r.field->misbehaviour().ignoresCaretPlacement = true;
        r.type("(");
        c.between(r);
        r.services->mainLoop().runUntilIdle();
        EXPECT_TRUE(r.services->eventPoster.posted().empty());
    }
}

namespace {

// Modifier changes arrive as flagsChanged events whose flags give the state after the change: a
// press carries Shift, and the release of the only Shift carries none.
imk::KeyEvent shiftEvent(uint16_t code, uint64_t flags) {
    imk::KeyEvent event;
    event.type = imk::EventType::flagsChanged;
    event.keyCode = code;
    event.modifierFlags = flags;
    return event;
}

}  // namespace

TEST(ControllerShift, onlyALoneShiftTapToggles) {
    constexpr uint64_t shift = ModifierFlags::shift;
    constexpr uint64_t caps = ModifierFlags::capsLock;
    struct Step {
        std::optional<imk::KeyEvent> flags;  // else the script key
        std::string key;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // Holds one expected mode for each step and is read with the step's index, so both lists
        // must have the same length.
        std::vector<bool> englishAfterEach;
    };
    const auto down = [](uint16_t code, uint64_t extra = 0) {
        return Step{shiftEvent(code, ModifierFlags::shift | extra), {}};
    };
    // The flags default to none but can name what is still held, as when right Shift is released
    // while left Shift stays down.
    const auto up = [](uint16_t code, uint64_t flags = 0) { return Step{shiftEvent(code, flags), {}}; };
    // Key codes 56 and 60 are the left and right Shift keys. In the first row the mode stays
    // Chinese on the press, turns English on the release, holds through the next press and turns
    // back on the second release.
    const std::vector<Case> cases{
        {"a tap toggles on release, and again back", {down(56), up(56), down(56), up(56)}, {false, true, true, false}},
        {"right Shift alone too", {down(60), up(60)}, {false, true}},
        {"Shift+A types a capital", {down(56), Step{std::nullopt, "A"}, up(56)}, {false, false, false}},
        {"both Shifts: no toggle", {down(56), down(60, 0), up(60, shift), up(56)}, {false, false, false, false}},
        {"with Caps Lock on: no toggle", {down(56, caps), up(56, caps)}, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            if (step.flags) r.deliver(*step.flags);
            else r.type(step.key);
            // Checking after each step, not only at the end, catches a toggle that happens on the
            // press instead of the release.
            EXPECT_EQ(r.controller().isEnglishMode(), c.englishAfterEach[i]) << "after step " << i;
        }
    }
}

TEST(ControllerShift, togglingCommitsTheKeysAndRemembersTheModeOfTheApplication) {
    Rig r;
    r.type("wo");
    r.deliver(shiftEvent(56, ModifierFlags::shift));
    // Cleared while Shift is still held, so the log checked below comes from the release alone.
    r.clearLogs();
    // The release that toggles is consumed by the controller.
    EXPECT_TRUE(r.deliver(shiftEvent(56, 0)));
    EXPECT_EQ(r.field->text(), "wo");
    EXPECT_FALSE(r.field->markedRange().found());
    // The mode is remembered under the application's bundle identifier, with true standing for
    // English.
    EXPECT_EQ(r.services->rememberedModes.at("org.example.editor"), true);
    // The toast's x is 132 here and 100 when the field is empty, so it is placed by the caret
    // after the two committed letters.
    EXPECT_EQ(r.services->log.back(), "toast \"英\" at (132, 700, 0, 20) for 0.75 s");
}

TEST(ControllerEnglish, wordsAndSentencesAreFollowedForLearning) {
    Rig r;
    r.controller().toggleChineseEnglish(r.field);
    r.clearLogs();
    r.type("hi yo.");
    EXPECT_EQ(r.field->text(), "hi yo.");
    // A space confirms the word before it and is then noted itself. The full stop confirms "yo"
    // first and ends the sentence afterwards, so the last word still belongs to it.
    EXPECT_EQ(r.session->calls, (Calls{"confirmEnglish hi within sentence", "noteEnglishSpace",
                                       "confirmEnglish yo within sentence", "endEnglishSentence learning"}));

    r.clearLogs();
    r.type("ab");
    r.field->select({0, 0});  // a click elsewhere
    r.type("c");
    // The caret moved away from the end of "ab", so the next letter abandons the sentence: "ab" is
    // not confirmed and nothing is learned from it.
    EXPECT_EQ(r.session->calls, Calls{"endEnglishSentence not learning"});
    EXPECT_EQ(r.controller().englishWord(), "c");
    // The new word starts at the clicked position and covers only the letter typed there.
    EXPECT_EQ(r.controller().englishWordRange(), (imk::Range{0, 1}));
}

TEST(ControllerEnglish, aLongWordKeepsItsFirstLettersWhileItsRangeGrows) {
    Rig r;
    r.controller().toggleChineseEnglish(r.field);
    // Two letters more than are kept. The stored word stops at 128 while the range goes on to 130,
    // so it still covers the whole word in the field.
    r.type(std::string(130, 'a'));
    EXPECT_EQ(r.controller().englishWord().size(), 128u);
    EXPECT_EQ(r.controller().englishWordRange(), (imk::Range{0, 130}));
}

TEST(ControllerPreeditSelection, attributesMarkTheSelectedRun) {
    Rig r;
    r.type("wobc<Shift-Left><Shift-Left>");
    // The pair is anchor, then head: the selection began at the end, 4, and two steps left brought
    // the head to 2.
    ASSERT_EQ(r.controller().preeditSelection(), (PinloomInputController::PreeditSelection{4, 2}));
    const auto& marked = r.field->markedText();
    // The field receives the same selection as a start and a length, so anchor 4 and head 2 become
    // start 2, length 2.
    EXPECT_EQ(r.field->selectedRange(), (imk::Range{2, 2}));
    const auto head = marked.attributesAt(0);
    EXPECT_EQ(head.underlineStyle, imk::UnderlineStyle::single);
    EXPECT_EQ(head.markedClauseSegment, 0);
    const auto selected = marked.attributesAt(2);
    EXPECT_EQ(selected.underlineStyle, imk::UnderlineStyle::thick);
    EXPECT_EQ(selected.background, imk::BackgroundColor::selectedTextBackground);
    EXPECT_EQ(selected.foreground, imk::ForegroundColor::selectedText);
    EXPECT_EQ(selected.underlineColor, imk::UnderlineColor::controlAccent);
    // The selected run has its own clause number, separate from the 0 of the unselected keys
    // before it.
    EXPECT_EQ(selected.markedClauseSegment, 1);
    EXPECT_EQ(r.services->candidatePanel().shown()->mode, CandidatePresentationMode::partSelected);
    // With "bc" selected, the panel shows the composition for the keys outside the selection.
    EXPECT_EQ(r.services->candidatePanel().shown()->displaySnapshot.composingText, "wo");

    r.type("<Cmd-a>");
    EXPECT_EQ(r.services->candidatePanel().shown()->mode, CandidatePresentationMode::allSelected);
    EXPECT_EQ(r.services->candidatePanel().shown()->shownSnapshot().composingText, "wobc")
        << "all selected draws the session's snapshot";
    // No keys are left outside the selection, so this snapshot is empty and nothing can be deleted
    // from the panel, while the shown snapshot still has the full composition.
    EXPECT_TRUE(r.services->candidatePanel().shown()->displaySnapshot.composingText.empty());
    EXPECT_TRUE(r.services->candidatePanel().shown()->deletableIDs.empty());
    // The selected run now starts at the first unit, so position 0 carries the selected clause
    // number.
    EXPECT_EQ(r.field->markedText().attributesAt(0).markedClauseSegment, 1);
}

TEST(ControllerPreeditSelection, headMovesEditsAndDeletion) {
    struct Case {
        const char* what;
        std::string keys;
        std::string marked;
        std::optional<PinloomInputController::PreeditSelection> selection;
        Calls session;  // after the composition was typed
    };
    // Two Shift-Lefts select units 2 to 4 of "wobc", and Delete replaces them with nothing,
    // leaving "wo". One Shift-Left selects unit 3 to 4, and typing x there gives "wobx". Deleting
    // the entire composition is a reset rather than an edit.
    const std::vector<Case> cases{
        {"by syllable with Option", "<Shift-Opt-Left>", "wobc", PinloomInputController::PreeditSelection{4, 2}, {}},
        {"the head back onto the anchor clears", "<Shift-Left><Shift-Right>", "wobc", std::nullopt, {}},
        {"Delete removes the selected keys",
         "<Shift-Left><Shift-Left><BackSpace>",
         "wo",
         std::nullopt,
         {"editComposingUnits 2 4 \"\""}},
        {"a letter types over the selection", "<Shift-Left>x", "wobx", std::nullopt, {"editComposingUnits 3 4 \"x\""}},
        {"Escape only clears the selection", "<Shift-Left><Escape>", "wobc", std::nullopt, {}},
        {"select all and Delete empties the composition", "<Cmd-a><BackSpace>", "", std::nullopt, {"reset"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.type("wobc");
        r.clearLogs();
        r.type(c.keys);
        EXPECT_EQ(unicode::fromUtf16(r.field->markedText().string()), c.marked);
        EXPECT_EQ(r.controller().preeditSelection(), c.selection);
        // Rows with an empty list show that moving or clearing the selection does not reach the
        // session at all.
        EXPECT_EQ(r.session->calls, c.session);
    }
}

TEST(ControllerPreeditSelection, movedHeadAndRangeArithmetic) {
    FakeControllerSession session;
    // One converted character and five raw keys make a composition of six units, with positions
    // from 0 to 6.
    session.segments = {"我"};
    session.raw = "abcde";
    const auto snapshot = session.snapshotFor();
    // Starts at the end and steps back by syllable. The loop ends only if each call moves the head
    // closer to 0.
    std::vector<int> back{6};
    while (back.back() > 0) back.push_back(PinloomInputController::movedPreeditHead(back.back(), -1, true, snapshot));
    // The odd key e is a step of its own (6 to 5), then come the pairs cd and ab (5 to 3, 3 to 1),
    // and last the converted character (1 to 0).
    EXPECT_EQ(back, (std::vector<int>{6, 5, 3, 1, 0}));
    std::vector<int> forward{0};
    while (forward.back() < 6)
        forward.push_back(PinloomInputController::movedPreeditHead(forward.back(), 1, true, snapshot));
    // The stops are the same in both directions, so a step forward undoes a step back.
    EXPECT_EQ(forward, (std::vector<int>{0, 1, 3, 5, 6}));
    // At either end the head stays where it is instead of leaving the composition or wrapping
    // round.
    EXPECT_EQ(PinloomInputController::movedPreeditHead(6, 1, false, snapshot), 6);
    EXPECT_EQ(PinloomInputController::movedPreeditHead(0, -1, false, snapshot), 0);
}

TEST(ControllerActivation, rememberedModeAndDeactivation) {
    Rig r;
    r.services->rememberedModes["org.example.editor"] = false;
    r.clearLogs();
    r.server.activate(r.field);
    EXPECT_TRUE(r.services->log.empty()) << "the same mode shows no toast";

    // The remembered mode now differs from the current one, so activating the same field switches
    // the mode and announces it.
    r.services->rememberedModes["org.example.editor"] = true;
    r.server.activate(r.field);
    EXPECT_TRUE(r.controller().isEnglishMode());
    EXPECT_EQ(r.services->log, Calls{"toast \"英\" at (100, 700, 0, 20) for 0.75 s"});

    // Back to Chinese, since the letters that follow have to form a composition for the
    // deactivation to discard.
    r.controller().toggleChineseEnglish(r.field);
    r.type("wo");
    ASSERT_TRUE(r.field->markedRange().found());
    r.server.deactivate(r.field);
    EXPECT_EQ(r.field->text(), "") << "nothing composed is committed";
    EXPECT_FALSE(r.field->markedRange().found());
    // The session must be emptied together with the field, or the dropped letters would come back
    // with the next key.
    EXPECT_TRUE(r.controller().session()->currentSnapshot().composingText.empty());
    EXPECT_FALSE(r.services->candidatePanel().presentingSessionID());
}

TEST(ControllerActivation, theVoiceStandbyStaysOnlyWithTheSameClient) {
    Rig r;
    SimulatedDictationLink& dictation = *r.services->playedDictation;
    const auto own = r.controller().candidateSessionID();
    // The standby belongs to this controller's session, so what happens to it below depends on the
    // client being activated.
    dictation.standby = own;
    r.server.activate(r.field);
    EXPECT_EQ(dictation.standbyOwner(), own);
    auto other = std::make_shared<imk::SimulatedTextClient>("org.example.other");
    // Same controller and same session ID, but another client: the standby must not follow the
    // user into a different field.
    r.controller().activateServer(other);
    EXPECT_FALSE(dictation.standbyOwner());
    dictation.standby = own;
    keepRecoverableDraft(r);
    r.services->secureInput.setEnabled(true);
    // The client is the one already active, so this time it is secure input, not a change of
    // field, that ends the standby.
    r.controller().activateServer(other);
    EXPECT_FALSE(dictation.standbyOwner());
    EXPECT_FALSE(dictation.recovery().draft()) << "secure input forgets the recoverable dictation";
}

TEST(ControllerFoldedNumber, holdingExpandsAndAShortPressSelects) {
    struct Case {
        const char* what;
        double releaseAfter;  // seconds; negative: still held
        Calls session;
    };
    const std::vector<Case> cases{
        {"held for half a second it expands without a key-up", -1, {"expandFoldedCandidate 3 English"}},
        {"released after 0.3 s it selects", 0.3, {"selectCandidate 3 English"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.type("w");
        // Placed between the two letters so that the snapshot made for "o" already offers the
        // folded group in second position, where digit 2 picks it.
        r.session->offered[1] = FakeControllerSession::item("3 English", CandidateTrack::englishGroup(3));
        r.type("o");
        r.clearLogs();
        imk::KeyEvent down{imk::EventType::keyDown, KeyCode::digit2, 0, "2", "2", false, r.time};
        // The rig keeps the physically held keys apart from the events, so the digit has to be
        // entered here as well for the press to count as still held.
        r.services->keysDown.insert(KeyCode::digit2);
        EXPECT_TRUE(r.deliver(down));
        // Pressing the digit decides nothing yet; the controller waits to see whether it is held
        // or released.
        ASSERT_TRUE(r.controller().pendingFoldedNumber());
        auto& loop = r.services->mainLoop();
        if (c.releaseAfter < 0) {
            // Runs past the half second without a release, so the timer alone has to expand the
            // group.
            loop.advance(0.6);
        } else {
            loop.advance(c.releaseAfter);
            r.services->keysDown.clear();
            imk::KeyEvent up = down;
            up.type = imk::EventType::keyUp;
            up.timestamp += c.releaseAfter;
            EXPECT_TRUE(r.deliver(up)) << "the key-up of a consumed press is consumed";
            // Brings the total to 0.8 s, beyond the holding time, to show that the early release
            // cancelled the timer and no expansion follows the selection.
            loop.advance(0.5);
        }
        EXPECT_EQ(r.session->calls, c.session);
        EXPECT_FALSE(r.controller().pendingFoldedNumber());
    }
}

TEST(ControllerFoldedNumber, aPressIsDroppedWhenTheCaretMoved) {
    Rig r;
    r.type("w");
    r.session->offered[1] = FakeControllerSession::item("3 English", CandidateTrack::englishGroup(3));
    r.type("o");
    r.clearLogs();
    imk::KeyEvent down{imk::EventType::keyDown, KeyCode::digit2, 0, "2", "2", false, r.time};
    r.services->keysDown.insert(KeyCode::digit2);
    r.deliver(down);
    // Moving the caret while the digit is held makes the press stale, so when the time is up it
    // must neither expand nor select.
    r.field->select({0, 0});
    r.services->mainLoop().advance(0.6);
    EXPECT_TRUE(r.session->calls.empty());
}

TEST(ControllerActivation, anIdleSessionIsReplacedAfterAnEngineChangeAndABusyOneIsKept) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> state;
        bool replaced;
    };
    // Only an idle session may be swapped. Unfinished keys, a held digit or English mode in a
    // field all depend on the present session, so replacing it would lose that state.
    const std::vector<Case> cases{
        {"idle", {}, true},
        {"composing", [](Rig& r) { r.type("wo"); }, false},
        {"a folded digit held",
         [](Rig& r) {
             r.type("w");
             r.session->offered[1] = FakeControllerSession::item("3 English", CandidateTrack::englishGroup(3));
             r.type("o");
             r.deliver({imk::EventType::keyDown, KeyCode::digit2, 0, "2", "2", false, r.time});
             r.session->raw.clear();  // only the held digit keeps the session
         },
         false},
        {"English mode with a field", [](Rig& r) { r.controller().toggleChineseEnglish(r.field); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        if (c.state) c.state(r);
        // Kept for comparison only and not dereferenced, since a replaced session may no longer
        // exist.
        const MacInputSession* before = r.controller().session();
        // Announces a new engine; without it a kept session would prove nothing about being busy.
        r.services->engineChanged = true;
        r.controller().swapSessionIfIdle();
        EXPECT_EQ(r.controller().session() != before, c.replaced);
    }
}

TEST(ControllerActivation, aRefreshWhileThePanelShowsAnotherFieldChangesNothing) {
    Rig r;
    r.type("wo");
    CandidatePresentation another;
    // A random ID makes the panel belong to some other field.
    another.sessionID = platform::Uuid::random();
    r.services->candidatePanel().present(another);
    // Changed directly in the session, so the controller has something new to write when it
    // refreshes.
    r.session->raw = "wob";
    r.clearLogs();
    r.controller().refreshFromSession();
    EXPECT_TRUE(r.writes().empty());
    CandidatePresentation own;
    own.sessionID = r.controller().candidateSessionID();
    r.services->candidatePanel().present(own);
    // The same refresh as before now writes, so ownership of the panel was the only thing holding
    // it back. The caret goes after the third letter, and no replacement range is given.
    r.controller().refreshFromSession();
    EXPECT_EQ(r.writes(), Calls{R"(setMarkedText "wob" selection (3, 0) replacing (NotFound, 0))"});
}

TEST(ControllerLetters, aSessionThatCannotComposeLetsLettersReachTheField) {
    Rig r;
    // Makes the session refuse keys, so letters and the space must pass through as plain text
    // rather than be swallowed.
    r.session->takesNothing = true;
    r.type("wo ");
    EXPECT_EQ(r.field->text(), "wo ");
    EXPECT_EQ(r.field->markedRange(), imk::Range::notFound());
    // Once it can compose again, letters compose as before.
    r.session->takesNothing = false;
    r.type("ni");
    EXPECT_EQ(r.session->raw, "ni");
    // The three characters already in the field stay as they are, so the new composition starts at
    // 3 and covers the two letters of "ni".
    EXPECT_EQ(r.field->markedRange(), (imk::Range{3, 2}));
}

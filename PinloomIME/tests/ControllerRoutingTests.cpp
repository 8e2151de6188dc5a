/*
 * Sends key events through a Rig and checks which ones the controller takes, what it writes into
 * the field and what it asks of the session and the services. The routing table runs one key or
 * event per row on a fresh Rig. Three smaller tests cover deletion of marked text on clients that
 * answer badly, consumed keys when the client changes, and undo of words that take several UTF-16
 * units a character. The fuzz test types random keys at misbehaving clients and checks after each
 * one that field and composition still agree. Log comparisons count only what happened since the
 * last clearLogs(), so setup has to be finished before that call.
 */
#include "PinloomIME/tests/ControllerRig.h"
#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace pinloom;
using namespace pinloom::testing;
namespace KeyCode = imk::KeyCode;

namespace {

// One routing rule: from the state `setup` leaves, typing `key` (or delivering `event`) is handled or
// not, with exactly these writes into the field, calls of the session and service log lines.
struct RoutingRow {
    // Names the row in the failure trace. All members have defaults, so a row states just what
    // matters to it. Designated initializers must follow the order of declaration, so a new
    // member's place here fixes its place in the rows.
    const char* what = "";
    // Runs on the fresh Rig before the logs are cleared, so the writes and calls it causes are not
    // held against the row.
    std::function<void(Rig&)> setup = {};
    // A script for Rig::type(), which may hold several tokens. It is not read when `event` is set.
    std::string key = {};
    // The answer to the last key-down or Shift change for a script, or to the event itself when
    // `event` is set. With false, Rig::deliver() goes on to play the application's part, so a
    // plain letter still lands in the field.
    bool handled = false;
    // Compared as a whole list, order included. A row that leaves it out claims that the
    // controller wrote nothing; text the application typed for itself is not counted.
    Calls writes = {};
    // Exact and ordered like `writes`: leaving it out claims that the session received no logged
    // call.
    Calls session = {};
    Calls services = {};
    // Checks state that the three logs don't show, such as the selected index or the caret. It
    // runs last, so what it does cannot disturb the comparisons.
    std::function<void(Rig&)> after = {};
    std::optional<imk::KeyEvent> event = {};  // an event no script writes (repeats, lone key-ups)
};

// Builds an event for Rig::deliver() with the same text in both text members. The default time
// equals the Rig's starting time of 100, so a test can place a later event by plain arithmetic.
imk::KeyEvent keyEvent(imk::EventType type, uint16_t code, std::string text, bool repeat = false, double time = 100) {
    return {type, code, 0, text, text, repeat, time};
}

// A key-down without its key-up: delivering it leaves the key held as far as the controller knows,
// which the rows about repeats and releases depend on.
const imk::KeyEvent kTabDown = keyEvent(imk::EventType::keyDown, KeyCode::tab, "\t");
const imk::KeyEvent kDigit2Down = keyEvent(imk::EventType::keyDown, KeyCode::digit2, "2");

// "wo" composed with a folded candidate at 2, whose digit is held down.
void holdFoldedDigit(Rig& r) {
    // The folded item goes in between the two letters, so the "o" is handled with it already on
    // offer. Index 1 is the candidate that digit 2 chooses.
    r.type("w");
    r.session->offered[1] = FakeControllerSession::item("3 English", CandidateTrack::englishGroup(3));
    r.type("o");
    // The services' view of the physical keyboard has to agree with the event that follows: the
    // digit is down and stays down, as no key-up is delivered here.
    r.services->keysDown.insert(KeyCode::digit2);
    // Goes out at time 100. The row that releases the digit at 100.6 therefore holds it for 0.6
    // seconds, and gets an expansion instead of a selection.
    r.deliver(kDigit2Down);
}

}  // namespace

// Rows that differ in one detail belong together: the same key with and without a composition, a
// capsule or a running dictation shows which condition decides. When adding a rule, add the
// neighbouring case in which the key must pass through as well.
TEST(ControllerRouting, everyRuleInItsOrder) {
    const std::vector<RoutingRow> rows{
        {.what = "a letter composes, with the text before the caret as context first",
         .key = "w",
         .handled = true,
         .writes = {R"(setMarkedText "w" selection (1, 0) replacing (NotFound, 0))"},
         .session = {"setPrecedingContext none", "handleTap w"}},
        {.what = "secure input without dictation state routes as usual",
         .setup = [](Rig& r) { r.services->secureInput.setEnabled(true); },
         .key = "w",
         .handled = true,
         .writes = {R"(setMarkedText "w" selection (1, 0) replacing (NotFound, 0))"},
         .session = {"setPrecedingContext none", "handleTap w"}},
        {.what = "secure input ends a watched dictation edit and passes the key",
         .setup =
             [](Rig& r) {
                 // Secure input alone changes nothing, as the row before shows. It takes the
                 // watched edit set on the next line to make the controller stop watching and let
                 // the key pass.
                 r.services->secureInput.setEnabled(true);
                 r.controller().voiceState().editWatched = true;
             },
         .key = "w",
         .handled = false,
         .after = [](Rig& r) { EXPECT_FALSE(r.controller().voiceState().editWatched); }},
        {.what = "a shown review takes Escape",
         .setup = [](Rig& r) { r.controller().voiceState().reviewShown = true; },
         .key = "<Escape>",
         .handled = true,
         .after =
             [](Rig& r) { EXPECT_TRUE(r.controller().consumedFoldedKeys().empty()) << "its key-up was consumed too"; }},
        {.what = "a shown review lets Command+C through and closes",
         .setup = [](Rig& r) { r.controller().voiceState().reviewShown = true; },
         .key = "<Cmd-c>",
         .handled = false,
         .after = [](Rig& r) { EXPECT_FALSE(r.controller().voiceState().reviewShown); }},
        {.what = "Return while a paragraph edit runs is consumed and keeps the edit",
         .setup = [](Rig& r) { r.controller().voiceState().paragraphEditRunning = true; },
         .key = "<Return>",
         .handled = true,
         .after = [](Rig& r) { EXPECT_TRUE(r.controller().voiceState().paragraphEditRunning); }},
        {.what = "Escape cancels a running paragraph edit and is consumed",
         .setup = [](Rig& r) { r.controller().voiceState().paragraphEditRunning = true; },
         .key = "<Escape>",
         .handled = true,
         .after = [](Rig& r) { EXPECT_FALSE(r.controller().voiceState().paragraphEditRunning); }},
        {.what = "a letter cancels a running paragraph edit and composes",
         .setup = [](Rig& r) { r.controller().voiceState().paragraphEditRunning = true; },
         .key = "w",
         .handled = true,
         .writes = {R"(setMarkedText "w" selection (1, 0) replacing (NotFound, 0))"},
         .session = {"setPrecedingContext none", "handleTap w"},
         .after = [](Rig& r) { EXPECT_FALSE(r.controller().voiceState().paragraphEditRunning); }},
        {.what = "an auto-repeat of a consumed key is consumed",
         .setup =
             [](Rig& r) {
                 // The review is shown just long enough for the controller to consume the Tab
                 // key-down.
                 r.controller().voiceState().reviewShown = true;
                 r.deliver(kTabDown);
                 // The review has to be gone before the repeat arrives. Otherwise the review
                 // itself could take the key, and the row would no longer show that a repeat
                 // follows the fate of its first key-down.
                 r.controller().voiceState().reviewShown = false;
             },
         .handled = true,
         .event = keyEvent(imk::EventType::keyDown, KeyCode::tab, "\t", true)},
        {.what = "a held folded digit swallows its own repeats",
         .setup = holdFoldedDigit,
         .handled = true,
         .event = keyEvent(imk::EventType::keyDown, KeyCode::digit2, "2", true)},
        {.what = "another key selects the held folded candidate, then composes",
         .setup = holdFoldedDigit,
         .key = "w",
         .handled = true,
         .writes = {R"(insertText "3 English" replacing (NotFound, 0))", kUnmark,
                    R"(setMarkedText "w" selection (1, 0) replacing (NotFound, 0))"},
         .session = {"selectCandidate 3 English", "setPrecedingContext \" English\"", "handleTap w"},
         .services = {"hideCandidatePanel"}},
        {.what = "Escape drops the held folded candidate",
         .setup = holdFoldedDigit,
         .key = "<Escape>",
         .handled = true,
         .writes = {kUnmark},
         .session = {"reset"},
         .services = {"hideCandidatePanel"}},
        {.what = "a key-up nobody consumed passes",
         .handled = false,
         .event = keyEvent(imk::EventType::keyUp, KeyCode::w, "w")},
        {.what = "the key-up of a folded digit half a second later expands it",
         .setup = holdFoldedDigit,
         .handled = true,
         .writes = {R"(setMarkedText "wo" selection (2, 0) replacing (NotFound, 0))"},
         .session = {"expandFoldedCandidate 3 English"},
         .event = keyEvent(imk::EventType::keyUp, KeyCode::digit2, "2", false, 100.6)},
        {.what = "Tab ends the own dictation for review",
         .setup = [](Rig& r) { r.services->playedDictation->playRunning(r.controller().candidateSessionID()); },
         .key = "<Tab>",
         .handled = true,
         .after = [](Rig& r) { EXPECT_EQ(r.services->playedDictation->log.back(), "finish review"); }},
        {.what = "every key is taken while the own dictation runs",
         .setup = [](Rig& r) { r.services->playedDictation->playRunning(r.controller().candidateSessionID()); },
         .key = "w",
         .handled = true},
        {.what = "another controller's dictation does not take the key",
         .setup = [](Rig& r) { r.services->playedDictation->playRunning(platform::Uuid::random()); },
         .key = "w",
         .handled = true,
         .writes = {R"(setMarkedText "w" selection (1, 0) replacing (NotFound, 0))"},
         .session = {"setPrecedingContext none", "handleTap w"}},
        {.what = "Control+Option+V adds from the clipboard",
         .key = "<Ctrl-Opt-v>",
         .handled = true,
         .services = {"quickAddFromClipboard at (100, 700, 0, 20)"}},
        {.what = "Option+7 without a seven-character pill goes to the application",
         .setup = compose,
         .key = "<Opt-7>",
         .handled = false},
        {.what = "Option+1 on the collapsed bar is the application's",
         .setup = compose,
         .key = "<Opt-1>",
         .handled = false},
        {.what = "Option+1 chooses the one-character pill of the grid",
         .setup = [](Rig& r) { r.type("wo]"); },
         .key = "<Opt-1>",
         .handled = true,
         .after = [](Rig& r) { EXPECT_EQ(r.controller().candidates().filter(), CandidateFilter::length(1)); }},
        {.what = "Command+A selects the whole composition",
         .setup = compose,
         .key = "<Cmd-a>",
         .handled = true,
         .writes = {R"(setMarkedText "wo" selection (0, 2) replacing (NotFound, 0))"},
         .after =
             [](Rig& r) {
                 // The selection's ends are 0 and 2, one step per key of "wo". The write above
                 // gives a location and a length instead, which look the same here only because
                 // the selection starts at 0; Shift+Left writes (1, 1) for the last key.
                 EXPECT_EQ(r.controller().preeditSelection(), (PinloomInputController::PreeditSelection{0, 2}));
             }},
        {.what = "Command+A with nothing composed is the application's", .key = "<Cmd-a>", .handled = false},
        {.what = "Shift+Left selects the last key",
         .setup = compose,
         .key = "<Shift-Left>",
         .handled = true,
         .writes = {R"(setMarkedText "wo" selection (1, 1) replacing (NotFound, 0))"}},
        {.what = "Shift+Right without a selection is consumed and changes nothing",
         .setup = compose,
         .key = "<Shift-Right>",
         .handled = true,
         .writes = {R"(setMarkedText "wo" selection (2, 0) replacing (NotFound, 0))"},
         .after = [](Rig& r) { EXPECT_FALSE(r.controller().preeditSelection()); }},
        {.what = "Delete with the whole composition selected removes it",
         .setup = [](Rig& r) { r.type("wo<Cmd-a>"); },
         .key = "<BackSpace>",
         .handled = true,
         .writes = {R"(setMarkedText "" selection (0, 0) replacing (0, 2))"},
         .session = {"reset"},
         .services = {"hideCandidatePanel"}},
        {.what = "Command+Shift+Delete is the application's",
         .setup = compose,
         .key = "<Cmd-Shift-BackSpace>",
         .handled = false},
        {.what = "a Control chord while composing is the application's",
         .setup = compose,
         .key = "<Ctrl-a>",
         .handled = false},
        {.what = "in English mode a letter reaches the application",
         .setup = [](Rig& r) { r.controller().toggleChineseEnglish(r.field); },
         .key = "a",
         .handled = false,
         .after =
             [](Rig& r) {
                 // The controller let the letter go and still recorded it, so the English word is
                 // followed while the application does the typing.
                 EXPECT_EQ(r.controller().englishWord(), "a");
                 // This "a" was put there by Rig::deliver() acting as the application, which is
                 // why the row expects no writes.
                 EXPECT_EQ(r.field->text(), "a");
             }},
        {.what = "in English mode a Command chord ends the word and its sentence",
         .setup =
             [](Rig& r) {
                 // The mode has to change before the letters are typed, or "ab" would be handled
                 // as a composition and there would be no English word for Command+C to end.
                 r.controller().toggleChineseEnglish(r.field);
                 r.type("ab");
             },
         .key = "<Cmd-c>",
         .handled = false,
         .session = {"confirmEnglish ab within sentence", "endEnglishSentence not learning"}},
        {.what = "Return commits the typed keys",
         .setup = compose,
         .key = "<Return>",
         .handled = true,
         .writes = {R"(insertText "wo" replacing (NotFound, 0))", kUnmark},
         .session = {"takeRawInput", "setPrecedingContext none", "confirmEnglish wo"},
         .services = {"hideCandidatePanel"}},
        {.what = "Return with nothing composed is the application's", .key = "<Return>", .handled = false},
        {.what = "Space commits the first candidate",
         .setup = compose,
         .key = "<Space>",
         .handled = true,
         .writes = {R"(insertText "我" replacing (NotFound, 0))", kUnmark},
         .session = {"commitTopCandidate"},
         .services = {"hideCandidatePanel"}},
        {.what = "Space with nothing composed is the application's", .key = "<Space>", .handled = false},
        {.what = "Tab without a capsule is the application's", .setup = compose, .key = "<Tab>", .handled = false},
        {.what = "Tab takes the capsule of the first screen",
         .setup =
             [](Rig& r) {
                 compose(r);
                 // Put in after the last key of the setup, so Tab has to find the capsule in what
                 // the session offers at that moment. The row before has the same composition
                 // without a capsule, and there Tab passes through.
                 r.session->offered[1] = FakeControllerSession::item("口", CandidateTrack::auxCapsule('k', "口", 3));
             },
         .key = "<Tab>",
         .handled = true,
         .writes = {R"(insertText "口" replacing (NotFound, 0))", kUnmark},
         .session = {"selectCandidate 口"},
         .services = {"hideCandidatePanel"}},
        {.what = "Delete takes back a key",
         .setup = compose,
         .key = "<BackSpace>",
         .handled = true,
         .writes = {R"(setMarkedText "w" selection (1, 0) replacing (NotFound, 0))"},
         .session = {"handleBackspace"}},
        {.what = "Delete with nothing composed is the application's", .key = "<BackSpace>", .handled = false},
        {.what = "Escape clears the composition",
         .setup = compose,
         .key = "<Escape>",
         .handled = true,
         .writes = {kUnmark},
         .session = {"reset"},
         .services = {"hideCandidatePanel"}},
        {.what = "Escape first closes an open choice list",
         .setup =
             [](Rig& r) {
                 compose(r);
                 // With a choice list open, Escape reaches the session as closeChoices and "wo" is
                 // marked again. Without one, the same key resets the session and clears the mark.
                 r.session->openGroup = CandidateChoiceGroup::english;
             },
         .key = "<Escape>",
         .handled = true,
         .writes = {R"(setMarkedText "wo" selection (2, 0) replacing (NotFound, 0))"},
         .session = {"closeChoices"}},
        {.what = "Escape with nothing composed is the application's", .key = "<Escape>", .handled = false},
        {.what = "a digit chooses its candidate",
         .setup = compose,
         .key = "2",
         .handled = true,
         .writes = {R"(insertText "我是" replacing (NotFound, 0))", kUnmark},
         .session = {"selectCandidate 我是"},
         .services = {"hideCandidatePanel"}},
        {.what = "6 numbers no candidate", .setup = compose, .key = "6", .handled = false},
        {.what = "Right moves the selection in the bar",
         .setup = compose,
         .key = "<Right>",
         .handled = true,
         .after = [](Rig& r) { EXPECT_EQ(r.controller().candidates().selectedIndex(), 1); }},
        {.what = "Right with nothing composed is the application's", .key = "<Right>", .handled = false},
        {.what = "PageDown with nothing composed is the application's", .key = "<PageDown>", .handled = false},
        {.what = "PageDown on the bar expands it into the grid",
         .setup = compose,
         .key = "<PageDown>",
         .handled = true,
         .after =
             [](Rig& r) {
                 EXPECT_TRUE(r.controller().candidates().expanded());
                 // The first PageDown just opens the grid and stays on page 0; it does not also
                 // turn a page.
                 EXPECT_EQ(r.controller().candidates().page(), 0);
             }},
        {.what = "[ with nothing composed types a full-width bracket pair",
         .key = "[",
         .handled = true,
         .writes = {R"(insertText "【】" replacing (NotFound, 0))",
                    R"(setMarkedText "" selection (0, 0) replacing (1, 0))"},
         .session = {"setPrecedingContext none"},
         .after =
             [](Rig& r) {
                 // The pair is two UTF-16 units long, inserted into an empty field, so location 1
                 // is the place between the brackets. The empty setMarkedText that replaces (1, 0)
                 // is what moves the caret there.
                 EXPECT_EQ(r.field->selectedRange(), (imk::Range{1, 0}));
             }},
        {.what = "] while composing moves a row", .setup = compose, .key = "]", .handled = true},
        {.what = "[ on a client that ignores caret placement leaves a caret move for after the key",
         .setup = [](Rig& r) { r.field->misbehaviour().ignoresCaretPlacement = true; },
         .key = "[",
         .handled = true,
         .writes = {R"(insertText "【】" replacing (NotFound, 0))",
                    R"(setMarkedText "" selection (0, 0) replacing (1, 0))"},
         .session = {"setPrecedingContext none"},
         .after =
             [](Rig& r) {
                 // The client took the text but not the caret placement, so the caret is still
                 // behind both brackets, at 2.
                 EXPECT_EQ(r.field->selectedRange(), (imk::Range{2, 0}));
                 // The row stops at the pending state: it checks that the controller noticed the
                 // misplaced caret and kept the move for later, not that the move has been made.
                 EXPECT_TRUE(r.controller().hasPendingBracketCaretMove());
             }},
        {.what = "Delete on a client that gives neither the exact text nor attributed text takes back a key",
         .setup =
             [](Rig& r) {
                 compose(r);
                 // The field itself selects the marked "wo", units 0 to 2. Unlike after Command+A,
                 // the controller has no selection of its own here and must ask the client what is
                 // selected.
                 r.field->select({0, 2});
                 // Both ways of reading the selected text are spoiled. Unable to tell that the
                 // selection is the composition, the controller treats Delete as an ordinary
                 // backspace, and "wo" becomes "w" instead of disappearing.
                 r.field->misbehaviour().actualRangeShift = 1;
                 r.field->misbehaviour().noAttributedSubstring = true;
             },
         .key = "<BackSpace>",
         .handled = true,
         .writes = {R"(setMarkedText "w" selection (1, 0) replacing (NotFound, 0))"},
         .session = {"handleBackspace"}},
        {.what = "a comma commits the first candidate first",
         .setup = compose,
         .key = ",",
         .handled = true,
         .writes = {R"(insertText "我" replacing (NotFound, 0))", kUnmark,
                    R"(insertText "，" replacing (NotFound, 0))"},
         .session = {"commitTopCandidate", "setPrecedingContext none"},
         .services = {"hideCandidatePanel"}},
        {.what = "# with nothing composed reaches the application", .key = "#", .handled = false},
        {.what = "an accepted literal joins the composition",
         .setup =
             [](Rig& r) {
                 compose(r);
                 // Makes the session accept "7" as part of the input, so the digit joins "wo" as a
                 // third unit and is not tried as a candidate number.
                 r.session->acceptedLiterals = {"7"};
             },
         .key = "7",
         .handled = true,
         .writes = {R"(setMarkedText "wo7" selection (3, 0) replacing (NotFound, 0))"},
         .session = {"appendLiteral 7"}},
    };
    // The checks in this loop are EXPECTs, so one failing row does not keep the following rows
    // from running.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new Rig per row keeps modes, held keys and consumed keys of one row from reaching the
        // next.
        Rig r;
        if (row.setup) row.setup(r);
        // Must stay between the setup and the key, so that the lists below hold the effects of
        // this one key. It does not clear the played dictation's own log, which is why the Tab row
        // looks at that log's last entry.
        r.clearLogs();
        // A single event gives its own answer, even for a key-up. Rig::type() leaves key-up
        // answers out, so rows about a release have to use `event`.
        EXPECT_EQ(row.event ? r.deliver(*row.event) : r.type(row.key), row.handled);
        EXPECT_EQ(r.writes(), row.writes);
        EXPECT_EQ(r.session->calls, row.session);
        EXPECT_EQ(r.services->log, row.services);
        if (row.after) row.after(r);
    }
}

// The field holds other text before the composition, so ranges in the document and ranges within
// the composition differ, and mixing them up would show.
TEST(ControllerRouting, deletingTheComposedTextDependsOnWhatTheClientReturns) {
    struct Case {
        const char* what;
        // How far the range the client reports is off from the one it was asked for; 0 means that
        // it answers exactly.
        int64_t actualRangeShift;
        bool noAttributedSubstring;
        bool handled;
        Calls session;
    };
    // The key is handled in all three cases. What differs is how much goes: "reset" drops the
    // whole composition, "handleBackspace" one key of it.
    const std::vector<Case> cases{
        {"the client returns the composed text", 0, false, true, {"reset"}},
        {"a shifted actual range falls back to the attributed text", 1, false, true, {"reset"}},
        {"neither: the key deletes one key of the composition", 1, true, true, {"handleBackspace"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.field->setText("ab");
        compose(r);
        // "ab" takes units 0 and 1, so the marked "wo" starts at 2 and is 2 long.
        r.field->select({2, 2});  // the field selected the marked text itself
        r.field->misbehaviour().actualRangeShift = c.actualRangeShift;
        r.field->misbehaviour().noAttributedSubstring = c.noAttributedSubstring;
        r.clearLogs();
        EXPECT_EQ(r.type("<BackSpace>"), c.handled);
        EXPECT_EQ(r.session->calls, c.session);
    }
}

TEST(ControllerRouting, aKeyFromAnotherFieldForgetsTheConsumedKeysOfTheFirst) {
    Rig r;
    r.type("wo");
    r.session->offered[1] = FakeControllerSession::item("口", CandidateTrack::auxCapsule('k', "口", 3));
    // Delivered as a bare event, since a typed <Tab> could bring its key-up along and leave
    // nothing pending.
    imk::KeyEvent tab{imk::EventType::keyDown, KeyCode::tab, 0, "\t", "\t", false, r.time};
    EXPECT_TRUE(r.deliver(tab));
    // Tab committed the capsule on its key-down. The key is remembered so that its key-up can be
    // kept from the application too.
    EXPECT_TRUE(r.controller().consumedFoldedKeys().contains(KeyCode::tab));
    auto other = std::make_shared<imk::SimulatedTextClient>("org.example.other");
    imk::KeyEvent letter{imk::EventType::keyDown, KeyCode::w, 0, "w", "w", false, r.time};
    // Goes to the controller directly because Rig::deliver() always names the Rig's own field. The
    // answer doesn't matter here; the point is that the same controller now sees a different
    // client.
    r.controller().handleEvent(letter, other);
    // The same key as before with just the type changed, so a controller that still remembered Tab
    // would consume it.
    imk::KeyEvent tabUp = tab;
    tabUp.type = imk::EventType::keyUp;
    EXPECT_FALSE(r.controller().handleEvent(tabUp, other)) << "the pending key-up passes through";
}

TEST(ControllerRouting, undoingASpatialCorrectionRemovesWholeCharacters) {
    // Words outside the Basic Multilingual Plane take two UTF-16 units a character.
    struct Case {
        const char* what;
        std::string committed;
        bool committedByController;  // else the controller never saw the word
    };
    // Each word is two characters as a reader counts them, but four, six and two UTF-16 units in
    // turn; the thumb and its skin tone together make one character of four units.
    const std::vector<Case> cases{
        {"a rare ideograph the controller committed", "𠀀𠀁", true},
        {"an emoji word typed elsewhere", "😀👍🏽", false},
        {"a word of the Basic Multilingual Plane", "中国", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        // The word reaches the field in two ways. Here it replaces the top candidate and Space
        // commits it, so the controller has handled it; in the other branch it is simply part of
        // the field's text and must be measured from there.
        if (c.committedByController) {
            r.field->setText("前");
            r.type("wo");
            r.session->offered[0] = FakeControllerSession::item(c.committed);
            r.type("<Space>");
        } else {
            r.field->setText("前" + c.committed);
        }
        // Both branches must arrive at the same text, or the comparison after the undo would say
        // nothing about the undo.
        ASSERT_EQ(r.field->text(), "前" + c.committed);
        // Set straight in the session, without a key, so "ab" is not yet in the field. It comes
        // before the action below so that the snapshot taken there already belongs to the new
        // reading.
        r.session->raw = "ab";  // the session composes again, the caret right after the word
        // The action counts characters, 2 for each of the words, and the controller has to turn
        // that into units. Removing just 2 units from the first word would leave one of its
        // ideographs standing.
        r.session->nextBackspace = BackspaceAction::undoSpatialCorrection(int(unicode::graphemeCount(c.committed)), "x",
                                                                          r.session->snapshotFor());
        EXPECT_TRUE(r.type("<BackSpace>"));
        EXPECT_EQ(unicode::fromUtf16(r.field->document()), "前ab") << "the word goes, whole, and the reading is marked";
    }
}

namespace {

// True when every surrogate of `text` has its partner.
bool isWellFormedUtf16(const std::u16string& text) {
    // An empty text passes. D83D DE00 passes as one pair, D83D at the end fails for lack of a
    // partner, and DE00 without a high surrogate before it fails too.
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The length is tested first, so a high surrogate in the last place is reported
            // without reading past the end.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            // Steps over the low surrogate just checked. Without this the next turn would take it
            // for a lone one and reject valid text.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(ControllerRoutingFuzz, anyKeysOnAnyClientKeepTheFieldAndTheCompositionInStep) {
    // Shift presses and releases are separate entries, so other keys can fall between them and a
    // release can come without its press.
    const std::vector<std::string> keys{"w",
                                        "o",
                                        "b",
                                        "A",
                                        "1",
                                        "2",
                                        "5",
                                        "6",
                                        "-",
                                        "=",
                                        "[",
                                        "]",
                                        ",",
                                        ".",
                                        "\"",
                                        "'",
                                        "(",
                                        "^",
                                        "#",
                                        "<Space>",
                                        "<Return>",
                                        "<Tab>",
                                        "<BackSpace>",
                                        "<ForwardDelete>",
                                        "<Escape>",
                                        "<Left>",
                                        "<Right>",
                                        "<Up>",
                                        "<Down>",
                                        "<PageUp>",
                                        "<PageDown>",
                                        "<Shift-Left>",
                                        "<Shift-Right>",
                                        "<Shift-Opt-Left>",
                                        "<Cmd-a>",
                                        "<Cmd-BackSpace>",
                                        "<Opt-1>",
                                        "<Opt-0>",
                                        "<Ctrl-Opt-v>",
                                        "<Shift-down>",
                                        "<Shift-up>",
                                        "<RightShift-down>",
                                        "<RightShift-up>"};
    // The seed is fixed and the engine's sequence is set by the C++ standard, so a failure comes
    // back on the next run. Adding, removing or reordering a draw, or changing the number of keys,
    // changes all that follows.
    std::mt19937 random(2027);
    for (int round = 0; round < 60; ++round) {
        Rig r;
        auto& knobs = r.field->misbehaviour();
        // The knobs are drawn separately, so clients with several faults at once occur as well.
        // The range shift is set in about one round out of three.
        knobs.ignoresCaretPlacement = random() % 2;
        knobs.noAttributedSubstring = random() % 2;
        knobs.actualRangeShift = random() % 3 == 0 ? 1 : 0;
        // The text ends in a surrogate pair, so deleting a single unit before the composition
        // would split it and fail the check below.
        r.field->setText(random() % 2 ? "前😀" : "");
        // "1" is also a candidate's number and "6" is not, so literals are tried both where they
        // compete with a choice and where they don't.
        r.session->acceptedLiterals = {"1", "6"};
        // The whole round's script up to now, printed when a check fails, as the last key alone
        // seldom explains the state.
        std::string typed;
        for (int step = 0; step < 80; ++step) {
            const auto& key = keys[random() % keys.size()];
            typed += key;
            r.type(key);
            // Work put off to the main loop runs after about one key in ten, so it is often still
            // waiting when further keys arrive.
            if (random() % 10 == 0) r.services->mainLoop().runUntilIdle();
            if (random() % 25 == 0) r.field->select({0, 0});  // a click at the start
            SCOPED_TRACE("round " + std::to_string(round) + ", key " + key);
            ASSERT_TRUE(isWellFormedUtf16(r.field->document())) << typed;
            const auto composing = r.session->currentSnapshot().composingText;
            // English mode has no composition to compare, and with no marked range there is
            // nothing to read. The check runs one way: whatever is marked must be exactly what the
            // session is composing.
            if (!r.controller().isEnglishMode() && r.field->markedRange().found()) {
                ASSERT_EQ(unicode::fromUtf16(r.field->markedText().string()), composing);
            }
            if (const auto& selection = r.controller().preeditSelection()) {
                // A segment counts as one unit however long its text is, and each element of the
                // raw input counts as one. "wo" without segments gives 2.
                const int units = int(r.session->segments.size() + r.session->raw.size());
                // An end may equal the count, since it can lie behind the last unit: Command+A on
                // "wo" gives 0 and 2. If Delete then left just "w" but the old selection stayed, 2
                // would exceed 1 and the check would fail.
                ASSERT_LE(std::max(selection->anchor, selection->head), units);
            }
        }
    }
}

/*
 * Follows candidate lists and panel actions between a fake session, the controller and the panel.
 * Some tests sync a MacCandidateListLink directly with built snapshots; the others compose in a
 * Rig and send actions through the onAction callback of the presentation on show, then read the
 * session's calls, the service log and the controller's list. Logs are cleared before an action so
 * that they hold only its effects. The last tests cover the text captured around a caret for voice
 * input and how a selection of typed keys maps onto the marked text.
 */
#include "PinloomIME/tests/ControllerRig.h"
#include "platform/Unicode.h"

#include <gtest/gtest.h>

using namespace pinloom;
using namespace pinloom::testing;

namespace {

// Offers the first `candidates` of seven fixed texts, and at most five of them as slots: 6 gives
// six items and five slots, and 0 leaves both empty.
CandidateBarSnapshot snapshotOf(int candidates, std::optional<CandidateChoiceGroup> group = std::nullopt) {
    std::vector<CandidateItem> items;
    for (const char* text : {"我", "我是", "窝", "我们", "握", "沃", "卧"}) {
        if (int(items.size()) == candidates) break;
        items.push_back(FakeControllerSession::item(text));
    }
    const std::vector<CandidateItem> slots(items.begin(),
                                           items.begin() + std::ptrdiff_t(std::min<size_t>(5, items.size())));
    return CandidateBarSnapshot(EngineState::normal(), "wo", "wo", slots, items, items, {}, false, false, group,
                                std::nullopt, {});
}

// Reads the presentation afresh on each call, since an earlier action may have replaced it. A
// failed ASSERT here leaves only this helper, not the calling test.
void act(Rig& r, const MacCandidateAction& action) {
    ASSERT_TRUE(r.services->candidatePanel().shown());
    ASSERT_TRUE(r.services->candidatePanel().shown()->onAction) << "the panel has somewhere to send actions";
    r.services->candidatePanel().shown()->onAction(action);
}

}  // namespace

TEST(CandidatePanelLink, expansionFollowsTheSnapshot) {
    struct Case {
        const char* what;
        CandidateBarSnapshot before;
        bool expandedBefore;
        CandidateBarSnapshot next;
        bool keepExpanded;
        bool expanded;
        bool openedForGroup;
    };
    // The second and last cases differ in the group: both start expanded and sync without
    // keepExpanded, but only leaving a group collapses the list.
    const std::vector<Case> cases{
        {"a choice group always expands, opened for the group", snapshotOf(7), false,
         snapshotOf(3, CandidateChoiceGroup::english), false, true, true},
        {"leaving a choice group collapses", snapshotOf(7, CandidateChoiceGroup::english), true, snapshotOf(7), false,
         false, false},
        {"keepExpanded keeps a list with candidates expanded", snapshotOf(7), true, snapshotOf(7), true, true, false},
        {"keepExpanded with no candidates collapses", snapshotOf(7), true, snapshotOf(0), true, false, false},
        {"otherwise the expansion stays as it was", snapshotOf(7), true, snapshotOf(6), false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MacCandidateListLink link;
        link.sync(c.before, false, 560, false);
        // A first sync with a choice group has already expanded the list, so only the plain
        // snapshots need this.
        if (c.expandedBefore && !link.expanded()) link.setExpanded(true);
        ASSERT_EQ(link.expanded(), c.expandedBefore);
        link.sync(c.next, c.keepExpanded, 500, false);
        EXPECT_EQ(link.expanded(), c.expanded);
        EXPECT_EQ(link.openedForGroup(), c.openedForGroup);
        EXPECT_EQ(link.list().maximumWidth, 500);
    }
}

TEST(CandidatePanelLink, aLengthFilterGivesWayToAllOnEverySync) {
    MacCandidateListLink link;
    link.sync(snapshotOf(7), false, 560, false);
    link.setExpanded(true);
    link.selectFilter(CandidateFilter::length(1));
    // Makes sure the filter took effect; if it had been ignored, the check for `all` after the
    // sync would prove nothing.
    ASSERT_EQ(link.filter(), CandidateFilter::length(1));
    link.sync(snapshotOf(7), true, 560, false);
    EXPECT_EQ(link.filter(), CandidateFilter::all());
    EXPECT_TRUE(link.expanded());
}

TEST(CandidatePanelLink, personalWordsMakeAShortListExpandable) {
    struct Case {
        int offered;
        bool allows;
    };
    // The two cases differ only in the count: five candidates fit the bar's five slots, while six
    // already overflow it.
    for (const auto& c : {Case{6, false}, Case{5, true}}) {
        SCOPED_TRACE(c.offered);
        Rig r;
        r.session->offered.resize(size_t(c.offered));
        r.session->deletable = {"c:窝"};
        compose(r);
        EXPECT_EQ(r.controller().candidates().list().allowsUserWordManagement, c.allows);
    }
}

TEST(CandidatePanelLink, theWidestPanelFollowsTheCaretsScreen) {
    // 484 is 500 less 16. A screen of 800 gives 600 and not 784, so an upper limit applies there.
    for (const auto& [screen, width] : {std::pair{800.0, 600.0}, std::pair{500.0, 484.0}}) {
        Rig r;
        r.services->screen = {0, 0, screen, 700};
        compose(r);
        EXPECT_EQ(r.controller().candidates().list().maximumWidth, width);
        EXPECT_EQ(r.services->candidatePanel().shown()->list.maximumWidth, width) << "the panel holds the same list";
        EXPECT_EQ(r.services->candidatePanel().shown()->screenFrame.width, screen);
    }
}

TEST(CandidatePanelLink, panelActionsReachTheControllerThatPresented) {
    Rig r;
    compose(r);
    act(r, {MacCandidateAction::Toggle{}});
    EXPECT_TRUE(r.controller().candidates().expanded());
    EXPECT_EQ(r.services->candidatePanel().shown()->list.items.size(), 7u);
    act(r, {MacCandidateAction::Toggle{}});
    EXPECT_FALSE(r.controller().candidates().expanded());
    act(r, {MacCandidateAction::Page{1}});
    EXPECT_TRUE(r.controller().candidates().expanded()) << "a page forward on the bar expands it";
    // Two of the candidates have two characters, so length 2 is on offer. None has four, and that
    // request leaves the earlier filter in place.
    act(r, {MacCandidateAction::Filter{CandidateFilter::length(2)}});
    EXPECT_EQ(r.controller().candidates().filter(), CandidateFilter::length(2));
    act(r, {MacCandidateAction::Filter{CandidateFilter::length(4)}});
    EXPECT_EQ(r.controller().candidates().filter(), CandidateFilter::length(2)) << "not on offer: nothing changes";

    r.clearLogs();
    act(r, {MacCandidateAction::Select{FakeControllerSession::item("窝")}});
    EXPECT_EQ(r.session->calls, Calls{"selectCandidate 窝"});
    EXPECT_EQ(r.field->text(), "窝");
}

TEST(CandidatePanelLink, deletingPersonalWords) {
    Rig r;
    r.session->deletable = {"c:窝"};
    compose(r);
    // A copy, so the comparison after the refused deletion is with the list as it was.
    const auto before = r.controller().candidates().list();
    r.session->deleteFails = true;
    r.clearLogs();
    act(r, {MacCandidateAction::DeleteUserWord{FakeControllerSession::item("窝")}});
    EXPECT_EQ(r.services->log, Calls{"toast \"无法删除自造词\" at no rectangle for 1.8 s"});
    EXPECT_EQ(r.controller().candidates().list(), before) << "a refused deletion changes nothing";
    EXPECT_EQ(r.controller().compositionStart(), 0);

    r.session->deleteFails = false;
    r.clearLogs();
    act(r, {MacCandidateAction::DeleteUserWord{FakeControllerSession::item("窝")}});
    EXPECT_EQ(r.session->calls, Calls{"deleteUserCandidate 窝"});
    EXPECT_EQ(r.controller().candidates().list().items.size(), 5u);
    EXPECT_EQ(r.controller().compositionStart(), 0) << "text remains composed";
    // The sync is queued on the main loop, so the log has to be checked before the loop runs as
    // well as after.
    EXPECT_TRUE(r.services->log.empty()) << "the sync runs after the action";
    r.services->mainLoop().runUntilIdle();
    EXPECT_EQ(r.services->log, Calls{"syncNow"});
}

TEST(CandidatePanelLink, foldedCandidatesUndoAndClosing) {
    Rig r;
    compose(r);
    auto ai = FakeControllerSession::item("润色");
    ai.aiAction = CandidateAIAction::polish;
    r.clearLogs();
    act(r, {MacCandidateAction::ExpandFoldedCandidate{ai}});
    EXPECT_TRUE(r.services->log.empty()) << "an AI candidate the session does not offer starts no edit";
    EXPECT_TRUE(r.session->calls.empty()) << "the session is not asked";
    act(r, {MacCandidateAction::ExpandFoldedCandidate{FakeControllerSession::item("我")}});
    EXPECT_EQ(r.session->calls, Calls{"expandFoldedCandidate 我"});

    // The fake's new group reaches the controller only through refreshFromSession(). With the
    // group open, Toggle goes to the session as closeChoices instead of switching the expansion.
    r.session->openGroup = CandidateChoiceGroup::english;
    r.controller().refreshFromSession();
    ASSERT_TRUE(r.controller().candidates().openedForGroup());
    r.clearLogs();
    act(r, {MacCandidateAction::Toggle{}});
    EXPECT_EQ(r.session->calls, Calls{"closeChoices"}) << "toggling an open choice list only closes it";
    EXPECT_FALSE(r.controller().candidates().expanded());

    r.clearLogs();
    act(r, {MacCandidateAction::UndoSelectedSegment{}});
    EXPECT_EQ(r.session->calls, Calls{"undoSelectedSegment"});
}

TEST(CandidatePanelLink, actionsForAGoneControllerOrWhileASelectionShowsAreDropped) {
    Rig r;
    compose(r);
    // Copied while actions are still accepted, because the presentation after <Cmd-a> carries no
    // callback. The copy can then be called once the controller is disconnected.
    const auto onAction = r.services->candidatePanel().shown()->onAction;
    r.type("<Cmd-a>");
    EXPECT_FALSE(r.services->candidatePanel().shown()->onAction) << "a shown selection takes no actions";
    EXPECT_EQ(r.services->candidatePanel().shown()->list.options, std::vector<CandidateFilter>{});

    r.server.disconnect(*r.field);
    onAction(MacCandidateAction{MacCandidateAction::Toggle{}});  // nothing to reach, nothing happens
    EXPECT_EQ(r.services->controllerForCandidateSession(platform::Uuid::random()), nullptr);
}

TEST(VoiceDestination, textAroundTheCaretWithinItsLimits) {
    struct Case {
        const char* what;
        imk::Range selection;
        std::optional<size_t> prefix, suffix, selected;  // lengths
    };
    // The field holds 600 units, and at most 128 are kept before the selection, 24 after it and
    // 512 within it. At 590 the prefix is cut to 128 and 600 - 590 leaves a suffix of 10. An empty
    // part is nullopt, not an empty string. In the overflow case, 5 plus the largest int64_t
    // cannot be represented, so the range must be rejected without computing its end.
    const std::vector<Case> cases{
        {"a caret at the start has no prefix", {0, 0}, std::nullopt, 24, std::nullopt},
        {"a caret ten units before the end has a ten-unit suffix", {590, 0}, 128, 10, std::nullopt},
        {"513 selected units give no selected text", {10, 513}, 10, 24, std::nullopt},
        {"512 selected units are kept", {10, 512}, 10, 24, 512},
        {"an invalid range captures only the length", {imk::kNotFound, 0}, std::nullopt, std::nullopt, std::nullopt},
        {"a range that would overflow",
         {5, std::numeric_limits<int64_t>::max()},
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        imk::SimulatedTextClient field("org.example.editor");
        field.setText(std::string(600, 'a'));
        const auto destination = PinloomInputController::captureVoiceDestination(field, c.selection);
        EXPECT_EQ(destination.length, 600);
        auto length = [](const std::optional<std::u16string>& s) {
            return s ? std::optional<size_t>(s->size()) : std::nullopt;
        };
        EXPECT_EQ(length(destination.prefix), c.prefix);
        EXPECT_EQ(length(destination.suffix), c.suffix);
        EXPECT_EQ(length(destination.selected), c.selected);
    }
    imk::SimulatedTextClient shifted("org.example.editor");
    shifted.setText("abcdef");
    // The client now reports a range one unit away from the one asked for, so its text cannot be
    // taken as the prefix.
    shifted.misbehaviour().actualRangeShift = 1;
    shifted.misbehaviour().noAttributedSubstring = true;
    EXPECT_FALSE(PinloomInputController::captureVoiceDestination(shifted, {3, 0}).prefix)
        << "a client that cannot give exactly the text gives none";
}

TEST(CandidatePanelLink, thePreeditSelectionInTheMarkedText) {
    struct Case {
        const char* what;
        std::string keys;
        imk::Range selection;  // in the marked text "我bc"
    };
    // In "我bc" the chosen segment is unit 0, b is 1 and c is 2; the typed x has no unit. Selecting
    // back over x alone gives the empty range at 3, over c and x gives {2, 1}, and over b, c and x
    // gives {1, 2}. Only <Cmd-a> also takes in the chosen segment.
    const std::vector<Case> cases{
        {"a raw key missing from the text covers nothing: the caret stays at the end", "<Shift-Left>", {3, 0}},
        {"the key before it maps onto its own character", "<Shift-Left><Shift-Left>", {2, 1}},
        {"from the first unit to the end is the whole text", "<Cmd-a>", {0, 3}},
        {"all typed keys: from the first one's character", "<Shift-Left><Shift-Left><Shift-Left>", {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        compose(r);
        // One chosen segment and three typed keys, of which the last does not show in the text.
        r.session->segments = {"我"};
        r.session->raw = "bcx";
        r.session->composing = "我bc";
        r.controller().refreshFromSession();
        r.type(c.keys);
        EXPECT_EQ(unicode::fromUtf16(r.field->markedText().string()), "我bc");
        EXPECT_EQ(r.field->selectedRange(), c.selection);
    }
}

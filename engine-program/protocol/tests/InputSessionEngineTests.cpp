// Every composition action applied to a real input session through the dispatcher: the session
// answers each one itself (a frame, and no error text), and the ones that edit the composition change
// what the next frame shows.
#include <gtest/gtest.h>

#include "PinloomCore/tests/SessionTestSupport.h"
#include "engine-program/protocol/EngineDispatcher.h"
#include "engine-program/protocol/InputSessionEngine.h"

namespace pinloom {
namespace {

using Action = EngineRequest::Action;
using namespace sessiontest;

// The twelve single characters take consecutive code points from U+4E00, so no two entries share a
// text. Their numbers run 200, 170, 140 within each code, and the two phrases get 230, above all
// of them; the commit test expects 中国 to come out on top for "vsgo".
std::shared_ptr<const DictionaryBundle> dictionaries() {
    std::vector<Word> words;
    char32_t next = 0x4E00;
    for (const char* code : {"ni", "hk", "vs", "go"})
        for (int k = 0; k < 3; ++k) words.push_back({code, unicode::fromScalar(next++), uint8_t(200 - 30 * k)});
    words.push_back({"nihk", "你好", 230});
    words.push_back({"vsgo", "中国", 230});
    return bundle(words);
}

// Checks only that no action comes back with an error text; what the actions do to the composition
// is left to the tests below.
TEST(InputSessionEngine, everyCompositionActionReachesTheSession) {
    const std::vector<std::pair<const char*, Action>> actions = {
        {"setAbbreviations", Action(Action::SetAbbreviations{true})},
        {"setPrecedingContext", Action(Action::SetPrecedingContext{std::string("你")})},
        {"appendLiteral", Action(Action::AppendLiteral{"'", false})},
        {"editComposing", Action(Action::EditComposing{0, 1, "n"})},
        {"previewDeletion", Action(Action::PreviewDeletion{0, 1})},
        {"backspace", Action(Action::Backspace{})},
        {"undoSegment", Action(Action::UndoSegment{})},
        {"closeChoices", Action(Action::CloseChoices{})},
        {"cancelAuxiliaryLock", Action(Action::CancelAuxiliaryLock{})},
        {"takeRaw", Action(Action::TakeRaw{})},
        {"commitTop", Action(Action::CommitTop{})},
        {"reset", Action(Action::Reset{})},
        {"confirmEnglish", Action(Action::ConfirmEnglish{"hello", false})},
        {"noteEnglishSpace", Action(Action::NoteEnglishSpace{})},
        {"endEnglishSentence", Action(Action::EndEnglishSentence{false})},
    };
    for (const auto& [name, action] : actions) {
        // A new session for each action, because several of them empty or change the composition
        // and would alter the start of the next one.
        auto session = makeSession(dictionaries());
        InputSessionEngine engine(*session);
        type(*session, "nihk");
        const auto reply = applyEngineAction(action, engine, "");
        EXPECT_FALSE(reply.error) << name << ": " << reply.error.value_or("");
    }
}

// The steps share one session and depend on their order: committing the top candidate and taking
// the raw keys must each leave the composition empty, or the next typed keys would be added to old
// ones.
TEST(InputSessionEngine, commitAndRawInputComeBackAsText) {
    auto session = makeSession(dictionaries());
    InputSessionEngine engine(*session);
    type(*session, "vsgo");
    const auto top = applyEngineAction(Action(Action::CommitTop{}), engine, "");
    EXPECT_EQ(top.text, "中国");
    EXPECT_TRUE(session->currentSnapshot().rawInputText.empty());

    type(*session, "nihk");
    const auto raw = applyEngineAction(Action(Action::TakeRaw{}), engine, "");
    EXPECT_EQ(raw.text, "nihk");

    type(*session, "nihk");
    // The end position is exclusive: replacing 2 up to 4 in "nihk" removes "hk" and gives "nivs".
    const auto edited = applyEngineAction(Action(Action::EditComposing{2, 4, "vs"}), engine, "");
    ASSERT_TRUE(edited.frame);
    EXPECT_EQ(edited.frame->snapshot.rawInputText, "nivs");
}

TEST(InputSessionEngine, keysPastTheLongestCompositionAreRefusedAndTheCompositionStays) {
    auto session = makeSession(dictionaries());
    InputSessionEngine engine(*session);
    type(*session, "vsgo");
    std::string pasted;
    while (pasted.size() < 16'000) pasted += "nihk";
    // Equal start and end make this a pure insertion between "vs" and "go". The pasted text has
    // 16,000 keys, so the limit must stay below 16,004 for anything to be cut.
    const auto edited = applyEngineAction(Action(Action::EditComposing{2, 2, pasted}), engine, "");
    ASSERT_TRUE(edited.frame);
    const std::string full = edited.frame->snapshot.rawInputText;
    // The four keys already typed are kept and the pasted text is cut to the room left: 2 + (limit
    // - 4) + 2 is exactly the limit.
    EXPECT_EQ(full, "vs" + pasted.substr(0, InputSession::maximumCompositionKeys - 4) + "go");

    // With the composition full, one more key must change nothing in the snapshot, not even by
    // pushing out an older key.
    const auto tapped =
        applyEngineAction(Action(Action::Tap{'n', 'n', 0, EngineRequest::ContextUpdate::unchanged()}), engine, "");
    ASSERT_TRUE(tapped.frame);
    EXPECT_EQ(tapped.frame->snapshot, edited.frame->snapshot);
    const auto literal = applyEngineAction(Action(Action::AppendLiteral{"@", false}), engine, "");
    EXPECT_FALSE(literal.applied);
    EXPECT_EQ(session->currentSnapshot().rawInputText, full);
}

}  // namespace
}  // namespace pinloom

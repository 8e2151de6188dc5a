// Editing the paragraph before the caret from a long-pressed AI candidate: the start checks, the
// edit replaced in place, the checks after the editor answered, cancellation and learning.
#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/imk/Server.h"
#include "PinloomIME/imk/SimulatedTextClient.h"
#include "PinloomIME/sim/KeyScript.h"
#include "PinloomIME/tests/FakeControllerSession.h"
#include "PinloomVoice/paragraph/ParagraphEditError.h"
#include "platform/Unicode.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

namespace pinloom::testing {
namespace {

using imk::Range;
using Calls = std::vector<std::string>;

// A field whose application may rewrite what it is given to insert, or give no text back at all.
class HookedField final : public imk::TextClient {
public:
    // Wraps the field that the rig also holds directly: the controller goes through the hooks,
    // while a test can read and change the document behind them.
    explicit HookedField(std::shared_ptr<imk::SimulatedTextClient> inner) : inner_(std::move(inner)) {}

    // Empty passes the text on unchanged. Otherwise its result is what the document receives, so
    // reading it back shows the rewritten text.
    std::function<std::u16string(const std::u16string&)> rewriteInsert;
    // Fails both ways of reading text while lengths and ranges still answer, so the caret is known
    // and just the text before it is missing.
    bool unreadable = false;
    bool hidesRanges = false;  // tells neither the caret nor the marked text

    std::string bundleIdentifier() const override { return inner_->bundleIdentifier(); }
    int64_t length() const override { return inner_->length(); }
    Range selectedRange() const override { return hidesRanges ? Range::notFound() : inner_->selectedRange(); }
    Range markedRange() const override { return hidesRanges ? Range::notFound() : inner_->markedRange(); }
    std::optional<std::u16string> stringFromRange(Range range, Range* actual) override {
        if (unreadable) return std::nullopt;
        return inner_->stringFromRange(range, actual);
    }
    std::optional<imk::AttributedString> attributedSubstringFromRange(Range range) override {
        if (unreadable) return std::nullopt;
        return inner_->attributedSubstringFromRange(range);
    }
    imk::Rect lineHeightRectangle(int64_t index) override { return inner_->lineHeightRectangle(index); }
    // Marked text skips rewriteInsert, so composing works as usual and only inserted text is
    // altered.
    void setMarkedText(const imk::AttributedString& text, Range selection, Range replacement) override {
        inner_->setMarkedText(text, selection, replacement);
    }
    void insertText(const std::u16string& text, Range replacement) override {
        inner_->insertText(rewriteInsert ? rewriteInsert(text) : text, replacement);
    }

private:
    std::shared_ptr<imk::SimulatedTextClient> inner_;
};

// A real controller behind a server, with a fake session, simulated services and a simulated
// document. Keys enter through type() and the long press through press(), and time passes only
// when a test advances the main loop, so a test can stop an edit halfway. The callbacks hold the
// rig's address, so a rig has to stay where it was built.
struct ParagraphRig {
    pinloom::testing::TempDir dir;
    // Not owned: the factory below hands the session over and keeps this pointer to the latest
    // one. It is null until a controller has been made.
    FakeControllerSession* session = nullptr;
    std::shared_ptr<SimulatedControllerEnvironment> services;
    imk::Server server;
    std::shared_ptr<imk::SimulatedTextClient> text = std::make_shared<imk::SimulatedTextClient>("org.example.editor");
    std::shared_ptr<HookedField> field = std::make_shared<HookedField>(text);
    sim::KeyboardState keyboard;
    double time = 100;
    // Kept equal to the entry in the session's offered list, as press() looks that entry up by
    // value.
    CandidateItem ai = FakeControllerSession::item("✨");
    // What the editor was asked, whether it had been told to stop by then, and how it answers.
    std::vector<EditParagraph> asked;
    // One entry for each call of the editor, parallel to asked.
    std::vector<bool> stopped;
    // Puts its mark after the body and before the trailing whitespace. The result always differs
    // from the original, so a run ends in a replacement unless a test sets another answer.
    std::function<std::string(const EditParagraph&)> answer = [](const EditParagraph& p) {
        return p.leading + p.body + "！" + p.trailing;
    };

    ParagraphRig()
        : services(std::make_shared<SimulatedControllerEnvironment>([this] {
              auto fake = std::make_unique<FakeControllerSession>();
              session = fake.get();
              return fake;
          })),
          server(
              "PinloomIME_1_Connection", "mereloft.pinloom",
              [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                  return std::make_unique<PinloomInputController>(owner, client, services);
              },
              dir.at("locks")) {
        // The editor is called after two simulated seconds. Tests advance by 1 to act while an
        // edit is pending and by more than 2 to see it finish.
        services->paragraphEditing().backgroundDelay = 2;
        services->paragraphEditing().paragraphEditor = [this](const EditParagraph& paragraph, CandidateAIAction,
                                                              std::stop_token stop) {
            // Recorded before the answer is made, so a call whose answer throws still counts as
            // asked.
            asked.push_back(paragraph);
            stopped.push_back(stop.stop_requested());
            return answer(paragraph);
        };
        // Creates the controller and with it the session, which the next line already uses.
        server.activate(field);
        session->offered.push_back(ai);
    }

    PinloomInputController& controller() {
        return *dynamic_cast<PinloomInputController*>(server.controllerFor(*field));
    }

    // Sends a key script through the server and returns whether the last key-down was consumed.
    // Key-ups are delivered too but do not affect the result.
    bool type(std::string_view script) {
        std::vector<std::string> problems;
        bool answered = false;
        for (const auto& token : sim::parseKeyLine(script, problems))
            for (const auto& event : keyboard.eventsFor(token, time)) {
                const bool consumed = server.deliver(event, field);
                if (event.type == imk::EventType::keyDown) answered = consumed;
                // Plays the application's part: a key the input method leaves alone is typed into
                // the document. Control characters below 0x20 are not, so an unconsumed Escape
                // leaves no text.
                if (!consumed && event.type == imk::EventType::keyDown && event.characters.size() == 1 &&
                    uint8_t(event.characters[0]) >= 0x20)
                    text->typeText(event.characters);
            }
        EXPECT_TRUE(problems.empty()) << script;
        return answered;
    }

    // The document with the caret at the end (or before `after`), then a composition at the caret.
    void compose(const std::string& before, const std::string& after = "") {
        // Ranges count UTF-16 units while the literals are UTF-8: the caret after "今天很好" is 4, not
        // its 12 bytes.
        text->setText(before + after, {int64_t(unicode::utf16Length(before)), 0});
        type("wo");
        // Drops what composing itself logged, so the tests see only the effects of what follows.
        services->log.clear();
        session->calls.clear();
    }

    // The long press of the AI candidate.
    void press(CandidateAIAction action = CandidateAIAction::polish) {
        auto item = ai;
        item.aiAction = action;
        // The offered entry takes on the new action before the press is handled, so the session
        // and the pressed item agree. Updating ai afterwards lets a second press find the entry
        // again.
        std::replace(session->offered.begin(), session->offered.end(), ai, item);
        ai = item;
        controller().handleCandidateAction(MacCandidateAction{MacCandidateAction::ExpandFoldedCandidate{item}}, *field);
    }

    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& line : services->log)
            if (line.starts_with("toast ")) out.push_back(line);
        return out;
    }
};

// "toast "TEXT" at (…) for S s", without the rectangle.
std::string toastOf(const std::string& line) {
    // For a 1.8 second toast with the text 无需修改 this gives "无需修改 for 1.8 s". The 7 is the length
    // of the word toast, a space and the opening quote. The duration is searched from the end, so
    // a message containing " for " does not cut it short.
    const auto at = line.find("\" at (");
    const auto forAt = line.rfind(" for ");
    return line.substr(7, at - 7) + line.substr(forAt);
}

std::vector<std::string> toastTexts(const ParagraphRig& r) {
    std::vector<std::string> out;
    for (const auto& line : r.toasts()) out.push_back(toastOf(line));
    return out;
}

// Each case breaks one condition for starting. The refusal must come before anything is touched,
// so that the user can go on composing.
TEST(ParagraphEdit, startRefusalsKeepTheComposition) {
    struct Case {
        const char* name;
        std::string before;
        // May be empty when the text alone causes the refusal, and calling an empty function would
        // throw, so it is tested first.
        std::function<void(ParagraphRig&)> after;  // once the composition stands
        std::string message;
    };
    const std::vector<Case> cases{
        {"secure input", "今天很好", [](ParagraphRig& r) { r.services->secureInput.setEnabled(true); },
         "安全输入已开启，无法使用 AI"},
        {"a confirmed segment", "今天很好", [](ParagraphRig& r) { r.session->segments = {"我"}; },
         "请将光标放在要处理的段落末尾"},
        {"a selection in the client", "今天很好",
         [](ParagraphRig& r) {
             // Selects units 1 to 3, which lie before the composition at 4, so selection and
             // composition no longer agree on a place.
             r.text->select({1, 2});
         },
         "无法确认当前输入位置"},
        {"composition at location 0", "", {}, "光标前没有可处理的文字"},
        {"no text from the client", "今天很好", [](ParagraphRig& r) { r.field->unreadable = true; },
         "当前应用未提供光标前的文字"},
        {"4097 units without a line break", std::string(4097, 'a'), {}, "当前段落太长，请分段后重试"},
        {"only whitespace after the line break", "上一段\n  \t", {}, "光标前没有可处理的文字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParagraphRig r;
        r.compose(c.before);
        if (c.after) c.after(r);
        // Read after the case has made its change and before the press, so that a difference can
        // come only from the press.
        const Range marked = r.text->markedRange();
        r.press();
        // Well past the editor's delay of 2, so an edit started by mistake would show up in asked.
        r.services->mainLoop().advance(5);
        // Comparing the whole list also proves that there was just one toast.
        EXPECT_EQ(toastTexts(r), Calls{c.message + " for 2.2 s"});
        EXPECT_TRUE(r.asked.empty()) << "the editor is not asked";
        EXPECT_EQ(r.text->markedRange(), marked) << "the composition stays";
        EXPECT_EQ(r.session->raw, "wo");
        EXPECT_FALSE(r.controller().isParagraphActionRunning());
    }
}

TEST(ParagraphEdit, aParagraphOfTheLimitIsAccepted) {
    ParagraphRig r;
    // ASCII, so characters and UTF-16 units agree. The "x" and line break in front show that only
    // the text after the last break counts towards the limit.
    const std::string paragraph(EditParagraph::limit, 'a');
    r.compose("x\n" + paragraph);
    r.press();
    EXPECT_TRUE(r.controller().isParagraphActionRunning());
    r.services->mainLoop().advance(5);
    ASSERT_EQ(r.asked.size(), 1u);
    EXPECT_EQ(r.asked[0].original, paragraph);
    EXPECT_EQ(toastTexts(r), Calls{"AI 润色完成 for 0.8 s"});
}

TEST(ParagraphEdit, theAnswerReplacesExactlyTheParagraph) {
    ParagraphRig r;
    r.answer = [](const EditParagraph&) { return std::string("  今天天气真好"); };
    r.compose("前文。\n  今天天气很好", "。后文");
    r.press();
    // The composition left the client at once; the progress shows at the caret.
    EXPECT_EQ(r.text->text(), "前文。\n  今天天气很好。后文");
    // The letters were dropped, not committed: the document shows neither them nor a word for
    // them.
    EXPECT_EQ(r.session->raw, "");
    EXPECT_TRUE(r.controller().voiceState().paragraphEditRunning);
    ASSERT_FALSE(r.services->log.empty());
    EXPECT_TRUE(std::any_of(r.services->log.begin(), r.services->log.end(), [](const std::string& line) {
        return line.starts_with("showParagraphProgress \"正在润色…\"");
    }));

    r.services->mainLoop().advance(1);
    EXPECT_EQ(r.text->text(), "前文。\n  今天天气很好。后文") << "nothing before the answer";
    r.services->mainLoop().advance(1);
    ASSERT_EQ(r.asked.size(), 1u);
    // The indentation belongs to the original handed to the editor, while the line break before it
    // and the text after the caret do not.
    EXPECT_EQ(r.asked[0].original, "  今天天气很好");
    EXPECT_EQ(r.text->text(), "前文。\n  今天天气真好。后文");
    // The caret follows the new text: 4 units for the first line with its break, plus 2 spaces and
    // 6 characters, make 12.
    EXPECT_EQ(r.text->selectedRange(), (Range{12, 0}));
    EXPECT_EQ(toastTexts(r), Calls{"AI 润色完成 for 0.8 s"});
    // The progress is taken down after the result is shown, so it is the last thing logged.
    EXPECT_EQ(r.services->log.back(), "hideParagraphProgress");
    EXPECT_FALSE(r.controller().isParagraphActionRunning());
    EXPECT_FALSE(r.controller().voiceState().paragraphEditRunning);
    EXPECT_EQ(r.controller().lastInsertedText(), "  今天天气真好");
}

TEST(ParagraphEdit, theSameTextBackWritesNothing) {
    for (const auto& [action, message] :
         std::vector<std::pair<CandidateAIAction, std::string>>{{CandidateAIAction::polish, "无需修改"},
                                                                {CandidateAIAction::correct, "无需修改"},
                                                                {CandidateAIAction::translate, "译文与原文相同"}}) {
        ParagraphRig r;
        r.answer = [](const EditParagraph& p) { return p.original; };
        r.compose("今天很好");
        r.press(action);
        // Taking the composition out of the client may already have made calls, so only those from
        // the answer onwards are examined.
        r.text->clearCalls();
        r.services->mainLoop().advance(3);
        EXPECT_EQ(toastTexts(r), Calls{message + " for 1.8 s"});
        EXPECT_EQ(r.text->text(), "今天很好");
        EXPECT_TRUE(std::none_of(r.text->calls().begin(), r.text->calls().end(),
                                 [](const std::string& call) { return call.starts_with("insertText"); }));
        // Reaching the end of the search means nothing was learned, not even for the correct
        // action.
        EXPECT_TRUE(r.session->calls.end() ==
                    std::find_if(r.session->calls.begin(), r.session->calls.end(),
                                 [](const std::string& c) { return c.starts_with("applyCorrection"); }));
    }
}

// Place, text and secure input are checked again when the answer arrives, because the user can go
// on working in the field for as long as the editor runs.
TEST(ParagraphEdit, aChangeWhileTheEditorRunsCancelsTheReplacement) {
    struct Case {
        const char* name;
        std::function<void(ParagraphRig&)> change;
    };
    const std::vector<Case> cases{
        {"the caret moved",
         [](ParagraphRig& r) {
             // Moves the caret and leaves the text alone, so the position check has to catch it.
             r.text->select({1, 0});
         }},
        {"the paragraph was edited",
         [](ParagraphRig& r) {
             // The caret stays at 4 and the length is the same, so only comparing the paragraph's
             // text reveals this change.
             r.text->setText("今天不好", {4, 0});
         }},
        {"secure input came on", [](ParagraphRig& r) { r.services->secureInput.setEnabled(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParagraphRig r;
        r.compose("今天很好");
        r.press();
        // Half of the delay: the edit has started and its answer is still to come.
        r.services->mainLoop().advance(1);
        c.change(r);
        // Taken after the change, as one of the cases rewrites the text itself.
        const std::string before = r.text->text();
        r.services->mainLoop().advance(2);
        EXPECT_EQ(toastTexts(r), Calls{"输入位置已变化，已取消 for 1.8 s"});
        EXPECT_EQ(r.text->text(), before);
        EXPECT_FALSE(r.controller().isParagraphActionRunning());
    }
}

TEST(ParagraphEdit, aReadBackMismatchSkipsTheLearning) {
    ParagraphRig r;
    r.answer = [](const EditParagraph&) { return std::string("今天天气真好"); };
    r.compose("今天天气很好");
    r.press(CandidateAIAction::correct);
    // The application writes something else than it was given.
    r.field->rewriteInsert = [](const std::u16string&) { return std::u16string(u"今天天气很棒"); };
    // The controller reads back what it wrote. The field was given 真好 and holds 很棒, so it does not
    // learn from a correction it cannot confirm, but neither does it undo the write.
    r.services->mainLoop().advance(3);
    EXPECT_EQ(toastTexts(r), Calls{"无法确认写入，未调整词库 for 1.8 s"});
    EXPECT_EQ(r.text->text(), "今天天气很棒") << "the written text stays";
    for (const auto& call : r.session->calls) EXPECT_FALSE(call.starts_with("applyCorrection")) << call;
    EXPECT_FALSE(std::count(r.services->log.begin(), r.services->log.end(), "personalDictionaryChanged"));
}

// All three actions make the same replacement of one character, so the action alone decides about
// learning.
TEST(ParagraphEdit, onlyACorrectionIsLearned) {
    for (const auto action : {CandidateAIAction::polish, CandidateAIAction::translate, CandidateAIAction::correct}) {
        ParagraphRig r;
        r.answer = [](const EditParagraph&) { return std::string("岚枢码很好用"); };
        r.compose("岚书码很好用");
        r.press(action);
        r.services->mainLoop().advance(3);
        const bool learned = std::any_of(r.session->calls.begin(), r.session->calls.end(),
                                         [](const std::string& c) { return c.starts_with("applyCorrection"); });
        EXPECT_EQ(learned, action == CandidateAIAction::correct) << title(action);
        EXPECT_EQ(r.text->text(), "岚枢码很好用");
        // The change of the dictionary is announced once for a learned correction and not at all
        // otherwise.
        EXPECT_EQ(std::count(r.services->log.begin(), r.services->log.end(), "personalDictionaryChanged"),
                  learned ? 1 : 0);
        EXPECT_EQ(toastTexts(r), Calls{title(action) + "完成 for 0.8 s"});
    }
}

TEST(ParagraphEdit, aCorrectionThatCannotBeSavedKeepsTheText) {
    ParagraphRig r;
    r.answer = [](const EditParagraph&) { return std::string("岚枢码很好用"); };
    r.compose("岚书码很好用");
    // Saving comes after the text has been written. Its failure changes the message and does not
    // roll the text back.
    r.session->correctionFails = true;
    r.press(CandidateAIAction::correct);
    r.services->mainLoop().advance(3);
    EXPECT_EQ(toastTexts(r), Calls{"文字已修改，词库未能保存 for 1.8 s"});
    EXPECT_EQ(r.text->text(), "岚枢码很好用");
}

TEST(ParagraphEdit, editorFailuresShowTheirText) {
    // The return types are spelled out because a lambda that only throws would deduce void. The
    // last case is no ParagraphEditError: it gets the general message, and its own text is not
    // shown.
    const std::vector<std::pair<std::function<std::string()>, std::string>> cases{
        {[]() -> std::string { throw ParagraphEditError::invalidKey(); }, "请检查 Gemini API Key 和模型权限"},
        {[]() -> std::string { throw ParagraphEditError::missingKey(); },
         "请在「实时语音与 AI 编辑」中添加 Gemini API Key"},
        {[]() -> std::string { throw std::runtime_error("connection reset"); }, "Gemini 暂时不可用，请稍后重试"},
    };
    for (const auto& [fail, message] : cases) {
        ParagraphRig r;
        // The function is copied into the answer, which the rig keeps and calls later from its
        // main loop.
        r.answer = [fail = fail](const EditParagraph&) { return fail(); };
        r.compose("今天很好");
        r.press();
        r.services->mainLoop().advance(3);
        EXPECT_EQ(toastTexts(r), Calls{message + " for 1.8 s"});
        EXPECT_EQ(r.text->text(), "今天很好");
        EXPECT_FALSE(r.controller().isParagraphActionRunning());
    }
}

TEST(ParagraphEdit, escapeCancelsSilentlyAndIsSwallowed) {
    ParagraphRig r;
    r.compose("今天很好");
    r.press();
    // Runs what is due now without reaching the editor's delay, so the edit is under way when the
    // key arrives.
    r.services->mainLoop().runUntilIdle();
    r.services->log.clear();
    // True means the key was consumed, so the application does not act on it as well.
    EXPECT_TRUE(r.type("<Escape>"));
    EXPECT_EQ(r.services->log, Calls{"hideParagraphProgress"});
    EXPECT_FALSE(r.controller().isParagraphActionRunning());
    // Long enough for the editor's delay and for the time after which a silent editor is given up.
    // Neither may bring up a message once the edit is cancelled.
    r.services->mainLoop().advance(60);
    // Cancelling does not take the editor's call back: it still runs once, finds the stop already
    // requested, and its answer is dropped.
    ASSERT_EQ(r.stopped, std::vector<bool>{true}) << "the editor was told to stop";
    EXPECT_EQ(r.text->text(), "今天很好");
    EXPECT_TRUE(r.toasts().empty());
}

// Unlike Escape, a letter both ends the edit and goes on to the composition, so the keystroke is
// not lost.
TEST(ParagraphEdit, aLetterCancelsAndIsTyped) {
    ParagraphRig r;
    r.compose("今天很好");
    r.press();
    r.services->mainLoop().runUntilIdle();
    EXPECT_TRUE(r.type("n"));
    EXPECT_EQ(r.session->raw, "n") << "the letter composes as usual";
    EXPECT_FALSE(r.controller().isParagraphActionRunning());
    r.services->mainLoop().advance(60);
    EXPECT_TRUE(r.toasts().empty());
    // The document includes marked text, so the composing letter shows after the untouched
    // paragraph.
    EXPECT_EQ(r.text->text(), "今天很好n");
}

TEST(ParagraphEdit, anEditorThatNeverAnswersIsGivenUp) {
    ParagraphRig r;
    // Far longer than the controller waits, so it has to end the run by itself.
    r.services->paragraphEditing().backgroundDelay = 600;
    r.compose("今天很好");
    r.press();
    // The waiting time is over by second 31, long before the editor would answer at 600.
    r.services->mainLoop().advance(31);
    EXPECT_EQ(toastTexts(r), Calls{"Gemini 暂时不可用，请稍后重试 for 1.8 s"});
    EXPECT_EQ(r.services->log.back(), "hideParagraphProgress");
    EXPECT_FALSE(r.controller().isParagraphActionRunning());
    // Moves on to second 631, past the editor's own end, to show that its answer changes no text
    // and adds no toast.
    r.services->mainLoop().advance(600);
    EXPECT_EQ(r.text->text(), "今天很好") << "a late answer is dropped";
    EXPECT_EQ(r.toasts().size(), 1u);
}

// Follows learningCaret(), the place where the remembered commits end. They stay useful only while
// the next composition begins exactly there.
TEST(ParagraphEdit, committedWordsAreTheReceiptsOfTheParagraph) {
    ParagraphRig r;
    r.compose("");
    r.type("<Space>");
    EXPECT_EQ(r.text->text(), "我");
    EXPECT_EQ(r.controller().learningCaret(), 1);
    r.type("wo");
    EXPECT_EQ(r.controller().compositionStart(), 1) << "the receipts end where the composition begins";
    // Ends the composition without a commit, so the document is back to one character before the
    // caret is moved.
    r.type("<Escape>");
    r.text->select({0, 0});
    // Starts at 0 while the remembered commit ends at 1, so what was remembered no longer
    // describes the text before the caret.
    r.type("wo");
    EXPECT_FALSE(r.controller().learningCaret().has_value()) << "a caret elsewhere drops them";
}

TEST(ParagraphEdit, aCommitWithoutAKnownStartOrUnderSecureInputKeepsNoReceipts) {
    ParagraphRig r;
    r.compose("");
    r.type("<Space>");
    ASSERT_EQ(r.controller().learningCaret(), 1);

    // The field told no place while the composition began, only at the commit: nothing is guessed.
    r.field->hidesRanges = true;
    r.type("wo");
    r.field->hidesRanges = false;
    r.type("<Space>");
    // The word is still written. Only the record for learning is given up.
    EXPECT_EQ(r.text->text(), "我我");
    EXPECT_FALSE(r.controller().learningCaret().has_value());

    // The next commit with a known start is remembered again, and its end is 3 after three words
    // of one character.
    r.type("wo<Space>");
    ASSERT_EQ(r.controller().learningCaret(), 3);
    r.services->secureInput.setEnabled(true);
    r.type("wo<Space>");
    EXPECT_FALSE(r.controller().learningCaret().has_value()) << "secure input starts over";
}

// Random documents, random answers and random changes of the field while the editor runs: every run
// ends exactly once, with at most one message, the progress taken down and nothing torn apart.
TEST(ParagraphEditFuzz, randomFieldsAndAnswersNeverBreakARun) {
    // The fixed seed repeats the same rounds with the same standard library. The round number in
    // the trace names the one that failed.
    std::mt19937 random(20261231);
    // Mixes several kinds of line break with whitespace and with pieces two UTF-16 units long, the
    // emoji and "\r\n", so positions can fall inside a piece.
    const std::vector<std::string> pieces{"a", "字", "\n", " ", "😀", "\u2028", "\r\n", "。", "\t"};
    // Gives 0 to n - 1. n must be at least 1, as n - 1 would wrap round for 0.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    auto words = [&](size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) out += pieces[pick(pieces.size())];
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        ParagraphRig r;
        // About one round in ten has a paragraph over the limit, so refused starts are covered
        // too. The others have 0 to 39 pieces and may be empty.
        const std::string before = pick(10) == 0 ? std::string(4100, 'a') : words(pick(40));
        const std::string answer = words(pick(12));
        // 0 and 1 make the editor throw, 2 returns the text unchanged, and 3 to 5 give the random
        // answer, which can be empty.
        const int failure = int(pick(6));
        r.answer = [&](const EditParagraph& p) -> std::string {
            if (failure == 0) throw ParagraphEditError::invalidResult();
            if (failure == 1) throw std::runtime_error("reset");
            if (failure == 2) return p.original;
            return answer;
        };
        r.compose(before, words(pick(4)));
        // Casts 0 to 2 straight to the action, so a change to that enumeration changes which
        // actions are tried.
        r.press(static_cast<CandidateAIAction>(pick(3)));
        // Half of the editor's delay, so the change below falls in the middle of a run if one was
        // started.
        r.services->mainLoop().advance(1);
        switch (pick(6)) {
            // The + 1 allows the caret at the very end and keeps pick() valid for an empty
            // document. The place may be between the two halves of an emoji.
            case 0: r.text->select({int64_t(pick(size_t(r.text->length()) + 1)), 0}); break;
            case 1: r.text->setText(words(pick(20))); break;
            case 2: r.field->unreadable = true; break;
            // Keeps half of the units, which can also split an emoji, so what is read back may
            // differ from what was given.
            case 3: r.field->rewriteInsert = [](const std::u16string& t) { return t.substr(0, t.size() / 2); }; break;
            case 4: r.type("<Escape>"); break;
            default: break;
        }
        // Covers both the editor's delay and the time after which a run is given up, so no run may
        // be left afterwards.
        r.services->mainLoop().advance(40);
        EXPECT_FALSE(r.controller().isParagraphActionRunning());
        EXPECT_FALSE(r.controller().voiceState().paragraphEditRunning);
        // At most one and not exactly one, because a run cancelled by Escape says nothing.
        EXPECT_LE(r.toasts().size(), 1u);
        EXPECT_LE(r.asked.size(), 1u);
        const bool shown = std::any_of(r.services->log.begin(), r.services->log.end(),
                                       [](const std::string& l) { return l.starts_with("showParagraphProgress"); });
        // A refused start never shows the progress, so there is nothing to take down. Once shown,
        // it must go exactly once, however the run ended.
        if (shown) {
            EXPECT_EQ(std::count(r.services->log.begin(), r.services->log.end(), "hideParagraphProgress"), 1);
        }
    }
}

}  // namespace
}  // namespace pinloom::testing

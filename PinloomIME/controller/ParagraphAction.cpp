// Paragraph editing: a long press of a candidate that carries an AI action sends the paragraph that
// ends at the composition to the editor, shows the progress at the caret and, when the answer comes
// back and nothing moved meanwhile, replaces the paragraph with it. A correction is also learned into
// the personal dictionary, but only once the written text was read back unchanged.
#include "PinloomIME/controller/ParagraphAction.h"

#include "PinloomVoice/paragraph/GeminiParagraphEditor.h"
#include "PinloomVoice/paragraph/GeminiRest.h"
#include "PinloomVoice/paragraph/ParagraphChange.h"
#include "PinloomVoice/paragraph/ParagraphEditError.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <exception>

namespace pinloom {

using imk::Range;

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("paragraph-edit");
    return log;
}

constexpr double kStartMessageSeconds = 2.2;
constexpr double kResultMessageSeconds = 1.8;
constexpr double kSuccessMessageSeconds = 0.8;
// One unit more than a paragraph may hold, so a paragraph without a line break among the units read
// is seen as too long instead of being cut.
constexpr int64_t kParagraphReadLimit = static_cast<int64_t>(EditParagraph::limit) + 1;
// The editor keeps its own time limit; this one ends the wait even for an editor that does not.
constexpr double kParagraphTimeLimit = GeminiParagraphEditor::timeoutSeconds + 5;

constexpr const char* kPositionChanged = "输入位置已变化，已取消";

}  // namespace

// Everything one paragraph action needs after its start, captured before the composition is
// removed; the controller is found again by its id after every wait.
struct PinloomInputController::ParagraphAction::Run {
    // Weak, like the client below, because a run can outlive both: the background work and its
    // completion share ownership of the run.
    std::weak_ptr<ControllerEnvironment> services;
    platform::Uuid sessionID;
    std::weak_ptr<imk::TextClient> client;
    imk::Rect caret;
    EditParagraph paragraph;
    CandidateAIAction action = CandidateAIAction::polish;
    ParagraphLearning learning;
    // Offsets and lengths are in UTF-16 units, as the client counts them. The range covers the
    // original paragraph, and the expected selection is the empty caret at its end.
    int64_t start = 0;
    Range range;
    Range expectedSelection;
    ParagraphEditor editor;
    std::stop_source stop;
    platform::MainLoop::Handle timeLimit;
    // Set once the run has shown its outcome (or was cancelled); later news of it is dropped.
    bool ended = false;
    // Handed from the editor's thread back to the main loop.
    std::optional<ParagraphChange> change;
    // Whatever the background work threw, kept so that reportFailure() can rethrow it on the main
    // loop.
    std::exception_ptr failure;

    // Differs from ended: a run that finished normally has ended without a stop request, and
    // finish() relies on that difference.
    bool cancelled() const { return stop.stop_requested(); }
};

void PinloomInputController::ParagraphAction::showMessage(const std::string& text, const imk::Rect& near,
                                                          double seconds) {
    c_.services_->toastHUD().show(text, near, seconds);
}

// Every check up to cancel(false) leaves the composition and a running edit untouched. Conditions
// the user can act on are answered with a message, the others end silently.
void PinloomInputController::ParagraphAction::start(CandidateAIAction action, const CandidateItem& candidate,
                                                    imk::TextClient& client) {
    if (!context_.session) return;
    const auto active = context_.activeClient.lock();
    if (!active || active.get() != &client) return;
    // The candidate was captured when the key went down, so it must still be on offer, either in
    // the session's list or on the open length page.
    const CandidateBarSnapshot snapshot = context_.session->currentSnapshot();
    auto contains = [&](const std::vector<CandidateItem>& items) {
        return std::find(items.begin(), items.end(), candidate) != items.end();
    };
    const auto& page = context_.candidates->lengthPage();
    if (!contains(snapshot.allCandidates) && !(page && contains(page->items))) return;
    if (context_.isEnglishMode || c_.isOwnDictationActive()) return;

    const imk::Rect caret = client.lineHeightRectangle(0);
    auto refuse = [&](const std::string& text) { showMessage(text, caret, kStartMessageSeconds); };
    if (c_.services_->desktopInput().secureInputEnabled()) return refuse("安全输入已开启，无法使用 AI");
    if (!context_.compositionStart || !snapshot.selectedSegments.empty()) return refuse("请将光标放在要处理的段落末尾");
    // The marked text must begin exactly where the composition did, since that offset becomes the
    // paragraph's end; an empty or displaced mark gives no reliable place to edit.
    const Range marked = client.markedRange();
    if (!marked.found() || marked.location != *context_.compositionStart || marked.length < 1 ||
        client.selectedRange().length != 0)
        return refuse("无法确认当前输入位置");
    // Taken now: removing the composition below clears the controller's own copy.
    const int64_t anchor = *context_.compositionStart;
    if (anchor <= 0) return refuse("光标前没有可处理的文字");
    // Limits the read to what exists before the caret: with the anchor at 12, n is at most 12 and
    // the read never begins below 0.
    const int64_t n = std::min(anchor, kParagraphReadLimit);
    const auto before = c_.clientText({anchor - n, n}, client);
    if (!before) return refuse("当前应用未提供光标前的文字");
    EditParagraph paragraph;
    try {
        // A text that cannot be edited as a paragraph is refused by exception, and the error's own
        // message is shown.
        paragraph = EditParagraph(unicode::fromUtf16(*before));
    } catch (const ParagraphEditError& error) {
        return refuse(std::string(error.message()));
    } catch (const std::exception&) {
        return refuse("无法读取文字");
    }

    // Takes down an earlier run but keeps the learning receipts, which the next statement still
    // has to read.
    cancel(false);
    // The receipts describe the paragraph only when they end where the composition began.
    const ParagraphLearning learning = context_.learningCaret == anchor ? learning_ : ParagraphLearning{};

    // The typed keys give way to the edit: the marked text leaves the client.
    c_.resetComposition();
    context_.wasExpandedBeforeChoiceList = false;
    // Drawing an empty snapshot takes the marked text out of the client, so the caret should fall
    // back to the anchor.
    c_.renderMarkedText(CandidateBarSnapshot::empty().composingText, client);
    c_.syncCandidateList(CandidateBarSnapshot::empty(), client, false);

    const std::u16string original = unicode::toUtf16(paragraph.original);
    const auto length = static_cast<int64_t>(original.size());
    // With the anchor at 42 and a paragraph of 12 units, the range is {30, 12} and the expected
    // selection {42, 0}.
    const Range range{anchor - length, length};
    const Range expectedSelection{anchor, 0};
    // The client may not have removed the marked text as expected, and then the offsets would
    // point at other text. The composition is already gone here, so this refusal does not bring it
    // back.
    if (client.selectedRange() != expectedSelection || c_.clientText(range, client) != original)
        return refuse(kPositionChanged);

    auto run = std::make_shared<Run>();
    run->services = c_.services_;
    run->sessionID = context_.candidateSessionID;
    run->client = active;
    run->caret = caret;
    run->paragraph = std::move(paragraph);
    run->action = action;
    run->learning = learning;
    run->start = range.location;
    run->range = range;
    run->expectedSelection = expectedSelection;
    run->editor = c_.paragraphEditor;
    // An editor set on the controller takes precedence. The fallback looks the environment up at
    // call time and, when it is gone, throws the cancellation that reportFailure() passes over in
    // silence.
    if (!run->editor) {
        run->editor = [services = std::weak_ptr<ControllerEnvironment>(c_.services_)](
                          const EditParagraph& text, CandidateAIAction kind, std::stop_token stop) -> std::string {
            const auto owner = services.lock();
            if (!owner) throw GeminiCancelled();
            return owner->paragraphEditing().editParagraph(text, kind, std::move(stop));
        };
    }

    c_.services_->paragraphEditing().showParagraphProgress(progressTitle(action), caret);
    // Set together with the running flag; finish() and cancel() clear both again.
    task_ = run;
    context_.voice.paragraphEditRunning = true;
    // The run owns this timer's handle, so the timer refers to the run weakly; a strong reference
    // would tie the two together in a cycle.
    run->timeLimit = c_.services_->mainLoop().postAfter(kParagraphTimeLimit, [weak = std::weak_ptr<Run>(run)] {
        const auto late = weak.lock();
        if (!late || late->ended) return;
        logger().warning("a paragraph edit ran out of time");
        if (const auto services = late->services.lock())
            services->toastHUD().show(std::string(ParagraphEditError::message(ParagraphEditError::Case::unavailable)),
                                      late->caret, kResultMessageSeconds);
        // The order matters: finish() leaves the progress display and task_ alone once a stop is
        // requested, so requesting it first would leave the progress showing and the running flag
        // set.
        finish(*late);
        late->stop.request_stop();
    });
    // The edit begins in a later turn of the main loop, which is why runEdit() checks again for a
    // cancellation and for the controller.
    c_.services_->mainLoop().post([run] { runEdit(run); });
}

void PinloomInputController::ParagraphAction::runEdit(const std::shared_ptr<Run>& run) {
    const auto services = run->services.lock();
    if (run->cancelled() || !services || !services->controllerForCandidateSession(run->sessionID)) {
        finish(*run);
        return;
    }
    // The first function runs in the background and writes only change or failure; the second
    // hands the run to complete(), which reads them. Both hold the run strongly, so it lives until
    // the outcome is handled.
    services->paragraphEditing().runInBackground(
        [run, editor = run->editor, token = run->stop.get_token()] {
            try {
                // Adds the stop token to the editor call, since the editor type that prepare()
                // takes has only the paragraph and the action.
                const ParagraphChange::Editor bound = [&editor, token](const EditParagraph& paragraph,
                                                                       CandidateAIAction action) {
                    return editor(paragraph, action, token);
                };
                run->change =
                    ParagraphChange::prepare(run->paragraph, run->action, run->learning, run->start, bound, token);
            } catch (...) {
                // Every exception is caught and carried over instead of leaving the background
                // function.
                run->failure = std::current_exception();
            }
        },
        [run] { complete(run); });
}

// A run that timed out or was cancelled has already ended, so its late answer neither changes text
// nor shows a message.
void PinloomInputController::ParagraphAction::complete(const std::shared_ptr<Run>& run) {
    if (run->ended) return;
    // Applied before finish(), while the run still counts as the current task.
    if (run->change) applyChange(*run);
    else reportFailure(*run);
    finish(*run);
}

void PinloomInputController::ParagraphAction::applyChange(Run& run) {
    if (run.cancelled()) return;
    const auto services = run.services.lock();
    if (!services) return;
    auto message = [&](const std::string& text, double seconds) {
        services->toastHUD().show(text, run.caret, seconds);
    };
    PinloomInputController* controller = services->controllerForCandidateSession(run.sessionID);
    const auto client = run.client.lock();
    const std::u16string original = unicode::toUtf16(run.paragraph.original);
    // All of it must still hold as at the start: same field active, no secure input, nothing being
    // composed, caret at the paragraph's end and the original text in place. The pointer tests
    // come first because the later ones dereference them.
    const bool unchanged = controller && client && controller->context_.activeClient.lock() == client &&
                           !services->desktopInput().secureInputEnabled() && controller->context_.session &&
                           controller->context_.session->currentSnapshot().composingText.empty() &&
                           client->selectedRange() == run.expectedSelection && client->markedRange().length == 0 &&
                           clientText(run.range, *client) == original;
    if (!unchanged) return message(kPositionChanged, kResultMessageSeconds);

    const ParagraphChange& change = *run.change;
    // An answer equal to the original is reported as such; nothing is written and no correction is
    // learned.
    if (change.text == run.paragraph.original)
        return message(std::string(unchangedMessage(run.action)), kResultMessageSeconds);

    // The receipts point into the text that is about to go.
    controller->paragraph_->resetLearning();
    const std::u16string written = unicode::toUtf16(change.text);
    // Replaces the whole original range, whose length may differ from that of the new text.
    client->insertText(written, run.range);
    controller->context_.lastInsertedText = change.text;
    // Uses the new length: a paragraph at 30 rewritten to 15 units is read back from {30, 15}. An
    // application that altered or ignored the insertion fails the comparison, and the dictionary
    // stays as it was.
    const Range readBack{run.start, static_cast<int64_t>(written.size())};
    if (clientText(readBack, *client) != written) return message("无法确认写入，未调整词库", kResultMessageSeconds);

    if (!change.events.empty()) {
        try {
            // A failure to learn does not undo the text; it is logged and the user is told that
            // only the dictionary was not saved.
            controller->context_.session->applyCorrection(change.events);
        } catch (const std::exception& error) {
            logger().error(std::string("a paragraph correction could not be learned: ") + error.what());
            return message("文字已修改，词库未能保存", kResultMessageSeconds);
        }
        // An injected session's corrections are not announced to the shared personal dictionary.
        if (!controller->context_.usesInjectedSession) services->personalDictionary().personalDictionaryChanged();
    }
    message(title(run.action) + "完成", kSuccessMessageSeconds);
}

// Starts from the general message, which only a ParagraphEditError replaces with its own. Other
// exceptions are logged and shown under the general one, and a cancellation shows nothing.
void PinloomInputController::ParagraphAction::reportFailure(Run& run) {
    if (run.cancelled()) return;
    const auto services = run.services.lock();
    if (!services) return;
    std::string text(ParagraphEditError::message(ParagraphEditError::Case::unavailable));
    try {
        if (run.failure) std::rethrow_exception(run.failure);
    } catch (const ParagraphEditError& error) {
        text = std::string(error.message());
    } catch (const GeminiCancelled&) {
        return;
    } catch (const std::exception& error) {
        logger().warning(std::string("a paragraph edit failed: ") + error.what());
    } catch (...) {
        logger().warning("a paragraph edit failed");
    }
    services->toastHUD().show(text, run.caret, kResultMessageSeconds);
}

// Safe to call repeatedly, since ended lets only the first call through. The display and the
// controller's state are then released unless the run was cancelled.
void PinloomInputController::ParagraphAction::finish(Run& run) {
    if (run.ended) return;
    run.ended = true;
    run.timeLimit.cancel();
    // A cancelled run was taken down by whoever cancelled it.
    if (run.cancelled()) return;
    const auto services = run.services.lock();
    if (!services) return;
    services->paragraphEditing().hideParagraphProgress();
    PinloomInputController* controller = services->controllerForCandidateSession(run.sessionID);
    // The controller may hold a different run by now; only the run that is still its task may
    // clear the task and the flag.
    if (controller && controller->paragraph_->task_.get() == &run) {
        controller->paragraph_->task_.reset();
        controller->context_.voice.paragraphEditRunning = false;
    }
}

void PinloomInputController::ParagraphAction::cancel(bool resetLearning) {
    // The run leaves task_ first and is marked ended before the stop request, so the timer and
    // complete() both ignore it from here on. The progress is hidden here because finish() returns
    // at once for an ended run.
    if (const auto run = std::move(task_)) {
        task_.reset();
        run->ended = true;
        run->timeLimit.cancel();
        run->stop.request_stop();
        c_.services_->paragraphEditing().hideParagraphProgress();
    }
    // Cleared even when no run was there.
    context_.voice.paragraphEditRunning = false;
    if (resetLearning) this->resetLearning();
}

// Both go together, because the caret says where the text described by the receipts ends.
void PinloomInputController::ParagraphAction::resetLearning() {
    context_.learningCaret.reset();
    learning_ = ParagraphLearning{};
}

void PinloomInputController::ParagraphAction::recordLearning(const CommitResult& result,
                                                             std::optional<int64_t> location) {
    // A result without committed text leaves the receipts as they are.
    if (!result.committedText) return;
    // Receipts need the place the composition really began; and nothing typed under secure input is
    // kept.
    if (!location || *location == imk::kNotFound || *location < 0 ||
        c_.services_->desktopInput().secureInputEnabled()) {
        resetLearning();
        return;
    }
    // A commit somewhere else starts a new paragraph of receipts.
    if (context_.learningCaret != *location) learning_ = ParagraphLearning{};
    // Receipts accumulate only over adjoining commits. After 3 units committed at 10 the learning
    // caret is 13: a commit at 13 continues the receipts, one at 20 starts them afresh.
    learning_.record(result.learnedWords, *result.committedText, *location);
    // Counted in UTF-16 units to match the client's offsets; a character outside the basic plane
    // counts as two.
    context_.learningCaret = *location + static_cast<int64_t>(unicode::utf16Length(*result.committedText));
    context_.learningClickCount = c_.services_->desktopInput().leftMouseClickCount();
}

// --- the controller's paragraph functions

void PinloomInputController::startParagraphAction(CandidateAIAction action, const CandidateItem& candidate,
                                                  imk::TextClient& client) {
    paragraph_->start(action, candidate, client);
}

void PinloomInputController::cancelParagraphEdit(bool resetLearning) { paragraph_->cancel(resetLearning); }

bool PinloomInputController::isParagraphActionRunning() const { return paragraph_->isRunning(); }

const ParagraphLearning& PinloomInputController::paragraphLearning() const { return paragraph_->learning(); }

void PinloomInputController::resetParagraphLearning() { paragraph_->resetLearning(); }

void PinloomInputController::recordParagraphLearning(const CommitResult& result, std::optional<int64_t> location) {
    paragraph_->recordLearning(result, location);
}

}  // namespace pinloom

#include "PinloomIME/controller/ControllerServices.h"

#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/imk/KeyEvent.h"
#include "PinloomVoice/paragraph/ParagraphEditError.h"

#include <sstream>

namespace pinloom {

namespace {

std::string describeRect(const std::optional<imk::Rect>& rect) {
    if (!rect) return "no rectangle";
    std::ostringstream out;
    out << "(" << rect->x << ", " << rect->y << ", " << rect->width << ", " << rect->height << ")";
    return out.str();
}

}  // namespace

SimulatedControllerServices::SimulatedControllerServices(SessionFactory makeSessions, platform::MainLoop* loop)
    : makeSessions_(std::move(makeSessions)) {
    if (!loop) {
        ownLoop_ = platform::MainLoop::deterministic();
        loop = ownLoop_.get();
    }
    loop_ = loop;
}

std::unique_ptr<MacInputSession> SimulatedControllerServices::makeSession(std::unique_ptr<MacInputSession> previous) {
    if (previous && !engineChanged) return previous;
    if (!makeSessions_) return previous;
    log.push_back("makeSession");
    return makeSessions_();
}

void ControllerServices::registerController(PinloomInputController& controller) {
    controllers_[controller.candidateSessionID()] = &controller;
}

void ControllerServices::unregisterController(PinloomInputController& controller) {
    const auto found = controllers_.find(controller.candidateSessionID());
    if (found != controllers_.end() && found->second == &controller) controllers_.erase(found);
}

PinloomInputController* ControllerServices::controllerForCandidateSession(const platform::Uuid& id) const {
    const auto found = controllers_.find(id);
    return found == controllers_.end() ? nullptr : found->second;
}

std::optional<bool> SimulatedControllerServices::rememberedEnglishMode(const std::string& bundleIdentifier) {
    if (languageMemory) return languageMemory->preferredMode(bundleIdentifier, loop_->clock()->wallSeconds());
    const auto found = rememberedModes.find(bundleIdentifier);
    if (found == rememberedModes.end()) return std::nullopt;
    return found->second;
}

void SimulatedControllerServices::recordEnglishMode(const std::optional<std::string>& bundleIdentifier,
                                                    bool isEnglish) {
    if (languageMemory) languageMemory->recordMode(isEnglish, bundleIdentifier, loop_->clock()->wallSeconds());
    else if (bundleIdentifier) rememberedModes[*bundleIdentifier] = isEnglish;
    log.push_back("recordEnglishMode " + bundleIdentifier.value_or("(none)") + (isEnglish ? " english" : " chinese"));
}

void SimulatedControllerServices::postLeftArrow(const std::string& bundleIdentifier) {
    if (!eventPoster.canPostEvents()) return;
    if (workspace.frontmostBundleIdentifier() != bundleIdentifier) return;
    eventPoster.postKey(bundleIdentifier, imk::KeyCode::leftArrow, true);
    eventPoster.postKey(bundleIdentifier, imk::KeyCode::leftArrow, false);
}

void SimulatedControllerServices::setDictationStandbyOwner(std::optional<platform::Uuid> owner) {
    standbyOwner = owner;
}

void SimulatedControllerServices::clearDictationRecovery() {
    recoverableDictation = false;
    log.push_back("clearDictationRecovery");
}

void SimulatedControllerServices::startDictation(const platform::Uuid& owner, bool handsFree) {
    dictationOwner = owner;
    log.push_back(std::string("startDictation") + (handsFree ? " hands-free" : ""));
}

void SimulatedControllerServices::finishDictation(DictationFinish how) {
    static const char* const names[] = {"keepForReview", "cancel", "commit"};
    log.push_back(std::string("finishDictation ") + names[static_cast<int>(how)]);
    dictationOwner.reset();
}

void SimulatedControllerServices::endVoiceEditTracking(const platform::Uuid&, bool) {
    log.push_back("endVoiceEditTracking");
}

void SimulatedControllerServices::pressReviewKey(const std::string& name) { log.push_back("pressReviewKey " + name); }

std::optional<ClipboardWordDraft> SimulatedControllerServices::clipboardDraft() {
    if (!clipboard) return draft;
    const auto parsed = clipboard->refreshClipboardDraft();
    if (!parsed) return std::nullopt;
    return ClipboardWordDraft{parsed->text, parsed->displayReading()};
}

void SimulatedControllerServices::quickAddFromClipboard(imk::Rect near) {
    log.push_back("quickAddFromClipboard at " + describeRect(near));
    if (clipboard) {
        clipboard->quickAddFromClipboard(near, [this](const std::string& text, std::optional<imk::Rect> at,
                                                      double seconds) { toasts_.show(text, at, seconds); });
    }
}

bool SimulatedControllerServices::clipboardAutoCollectEnabled() const {
    return clipboard ? clipboard->isAutoCollectEnabled() : autoCollect;
}

void SimulatedControllerServices::setClipboardAutoCollectEnabled(bool enabled) {
    if (clipboard) clipboard->setAutoCollectEnabled(enabled);
    else autoCollect = enabled;
    log.push_back(std::string("setClipboardAutoCollectEnabled ") + (enabled ? "true" : "false"));
}

void SimulatedControllerServices::syncNow(bool showingToast) {
    log.push_back(std::string("syncNow") + (showingToast ? " showing toast" : ""));
}


// Paragraph editing and sentence re-ranking.

void SimulatedControllerServices::runInBackground(std::function<void()> work, std::function<void()> done) {
    loop_->postAfter(backgroundDelay, [work = std::move(work), done = std::move(done)] {
        work();
        done();
    });
}

std::string SimulatedControllerServices::editParagraph(const EditParagraph& paragraph, CandidateAIAction action,
                                                       std::stop_token stop) {
    if (!paragraphEditor) throw ParagraphEditError::unavailable();
    return paragraphEditor(paragraph, action, std::move(stop));
}

void SimulatedControllerServices::showParagraphProgress(const std::string& title, const imk::Rect& near) {
    log.push_back("showParagraphProgress \"" + title + "\" at " + describeRect(near));
}

void SimulatedControllerServices::rankSentence(const SentenceRankingRequest& request, RankingCancellation cancellation,
                                               RankingReply reply) {
    if (!ranker) return reply(std::nullopt);
    ranker(request, std::move(cancellation), std::move(reply));
}

std::shared_ptr<RankingExecutor> SimulatedControllerServices::rankingExecutor() {
    if (!rankingExecutor_) rankingExecutor_ = RankingExecutor::on(*loop_);
    return rankingExecutor_;
}

}  // namespace pinloom

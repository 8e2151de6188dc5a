#include "PinloomIME/controller/ControllerServices.h"

#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/imk/KeyEvent.h"

namespace pinloom {

SimulatedControllerServices::SimulatedControllerServices(SessionFactory makeSessions, platform::MainLoop* loop)
    : makeSessions_(std::move(makeSessions)),
      ownLoop_(loop ? nullptr : platform::MainLoop::deterministic()),
      loop_(loop ? loop : ownLoop_.get()) {}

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

bool SimulatedControllerServices::PlayedDesktop::postKey(const std::string& bundleIdentifier, uint16_t keyCode) {
    if (!services_.eventPoster.canPostEvents()) return false;
    if (services_.workspace.frontmostBundleIdentifier() != bundleIdentifier) return false;
    services_.eventPoster.postKey(bundleIdentifier, keyCode, true);
    services_.eventPoster.postKey(bundleIdentifier, keyCode, false);
    return true;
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

}  // namespace pinloom

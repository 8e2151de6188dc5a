/*
 * Keeps the registry that leads from a candidate session to its controller, and implements the
 * simulated services for sessions, language modes and key posting. The simulated calls work on
 * fields a test can set beforehand, and creating a session or recording a mode also adds a line to
 * `log`.
 */
#include "PinloomIME/controller/ControllerServices.h"

#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/imk/KeyEvent.h"

namespace pinloom {

SimulatedControllerServices::SimulatedControllerServices(SessionFactory makeSessions, platform::MainLoop* loop)
    : makeSessions_(std::move(makeSessions)),
      ownLoop_(loop ? nullptr : platform::MainLoop::deterministic()),
      loop_(loop ? loop : ownLoop_.get()) {
    // Uses the resolved `loop_`, since the `loop` argument may be null.
    playedDictation = std::make_shared<SimulatedDictationLink>(*loop_);
}

std::unique_ptr<MacInputSession> SimulatedControllerServices::makeSession(std::unique_ptr<MacInputSession> previous) {
    // Reuse adds no log line, so "makeSession" entries count the factory calls.
    if (previous && !engineChanged) return previous;
    if (!makeSessions_) return previous;
    log.push_back("makeSession");
    return makeSessions_();
}

void ControllerServices::registerController(PinloomInputController& controller) {
    // Stores a bare pointer under the controller's current id; the controller must unregister
    // under that same id before it is destroyed.
    controllers_[controller.candidateSessionID()] = &controller;
}

void ControllerServices::unregisterController(PinloomInputController& controller) {
    const auto found = controllers_.find(controller.candidateSessionID());
    // Erases only the caller's own entry, leaving a newer controller with the same id in place.
    if (found != controllers_.end() && found->second == &controller) controllers_.erase(found);
}

PinloomInputController* ControllerServices::controllerForCandidateSession(const platform::Uuid& id) const {
    const auto found = controllers_.find(id);
    return found == controllers_.end() ? nullptr : found->second;
}

std::optional<bool> SimulatedControllerServices::rememberedEnglishMode(const std::string& bundleIdentifier) {
    // With a store set, its answer is final and `rememberedModes` is not consulted.
    if (languageMemory) return languageMemory->preferredMode(bundleIdentifier, loop_->clock()->wallSeconds());
    const auto found = rememberedModes.find(bundleIdentifier);
    if (found == rememberedModes.end()) return std::nullopt;
    return found->second;
}

void SimulatedControllerServices::recordEnglishMode(const std::optional<std::string>& bundleIdentifier,
                                                    bool isEnglish) {
    // The store also receives a missing bundle identifier, while the map skips it.
    if (languageMemory) languageMemory->recordMode(isEnglish, bundleIdentifier, loop_->clock()->wallSeconds());
    else if (bundleIdentifier) rememberedModes[*bundleIdentifier] = isEnglish;
    log.push_back("recordEnglishMode " + bundleIdentifier.value_or("(none)") + (isEnglish ? " english" : " chinese"));
}

bool SimulatedControllerServices::PlayedDesktop::postKey(const std::string& bundleIdentifier, uint16_t keyCode) {
    if (!services_.eventPoster.canPostEvents()) return false;
    if (services_.workspace.frontmostBundleIdentifier() != bundleIdentifier) return false;
    // Press, then release, so a posted key is not left held.
    services_.eventPoster.postKey(bundleIdentifier, keyCode, true);
    services_.eventPoster.postKey(bundleIdentifier, keyCode, false);
    return true;
}


}  // namespace pinloom

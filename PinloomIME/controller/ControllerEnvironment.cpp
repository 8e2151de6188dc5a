/*
 * Checks and holds the services a controller runs on, maps candidate sessions to their live
 * controllers, and supplies an in-memory environment that logs session creation and language-mode
 * changes. The simulator hands its base a table of pointers and callbacks into itself, so a call
 * on the base ends in the simulator's own state. That wiring depends on construction order: the
 * main loop first, then the base with its table, then the members the table points to.
 */
#include "PinloomIME/controller/ControllerEnvironment.h"

#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/imk/KeyEvent.h"

#include <stdexcept>

namespace pinloom {

ControllerEnvironment::ControllerEnvironment(Services services) : services_(std::move(services)) {
    const Services& s = services_;
    // An empty std::function tests false just as a null pointer does, so one condition covers both
    // kinds of service and the accessors can dereference or call without checking again.
    if (!s.mainLoop || !s.sessions || !s.rememberedEnglishMode || !s.recordEnglishMode || !s.candidatePanel ||
        !s.toastHUD || !s.desktopInput || !s.dictation || !s.personalDictionary || !s.menuServices ||
        !s.sentenceRanking || !s.paragraphEditing || !s.halfWidthPunctuationAfterAlnum || !s.candidateFilterKeys)
        throw std::invalid_argument("the controllers' environment lacks a service");
}

imk::Rect ControllerEnvironment::screenFrame(double x, double y) const {
    // The screen lookup is the one optional service; without it every point gets the same frame.
    if (services_.screenFrame) return services_.screenFrame(x, y);
    return {0, 0, 1440, 900};
}

// Exactly one source is used: a given loop leaves `ownLoop` null and stays the caller's to keep
// alive, otherwise `loop` points into `ownLoop`. `ownLoop` has to be initialised first, as its
// declaration order ensures.
SimulatedMainLoop::SimulatedMainLoop(platform::MainLoop* given)
    : ownLoop(given ? nullptr : platform::MainLoop::deterministic()), loop(given ? given : ownLoop.get()) {}

SimulatedControllerEnvironment::SimulatedControllerEnvironment(SessionFactory makeSessions, platform::MainLoop* loop)
    : SimulatedMainLoop(loop), ControllerEnvironment(played(*this)), makeSessions_(std::move(makeSessions)) {
    // The parameter `loop` hides the base's member and may be null; the qualified name reaches the
    // loop already chosen.
    playedDictation = std::make_shared<SimulatedDictationLink>(*SimulatedMainLoop::loop);
}

// The environment's services are the simulator's own members, not made yet when this runs: only
// their places are taken here.
ControllerEnvironment::Services SimulatedControllerEnvironment::played(SimulatedControllerEnvironment& self) {
    Services services;
    // Unlike the members below, this pointer is read now, which works because the main loop base
    // is already built.
    services.mainLoop = static_cast<SimulatedMainLoop&>(self).loop;
    services.sessions = [&self](std::unique_ptr<MacInputSession> previous) {
        return self.session(std::move(previous));
    };
    services.rememberedEnglishMode = [&self](const std::string& bundleIdentifier) {
        return self.remembered(bundleIdentifier);
    };
    services.recordEnglishMode = [&self](const std::optional<std::string>& bundleIdentifier, bool isEnglish) {
        self.remember(bundleIdentifier, isEnglish);
    };
    services.candidatePanel = &self.candidatePanel_;
    services.toastHUD = &self.toasts_;
    services.desktopInput = &self.desktop_;
    // The link is chosen at each call, so a `dictationLink` set after construction takes over from
    // the next request.
    services.dictation = [&self]() -> std::shared_ptr<DictationLink> {
        if (self.dictationLink) return self.dictationLink;
        return self.playedDictation;
    };
    services.personalDictionary = &self.dictionary_;
    services.menuServices = &self.menu_;
    services.sentenceRanking = &self.ranking_;
    services.paragraphEditing = &self.paragraphs_;
    services.screenFrame = [&self](double, double) { return self.screen; };
    services.halfWidthPunctuationAfterAlnum = [&self] { return self.halfWidthAfterAlnum; };
    services.candidateFilterKeys = [&self] { return self.filterKeys; };
    return services;
}

std::unique_ptr<MacInputSession> SimulatedControllerEnvironment::session(std::unique_ptr<MacInputSession> previous) {
    // An engine change alone does not drop a session: with no factory, `previous` comes back even
    // then, and may be null.
    if (previous && !engineChanged) return previous;
    if (!makeSessions_) return previous;
    log.push_back("makeSession");
    return makeSessions_();
}

void ControllerEnvironment::registerController(PinloomInputController& controller) {
    controllers_[controller.candidateSessionID()] = &controller;
}

void ControllerEnvironment::unregisterController(PinloomInputController& controller) {
    const auto found = controllers_.find(controller.candidateSessionID());
    // A later controller registered under the same id replaces the entry; comparing the pointer
    // keeps the earlier one's departure from removing it.
    if (found != controllers_.end() && found->second == &controller) controllers_.erase(found);
}

PinloomInputController* ControllerEnvironment::controllerForCandidateSession(const platform::Uuid& id) const {
    const auto found = controllers_.find(id);
    return found == controllers_.end() ? nullptr : found->second;
}

std::optional<bool> SimulatedControllerEnvironment::remembered(const std::string& bundleIdentifier) {
    if (languageMemory)
        return languageMemory->preferredMode(bundleIdentifier, SimulatedMainLoop::loop->clock()->wallSeconds());
    const auto found = rememberedModes.find(bundleIdentifier);
    // No entry is distinct from a stored false, which means the application was last left in
    // Chinese.
    if (found == rememberedModes.end()) return std::nullopt;
    return found->second;
}

void SimulatedControllerEnvironment::remember(const std::optional<std::string>& bundleIdentifier, bool isEnglish) {
    if (languageMemory)
        languageMemory->recordMode(isEnglish, bundleIdentifier, SimulatedMainLoop::loop->clock()->wallSeconds());
    else if (bundleIdentifier) rememberedModes[*bundleIdentifier] = isEnglish;
    // Logged even when the map stored nothing: no bundle identifier and true give
    // "recordEnglishMode (none) english".
    log.push_back("recordEnglishMode " + bundleIdentifier.value_or("(none)") + (isEnglish ? " english" : " chinese"));
}

bool SimulatedControllerEnvironment::PlayedDesktop::postKey(const std::string& bundleIdentifier, uint16_t keyCode) {
    // Both refusals come before any event, so a false result means that neither the press nor the
    // release was posted.
    if (!services_.eventPoster.canPostEvents()) return false;
    if (services_.workspace.frontmostBundleIdentifier() != bundleIdentifier) return false;
    services_.eventPoster.postKey(bundleIdentifier, keyCode, true);
    services_.eventPoster.postKey(bundleIdentifier, keyCode, false);
    return true;
}

}  // namespace pinloom

/*
 * Keeps the state of the simulated desktop services in memory, where a test can read it back, and
 * calls handlers directly before the triggering call returns.
 */
#include "platform/HostServices.h"

namespace pinloom::platform {

void SimulatedPasteboard::setString(const std::string& text) {
    text_ = text;
    ++changeCount_;
}

// The count rises although no text is left, so a reader comparing counts still sees the change.
void SimulatedPasteboard::setNonText() {
    text_.reset();
    ++changeCount_;
}

bool SimulatedWorkspace::openURL(const std::string& url) {
    if (!opensURLs_) return false;
    openedURLs_.push_back(url);
    return true;
}

Workspace::ObserverID SimulatedWorkspace::observePower(std::function<void(PowerEvent)> handler) {
    const ObserverID id = nextID_++;
    observers_[id] = std::move(handler);
    return id;
}

void SimulatedWorkspace::post(PowerEvent event) {
    // A handler may remove observers (itself included): walk a copy.
    const auto observers = observers_;
    // An observer removed by an earlier handler in this round is skipped; one added during it
    // waits for the next event.
    for (const auto& [id, handler] : observers)
        if (observers_.count(id) && handler) handler(event);
}

bool SimulatedEventPoster::postKey(const std::string& bundleIdentifier, uint16_t keyCode, bool keyDown) {
    if (!allowed_) return false;
    posted_.push_back({bundleIdentifier, keyCode, keyDown});
    if (deliver_) deliver_(posted_.back());
    return true;
}

}  // namespace pinloom::platform

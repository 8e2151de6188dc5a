/*
 * Keeps or postpones what a controller asks the panel to show. In the deferred panel, present and
 * hide only overwrite one waiting request and see that one turn is posted; draw then passes that
 * request to the owned panel.
 */
#include "PinloomIME/controller/CandidatePanel.h"

namespace pinloom {

void LoggedCandidatePanel::hide() {
    shown_.reset();
    log_.push_back("hideCandidatePanel");
}

std::optional<platform::Uuid> LoggedCandidatePanel::presentingSessionID() const {
    if (!shown_) return std::nullopt;
    return shown_->sessionID;
}

std::optional<platform::Uuid> RecordingCandidatePanel::presentingSessionID() const {
    if (!shown_) return std::nullopt;
    return shown_->sessionID;
}

DeferredCandidatePanel::DeferredCandidatePanel(std::unique_ptr<CandidatePanel> drawn, platform::MainLoop& loop)
    : drawn_(std::move(drawn)), loop_(loop) {}

// The posted task captures this, so it must not outlive the panel.
DeferredCandidatePanel::~DeferredCandidatePanel() { turn_.cancel(); }

void DeferredCandidatePanel::present(CandidatePresentation presentation) {
    waiting_.emplace(std::move(presentation));
    schedule();
}

void DeferredCandidatePanel::hide() {
    // A filled outer optional with an empty inner one means hide; an empty outer one would mean
    // that nothing waits.
    waiting_.emplace(std::nullopt);
    schedule();
}

std::optional<platform::Uuid> DeferredCandidatePanel::presentingSessionID() const {
    if (!waiting_) return drawn_->presentingSessionID();
    if (!*waiting_) return std::nullopt;
    return (*waiting_)->sessionID;
}

void DeferredCandidatePanel::schedule() {
    if (turn_.isPending()) return;
    turn_ = loop_.postAfter(0, [this] { draw(); });
}

void DeferredCandidatePanel::draw() {
    turn_.cancel();
    if (!waiting_) return;
    auto request = std::move(*waiting_);
    // Emptied before the call below, so a request made during that call is kept for another turn.
    waiting_.reset();
    if (request) drawn_->present(std::move(*request));
    else drawn_->hide();
}

CandidatePanel& DeferredCandidatePanel::drawnPanelOf(CandidatePanel& panel) {
    if (auto* deferred = dynamic_cast<DeferredCandidatePanel*>(&panel)) return deferred->drawn();
    return panel;
}

}  // namespace pinloom

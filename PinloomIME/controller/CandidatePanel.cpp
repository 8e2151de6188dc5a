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

}  // namespace pinloom

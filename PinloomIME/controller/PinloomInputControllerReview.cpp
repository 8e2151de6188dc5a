// The dictation review window of the input controller. Until the window exists, a dictation the user
// asked to review is committed as shown, as if confirmed unchanged.
#include "PinloomIME/controller/PinloomInputController.h"

namespace pinloom {

void PinloomInputController::openVoiceReviewWindow(const VoiceDelivery& delivery) {
    commitVoice(delivery.review, delivery, true);
}

std::optional<VoiceReview> PinloomInputController::reviewWindowReview() const { return std::nullopt; }

}  // namespace pinloom

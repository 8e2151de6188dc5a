#include "PinloomVoice/paragraph/ParagraphChange.h"

#include "PinloomVoice/paragraph/GeminiRest.h"
#include "platform/Clock.h"

namespace pinloom {

ParagraphChange ParagraphChange::prepare(const EditParagraph& paragraph, CandidateAIAction action,
                                         const ParagraphLearning& learning, int64_t start, const Editor& editor,
                                         std::stop_token stop) {
    ParagraphChange change;
    change.text = editor(paragraph, action);
    if (stop.stop_requested()) throw GeminiCancelled();
    // Only a correction says the old words were wrong; a polish or translation says nothing of them.
    if (action == CandidateAIAction::correct) {
        change.events =
            learning.correctionEvents(paragraph, start, change.text, platform::Clock::shared()->wallSeconds());
    }
    return change;
}

}  // namespace pinloom

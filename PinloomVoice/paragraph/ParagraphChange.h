// The outcome of one paragraph edit: the replacement text and, for a correction, what the personal
// dictionary should forget and learn. The input controller runs it on its own task.
#pragma once

#include "PinloomCore/model/CandidateChoiceGroup.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"
#include "PinloomVoice/paragraph/EditParagraph.h"
#include "PinloomVoice/paragraph/ParagraphLearning.h"

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace pinloom {

struct ParagraphChange {
    using Editor = std::function<std::string(const EditParagraph&, CandidateAIAction)>;

    std::string text;  // the full replacement of the paragraph's `original`
    std::vector<UserDictDeltaEvent> events;  // empty unless the action is `correct`

    // Runs `editor` (GeminiParagraphEditor::edit) on the paragraph; its errors pass through. Throws
    // GeminiCancelled when `stop` was requested meanwhile. The events carry the shared clock's time.
    static ParagraphChange prepare(const EditParagraph& paragraph, CandidateAIAction action,
                                   const ParagraphLearning& learning, int64_t start, const Editor& editor,
                                   std::stop_token stop = {});

    bool operator==(const ParagraphChange&) const = default;
};

}  // namespace pinloom

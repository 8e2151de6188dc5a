#include "PinloomIME/controller/ParagraphEditingService.h"

#include "PinloomVoice/paragraph/ParagraphEditError.h"

#include <sstream>

namespace pinloom {

void ScriptedParagraphEditing::runInBackground(std::function<void()> work, std::function<void()> done) {
    loop_.postAfter(backgroundDelay, [work = std::move(work), done = std::move(done)] {
        work();
        done();
    });
}

std::string ScriptedParagraphEditing::editParagraph(const EditParagraph& paragraph, CandidateAIAction action,
                                                    std::stop_token stop) {
    if (!paragraphEditor) throw ParagraphEditError::unavailable();
    return paragraphEditor(paragraph, action, std::move(stop));
}

void ScriptedParagraphEditing::showParagraphProgress(const std::string& title, const imk::Rect& near) {
    std::ostringstream line;
    line << "showParagraphProgress \"" << title << "\" at (" << near.x << ", " << near.y << ", " << near.width << ", "
         << near.height << ")";
    log_.push_back(line.str());
}

}  // namespace pinloom

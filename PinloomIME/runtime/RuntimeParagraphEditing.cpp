/*
 * Runs paragraph edits off the main thread and brings their end back to it. A job gets a detached
 * thread of its own, and its completion is posted to the main loop. The edit takes its key from
 * the given store or, without one, from the editor's default, and the progress calls do nothing
 * when their callback is empty.
 */
#include "PinloomIME/runtime/RuntimeParagraphEditing.h"

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/paragraph/GeminiParagraphEditor.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "platform/Log.h"

#include <thread>

namespace pinloom {

void RuntimeParagraphEditing::runInBackground(std::function<void()> work, std::function<void()> done) {
    // Captures the loop's address rather than `this`, so a running job needs the loop alive but
    // not this object.
    std::thread([work = std::move(work), done = std::move(done), loop = &loop_]() mutable {
        try {
            work();
        } catch (const std::exception& error) {
            platform::Logger("controller").error(std::string("background work failed: ") + error.what());
        }
        // Reached after a caught failure too, so `done` must not take its call as proof that
        // `work` succeeded.
        loop->post(std::move(done));
    }).detach();
}

std::string RuntimeParagraphEditing::editParagraph(const EditParagraph& paragraph, CandidateAIAction action,
                                                   std::stop_token stop) {
    if (!keys_) return GeminiParagraphEditor::edit(paragraph, action, std::move(stop));
    // The translation settings are loaded when the editor calls the function, not when this object
    // is built.
    return GeminiParagraphEditor::edit(
        paragraph, action, *keys_, [] { return VoiceSettings::load(PinloomSharedIdentifiers::appGroupID).translation; },
        std::move(stop));
}

void RuntimeParagraphEditing::showParagraphProgress(const std::string& title, const imk::Rect& near) {
    if (progress_.show) progress_.show(title, near);
}

void RuntimeParagraphEditing::hideParagraphProgress() {
    if (progress_.hide) progress_.hide();
}

}  // namespace pinloom

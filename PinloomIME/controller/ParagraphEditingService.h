// What the controllers' paragraph actions (and other slow look-ups) reach: work away from the main
// thread, the paragraph editor, and the progress bar at the caret. The desktop host's is a thread per
// job, the text service with the key from the key store, and the voice panel's progress bar
// (`RuntimeParagraphEditing`); the terminal simulator's runs the work on its main loop a set delay
// later, plays the editor a test gives and logs the progress bar (`ScriptedParagraphEditing`), which
// the controller tests use as well.
// Main thread only, except `editParagraph`.
#pragma once

#include "PinloomIME/imk/TextClient.h"
#include "PinloomVoice/paragraph/EditParagraph.h"
#include "platform/MainLoop.h"

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace pinloom {

class ParagraphEditingService {
public:
    virtual ~ParagraphEditingService() = default;
    // Runs `work` away from the main thread, then `done` on the main loop.
    virtual void runInBackground(std::function<void()> work, std::function<void()> done) = 0;
    // One edit of the paragraph before the caret; runs off the main thread. Throws what the editor
    // throws (ParagraphEditError among them).
    virtual std::string editParagraph(const EditParagraph& paragraph, CandidateAIAction action,
                                      std::stop_token stop) = 0;
    // The progress bar of a running paragraph action at the caret, and its end.
    virtual void showParagraphProgress(const std::string& title, const imk::Rect& near) = 0;
    virtual void hideParagraphProgress() = 0;
};

// Background work runs on the main loop `backgroundDelay` seconds later, so a test decides what
// happens while it is away. Without an editor every edit fails as unavailable. The progress bar is
// the log's lines "showParagraphProgress \"title\" at (x, y, w, h)" and "hideParagraphProgress".
class ScriptedParagraphEditing final : public ParagraphEditingService {
public:
    using Editor = std::function<std::string(const EditParagraph&, CandidateAIAction, std::stop_token)>;

    ScriptedParagraphEditing(platform::MainLoop& loop, std::vector<std::string>& log) : loop_(loop), log_(log) {}

    void runInBackground(std::function<void()> work, std::function<void()> done) override;
    std::string editParagraph(const EditParagraph& paragraph, CandidateAIAction action, std::stop_token stop) override;
    void showParagraphProgress(const std::string& title, const imk::Rect& near) override;
    void hideParagraphProgress() override { log_.push_back("hideParagraphProgress"); }

    double backgroundDelay = 0;
    Editor paragraphEditor;

private:
    platform::MainLoop& loop_;
    std::vector<std::string>& log_;
};

}  // namespace pinloom

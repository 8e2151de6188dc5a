// The caret bar a running dictation shows (state, preview, hint, level meter, review button), as the
// coordinator drives it, and the button beside the caret that reopens a dictation just inserted. The desktop host puts its panel window behind it; `NullDictationPanel`
// shows nothing, for a process without windows. Main loop only.
#pragma once

#include "PinloomIME/imk/TextClient.h"
#include "PinloomVoice/state/VoiceSession.h"
#include "PinloomVoice/state/VoiceTranscriptionMode.h"

#include <functional>
#include <string>

namespace pinloom {

class DictationPanel {
public:
    virtual ~DictationPanel() = default;
    // Shows the bar for the state near the caret.
    virtual void update(const VoiceSessionState& state, VoiceTranscriptionMode mode, const std::string& preview,
                        const std::string& hint, const imk::Rect& cursorRect) = 0;
    // Moves only the level meter (active, green) of the visible bar.
    virtual void showLevel(float level) = 0;
    virtual void showFinishing() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // What the bar's review button does.
    virtual void setOnReview(std::function<void()> action) = 0;
    // The offer to review the dictation just inserted, near the caret; `hide` takes it away.
    virtual void showReviewOffer(const imk::Rect& near, std::function<void()> action) = 0;
};

class NullDictationPanel final : public DictationPanel {
public:
    void update(const VoiceSessionState&, VoiceTranscriptionMode, const std::string&, const std::string&,
                const imk::Rect&) override {
        visible_ = true;
    }
    void showLevel(float) override {}
    void showFinishing() override {}
    void hide() override { visible_ = false; }
    bool isVisible() const override { return visible_; }
    void setOnReview(std::function<void()>) override {}
    void showReviewOffer(const imk::Rect&, std::function<void()>) override {}

private:
    bool visible_ = false;
};

}  // namespace pinloom

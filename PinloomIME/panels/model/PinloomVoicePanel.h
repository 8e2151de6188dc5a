// The dictation panel as a model: the small bar that follows the caret while the user dictates or a
// paragraph edit runs (mode badge, microphone cue, status over hint, five-bar level meter, review
// button), the one-button review offer that closes itself after 6 s, and the meter's bar heights.
// Every text, symbol, colour, frame and the window's place come from here; the Qt view draws them.
// Main thread only: the review offer's timer runs on the main loop.
#pragma once

#include "PinloomIME/panels/model/PanelGeometry.h"
#include "PinloomVoice/paragraph/ParagraphProgress.h"
#include "PinloomVoice/state/VoiceMicrophoneCue.h"
#include "PinloomVoice/state/VoiceSession.h"
#include "PinloomVoice/state/VoiceTranscriptionMode.h"
#include "platform/MainLoop.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace pinloom::panels {

// The five-bar level meter.
class VoiceWaveformView {
public:
    static constexpr int barCount = 5;
    static constexpr std::array<double, barCount> weights{0.45, 0.8, 1.0, 0.78, 0.5};
    // A uniform draw from -0.08 … 0.08; tests give a fixed one.
    using Noise = std::function<double()>;

    explicit VoiceWaveformView(Noise noise = {});
    void update(bool active, Color tint, float level);
    // The bars' frames inside a meter of `bounds` (centred 3 pt bars with 2.5 pt gaps).
    std::array<Rect, barCount> barFrames(Size bounds) const;

    std::array<double, barCount> heights{4, 7, 10, 7, 4};
    Color tint{ColorToken::systemRed};

private:
    Noise noise_;
};

// Whether a screen reader is on, and the reduce-motion setting.
struct AccessibilitySettings {
    std::function<bool()> screenReaderRunning;
    std::function<bool()> reduceMotion;
};

struct VoicePanelScene {
    bool visible = false;
    Rect frame{0, 0, 260, 42};  // screen coordinates
    bool ignoresMouse = true;
    double alpha = 1;
    int level = WindowLevel::status;
    std::string badgeText;
    std::string statusText;
    std::string hintText;
    bool microphoneHidden = true;
    std::string microphoneSymbol;
    Color microphoneTint{ColorToken::secondaryLabel};
    bool meterHidden = false;
    bool meterAfterText = false;  // else on the microphone's place
    bool reviewButtonHidden = true;
    bool starHidden = true;
    // Frames inside the bar (y grows downwards).
    Rect badgeFrame, microphoneFrame, textFrame, statusFrame, hintFrame, meterFrame, reviewButtonFrame, starFrame;
    bool operator==(const VoicePanelScene&) const = default;
};

struct ReviewOfferScene {
    Rect frame;  // screen coordinates, 106 x 38
    std::string title = "校对上一句";
    bool operator==(const ReviewOfferScene&) const = default;
};

class PinloomVoicePanel {
public:
    static constexpr double barHeight = 46;
    static constexpr double reviewRoom = 96;
    static constexpr double reviewOfferSeconds = 6;
    static FontSpec badgeFont() { return {std::nullopt, 10.5, FontWeight::semibold}; }
    static FontSpec statusFont() { return {std::nullopt, 13.5, FontWeight::medium}; }
    static FontSpec hintFont() { return {std::nullopt, 11, FontWeight::regular}; }
    static FontSpec reviewButtonFont() { return {std::nullopt, 13, FontWeight::regular}; }

    PinloomVoicePanel(platform::MainLoop& loop, const TextMeasurer& measurer, const ScreenSource& screens,
                      AccessibilitySettings accessibility = {}, VoiceWaveformView::Noise noise = {});
    ~PinloomVoicePanel();
    PinloomVoicePanel(const PinloomVoicePanel&) = delete;
    PinloomVoicePanel& operator=(const PinloomVoicePanel&) = delete;

    std::function<void()> onReview;
    // Called after every change of what is shown, for the view.
    std::function<void()> onChange;

    void update(const VoiceSessionState& state, VoiceTranscriptionMode mode, const std::string& preview,
                const std::string& hint, const Rect& cursorRect);
    void setLevel(float level);
    void showFinishing();
    void hide();
    void showReviewOffer(const Rect& near, std::function<void()> action);
    void showParagraphProgress(const std::string& status, const Rect& near);
    // The in-bar review button.
    void requestReview() {
        if (onReview) onReview();
    }
    // The review offer's button.
    void clickReviewOffer() {
        if (reviewAction_) reviewAction_();
    }

    // Below the caret (above it when there is no room), bottom centre of the mouse's screen without
    // one; 10 pt inside the visible frame.
    static Point origin(const Rect& caret, Size size, const ScreenLayout& screens);

    const VoicePanelScene& scene() const { return scene_; }
    const std::optional<ReviewOfferScene>& reviewWindow() const { return reviewWindow_; }
    const VoiceWaveformView& waveform() const { return waveform_; }
    const RecordedLayer& starLayer() const { return starLayer_; }
    const std::optional<VoiceMicrophoneCue>& microphoneCue() const { return cue_; }
    const Rect& lastCursorRect() const { return lastCursorRect_; }
    // Announcements made for spoken feedback, oldest first; and how often the bar was drawn at once.
    const std::vector<std::string>& announcements() const { return announcements_; }
    int immediateDraws() const { return immediateDraws_; }

private:
    void applyCue(const std::optional<VoiceMicrophoneCue>& cue);
    void resizeAndShow();
    void layoutContents();
    void changed() {
        if (onChange) onChange();
    }

    platform::MainLoop& loop_;
    const TextMeasurer& measurer_;
    const ScreenSource& screens_;
    AccessibilitySettings accessibility_;
    VoiceWaveformView waveform_;
    RecordedLayer starLayer_;
    VoicePanelScene scene_;
    std::optional<ReviewOfferScene> reviewWindow_;
    std::function<void()> reviewAction_;
    platform::MainLoop::Handle hideHint_;
    std::optional<VoiceMicrophoneCue> cue_;
    bool isVisible_ = false;
    Rect lastCursorRect_;
    std::vector<std::string> announcements_;
    int immediateDraws_ = 0;
    std::shared_ptr<PinloomVoicePanel*> self_;
};

}  // namespace pinloom::panels

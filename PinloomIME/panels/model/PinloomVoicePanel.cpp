/*
 * Maps the dictation state to the texts, tints, visibility and frames of one bar, and also runs
 * the separate review offer. A state update first settles the cue and texts, then measures them to
 * get the window's width, and only then lays out the contents inside it. The caret rectangle and
 * the cue persist between calls, so an update without a caret keeps the last place and spoken
 * announcements follow cue changes only. Hiding is the common reset for the bar and the offer, and
 * runs before a new offer is shown.
 */
#include "PinloomIME/panels/model/PinloomVoicePanel.h"

#include <algorithm>
#include <cmath>

namespace pinloom::panels {

// The engine sits behind a shared pointer so that the non-mutable lambda can advance it, and
// copies of the function draw from one sequence.
VoiceWaveformView::VoiceWaveformView(Noise noise) : noise_(std::move(noise)) {
    if (!noise_) {
        noise_ = [engine = std::make_shared<std::minstd_rand>(std::random_device{}())] {
            return std::uniform_real_distribution<double>(-0.08, 0.08)(*engine);
        };
    }
}

// Each call moves a bar 55% of the way to its target, so the meter glides and needs repeated calls
// to settle. Level 0.5 without noise gives amplitude 7; the middle bar aims at 11 and goes from 10
// to 0.55 * 11 + 0.45 * 10 = 10.55.
void VoiceWaveformView::update(bool active, Color newTint, float level) {
    tint = newTint;
    // NaN needs its own case because std::clamp would pass it through, and it would then stay in
    // the heights through the smoothing.
    double clamped = std::isnan(level) ? 0.0 : std::clamp(double(level), 0.0, 1.0);
    const double amplitude = active ? (clamped + noise_()) * 14 : 0;
    for (int i = 0; i < barCount; ++i) {
        // Both limits are needed: negative noise at level 0 would sink below the resting height 4,
        // and full level with noise 0.08 would reach 19.12 in the middle bar.
        const double target = active ? std::min(std::max(weights[size_t(i)] * amplitude + 4, 4.0), 18.0) : 4.0;
        heights[size_t(i)] = 0.55 * target + 0.45 * heights[size_t(i)];
    }
}

std::array<Rect, VoiceWaveformView::barCount> VoiceWaveformView::barFrames(Size bounds) const {
    std::array<Rect, barCount> frames;
    // 25 is the width of the whole group: five bars of 3 and four gaps of 2.5.
    const double x0 = (bounds.width - 25) / 2;
    for (int i = 0; i < barCount; ++i)
        frames[size_t(i)] = {x0 + 5.5 * i, (bounds.height - heights[size_t(i)]) / 2, 3, heights[size_t(i)]};
    return frames;
}

PinloomVoicePanel::PinloomVoicePanel(platform::MainLoop& loop, const TextMeasurer& measurer,
                                     const ScreenSource& screens, AccessibilitySettings accessibility,
                                     VoiceWaveformView::Noise noise)
    : loop_(loop),
      measurer_(measurer),
      screens_(screens),
      accessibility_(std::move(accessibility)),
      waveform_(std::move(noise)),
      self_(std::make_shared<PinloomVoicePanel*>(this)) {}

PinloomVoicePanel::~PinloomVoicePanel() {
    *self_ = nullptr;
    hideHint_.cancel();
}

// Screen y grows upwards. With the screen's bottom at 0 and a caret at y 40, a bar 46 high would
// land at 40 - 46 - 8 = -14, under the limit of 8, so it goes above the caret instead.
Point PinloomVoicePanel::origin(const Rect& caret, Size size, const ScreenLayout& screens) {
    const double w = size.width, h = size.height;
    const Point reference = caret.isZero() ? screens.mouse : Point{caret.x, caret.y};
    const Screen* screen = screens.screenContaining(reference);
    if (!screen) screen = screens.mainScreen();
    if (!screen && !screens.screens.empty()) screen = &screens.screens.front();
    const Rect v = screen ? screen->visibleFrame : ScreenLayout::fallbackFrame;
    Point p;
    if (!caret.isZero()) {
        p = {caret.minX(), caret.minY() - h - 8};
        if (p.y < v.minY() + 8) p.y = caret.maxY() + 8;
    } else {
        p = {v.midX() - w / 2, v.minY() + 80};
    }
    p.x = std::max(v.minX() + 10, std::min(p.x, v.maxX() - w - 10));
    p.y = std::max(v.minY() + 10, std::min(p.y, v.maxY() - h - 10));
    return p;
}

// Sets the microphone and meter fields only when the cue differs from the stored one. Without a
// cue the meter takes the microphone's place; waiting shows the microphone alone, and the
// remaining case shows both.
void PinloomVoicePanel::applyCue(const std::optional<VoiceMicrophoneCue>& cue) {
    if (cue == cue_) return;
    cue_ = cue;
    if (!cue) {
        scene_.microphoneHidden = true;
        scene_.microphoneSymbol.clear();
        scene_.microphoneTint = {ColorToken::secondaryLabel};
        scene_.meterHidden = false;
    } else if (cue->value == VoiceMicrophoneCue::waiting) {
        scene_.microphoneHidden = false;
        scene_.microphoneSymbol = std::string(cue->symbol());
        scene_.microphoneTint = {ColorToken::systemRed};
        scene_.meterHidden = true;
    } else {
        scene_.microphoneHidden = false;
        scene_.microphoneSymbol = std::string(cue->symbol());
        scene_.microphoneTint = {ColorToken::systemGreen};
        scene_.meterHidden = false;
    }
    // While the user may speak the meter stands after the text; otherwise on the microphone's place.
    scene_.meterAfterText = cue && cue->value == VoiceMicrophoneCue::ready;
}

void PinloomVoicePanel::update(const VoiceSessionState& state, VoiceTranscriptionMode mode, const std::string& preview,
                               const std::string& hint, const Rect& cursorRect) {
    // A zero rectangle means the caret is unknown; the last known one is kept so the bar does not
    // jump to the bottom of the screen.
    if (!cursorRect.isZero()) lastCursorRect_ = cursorRect;
    scene_.badgeText = " " + std::string(shortBadge(mode)) + " ";
    scene_.hintText = hint;
    const auto cue = VoiceMicrophoneCue::from(state);
    // Compared before applyCue, which overwrites cue_ and would make the two equal.
    const bool cueChanged = cue != cue_;
    applyCue(cue);
    scene_.reviewButtonHidden = !state.is<VoiceSessionState::listening>();
    // The bar takes the mouse only while its button shows; otherwise clicks go through to what
    // lies beneath.
    scene_.ignoresMouse = scene_.reviewButtonHidden;

    if (const auto* listening = std::get_if<VoiceSessionState::listening>(&state.value)) {
        scene_.statusText = preview.empty() ? "可以说话了" : preview;
        waveform_.update(true, {ColorToken::systemGreen}, listening->level);
    } else if (state.is<VoiceSessionState::connecting>() || state.is<VoiceSessionState::resuming>() ||
               state.is<VoiceSessionState::buffering>()) {
        scene_.statusText = "准备中";
    } else if (state.is<VoiceSessionState::finalizing>()) {
        scene_.statusText = preview.empty() ? "正在收尾…" : preview;
        waveform_.update(false, {ColorToken::systemBlue}, 0);
    } else if (const auto* error = std::get_if<VoiceSessionState::error>(&state.value)) {
        scene_.statusText = error->message;
        waveform_.update(false, {ColorToken::systemOrange}, 0);
    } else {
        // Any other state closes the panel. The return keeps resizeAndShow from making it visible
        // again.
        hide();
        return;
    }
    resizeAndShow();
    if (cueChanged && cue) {
        if (cue->value == VoiceMicrophoneCue::waiting) ++immediateDraws_;
        // An accessibility function that is not set counts as switched off.
        if (accessibility_.screenReaderRunning && accessibility_.screenReaderRunning())
            announcements_.push_back(std::string(cue->announcement()));
    }
}

void PinloomVoicePanel::resizeAndShow() {
    const double textWidth = std::max(measurer_.naturalWidth({scene_.statusText, statusFont()}),
                                      measurer_.naturalWidth({scene_.hintText, hintFont()}));
    const double r = scene_.reviewButtonHidden ? 0 : reviewRoom;
    // 104 covers the badge, microphone and margins around the text. A text 200.3 wide gives 201 +
    // 104 = 305, or 401 with the review button's room; the longer of status and hint decides.
    const double width = std::min(std::max(std::ceil(textWidth) + 104 + r, 230.0), 520.0);
    const Point at = origin(lastCursorRect_, {width, barHeight}, screens_.current());
    scene_.frame = {at.x, at.y, width, barHeight};
    scene_.alpha = 1;
    scene_.visible = true;
    isVisible_ = true;
    // Must follow the frame assignment, since the layout reads the bar's width and height from it.
    layoutContents();
    changed();
}

void PinloomVoicePanel::layoutContents() {
    const double width = scene_.frame.width, height = scene_.frame.height;
    const double r = scene_.reviewButtonHidden ? 0 : reviewRoom;
    const Size badge = measurer_.naturalSize({{{scene_.badgeText, badgeFont()}}});
    const double badgeWidth = std::max(32.0, std::ceil(badge.width) + 4);
    const double badgeHeight = std::ceil(badge.height) + 2;
    scene_.badgeFrame = {12, std::floor((height - badgeHeight) / 2), badgeWidth, badgeHeight};
    scene_.microphoneFrame = {scene_.badgeFrame.maxX() + 8, (height - 26) / 2, 26, 26};
    // Centred on the microphone's place, which the star takes during a paragraph edit.
    scene_.starFrame = {scene_.microphoneFrame.midX() - 11, (height - 22) / 2, 22, 22};
    // The labels never grow past the room the window's width formula left them.
    const double textX = scene_.microphoneFrame.maxX() + 8;
    // With width 305, no review button and a badge 32 wide, the microphone ends at 78 and the text
    // starts at 86, leaving 305 - 14 - 86 = 205. The label is then held to 305 - 104 = 201, the
    // measured text width.
    const double textWidth = std::max(0.0, width - 14 - r - textX);
    const double labelWidth = std::max(0.0, std::min(textWidth, width - 104 - r));
    const double statusHeight = std::ceil(measurer_.naturalSize({{{scene_.statusText, statusFont()}}}).height);
    const double hintHeight =
        scene_.hintText.empty() ? 0 : std::ceil(measurer_.naturalSize({{{scene_.hintText, hintFont()}}}).height);
    // The 1 pt gap counts only with a hint. Status 17 and hint 14 make 32, so the column starts at
    // 7 and the hint at 25 in a bar 46 high.
    const double columnHeight = statusHeight + (hintHeight > 0 ? 1 + hintHeight : 0);
    const double top = std::floor((height - columnHeight) / 2);
    scene_.textFrame = {textX, top, textWidth, columnHeight};
    scene_.statusFrame = {textX, top, labelWidth, statusHeight};
    scene_.hintFrame = {textX, top + statusHeight + 1, labelWidth, hintHeight};
    // After the text, the meter lies in the room kept for the review button, to the left of that
    // button.
    const double meterX = scene_.meterAfterText ? scene_.textFrame.maxX() + 8 : scene_.microphoneFrame.midX() - 13;
    scene_.meterFrame = {meterX, (height - 18) / 2, 26, 18};
    const Size review = measurer_.naturalSize({{{"校对", reviewButtonFont()}}});
    const double reviewWidth = std::ceil(review.width) + 28;
    scene_.reviewButtonFrame = {width - 9 - reviewWidth, (height - 24) / 2, reviewWidth, 24};
}

// Levels that arrive after hiding are dropped, so they can't stir the resting meter. Only the
// meter changes; the window keeps its size.
void PinloomVoicePanel::setLevel(float level) {
    if (!isVisible_) return;
    waveform_.update(true, {ColorToken::systemGreen}, level);
    changed();
}

// Strips the bar down to badge and status without measuring again, so the window keeps its frame.
void PinloomVoicePanel::showFinishing() {
    scene_.microphoneHidden = true;
    scene_.meterHidden = true;
    scene_.reviewButtonHidden = true;
    scene_.ignoresMouse = true;
    scene_.hintText.clear();
    // Only a status equal to the cue's title is replaced; text already dictated stays on screen.
    if (cue_ && scene_.statusText == cue_->title()) scene_.statusText = "语音输入";
    changed();
}

// Resets the bar and the review offer together and cancels the offer's timer, so that a timer from
// an old offer can't close something shown later.
void PinloomVoicePanel::hide() {
    hideHint_.cancel();
    hideHint_ = {};
    reviewWindow_.reset();
    reviewAction_ = nullptr;
    isVisible_ = false;
    applyCue(std::nullopt);
    starLayer_.removeAnimation(std::string(ParagraphProgress::key));
    scene_.starHidden = true;
    scene_.meterHidden = false;
    scene_.visible = false;
    waveform_.update(false, {ColorToken::secondaryLabel}, 0);
    changed();
}

void PinloomVoicePanel::showReviewOffer(const Rect& near, std::function<void()> action) {
    // Comes first because it clears the offer window, its action and its timer; called later it
    // would wipe the new offer.
    hide();
    const Point at = origin(near, {106, 38}, screens_.current());
    reviewWindow_ = ReviewOfferScene{{at.x, at.y, 106, 38}};
    reviewAction_ = std::move(action);
    hideHint_ = loop_.postAfter(reviewOfferSeconds, [self = std::weak_ptr<PinloomVoicePanel*>(self_)] {
        const auto owner = self.lock();
        if (owner && *owner) (*owner)->hide();
    });
    changed();
}

void PinloomVoicePanel::showParagraphProgress(const std::string& status, const Rect& near) {
    applyCue(std::nullopt);
    // Stored even when zero, unlike in update, so an unknown caret puts the bar at the bottom
    // centre.
    lastCursorRect_ = near;
    scene_.reviewButtonHidden = true;
    scene_.ignoresMouse = true;
    scene_.badgeText = " AI ";
    scene_.statusText = status;
    scene_.hintText = "完成后自动替换 · Esc 取消";
    // Has to come after applyCue, which shows the meter again when it removes a cue.
    scene_.meterHidden = true;
    scene_.starHidden = false;
    resizeAndShow();
    ParagraphProgress::start(starLayer_, accessibility_.reduceMotion && accessibility_.reduceMotion());
    // resizeAndShow has already notified the view, but before the star's animation was started;
    // this second call reports that.
    changed();
}

}  // namespace pinloom::panels

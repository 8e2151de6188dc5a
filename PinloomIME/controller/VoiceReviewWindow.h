// The small floating window in which a dictation is checked before it goes into the field, or
// brought back when it could not: the review editor over its model, placed at the caret, never
// taking the keyboard focus (the input controller hands it the keys). The desktop host draws it with
// Qt; tests put a recording one in its place. Main thread only.
#pragma once

#include "PinloomIME/imk/TextClient.h"
#include "PinloomVoice/review/VoiceReviewModel.h"
#include "platform/HostServices.h"

#include <functional>
#include <memory>

namespace pinloom {

class VoiceReviewWindow {
public:
    static constexpr double width = 440;
    static constexpr double height = 252;

    virtual ~VoiceReviewWindow() = default;
    // Shows the editor of `model` below the caret (above it without room) and keeps the model while
    // open; a window already open is closed first. Returns the kept model.
    virtual VoiceReviewModel& show(std::unique_ptr<VoiceReviewModel> model, const imk::Rect& caret) = 0;
    // Closes the window; the model lives on until the call that closed it has returned, since the
    // model's own callbacks close it.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

using VoiceReviewWindowMaker = std::function<std::unique_ptr<VoiceReviewWindow>()>;

// What the review needs of the program around the controllers: the window, the general clipboard a
// recovered dictation is copied to, and the dictionaries behind the editor's double-pinyin decoder.
// Each may be absent: without a window a dictation sent to review goes in as shown, without a
// clipboard nothing is copied, without dictionaries the editor has no decoder.
struct VoiceReviewHost {
    VoiceReviewWindowMaker makeWindow;
    std::shared_ptr<platform::Pasteboard> pasteboard;
    std::function<std::shared_ptr<const DictionaryBundle>()> bundle;
};

}  // namespace pinloom

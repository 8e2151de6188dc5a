// The controllers' environment in the running input method, assembled from the runtime's services
// and the desktop's: sessions, the main loop, the candidate panel, toasts, the per-application
// language memory and the one dictation front end are the runtime's; the menu, personal dictionary,
// ranking and paragraph-editing services are made here over the runtime's settings window, update
// checker, clipboard manager, sync, ranker and text service; secure input, held keys, clicks and key
// posting, the clipboard, the screens and the progress bar come from the desktop; the typing settings
// from the user's settings.
// Main thread only.
#pragma once

#include "PinloomIME/controller/ControllerEnvironment.h"
#include "PinloomIME/controller/DesktopInput.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeMenuServices.h"
#include "PinloomIME/runtime/RuntimeParagraphEditing.h"
#include "PinloomIME/runtime/RuntimePersonalDictionary.h"
#include "PinloomIME/runtime/RuntimeSentenceRanking.h"
#include "PinloomVoice/secrets/VoiceSecretStore.h"
#include "platform/HostServices.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pinloom {

// The desktop's services the controllers use. A missing one answers as a desktop without it: no
// text on the clipboard, no frontmost application, secure input off, no key held, no clicks, no key
// posting.
struct DesktopServices {
    std::shared_ptr<platform::Pasteboard> pasteboard;
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<DesktopInput> input;
    // The maker's web page; none when the build names none.
    std::optional<std::string> websiteURL;
    // The usable frame of the screen holding a point (screen coordinates); none: one 1440 × 900 screen.
    std::function<imk::Rect(double x, double y)> screenFrame;
    // The progress bar of a paragraph action at the caret, and its end; none: nothing is shown.
    std::function<void(const std::string& title, const imk::Rect& near)> showParagraphProgress;
    std::function<void()> hideParagraphProgress;
    // Where paragraph editing reads its API key; none: the desktop's keyring.
    std::optional<VoiceSecretStore> secrets;
};

class RuntimeControllerEnvironment final : public ControllerEnvironment {
public:
    // Throws std::invalid_argument without a runtime.
    RuntimeControllerEnvironment(std::shared_ptr<PinloomIMKitRuntime> runtime, DesktopServices desktop);
    ~RuntimeControllerEnvironment() override;

    PinloomIMKitRuntime& runtime() const { return *runtime_; }

private:
    static Services assemble(RuntimeControllerEnvironment& self, PinloomIMKitRuntime& runtime,
                             DesktopServices& desktop);

    std::shared_ptr<PinloomIMKitRuntime> runtime_;
    DesktopServices desktop_;
    RuntimeMenuServices menu_;
    // Where no desktop input is given (hosts without the IBus engine run no controller): nothing is
    // held, clicked, secure or posted.
    SimulatedDesktopInput noInput_;
    RuntimePersonalDictionary dictionary_;
    RuntimeParagraphEditing paragraphs_;
    // Last: its queue's thread ends before anything its work reaches goes.
    RuntimeSentenceRanking ranking_;
};

}  // namespace pinloom

#include "PinloomIME/runtime/RuntimeControllerServices.h"

#include "PinloomCore/storage/InputPreferences.h"
#include "PinloomIME/imk/KeyEvent.h"

#include <stdexcept>

namespace pinloom {

namespace {

std::shared_ptr<PinloomIMKitRuntime> required(std::shared_ptr<PinloomIMKitRuntime> runtime) {
    if (!runtime) throw std::invalid_argument("the controllers' services need a runtime");
    return runtime;
}

}  // namespace

RuntimeControllerServices::RuntimeControllerServices(std::shared_ptr<PinloomIMKitRuntime> runtime,
                                                     DesktopServices desktop)
    : runtime_(required(std::move(runtime))),
      desktop_(std::move(desktop)),
      menu_(*runtime_, desktop_.workspace, desktop_.websiteURL),
      dictionary_(*runtime_, desktop_.pasteboard),
      paragraphs_(runtime_->mainLoop(), {desktop_.showParagraphProgress, desktop_.hideParagraphProgress}, desktop_.secrets),
      ranking_(*runtime_) {}

RuntimeControllerServices::~RuntimeControllerServices() = default;

std::unique_ptr<MacInputSession> RuntimeControllerServices::makeSession(std::unique_ptr<MacInputSession> previous) {
    return runtime_->makeSession(std::move(previous));
}

// The runtime's per-application Chinese/English memory.

std::optional<bool> RuntimeControllerServices::rememberedEnglishMode(const std::string& bundleIdentifier) {
    return runtime_->appLanguageMemory().preferredMode(bundleIdentifier, runtime_->mainLoop().clock()->wallSeconds());
}

void RuntimeControllerServices::recordEnglishMode(const std::optional<std::string>& bundleIdentifier, bool isEnglish) {
    runtime_->appLanguageMemory().recordMode(isEnglish, bundleIdentifier, runtime_->mainLoop().clock()->wallSeconds());
}

// The desktop.

DesktopInput& RuntimeControllerServices::desktopInput() {
    if (desktop_.input) return *desktop_.input;
    if (!noInput_) {
        noInput_ = std::make_unique<SimulatedDesktopInput>();
        noInput_->postingAllowed = false;
    }
    return *noInput_;
}

bool RuntimeControllerServices::halfWidthPunctuationAfterAlnum() const {
    return HalfWidthPunctuationAfterAlnumPreference::isEnabled();
}

CandidateFilterKeys RuntimeControllerServices::candidateFilterKeys() const {
    return MacCandidateFilterKeysSetting::current();
}

imk::Rect RuntimeControllerServices::screenFrame(double x, double y) const {
    if (desktop_.screenFrame) return desktop_.screenFrame(x, y);
    return {0, 0, 1440, 900};
}

}  // namespace pinloom

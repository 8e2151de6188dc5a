#include "PinloomIME/runtime/RuntimeControllerEnvironment.h"

#include "PinloomCore/storage/InputPreferences.h"

#include <stdexcept>

namespace pinloom {

namespace {

PinloomIMKitRuntime& required(const std::shared_ptr<PinloomIMKitRuntime>& runtime) {
    if (!runtime) throw std::invalid_argument("the controllers' environment needs a runtime");
    return *runtime;
}

}  // namespace

RuntimeControllerEnvironment::RuntimeControllerEnvironment(std::shared_ptr<PinloomIMKitRuntime> runtime,
                                                           DesktopServices desktop)
    : ControllerEnvironment(assemble(*this, required(runtime), desktop)),
      runtime_(std::move(runtime)),
      desktop_(std::move(desktop)),
      menu_(*runtime_, desktop_.workspace, desktop_.websiteURL),
      dictionary_(*runtime_, desktop_.pasteboard),
      paragraphs_(runtime_->mainLoop(), {desktop_.showParagraphProgress, desktop_.hideParagraphProgress},
                  desktop_.secrets),
      ranking_(*runtime_) {
    noInput_.postingAllowed = false;
}

RuntimeControllerEnvironment::~RuntimeControllerEnvironment() = default;

// The services made here are members, not made yet when this runs: only their places are taken.
ControllerEnvironment::Services RuntimeControllerEnvironment::assemble(RuntimeControllerEnvironment& self,
                                                                       PinloomIMKitRuntime& runtime,
                                                                       DesktopServices& desktop) {
    Services services;
    services.mainLoop = &runtime.mainLoop();
    services.sessions = [&runtime](std::unique_ptr<MacInputSession> previous) {
        return runtime.makeSession(std::move(previous));
    };
    services.rememberedEnglishMode = [&runtime](const std::string& bundleIdentifier) {
        return runtime.appLanguageMemory().preferredMode(bundleIdentifier, runtime.mainLoop().clock()->wallSeconds());
    };
    services.recordEnglishMode = [&runtime](const std::optional<std::string>& bundleIdentifier, bool isEnglish) {
        runtime.appLanguageMemory().recordMode(isEnglish, bundleIdentifier, runtime.mainLoop().clock()->wallSeconds());
    };
    services.candidatePanel = &runtime.candidatePanel();
    services.toastHUD = &runtime.toastHUD();
    services.desktopInput = desktop.input ? desktop.input.get() : &self.noInput_;
    services.dictation = [&runtime] { return runtime.dictation(); };
    services.personalDictionary = &self.dictionary_;
    services.menuServices = &self.menu_;
    services.sentenceRanking = &self.ranking_;
    services.paragraphEditing = &self.paragraphs_;
    services.screenFrame = desktop.screenFrame;
    services.halfWidthPunctuationAfterAlnum = [] { return HalfWidthPunctuationAfterAlnumPreference::isEnabled(); };
    services.candidateFilterKeys = [] { return MacCandidateFilterKeysSetting::current(); };
    return services;
}

}  // namespace pinloom

#include "PinloomIME/runtime/RuntimeControllerServices.h"

#include "PinloomCore/storage/DarwinNotification.h"
#include "PinloomCore/storage/InputPreferences.h"
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"
#include "PinloomIME/imk/KeyEvent.h"
#include "platform/Log.h"

#include <stdexcept>

namespace pinloom {

namespace {

const platform::Logger& log() {
    static const platform::Logger logger("controller");
    return logger;
}

std::shared_ptr<PinloomIMKitRuntime> required(std::shared_ptr<PinloomIMKitRuntime> runtime) {
    if (!runtime) throw std::invalid_argument("the controllers' services need a runtime");
    return runtime;
}

void notAvailable(std::string_view what) { log().info(std::string(what) + " is not available in this build"); }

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

// Dictation. The coordinator is made when a controller first asks for it; until then no dictation
// runs, none is kept for recovery and no live connection is warm.

MacVoiceDictationCoordinator* RuntimeControllerServices::dictationCoordinator() {
    if (coordinator_) return coordinator_.get();
    MacVoiceDictationCoordinator::Services services;
    std::weak_ptr<PinloomIMKitRuntime> weak = runtime_;
    services.loadSettings = [weak] {
        auto runtime = weak.lock();
        return runtime ? runtime->voiceSettings() : VoiceSettings::defaultSettings();
    };
    services.audioBackend = desktop_.microphone;
    services.live = desktop_.live;
    services.panel = desktop_.dictationPanel;
    services.toast = [weak](const std::string& text, const imk::Rect& near, double seconds) {
        if (auto runtime = weak.lock()) runtime->toastHUD().show(text, near, seconds);
    };
    coordinator_ = std::make_unique<MacVoiceDictationCoordinator>(runtime_->mainLoop(),
                                                                  desktop_.secrets.value_or(VoiceSecretStore::production()),
                                                                  runtime_->sharedLocations(), std::move(services));
    // A live connection kept warm was set up with the old settings: drop it when they change. The
    // notice comes on the watcher's thread; the flag dies with the watch, before the coordinator.
    struct SettingsWatch {
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        std::unique_ptr<DarwinNotificationToken> token;
    };
    auto watch = std::make_shared<SettingsWatch>();
    watch->token = std::make_unique<DarwinNotificationToken>(
        PinloomIMKitRuntime::voiceSettingsUpdatedNotification,
        [loop = &runtime_->mainLoop(), coordinator = coordinator_.get(), alive = std::weak_ptr<bool>(watch->alive)] {
            loop->post([coordinator, alive] {
                if (alive.lock()) coordinator->connection().releaseStandby(std::nullopt);
            });
        });
    voiceSettingsToken_ = std::move(watch);
    return coordinator_.get();
}

std::optional<platform::Uuid> RuntimeControllerServices::dictationSessionOwner() const {
    return coordinator_ ? coordinator_->activeSessionID() : std::nullopt;
}

bool RuntimeControllerServices::hasRecoverableDictation() const {
    return coordinator_ && coordinator_->recovery().draft().has_value();
}

// The coordinator's connection records its owner itself when a dictation ends; a controller can only
// ask for a warm connection to be dropped.
void RuntimeControllerServices::setDictationStandbyOwner(std::optional<platform::Uuid> owner) {
    if (coordinator_ && !owner) coordinator_->connection().releaseStandby(std::nullopt);
    runtime_->voiceCoordinator().setStandbyOwner(owner);
}

std::optional<platform::Uuid> RuntimeControllerServices::dictationStandbyOwner() const {
    if (coordinator_) return coordinator_->connection().standbyOwner();
    return runtime_->voiceCoordinator().standbyOwner();
}

void RuntimeControllerServices::clearDictationRecovery() {
    if (coordinator_) coordinator_->recovery().clear();
}

bool RuntimeControllerServices::voiceInputEnabled() const { return false; }

VoiceTriggerMode RuntimeControllerServices::voiceTriggerMode() const { return VoiceTriggerMode::menuOnly; }

imk::Rect RuntimeControllerServices::screenFrame(double x, double y) const {
    if (desktop_.screenFrame) return desktop_.screenFrame(x, y);
    return {0, 0, 1440, 900};
}

void RuntimeControllerServices::startDictation(const platform::Uuid&, bool) { notAvailable("dictation"); }

void RuntimeControllerServices::finishDictation(DictationFinish how) {
    if (!coordinator_) return;
    switch (how) {
    case DictationFinish::commit: coordinator_->finish(false); break;
    case DictationFinish::keepForReview: coordinator_->finish(true); break;
    case DictationFinish::cancel: coordinator_->end(true); break;
    }
}

void RuntimeControllerServices::endVoiceEditTracking(const platform::Uuid&, bool) {}

void RuntimeControllerServices::pressReviewKey(const std::string&) {}

void RuntimeControllerServices::recoverDictation() { notAvailable("dictation recovery"); }

void RuntimeControllerServices::reviewLastDictation() { notAvailable("dictation review"); }

}  // namespace pinloom

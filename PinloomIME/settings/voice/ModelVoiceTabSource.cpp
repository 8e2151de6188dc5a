#include "PinloomIME/settings/model/MacUserDictViewModel.h"
#include "PinloomIME/settings/voice/VoiceTabSource.h"

namespace pinloom::settings {
namespace {

template <class T>
std::function<void()> watch(Published<T>& field, VoiceTabSource& source) {
    const uint64_t id = field.observe([&source](const T&) {
        if (source.changed) source.changed();
    });
    return [&field, id] { field.removeObserver(id); };
}

}  // namespace

ModelVoiceTabSource::ModelVoiceTabSource(MacUserDictViewModel& model) : model_(model) {
    stopObserving_ = {watch(model.voiceSettings, *this),           watch(model.apiKeyField, *this),
                      watch(model.voiceTestStatus, *this),         watch(model.isTestingVoiceConnection, *this),
                      watch(model.micAuthStatus, *this),           watch(model.availableMicrophones, *this)};
}

ModelVoiceTabSource::~ModelVoiceTabSource() {
    for (auto& stop : stopObserving_) stop();
}

VoiceSettings ModelVoiceTabSource::voiceSettings() const { return model_.voiceSettings(); }
void ModelVoiceTabSource::setVoiceSettings(const VoiceSettings& settings) { model_.voiceSettings.set(settings); }
VoiceAPIKeyFieldState ModelVoiceTabSource::apiKeyField() const { return model_.apiKeyField(); }
void ModelVoiceTabSource::setAPIKeyInput(const std::string& text) { model_.setAPIKeyInput(text); }
void ModelVoiceTabSource::applyPastedAPIKey(const std::string& text) { model_.applyPastedAPIKey(text); }
std::optional<std::string> ModelVoiceTabSource::clipboardString() const { return model_.runtime().clipboardString(); }
std::optional<std::string> ModelVoiceTabSource::voiceTestStatus() const { return model_.voiceTestStatus(); }
bool ModelVoiceTabSource::isTestingVoiceConnection() const { return model_.isTestingVoiceConnection(); }
void ModelVoiceTabSource::testVoiceConnection() { model_.testVoiceConnection(); }
void ModelVoiceTabSource::saveAPIKey() { model_.saveAPIKey(); }
void ModelVoiceTabSource::clearAPIKey() { model_.clearAPIKey(); }
bool ModelVoiceTabSource::microphoneAuthorized() const { return model_.micAuthStatus() == MicAuthStatus::authorized; }
void ModelVoiceTabSource::requestMicrophoneAccess() { model_.requestMicrophoneAccess(); }
std::vector<MacAudioInputDevice> ModelVoiceTabSource::availableMicrophones() const {
    return model_.availableMicrophones();
}
std::string ModelVoiceTabSource::defaultMicrophoneLabel() const { return model_.defaultMicrophoneLabel(); }
void ModelVoiceTabSource::refreshMicrophones() { model_.refreshMicrophones(); }

}  // namespace pinloom::settings

/*
 * Presents the view model to the voice tab: reads and actions are passed straight on, and changes
 * of six model values are funnelled into the one `changed` callback. Nothing is cached here, so
 * each getter gives the model's value at the time of the call.
 */
#include "PinloomIME/settings/model/MacUserDictViewModel.h"
#include "PinloomIME/settings/voice/VoiceTabSource.h"

namespace pinloom::settings {

ModelVoiceTabSource::ModelVoiceTabSource(MacUserDictViewModel& model) : model_(model) {
    // `changed` is looked up at each change, so a view may set it after this.
    const auto tell = [this] {
        // With no callback set the change is dropped and not repeated later, so a view that sets
        // one should first read the current values itself.
        if (changed) changed();
    };
    // Every watch shares the same callback, which does not say what changed; a view has to reread
    // whatever it shows.
    stopObserving_ = {watch(model.voiceSettings, tell),   watch(model.apiKeyField, tell),
                      watch(model.voiceTestStatus, tell), watch(model.isTestingVoiceConnection, tell),
                      watch(model.micAuthStatus, tell),   watch(model.availableMicrophones, tell)};
}

ModelVoiceTabSource::~ModelVoiceTabSource() {
    // The watches captured this, so they are stopped before the members go.
    for (auto& stop : stopObserving_) stop();
}

VoiceSettings ModelVoiceTabSource::voiceSettings() const { return model_.voiceSettings(); }
// Replaces the whole settings value: to change one field, start from voiceSettings() and pass back
// the edited copy.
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
// Any status other than authorized reads as false, so the caller cannot tell why access is
// missing.
bool ModelVoiceTabSource::microphoneAuthorized() const { return model_.micAuthStatus() == MicAuthStatus::authorized; }
void ModelVoiceTabSource::requestMicrophoneAccess() { model_.requestMicrophoneAccess(); }
std::vector<MacAudioInputDevice> ModelVoiceTabSource::availableMicrophones() const {
    return model_.availableMicrophones();
}
std::string ModelVoiceTabSource::defaultMicrophoneLabel() const { return model_.defaultMicrophoneLabel(); }
void ModelVoiceTabSource::refreshMicrophones() { model_.refreshMicrophones(); }

}  // namespace pinloom::settings

// What the voice and AI editing tab reads from and writes to the settings window's view model, as
// one small interface so the tab can be drawn over the window's model or over a test's stand-in.
// Writes of the settings go through the model's change rule, which stores them and tells the input
// method at once; there is no save button. Main thread only.
#pragma once

#include "PinloomIME/settings/voice/VoiceTabTexts.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pinloom::settings {

class VoiceTabSource {
public:
    virtual ~VoiceTabSource() = default;

    virtual VoiceSettings voiceSettings() const = 0;
    // Stores the whole record through the model's change rule.
    virtual void setVoiceSettings(const VoiceSettings& settings) = 0;

    virtual VoiceAPIKeyFieldState apiKeyField() const = 0;
    virtual void setAPIKeyInput(const std::string& text) = 0;
    virtual void applyPastedAPIKey(const std::string& text) = 0;
    // The clipboard's text, when it holds text.
    virtual std::optional<std::string> clipboardString() const = 0;
    virtual std::optional<std::string> voiceTestStatus() const = 0;
    virtual bool isTestingVoiceConnection() const = 0;
    // Starts the connection test; the model reports through voiceTestStatus.
    virtual void testVoiceConnection() = 0;
    virtual void saveAPIKey() = 0;
    virtual void clearAPIKey() = 0;

    virtual bool microphoneAuthorized() const = 0;
    virtual void requestMicrophoneAccess() = 0;
    virtual std::vector<MacAudioInputDevice> availableMicrophones() const = 0;
    virtual std::string defaultMicrophoneLabel() const = 0;
    // Reads the device list again.
    virtual void refreshMicrophones() = 0;

    // Called by the source after any of the values above changed.
    std::function<void()> changed;
};

// The root view's state that the tab keeps across tab switches (the tab holds a reference to it).
struct VoiceTabState {
    bool& showsAdvancedVoice;
};

class MacUserDictViewModel;

// The source over the settings window's view model: reads its published fields, writes the voice
// settings through the field's change rule and calls its key and microphone actions. Tells its
// `changed` callback after every change of a field the tab shows.
class ModelVoiceTabSource final : public VoiceTabSource {
public:
    explicit ModelVoiceTabSource(MacUserDictViewModel& model);
    ~ModelVoiceTabSource() override;
    ModelVoiceTabSource(const ModelVoiceTabSource&) = delete;
    ModelVoiceTabSource& operator=(const ModelVoiceTabSource&) = delete;

    VoiceSettings voiceSettings() const override;
    void setVoiceSettings(const VoiceSettings& settings) override;
    VoiceAPIKeyFieldState apiKeyField() const override;
    void setAPIKeyInput(const std::string& text) override;
    void applyPastedAPIKey(const std::string& text) override;
    std::optional<std::string> clipboardString() const override;
    std::optional<std::string> voiceTestStatus() const override;
    bool isTestingVoiceConnection() const override;
    void testVoiceConnection() override;
    void saveAPIKey() override;
    void clearAPIKey() override;
    bool microphoneAuthorized() const override;
    void requestMicrophoneAccess() override;
    std::vector<MacAudioInputDevice> availableMicrophones() const override;
    std::string defaultMicrophoneLabel() const override;
    void refreshMicrophones() override;

private:
    MacUserDictViewModel& model_;
    std::vector<std::function<void()>> stopObserving_;
};

}  // namespace pinloom::settings

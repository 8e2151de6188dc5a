#include "PinloomIME/trigger/DictationLink.h"

#include "PinloomIME/controller/ControllerServices.h"

namespace pinloom {

namespace {

MacVoiceTriggerMode macMode(VoiceTriggerMode mode) {
    switch (mode) {
        case VoiceTriggerMode::rightOption: return MacVoiceTriggerMode::rightOption;
        case VoiceTriggerMode::fnKey: return MacVoiceTriggerMode::fnKey;
        case VoiceTriggerMode::menuOnly: return MacVoiceTriggerMode::menuOnly;
    }
    return MacVoiceTriggerMode::menuOnly;
}

class ServicesDictationLink final : public DictationLink {
public:
    explicit ServicesDictationLink(ControllerServices& services)
        : services_(services), recovery_(services.mainLoop(), VoiceRecovery::defaultLifetimeSeconds) {}

    bool isActive() const override { return services_.dictationSessionOwner().has_value(); }
    std::optional<platform::Uuid> activeSessionID() const override { return services_.dictationSessionOwner(); }
    bool isLockedHandsFree() const override { return handsFree_ && isActive(); }
    std::shared_ptr<DictationPreparation> prepare(const VoiceSettings&, bool) override { return nullptr; }
    void begin(DictationTarget target, bool handsFree, std::shared_ptr<DictationPreparation>) override {
        handsFree_ = handsFree;
        services_.startDictation(target.sessionID, handsFree);
    }
    void finish(bool review) override {
        services_.finishDictation(review ? DictationFinish::keepForReview : DictationFinish::commit);
    }
    void end(bool) override { services_.finishDictation(DictationFinish::cancel); }
    void interrupt() override { services_.finishDictation(DictationFinish::cancel); }
    void releaseStandby(const platform::Uuid& owner) override {
        if (services_.dictationStandbyOwner() == owner) services_.setDictationStandbyOwner(std::nullopt);
    }
    VoiceRecovery& recovery() override { return recovery_; }

    VoiceSettings settings() const override {
        VoiceSettings settings;
        settings.isEnabled = services_.voiceInputEnabled();
        settings.macTriggerMode = macMode(services_.voiceTriggerMode());
        return settings;
    }
    std::optional<SharedStorageLocations> locations() const override { return std::nullopt; }
    void processLearningQueue() override {}
    void showReviewOffer(const imk::Rect&, std::function<void()>) override {}
    void hideVoicePanel() override {}

private:
    ControllerServices& services_;
    VoiceRecovery recovery_;
    bool handsFree_ = false;
};

}  // namespace

std::shared_ptr<DictationLink> makeServicesDictationLink(ControllerServices& services) {
    return std::make_shared<ServicesDictationLink>(services);
}

}  // namespace pinloom

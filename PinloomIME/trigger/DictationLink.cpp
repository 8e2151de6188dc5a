/*
 * Adapts the controller services to the `DictationLink` interface. Each operation that has two
 * forms first asks the services for their coordinator: if there is one the call is forwarded to
 * it, otherwise it is translated into the services' own start, finish, owner and standby calls.
 * Two pieces of state, the hands-free flag and a recovery, belong to the second path alone. A
 * preparation made by `prepare` comes back through `begin`, which unwraps it for the coordinator.
 */
#include "PinloomIME/trigger/DictationLink.h"

#include "PinloomIME/controller/ControllerServices.h"
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"

namespace pinloom {

namespace {

MacVoiceTriggerMode macMode(VoiceTriggerMode mode) {
    switch (mode) {
        case VoiceTriggerMode::rightOption: return MacVoiceTriggerMode::rightOption;
        case VoiceTriggerMode::fnKey: return MacVoiceTriggerMode::fnKey;
        case VoiceTriggerMode::menuOnly: return MacVoiceTriggerMode::menuOnly;
    }
    // Reached only by a value outside the enumerators; with no `default` in the switch, compilers
    // can warn when a new mode is left unmapped.
    return MacVoiceTriggerMode::menuOnly;
}

// A preparation of the coordinator's kind.
struct CoordinatorPreparation final : DictationPreparation {
    explicit CoordinatorPreparation(MacVoicePreparation preparation) : value(std::move(preparation)) {}
    void cancel() override { value.cancel(); }
    MacVoicePreparation value;
};

// The process's coordinator when the services have one, else the services' own dictation members
// (which start and finish, with a recovery kept here).
class ServicesDictationLink final : public DictationLink {
public:
    explicit ServicesDictationLink(ControllerServices& services)
        : services_(services), recovery_(services.mainLoop(), VoiceRecovery::defaultLifetimeSeconds) {}

    bool isActive() const override {
        if (auto* c = coordinator()) return c->state().isActive();
        return services_.dictationSessionOwner().has_value();
    }
    std::optional<platform::Uuid> activeSessionID() const override {
        if (auto* c = coordinator()) return c->activeSessionID();
        return services_.dictationSessionOwner();
    }
    // Nothing clears `handsFree_` when a dictation ends, so it counts only while the services name
    // a session owner: after a hands-free dictation it is still true, but the answer is false once
    // the owner is gone.
    bool isLockedHandsFree() const override {
        if (auto* c = coordinator()) return c->isLockedHandsFree();
        return handsFree_ && isActive();
    }
    // Null without a coordinator or without locations; `begin` accepts that null.
    std::shared_ptr<DictationPreparation> prepare(const VoiceSettings& settings, bool immediate) override {
        const auto locations = services_.dictationLocations();
        if (!coordinator() || !locations) return nullptr;
        return std::make_shared<CoordinatorPreparation>(MacVoicePreparation::start(settings, *locations, immediate));
    }
    void begin(DictationTarget target, bool handsFree, std::shared_ptr<DictationPreparation> preparation) override {
        auto* c = coordinator();
        // Without a coordinator only the session ID and the hands-free flag are passed on.
        if (!c) {
            handsFree_ = handsFree;
            services_.startDictation(target.sessionID, handsFree);
            return;
        }
        MacVoiceDictationCoordinator::SessionTarget session;
        session.sessionID = target.sessionID;
        session.cursorRect = std::move(target.cursorRect);
        session.context = std::move(target.context);
        session.recentContext = std::move(target.recentContext);
        // Adapts the target's void callback to one that returns a bool: the answer is true even
        // when the target supplied no callback. `review_` is the show-review flag, a parameter and
        // not a member.
        session.onCommitText = [commit = std::move(target.onCommitText)](const VoiceReview& review, bool review_) {
            if (commit) commit(review, review_);
            return true;
        };
        session.onEnd = std::move(target.onEnd);
        std::optional<MacVoicePreparation> prepared;
        // The cast gives null for a null preparation or one of another kind, and the dictation
        // then begins with `prepared` empty.
        if (const auto* own = dynamic_cast<const CoordinatorPreparation*>(preparation.get())) prepared = own->value;
        c->begin(std::move(session), handsFree, std::move(prepared));
    }
    void finish(bool review) override {
        if (auto* c = coordinator()) return c->finish(review);
        services_.finishDictation(review ? DictationFinish::keepForReview : DictationFinish::commit);
    }
    void end(bool keepingStandby) override {
        if (auto* c = coordinator()) return c->end(keepingStandby);
        services_.finishDictation(DictationFinish::cancel);
    }
    void interrupt() override {
        if (auto* c = coordinator()) return c->interrupt();
        services_.finishDictation(DictationFinish::cancel);
    }
    void releaseStandby(const platform::Uuid& owner) override {
        if (auto* c = coordinator()) return c->connection().releaseStandby(owner);
        // An empty standby owner never equals `owner`, so a controller can clear only a standby
        // held in its own name.
        if (services_.dictationStandbyOwner() == owner) services_.setDictationStandbyOwner(std::nullopt);
    }
    VoiceRecovery& recovery() override {
        if (auto* c = coordinator()) return c->recovery();
        return recovery_;
    }

    // Stored settings pass through unchanged only when both they and a coordinator exist. With a
    // coordinator but no stored settings, the result is the defaults with the enabled flag and
    // trigger mode taken from the services; with stored settings but no coordinator, those two
    // fields are replaced and the rest kept.
    VoiceSettings settings() const override {
        VoiceSettings settings = services_.currentVoiceSettings().value_or(VoiceSettings::defaultSettings());
        // Without a coordinator the services say whether voice input works at all.
        if (!coordinator() || !services_.currentVoiceSettings()) {
            settings.isEnabled = services_.voiceInputEnabled();
            settings.macTriggerMode = macMode(services_.voiceTriggerMode());
        }
        return settings;
    }
    std::optional<SharedStorageLocations> locations() const override { return services_.dictationLocations(); }
    void processLearningQueue() override { services_.processVoiceLearningQueue(); }
    void showReviewOffer(const imk::Rect& near, std::function<void()> action) override {
        services_.showVoiceReviewOffer(near, std::move(action));
    }
    void hideVoicePanel() override { services_.hideVoicePanel(); }

private:
    // Looked up on every call instead of cached, so the link follows the services' current answer;
    // callers must handle null.
    MacVoiceDictationCoordinator* coordinator() const { return services_.dictationCoordinator(); }

    ControllerServices& services_;
    VoiceRecovery recovery_;
    bool handsFree_ = false;
};

}  // namespace

// The link holds a plain reference, so `services` must outlive every copy of the returned pointer.
std::shared_ptr<DictationLink> makeServicesDictationLink(ControllerServices& services) {
    return std::make_shared<ServicesDictationLink>(services);
}

}  // namespace pinloom

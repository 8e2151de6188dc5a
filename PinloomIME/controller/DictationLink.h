// What an input controller needs of the process's dictation front end: the one coordinator that
// runs one dictation at a time (begin, finish, end, interrupt, its state, the warm live connection's
// owner and the recovery), the preparation made at a trigger press, the voice settings, the shared
// locations, the learning queue run and the voice panel's review offer. The input method and the
// terminal simulator put their coordinator behind it (`CoordinatorDictationLink`); tests play one
// (`SimulatedDictationLink`).
// Main thread only.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/imk/TextClient.h"
#include "PinloomVoice/review/VoiceReviewRecords.h"
#include "PinloomVoice/session/VoiceRecovery.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "platform/MainLoop.h"
#include "platform/Uuid.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom {

// What a controller hands the coordinator for one dictation.
struct DictationTarget {
    platform::Uuid sessionID;
    // The caret's line rectangle, asked anew for every panel update.
    std::function<imk::Rect()> cursorRect;
    std::string context;  // up to 128 UTF-16 units before the selection
    std::string recentContext;  // the text of the dictation watched before this one
    // The finished dictation, and whether the user asked to review it first.
    std::function<void(const VoiceReview&, bool showReview)> onCommitText;
    std::function<void()> onEnd;
};

// Settings and vocabulary prepared at a trigger press, handed to the dictation that the press
// starts; cancelled when the press starts nothing.
class DictationPreparation {
public:
    virtual ~DictationPreparation() = default;
    virtual void cancel() = 0;
};

class DictationLink {
public:
    virtual ~DictationLink() = default;

    // The coordinator: whether a dictation runs (starting, recording or finalizing), for which
    // controller, and whether it is locked hands-free.
    virtual bool isActive() const = 0;
    virtual std::optional<platform::Uuid> activeSessionID() const = 0;
    virtual bool isLockedHandsFree() const = 0;
    // Starts preparing the next dictation; `immediate` skips the pause before the vocabulary.
    virtual std::shared_ptr<DictationPreparation> prepare(const VoiceSettings& settings, bool immediate) = 0;
    // Starts a dictation for the target, ending a running one first (its `onEnd` runs); refuses
    // while voice input is off or no API key is stored, releasing any warm connection.
    virtual void begin(DictationTarget target, bool handsFree, std::shared_ptr<DictationPreparation> preparation) = 0;
    // Ends the stream and commits the text (or offers it for review). Nothing while none runs.
    virtual void finish(bool review) = 0;
    // Ends without inserting anything; with `keepingStandby` the live connection stays warm for the
    // dictating input session.
    virtual void end(bool keepingStandby) = 0;
    // Ends and keeps what was dictated so far in the recovery.
    virtual void interrupt() = 0;

    // The input session a warm live connection is kept for; none when none is.
    virtual std::optional<platform::Uuid> standbyOwner() const = 0;
    // Drops the warm connection when `owner` holds it, or whatever is warm when given none.
    virtual void releaseStandby(const std::optional<platform::Uuid>& owner) = 0;
    // A key reached `owner`'s field while secure input is on: a warm connection kept for another
    // input session is dropped, one kept for `owner` stays. Nothing new is prepared.
    virtual void handStandbyTo(const platform::Uuid& owner) = 0;
    // The dictation that could not be inserted, kept for a while.
    virtual VoiceRecovery& recovery() = 0;

    // The process around the coordinator.
    virtual VoiceSettings settings() const = 0;
    // Where the dictation history and the learning queue live; none: nothing is recorded.
    virtual std::optional<SharedStorageLocations> locations() const = 0;
    virtual void processLearningQueue() = 0;
    // The button beside the caret that reopens the dictation just inserted.
    virtual void showReviewOffer(const imk::Rect& near, std::function<void()> action) = 0;
    // Hides the voice panel (the review offer and the dictation bar).
    virtual void hideVoicePanel() = 0;
};

// A dictation front end as a test plays it. Its state follows the coordinator's rules: a begin
// ends a running dictation first and is refused while voice input is off or `hasKey` is false; a
// finish commits `transcript` (none or empty: the dictation just ends) and keeps the connection warm
// for the session; an end keeps it only when asked; an interrupt keeps `transcript` in the recovery.
// What it was asked is a line of `log` ("begin hold prepared", "finish review", "end keepingStandby",
// "interrupt", "releaseStandby", "handStandbyTo").
class SimulatedDictationLink final : public DictationLink {
public:
    struct Preparation final : DictationPreparation {
        bool immediate = false;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };

    explicit SimulatedDictationLink(platform::MainLoop& loop);

    bool isActive() const override { return active; }
    std::optional<platform::Uuid> activeSessionID() const override;
    bool isLockedHandsFree() const override { return active && handsFree; }
    std::shared_ptr<DictationPreparation> prepare(const VoiceSettings& settings, bool immediate) override;
    void begin(DictationTarget target, bool handsFree, std::shared_ptr<DictationPreparation> preparation) override;
    void finish(bool review) override;
    void end(bool keepingStandby) override;
    void interrupt() override;
    std::optional<platform::Uuid> standbyOwner() const override { return standby; }
    void releaseStandby(const std::optional<platform::Uuid>& owner) override;
    void handStandbyTo(const platform::Uuid& owner) override;
    VoiceRecovery& recovery() override { return recovery_; }
    VoiceSettings settings() const override { return voiceSettings; }
    std::optional<SharedStorageLocations> locations() const override { return storage; }
    void processLearningQueue() override { ++learningRuns; }
    void showReviewOffer(const imk::Rect& near, std::function<void()> action) override;
    void hideVoicePanel() override { ++panelHides; }

    // Plays a dictation of `owner` (another controller's, say) without a target of its own.
    void playRunning(const platform::Uuid& owner, bool lockedHandsFree = false);

    // A review made now: the history keeps metrics of the last 30 days only.
    static VoiceReview reviewOf(const std::string& text);

    // The coordinator's side, as a test plays it.
    bool active = false;
    bool handsFree = false;
    DictationTarget target;
    std::optional<std::string> transcript;
    bool hasKey = true;
    std::optional<platform::Uuid> standby;
    VoiceSettings voiceSettings;
    std::optional<SharedStorageLocations> storage;
    std::vector<std::shared_ptr<Preparation>> preparations;
    std::vector<std::string> log;
    int learningRuns = 0;
    int reviewOffers = 0;
    int panelHides = 0;
    std::function<void()> reviewOfferAction;

private:
    // Leaves the running dictation; its target (kept for a test to look at) is returned.
    DictationTarget stop();

    VoiceRecovery recovery_;
};

}  // namespace pinloom

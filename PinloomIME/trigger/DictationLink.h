// What an input controller needs of the process's dictation front end: the coordinator that runs
// one dictation at a time (begin, finish, end, interrupt, its state and recovery), the preparation
// made at a trigger press, the cached voice settings, the shared locations, the learning queue run
// and the voice panel's review offer. The controller talks only to this; the process puts the real
// coordinator behind it, tests a recording fake.
// Main thread only.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/imk/TextClient.h"
#include "PinloomVoice/review/VoiceReviewRecords.h"
#include "PinloomVoice/session/VoiceRecovery.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "platform/Uuid.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pinloom {

class ControllerServices;

// What a controller hands the coordinator for one dictation.
struct DictationTarget {
    platform::Uuid sessionID;
    // The caret's line rectangle, asked anew for every panel update.
    std::function<imk::Rect()> cursorRect;
    std::string context;        // up to 128 UTF-16 units before the selection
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
    virtual void begin(DictationTarget target, bool handsFree, std::shared_ptr<DictationPreparation> preparation) = 0;
    // Ends the stream and commits the text (or offers it for review).
    virtual void finish(bool review) = 0;
    // Ends without inserting anything.
    virtual void end(bool keepingStandby) = 0;
    // Ends and keeps what was dictated so far in the recovery.
    virtual void interrupt() = 0;
    // Drops a prepared live connection that `owner` holds.
    virtual void releaseStandby(const platform::Uuid& owner) = 0;
    // The dictation that could not be inserted, kept for a while.
    virtual VoiceRecovery& recovery() = 0;

    // The process around the coordinator.
    virtual VoiceSettings settings() const = 0;
    // Where the dictation history and the learning queue live; none: nothing is recorded.
    virtual std::optional<SharedStorageLocations> locations() const = 0;
    virtual void processLearningQueue() = 0;
    // The button beside the caret that reopens the dictation just inserted.
    virtual void showReviewOffer(const imk::Rect& near, std::function<void()> action) = 0;
    // Hides the controller's voice panel (the review offer and the review window).
    virtual void hideVoicePanel() = 0;
};

// A link over the controller services' dictation members, for hosts without a coordinator of their
// own: the services start and finish, the recovery lives here, nothing is recorded.
std::shared_ptr<DictationLink> makeServicesDictationLink(ControllerServices& services);

}  // namespace pinloom

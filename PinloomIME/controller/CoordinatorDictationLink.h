// The dictation front end over a process's one dictation coordinator: the controllers' requests go
// to the coordinator and its live connection, the review offer and the hide to the coordinator's
// voice panel, the settings, locations and learning-queue run to the process. The input method's
// runtime owns one over its coordinator; the terminal simulator makes one over its own. The
// coordinator is made on first use: until then no dictation runs, none is kept for recovery and no
// live connection is warm.
// Main thread only.
#pragma once

#include "PinloomIME/controller/DictationLink.h"
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"

#include <functional>
#include <memory>
#include <optional>

namespace pinloom {

class CoordinatorDictationLink final : public DictationLink {
public:
    // What the link asks of the process.
    struct Process {
        // The voice settings now; none: the coordinator's own loading.
        std::function<VoiceSettings()> settings;
        // Where dictations are recorded; none: nowhere.
        std::optional<SharedStorageLocations> locations;
        // Runs the voice learning queue; none: nothing runs.
        std::function<void()> processLearningQueue;
    };

    using MakeCoordinator = std::function<std::unique_ptr<MacVoiceDictationCoordinator>()>;
    CoordinatorDictationLink(MakeCoordinator makeCoordinator, Process process);
    CoordinatorDictationLink(std::unique_ptr<MacVoiceDictationCoordinator> coordinator, Process process);

    // The coordinator, made now when it was not yet.
    MacVoiceDictationCoordinator& coordinator();

    bool isActive() const override { return made_ && made_->state().isActive(); }
    std::optional<platform::Uuid> activeSessionID() const override {
        return made_ ? made_->activeSessionID() : std::nullopt;
    }
    bool isLockedHandsFree() const override { return made_ && made_->isLockedHandsFree(); }
    std::shared_ptr<DictationPreparation> prepare(const VoiceSettings& settings, bool immediate) override;
    void begin(DictationTarget target, bool handsFree, std::shared_ptr<DictationPreparation> preparation) override;
    void finish(bool review) override { coordinator().finish(review); }
    void end(bool keepingStandby) override { coordinator().end(keepingStandby); }
    void interrupt() override { coordinator().interrupt(); }
    std::optional<platform::Uuid> standbyOwner() const override {
        return made_ ? made_->connection().standbyOwner() : std::nullopt;
    }
    void releaseStandby(const std::optional<platform::Uuid>& owner) override {
        if (made_) made_->connection().releaseStandby(owner);
    }
    void handStandbyTo(const platform::Uuid& owner) override;
    VoiceRecovery& recovery() override { return coordinator().recovery(); }
    VoiceSettings settings() const override;
    std::optional<SharedStorageLocations> locations() const override { return process_.locations; }
    void processLearningQueue() override {
        if (process_.processLearningQueue) process_.processLearningQueue();
    }
    void showReviewOffer(const imk::Rect& near, std::function<void()> action) override {
        coordinator().panel().showReviewOffer(near, std::move(action));
    }
    void hideVoicePanel() override { coordinator().panel().hide(); }

private:
    MakeCoordinator makeCoordinator_;
    std::unique_ptr<MacVoiceDictationCoordinator> made_;
    Process process_;
};

}  // namespace pinloom

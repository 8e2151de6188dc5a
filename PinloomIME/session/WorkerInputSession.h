// The session interface for one client session that runs inside the engine program. Every operation
// becomes one engine action sent through the shared worker with a short deadline; the last frame is
// kept so read-only questions need no round trip, together with the actions that built the current
// composition. When the engine cannot be reached (time-out, broken pipe, unreadable reply) the session
// switches for the rest of its life to an in-process input session, replays those actions into it and
// runs everything there through the same dispatcher. An answer carrying an error never switches.
// When no in-process session can be built (the dictionaries cannot be opened) the session is degraded:
// it shows nothing, answers every action as not applied, so the keys reach the client as typed, and
// tries the factory again on the next action.
// Main thread only, except the look-up functions it hands out.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PinloomCore/session/InputSession.h"
#include "PinloomIME/engine/EngineWorker.h"
#include "PinloomIME/session/MacInputSession.h"

namespace pinloom {

class WorkerInputSession final : public MacInputSession {
public:
    // Builds the in-process session of a switch, with the abbreviation setting it should start with;
    // null (or a throw) when none can be built.
    using FallbackFactory = std::function<std::unique_ptr<InputSession>(bool abbreviationsEnabled)>;

    // The last whole-input sentence look-up of the shown frame, written by a look-up function on its
    // background task and read at a switch.
    struct ReplaySlot {
        std::mutex lock;
        std::optional<EngineRequest::Action> action;
    };

    WorkerInputSession(std::shared_ptr<EngineWorker> worker, std::string userDictionary, FallbackFactory makeFallback,
                       bool abbreviationsEnabled, platform::Uuid id = platform::Uuid::random());
    // Sends `close` (within the worker's close deadline, outcome ignored) unless the session has
    // switched.
    ~WorkerInputSession() override;

    // Sends `open` within the worker's open deadline; false when the engine did not take it (the
    // session is then of no use and is discarded).
    bool open();

    // Runs one action in the engine or, after a switch, in process; switches on a transport failure.
    EngineReply send(const EngineRequest::Action& action);
    // `send`, then moves the reply's frame into the session (the returned reply has none) and keeps the
    // replay list up to date.
    EngineReply perform(const EngineRequest::Action& action);
    CommitResult commitResult(const EngineReply& reply) const;

    const platform::Uuid& id() const { return id_; }
    bool hasSwitched() const { return fallback_ != nullptr; }
    // The engine failed and no in-process session could be built (yet).
    bool isDegraded() const { return degraded_; }
    // The worker the session was opened on.
    const std::shared_ptr<EngineWorker>& worker() const { return worker_; }
    const EngineFrame& frame() const { return frame_; }
    const std::vector<EngineRequest::Action>& pending() const { return pending_; }

    KeyboardLayoutModel layout() const override { return KeyboardLayoutModel::standardQWERTY(); }
    const CandidateBarSnapshot& currentSnapshot() const override { return shown(); }
    std::optional<LengthLookup> lengthLookup(int syllableCount) override;
    bool hasRankingContext() const override;
    std::optional<SentenceLookup> sentenceLookup(bool continuing) override;
    std::vector<CandidateItem> sentenceAlternatives(bool continuing) override;
    std::map<std::string, double> sentenceRankingWeights() const override;
    std::optional<CandidateBarSnapshot> promoteSentence(const CandidateItem& item,
                                                        const std::vector<CandidateItem>& alternatives,
                                                        const CandidateBarSnapshot& in, bool continuing,
                                                        const std::optional<SentenceBatch>& batch) override;
    bool isComposingLiteral() const override { return frame_.isLiteral; }
    bool abbreviationsEnabled() const override { return abbreviationsEnabled_; }
    void setAbbreviationsEnabled(bool enabled) override;
    void reloadUserDictionary(const std::string& url) override;
    void setPrecedingContext(const std::optional<std::string>& text) override;
    CandidateBarSnapshot handleTap(const KeyTapEvent& tap) override;
    std::optional<CandidateBarSnapshot> appendLiteral(const std::string& text, bool hasNumberedCandidate) override;
    CandidateBarSnapshot editComposingUnits(int start, int end, const std::string& replacement) override;
    CandidateBarSnapshot previewCompositionDeletion(int start, int end) override;
    BackspaceAction handleBackspace() override;
    void reset() override;
    CommitResult selectCandidate(const CandidateItem& item) override;
    std::optional<CommitResult> expandFoldedCandidate(const CandidateItem& item) override;
    bool canDeleteUserCandidate(const CandidateItem& item) const override;
    std::optional<CandidateBarSnapshot> deleteUserCandidate(const CandidateItem& item) override;
    void applyCorrection(const std::vector<UserDictDeltaEvent>& events) override;
    std::optional<CommitResult> commitTopCandidate() override;
    std::optional<std::string> takeRawInput() override;
    CandidateBarSnapshot undoSelectedSegment() override;
    CandidateBarSnapshot closeChoices() override;
    CandidateBarSnapshot cancelAuxiliaryLock() override;
    void confirmEnglish(const std::string& word, bool withinSentence) override;
    void noteEnglishSpace() override;
    void endEnglishSentence(bool learning) override;
    using MacInputSession::confirmEnglish;
    using MacInputSession::endEnglishSentence;

private:
    const CandidateBarSnapshot& shown() const { return rankedSnapshot_ ? *rankedSnapshot_ : frame_.snapshot; }
    // `perform` with a thrown error treated as an empty reply.
    EngineReply performIgnoringErrors(const EngineRequest::Action& action);
    EngineReply dispatchOnFallback(const EngineRequest::Action& action);
    // Builds the in-process session; false (degraded, nothing shown) when the factory has none.
    bool makeFallback();

    platform::Uuid id_;
    std::shared_ptr<EngineWorker> worker_;
    std::string userDictionary_;
    FallbackFactory makeFallback_;
    std::unique_ptr<InputSession> fallback_;
    EngineFrame frame_ = EngineFrame::empty();
    std::shared_ptr<ReplaySlot> sentenceReplay_;
    std::optional<CandidateBarSnapshot> rankedSnapshot_;
    std::vector<EngineRequest::Action> pending_;
    std::optional<std::string> lastPrecedingContext_;
    bool hasPendingContextUpdate_ = false;
    bool abbreviationsEnabled_ = false;
    bool degraded_ = false;
};

}  // namespace pinloom

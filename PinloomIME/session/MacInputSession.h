// The one interface through which the input controller drives an engine session. It is met in process
// by `InProcessInputSession` (the input session itself) and remotely by `WorkerInputSession`; the
// controller never learns which it holds. Everything is called on the main thread except the look-up
// functions that requirements 3 and 5 hand out, which run on background tasks and must only touch what
// they captured. Only deleting a user word and applying corrections report failures.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/model/SessionResults.h"
#include "PinloomCore/scheme/KeyboardLayoutModel.h"
#include "PinloomCore/session/InputSession.h"
#include "engine-program/protocol/EngineDispatcher.h"

namespace pinloom {

class MacInputSession {
public:
    virtual ~MacInputSession() = default;

    virtual KeyboardLayoutModel layout() const = 0;
    // The bar as it stands; the reference stays valid until the session's next operation.
    virtual const CandidateBarSnapshot& currentSnapshot() const = 0;
    virtual std::optional<LengthLookup> lengthLookup(int syllableCount) = 0;
    virtual bool hasRankingContext() const = 0;
    virtual std::optional<SentenceLookup> sentenceLookup(bool continuing) = 0;
    virtual std::vector<CandidateItem> sentenceAlternatives(bool continuing) = 0;
    virtual std::map<std::string, double> sentenceRankingWeights() const = 0;
    virtual std::optional<CandidateBarSnapshot> promoteSentence(const CandidateItem& item,
                                                                const std::vector<CandidateItem>& alternatives,
                                                                const CandidateBarSnapshot& in, bool continuing,
                                                                const std::optional<SentenceBatch>& batch) = 0;
    virtual bool isComposingLiteral() const = 0;
    virtual bool abbreviationsEnabled() const = 0;
    virtual void setAbbreviationsEnabled(bool enabled) = 0;
    virtual void reloadUserDictionary(const std::string& url) = 0;
    virtual void setPrecedingContext(const std::optional<std::string>& text) = 0;
    virtual CandidateBarSnapshot handleTap(const KeyTapEvent& tap) = 0;
    virtual std::optional<CandidateBarSnapshot> appendLiteral(const std::string& text, bool hasNumberedCandidate) = 0;
    // The units from `start` up to but not including `end`.
    virtual CandidateBarSnapshot editComposingUnits(int start, int end, const std::string& replacement) = 0;
    virtual CandidateBarSnapshot previewCompositionDeletion(int start, int end) = 0;
    virtual BackspaceAction handleBackspace() = 0;
    virtual void reset() = 0;
    // Selects without accepting a default.
    virtual CommitResult selectCandidate(const CandidateItem& item) = 0;
    virtual std::optional<CommitResult> expandFoldedCandidate(const CandidateItem& item) = 0;
    virtual bool canDeleteUserCandidate(const CandidateItem& item) const = 0;
    // Throws when the word cannot be removed.
    virtual std::optional<CandidateBarSnapshot> deleteUserCandidate(const CandidateItem& item) = 0;
    // Throws when the corrections cannot be applied.
    virtual void applyCorrection(const std::vector<UserDictDeltaEvent>& events) = 0;
    virtual std::optional<CommitResult> commitTopCandidate() = 0;
    virtual std::optional<std::string> takeRawInput() = 0;
    virtual CandidateBarSnapshot undoSelectedSegment() = 0;
    virtual CandidateBarSnapshot closeChoices() = 0;
    virtual CandidateBarSnapshot cancelAuxiliaryLock() = 0;
    virtual void confirmEnglish(const std::string& word, bool withinSentence) = 0;
    virtual void noteEnglishSpace() = 0;
    virtual void endEnglishSentence(bool learning) = 0;

    // Provided for every conformer.
    void confirmEnglish(const std::string& word) { confirmEnglish(word, false); }
    void endEnglishSentence() { endEnglishSentence(true); }
};

// The input session running in this process: every operation goes straight to the session.
class InProcessInputSession final : public MacInputSession {
public:
    explicit InProcessInputSession(std::unique_ptr<InputSession> session) : session_(std::move(session)) {}
    InputSession& session() { return *session_; }

    KeyboardLayoutModel layout() const override { return session_->layout(); }
    const CandidateBarSnapshot& currentSnapshot() const override { return session_->currentSnapshot(); }
    std::optional<LengthLookup> lengthLookup(int syllableCount) override;
    bool hasRankingContext() const override { return session_->hasRankingContext(); }
    std::optional<SentenceLookup> sentenceLookup(bool continuing) override;
    std::vector<CandidateItem> sentenceAlternatives(bool continuing) override;
    std::map<std::string, double> sentenceRankingWeights() const override;
    std::optional<CandidateBarSnapshot> promoteSentence(const CandidateItem& item,
                                                        const std::vector<CandidateItem>& alternatives,
                                                        const CandidateBarSnapshot& in, bool continuing,
                                                        const std::optional<SentenceBatch>& batch) override;
    bool isComposingLiteral() const override { return session_->isComposingLiteral(); }
    bool abbreviationsEnabled() const override { return session_->abbreviationsEnabled(); }
    void setAbbreviationsEnabled(bool enabled) override;
    void reloadUserDictionary(const std::string& url) override;
    void setPrecedingContext(const std::optional<std::string>& text) override;
    CandidateBarSnapshot handleTap(const KeyTapEvent& tap) override { return session_->handleTap(tap); }
    std::optional<CandidateBarSnapshot> appendLiteral(const std::string& text, bool hasNumberedCandidate) override;
    CandidateBarSnapshot editComposingUnits(int start, int end, const std::string& replacement) override;
    CandidateBarSnapshot previewCompositionDeletion(int start, int end) override;
    BackspaceAction handleBackspace() override { return session_->handleBackspace(); }
    void reset() override { session_->reset(); }
    CommitResult selectCandidate(const CandidateItem& item) override { return session_->selectCandidate(item); }
    std::optional<CommitResult> expandFoldedCandidate(const CandidateItem& item) override;
    bool canDeleteUserCandidate(const CandidateItem& item) const override;
    std::optional<CandidateBarSnapshot> deleteUserCandidate(const CandidateItem& item) override;
    void applyCorrection(const std::vector<UserDictDeltaEvent>& events) override;
    std::optional<CommitResult> commitTopCandidate() override { return session_->commitTopCandidate(); }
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
    std::unique_ptr<InputSession> session_;
};

}  // namespace pinloom

// The input session as the engine protocol sees it: `perform` applies one action to it through the
// dispatcher (the engine program for each request, a worker session's in-process fallback for each of
// its actions), and each operation forwards to the session's operation of the same name, with the
// protocol's argument types. Made for one use on the session's thread; it owns nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/session/InputSession.h"
#include "engine-program/protocol/EngineDispatcher.h"

namespace pinloom {

class InputSessionEngine final : public EngineSession {
public:
    // `userDictionary` names the personal dictionary file that `reloadDictionary` reopens; the text
    // must outlive the adapter.
    explicit InputSessionEngine(InputSession& session, std::string_view userDictionary = {})
        : session_(session), userDictionary_(userDictionary) {}

    // The reply to `action`; throws what `applyEngineAction` throws.
    EngineReply perform(const EngineRequest::Action& action) {
        return applyEngineAction(action, *this, userDictionary_);
    }
    // The reply with the frame as a view of the session (see answerEngineAction).
    EngineAnswer answer(const EngineRequest::Action& action) {
        return answerEngineAction(action, *this, userDictionary_);
    }

    const KeyboardLayoutModel& layout() const override { return session_.layout(); }
    const CandidateBarSnapshot& currentSnapshot() const override { return session_.currentSnapshot(); }
    bool isComposingLiteral() const override { return session_.isComposingLiteral(); }
    std::map<std::string, double> sentenceRankingWeights() const override;
    bool canDeleteUserCandidate(const CandidateItem& item) const override;
    bool containsCandidate(const CandidateItem& item) const override;

    void reloadUserDictionary(const std::string& url) override;
    void setAbbreviationsEnabled(bool enabled) override;
    void setPrecedingContext(std::optional<std::string_view> text) override { session_.setPrecedingContext(text); }
    const CandidateBarSnapshot& handleTap(const KeyTapEvent& tap) override { return session_.handleTap(tap); }
    std::optional<CandidateBarSnapshot> appendLiteral(std::string_view text, bool hasNumberedCandidate) override;
    CandidateBarSnapshot editComposingUnits(int start, int end, std::string_view replacement) override;
    CandidateBarSnapshot previewCompositionDeletion(int start, int end) override;
    BackspaceAction handleBackspace() override { return session_.handleBackspace(); }
    void reset() override { session_.reset(); }
    std::optional<SentenceLookup> sentenceLookup(bool continuing) override;
    std::optional<LengthLookup> lengthLookup(int syllableCount) override;
    CommitResult selectCandidate(const CandidateItem& item, bool acceptingDefault) override;
    std::optional<CommitResult> expandFoldedCandidate(const CandidateItem& item) override;
    std::optional<CandidateBarSnapshot> deleteUserCandidate(const CandidateItem& item) override;
    void applyCorrection(const std::vector<UserDictDeltaEvent>& events) override;
    std::optional<CommitResult> commitTopCandidate() override { return session_.commitTopCandidate(); }
    std::optional<std::string> takeRawInput() override;
    CandidateBarSnapshot undoSelectedSegment() override;
    CandidateBarSnapshot closeChoices() override;
    CandidateBarSnapshot cancelAuxiliaryLock() override;
    void confirmEnglish(std::string_view word, bool withinSentence) override;
    void noteEnglishSpace() override;
    void endEnglishSentence(bool learning) override;

private:
    InputSession& session_;
    std::string_view userDictionary_;
};

}  // namespace pinloom

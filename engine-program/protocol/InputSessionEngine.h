// The input session as the dispatcher sees it: each operation forwards to the session's operation of
// the same name, with the protocol's argument types.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/session/InputSession.h"
#include "engine-program/protocol/EngineDispatcher.h"

namespace pinloom {

class InputSessionEngine {
public:
    explicit InputSessionEngine(InputSession& session) : session_(session) {}

    const KeyboardLayoutModel& layout() const { return session_.layout(); }
    const CandidateBarSnapshot& currentSnapshot() const { return session_.currentSnapshot(); }
    bool isComposingLiteral() const { return session_.isComposingLiteral(); }
    std::map<std::string, double> sentenceRankingWeights() const;
    bool canDeleteUserCandidate(const CandidateItem& item) const;
    bool containsCandidate(const CandidateItem& item) const;

    void reloadUserDictionary(const std::string& url);
    void setAbbreviationsEnabled(bool enabled);
    void setPrecedingContext(std::optional<std::string_view> text) { session_.setPrecedingContext(text); }
    // The session's own snapshot, not a copy: the dispatcher builds its frame from the session anyway.
    const CandidateBarSnapshot& handleTap(const KeyTapEvent& tap) { return session_.handleTap(tap); }
    std::optional<CandidateBarSnapshot> appendLiteral(std::string_view text, bool hasNumberedCandidate);
    CandidateBarSnapshot editComposingUnits(int start, int end, std::string_view replacement);
    CandidateBarSnapshot previewCompositionDeletion(int start, int end);
    BackspaceAction handleBackspace() { return session_.handleBackspace(); }
    void reset() { session_.reset(); }
    std::optional<SentenceLookup> sentenceLookup(bool continuing);
    std::optional<LengthLookup> lengthLookup(int syllableCount);
    CommitResult selectCandidate(const CandidateItem& item, bool acceptingDefault);
    std::optional<CommitResult> expandFoldedCandidate(const CandidateItem& item);
    std::optional<CandidateBarSnapshot> deleteUserCandidate(const CandidateItem& item);
    void applyCorrection(const std::vector<UserDictDeltaEvent>& events);
    std::optional<CommitResult> commitTopCandidate() { return session_.commitTopCandidate(); }
    std::optional<std::string> takeRawInput();
    CandidateBarSnapshot undoSelectedSegment();
    CandidateBarSnapshot closeChoices();
    CandidateBarSnapshot cancelAuxiliaryLock();
    void confirmEnglish(std::string_view word, bool withinSentence);
    void noteEnglishSpace();
    void endEnglishSentence(bool learning);

private:
    InputSession& session_;
};

static_assert(EngineSession<InputSessionEngine>);

}  // namespace pinloom

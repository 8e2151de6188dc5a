// Applies one engine action to one session and says in an EngineReply what happened. The engine program
// runs it for every request that names an open session, and a worker session's in-process fallback
// runs the same code, so both sides behave alike. It keeps no state: everything lives in the session
// and the reply. It runs on the caller's thread; a look-up it runs takes the session's own locks.
//
// The session is an `EngineSession`; the input session is one through `InputSessionEngine`
// (engine-program/protocol/InputSessionEngine.h), whose `perform` is how the programs call this.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/model/SessionResults.h"
#include "PinloomCore/scheme/KeyboardLayoutModel.h"
#include "engine-program/protocol/EngineChannelError.h"
#include "engine-program/protocol/EngineMessages.h"

namespace pinloom {

using SentenceLookup =
    std::function<std::optional<SentenceBatch>(int end, const std::map<int, std::vector<std::string>>& preferred)>;
using LengthLookup = std::function<std::optional<LengthCandidates>()>;

// What the dispatcher asks of a session: the input session's operations with the protocol's argument
// types. Tests put a recording session in its place.
class EngineSession {
public:
    virtual ~EngineSession() = default;

    virtual const KeyboardLayoutModel& layout() const = 0;
    virtual const CandidateBarSnapshot& currentSnapshot() const = 0;
    virtual bool isComposingLiteral() const = 0;
    virtual std::map<std::string, double> sentenceRankingWeights() const = 0;
    virtual bool canDeleteUserCandidate(const CandidateItem& item) const = 0;
    virtual bool containsCandidate(const CandidateItem& item) const = 0;

    virtual void reloadUserDictionary(const std::string& url) = 0;
    virtual void setAbbreviationsEnabled(bool enabled) = 0;
    virtual void setPrecedingContext(std::optional<std::string_view> text) = 0;
    // The session's own snapshot, not a copy: the dispatcher builds its frame from the session anyway.
    virtual const CandidateBarSnapshot& handleTap(const KeyTapEvent& tap) = 0;
    virtual std::optional<CandidateBarSnapshot> appendLiteral(std::string_view text, bool hasNumberedCandidate) = 0;
    virtual CandidateBarSnapshot editComposingUnits(int start, int end, std::string_view replacement) = 0;
    virtual CandidateBarSnapshot previewCompositionDeletion(int start, int end) = 0;
    virtual BackspaceAction handleBackspace() = 0;
    virtual void reset() = 0;
    virtual std::optional<SentenceLookup> sentenceLookup(bool continuing) = 0;
    virtual std::optional<LengthLookup> lengthLookup(int syllableCount) = 0;
    virtual CommitResult selectCandidate(const CandidateItem& item, bool acceptingDefault) = 0;
    virtual std::optional<CommitResult> expandFoldedCandidate(const CandidateItem& item) = 0;
    virtual std::optional<CandidateBarSnapshot> deleteUserCandidate(const CandidateItem& item) = 0;
    virtual void applyCorrection(const std::vector<UserDictDeltaEvent>& events) = 0;
    virtual std::optional<CommitResult> commitTopCandidate() = 0;
    virtual std::optional<std::string> takeRawInput() = 0;
    virtual CandidateBarSnapshot undoSelectedSegment() = 0;
    virtual CandidateBarSnapshot closeChoices() = 0;
    virtual CandidateBarSnapshot cancelAuxiliaryLock() = 0;
    virtual void confirmEnglish(std::string_view word, bool withinSentence) = 0;
    virtual void noteEnglishSpace() = 0;
    virtual void endEnglishSentence(bool learning) = 0;
};

// The session's own copy of a candidate that the client sent back, or none when the session no longer
// offers it. Look-ahead candidates ("beam:", "length:") are checked against the look-ahead caches; any
// other id is matched against the current snapshot by full equality, then by text, reading and track.
std::optional<CandidateItem> resolveClientCandidate(const CandidateItem& item, EngineSession& session);

// Applies `action` to `session`. `userDictionary` is the personal dictionary file that
// `reloadDictionary` reopens. Throws EngineChannelError invalidMessage for hello, open and close (the
// engine program answers those itself) and for a bad range before the session is touched; passes on the
// errors of deleting a user word and applying corrections.
EngineReply applyEngineAction(const EngineRequest::Action& action, EngineSession& session,
                              std::string_view userDictionary);

// The same reply with its frame as a view of the session, for the engine program to write without
// copying the session's snapshot: `frame` is present where applyEngineAction's reply has a frame, and
// the reply's own frame is absent. The view holds while the session is left as it is.
struct EngineAnswer {
    EngineReply reply;
    std::optional<EngineFrameView> frame;
};
EngineAnswer answerEngineAction(const EngineRequest::Action& action, EngineSession& session,
                                std::string_view userDictionary);

}  // namespace pinloom

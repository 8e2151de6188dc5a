/*
 * Carries out the controller's operations on an input session living in this process. Most calls
 * here go through an `InputSessionEngine` built around the session for that one call, while
 * sentence alternatives, promotion and the preceding context go to the session directly. The
 * wrapper is gone when the call returns, so whatever must last between operations lives in the
 * session. Results and exceptions go back to the caller untouched.
 */
#include "PinloomIME/session/MacInputSession.h"

#include "PinloomCore/ranking/SentenceRanking.h"
#include "engine-program/protocol/InputSessionEngine.h"

namespace pinloom {

std::optional<LengthLookup> InProcessInputSession::lengthLookup(int syllableCount) {
    // The returned look-up may run later on a background task, when the temporary wrapper no
    // longer exists, so it has to rely on what it captured.
    return InputSessionEngine(*session_).lengthLookup(syllableCount);
}

std::optional<SentenceLookup> InProcessInputSession::sentenceLookup(bool continuing) {
    return InputSessionEngine(*session_).sentenceLookup(continuing);
}

std::vector<CandidateItem> InProcessInputSession::sentenceAlternatives(bool continuing) {
    // Goes to the session itself, as `promoteSentence` does, with no wrapper between.
    return session_->sentenceAlternatives(continuing);
}

std::map<std::string, double> InProcessInputSession::sentenceRankingWeights() const {
    // A const `unique_ptr` still yields a non-const session, which lets this const method build
    // the wrapper.
    return InputSessionEngine(*session_).sentenceRankingWeights();
}

std::optional<CandidateBarSnapshot> InProcessInputSession::promoteSentence(
    const CandidateItem& item, const std::vector<CandidateItem>& alternatives, const CandidateBarSnapshot& in,
    bool continuing, const std::optional<SentenceBatch>& batch) {
    return session_->promoteSentence(item, alternatives, in, continuing, batch);
}

void InProcessInputSession::setAbbreviationsEnabled(bool enabled) {
    InputSessionEngine(*session_).setAbbreviationsEnabled(enabled);
}

void InProcessInputSession::reloadUserDictionary(const std::string& url) {
    InputSessionEngine(*session_).reloadUserDictionary(url);
}

void InProcessInputSession::setPrecedingContext(const std::optional<std::string>& text) {
    // The view points into the caller's string and is made without copying, so it holds only while
    // `text` lives. No text stays distinct from an empty string, which is passed on as an empty
    // view.
    session_->setPrecedingContext(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

std::optional<CandidateBarSnapshot> InProcessInputSession::appendLiteral(const std::string& text,
                                                                         bool hasNumberedCandidate) {
    return InputSessionEngine(*session_).appendLiteral(text, hasNumberedCandidate);
}

CandidateBarSnapshot InProcessInputSession::editComposingUnits(int start, int end, const std::string& replacement) {
    // `end` is exclusive: start 1 and end 3 replace units 1 and 2.
    return InputSessionEngine(*session_).editComposingUnits(start, end, replacement);
}

CandidateBarSnapshot InProcessInputSession::previewCompositionDeletion(int start, int end) {
    return InputSessionEngine(*session_).previewCompositionDeletion(start, end);
}

std::optional<CommitResult> InProcessInputSession::expandFoldedCandidate(const CandidateItem& item) {
    return InputSessionEngine(*session_).expandFoldedCandidate(item);
}

bool InProcessInputSession::canDeleteUserCandidate(const CandidateItem& item) const {
    return InputSessionEngine(*session_).canDeleteUserCandidate(item);
}

std::optional<CandidateBarSnapshot> InProcessInputSession::deleteUserCandidate(const CandidateItem& item) {
    // A word that cannot be removed is reported by an exception, which passes through here;
    // callers must handle that apart from an empty result.
    return InputSessionEngine(*session_).deleteUserCandidate(item);
}

void InProcessInputSession::applyCorrection(const std::vector<UserDictDeltaEvent>& events) {
    // Failures pass through as exceptions here too.
    InputSessionEngine(*session_).applyCorrection(events);
}

std::optional<std::string> InProcessInputSession::takeRawInput() {
    return InputSessionEngine(*session_).takeRawInput();
}

CandidateBarSnapshot InProcessInputSession::undoSelectedSegment() {
    return InputSessionEngine(*session_).undoSelectedSegment();
}

CandidateBarSnapshot InProcessInputSession::closeChoices() { return InputSessionEngine(*session_).closeChoices(); }

CandidateBarSnapshot InProcessInputSession::cancelAuxiliaryLock() {
    return InputSessionEngine(*session_).cancelAuxiliaryLock();
}

void InProcessInputSession::confirmEnglish(const std::string& word, bool withinSentence) {
    // The one-argument form in the base class arrives here with `withinSentence` false.
    InputSessionEngine(*session_).confirmEnglish(word, withinSentence);
}

void InProcessInputSession::noteEnglishSpace() { InputSessionEngine(*session_).noteEnglishSpace(); }

void InProcessInputSession::endEnglishSentence(bool learning) {
    // Called without an argument, the base class passes true, so ending a sentence without
    // learning has to be asked for explicitly.
    InputSessionEngine(*session_).endEnglishSentence(learning);
}

}  // namespace pinloom

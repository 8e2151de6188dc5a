#include "PinloomIME/session/MacInputSession.h"

#include "PinloomCore/ranking/SentenceRanking.h"
#include "engine-program/protocol/InputSessionEngine.h"

namespace pinloom {

namespace {

// Runs an operation the session may not offer yet; its refusal becomes `fallback`.
template <class T, class Body>
T orElse(T fallback, Body body) {
    try {
        return body();
    } catch (const EngineChannelError& error) {
        if (error.errorCase() == EngineChannelError::Case::rejected) return fallback;
        throw;
    }
}

template <class Body>
void ignoringRefusal(Body body) {
    orElse(0, [&] {
        body();
        return 0;
    });
}

}  // namespace

std::optional<LengthLookup> InProcessInputSession::lengthLookup(int syllableCount) {
    return InputSessionEngine(*session_).lengthLookup(syllableCount);
}

std::optional<SentenceLookup> InProcessInputSession::sentenceLookup(bool continuing) {
    return InputSessionEngine(*session_).sentenceLookup(continuing);
}

std::vector<CandidateItem> InProcessInputSession::sentenceAlternatives(bool continuing) {
    return pinloom::sentenceAlternatives(session_->currentSnapshot(), continuing, session_->hasRankingContext());
}

std::map<std::string, double> InProcessInputSession::sentenceRankingWeights() const {
    return InputSessionEngine(*session_).sentenceRankingWeights();
}

std::optional<CandidateBarSnapshot> InProcessInputSession::promoteSentence(
    const CandidateItem& item, const std::vector<CandidateItem>& alternatives, const CandidateBarSnapshot& in,
    bool continuing, const std::optional<SentenceBatch>& batch) {
    // The session keeps no sentence cache to check a batch against yet, so only its own candidates move.
    if (batch || !(in == session_->currentSnapshot())) return std::nullopt;
    return promotingSentence(in, item, alternatives, continuing, std::nullopt, session_->hasRankingContext());
}

void InProcessInputSession::setAbbreviationsEnabled(bool enabled) {
    ignoringRefusal([&] { InputSessionEngine(*session_).setAbbreviationsEnabled(enabled); });
}

void InProcessInputSession::reloadUserDictionary(const std::string& url) {
    ignoringRefusal([&] { InputSessionEngine(*session_).reloadUserDictionary(url); });
}

void InProcessInputSession::setPrecedingContext(const std::optional<std::string>& text) {
    session_->setPrecedingContext(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

std::optional<CandidateBarSnapshot> InProcessInputSession::appendLiteral(const std::string& text,
                                                                         bool hasNumberedCandidate) {
    return orElse<std::optional<CandidateBarSnapshot>>(
        std::nullopt, [&] { return InputSessionEngine(*session_).appendLiteral(text, hasNumberedCandidate); });
}

CandidateBarSnapshot InProcessInputSession::editComposingUnits(int start, int end, const std::string& replacement) {
    return orElse(session_->currentSnapshot(),
                  [&] { return InputSessionEngine(*session_).editComposingUnits(start, end, replacement); });
}

CandidateBarSnapshot InProcessInputSession::previewCompositionDeletion(int start, int end) {
    return orElse(session_->currentSnapshot(),
                  [&] { return InputSessionEngine(*session_).previewCompositionDeletion(start, end); });
}

std::optional<CommitResult> InProcessInputSession::expandFoldedCandidate(const CandidateItem& item) {
    return orElse<std::optional<CommitResult>>(std::nullopt,
                                               [&] { return InputSessionEngine(*session_).expandFoldedCandidate(item); });
}

bool InProcessInputSession::canDeleteUserCandidate(const CandidateItem& item) const {
    return InputSessionEngine(*session_).canDeleteUserCandidate(item);
}

std::optional<CandidateBarSnapshot> InProcessInputSession::deleteUserCandidate(const CandidateItem& item) {
    return InputSessionEngine(*session_).deleteUserCandidate(item);
}

void InProcessInputSession::applyCorrection(const std::vector<UserDictDeltaEvent>& events) {
    InputSessionEngine(*session_).applyCorrection(events);
}

std::optional<std::string> InProcessInputSession::takeRawInput() {
    return orElse<std::optional<std::string>>(std::nullopt, [&] { return InputSessionEngine(*session_).takeRawInput(); });
}

CandidateBarSnapshot InProcessInputSession::undoSelectedSegment() {
    return orElse(session_->currentSnapshot(), [&] { return InputSessionEngine(*session_).undoSelectedSegment(); });
}

CandidateBarSnapshot InProcessInputSession::closeChoices() {
    return orElse(session_->currentSnapshot(), [&] { return InputSessionEngine(*session_).closeChoices(); });
}

CandidateBarSnapshot InProcessInputSession::cancelAuxiliaryLock() {
    return orElse(session_->currentSnapshot(), [&] { return InputSessionEngine(*session_).cancelAuxiliaryLock(); });
}

void InProcessInputSession::confirmEnglish(const std::string& word, bool withinSentence) {
    ignoringRefusal([&] { InputSessionEngine(*session_).confirmEnglish(word, withinSentence); });
}

void InProcessInputSession::noteEnglishSpace() {
    ignoringRefusal([&] { InputSessionEngine(*session_).noteEnglishSpace(); });
}

void InProcessInputSession::endEnglishSentence(bool learning) {
    ignoringRefusal([&] { InputSessionEngine(*session_).endEnglishSentence(learning); });
}

}  // namespace pinloom

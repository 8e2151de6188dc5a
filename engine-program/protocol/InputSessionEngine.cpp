/*
 * Carries the protocol's operations over to one input session and hands back what the session
 * returns. Most bodies are a single call, so an empty optional or an exception reaches the caller
 * unchanged. The two lookup methods do more: they turn the session's callable into the protocol's
 * own callable type, to be run after the method has returned. The session is held by reference and
 * must outlive the adapter.
 */
#include "engine-program/protocol/InputSessionEngine.h"

namespace pinloom {

std::map<std::string, double> InputSessionEngine::sentenceRankingWeights() const {
    return session_.sentenceRankingWeights();
}

bool InputSessionEngine::canDeleteUserCandidate(const CandidateItem& item) const {
    return session_.canDeleteUserCandidate(item);
}

bool InputSessionEngine::containsCandidate(const CandidateItem& item) const { return session_.containsCandidate(item); }

void InputSessionEngine::reloadUserDictionary(const std::string& url) { session_.reloadUserDictionary(url); }
void InputSessionEngine::setAbbreviationsEnabled(bool enabled) { session_.setAbbreviationsEnabled(enabled); }
std::optional<CandidateBarSnapshot> InputSessionEngine::appendLiteral(std::string_view text,
                                                                      bool hasNumberedCandidate) {
    return session_.appendLiteral(text, hasNumberedCandidate);
}
CandidateBarSnapshot InputSessionEngine::editComposingUnits(int start, int end, std::string_view replacement) {
    return session_.editComposingUnits(start, end, replacement);
}
CandidateBarSnapshot InputSessionEngine::previewCompositionDeletion(int start, int end) {
    return session_.previewCompositionDeletionIn(start, end);
}
std::optional<SentenceLookup> InputSessionEngine::sentenceLookup(bool continuing) {
    auto lookup = session_.sentenceLookup(continuing);
    if (!lookup) return std::nullopt;
    // The session's lookup is moved into the closure, which captures neither the adapter nor
    // `continuing`. The closure is not mutable, so the lookup is called as a const object.
    return SentenceLookup(
        [lookup = std::move(*lookup)](int end, const std::map<int, std::vector<std::string>>& preferred) {
            // Rebuilt on each call from the map's entries, which come in ascending key order: {2:
            // [a], 5: [b]} is handed over with 2 first. The session's third argument is always
            // left at its empty value.
            const ATrackDecoder::SentenceBeam::PreferredPrefixes prefixes(preferred.begin(), preferred.end());
            return lookup(end, prefixes, {});
        });
}

std::optional<LengthLookup> InputSessionEngine::lengthLookup(int syllableCount) {
    auto lookup = session_.lengthLookup(syllableCount);
    // An empty optional must be caught here, before the dereference below. Unlike the sentence
    // lookup, this callable needs no argument conversion and is wrapped as it is.
    if (!lookup) return std::nullopt;
    return LengthLookup(std::move(*lookup));
}

CommitResult InputSessionEngine::selectCandidate(const CandidateItem& item, bool acceptingDefault) {
    return session_.selectCandidate(item, acceptingDefault);
}

std::optional<CommitResult> InputSessionEngine::expandFoldedCandidate(const CandidateItem& item) {
    // No result stays an empty optional, distinct from a CommitResult that happens to hold
    // nothing.
    return session_.expandFoldedCandidate(item);
}
std::optional<CandidateBarSnapshot> InputSessionEngine::deleteUserCandidate(const CandidateItem& item) {
    return session_.deleteUserCandidate(item);
}
void InputSessionEngine::applyCorrection(const std::vector<UserDictDeltaEvent>& events) {
    session_.applyCorrection(events);
}
std::optional<std::string> InputSessionEngine::takeRawInput() { return session_.takeRawInput(); }
CandidateBarSnapshot InputSessionEngine::undoSelectedSegment() { return session_.undoSelectedSegment(); }
CandidateBarSnapshot InputSessionEngine::closeChoices() { return session_.closeChoices(); }
CandidateBarSnapshot InputSessionEngine::cancelAuxiliaryLock() { return session_.cancelAuxiliaryLock(); }
void InputSessionEngine::confirmEnglish(std::string_view word, bool withinSentence) {
    // The word is passed on as a view, so its text must stay alive for the whole call.
    session_.confirmEnglish(word, withinSentence);
}
void InputSessionEngine::noteEnglishSpace() { session_.noteEnglishSpace(); }
void InputSessionEngine::endEnglishSentence(bool learning) { session_.endEnglishSentence(learning); }

}  // namespace pinloom

#include "engine-program/protocol/InputSessionEngine.h"

namespace pinloom {

namespace {

[[noreturn]] void unsupported() { throw EngineChannelError::rejected(InputSessionEngine::unsupportedText); }

}  // namespace

std::map<std::string, double> InputSessionEngine::sentenceRankingWeights() const { return {}; }

bool InputSessionEngine::canDeleteUserCandidate(const CandidateItem&) const { return false; }

bool InputSessionEngine::containsCandidate(const CandidateItem& item) const {
    return session_.containsCandidate(item);
}

void InputSessionEngine::reloadUserDictionary(const std::string&) { unsupported(); }
void InputSessionEngine::setAbbreviationsEnabled(bool) { unsupported(); }
std::optional<CandidateBarSnapshot> InputSessionEngine::appendLiteral(std::string_view, bool) { unsupported(); }
CandidateBarSnapshot InputSessionEngine::editComposingUnits(int, int, std::string_view) { unsupported(); }
CandidateBarSnapshot InputSessionEngine::previewCompositionDeletion(int, int) { unsupported(); }
std::optional<SentenceLookup> InputSessionEngine::sentenceLookup(bool continuing) {
    auto lookup = session_.sentenceLookup(continuing);
    if (!lookup) return std::nullopt;
    return SentenceLookup([lookup = std::move(*lookup)](int end, const std::map<int, std::vector<std::string>>& preferred) {
        const ATrackDecoder::SentenceBeam::PreferredPrefixes prefixes(preferred.begin(), preferred.end());
        return lookup(end, prefixes, {});
    });
}

std::optional<LengthLookup> InputSessionEngine::lengthLookup(int syllableCount) {
    auto lookup = session_.lengthLookup(syllableCount);
    if (!lookup) return std::nullopt;
    return LengthLookup(std::move(*lookup));
}

// The session's selection commits a candidate covering the whole composition; it has no default to
// accept yet, so both forms select alike.
CommitResult InputSessionEngine::selectCandidate(const CandidateItem& item, bool) {
    return session_.selectCandidate(item);
}

std::optional<CommitResult> InputSessionEngine::expandFoldedCandidate(const CandidateItem&) { unsupported(); }
std::optional<CandidateBarSnapshot> InputSessionEngine::deleteUserCandidate(const CandidateItem&) { unsupported(); }
void InputSessionEngine::applyCorrection(const std::vector<UserDictDeltaEvent>&) { unsupported(); }
std::optional<std::string> InputSessionEngine::takeRawInput() { unsupported(); }
CandidateBarSnapshot InputSessionEngine::undoSelectedSegment() { unsupported(); }
CandidateBarSnapshot InputSessionEngine::closeChoices() { unsupported(); }
CandidateBarSnapshot InputSessionEngine::cancelAuxiliaryLock() { unsupported(); }
void InputSessionEngine::confirmEnglish(std::string_view, bool) { unsupported(); }
void InputSessionEngine::noteEnglishSpace() { unsupported(); }
void InputSessionEngine::endEnglishSentence(bool) { unsupported(); }

}  // namespace pinloom

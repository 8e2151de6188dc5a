#include "engine-program/protocol/InputSessionEngine.h"

namespace pinloom {

namespace {

[[noreturn]] void unsupported() { throw EngineChannelError::rejected(InputSessionEngine::unsupportedText); }

}  // namespace

std::map<std::string, double> InputSessionEngine::sentenceRankingWeights() const { return {}; }

bool InputSessionEngine::canDeleteUserCandidate(const CandidateItem&) const { return false; }

bool InputSessionEngine::containsCandidate(const CandidateItem& item) const {
    const auto& snapshot = session_.currentSnapshot();
    for (const auto* list : {&snapshot.firstScreenSlots, &snapshot.allCandidates})
        for (const auto& candidate : *list)
            if (candidate == item) return true;
    return false;
}

void InputSessionEngine::reloadUserDictionary(const std::string&) { unsupported(); }
void InputSessionEngine::setAbbreviationsEnabled(bool) { unsupported(); }
std::optional<CandidateBarSnapshot> InputSessionEngine::appendLiteral(std::string_view, bool) { unsupported(); }
CandidateBarSnapshot InputSessionEngine::editComposingUnits(int, int, std::string_view) { unsupported(); }
CandidateBarSnapshot InputSessionEngine::previewCompositionDeletion(int, int) { unsupported(); }
std::optional<SentenceLookup> InputSessionEngine::sentenceLookup(bool) { return std::nullopt; }
std::optional<LengthLookup> InputSessionEngine::lengthLookup(int) { return std::nullopt; }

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

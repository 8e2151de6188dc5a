// The text side of learning from corrections: finding the one short wrong-to-corrected pair in a
// user's edit of dictated text, a rough sound key of Latin text, replaying learned rules over new
// dictations, and reading the rule lists voice learning leaves in the shared directory. Stateless;
// any thread.
#pragma once
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/feedback/VoiceLearningRecords.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

namespace VoiceCorrectionDetector {

struct CorrectionPair {
    std::string wrongText;  // from the recognised text
    std::string correctedText;  // from the edited text
    bool operator==(const CorrectionPair&) const = default;
};

// The pair fit to become a rule, or none for pure insertions or deletions, spans with spaces or
// punctuation, and pairs that are too short or too long.
std::optional<CorrectionPair> detect(std::string_view original, std::string_view edited);

// Lower-cased, "'" dropped, then ao→o, or→o, ca→ka, ph→f, sh→s, zh→z, ch→c; equal keys sound alike.
std::string soundKey(std::string_view text);

// One of "的了吗呢啊把在是和跟对给到里".
bool isClauseConnector(std::string_view character);

}  // namespace VoiceCorrectionDetector

namespace VoiceCorrectionApplier {

struct Result {
    std::string text;
    std::vector<VoiceCorrectionRule> appliedRules;  // one per replacement, in text order
    bool operator==(const Result&) const = default;
};

// Replaces the wrong texts of the pinned, undeleted, well-formed rules, longest first at each
// position, never cutting an ASCII word and never scanning replaced text again.
Result apply(std::string_view text, const std::vector<VoiceCorrectionRule>& rules);

// The suggestion cache with the reviews still waiting in the learning queue laid over it. Reads
// only; a missing or damaged file counts as empty.
std::vector<VoiceCorrectionRule> loadSuggestions(const SharedStorageLocations& locations);

// The pinned, undeleted rules of a rule list file, in file order; empty when it cannot be read.
std::vector<VoiceCorrectionRule> loadCachedRules(const std::string& path);

}  // namespace VoiceCorrectionApplier

}  // namespace pinloom

// The English word rules as the session offers them, and the move of a stored tap onto a new
// keyboard layout.
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/TouchLayout.h"
#include "PinloomCore/session/bar/EnglishWords.h"

namespace pinloom {

std::string InputSession::normalizedEnglishKey(std::string_view key) { return bar::normalizedEnglishKey(key); }

std::vector<std::pair<std::string, CandidateUsage>> InputSession::englishUsageMatches(
    const std::map<std::string, CandidateUsage>& entries, std::string_view query, bool includingCompletions) {
    return bar::englishUsageMatches(entries, query, includingCompletions);
}

void InputSession::sortEnglishUsage(std::vector<std::pair<std::string, CandidateUsage>>& entries) {
    bar::sortEnglishUsage(entries);
}

std::vector<std::pair<std::string, CandidateUsage>> InputSession::literalWordMatches(
    const std::map<std::string, CandidateUsage>& words, std::string_view query) {
    return bar::literalWordMatches(words, query);
}

// One rule for moving a tap, shared with the layout change: a key too small to scale from, or a move
// that would leave the range of a double, keeps the point.
KeyTapEvent InputSession::remappedTap(const KeyTapEvent& tap, const KeyboardLayoutModel& from,
                                      const KeyboardLayoutModel& to) {
    return remapTap(tap, from, to);
}

}  // namespace pinloom

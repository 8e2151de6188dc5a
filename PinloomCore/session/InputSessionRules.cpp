// The small filters and orders the session's English and personal-word sources share, and the move
// of a stored tap onto a new keyboard layout.
#include <algorithm>
#include <cmath>
#include <limits>

#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/TouchLayout.h"
#include "platform/Unicode.h"

namespace pinloom {

std::string InputSession::normalizedEnglishKey(std::string_view key) {
    if (key.find('@') != std::string_view::npos) return unicode::lowercased(key);
    std::string folded = unicode::foldedCaseAndDiacritics(key);
    std::erase_if(folded, [](char c) { return c < 'a' || c > 'z'; });
    return folded;
}

std::vector<std::pair<std::string, CandidateUsage>> InputSession::englishUsageMatches(
    const std::map<std::string, CandidateUsage>& entries, std::string_view query, bool includingCompletions) {
    std::vector<std::pair<std::string, CandidateUsage>> kept;
    for (const auto& [key, usage] : entries) {
        if (EnglishLexicon::isShortEnglishWord(key)) continue;
        const std::string normalized = normalizedEnglishKey(key);
        if (includingCompletions ? normalized.starts_with(query) : normalized == query) kept.push_back({key, usage});
    }
    return kept;
}

void InputSession::sortEnglishUsage(std::vector<std::pair<std::string, CandidateUsage>>& entries) {
    auto time = [](double t) { return std::isnan(t) ? -std::numeric_limits<double>::infinity() : t; };
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        if (a.second.count != b.second.count) return a.second.count > b.second.count;
        const double ta = time(a.second.lastUsedAt);
        const double tb = time(b.second.lastUsedAt);
        if (ta != tb) return ta > tb;
        return unicode::scalars(a.first) < unicode::scalars(b.first);
    });
}

std::vector<std::pair<std::string, CandidateUsage>> InputSession::literalWordMatches(
    const std::map<std::string, CandidateUsage>& words, std::string_view query) {
    const std::string lowered = unicode::lowercased(query);
    std::vector<std::pair<std::string, CandidateUsage>> kept;
    for (const auto& [word, usage] : words) {
        if (!unicode::lowercased(word).starts_with(lowered) || word == query) continue;
        if (EnglishLexicon::isShortEnglishWord(word)) continue;
        kept.push_back({word, usage});
    }
    return kept;
}

// One rule for moving a tap, shared with the layout change: a key too small to scale from, or a move
// that would leave the range of a double, keeps the point.
KeyTapEvent InputSession::remappedTap(const KeyTapEvent& tap, const KeyboardLayoutModel& from,
                                      const KeyboardLayoutModel& to) {
    return remapTap(tap, from, to);
}

}  // namespace pinloom

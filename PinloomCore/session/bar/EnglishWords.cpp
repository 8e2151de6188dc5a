/*
 * Builds the lookup reading and the items for English words, and filters and sorts the learned
 * entries that match a query. The filters copy matching entries out of the usage maps in map
 * order, and the sort then ranks such a list in place. Nothing is kept between calls. A stored key
 * is normalised before it is compared but the query is not, so a caller has to pass the query in
 * the same normalised form.
 */
#include "PinloomCore/session/bar/EnglishWords.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "PinloomCore/dict/EnglishLexicon.h"
#include "platform/Unicode.h"

namespace pinloom::bar {

namespace {

bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

// Capitals and other characters are skipped rather than folded, so "Don't" gives "@en:on" and a
// query without lower-case letters gives just "@en:".
std::string englishReading(std::string_view query) {
    std::string reading = "@en:";
    int letters = 0;
    for (char c : query) {
        if (letters == 2) break;
        if (isAsciiLower(c)) {
            reading += c;
            ++letters;
        }
    }
    return reading;
}

int asciiLowerCount(std::string_view text) { return int(std::count_if(text.begin(), text.end(), isAsciiLower)); }

CandidateItem englishItem(const std::string& word, bool learnedCode, const std::string& reading) {
    return CandidateItem("english:" + word, word,
                         learnedCode ? CandidateTrack::learnedCode() : CandidateTrack::english(), 0, 0, false,
                         learnedCode ? std::nullopt : std::optional<std::string>("英"), std::nullopt, false, reading);
}

// Folding has to come before the letter filter: "Café" becomes "cafe", whereas filtering first
// would drop both the capital and the accented letter.
std::string normalizedEnglishKey(std::string_view key) {
    if (key.find('@') != std::string_view::npos) return unicode::lowercased(key);
    std::string folded = unicode::foldedCaseAndDiacritics(key);
    std::erase_if(folded, [](char c) { return c < 'a' || c > 'z'; });
    return folded;
}

std::vector<std::pair<std::string, CandidateUsage>> englishUsageMatches(
    const std::map<std::string, CandidateUsage>& entries, std::string_view query, bool includingCompletions) {
    std::vector<std::pair<std::string, CandidateUsage>> kept;
    for (const auto& [key, usage] : entries) {
        if (EnglishLexicon::isShortEnglishWord(key)) continue;
        const std::string normalized = normalizedEnglishKey(key);
        // An empty query with completions keeps every entry that passed the short-word test, since
        // every key starts with it.
        if (includingCompletions ? normalized.starts_with(query) : normalized == query) kept.push_back({key, usage});
    }
    return kept;
}

void sortEnglishUsage(std::vector<std::pair<std::string, CandidateUsage>>& entries) {
    // A NaN is unequal to everything and less than nothing, which would break the strict ordering
    // the sort needs; as minus infinity it simply counts as the oldest use.
    auto time = [](double t) { return std::isnan(t) ? -std::numeric_limits<double>::infinity() : t; };
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        if (a.second.count != b.second.count) return a.second.count > b.second.count;
        const double ta = time(a.second.lastUsedAt);
        const double tb = time(b.second.lastUsedAt);
        if (ta != tb) return ta > tb;
        return unicode::scalars(a.first) < unicode::scalars(b.first);
    });
}

std::vector<std::pair<std::string, CandidateUsage>> literalWordMatches(
    const std::map<std::string, CandidateUsage>& words, std::string_view query) {
    const std::string lowered = unicode::lowercased(query);
    std::vector<std::pair<std::string, CandidateUsage>> kept;
    for (const auto& [word, usage] : words) {
        // The prefix test ignores case but the equality test does not: for the query "usb" the
        // word "USB" is kept and "usb" is dropped.
        if (!unicode::lowercased(word).starts_with(lowered) || word == query) continue;
        if (EnglishLexicon::isShortEnglishWord(word)) continue;
        kept.push_back({word, usage});
    }
    return kept;
}

}  // namespace pinloom::bar

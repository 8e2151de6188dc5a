/*
 * Gathers words and counts in two maps, then tsv() joins them by lower-cased spelling, ranks the
 * words once and files each under every prefix of its folded key. Words and counts may be added in
 * any order, as nothing is joined before tsv() runs. The maps are unordered, so repeatable output
 * depends on the sorting there.
 */
#include "dictdata/EnglishTable.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <map>

namespace pinloom::dictdata {

namespace {

// The pointer refers to a string in tsv()'s spellings vector, which must stay unchanged while
// these are in use.
struct Ranked {
    const std::string* spelling;
    double count;
    int level;
    bool lower;  // the spelling is all lower case
};

// Most frequent first; without counts the more common list level; then the lower-case spelling,
// the shorter one, then bytes, so the order is total.
bool before(const Ranked& a, const Ranked& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.level != b.level) return a.level < b.level;
    // Reached by pairs such as "Polish" and "polish": counts ignore case, so the two always tie on
    // count and often need this test.
    if (a.lower != b.lower) return a.lower;
    if (a.spelling->size() != b.spelling->size()) return a.spelling->size() < b.spelling->size();
    return *a.spelling < *b.spelling;
}

}  // namespace

std::string englishKey(std::string_view spelling) {
    std::string folded = unicode::foldedCaseAndDiacritics(spelling);
    std::string key;
    // Folding has to come first, or capitals and accented letters would be dropped here instead of
    // converted. "Don't" gives "dont".
    for (char c : folded) {
        if (c >= 'a' && c <= 'z') key += c;
    }
    return key;
}

std::string latin1OrUtf8(std::string_view line) {
    if (unicode::isWellFormedUTF8(line)) return std::string(line);
    std::string out;
    // A Latin-1 byte equals its code point, so 0xE9 becomes "é". The unsigned type keeps bytes
    // from 0x80 up from turning negative.
    for (unsigned char c : line) out += unicode::fromScalar(c);
    return out;
}

void EnglishTable::addWord(std::string_view spelling, int level) {
    while (!spelling.empty() && (spelling.back() == '\r' || spelling.back() == ' ')) spelling.remove_suffix(1);
    // Tested after the trimming above, because "dog's" followed by a carriage return would not
    // match the suffix.
    if (spelling.empty() || spelling.ends_with("'s")) return;
    if (spelling.find_first_of("\t\n") != std::string_view::npos) return;
    if (englishKey(spelling).empty()) return;
    auto [it, added] = levels_.try_emplace(std::string(spelling), level);
    if (!added) it->second = std::min(it->second, level);
}

void EnglishTable::addCount(std::string_view word, double count) {
    // The comparison also drops NaN, which would upset the ranking.
    if (count > 0) counts_[unicode::lowercased(word)] += count;
}

std::string EnglishTable::tsv() const {
    std::vector<std::string> spellings;
    spellings.reserve(levels_.size());
    for (const auto& [s, level] : levels_) spellings.push_back(s);
    std::sort(spellings.begin(), spellings.end());

    std::vector<Ranked> ranked;
    std::vector<std::string> keys;
    ranked.reserve(spellings.size());
    for (const auto& s : spellings) {
        std::string lower = unicode::lowercased(s);
        auto c = counts_.find(lower);
        ranked.push_back({&s, c == counts_.end() ? 0.0 : c->second, levels_.at(s), lower == s});
    }
    std::vector<size_t> order(ranked.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return before(ranked[a], ranked[b]); });

    struct Line {
        std::vector<const std::string*> exact;
        std::vector<const std::string*> more;
    };
    std::map<std::string, Line> lines;
    for (size_t index : order) {
        const std::string& s = *ranked[index].spelling;
        std::string key = englishKey(s);
        // "Café" joins the continuations of "c", "ca" and "caf" and is exact under "cafe". Words
        // arrive best first, so the cap keeps the best continuations.
        for (size_t len = 1; len <= key.size(); ++len) {
            Line& line = lines[key.substr(0, len)];
            if (len == key.size()) line.exact.push_back(&s);
            else if (line.more.size() < kEnglishWordsPerLine) line.more.push_back(&s);
        }
    }
    std::string out;
    for (const auto& [key, line] : lines) {
        out += key;
        size_t written = 0;
        for (const auto* s : line.exact) {
            out += '\t';
            out += *s;
            ++written;
        }
        for (const auto* s : line.more) {
            // Exact spellings use up the same allowance: after 3 of them at most 13 continuations
            // follow, after 16 or more none.
            if (written >= kEnglishWordsPerLine) break;
            out += '\t';
            out += *s;
            ++written;
        }
        out += '\n';
    }
    return out;
}

}  // namespace pinloom::dictdata

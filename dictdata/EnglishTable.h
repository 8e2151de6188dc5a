// The English word list resource ("english.tsv"): one line per folded key, "key<TAB>word<TAB>...",
// keys sorted by bytes. A key's line starts with the words that spell it exactly (every casing),
// then the most frequent words that continue it, so every prefix of a word offers completions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pinloom::dictdata {

struct EnglishWord {
    std::string spelling;
    int level = 0;  // word-list level: lower is more common
    double count = 0;  // corpus frequency, summed over letter case; 0 when unknown
    bool operator==(const EnglishWord&) const = default;
};

// At most this many words on one line (exact spellings are always kept).
inline constexpr size_t kEnglishWordsPerLine = 16;

class EnglishTable {
public:
    // One word of a word-list file of the given level; possessives ("'s") and texts whose folded
    // key is empty are left out. A spelling given twice keeps its lowest level.
    void addWord(std::string_view spelling, int level);
    // A frequency-list entry; counts of spellings that differ only in case are added up.
    void addCount(std::string_view word, double count);

    // The whole file.
    std::string tsv() const;
    int64_t wordCount() const { return int64_t(levels_.size()); }

private:
    std::unordered_map<std::string, int> levels_;  // spelling -> level
    std::unordered_map<std::string, double> counts_;  // lower-cased word -> count
};

// The key of a spelling: folded case- and diacritic-insensitively, only 'a'..'z' kept ("Café" -> "cafe").
std::string englishKey(std::string_view spelling);

// A word-list line as UTF-8: the line itself when it is valid UTF-8, else read as Latin-1.
std::string latin1OrUtf8(std::string_view line);

}  // namespace pinloom::dictdata

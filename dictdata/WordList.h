// The word list of the system dictionary: (word, syllable path) rows read from the text dump of a
// pinyin dictionary ("word pin'yin cost" per line, cost = log10 P(reading | word)), converted to the
// scheme's syllable IDs. Rows that cannot be converted are counted by reason.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pinloom::dictdata {

struct DictionaryReading {
    std::string text;  // UTF-8, Han characters only
    std::vector<uint16_t> syllables;  // one syllable ID per character
    double readingLog10 = 0;  // log10 P(this reading | text), 0 for the only reading
    bool operator==(const DictionaryReading&) const = default;
};

struct WordListReport {
    int64_t rowsRead = 0;
    int64_t converted = 0;
    int64_t droppedMalformed = 0;  // not "text reading cost"
    int64_t droppedNotHan = 0;  // text holds a character outside the Han ranges
    int64_t droppedTooLong = 0;  // text longer than 255 UTF-8 bytes
    int64_t droppedSyllableCount = 0;  // number of syllables differs from the number of characters
    int64_t droppedUnknownSyllable = 0;
    std::map<std::string, int64_t> unknownSyllables;  // spelling -> rows
    std::vector<std::string> droppedRows;  // the first kDroppedRowsKept dropped lines
    bool operator==(const WordListReport&) const = default;
};

inline constexpr size_t kDroppedRowsKept = 50;

class WordList {
public:
    // Reads one dump line; empty lines are ignored.
    void addLine(std::string_view line);

    const std::vector<DictionaryReading>& readings() const { return readings_; }
    const WordListReport& report() const { return report_; }

private:
    void drop(int64_t& reason, std::string_view line);
    std::vector<DictionaryReading> readings_;
    WordListReport report_;
};

// The syllable IDs of a reading written as full pinyin joined by "'", or empty when a syllable is
// not one of the scheme's (its spelling is stored in `unknown`).
std::vector<uint16_t> syllablesOfFullPinyin(std::string_view reading, std::string* unknown = nullptr);

// The double-pinyin key sequence of a syllable path ("vsgo" for zhong guo).
std::string keySequence(const std::vector<uint16_t>& syllables);

}  // namespace pinloom::dictdata

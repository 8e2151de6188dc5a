// Readers of the open-gram language model as a Debian package ships it: the word table of its
// pinyin dictionary (word ID -> text) and the text dump of its trigram model (word-ID unigrams and
// bigrams with plain probabilities and back-off weights).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::dictdata {

// The word texts (UTF-8) by word ID from the dictionary file: u32 word count, u32 node count, u32
// pool offset, then at the pool offset one NUL-terminated UTF-32LE string per word. Every offset is
// checked against the file size; throws DictDataError (malformedSource) when the layout is not this.
std::vector<std::string> readOpenGramWordTable(std::span<const uint8_t> file);

struct OpenGramUnigram {
    uint32_t id = 0;
    double probability = 0;
    double backoff = 1;
    bool operator==(const OpenGramUnigram&) const = default;
};

struct OpenGramBigram {
    uint32_t first = 0;
    uint32_t second = 0;
    double probability = 0;  // P(second | first)
    bool operator==(const OpenGramBigram&) const = default;
};

// Reads the dump section by section ("\N-gram\count" headers). Unigrams and bigrams go to the
// callbacks; addLine returns false once the trigram section starts (nothing more is needed).
// Throws DictDataError (malformedSource) on a row that does not parse or a section whose row
// count differs from its header.
class OpenGramDumpParser {
public:
    OpenGramDumpParser(std::function<void(const OpenGramUnigram&)> onUnigram,
                       std::function<void(const OpenGramBigram&)> onBigram);
    bool addLine(std::string_view line);
    // Checks that the last section read was complete.
    void finish() const;
    int64_t unigramCount() const { return unigrams_; }
    int64_t bigramCount() const { return bigrams_; }

private:
    void closeSection() const;
    std::function<void(const OpenGramUnigram&)> onUnigram_;
    std::function<void(const OpenGramBigram&)> onBigram_;
    int order_ = -1;
    bool reachedHigherOrders_ = false;
    int64_t expected_ = 0;
    int64_t rowsInSection_ = 0;
    int64_t unigrams_ = 0;
    int64_t bigrams_ = 0;
};

}  // namespace pinloom::dictdata

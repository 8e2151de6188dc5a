/*
 * Reads two forms of language model data: a binary table of words, decoded in one call, and a text
 * dump, fed in line by line. The dump parser keeps the current section's order, its promised row
 * count and the rows seen so far, and passes each parsed row straight to a callback. Callers stop
 * feeding lines when addLine returns false and then call finish, which checks what the last header
 * promised.
 */
#include "dictdata/OpenGram.h"

#include "dictdata/DictDataError.h"
#include "platform/Unicode.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace pinloom::dictdata {

namespace {

[[noreturn]] void malformed(const std::string& what) {
    throw DictDataError(DictDataError::Kind::malformedSource, what);
}

uint32_t readU32(std::span<const uint8_t> file, uint64_t offset) {
    if (offset + 4 > file.size()) malformed("open-gram word table: read past the end at " + std::to_string(offset));
    return uint32_t(file[offset]) | uint32_t(file[offset + 1]) << 8 | uint32_t(file[offset + 2]) << 16 |
           uint32_t(file[offset + 3]) << 24;
}

// The whole text has to be used up: "12" parses, while "12x", " 12" and an empty field fail, as
// does a number too large for T.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::vector<std::string> readOpenGramWordTable(std::span<const uint8_t> file) {
    uint32_t wordCount = readU32(file, 0);
    uint32_t poolOffset = readU32(file, 8);
    // The pool cannot start inside the 12-byte header. This check also keeps the subtraction in
    // the next one from wrapping below zero.
    if (poolOffset < 12 || poolOffset > file.size()) malformed("open-gram word table: pool offset outside the file");
    // Each word takes at least its 4-byte terminator, which bounds the count by the pool's size.
    if (uint64_t(wordCount) * 4 > file.size() - poolOffset) malformed("open-gram word table: word count too large");
    std::vector<std::string> words;
    words.reserve(wordCount);
    uint64_t offset = poolOffset;
    for (uint32_t i = 0; i < wordCount; ++i) {
        std::vector<char32_t> scalars;
        for (;;) {
            // A word without its terminator runs on until readU32 throws at the end of the file,
            // so this loop is bounded.
            uint32_t c = readU32(file, offset);
            offset += 4;
            if (c == 0) break;
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                malformed("open-gram word table: invalid scalar in word " + std::to_string(i));
            scalars.push_back(c);
        }
        words.push_back(unicode::fromScalars(scalars));
    }
    return words;
}

OpenGramDumpParser::OpenGramDumpParser(std::function<void(const OpenGramUnigram&)> onUnigram,
                                       std::function<void(const OpenGramBigram&)> onBigram)
    : onUnigram_(std::move(onUnigram)), onBigram_(std::move(onBigram)) {}

// An order of -1 means that no header has been read yet, so there is nothing to compare.
void OpenGramDumpParser::closeSection() const {
    if (order_ >= 0 && rowsInSection_ != expected_)
        malformed("open-gram dump: section " + std::to_string(order_) + " has " + std::to_string(rowsInSection_) +
                  " rows, its header says " + std::to_string(expected_));
}

void OpenGramDumpParser::finish() const {
    // When a higher-order header was reached, addLine has already closed the section before it,
    // and order_ still names that earlier section.
    if (!reachedHigherOrders_) closeSection();
    if (order_ < 2) malformed("open-gram dump: no bigram section");
}

bool OpenGramDumpParser::addLine(std::string_view line) {
    if (reachedHigherOrders_) return false;
    if (line.empty()) return true;
    if (line.front() == '\\') {
        // "\N-gram\count"
        size_t dash = line.find("-gram\\");
        // For "\1-gram\5" the dash is at index 2, so the order is the one character before it and
        // the count starts at index 8, just past the second backslash.
        int order = 0;
        int64_t count = 0;
        if (dash == std::string_view::npos || !parseNumber(line.substr(1, dash - 1), order) ||
            !parseNumber(line.substr(dash + 6), count) || count < 0)
            malformed("open-gram dump: bad section header: " + std::string(line));
        // This must run before the fields below are overwritten, as it compares the previous
        // section's rows with the previous header.
        closeSection();
        if (order >= 3) {
            reachedHigherOrders_ = true;
            return false;
        }
        order_ = order;
        expected_ = count;
        rowsInSection_ = 0;
        return true;
    }
    if (order_ < 0) malformed("open-gram dump: row before the first section");
    // Rows are counted before they are parsed, and in sections that have no callback too, because
    // closeSection compares the total with the header.
    ++rowsInSection_;
    auto f = fields(line);
    if (order_ == 1) {
        OpenGramUnigram u;
        // Fields beyond the third are ignored. The finite checks are needed because from_chars
        // accepts "inf" and "nan" as doubles.
        if (f.size() < 3 || !parseNumber(f[0], u.id) || !parseNumber(f[1], u.probability) ||
            !parseNumber(f[2], u.backoff) || !std::isfinite(u.probability) || !std::isfinite(u.backoff))
            malformed("open-gram dump: bad unigram row: " + std::string(line));
        ++unigrams_;
        onUnigram_(u);
    } else if (order_ == 2) {
        OpenGramBigram b;
        if (f.size() < 4 || !parseNumber(f[0], b.first) || !parseNumber(f[1], b.second) ||
            !parseNumber(f[2], b.probability) || !std::isfinite(b.probability))
            malformed("open-gram dump: bad bigram row: " + std::string(line));
        ++bigrams_;
        onBigram_(b);
    }
    return true;
}

}  // namespace pinloom::dictdata

#include "dictdata/KenLMUnigrams.h"

#include "dictdata/DictDataError.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace pinloom::dictdata {

namespace {

// Fixed positions of the pinned version's header: three u64 n-gram counts, then the sorted
// vocabulary (u64 size, then one u64 hash per word but "<unk>"), then the quantizer tables.
constexpr uint64_t countsOffset = 0x6C;
constexpr uint64_t vocabularyOffset = 0x88;
constexpr uint64_t quantizerBytes = 3088;
constexpr uint64_t recordBytes = 16;  // f32 log10 P, f32 back-off, u64 first bigram index
// The bigram probabilities: 256 f32 bin centres 16 bytes into the quantizer tables.
constexpr uint64_t probabilityBinsOffset = 16;
constexpr int probabilityBins = 256;
// The bigram array follows the unigram records after the table of its trigram pointers, at this
// distance in the pinned file. Each bigram is a bit-packed record, grouped under the word it
// predicts: the previous word's ID (as many bits as the vocabulary needs), 8 bits of quantized
// back-off, 8 bits of quantized probability, 4 low bits of its trigram pointer.
constexpr uint64_t bigramArrayOffset = 317127;
constexpr unsigned backoffBits = 8;
constexpr unsigned probabilityBits = 8;
constexpr unsigned trigramPointerBits = 4;

uint64_t recordsOffsetOf(uint64_t unigrams) { return vocabularyOffset + 8 + 8 * (unigrams - 1) + quantizerBytes; }

unsigned bitsFor(uint64_t value) {
    unsigned bits = 0;
    while (value >> bits) ++bits;
    return bits;
}

[[noreturn]] void malformed(const std::string& what) {
    throw DictDataError(DictDataError::Kind::malformedSource, "language model: " + what);
}

template <typename T>
T readAt(std::span<const uint8_t> file, uint64_t offset) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) malformed("read past the end");
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

}  // namespace

KenLMUnigramTable readKenLMUnigrams(std::span<const uint8_t> file) {
    std::string_view head(reinterpret_cast<const char*>(file.data()), std::min<size_t>(file.size(), 64));
    if (!head.starts_with("mmap lm ") || head.find("format version 5") == std::string_view::npos)
        malformed("not a binary model of format version 5");
    uint64_t unigrams = readAt<uint64_t>(file, countsOffset);
    uint64_t bigrams = readAt<uint64_t>(file, countsOffset + 8);
    if (unigrams < 2 || unigrams > file.size() / recordBytes) malformed("impossible unigram count");
    if (readAt<uint64_t>(file, vocabularyOffset) != unigrams - 1)
        malformed("vocabulary size differs from the unigram count");
    uint64_t recordsOffset = recordsOffsetOf(unigrams);
    uint64_t recordsEnd = recordsOffset + recordBytes * (unigrams + 2);
    if (recordsEnd > file.size()) malformed("unigram records beyond the end");

    // The strings are the file's tail: "<unk>" first, then every word in ID order.
    static constexpr std::string_view unk("<unk>\0", 6);
    std::string_view rest(reinterpret_cast<const char*>(file.data()) + recordsEnd, file.size() - recordsEnd);
    size_t at = rest.find(unk);
    if (at == std::string_view::npos) malformed("no vocabulary strings");
    rest.remove_prefix(at);

    KenLMUnigramTable table;
    table.vocabularySize = int64_t(unigrams);
    table.bigramCount = int64_t(bigrams);
    uint64_t previousNext = 0;
    for (uint64_t id = 0; id < unigrams; ++id) {
        size_t nul = rest.find('\0');
        if (nul == std::string_view::npos) malformed("vocabulary strings end early at word " + std::to_string(id));
        std::string word(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
        uint64_t record = recordsOffset + recordBytes * id;
        float log10p = readAt<float>(file, record);
        uint64_t next = readAt<uint64_t>(file, record + 8);
        if (!std::isfinite(log10p) || log10p > 0) malformed("bad probability of word " + std::to_string(id));
        if (next < previousNext || next > bigrams)
            malformed("bigram pointers out of order at word " + std::to_string(id));
        previousNext = next;
        table.probabilityMass += std::pow(10.0, double(log10p));
        if (id > 0) table.log10Prob.emplace(word, double(log10p));
        table.words.push_back(std::move(word));
        table.log10ById.push_back(double(log10p));
        table.log10BackoffById.push_back(double(readAt<float>(file, record + 4)));
    }
    if (!rest.empty()) malformed("more vocabulary strings than words");
    if (previousNext != bigrams) malformed("the last word's bigram pointer is not the bigram count");
    if (!(table.probabilityMass > 0.5 && table.probabilityMass <= 1.0 + 1e-6))
        malformed("unigram probabilities do not form a distribution");
    return table;
}

std::vector<KenLMBigram> readKenLMBigrams(std::span<const uint8_t> file, const KenLMUnigramTable& unigrams) {
    const uint64_t count = uint64_t(unigrams.vocabularySize);
    const uint64_t bigrams = uint64_t(unigrams.bigramCount);
    if (count < 2 || unigrams.words.size() != count) malformed("bigrams read without the unigram table");
    const uint64_t recordsOffset = recordsOffsetOf(count);
    const uint64_t bins = recordsOffset - quantizerBytes + probabilityBinsOffset;
    float centre[probabilityBins];
    for (int i = 0; i < probabilityBins; ++i) centre[i] = readAt<float>(file, bins + 4 * uint64_t(i));

    const unsigned wordBits = bitsFor(count);
    const unsigned recordBits = wordBits + backoffBits + probabilityBits + trigramPointerBits;
    const uint64_t base = recordsOffset + recordBytes * (count + 2) + bigramArrayOffset;
    if (base > file.size() || (file.size() - base) * 8 < bigrams * recordBits + 64)
        malformed("bigram records beyond the end");
    auto field = [&](uint64_t bit, unsigned length) {
        uint64_t v = readAt<uint64_t>(file, base + (bit >> 3));
        return (v >> (bit & 7)) & ((uint64_t(1) << length) - 1);
    };

    std::vector<KenLMBigram> out;
    out.reserve(bigrams);
    std::vector<double> after(count, 0.0);  // sum of P(w | previous) by previous word
    uint64_t begin = readAt<uint64_t>(file, recordsOffset + 8);
    for (uint64_t id = 0; id < count; ++id) {
        const uint64_t end = readAt<uint64_t>(file, recordsOffset + recordBytes * (id + 1) + 8);
        uint64_t last = 0;
        for (uint64_t i = begin; i < end; ++i) {
            const uint64_t bit = i * recordBits;
            const uint64_t previous = field(bit, wordBits);
            const float log10p = centre[field(bit + wordBits + backoffBits, probabilityBits)];
            if (previous >= count || (i > begin && previous <= last))
                malformed("bigram previous words out of order under word " + std::to_string(id));
            if (!std::isfinite(log10p) || log10p > 0)
                malformed("bad bigram probability under word " + std::to_string(id));
            last = previous;
            after[previous] += std::pow(10.0, double(log10p));
            out.push_back({uint32_t(previous), uint32_t(id), double(log10p)});
        }
        begin = end;
    }
    if (out.size() != bigrams) malformed("bigram count differs from the header");
    for (double sum : after) {
        if (sum > 1.0 + 1e-3) malformed("bigram probabilities after a word sum to more than 1");
    }
    return out;
}

}  // namespace pinloom::dictdata

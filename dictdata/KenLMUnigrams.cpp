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
    if (readAt<uint64_t>(file, vocabularyOffset) != unigrams - 1) malformed("vocabulary size differs from the unigram count");
    uint64_t recordsOffset = vocabularyOffset + 8 + 8 * (unigrams - 1) + quantizerBytes;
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
        if (next < previousNext || next > bigrams) malformed("bigram pointers out of order at word " + std::to_string(id));
        previousNext = next;
        table.probabilityMass += std::pow(10.0, double(log10p));
        if (id > 0) table.log10Prob.emplace(std::move(word), double(log10p));
    }
    if (!rest.empty()) malformed("more vocabulary strings than words");
    if (previousNext != bigrams) malformed("the last word's bigram pointer is not the bigram count");
    if (!(table.probabilityMass > 0.5 && table.probabilityMass <= 1.0 + 1e-6))
        malformed("unigram probabilities do not form a distribution");
    return table;
}

}  // namespace pinloom::dictdata

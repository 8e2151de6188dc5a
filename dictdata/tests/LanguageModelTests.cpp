/*
 * Tests the readers that turn language model files, n-gram dumps and message catalogues into words
 * and probabilities. For the binary formats, helper functions build a small valid file in memory,
 * and a test reads it back and compares the values. The test then damages one field at a time and
 * expects a DictDataError. Finally the valid bytes go through mutateAndRead, which applies random
 * edits. The text dump is fed line by line instead, and KenLM bigrams can be read only with the
 * unigram table of the same model at hand.
 */
#include "dictdata/DictDataError.h"
#include "dictdata/KenLMUnigrams.h"
#include "dictdata/MessageCatalog.h"
#include "dictdata/OpenGram.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace pinloom::dictdata {
namespace {

// Appends the lowest byte first, so 0xDEADBEEF is stored as EF BE AD DE whatever the byte order of
// the host.
void putU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Word table: count, node count, pool offset, (unused node bytes), then UTF-32LE strings.
std::vector<uint8_t> wordTable(const std::vector<std::u32string>& words) {
    std::vector<uint8_t> b;
    putU32(b, uint32_t(words.size()));
    putU32(b, 1);
    // The strings start at byte 16, right after the four 4-byte words written here. Adding a
    // header word means changing this offset.
    putU32(b, 16);
    putU32(b, 0xDEADBEEF);
    // A word's ID is its position in the list. An empty word still takes one entry, made of the
    // terminator alone, so the IDs after it don't shift.
    for (const auto& w : words) {
        for (char32_t c : w) putU32(b, c);
        putU32(b, 0);
    }
    return b;
}

// Runs the reader on 2000 damaged copies of a valid file, each with one to four edits that
// overwrite a byte, shorten the file or insert a byte. A copy may be read normally or refused with
// DictDataError; another exception type escapes and fails the test. The fixed seed repeats the
// same random sequence on each run. The valid input must not be empty.
template <typename F>
void mutateAndRead(const std::vector<uint8_t>& valid, uint32_t seed, F read) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes = valid;
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 3) {
                case 0: bytes[rng() % bytes.size()] = uint8_t(rng()); break;
                // The new size lies between 0 and the present one, so this edit never lengthens
                // the file.
                case 1: bytes.resize(rng() % (bytes.size() + 1)); break;
                default: bytes.insert(bytes.begin() + long(rng() % (bytes.size() + 1)), uint8_t(rng())); break;
            }
            // The next overwrite takes a remainder by the size, which would divide by zero on an
            // empty vector.
            if (bytes.empty()) bytes.push_back(0);
        }
        try {
            read(bytes);
        } catch (const DictDataError&) {}
    }
}

TEST(OpenGramWordTable, readsWordsByIDAndRefusesBrokenLayouts) {
    auto valid = wordTable({U"", U"，", U"的", U"银行"});
    auto words = readOpenGramWordTable(valid);
    EXPECT_EQ(words, (std::vector<std::string>{"", "，", "的", "银行"}));

    auto shortFile = valid;
    shortFile.resize(shortFile.size() - 2);  // last terminator cut
    EXPECT_THROW(readOpenGramWordTable(shortFile), DictDataError);
    auto hugeCount = valid;
    // The highest byte of the little-endian count: 4 words become 0x7F000004, far more than the
    // 48-byte file can hold.
    hugeCount[3] = 0x7F;
    EXPECT_THROW(readOpenGramWordTable(hugeCount), DictDataError);
    auto badPool = valid;
    // Moves the pool offset from 16 to 240, past the end of the 48-byte file.
    badPool[8] = 0xF0;
    EXPECT_THROW(readOpenGramWordTable(badPool), DictDataError);
    auto surrogate = wordTable({U"a"});
    // Rewrites the first character of the pool, 'a', as U+D800, a lone surrogate that has no UTF-8
    // form.
    surrogate[16] = 0x00, surrogate[17] = 0xD8;
    EXPECT_THROW(readOpenGramWordTable(surrogate), DictDataError);

    mutateAndRead(valid, 7, [](const std::vector<uint8_t>& b) { readOpenGramWordTable(b); });
}

TEST(OpenGramDump, passesUnigramsAndBigramsAndStopsAtTrigrams) {
    std::vector<OpenGramUnigram> unigrams;
    std::vector<OpenGramBigram> bigrams;
    OpenGramDumpParser parser([&](const OpenGramUnigram& u) { unigrams.push_back(u); },
                              [&](const OpenGramBigram& b) { bigrams.push_back(b); });
    const char* lines[] = {"\\0-gram\\1",
                           "  0.000005000001   0.000000119583 (0,0)",
                           "\\1-gram\\2",
                           "        0   0.124542720616   1.484544157982 (0,0)",
                           "       72   0.001215969096   0.816525459290 (0,0)",
                           "\\2-gram\\1",
                           "        0        72   0.012350303121   1.000000000000 (1,1)",
                           "\\3-gram\\5"};
    // Keeps the answer to the last line only: the trigram header must make addLine return false.
    bool more = true;
    for (const char* l : lines) more = parser.addLine(l);
    EXPECT_FALSE(more);
    parser.finish();
    // Three rows precede the bigram section but two arrive, since the row of the 0-gram section is
    // not passed on.
    ASSERT_EQ(unigrams.size(), 2u);
    EXPECT_EQ(unigrams[1].id, 72u);
    EXPECT_DOUBLE_EQ(unigrams[1].backoff, 0.816525459290);
    ASSERT_EQ(bigrams.size(), 1u);
    EXPECT_EQ(bigrams[0], (OpenGramBigram{0, 72, 0.012350303121}));
}

TEST(OpenGramDump, refusesShortSectionsAndBadRows) {
    // Feeds lines the way a caller would, stopping when the parser wants no more, and then calls
    // finish(). An error may come from a row or from finish(), and either one reaches the
    // EXPECT_THROW.
    auto run = [](std::vector<std::string> lines) {
        OpenGramDumpParser parser([](const OpenGramUnigram&) {}, [](const OpenGramBigram&) {});
        for (const auto& l : lines) {
            if (!parser.addLine(l)) break;
        }
        parser.finish();
    };
    EXPECT_THROW(run({"\\1-gram\\2", "1 0.5 1.0", "\\2-gram\\0", "\\3-gram\\0"}), DictDataError);  // one row short
    EXPECT_THROW(run({"\\1-gram\\1", "1 x 1.0", "\\2-gram\\0"}), DictDataError);
    EXPECT_THROW(run({"\\1-gram\\1", "1 0.5 1.0"}), DictDataError);  // no bigram section
    // A row before the first section header belongs to no section and is refused.
    EXPECT_THROW(run({"1 0.5 1.0"}), DictDataError);
    // The dump may end without a trigram header once both sections hold the rows they declared.
    EXPECT_NO_THROW(run({"\\1-gram\\1", "1 0.5 1.0", "\\2-gram\\1", "1 1 0.5 1.0"}));
}

// A model in the binary layout: header text, counts, sorted vocabulary, quantizer tables,
// records {log10 P, back-off, next}, then the strings.
std::vector<uint8_t> kenlmFile(const std::vector<std::pair<std::string, float>>& words, uint64_t bigrams) {
    std::vector<uint8_t> b(0x88, 0);
    const char head[] = "mmap lm test format version 5\n";
    std::memcpy(b.data(), head, sizeof head - 1);
    // The first count includes <unk>, while the vocabulary size written below leaves it out. For
    // three words the file says 4 here and 3 there.
    uint64_t counts[3] = {words.size() + 1, bigrams, 0};
    std::memcpy(b.data() + 0x6C, counts, sizeof counts);
    auto put64 = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    put64(words.size());
    // Multiples of 977 serve as rising keys (0, 977, 1954), which keeps the vocabulary sorted.
    for (size_t i = 0; i < words.size(); ++i) put64(i * 977);
    b.resize(b.size() + 3088, 0);
    // Sixteen bytes: the probability at 0, the back-off at 4 and the next pointer at 8. The
    // back-off stays zero, hence the zeros expected in log10BackoffById.
    auto record = [&](float p, uint64_t next) {
        uint8_t r[16] = {};
        std::memcpy(r, &p, 4);
        std::memcpy(r + 8, &next, 8);
        b.insert(b.end(), r, r + 16);
    };
    record(-2.0f, 0);  // <unk>
    // A word's bigrams run from its own pointer to that of the following record. With three words
    // and 5 bigrams the pointers are 0 for <unk>, then 0, 1 and 5, and the closing record repeats
    // 5, so the last word's range is empty.
    for (size_t i = 0; i < words.size(); ++i) record(words[i].second, i + 1 == words.size() ? bigrams : i);
    record(0, bigrams);
    record(0, 0);
    for (const std::string& s : {std::string("<unk>")}) b.insert(b.end(), s.begin(), s.end() + 1);
    for (const auto& [w, p] : words) {
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(0);
    }
    return b;
}

TEST(KenLMUnigrams, readsTheVocabularyAndChecksTheModel) {
    // With <unk> at 0.01 the probabilities add up to about 0.1 + 0.32 + 0.1 + 0.01 = 0.53, which
    // is accepted, while the 0.11 of the one-word model below is refused.
    auto valid = kenlmFile({{"的", -1.0f}, {"中国", -0.5f}, {"银行", -1.0f}}, 5);
    auto table = readKenLMUnigrams(valid);
    EXPECT_EQ(table.vocabularySize, 4);
    EXPECT_EQ(table.bigramCount, 5);
    // The map by word leaves <unk> out, but the vectors by ID keep it at index 0, so their indexes
    // match the word IDs.
    EXPECT_EQ(table.log10Prob.size(), 3u);
    EXPECT_DOUBLE_EQ(table.log10Prob.at("中国"), -0.5);
    EXPECT_FALSE(table.log10Prob.count("<unk>"));
    EXPECT_EQ(table.log10ById, (std::vector<double>{-2.0, -1.0, -0.5, -1.0}));  // "<unk>" first
    EXPECT_EQ(table.log10BackoffById, (std::vector<double>{0, 0, 0, 0}));

    EXPECT_THROW(readKenLMUnigrams(kenlmFile({{"的", -1.0f}}, 5)), DictDataError);  // mass 0.11
    auto pointers = kenlmFile({{"的", -1.0f}, {"中国", -0.5f}, {"银行", -1.0f}}, 5);
    pointers[0x6C + 8] = 6;  // bigram count no longer matches the last pointer
    EXPECT_THROW(readKenLMUnigrams(pointers), DictDataError);
    auto extra = valid;
    // Adds a fifth string to a model of four words.
    extra.push_back('x'), extra.push_back(0);
    EXPECT_THROW(readKenLMUnigrams(extra), DictDataError);
    auto header = valid;
    header[0] = 'M';
    EXPECT_THROW(readKenLMUnigrams(header), DictDataError);

    mutateAndRead(valid, 11, [](const std::vector<uint8_t>& b) { readKenLMUnigrams(b); });
}

// A model with bigrams: groups[id] lists (previous word ID, probability bin) of the bigrams that
// predict word id, bit-packed after the unigram records as the pinned file lays them out.
std::vector<uint8_t> kenlmFileWithBigrams(const std::vector<std::pair<std::string, float>>& words,
                                          const std::vector<std::vector<std::pair<uint64_t, uint8_t>>>& groups,
                                          const std::vector<float>& bins) {
    // IDs count from <unk> at 0, so words[0] has ID 1. The groups are indexed by the same IDs, and
    // words past the end of that list get no bigrams.
    const uint64_t count = words.size() + 1;
    uint64_t total = 0;
    for (const auto& g : groups) total += g.size();
    std::vector<uint8_t> b(0x88, 0);
    const char head[] = "mmap lm test format version 5\n";
    std::memcpy(b.data(), head, sizeof head - 1);
    uint64_t counts[3] = {count, total, 0};
    std::memcpy(b.data() + 0x6C, counts, sizeof counts);
    auto put64 = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    put64(count - 1);
    for (uint64_t i = 1; i < count; ++i) put64(i * 977);
    const size_t quantizer = b.size();
    b.resize(b.size() + 3088, 0);
    // The probability bins start 16 bytes into the quantizer block, one 4-byte float each; the
    // rest of the block stays zero.
    for (size_t i = 0; i < bins.size(); ++i) std::memcpy(b.data() + quantizer + 16 + 4 * i, &bins[i], 4);
    auto record = [&](float p, uint64_t next) {
        uint8_t r[16] = {};
        std::memcpy(r, &p, 4);
        std::memcpy(r + 8, &next, 8);
        b.insert(b.end(), r, r + 16);
    };
    // Running total of the bigrams in earlier groups. Groups of 0, 0, 1 and 2 pairs give the
    // pointers 0, 0, 0, 1, 3, and the closing record holds 3 again. The order of the groups here
    // must match the order in which the pairs are packed below.
    uint64_t next = 0;
    for (uint64_t id = 0; id < count; ++id) {
        record(id == 0 ? -2.0f : words[id - 1].second, next);
        if (id < groups.size()) next += groups[id].size();
    }
    record(0, total);
    record(0, 0);
    const size_t base = b.size() + 317127;
    const unsigned wordBits = 3;  // a vocabulary of 4 to 7 words
    const unsigned recordBits = wordBits + 8 + 8 + 4;
    // Rounds the packed bits up to whole bytes and adds 8 more: 3 records of 23 bits are 69 bits,
    // so 9 bytes plus 8.
    b.resize(base + (total * recordBits + 7) / 8 + 8, 0);
    uint64_t at = 0;
    for (const auto& g : groups) {
        for (const auto& [previous, bin] : g) {
            // The previous word fills the lowest 3 bits and the bin starts at bit 11; the bits
            // between and above stay zero. Previous word 2 with bin 2 gives 2 + 4096 = 4098.
            uint64_t value = previous | (uint64_t(bin) << (wordBits + 8));
            // The bit position runs on across records without alignment, lowest bit first, so the
            // second record starts at bit 23, which is bit 7 of byte 2.
            for (unsigned i = 0; i < recordBits; ++i, ++at) {
                if (value >> i & 1) b[base + at / 8] |= uint8_t(1 << (at % 8));
            }
        }
    }
    b.insert(b.end(), {'<', 'u', 'n', 'k', '>', 0});
    for (const auto& [w, p] : words) {
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(0);
    }
    return b;
}

TEST(KenLMBigrams, readsThePairsUnderTheWordTheyPredict) {
    // The last word has no bigram of its own, as in the pinned file.
    const std::vector<std::pair<std::string, float>> words{
        {"的", -0.4f}, {"中国", -0.5f}, {"银行", -1.0f}, {"行", -1.0f}};
    // P(中国 | 的) 0.1; P(银行 | 的) 0.25, P(银行 | 中国) 0.5.
    const std::vector<float> bins{-1.0f, float(std::log10(0.25)), float(std::log10(0.5)), -0.01f};
    auto valid = kenlmFileWithBigrams(words, {{}, {}, {{1, 0}}, {{1, 1}, {2, 2}}}, bins);
    auto unigrams = readKenLMUnigrams(valid);
    ASSERT_EQ(unigrams.words, (std::vector<std::string>{"<unk>", "的", "中国", "银行", "行"}));
    auto bigrams = readKenLMBigrams(valid, unigrams);
    ASSERT_EQ(bigrams.size(), 3u);
    EXPECT_EQ(bigrams[0], (KenLMBigram{1, 2, -1.0}));
    EXPECT_EQ(bigrams[1].previous, 1u);
    EXPECT_EQ(bigrams[1].word, 3u);
    // The bins are stored as floats, so log10(0.25) comes back rounded. The -1.0 above is exact in
    // a float and can be compared directly.
    EXPECT_NEAR(bigrams[1].log10Prob, std::log10(0.25), 1e-6);
    EXPECT_EQ(bigrams[2].previous, 2u);
    EXPECT_NEAR(bigrams[2].log10Prob, std::log10(0.5), 1e-6);

    struct Broken {
        const char* why;
        std::vector<std::vector<std::pair<uint64_t, uint8_t>>> groups;
    };
    // Each case breaks one rule. In the first, previous word 2 comes before 1 within a group. In
    // the second, ID 6 fits in 3 bits but the IDs end at 4. In the third, bin 3 is about 0.98 and
    // is used twice after 的, which gives about 1.95.
    for (const auto& c : {Broken{"previous words not rising", {{}, {}, {{1, 0}}, {{2, 1}, {1, 2}}}},
                          Broken{"previous word outside the vocabulary", {{}, {}, {{1, 0}}, {{6, 1}}}},
                          Broken{"more than all the mass after 的", {{}, {}, {{1, 3}}, {{1, 3}}}}}) {
        auto file = kenlmFileWithBigrams(words, c.groups, bins);
        EXPECT_THROW(readKenLMBigrams(file, readKenLMUnigrams(file)), DictDataError) << c.why;
    }
    // Bin 0 is now 0.5, a log10 above zero, which would mean a probability of about 3.16.
    auto positive = kenlmFileWithBigrams(words, {{}, {}, {{1, 0}}, {{1, 1}, {2, 2}}}, {0.5f, -1.0f, -1.0f});
    EXPECT_THROW(readKenLMBigrams(positive, readKenLMUnigrams(positive)), DictDataError);
    auto cut = valid;
    // The strings take the last 28 bytes, so the cut removes 12 of the 17 bytes before them and
    // leaves 5 of the 9 that the records need. The unigrams come from the uncut file, so the error
    // must come from the bigram reader.
    cut.resize(cut.size() - 40);  // into the bigram records
    EXPECT_THROW(readKenLMBigrams(cut, unigrams), DictDataError);

    mutateAndRead(valid, 13, [](const std::vector<uint8_t>& b) { readKenLMBigrams(b, readKenLMUnigrams(b)); });
}

// A catalogue of (original, translation) pairs, in little- or big-endian words.
std::vector<uint8_t> messageCatalog(const std::vector<std::pair<std::string, std::string>>& entries, bool bigEndian) {
    std::vector<uint8_t> b;
    // Writes at a fixed position and grows the buffer when needed, so the header can be filled in
    // before the tables have their size.
    auto put = [&](size_t at, uint32_t v) {
        if (b.size() < at + 4) b.resize(at + 4);
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i));
    };
    const uint32_t n = uint32_t(entries.size());
    // The header takes 28 bytes and each table 8 bytes per entry, a length and an offset. Four
    // entries put the originals at 28, the translations at 60 and the strings at 92.
    const uint32_t originals = 28, translations = 28 + 8 * n;
    put(0, 0x950412de);
    put(4, 0);
    put(8, n);
    put(12, originals);
    put(16, translations);
    put(20, 0);
    put(24, 0);
    size_t pool = translations + 8 * n;
    // The tables must have their full size before the first string is appended, because b.size()
    // then serves as the offset of each string.
    b.resize(pool);
    for (uint32_t i = 0; i < n; ++i) {
        for (int side = 0; side < 2; ++side) {
            const std::string& text = side == 0 ? entries[i].first : entries[i].second;
            // The length leaves out the closing zero byte, which is appended after the text all
            // the same.
            put((side == 0 ? originals : translations) + 8 * i, uint32_t(text.size()));
            put((side == 0 ? originals : translations) + 8 * i + 4, uint32_t(b.size()));
            b.insert(b.end(), text.begin(), text.end());
            b.push_back(0);
        }
    }
    return b;
}

TEST(MessageCatalog, readsTranslationsInEitherByteOrderAndRefusesBrokenLayouts) {
    const std::vector<std::pair<std::string, std::string>> entries{
        {"", "Content-Type: text/plain; charset=UTF-8\n"},
        {"_Open", "打开(_O)"},
        {std::string("file\0files", 10), std::string("个文件\0个文件", 19)},  // plural forms
        {"Untranslated", ""}};
    // Four entries give three strings: the header entry with the empty original is dropped, the
    // plural entry is split at its zero byte, and the empty translation adds nothing. The explicit
    // lengths 10 and 19 above keep those inner zero bytes in the strings.
    const std::vector<std::string> expected{"打开(_O)", "个文件", "个文件"};
    auto little = messageCatalog(entries, false);
    EXPECT_EQ(readMessageCatalogTranslations(little), expected);
    EXPECT_EQ(readMessageCatalogTranslations(messageCatalog(entries, true)), expected);

    auto badMagic = little;
    badMagic[0] ^= 1;
    EXPECT_THROW(readMessageCatalogTranslations(badMagic), DictDataError);
    auto futureRevision = little;
    // Byte 6 lies in the upper half of the little-endian revision word, so this sets major
    // revision 2.
    futureRevision[6] = 2;
    EXPECT_THROW(readMessageCatalogTranslations(futureRevision), DictDataError);
    auto hugeCount = little;
    // Turns the count of 4 into 0x40000004. Multiplied by 8 in 32 bits, that wraps round to 32,
    // the true table size, so a size check has to use wider arithmetic to notice it.
    hugeCount[11] = 0x40;
    EXPECT_THROW(readMessageCatalogTranslations(hugeCount), DictDataError);
    auto farString = little;
    farString[28 + 8 * 4 + 8 + 7] = 0x7F;  // offset of the second translation
    EXPECT_THROW(readMessageCatalogTranslations(farString), DictDataError);
    // Nineteen bytes end inside the header, one byte short of the complete translation table
    // offset at 16 to 19.
    EXPECT_THROW(readMessageCatalogTranslations(std::vector<uint8_t>(little.begin(), little.begin() + 19)),
                 DictDataError);

    mutateAndRead(little, 13, [](const std::vector<uint8_t>& b) { readMessageCatalogTranslations(b); });
}

}  // namespace
}  // namespace pinloom::dictdata

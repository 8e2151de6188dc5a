// Seeded random mutations of valid word trie files: every mutant either fails to open with a
// BinaryFormatError or opens and answers every look-up without reading outside the file (the
// sanitizer build turns any stray read into a failure).
#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/personal/UserDictCompiler.h"

#include <climits>
#include <gtest/gtest.h>
#include <random>

using namespace pinloom;

namespace {

std::vector<std::vector<uint8_t>> seedFiles() {
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> files;
    files.push_back(DATBuilder::build({}, 416).data);
    files.push_back(DATBuilder::build({DATInputWord{{0}, "啊", 9, 0, CandidateUsage{1, 2}},
                                       DATInputWord{{0, 5}, "阿姨", 200, 1, std::nullopt}},
                                      416)
                        .data);
    std::vector<DATInputWord> words;
    for (int i = 0; i < 300; ++i) {
        std::vector<uint16_t> path(1 + random() % 3);
        for (auto& s : path) s = uint16_t(random() % 40);
        words.push_back(DATInputWord{path, "w" + std::to_string(i % 170), uint8_t(random()), 0,
                                     i % 3 ? std::nullopt : std::optional(CandidateUsage{uint64_t(i), 1.0 * i})});
    }
    files.push_back(DATBuilder::build(words, 416).data);
    return files;
}

void setU32(std::vector<uint8_t>& file, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t getU32(const std::vector<uint8_t>& file, size_t offset) {
    return uint32_t(file[offset]) | uint32_t(file[offset + 1]) << 8 | uint32_t(file[offset + 2]) << 16 |
           uint32_t(file[offset + 3]) << 24;
}

void mutate(std::vector<uint8_t>& file, std::mt19937& random) {
    const uint32_t interesting[] = {0,          1,          7,          8,          63,         64,
                                    0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFF, 0xFFFFFFFE, 0x40000000};
    int count = 1 + int(random() % 4);
    for (int i = 0; i < count && !file.empty(); ++i) {
        // Mostly body damage, which passes the opening checks and reaches the look-ups.
        static constexpr int weights[] = {0, 1, 2, 2, 2, 2, 2, 2, 3, 3, 4, 5, 6};
        switch (weights[random() % std::size(weights)]) {
            case 0:  // a random header byte
                if (file.size() >= 64) file[random() % 64] = uint8_t(random());
                break;
            case 1:  // a header field set to an edge value or near the file size
                if (file.size() >= 64) {
                    size_t field = 8 + 4 * (random() % 11);
                    uint32_t value = random() % 2 ? interesting[random() % std::size(interesting)]
                                                  : uint32_t(file.size() + (random() % 33) - 16);
                    setU32(file, field, value);
                }
                break;
            case 2:  // body bytes: trie arrays, bucket offsets, entries and texts
                for (int k = 0, n = 1 + int(random() % 8); k < n; ++k) file[random() % file.size()] = uint8_t(random());
                break;
            case 3:  // a body word set to an edge value
                if (file.size() >= 68) {
                    size_t at = 64 + (random() % ((file.size() - 64) / 4)) * 4;
                    setU32(file, at, interesting[random() % std::size(interesting)]);
                }
                break;
            case 4:  // truncation
                file.resize(random() % (file.size() + 1));
                break;
            case 5:  // trailing bytes
                file.resize(file.size() + random() % 64, uint8_t(random()));
                break;
            case 6:  // two section offsets swapped, which the checksum does not cover
                if (file.size() >= 64) {
                    static constexpr size_t offsets[] = {24, 28, 32, 36, 40, 48};
                    const size_t a = offsets[random() % std::size(offsets)], b = offsets[random() % std::size(offsets)];
                    for (int k = 0; k < 4; ++k) std::swap(file[a + k], file[b + k]);
                }
                break;
        }
    }
}

// Drives every look-up with states, IDs and keys both inside and outside the trie.
void exercise(const DATReader& reader, std::mt19937& random) {
    const int64_t nodes = reader.nodeCount();
    std::vector<int32_t> states = {0, -1, INT32_MIN, INT32_MAX, int32_t(nodes - 1), int32_t(nodes)};
    for (int i = 0; i < 24; ++i) states.push_back(int32_t(random() % uint32_t(nodes)));
    for (int32_t s = 0; s < nodes && s < 64; ++s) states.push_back(s);
    for (int32_t s : states) {
        (void)reader.bucketIndex(s);
        (void)reader.words(s, int(random() % 20));
        (void)reader.words(s, INT_MAX);
        (void)reader.step(s, uint16_t(random() % 64));
        (void)reader.step(s, 0xFFFF);
        (void)reader.prefixMatches(s, uint8_t('a' + random() % 26), 8);
    }
    for (int i = 0; i < 16; ++i) {
        std::vector<uint16_t> path(1 + random() % 3);
        for (auto& s : path) s = uint16_t(random() % 50);
        (void)reader.lookup(path, 10);
        (void)reader.prefixMatches(path, uint8_t('a' + random() % 26), 5);
    }
    auto hidden = reader.excludingUserWords({{"@en:w", {"w1", "w2"}}, {"aa", {"啊"}}});
    for (int32_t s = 0; s < nodes && s < 64; ++s) (void)hidden->words(s, 5);
    (void)reader.verifyIntegrity();
}

}  // namespace

TEST(WordTrieFuzz, mutatedFilesFailCleanlyOrReadSafely) {
    std::mt19937 random(0x5EED);
    auto seeds = seedFiles();
    int opened = 0, refused = 0;
    for (int round = 0; round < 6000; ++round) {
        auto file = seeds[size_t(round) % seeds.size()];
        mutate(file, random);
        // An exactly sized copy, so any read past the end leaves the allocation.
        std::vector<uint8_t> exact(file.begin(), file.end());
        try {
            auto reader = DATReader::fromBytes(std::move(exact), round % 8 == 0);
            ++opened;
            exercise(*reader, random);
        } catch (const BinaryFormatError&) {
            ++refused;
        }
    }
    // Both outcomes must occur, or the mutations are not reaching the reader.
    EXPECT_GT(opened, 1000);
    EXPECT_GT(refused, 1000);
}

TEST(WordTrieFuzz, swappedOrOverlappingSectionsAreRefused) {
    // Each of these headers still puts every section inside the file, so only the order of the
    // sections tells them from a good one; the checksum, which leaves the header out, still matches.
    const auto good = seedFiles()[2];
    struct Field {
        const char* section;
        size_t at;
    };
    const Field fields[] = {{"base", 24},    {"check", 28},    {"bucketOffsets", 32},
                            {"entries", 36}, {"utf8Pool", 40}, {"usage", 48}};
    ASSERT_NO_THROW(DATReader::fromBytes(good, true));
    using E = BinaryFormatError;
    for (size_t i = 0; i < std::size(fields); ++i) {
        for (size_t j = i + 1; j < std::size(fields); ++j) {
            auto file = good;
            const uint32_t a = getU32(file, fields[i].at), b = getU32(file, fields[j].at);
            setU32(file, fields[i].at, b);
            setU32(file, fields[j].at, a);
            SCOPED_TRACE(std::string("swapped ") + fields[i].section + " and " + fields[j].section);
            try {
                DATReader::fromBytes(std::move(file), true);
                ADD_FAILURE() << "opened";
            } catch (const E& error) {
                EXPECT_TRUE(std::holds_alternative<E::corruptedSectionBounds>(error.errorCase())) << error.what();
            }
        }
        if (i == 0) continue;
        // The section moved to start 8 bytes into the one before it.
        auto file = good;
        setU32(file, fields[i].at, getU32(file, fields[i - 1].at) + 8);
        SCOPED_TRACE(std::string(fields[i].section) + " overlapping " + fields[i - 1].section);
        try {
            DATReader::fromBytes(std::move(file), true);
            ADD_FAILURE() << "opened";
        } catch (const E& error) {
            EXPECT_EQ(error.errorCase(), E::Case(E::corruptedSectionBounds{fields[i].section}));
        }
    }
}

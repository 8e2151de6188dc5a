// Seeded random mutations of valid auxiliary-code index, bigram and user bigram files, and random
// character tables: every mutant either fails to open with a BinaryFormatError or opens and answers
// every look-up without reading outside the file (the sanitizer build turns a stray read into a failure).
#include "PinloomCore/dict/AuxIndexBuilder.h"
#include "PinloomCore/dict/AuxIndexReader.h"
#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/BigramReader.h"
#include "PinloomCore/dict/CharAuxLookup.h"
#include "PinloomCore/dict/InitialTopCharTable.h"
#include "PinloomCore/dict/UserBigramReader.h"
#include "PinloomCore/personal/UserBigramBuilder.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace pinloom;

namespace {

// With three seed files a reader gets 3 x 3000 = 9000 mutants, of which more than 1500 must open.
constexpr int kMutantsPerSeed = 3000;

// Writes the value low byte first, so 72 becomes 48 00 00 00 in hex. The caller must leave four
// bytes after the offset.
void setU32(std::vector<uint8_t>& file, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[offset + i] = uint8_t(value >> (8 * i));
}

// Applies one to four kinds of damage on top of each other. The loop also stops once a truncation
// has emptied the file, since the later cases take a remainder by its size.
void mutate(std::vector<uint8_t>& file, std::mt19937& random) {
    // Values around the 4- and 8-byte alignments, the end of the 64-byte header, the 16-bit limit,
    // the signed 32-bit limit and the point where adding to an offset would wrap.
    const uint32_t interesting[] = {0,     1,     3,          4,          7,          8,          63,        64,
                                    65535, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFF, 0xFFFFFFFC};
    const int count = 1 + int(random() % 4);
    for (int i = 0; i < count && !file.empty(); ++i) {
        // Mostly body damage, which passes the opening checks and reaches the look-ups.
        static constexpr int kinds[] = {0, 1, 1, 2, 2, 2, 2, 2, 3, 3, 4, 5, 6};
        // Repeats in the list are weights: of 13 slots, scattered bytes have five, while a random
        // header byte, truncation, extension and a field swap have one each.
        switch (kinds[random() % std::size(kinds)]) {
            case 0:  // a random header byte
                // An earlier truncation in the same round may have left less than a header, so the
                // header cases check the size again.
                if (file.size() >= 64) file[random() % 64] = uint8_t(random());
                break;
            case 1:  // a header field set to an edge value or near the file size
                if (file.size() >= 64) {
                    // Picks one of the eight 32-bit fields at offsets 8, 12 and so on up to 36.
                    const size_t field = 8 + 4 * (random() % 8);
                    // The second choice lies from 16 below to 16 above the file size, where an
                    // off-by-one in a bounds check would show.
                    const uint32_t value = random() % 2 ? interesting[random() % std::size(interesting)]
                                                        : uint32_t(file.size() + (random() % 33) - 16);
                    setU32(file, field, value);
                }
                break;
            case 2:  // body bytes: offsets, entries, keys, scores and labels
                // Positions come from the whole file, header included, so in a small seed a good
                // share of these hits land in the header.
                for (int k = 0, n = 1 + int(random() % 8); k < n; ++k) file[random() % file.size()] = uint8_t(random());
                break;
            case 3:  // a body word set to an edge value
                // 68 is the header plus one word; with less, the remainder below would be taken by
                // zero.
                if (file.size() >= 68) {
                    // The offset is a multiple of 4 and the whole word fits: a 71-byte file has
                    // just one candidate, at 64.
                    const size_t at = 64 + (random() % ((file.size() - 64) / 4)) * 4;
                    setU32(file, at, interesting[random() % std::size(interesting)]);
                }
                break;
            case 4:  // truncation
                // The + 1 lets the length be anything from empty to unchanged.
                file.resize(random() % (file.size() + 1));
                break;
            case 5:  // trailing bytes
                // Adds 0 to 63 bytes, all of the same value.
                file.resize(file.size() + random() % 64, uint8_t(random()));
                break;
            case 6:  // two header fields swapped (offsets among them), which the checksum does not cover
                if (file.size() >= 64) {
                    // Both picks may be the same field, and then the swap changes nothing.
                    const size_t a = 8 + 4 * (random() % 8), b = 8 + 4 * (random() % 8);
                    for (int k = 0; k < 4; ++k) std::swap(file[a + k], file[b + k]);
                }
                break;
        }
    }
}

// Opens every mutant of every seed; a mutant that opens is handed to `exercise`.
template <class Reader>
void fuzz(const std::vector<std::vector<uint8_t>>& seeds, uint32_t seed,
          const std::function<void(const Reader&, std::mt19937&)>& exercise) {
    // A fixed seed makes each run produce the same mutants, so a failure can be repeated.
    std::mt19937 random(seed);
    int opened = 0;
    for (const auto& original : seeds) {
        for (int i = 0; i < kMutantsPerSeed; ++i) {
            // Each mutant starts from a fresh copy, so damage never builds up from one to the
            // next.
            auto file = original;
            mutate(file, random);
            // Only one mutant in four has its checksum verified, because that check would turn
            // away nearly all body damage before a look-up could meet it.
            const bool verify = random() % 4 == 0;
            // Only the format error is an accepted refusal; another exception type escapes and
            // fails the test.
            try {
                Reader reader(std::move(file), verify);
                // Reached only when the constructor did not throw, so refused files are left out
                // of the count.
                ++opened;
                exercise(reader, random);
            } catch (const BinaryFormatError&) {}
        }
    }
    // Most body damage must still open, or the look-ups were never reached.
    EXPECT_GT(opened, int(seeds.size()) * kMutantsPerSeed / 6);
}

// Syllables, keys and characters come from small ranges so that buckets fill up. Half of the
// entries have no second key, written as 0.
AuxInputEntry auxEntry(std::mt19937& random, uint16_t syllables) {
    static const std::vector<std::string> labels = {"口", "木", "水", "火", "土", "亻"};
    std::set<std::string> components;
    // Draws up to two labels; drawing the same one twice leaves a single component, as the set
    // folds them.
    for (int j = 0, n = int(random() % 3); j < n; ++j) components.insert(labels[random() % labels.size()]);
    return AuxInputEntry{uint16_t(random() % syllables),
                         uint8_t('a' + random() % 26),
                         uint8_t(random() % 2 ? 0 : 'a' + random() % 26),
                         uint32_t(0x4E00 + random() % 500),
                         uint8_t(random()),
                         components};
}

}  // namespace

// The seeds are an empty index, a single entry with two components, and 150 entries over six
// syllables. The results are thrown away, since only the reading itself is under test.
TEST(AuxBigramFuzz, auxiliaryIndexSurvivesMutations) {
    std::mt19937 random(11);
    std::vector<std::vector<uint8_t>> seeds;
    seeds.push_back(AuxIndexBuilder::build({}, 3).data);
    seeds.push_back(AuxIndexBuilder::build({AuxInputEntry{1, 'k', 'x', 0x4E2D, 200, {"口", "丨"}}}, 2).data);
    std::vector<AuxInputEntry> entries;
    for (int i = 0; i < 150; ++i) entries.push_back(auxEntry(random, 6));
    seeds.push_back(AuxIndexBuilder::build(entries, 6).data);

    fuzz<AuxIndexReader>(seeds, 12, [](const AuxIndexReader& reader, std::mt19937& random) {
        // A damaged header can claim a huge syllable count, so the walk is capped to keep each
        // mutant quick.
        const int syllables = std::min<int>(reader.syllableCount(), 8);
        // Runs one past the limit on purpose: with six syllables it also asks for number 6, which
        // is out of range.
        for (int s = 0; s <= syllables; ++s) {
            // Both ends of the alphabet, the 'c' and 'i' that firstKeys() treats as a pair, the
            // 'k' of the one-entry seed, and bytes outside a-z, '{' being the one right after 'z'.
            for (uint8_t key : {uint8_t('a'), uint8_t('c'), uint8_t('i'), uint8_t('k'), uint8_t('z'), uint8_t('{'),
                                uint8_t('A'), uint8_t(random())}) {
                // A damaged entry may carry any component set number, so each one found is
                // resolved too.
                for (const auto& entry : reader.bucket(uint16_t(s), key)) (void)reader.components(entry);
                (void)reader.lookup(uint16_t(s), key, std::nullopt);
                (void)reader.lookup(uint16_t(s), key, uint8_t('x'));
            }
            (void)reader.firstKeys(uint16_t(s));
        }
        (void)reader.firstKeys(0xFFFF);
        (void)reader.components(AuxCharEntry{0, 0, 0, uint16_t(random())});
        (void)reader.verifyIntegrity();
    });
}

// Asks for pairs known to the largest seed, then for the smallest and largest character values,
// which sit at the ends of any search.
TEST(AuxBigramFuzz, bigramTableSurvivesMutations) {
    std::mt19937 random(21);
    std::vector<std::vector<uint8_t>> seeds;
    seeds.push_back(BigramBuilder::build({}, -12.0).data);
    seeds.push_back(BigramBuilder::build({{0x4E2D, 0x56FD, 200}}, -12.0).data);
    std::vector<BigramInputEntry> entries;
    // 200 draws from 30 x 30 = 900 possible pairs, so the builder very likely meets repeated
    // pairs, and many pairs share a first character.
    for (int i = 0; i < 200; ++i)
        entries.push_back({uint32_t(0x4E00 + random() % 30), uint32_t(0x4E00 + random() % 30), uint8_t(random())});
    seeds.push_back(BigramBuilder::build(entries, -9.0).data);

    // Capturing the entries by reference is fine because fuzz() finishes before they go out of
    // scope.
    fuzz<BigramReader>(seeds, 22, [&entries](const BigramReader& reader, std::mt19937& random) {
        for (int i = 0; i < 20; ++i) {
            const auto& e = entries[random() % entries.size()];
            (void)reader.quantizedScore(e.char1, e.char2);
            (void)reader.logProb(e.char1, e.char2);
        }
        (void)reader.quantizedScore(0, 0);
        (void)reader.quantizedScore(0xFFFFFFFF, 0xFFFFFFFF);
        (void)reader.verifyIntegrity();
    });
}

// Same scheme for a file keyed by text rather than by character, so look-ups take strings of
// differing lengths.
TEST(AuxBigramFuzz, userBigramFileSurvivesMutations) {
    using Entry = UserBigramBuilder::Entry;
    std::vector<std::vector<uint8_t>> seeds;
    // A constant instead of the clock, so that the seed files do not change between runs.
    const double now = 1'700'000'000;
    seeds.push_back(UserBigramBuilder::build(std::vector<Entry>{}, now).data);
    seeds.push_back(UserBigramBuilder::build({Entry{"今天", "天气", 3, now, true}}, now).data);
    // The remainder by 13 gives 13 different pairs among 100 entries: entries 0 and 13 both hold
    // "词0" with "好", but with different counts and times.
    std::vector<Entry> entries;
    for (int i = 0; i < 100; ++i)
        entries.push_back(Entry{"词" + std::to_string(i % 13), "好", uint64_t(i), now - i * 3600, i % 2 == 0});
    seeds.push_back(UserBigramBuilder::build(entries, now).data);

    fuzz<UserBigramReader>(seeds, 31, [&entries](const UserBigramReader& reader, std::mt19937& random) {
        for (int i = 0; i < 10; ++i) {
            const auto& e = entries[random() % entries.size()];
            (void)reader.quantizedScore(e.previous, e.next);
            (void)reader.boost(e.previous, e.next);
        }
        (void)reader.contextBoost("今天天气词7", "好");
        (void)reader.contextBoost("hello world", "好");
        (void)reader.verifyIntegrity();
    });
}

// Each row first shows that the untouched file opens, then patches header fields and expects one
// exact error.
TEST(AuxBigramFuzz, swappedOrOverlappingSectionsAreRefused) {
    // Every section of these headers lies inside the file and the checksum, which leaves the header
    // out, still matches; only the order of the sections gives them away. An index read with its
    // offsets swapped takes entries for bucket offsets and makes every look-up scan thousands.
    using E = BinaryFormatError;
    std::mt19937 random(51);
    std::vector<AuxInputEntry> auxEntries;
    for (int i = 0; i < 150; ++i) auxEntries.push_back(auxEntry(random, 6));
    const auto aux = AuxIndexBuilder::build(auxEntries, 6).data;
    std::vector<BigramInputEntry> pairs;
    // The first characters all differ, so these are 40 separate pairs and the key section is far
    // longer than the 8 bytes the patches step into.
    for (uint32_t i = 0; i < 40; ++i) pairs.push_back({0x4E00 + i, 0x4E01 + i, uint8_t(i)});
    const auto bigram = BigramBuilder::build(pairs, -12.0).data;
    std::vector<UserBigramBuilder::Entry> userPairs;
    for (int i = 0; i < 20; ++i) userPairs.push_back({"词" + std::to_string(i), "好", 3, 1e9, true});
    const auto userBigram = UserBigramBuilder::build(userPairs, 1e9).data;

    // The reverse of setU32(), used to fetch the two offsets that the first row exchanges.
    auto u32 = [](const std::vector<uint8_t>& file, size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    // Builds a reader with checksum verification on and drops it at once, as opening is all that
    // is tested. With the checksum still matching, a refusal must come from the section checks.
    const std::function<void(std::vector<uint8_t>)> openAux = [](auto f) { AuxIndexReader(std::move(f), true); };
    const std::function<void(std::vector<uint8_t>)> openBigram = [](auto f) { BigramReader(std::move(f), true); };
    const std::function<void(std::vector<uint8_t>)> openUser = [](auto f) { UserBigramReader(std::move(f), true); };
    // The file and the opener are references to the locals above, so rows share them without
    // copying.
    struct Row {
        const char* name;
        const std::vector<uint8_t>& file;
        const std::function<void(std::vector<uint8_t>)>& open;
        std::vector<std::pair<size_t, uint32_t>> patches;
        E::Case expected;
    };
    // The value 72 is 8 bytes past the header: it is inside the file and a multiple of 8, so
    // neither the range nor the alignment gives the patched file away.
    const Row rows[] = {
        {"aux offsets swapped",
         aux,
         openAux,
         {{16, u32(aux, 20)}, {20, u32(aux, 16)}},
         E::corruptedSectionBounds{"entries"}},
        {"aux entries inside the bucket offsets", aux, openAux, {{20, 72}}, E::corruptedSectionBounds{"entries"}},
        {"bigram scores inside the keys", bigram, openBigram, {{16, 72}}, E::corruptedSectionBounds{"scores"}},
        {"bigram scores before the keys",
         bigram,
         openBigram,
         {{12, 72}, {16, 64}},
         E::corruptedSectionBounds{"scores"}},
        {"user pairs scores inside the keys", userBigram, openUser, {{16, 72}}, E::corruptedSectionBounds{"scores"}},
        {"user pairs scores before the keys",
         userBigram,
         openUser,
         {{12, 72}, {16, 64}},
         E::corruptedSectionBounds{"scores"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, a file that was bad from the start could pass for a detected patch.
        ASSERT_NO_THROW(row.open(row.file));
        // Patches go into a copy because several rows share one source file.
        auto file = row.file;
        for (const auto& [at, value] : row.patches) setU32(file, at, value);
        try {
            row.open(std::move(file));
            ADD_FAILURE() << "opened";
        } catch (const E& error) {
            // Compares the section name as well, so a refusal for some other reason does not
            // count.
            EXPECT_EQ(error.errorCase(), row.expected) << error.what();
        }
    }
}

// Neither table has a header to check here, so opening takes any bytes of the right length and the
// look-ups must cope with them.
TEST(AuxBigramFuzz, characterTablesReadAnyBytes) {
    std::mt19937 random(41);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> codes(CharAuxLookup::byteCount), initials(InitialTopCharTable::byteCount);
        for (auto& b : codes) b = uint8_t(random());
        // About two cells in three get a letter, so that entries look plausible, and the rest get
        // any byte.
        for (auto& b : initials) b = random() % 3 ? uint8_t('a' + random() % 26) : uint8_t(random());
        CharAuxLookup lookup(platform::MappedFile::fromBytes(codes));
        InitialTopCharTable table(platform::MappedFile::fromBytes(initials));
        // The first and last characters of the covered range 4E00-9FFF, their neighbours just
        // outside, and a random value.
        for (uint32_t scalar : {0x4DFFu, 0x4E00u, 0x9FFFu, 0xA000u, uint32_t(random())}) (void)lookup.code(scalar);
        // The counter is an int because a uint8_t would wrap to 0 after 255 and the loop would not
        // end.
        for (int key = 0; key < 256; ++key) {
            for (const auto& entry : table.entries(uint8_t(key))) {
                // Whatever the bytes were, an entry handed out must be a real Unicode scalar: at
                // most 10FFFF and not a surrogate.
                EXPECT_TRUE(entry.scalar <= 0x10FFFF && (entry.scalar < 0xD800 || entry.scalar > 0xDFFF));
            }
        }
    }
}

/*
 * Checks the syllable table that maps two-letter codes and full pinyin to ids, against a golden
 * file and hand-picked cases. An id is the syllable's position in code order, so the table, the
 * pair lookup and the list of valid second keys must all describe the same 416 syllables. Full
 * pinyin is first cleaned up (case, outer spaces, spellings of ü) and then converted or looked up.
 */
#include "PinloomCore/scheme/PinloomSchema.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace pinloom;

namespace {

// Reads pairs of code and pinyin separated by white space. A missing file gives an empty table,
// which the size assertion in the first test reports before any row is indexed.
std::vector<std::pair<std::string, std::string>> goldenTable() {
    std::ifstream in(std::string(PINLOOM_SOURCE_DIR) + "/PinloomCore/tests/data/syllables.golden");
    std::vector<std::pair<std::string, std::string>> rows;
    std::string code, pinyin;
    while (in >> code >> pinyin) rows.emplace_back(code, pinyin);
    return rows;
}

}  // namespace

TEST(PinloomSchema, tableMatchesGoldenInCodeOrder) {
    auto golden = goldenTable();
    ASSERT_EQ(golden.size(), 416u);
    const auto& all = PinloomSchema::allSyllables();
    ASSERT_EQ(all.size(), golden.size());
    for (size_t i = 0; i < all.size(); ++i) {
        // The id equals the index, so inserting a syllable shifts every later id, and any file
        // that stores ids would then be read wrongly.
        EXPECT_EQ(all[i].id, i);
        EXPECT_EQ(all[i].code, golden[i].first) << i;
        EXPECT_EQ(all[i].fullPinyin, golden[i].second) << i;
        EXPECT_EQ(all[i].firstKey, uint8_t(golden[i].first[0]));
        EXPECT_EQ(all[i].secondKey, uint8_t(golden[i].first[1]));
        // Every syllable's own spelling converts back to its code.
        EXPECT_EQ(PinloomSchema::convertFullPinyinToPinloom(golden[i].second), golden[i].first);
        EXPECT_EQ(PinloomSchema::syllableIDForFullPinyin(golden[i].second), uint16_t(i));
        EXPECT_EQ(PinloomSchema::syllableIDForPinloomCode(golden[i].first), uint16_t(i));
    }
    EXPECT_EQ(PinloomSchema::syllableCount(), 416);
    EXPECT_EQ(PinloomSchema::info(0)->fullPinyin, "a");
    EXPECT_EQ(PinloomSchema::info(415)->code, "zz");
    EXPECT_EQ(PinloomSchema::info(416), nullptr);
}

TEST(PinloomSchema, pairTableHoldsExactlyTheSyllables) {
    int valid = 0;
    // Tries all 26 * 26 = 676 pairs; each valid one adds 1.
    for (uint8_t a = 'a'; a <= 'z'; ++a)
        for (uint8_t b = 'a'; b <= 'z'; ++b) valid += PinloomSchema::isValidPair(a, b);
    EXPECT_EQ(valid, 416);
    EXPECT_EQ(PinloomSchema::syllableID('v', 'i'), 348);
    EXPECT_EQ(PinloomSchema::syllableID('n', 'g'), 217);
    EXPECT_EQ(PinloomSchema::syllableID('a', 'b'), std::nullopt);
    // The pair lookup takes lower-case keys only; lower-casing happens in the code lookup tested
    // next. '{' follows 'z' in ASCII and probes the upper edge of the table.
    EXPECT_EQ(PinloomSchema::syllableID('V', 'i'), std::nullopt);
    EXPECT_EQ(PinloomSchema::syllableID('{', 'a'), std::nullopt);
}

TEST(PinloomSchema, codeLookupLowerCasesAndNeedsTwoBytes) {
    EXPECT_EQ(PinloomSchema::syllableIDForPinloomCode("AA"), 0);
    EXPECT_EQ(PinloomSchema::syllableIDForPinloomCode("a"), std::nullopt);
    EXPECT_EQ(PinloomSchema::syllableIDForPinloomCode("abc"), std::nullopt);
    // "ü" is two bytes in UTF-8, so it passes the length check and must be refused for not being
    // letters.
    EXPECT_EQ(PinloomSchema::syllableIDForPinloomCode("ü"), std::nullopt);
    EXPECT_EQ(PinloomSchema::syllableIDForPinloomCode(""), std::nullopt);
}

TEST(PinloomSchema, conversionTable) {
    // A lone vowel is doubled ("o" to "oo"), while ü may be written ü, u: or v and becomes v after
    // l or n. Case, including Ü, and outer white space are ignored, but "n" maps to "en" and "ng"
    // stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"zhi", "vi"}, {"chuang", "id"}, {"shuang", "ud"},   {"jue", "jt"}, {"yuan", "yr"}, {"xiong", "xs"},
        {"er", "er"},  {"ang", "ah"},    {"o", "oo"},        {"lü", "lv"},  {"nu:", "nv"},  {"lüe", "lt"},
        {"lve", "lt"}, {"LÜE ", "lt"},   {" Zhong\n", "vs"}, {"n", "en"},   {"ng", "ng"},   {"you", "yb"},
        {"yun", "yp"}, {"quan", "qr"},   {"xun", "xp"},      {"eng", "eg"}, {"yi", "yi"},   {"wu", "wu"},
    };
    for (const auto& [pinyin, code] : cases)
        EXPECT_EQ(PinloomSchema::convertFullPinyinToPinloom(pinyin), code) << pinyin;
    for (const char* bad : {"m", "hm", "ê", "r", "", "  ", "zhx", "q", "1a"})
        EXPECT_EQ(PinloomSchema::convertFullPinyinToPinloom(bad), std::nullopt) << bad;
}

TEST(PinloomSchema, fullPinyinAliasesAndInterjections) {
    // Different spellings must give one id: lüe and lve are both 185, and lü and lu: are both 187.
    const std::pair<const char*, int> cases[] = {
        {"ng", 217},  {"n", 65},   {"lo", 180},  {"lüe", 185}, {"nü", 232},  {"nu:", 232},
        {"lu:", 187}, {"lü", 187}, {"nve", 230}, {"nüe", 230}, {"lve", 185}, {"ZHI", 348},
    };
    for (const auto& [pinyin, id] : cases) EXPECT_EQ(PinloomSchema::syllableIDForFullPinyin(pinyin), id) << pinyin;
    for (const char* bad : {"m", "hm", "ê", "r", "xyz"})
        EXPECT_EQ(PinloomSchema::syllableIDForFullPinyin(bad), std::nullopt) << bad;
}

TEST(PinloomSchema, validFinals) {
    auto o = PinloomSchema::validFinals('o');
    EXPECT_EQ(std::vector<uint8_t>(o.begin(), o.end()), (std::vector<uint8_t>{'o', 'u'}));
    EXPECT_EQ(PinloomSchema::validFinals('n').size(), 26u);
    EXPECT_TRUE(PinloomSchema::validFinals('A').empty());
    EXPECT_TRUE(PinloomSchema::validFinals(0).empty());
    // The lists together hold as many entries as the pair table has valid pairs, so neither can
    // gain or lose a syllable alone.
    size_t total = 0;
    for (uint8_t k = 'a'; k <= 'z'; ++k) {
        auto finals = PinloomSchema::validFinals(k);
        total += finals.size();
        EXPECT_TRUE(std::is_sorted(finals.begin(), finals.end()));
    }
    EXPECT_EQ(total, 416u);
}

TEST(PinloomSchema, radicalHints) {
    EXPECT_EQ(PinloomSchema::auxRadicalDisplayHints().size(), 26u);
    EXPECT_EQ(PinloomSchema::radicalHint('a'), "广");
    EXPECT_EQ(PinloomSchema::radicalHint('k'), "口");
    EXPECT_EQ(PinloomSchema::radicalHint('o'), "口");
    EXPECT_EQ(PinloomSchema::radicalHint('v'), PinloomSchema::radicalHint('z'));
    // A key without a hint is returned as its own text, so callers always get something to show.
    EXPECT_EQ(PinloomSchema::radicalHint('A'), "A");
}

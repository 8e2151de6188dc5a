/*
 * Checks how pasted or shared text becomes a word draft of three strings: the text, its code and
 * its full reading. Single texts are tested first, then the pieces they rest on: literal entries
 * for emoji and Latin words, the reading shown to the user, and the normalising of typed readings.
 * The batch test puts whole lines through the same rules and adds line splitting and duplicate
 * removal. The shared-word import at the end yields the same draft type but leaves the full
 * reading empty.
 */
#include "PinloomCore/personal/ClipboardWordParser.h"

#include <gtest/gtest.h>

using namespace pinloom;
namespace P = ClipboardWordParser;

namespace {
std::optional<ParsedUserWordDraft> single(std::string_view text, int min = 1, int max = P::maximumHanziLength,
                                          bool literal = true) {
    return P::parseSingleClipboardText(text, min, max, literal);
}
ParsedUserWordDraft draft(std::string text, std::string code, std::string full) {
    return {std::move(text), std::move(code), std::move(full)};
}
}  // namespace

TEST(ClipboardWordParser, singleTexts) {
    struct Case {
        const char* input;
        std::optional<ParsedUserWordDraft> expected;
    };
    // A reading typed after the text is kept as the full reading, lowercased, while one worked out
    // from the characters is joined with apostrophes. Syllables spelled out in full need a
    // separator: "zhong guo" gives vs + go, but "zhongguo" is refused. Literal words get "@en:"
    // and their first two letters in lower case, so iPhone15 becomes "@en:ip".
    const Case cases[] = {
        {"银行", draft("银行", "ynhh", "yin'hang")},  // polyphone override, not the transliteration
        {"重庆", draft("重庆", "isqy", "chong'qing")},
        {"中国", draft("中国", "vsgo", "zhong'guo")},
        {"  「中国」 ", draft("中国", "vsgo", "zhong'guo")},
        {"“中国”", draft("中国", "vsgo", "zhong'guo")},
        {"中国 zhongguo", std::nullopt},
        {"中国 zhong guo", draft("中国", "vsgo", "zhong guo")},
        {"中国=vsgo", draft("中国", "vsgo", "vsgo")},
        {"vsgo 中国", draft("中国", "vsgo", "vsgo")},
        {"中国 ZHONG GUO", draft("中国", "vsgo", "zhong guo")},
        {"绿 lü", draft("绿", "lv", "lü")},
        {"中\n国", std::nullopt},
        {"", std::nullopt},
        {"中a国", std::nullopt},
        {"😀", draft("😀", "@emoji", "")},
        {"😀😀", std::nullopt},
        {"hello", draft("hello", "@en:he", "")},
        {"iPhone15", draft("iPhone15", "@en:ip", "")},
    };
    for (const auto& c : cases) EXPECT_EQ(single(c.input), c.expected) << c.input;

    // Both length limits are inclusive: with 2 to 10, one character and eleven are refused and ten
    // pass.
    EXPECT_EQ(single("中", 2, 10), std::nullopt);
    EXPECT_EQ(single("中华人民共和国中华人民", 2, 10), std::nullopt);  // 11 characters
    EXPECT_TRUE(single("中华人民共和国中华人", 2, 10).has_value());
    EXPECT_EQ(single("hello", 1, 10, false), std::nullopt);  // literal words not asked for
}

TEST(ClipboardWordParser, literalEntries) {
    EXPECT_EQ(P::literalEntry(std::string(129, 'a')), std::nullopt);
    EXPECT_TRUE(P::literalEntry(std::string(128, 'a')).has_value());
    EXPECT_EQ(P::literalEntry("1️⃣")->pinloomPinyin, "@emoji");  // a keycap is an emoji
    // Digits, # and * are the base characters of keycap emoji, but on their own they must not
    // count as emoji.
    EXPECT_FALSE(P::containsEmoji("123#*"));
    EXPECT_TRUE(P::containsEmoji("ab👍🏽"));
    EXPECT_EQ(P::literalEntry("中国"), std::nullopt);
}

TEST(ClipboardWordParser, displayReadings) {
    // The markers never reach the display: "@emoji" shows as a plain word, and an "@en:" entry
    // shows its own text, lowercased and without accents. An ordinary code is shown as it is.
    EXPECT_EQ(draft("😀", "@emoji", "").displayReading(), "emoji");
    EXPECT_EQ(draft("Café", "@en:ca", "").displayReading(), "cafe");
    EXPECT_EQ(draft("Me@Example.COM", "@en:me", "").displayReading(), "me@example.com");
    EXPECT_EQ(draft("中国", "vsgo", "zhong'guo").displayReading(), "vsgo");
}

TEST(ClipboardWordParser, typedReadingNormalisation) {
    struct Case {
        const char* reading;
        // The number of syllables the reading must have; nullopt leaves it unchecked.
        std::optional<int> count;
        std::optional<std::string> code;
    };
    // Two-key codes can be split without separators, so "vsgo" counts as two syllables and fails
    // when three are asked for. One bad part refuses the whole reading, as "zhong xx" shows. Both
    // "ü" and "u:" are accepted spellings.
    const Case cases[] = {
        {"zhong", 1, "vs"},
        {"vs", 1, "vs"},
        {"zhong", std::nullopt, "vs"},
        {"vsgo", 2, "vsgo"},
        {"vsgo", 3, std::nullopt},
        {"zhongguo", 2, std::nullopt},
        {"zhong'guo", 2, "vsgo"},
        {"vs-go", 2, "vsgo"},
        {"zhong_guo", 3, std::nullopt},
        {"lü", 1, "lv"},
        {"nu:e", 1, "nt"},
        {"  ", std::nullopt, std::nullopt},
        {"vs1", 1, std::nullopt},
        {"zhong xx", 2, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(P::normalizeToPinloomCode(c.reading, c.count), c.code) << c.reading;
}

TEST(ClipboardWordParser, batch) {
    // The input mixes \n, \r\n, \r and U+2028 as line ends; blank lines and lines starting with #
    // yield nothing.
    auto drafts = P::parseBatchText("# comment\n\n中国\r\n中国\n中国 zhong guo\r重庆\u2028hello\n😀\n#中国\n", 1, 10);
    const std::vector<ParsedUserWordDraft> expected = {
        draft("中国", "vsgo", "zhong'guo"),
        draft("重庆", "isqy", "chong'qing"),
        draft("hello", "@en:he", ""),
        draft("😀", "@emoji", ""),
    };
    // "中国 zhong guo" has the same reading and text as the first line, so it is a duplicate.
    EXPECT_EQ(drafts, expected);

    // A duplicate needs the same text and the same code, so one character with two readings stays
    // as two drafts.
    auto twoReadings = P::parseBatchText("长 zhang\n长 chang", 1, 10);
    ASSERT_EQ(twoReadings.size(), 2u);
    EXPECT_EQ(twoReadings[0].pinloomPinyin, "vh");
    EXPECT_EQ(twoReadings[1].pinloomPinyin, "ih");
}

TEST(SharedWordImport, entries) {
    // An empty reading is worked out from the characters. A typed one must match their number, so
    // "ni" for two characters is refused.
    EXPECT_EQ(SharedWordImport::entry("  你好 ", ""), draft("你好", "nihk", ""));
    EXPECT_EQ(SharedWordImport::entry("你好", "ni hao"), draft("你好", "nihk", ""));
    EXPECT_EQ(SharedWordImport::entry("你好", "ni"), std::nullopt);
    EXPECT_EQ(SharedWordImport::entry("你a好", ""), std::nullopt);
    EXPECT_EQ(SharedWordImport::entry("😀", "")->pinloomPinyin, "@emoji");
    EXPECT_EQ(SharedWordImport::entry("", ""), std::nullopt);
    std::string longText;
    // 65 characters is over the import's length limit.
    for (int i = 0; i < 65; ++i) longText += "中";
    EXPECT_EQ(SharedWordImport::entry(longText, ""), std::nullopt);
}

/*
 * Runs the resource builders and text readers on small inline inputs and compares the results with
 * exact TSV text, counts or a thrown DictDataError. The table tests add words or pages first and
 * ask for the output last, so the order of the output shows the ranking rules. One fixture of
 * readings serves both the emoji and the phrase tests. The last test changes valid sample lines at
 * random and passes each result to several readers.
 */
#include "dictdata/DevSet.h"
#include "dictdata/DictDataError.h"
#include "dictdata/EmojiTable.h"
#include "dictdata/EnglishTable.h"
#include "dictdata/ProcessLines.h"
#include "dictdata/SystemWords.h"

#include "dictdata/OpenGram.h"
#include "dictdata/ShapeCodes.h"

#include <gtest/gtest.h>
#include <random>

namespace pinloom::dictdata {
namespace {

// Text after the last line feed is not returned, only reported: "a\nb" gives {"a"} and fails the
// check, since start is 2 and the size 3. Empty text gives no lines and passes.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "every line ends in a line feed";
    return out;
}

// The tab is part of the match, so the key app does not find the line of apple. Without a match
// the result is an empty string, which then shows up in the caller's comparison.
std::string lineOf(const std::string& tsv, const std::string& key) {
    for (const auto& l : lines(tsv)) {
        if (l.starts_with(key + "\t")) return l;
    }
    return {};
}

TEST(EnglishTable, everyPrefixHasALineWithExactSpellingsFirst) {
    auto build = [](bool reversed) {
        std::vector<std::pair<std::string, int>> words = {
            {"apple", 10},   {"Apple", 50}, {"app", 35}, {"apply", 20}, {"appreciate", 20},
            {"apple's", 10}, {"café", 40},  {"a", 10},   {"---", 10},   {"appetite", 60}};
        if (reversed) std::reverse(words.begin(), words.end());
        EnglishTable t;
        for (const auto& [w, level] : words) t.addWord(w, level);
        t.addCount("apple", 300);
        t.addCount("Apple", 100);  // counts are summed over case
        t.addCount("appreciate", 350);
        t.addCount("app", 50);
        return t.tsv();
    };
    std::string tsv = build(false);
    EXPECT_EQ(tsv, build(true));  // input order does not matter
    auto all = lines(tsv);
    // Plain byte order: the tab sorts before letters, so the line of app comes before that of
    // apple.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // app leads its own line with a count of only 50, although apple and Apple share 400.
    EXPECT_EQ(lineOf(tsv, "app"), "app\tapp\tapple\tApple\tappreciate\tapply\tappetite");
    EXPECT_EQ(lineOf(tsv, "apple"), "apple\tapple\tApple");
    // No word is spelled ap, so counts decide: 400 for both spellings of apple, 350 for
    // appreciate, 50 for app. The uncounted words follow by level, apply (20) before appetite
    // (60).
    EXPECT_EQ(lineOf(tsv, "ap"), "ap\tapple\tApple\tappreciate\tapp\tapply\tappetite");
    // The word keeps its accent but is found under unaccented keys, both as a prefix and in full.
    EXPECT_EQ(lineOf(tsv, "caf"), "caf\tcafé");
    EXPECT_EQ(lineOf(tsv, "cafe"), "cafe\tcafé");
    EXPECT_EQ(tsv.find("apple's"), std::string::npos);
    EXPECT_EQ(tsv.find("---"), std::string::npos);
}

TEST(EnglishTable, linesAreCappedButExactSpellingsStay) {
    EnglishTable t;
    // The number keeps the words distinct once the letters wrap round: i = 0 gives aba0 and i = 26
    // gives aba26.
    for (int i = 0; i < 30; ++i) t.addWord("ab" + std::string(1, char('a' + i % 26)) + std::to_string(i), 10);
    t.addWord("AB", 10);
    t.addWord("ab", 10);
    auto line = lineOf(t.tsv(), "ab");
    EXPECT_TRUE(line.starts_with("ab\tab\tAB\t"));
    // One tab precedes each word, so the number of tabs is the number of words in the line.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), long(kEnglishWordsPerLine));
    // A lone E9 byte is not valid UTF-8 and is read as Latin-1; text that is already UTF-8 stays
    // as it is.
    EXPECT_EQ(latin1OrUtf8("caf\xE9"), "café");
    EXPECT_EQ(latin1OrUtf8("café"), "café");
}

// 开心, 脸 and 高兴 have a reading but no frequency, so the tests that use them also cover unseen
// words. 笑 and 小 share the reading xiao.
SystemWords fixtureWords() {
    WordList list;
    for (const char* l : {"开心 kai'xin 0", "笑 xiao 0", "小 xiao 0", "猫 mao 0", "脸 lian 0", "高兴 gao'xing 0"})
        list.addLine(l);
    return SystemWords(list.readings(), {{"笑", -5.0}, {"小", -4.0}, {"猫", -7.0}}, {});
}

TEST(EmojiTable, keysAreReadingsOfLabelsThenTags) {
    auto emoji = readEmojiData(R"([
        {"emoji": "😸", "label": "笑猫", "tags": ["猫", "笑"], "order": 3},
        {"emoji": "😄", "label": "开心", "tags": ["笑", "lol", "开心", "笑脸"], "order": 1},
        {"emoji": "🐱", "label": "猫", "tags": [], "order": 2},
        {"emoji": "🇦", "label": "区域指标 A"},
        {"label": "no emoji"},
        "not an object"
    ])");
    // Four of the six elements remain: the object without an emoji and the bare string are skipped
    // without an error.
    ASSERT_EQ(emoji.size(), 4u);
    EXPECT_EQ(emoji[0].emoji, "😄");  // sorted by order, entries without one last
    EXPECT_EQ(emoji[3].emoji, "🇦");
    EmojiTableReport report;
    std::string tsv = emojiTableTSV(emoji, fixtureWords(), &report);
    // 😄 has 开心 as both label and tag but is listed once under klxn. Under xc both emoji match by
    // tag, and the lower order comes first.
    EXPECT_EQ(tsv,
              "klxn\t😄\n"
              "mk\t🐱 😸\n"  // the label 猫 before the tag 猫
              "xc\t😄 😸\n"
              "xclm\t😄\n"  // 笑脸 read by splitting into words
              "xcmk\t😸\n");
    EXPECT_EQ(report.keywordsWithoutReading, 0);
    EXPECT_THROW(readEmojiData("{}"), DictDataError);
    EXPECT_THROW(readEmojiData("[1,"), DictDataError);
}

TEST(DevSet, hanRunsOfFourToFourteenCharactersWithTheirKeys) {
    DevSetBuilder dev;
    dev.addPage("<p>开心高兴</p><p>猫<b>笑</b>开心</p>小猫笑，开心开心开心开心开心开心开心开心");
    // 开心高兴 and 开心开心... (16 characters, too long) and 笑开心 (3) are the runs; markup ends runs.
    EXPECT_EQ(dev.distinctRuns(), 1);
    dev.addPage("猫笑猫笑 小猫笑脸x");
    auto phrases = dev.sample(fixtureWords(), 10);
    // The phrases come in code point order here (小 5C0F, 开 5F00, 猫 732B), not in page order, and a
    // limit above their number returns them all.
    EXPECT_EQ(phrases,
              (std::vector<DevPhrase>{{"小猫笑脸", "xcmkxclm"}, {"开心高兴", "klxngkxy"}, {"猫笑猫笑", "mkxcmkxc"}}));
    EXPECT_EQ(dev.sample(fixtureWords(), 1).size(), 1u);
    EXPECT_EQ(devSetTSV({{"开心", "klxn"}}), "开心\tklxn\n");
}

TEST(ProcessLines, streamsOutputAndReportsFailures) {
    std::vector<std::string> got;
    // printf expands the \n itself, and its last line has no line feed but is still delivered.
    forEachOutputLine({"printf", "a\\nb\\nlast"}, [&](std::string_view l) {
        got.emplace_back(l);
        return true;
    });
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "last"}));
    int seen = 0;
    forEachOutputLine({"yes"}, [&](std::string_view) { return ++seen < 3; });  // stops an endless program
    EXPECT_EQ(seen, 3);
    EXPECT_THROW(forEachOutputLine({"false"}, [](std::string_view) { return true; }), DictDataError);
    EXPECT_THROW(forEachOutputLine({"no-such-program-here"}, [](std::string_view) { return true; }), DictDataError);
    // sleep prints nothing, so the callback gets no chance to stop it and only the time limit can
    // end the wait.
    EXPECT_THROW(forEachOutputLine(
                     {"sleep", "5"}, [](std::string_view) { return true; }, std::chrono::milliseconds(50)),
                 DictDataError);
}

// The text readers take lines from files of other packages: mutated lines give a clean error or
// are skipped, never a crash.
TEST(TextReaders, mutatedInputIsRefusedOrPassedOver) {
    const std::string samples[] = {"银行 yin'hang -0.5",
                                   "\\2-gram\\3",
                                   "  7  72   0.0123   1.0 (1,1)",
                                   "湖:a(氵,胡)",
                                   "U+6C35\tkMandarin\tshuǐ",
                                   "2E85 ; 4EBB # RADICAL",
                                   R"([{"emoji":"😄","label":"开心","tags":["笑"],"order":1}])"};
    // The length is given because the text ends in a NUL, which would otherwise be left out. The
    // bytes 80 and E4 make ill-formed UTF-8.
    constexpr std::string_view inserts("\\:(),'\t \x80\xE4\0", 11);
    // The fixed seed gives the same lines on every run, so a failing round can be repeated.
    std::mt19937 rng(23);
    for (int round = 0; round < 3000; ++round) {
        std::string line = samples[rng() % std::size(samples)];
        // One to three edits; an erase can empty the line, and then rng() % line.size() would
        // divide by zero.
        for (int e = 0, n = 1 + int(rng() % 3); e < n && !line.empty(); ++e) {
            size_t at = rng() % line.size();
            switch (rng() % 3) {
                case 0: line[at] = char(rng()); break;
                case 1: line.erase(at, 1 + rng() % 4); break;
                default: line.insert(at, 1, inserts[rng() % inserts.size()]); break;
            }
        }
        // These readers are called outside the try blocks, so an exception from any of them fails
        // the test.
        WordList list;
        list.addLine(line);
        ShapeCodeTable shapes;
        shapes.addDecompositionLine(line);
        shapes.addUnihanLine(line);
        shapes.addEquivalentLine(line);
        (void)shapes.code(U'湖');
        // Only DictDataError is accepted here; another exception type escapes and fails the test.
        try {
            OpenGramDumpParser parser([](const OpenGramUnigram&) {}, [](const OpenGramBigram&) {});
            parser.addLine("\\2-gram\\1");
            parser.addLine(line);
        } catch (const DictDataError&) {}
        try {
            (void)readEmojiData(line);
        } catch (const DictDataError&) {}
    }
}

}  // namespace
}  // namespace pinloom::dictdata

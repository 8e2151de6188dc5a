#include "dictdata/DictionaryCompiler.h"
#include "dictdata/SystemWords.h"
#include "dictdata/TextCounts.h"
#include "dictdata/WordCounts.h"
#include "dictdata/WordList.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace pinloom::dictdata {
namespace {

TEST(WordList, convertsRowsAndCountsEveryDropReason) {
    WordList list;
    for (const char* line : {"中国 zhong'guo 0", "的 de -0.0001", "的 di -3.48", "略 lve 0", "嗯 m 0", "ok o'k 0",
                             "中 zhong'guo 0", "太长 tai'chang", "", "银行 yin'hang nan"}) {
        list.addLine(line);
    }
    const auto& r = list.report();
    EXPECT_EQ(r.rowsRead, 9);
    EXPECT_EQ(r.converted, 4);
    EXPECT_EQ(r.droppedUnknownSyllable, 1);
    EXPECT_EQ(r.unknownSyllables.at("m"), 1);
    EXPECT_EQ(r.droppedNotHan, 1);
    EXPECT_EQ(r.droppedSyllableCount, 1);
    EXPECT_EQ(r.droppedMalformed, 2);  // missing cost, cost not a number
    EXPECT_EQ(r.droppedRows, (std::vector<std::string>{"嗯 m 0", "ok o'k 0", "中 zhong'guo 0", "太长 tai'chang",
                                                       "银行 yin'hang nan"}));
    ASSERT_EQ(list.readings().size(), 4u);
    EXPECT_EQ(keySequence(list.readings()[0].syllables), "vsgo");
    EXPECT_DOUBLE_EQ(list.readings()[2].readingLog10, -3.48);
    EXPECT_EQ(list.readings()[3].syllables, syllablesOfFullPinyin("lue"));
}

TEST(WordList, keySequencesOfTheDoneWords) {
    EXPECT_EQ(keySequence(syllablesOfFullPinyin("yin'hang")), "ynhh");
    EXPECT_EQ(keySequence(syllablesOfFullPinyin("chong'qing")), "isqy");
    std::string unknown;
    EXPECT_TRUE(syllablesOfFullPinyin("zhong'xx", &unknown).empty());
    EXPECT_EQ(unknown, "xx");
}

TEST(SystemWords, frequencySourcesAndReadingSplit) {
    WordList list;
    for (const char* line :
         {"的 de -0.0001", "的 di -3.48", "行 xing 0", "银行 yin'hang 0", "银 yin 0", "冷僻 leng'pi 0"})
        list.addLine(line);
    std::unordered_map<std::string, double> openGram{{"的", -3.28}, {"银行", -9.45}};
    std::unordered_map<std::string, double> libime{{"行", -3.0}, {"银行", -1.0}};
    SystemWords words(list.readings(), openGram, libime);
    const auto& w = words.words();
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0].source, FrequencySource::openGram);
    EXPECT_NEAR(w[1].lnProb, -3.28 + std::log(10.0) * -3.48, 1e-9);  // the rare reading of 的
    EXPECT_EQ(w[2].source, FrequencySource::libime);
    EXPECT_NEAR(w[2].lnProb, kLibimeScale * std::log(10.0) * -3.0 + kLibimeShift, 1e-9);
    // A word both models hold mixes them: above open-gram's -9.45, below libime's mapped value.
    const double libimeMapped = kLibimeScale * std::log(10.0) * -1.0 + kLibimeSharedShift;
    EXPECT_GT(w[3].lnProb, -9.45 + 1.0);
    EXPECT_LT(w[3].lnProb, libimeMapped);
    EXPECT_EQ(w[5].source, FrequencySource::unseen);
    EXPECT_EQ(words.report(), (FrequencyReport{3, 1, 2}));

    EXPECT_EQ(keySequence(words.bestReading("的")->syllables), "de");
    EXPECT_EQ(words.bestReading("没有"), nullptr);
    // 银行 as one word beats 银 + 行.
    EXPECT_EQ(keySequence(*words.segmentReading("银行的")), "ynhhde");
    EXPECT_FALSE(words.segmentReading("银x").has_value());
    // Frequencies are shifted before quantizing, so common words stay apart from the floor.
    EXPECT_EQ(SystemWords::frequencyByte(-4.0), 255);
    EXPECT_EQ(SystemWords::frequencyByte(-16.0), 0);
    EXPECT_GT(SystemWords::frequencyByte(-9.45), SystemWords::frequencyByte(-12.0));
    // A one-character trie entry is stored above a longer word of the same probability.
    const SystemWord one{"银", syllablesOfFullPinyin("yin"), -9.0, FrequencySource::openGram};
    const SystemWord two{"银行", syllablesOfFullPinyin("yin'hang"), -9.0, FrequencySource::openGram};
    EXPECT_GT(SystemWords::entryFrequencyByte(one), SystemWords::entryFrequencyByte(two));
    EXPECT_EQ(SystemWords::entryFrequencyByte(two), SystemWords::frequencyByte(-9.0));
}

TEST(WordCounts, readsTheBodySumsReadingsAndMixesIntoTheModels) {
    WordCountTable table;
    for (const char* line :
         {"# header", "链接\tlian jie\t999", "...", "# comment", "链接\tlian jie\t300", "行\txing\t50",
          "行\thang\t50\r", "连接\tlian jie\t0", "ok\to k\t5", "空间\tkong jian", "控件\tkong jian\tmany"})
        table.addLine(line);
    // Only the body counts; rows without a positive count or with non-Han text are left out.
    auto ln = table.lnProbabilities();
    ASSERT_EQ(ln.size(), 2u);
    EXPECT_NEAR(ln.at("链接"), std::log(0.75), 1e-12);
    EXPECT_NEAR(ln.at("行"), std::log(0.25), 1e-12);  // both readings

    WordList list;
    for (const char* line : {"链接 lian'jie 0", "连接 lian'jie 0", "行 xing -0.1", "冷僻 leng'pi 0"})
        list.addLine(line);
    std::unordered_map<std::string, double> openGram{{"链接", -12.0}, {"连接", -9.0}, {"行", -6.0}};
    SystemWords words(list.readings(), openGram, {}, {{"链接", std::log(0.01)}, {"冷僻", std::log(0.001)}});
    const auto& w = words.words();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_NEAR(w[0].lnProb, std::log((1 - kCountShare) * std::exp(-12.0) + kCountShare * 0.01), 1e-9);
    EXPECT_NEAR(w[1].lnProb, -9.0 + std::log(1 - kCountShare), 1e-9);  // no count: its models' share only
    EXPECT_GT(w[0].lnProb, w[1].lnProb);
    // One character takes its own share.
    EXPECT_NEAR(w[2].lnProb, -6.0 + std::log(1 - kSingleCharacterCountShare) + std::log(10.0) * -0.1, 1e-9);
    EXPECT_EQ(w[3].source, FrequencySource::wordCounts);  // in no model, but counted
    EXPECT_NEAR(w[3].lnProb, std::log(kCountShare * 0.001), 1e-9);
    EXPECT_EQ(words.report(), (FrequencyReport{3, 0, 0, 1}));
    // Without counts the models stand alone.
    EXPECT_DOUBLE_EQ(SystemWords(list.readings(), openGram, {}).words()[1].lnProb, -9.0);
}

TEST(TextCounts, splitsHanRunsIntoWordsCountsThemAndMixesIntoTheModels) {
    WordList list;
    for (const char* line : {"单击 dan'ji 0", "确定 que'ding 0", "单 dan 0", "击 ji 0", "确 que 0", "定 ding 0",
                             "按钮 an'niu 0", "冷僻 leng'pi 0"})
        list.addLine(line);
    std::unordered_map<std::string, double> openGram{{"单击", -9.0}, {"确定", -8.0}, {"单", -8.0},   {"击", -10.0},
                                                     {"确", -10.0},  {"定", -9.0},   {"按钮", -11.0}};
    SystemWords words(list.readings(), openGram, {});
    TextWordCounts text(words);
    // Troff markup, Latin and punctuation end runs, so does a character no word holds (鑫); ill-formed
    // text is skipped whole.
    text.addText("\\fB单击\\fP确定按钮。单击确定，鑫单击确定 ok");
    text.addText("单击\xff确定");
    EXPECT_EQ(text.characters(), 14);
    EXPECT_EQ(text.words(), 7);  // 单击 x3, 确定 x3, 按钮 (whose characters are no words of their own)
    auto ln = text.lnProbabilities();
    ASSERT_EQ(ln.size(), 3u);
    EXPECT_NEAR(ln.at("单击"), std::log(3.0 / 7.0), 1e-12);
    EXPECT_NEAR(ln.at("按钮"), std::log(1.0 / 7.0), 1e-12);
    // Pairs inside runs only: 单击 确定 twice (not across the markup), 确定 按钮 once.
    auto pairs = text.pairConditionals(2);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_NEAR(pairs.at({"单击", "确定"}), std::log(2.0 / 3.0), 1e-12);
    EXPECT_EQ(text.pairConditionals(1).size(), 2u);
    // Character pairs: across the words 单击|确定 twice and 确定|按钮 once; inside 单击 three times.
    auto characters = text.characterPairs();
    auto pair = [&](char32_t a, char32_t b) {
        for (const auto& p : characters) {
            if (p.first == a && p.second == b) return p;
        }
        return TextWordCounts::CharacterPair{};
    };
    EXPECT_EQ(characters.size(), 5u);
    EXPECT_EQ(pair(U'击', U'确'), (TextWordCounts::CharacterPair{U'击', U'确', 2, 0}));
    EXPECT_EQ(pair(U'定', U'按'), (TextWordCounts::CharacterPair{U'定', U'按', 1, 0}));
    EXPECT_EQ(pair(U'单', U'击'), (TextWordCounts::CharacterPair{U'单', U'击', 0, 3}));
    EXPECT_TRUE(std::is_sorted(characters.begin(), characters.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    }));

    // The mixture with the typing counts: each source adds its share where it holds the word.
    SystemWords mixed(list.readings(), openGram, {}, {{"确定", std::log(0.5)}}, ln);
    const auto& w = mixed.words();
    EXPECT_NEAR(w[0].lnProb, std::log((1 - kCountShare - kTextShare) * std::exp(-9.0) + kTextShare * 3.0 / 7.0), 1e-9);
    EXPECT_NEAR(w[1].lnProb,
                std::log((1 - kCountShare - kTextShare) * std::exp(-8.0) + kCountShare * 0.5 + kTextShare * 3.0 / 7.0),
                1e-9);
    EXPECT_NEAR(w[2].lnProb, -8.0 + std::log(1 - kSingleCharacterCountShare - kSingleCharacterTextShare), 1e-9);
    EXPECT_EQ(w[7].source, FrequencySource::unseen);
}

TEST(PhraseWords, commonWordPairsBecomeEntries) {
    WordList list;
    for (const char* line : {"单击 dan'ji 0", "确定 que'ding 0", "行 xing -0.04", "行 hang -1.08", "第一 di'yi 0",
                             "第一行 di'yi'hang 0", "冷僻 leng'pi 0"})
        list.addLine(line);
    std::unordered_map<std::string, double> openGram{{"单击", -9.0}, {"确定", -8.0}, {"行", -6.0}, {"第一", -7.0}};
    SystemWords words(list.readings(), openGram, {});
    std::vector<WordPairEvidence> pairs{
        {"单击", "确定", -2.0}, {"单击", "确定", -3.0},  // one entry, the likelier
        {"单击", "行", -4.0},  // the second word's likelier reading
        {"第一", "行", -1.0},  // already a word
        {"冷僻", "确定", -1.0},  // the first word has no frequency
    };
    auto phrases = phraseWords(words, pairs);
    ASSERT_EQ(phrases.size(), 2u);
    EXPECT_EQ(phrases[0].text, "单击确定");
    EXPECT_EQ(keySequence(phrases[0].syllables), "djjiqtdy");
    EXPECT_DOUBLE_EQ(phrases[0].lnProb, -11.0);
    EXPECT_EQ(phrases[1].text, "单击行");
    EXPECT_EQ(keySequence(phrases[1].syllables), "djjixy");

    struct Case {
        const char* first;
        const char* second;
        double lnProb;
        bool taken;
    };
    for (const auto& c :
         {Case{"单击", "确定", kPhraseMinLnProb, true}, Case{"单击", "确定", kPhraseMinLnProb - 0.1, false},
          Case{"单击", "x", -1.0, false}, Case{"", "确定", -1.0, false}, Case{"中华人民", "共和国", -1.0, false},
          Case{"中华人民", "共和", -1.0, true}, Case{"好", "时节", kPhraseSingleFirstMinLnProb, true},
          Case{"好", "时节", kPhraseSingleFirstMinLnProb - 0.1, false},
          Case{"时节", "好", kPhraseSingleFirstMinLnProb - 0.1, true}}) {
        EXPECT_EQ(isPhraseCandidate(c.first, c.second, c.lnProb), c.taken) << c.first << "+" << c.second;
    }
}

}  // namespace
}  // namespace pinloom::dictdata

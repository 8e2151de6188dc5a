/*
 * Exercises the tokenizer that picks words and word pairs out of a text. The filter for terms and
 * the lookup of readings are checked alone, then the segmenter, and then the extraction of pairs
 * and candidates, which builds on word and segment bounds. A final loop feeds seeded random text
 * through the segmenter and both extractors.
 */
#include <gtest/gtest.h>

#include <random>

#include "PinloomVoice/tokenizer/VoiceUtteranceTokenizer.h"

namespace pinloom {
namespace {

namespace tokenizer = VoiceUtteranceTokenizer;

TEST(UtteranceTokenizer, eligibleTerms) {
    for (const char* yes : {"晨光输入", "ABC", "GPT4", "hello1", "world", "晨光ab"})
        EXPECT_TRUE(tokenizer::isEligibleTerm(yes)) << yes;
    // hello is refused while world is accepted, though both are five lower-case letters, so more
    // than length and shape decides.
    for (const char* no :
         {"我们", "晨", "晨光输入法引擎", "ab", "hello", "the", "12345", "abcdefghijklmnopqrstuvwxy", "好😀", "  "})
        EXPECT_FALSE(tokenizer::isEligibleTerm(no)) << no;
    EXPECT_TRUE(tokenizer::isPureHanzi("㐀中"));
    // 𠀀 lies beyond the 16-bit code points and does not count, while 㐀 from an extension block
    // within them does.
    EXPECT_FALSE(tokenizer::isPureHanzi("𠀀"));
    EXPECT_FALSE(tokenizer::isPureHanzi(""));
}

TEST(UtteranceTokenizer, readings) {
    EXPECT_FALSE(tokenizer::resolvePinyin("晨").has_value());
    EXPECT_FALSE(tokenizer::resolvePinyin("一二三四五六七八九十百").has_value());
    EXPECT_FALSE(tokenizer::resolvePinyin("晨光ab").has_value());
    const auto reading = tokenizer::resolvePinyin("测试");
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->size(), 4u);
}

TEST(UtteranceTokenizer, wordBoundariesFromTheDictionarySegmenter) {
    const std::string text = "我们今天去北京大学";
    std::vector<std::string> words;
    // The tokens are half-open byte ranges into the UTF-8 text, so 我们 is 0 to 6 and 今天 is 6 to 12.
    for (const auto& [begin, end] : tokenizer::wordTokens(text)) words.push_back(text.substr(begin, end - begin));
    EXPECT_EQ(words, (std::vector<std::string>{"我们", "今天", "去", "北京", "大学"}));
    EXPECT_TRUE(tokenizer::wordTokens("，。 ").empty());
}

TEST(UtteranceTokenizer, pairsStayInsideSegmentsAndSkipParticles) {
    const auto pairs = tokenizer::extractBigramPairs("北京大学的发展，人工智能\n很好", {"人工智能"});
    for (const auto& [previous, next] : pairs) {
        EXPECT_NE(previous, "的");
        EXPECT_NE(next, "的");
        // The comma ends a segment, so the words on its two sides are no pair although they follow
        // each other.
        EXPECT_FALSE(previous == "发展" && next == "人工智能");
    }
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), std::make_pair(std::string("北京"), std::string("大学"))),
              pairs.end());
    EXPECT_TRUE(tokenizer::extractCandidates("  \n ", {}).empty());
    const auto candidates = tokenizer::extractCandidates("晨光集很好。晨光集真快", {"晨光集"});
    EXPECT_EQ(std::count_if(candidates.begin(), candidates.end(), [](const auto& c) { return c.text == "晨光集"; }), 1);
    EXPECT_TRUE(candidates.front().isNamedEntity);
}

TEST(UtteranceTokenizerFuzz, randomTextNeverBreaksTheSegmenter) {
    // The fixed seed repeats the same texts in each run, so a failing round can be reproduced.
    std::mt19937 random(9);
    for (int round = 0; round < 500; ++round) {
        std::string text;
        for (int i = random() % 40; i > 0; --i) {
            switch (random() % 4) {
                case 0: text += static_cast<char>(random()); break;  // malformed UTF-8 too
                case 1: text += "北京的"; break;
                case 2: text += "👍🏽"; break;
                default: text += "GPT-4，"; break;
            }
        }
        for (const auto& [begin, end] : tokenizer::wordTokens(text)) {
            ASSERT_LE(begin, end);
            ASSERT_LE(end, text.size());
        }
        (void)tokenizer::extractBigramPairs(text, {"北京"});
        (void)tokenizer::extractCandidates(text, {"北京"});
    }
}

}  // namespace
}  // namespace pinloom

#include "dictdata/CharBigrams.h"
#include "dictdata/ShapeCodes.h"

#include <cmath>
#include <gtest/gtest.h>

namespace pinloom::dictdata {
namespace {

ShapeCodeTable fixtureTable() {
    ShapeCodeTable t;
    for (const char* line :
         {"湖:a(氵,胡)", "胡:a(古,月)", "中:lock(口,丨)", "爱:d(37333,友)", "37333:d(爫,冖)", "晶:r3tr(日)", "一:c()",
          "一:me(一)", "庆:stl(广,大)", "笔:d(⺮,毛)", "丁:d(㇐,亅)", "broken line", "江:a(氵,工)"}) {
        t.addDecompositionLine(line);
    }
    for (const char* line :
         {"U+6C35\tkMandarin\tshui", "U+80E1\tkMandarin\thú", "U+53E3\tkMandarin\tkǒu", "U+4E28\tkMandarin\tgǔn",
          "U+722B\tkMandarin\tzhǎo", "U+53CB\tkMandarin\tyǒu", "U+65E5\tkMandarin\trì", "U+4E00\tkMandarin\tyī",
          "U+5E7F\tkMandarin\tguǎng", "U+5927\tkHanyuPinyin\t10546.010:dà,dài", "U+6BDB\tkMandarin\tmáo",
          "U+5DE5\tkXHC1983\t0371.010:gōng", "U+884C\tkHanyuPinyin\t10000.000:háng,xíng", "U+884C\tkMandarin\txíng",
          "U+884C\tkDefinition\tgo"}) {
        t.addUnihanLine(line);
    }
    t.addEquivalentLine("2EAE       ; 7AF9  #     CJK RADICAL BAMBOO");
    return t;
}

TEST(ShapeCodes, firstAndLastComponentsGiveTheKeys) {
    ShapeCodeTable t = fixtureTable();
    struct Case {
        const char32_t character;
        std::vector<uint8_t> first, second;
        std::vector<std::string> components;
    };
    const Case cases[] = {
        {U'湖', {'u', 's'}, {'h'}, {"氵", "胡"}},  // sh: shown as u, also under s
        {U'江', {'u', 's'}, {'g'}, {"氵", "工"}},  // a reading from another field
        {U'中', {'k', 'o'}, {'u'}, {"口", "丨"}},  // box shape under k and o; 丨 by its stroke name
        {U'爱', {'v', 'z'}, {'y'}, {"爫", "友"}},  // intermediate part split further
        {U'晶', {'r'}, {'r'}, {"日"}},  // repetition of one part
        {U'一', {'y'}, {}, {}},  // does not split: own reading, no second key
        {U'庆', {'a'}, {'d'}, {"广", "大"}},  // override of an obscure reading
        {U'笔', {'v', 'z'}, {'m'}, {"竹", "毛"}},  // radical form shown as its unified ideograph
        {U'丁', {'h'}, {}, {"㇐"}},  // stroke key; last part without any reading
    };
    for (const auto& c : cases) {
        auto code = t.code(c.character);
        ASSERT_TRUE(code.has_value()) << uint32_t(c.character);
        EXPECT_EQ(code->firstKeys, c.first) << uint32_t(c.character);
        EXPECT_EQ(code->secondKeys, c.second) << uint32_t(c.character);
        EXPECT_EQ(code->components, c.components) << uint32_t(c.character);
    }
    EXPECT_FALSE(t.code(U'国').has_value());
    EXPECT_EQ(t.unparsedDecompositionLines(), 1);
}

TEST(ShapeCodes, readingsAndKeys) {
    ShapeCodeTable t = fixtureTable();
    // kMandarin leads even when another field came first.
    EXPECT_EQ(t.unihanReadings(U'行'), (std::vector<std::string>{"xing", "hang"}));
    EXPECT_EQ(t.unihanReadings(U'大'), (std::vector<std::string>{"da", "dai"}));
    EXPECT_EQ(tonelessPinyin("lǜ"), "lv");
    EXPECT_EQ(tonelessPinyin("zhōng"), "zhong");
    EXPECT_EQ(initialKeyOfReading("er"), 'e');
    EXPECT_EQ(initialKeyOfReading("chong"), 'i');
    EXPECT_EQ(initialKeyOfReading("zhi"), 'v');
    EXPECT_EQ(initialKeyOfReading(""), 0);
}

TEST(CharBigrams, wordAndBoundaryEvidenceWithBackoffCorrection) {
    CharBigramModel m;
    uint32_t zhongguo = m.addWord("中国", 0.4, 0.5);
    uint32_t ren = m.addWord("人", 0.4, 0.5);
    uint32_t comma = m.addWord("，", 0.2, 1.0);
    m.addBigram(zhongguo, ren, 0.5);
    m.addBigram(comma, ren, 0.9);  // no Han end: no pair
    auto pairs = m.pairs(-12);
    ASSERT_EQ(pairs.size(), 2u);  // back-off alone (国中, 人人 ...) gives no pair
    EXPECT_EQ(pairs[0].char1, U'中');
    EXPECT_EQ(pairs[0].char2, U'国');
    EXPECT_NEAR(pairs[0].lnProb, 0.0, 1e-12);
    // 国 -> 人: explicit 0.4 x 0.5; its back-off share 0.4 x 0.5 x 0.4 is already covered by the
    // explicit bigram; mass after 国: 0.2 + 0.2 x 0.8 - 0.08.
    EXPECT_EQ(pairs[1].char1, U'国');
    EXPECT_EQ(pairs[1].char2, U'人');
    EXPECT_NEAR(pairs[1].lnProb, std::log(0.2 / 0.28), 1e-12);
    EXPECT_EQ(m.pairs(-0.1).size(), 1u);
}

TEST(CharBigrams, inWordWeightScalesPairsInsideWordsOnly) {
    // After 好: 的 inside the word 好的 (0.3), 像 across the boundary 好 | 像 (0.2 x 0.5).
    auto build = [](double inWordWeight) {
        CharBigramModel m(inWordWeight);
        m.addWord("好的", 0.3, 0.0);
        uint32_t hao = m.addWord("好", 0.2, 0.0);
        uint32_t xiang = m.addWord("像", 0.1, 0.0);
        m.addBigram(hao, xiang, 0.5);
        return m.pairs(-12);
    };
    auto full = build(1.0);
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0].char2, U'像');
    EXPECT_NEAR(full[0].lnProb, std::log(0.1 / 0.4), 1e-12);
    EXPECT_NEAR(full[1].lnProb, std::log(0.3 / 0.4), 1e-12);
    auto tenth = build(0.1);
    ASSERT_EQ(tenth.size(), 2u);
    EXPECT_NEAR(tenth[0].lnProb, std::log(0.1 / 0.13), 1e-12);
    EXPECT_NEAR(tenth[1].lnProb, std::log(0.03 / 0.13), 1e-12);
    // Without in-word weight only the boundary pair is left.
    auto none = build(0.0);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].char2, U'像');
}

TEST(CharBigrams, associationsDiscountFollowersCommonEverywhere) {
    // 的 follows both 好 and 我; 像 only follows 好. After 好, 的 is the likelier follower, but 像
    // is the one 好 tells more about.
    CharBigramModel m;
    m.addWord("好的", 0.2, 0.0);
    m.addWord("我的", 0.3, 0.0);
    m.addWord("好像", 0.1, 0.0);
    auto find = [](const std::vector<CharBigram>& pairs, char32_t a, char32_t b) {
        for (const auto& p : pairs)
            if (p.char1 == a && p.char2 == b) return p.lnProb;
        ADD_FAILURE() << "pair missing";
        return 0.0;
    };
    auto conditional = m.pairs(-12);
    ASSERT_EQ(conditional.size(), 3u);
    EXPECT_GT(find(conditional, U'好', U'的'), find(conditional, U'好', U'像'));
    auto scored = m.associations(-1.0, -12);
    ASSERT_EQ(scored.size(), 3u);
    // P(的 | 好) 2/3 against P(的) 5/6; P(像 | 好) 1/3 against P(像) 1/6.
    EXPECT_NEAR(find(scored, U'好', U'的'), std::log((2.0 / 3.0) / (5.0 / 6.0)) - 1.0, 1e-12);
    EXPECT_NEAR(find(scored, U'好', U'像'), std::log((1.0 / 3.0) / (1.0 / 6.0)) - 1.0, 1e-12);
    EXPECT_GT(find(scored, U'好', U'像'), find(scored, U'好', U'的'));
    // Capped at 0, and the floor drops the weak ones.
    for (const auto& p : m.associations(0.0, -12)) EXPECT_LE(p.lnProb, 0.0);
    EXPECT_EQ(m.associations(-1.0, -0.5).size(), 1u);
}

TEST(CharBigrams, pairEvidenceFromTextJoinsTheModel) {
    CharBigramModel m;
    m.addWord("好的", 0.2, 0.0);
    m.addWord("好像", 0.1, 0.0);
    m.addPairEvidence(U'好', U'像', 0.1);  // now as common after 好 as 的
    m.addPairEvidence(U'好', U'看', 0.1);  // a pair the model never saw
    m.addPairEvidence(U'好', U'x', 1.0);  // not Han: ignored
    m.addPairEvidence(U'好', U'的', -1.0);  // no weight: ignored
    auto pairs = m.pairs(-12);
    ASSERT_EQ(pairs.size(), 3u);
    for (const auto& p : pairs) {
        const double expected = p.char2 == U'看' ? 0.1 / 0.5 : 0.2 / 0.5;
        EXPECT_NEAR(p.lnProb, std::log(expected), 1e-12) << uint32_t(p.char2);
    }
}

}  // namespace
}  // namespace pinloom::dictdata

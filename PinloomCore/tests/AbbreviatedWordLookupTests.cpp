#include "PinloomCore/sources/AbbreviatedWordLookup.h"

#include "DecoderBundleFixture.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace pinloom;
using namespace pinloom::testsupport;

namespace {

double q(uint8_t freq) { return -12.0 * (1.0 - freq / 255.0); }

struct Expected {
    std::string text;
    double score;
    std::string reading;  // full pinyin
    std::vector<int> pairOffsets;
};

void expectItems(const std::vector<CandidateItem>& items, const std::vector<Expected>& expected,
                 const std::string& keys) {
    std::vector<std::string> texts, wanted;
    for (const auto& i : items) texts.push_back(i.text);
    for (const auto& e : expected) wanted.push_back(e.text);
    ASSERT_EQ(texts, wanted) << keys;
    for (size_t k = 0; k < items.size(); ++k) {
        const auto& item = items[k];
        EXPECT_NEAR(item.score, expected[k].score, 1e-12) << keys << " " << item.text;
        EXPECT_EQ(item.pinyin, codesOf(expected[k].reading)) << keys << " " << item.text;
        EXPECT_EQ(item.abbreviationPairOffsets, std::optional(expected[k].pairOffsets)) << keys << " " << item.text;
        EXPECT_EQ(item.id, "abbreviation:" + item.text);
        EXPECT_EQ(item.track, CandidateTrack::abbreviation());
        EXPECT_EQ(item.auxBadge, std::optional<std::string>("简"));
        EXPECT_EQ(item.consumedSyllableCount, 0);
        EXPECT_FALSE(item.consumesTrailingAux);
        EXPECT_TRUE(item.auxiliaryComponents.empty() && item.composedSegments.empty() && item.substitutedKeys.empty());
    }
}

class AbbreviatedWordLookupTest : public ::testing::Test {
protected:
    std::shared_ptr<const DictionaryBundle> bundle = bundleOf({
        .mainWords =
            {
                {"ren min bi", "人民币", 255},
                {"ren ming bi", "任命笔", 255},  // same initials and score: ordered by text
                {"ren min bi", "人民", 255},  // two characters on a three-syllable path
                {"zhong hua ren min", "中华人民", 170},
                {"gao fen ci", "高分词", 100},
                {"gao feng ci", "高分词", 200},  // the same word under a second reading
                {"ce shu ci", "测试词", 100},
                {"ce shi ci", "测试词", 100},  // equal scores: the reading that sorts first
                {"ren", "人", 255},
                {"ren min", "人们", 255},
            },
        .userWords = std::vector<FixtureWord>{{"ren ming ba", "认命吧", 200}},
    });
    UserDictOverlay overlay;

    void SetUp() override {
        overlay.wordsByPinyin[codesOf("ren min bi")] = {{codesOf("ren min bi"), "仁民币", 1, -1.0, 0}};
        overlay.wordsByPinyin[codesOf("zhong hua ren min")] = {{codesOf("zhong hua ren min"), "中华人民", 1, -2.0, 0}};
        overlay.wordsByPinyin["rfmnb"] = {{"rfmnb", "奇数读", 1, 0.0, 0}};  // odd length: no reading
        overlay.wordsByPinyin[codesOf("ren min")] = {{codesOf("ren min"), "人们", 1, 0.0, 0}};
    }

    std::vector<CandidateItem> lookup(const std::string& keys) {
        auto k = keysOf(keys);
        return AbbreviatedWordLookup::candidates(k, *bundle, overlay);
    }
};

}  // namespace

TEST_F(AbbreviatedWordLookupTest, initialsAndSpelledSyllables) {
    struct Row {
        std::string keys;
        std::vector<Expected> expected;
    };
    const std::string ren = codesOf("ren"), min = codesOf("min"), bi = codesOf("bi");
    for (const Row& row : std::vector<Row>{
             {"rm", {}},
             {"rmb",
              {{"人民币", 0.0, "ren min bi", {}},
               {"任命笔", 0.0, "ren ming bi", {}},
               {"仁民币", -1.0, "ren min bi", {}},
               {"认命吧", q(200), "ren ming ba", {}}}},
             {"vhrm", {{"中华人民", -2.0, "zhong hua ren min", {}}}},  // the overlay's score beats the trie's
             {"vhr" + min, {{"中华人民", -2.0, "zhong hua ren min", {3}}}},
             {"vh" + ren + "m", {{"中华人民", -2.0, "zhong hua ren min", {2}}}},
             {"rmb" + bi.substr(1), {}},  // four keys never spell a syllable in full
             {ren + min + "b", {}},  // only one initial left
             {"vh" + ren + min, {}},  // two initials
             {"gfc", {{"高分词", q(200), "gao feng ci", {}}}},
             {"cuc", {{"测试词", q(100), "ce shi ci", {}}}},
             {"xyz", {}},
         }) {
        expectItems(lookup(row.keys), row.expected, row.keys);
    }
}

TEST_F(AbbreviatedWordLookupTest, withoutPersonalDictionaries) {
    bundle = bundleOf({.mainWords = {{"ren min bi", "人民币", 255}}});
    overlay = UserDictOverlay();
    expectItems(lookup("rmb"), {{"人民币", 0.0, "ren min bi", {}}}, "rmb");
}

// A long run of one key reaches the same trie states through many mixes of one- and two-key steps;
// each word is still offered once with the pair offsets of the first reading found.
TEST_F(AbbreviatedWordLookupTest, longRunsOfOneKey) {
    const std::string ss = codesOf("song");
    ASSERT_EQ(ss, "ss");
    std::vector<FixtureWord> words;
    std::string path, text;
    for (int i = 0; i < 8; ++i) {
        path += "song ";
        text += "松";
        if (i >= 2) words.push_back({path, text, uint8_t(100 + i)});
    }
    bundle = bundleOf({.mainWords = words});
    overlay = UserDictOverlay();
    // Twelve keys: an eight-syllable word needs four syllables spelled in full (four initials); the
    // depth-first walk tries one-key steps first, so the full ones are the last four.
    auto items = lookup(std::string(12, 's'));
    expectItems(items, {{"松松松松松松松松", q(107), "song song song song song song song song", {4, 6, 8, 10}}},
                "12 s");
    // Nine keys: eight syllables with one full, seven with two or six with three.
    items = lookup(std::string(9, 's'));
    expectItems(items,
                {{"松松松松松松松松", q(107), "song song song song song song song song", {7}},
                 {"松松松松松松松", q(106), "song song song song song song song", {5, 7}},
                 {"松松松松松松", q(105), "song song song song song song", {3, 5, 7}}},
                "9 s");
}

TEST(AbbreviatedWordLookup, syllablesGroupedByFirstKey) {
    const auto& table = AbbreviatedWordLookup::syllablesByInitial();
    size_t total = 0;
    for (const auto& [key, list] : table) {
        total += list.size();
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].firstKey, key);
            if (i > 0) {
                EXPECT_LT(list[i - 1].id, list[i].id);
            }
        }
    }
    EXPECT_EQ(total, PinloomSchema::allSyllables().size());
}

TEST(AbbreviatedWordLookupResources, commonAbbreviationWithTheCompiledDictionary) {
    const std::string dir = std::string(PINLOOM_BINARY_DIR) + "/resources";
    if (!std::filesystem::exists(dir + "/" + DictionaryBundle::mainDATFilename)) GTEST_SKIP() << "resources not built";
    auto bundle = DictionaryBundle::open(dir, std::nullopt, std::nullopt, false);
    auto keys = keysOf("rmb");
    auto items = AbbreviatedWordLookup::candidates(keys, *bundle, UserDictOverlay());
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().text, "人民币");
    EXPECT_EQ(items.front().pinyin, codesOf("ren min bi"));
}

// Checks of the resources compiled from the real open data. They skip when the resources were not
// built (sources missing, or the sanitizer build, which leaves them out).
#include "PinloomCore/dict/AuxIndexReader.h"
#include "PinloomCore/dict/BigramReader.h"
#include "PinloomCore/dict/CharAuxLookup.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/InitialTopCharTable.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "dictdata/WordList.h"
#include "platform/MappedFile.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace pinloom::dictdata {
namespace {

const std::string kResources = std::string(PINLOOM_BINARY_DIR) + "/resources/";

class BuiltResources : public ::testing::Test {
protected:
    // A skip here ends SetUp and keeps the test body from running, so one missing file skips each
    // test of the fixture instead of failing it on open.
    void SetUp() override {
        for (const char* name : {"pinloom_dat.bin", "pinloom_aux.bin", "pinloom_bigram.bin", "pinloom_char_aux.bin",
                                 "pinloom_initial_chars.bin", "english.tsv", "emoji.tsv"}) {
            if (!std::filesystem::exists(kResources + name)) GTEST_SKIP() << "resources not built: " << name;
        }
    }
};

// Turns typed keys into syllable IDs, two keys to a syllable: "vsgo" gives the IDs of "vs" and
// "go". A single key left at the end is dropped. The optional is dereferenced unchecked, so pass
// only pairs the schema knows.
std::vector<uint16_t> path(const char* keys) {
    std::vector<uint16_t> ids;
    for (const char* k = keys; k[0] && k[1]; k += 2)
        ids.push_back(*PinloomSchema::syllableID(uint8_t(k[0]), uint8_t(k[1])));
    return ids;
}

TEST_F(BuiltResources, bundleOpensWithVerifiedChecksumsAndAnswersTheCommonWords) {
    auto bundle = DictionaryBundle::open(kResources, std::nullopt, std::nullopt, true);
    const auto& dat = bundle->mainDAT();
    const auto& aux = bundle->auxIndex();
    const auto& bigram = bundle->bigram();
    // Has to be an ASSERT, because the next line dereferences initialTopChars().
    ASSERT_TRUE(bundle->charAuxLookup() && bundle->initialTopChars());
    const auto& initials = *bundle->initialTopChars();
    // path() takes its IDs from the schema, so a file compiled for another syllable count could
    // not be queried with them.
    EXPECT_EQ(dat->syllableCount(), PinloomSchema::syllableCount());
    EXPECT_EQ(aux->syllableCount(), PinloomSchema::syllableCount());

    for (auto [keys, word] :
         {std::pair{"vsgo", "中国"}, {"ynhh", "银行"}, {"isqy", "重庆"}, {"womf", "我们"}, {"de", "的"}}) {
        // Only the first hit counts: the common word must lead its whole key path, not merely
        // appear under it.
        auto hits = dat->lookup(path(keys), 1);
        ASSERT_FALSE(hits.empty()) << keys;
        EXPECT_EQ(hits[0].word, word) << keys;
    }
    // Shape keys: 湖 is 氵 (shui) + 胡 (hu), also findable under s for its first key.
    auto hu = *PinloomSchema::syllableIDForFullPinyin("hu");
    for (uint8_t first : {uint8_t('u'), uint8_t('s')}) {
        auto entries = aux->lookup(hu, first, uint8_t('h'));
        EXPECT_TRUE(
            std::any_of(entries.begin(), entries.end(), [](const AuxCharEntry& e) { return e.unicode == U'湖'; }));
    }
    EXPECT_EQ(aux->firstKeys(hu).at(U'湖'), 'u');
    ASSERT_TRUE(bigram->logProb(U'银', U'行').has_value());
    // The reversed pair may have no entry. It then counts as -12.0, so the test still demands that
    // the real word scores above that floor.
    EXPECT_GT(*bigram->logProb(U'银', U'行'), bigram->logProb(U'行', U'银').value_or(-12.0));
    auto d = initials.entries('d');
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].scalar, U'的');
}

TEST_F(BuiltResources, mostFrequentCharactersHaveShapeCodes) {
    auto dat = DATReader::open(kResources + "pinloom_dat.bin", false, platform::MappedFile::Mode::map);
    auto table = CharAuxLookup::open(kResources + "pinloom_char_aux.bin");
    // A character can be listed under several syllables. Keeping its highest frequency gives it
    // one place in the ranking, so no character is counted twice in the 3500.
    std::map<char32_t, int> best;
    for (uint16_t id = 0; id < PinloomSchema::syllableCount(); ++id) {
        std::vector<uint16_t> one{id};
        for (const auto& hit : dat->lookup(one, 10000)) {
            auto s = unicode::scalars(hit.word);
            // Leaves single characters from U+4E00 to U+9FFF; longer words and characters outside
            // that block don't enter the ranking.
            if (s.size() != 1 || s[0] < 0x4E00 || s[0] > 0x9FFF) continue;
            best[s[0]] = std::max(best[s[0]], int(hit.freq));
        }
    }
    std::vector<std::pair<int, char32_t>> ranked;
    // The frequency is negated so that a plain ascending sort puts the most frequent first: 900
    // and 20 become -900 and -20. Equal frequencies fall back to code point order, which keeps the
    // cut at 3500 stable.
    for (auto [c, f] : best) ranked.emplace_back(-f, c);
    std::sort(ranked.begin(), ranked.end());
    // Guards the indexing below, which reads ranked[0] to ranked[3499].
    ASSERT_GE(ranked.size(), 3500u);
    int coded = 0;
    for (size_t i = 0; i < 3500; ++i) coded += table.code(uint32_t(ranked[i].second)).has_value();
    EXPECT_GE(coded, 3325);  // 95%
}

TEST_F(BuiltResources, textResourcesAreSortedByKey) {
    for (const char* name : {"english.tsv", "emoji.tsv"}) {
        std::string text = platform::readFileText(kResources + name);
        ASSERT_FALSE(text.empty());
        // The loop below sees only lines closed by a newline, so an unterminated last line would
        // go unchecked.
        ASSERT_EQ(text.back(), '\n');
        // Starting from the empty string, the strict comparison refuses an empty first key as well
        // as duplicates and keys out of byte order.
        std::string previous;
        size_t start = 0, lines = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
            std::string_view line(text.data() + start, nl - start);
            size_t tab = line.find('\t');
            ASSERT_NE(tab, std::string_view::npos) << name << " line " << lines;
            std::string key(line.substr(0, tab));
            ASSERT_LT(previous, key) << name << " line " << lines;
            previous = key;
        }
    }
    std::string emoji = platform::readFileText(kResources + "emoji.tsv");
    // The leading newline ties the match to the start of a line, so the tail of a longer key can't
    // satisfy it. It also means the entry can't be the first line of the file.
    EXPECT_NE(emoji.find("\nklxn\t😄"), std::string::npos);
    std::string english = platform::readFileText(kResources + "english.tsv");
    EXPECT_NE(english.find("\napple\tapple\tApple\t"), std::string::npos);
}

}  // namespace
}  // namespace pinloom::dictdata

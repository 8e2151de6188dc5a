/*
 * Builds dictionaries from in-memory word records and checks how they are counted, ranked, paged
 * and searched, then checks how stored counts are read from a file. The dictionary tests turn rows
 * into key lists, so a wrong order fails as surely as a wrong row. A dictionary remembers its last
 * search and may narrow it for the next query, so where a test calls page several times on one
 * object, the order of the calls is part of what is tested.
 */
#include "PinloomSync/ledger/SettingsDictionary.h"

#include "LedgerTestSupport.h"
#include "platform/tests/SpecialFileSupport.h"
#include "platform/tests/TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>

namespace pinloom {
namespace {

using ledger_test::word;
using Kind = SettingsDictionary::Kind;

// Records need distinct keys: emplace keeps the first of two that share one and silently drops the
// other.
std::map<std::string, SyncableUserWord> entriesOf(std::initializer_list<SyncableUserWord> records) {
    std::map<std::string, SyncableUserWord> out;
    for (const auto& r : records) out.emplace(r.key, r);
    return out;
}

std::vector<std::string> keys(const std::vector<SyncableUserWord>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.key);
    return out;
}

TEST(SettingsDictionary, classifiesRanksAndCounts) {
    SettingsDictionary d(entriesOf({
        word("b", "吧", 2, 1, std::nullopt, std::nullopt, 1),  // total 3
        word("a", "啊", 3, 9),  // total 3, smaller key
        word("c", "才", 9, 5, 6),  // deleted after its last use
        word("d", "的", 1, 7, 6),  // used again after its deletion
        word("@en:ok", "ok", 50, 1),  // short English
        word("@bg:前", "后", 2, 10),
        word("@bg:前", "面", 2, 20),
        word("@bg:甲", "乙", 5, 1),
    }));
    // Of the five plain records, a, b and d remain. The deleted word and the short English one are
    // left out of the counts as well as the lists, however often they were used.
    EXPECT_EQ(d.counts(), (DictionaryCounts{3, 3}));
    EXPECT_EQ(keys(d.ranked(Kind::words)), (std::vector<std::string>{"a:啊", "b:吧", "d:的"}));
    // The two pairs after 前 tie at 2, so the later use, 20 against 10, puts 面 first, although 后
    // has the smaller key.
    EXPECT_EQ(keys(d.ranked(Kind::bigrams)), (std::vector<std::string>{"@bg:甲:乙", "@bg:前:面", "@bg:前:后"}));
    EXPECT_EQ(d.existingWords(), (std::set<std::string>{"啊", "吧", "的"}));

    // Counts handed to the constructor are reported as they are, not recomputed from the single
    // entry.
    SettingsDictionary given(entriesOf({word("a", "啊", 1, 1)}), DictionaryCounts{7, 8});
    EXPECT_EQ(given.counts(), (DictionaryCounts{7, 8}));
}

TEST(SettingsDictionary, pagesCoverTheListAndClampOffsets) {
    std::map<std::string, SyncableUserWord> entries;
    // Counts fall from 1000 to 881 as i rises, so the ranked order is the order of creation and 词0
    // heads the list.
    for (int i = 0; i < 120; ++i) {
        auto w = word("ci" + std::to_string(1000 + i), "词" + std::to_string(i), 1000 - i, 1);
        entries.emplace(w.key, w);
    }
    SettingsDictionary d(entries);
    struct Case {
        int64_t offset, start;
        size_t rows;
        std::optional<int64_t> next;
    };
    // A page holds 50 rows. From offset 100 there are 20 left, which reach the total of 120, so no
    // next page is offered; offset 500 is pulled back to 120 and gives an empty page, and -5
    // becomes 0.
    for (auto c : {Case{0, 0, 50, 50}, Case{50, 50, 50, 100}, Case{100, 100, 20, std::nullopt},
                   Case{500, 120, 0, std::nullopt}, Case{-5, 0, 50, 50}}) {
        // Both queries match all 120 words, so the unfiltered list and a search result must page
        // alike.
        for (const char* query : {"", "ci"}) {
            auto page = d.page(Kind::words, query, c.offset);
            EXPECT_EQ(page.offset, c.start) << c.offset;
            EXPECT_EQ(page.rows.size(), c.rows) << c.offset;
            EXPECT_EQ(page.total, 120);
            EXPECT_EQ(page.next(), c.next) << c.offset;
        }
    }
    EXPECT_EQ(d.page(Kind::words, "", 0).rows.front().text, "词0");
}

TEST(SettingsDictionary, searchMatchesTextOrDisplayedReadingAndRefines) {
    SettingsDictionary d(entriesOf({
        word("nihao", "你好", 5, 1),
        word("nimen", "你们", 4, 1),
        word("@bg:你好", "世界", 3, 1),
        word("abc", "Café", 2, 1),
    }));
    // The query is trimmed and its case ignored before matching, here against the readings.
    EXPECT_EQ(keys(d.page(Kind::words, "  NI\n", 0).rows), (std::vector<std::string>{"nihao:你好", "nimen:你们"}));
    EXPECT_EQ(keys(d.page(Kind::words, "你好", 0).rows), (std::vector<std::string>{"nihao:你好"}));
    // The pair is found through its reading part, as its text is 世界. The words search above must
    // not return it.
    EXPECT_EQ(keys(d.page(Kind::bigrams, "你好", 0).rows), (std::vector<std::string>{"@bg:你好:世界"}));
    EXPECT_EQ(d.page(Kind::words, "cafe\xCC\x81", 0).total, 1);  // canonically equivalent spelling
    EXPECT_EQ(d.page(Kind::words, "   ", 0).total, 3);
}

// Typing on, deleting back and switching kinds all give the matches of the text as it stands.
TEST(SettingsDictionary, refinedAndWidenedSearchesStayExact) {
    SettingsDictionary d(
        entriesOf({word("nihao", "你好", 5, 1), word("nimen", "你们", 4, 1), word("@bg:ni", "你", 1, 1)}));
    // These calls share one dictionary and must stay in this order: "nih" narrows to one word, and
    // the "ni" after it must bring 你们 back instead of filtering that shorter result.
    EXPECT_EQ(d.page(Kind::words, "ni", 0).total, 2);
    EXPECT_EQ(d.page(Kind::words, "NI ", 0).total, 2);
    EXPECT_EQ(d.page(Kind::bigrams, "ni", 0).total, 1);
    EXPECT_EQ(d.page(Kind::words, "nih", 0).total, 1);
    EXPECT_EQ(d.page(Kind::words, "ni", 0).total, 2);
    EXPECT_EQ(d.page(Kind::words, "", 0).total, 2);  // an empty query leaves the last search alone
}

TEST(SettingsDictionary, aCancelledSearchKeepsTheLastOne) {
    std::map<std::string, SyncableUserWord> entries;
    for (int i = 0; i < 300; ++i) {
        auto w = word("ci" + std::to_string(i), "词", 1, 1);
        entries.emplace(w.key, w);
    }
    SettingsDictionary d(entries);
    // ci1, ci10 to ci19 and ci100 to ci199 make 1 + 10 + 100 = 111.
    EXPECT_EQ(d.page(Kind::words, "ci1", 0).total, 111);
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the call, so the search is cancelled whatever the speed of the
    // machine. "ci" is wider than "ci1" and cannot be answered from the kept matches.
    EXPECT_THROW(d.page(Kind::words, "ci", 0, stop.get_token()), SettingsDictionaryCancelled);
    EXPECT_EQ(d.page(Kind::words, "ci12", 0).total, 11);  // refined from "ci1"
}

TEST(DictionaryCounts, cachedReadsOnlyAWholeCountsFile) {
    testing::TempDir dir;
    SharedStorageLocations locations(dir.str());
    EXPECT_EQ(DictionaryCounts::cached(locations), std::nullopt);
    // In turn: a missing field, text that is not JSON, a fractional count, and an array in place
    // of an object. Each gives no counts at all, never a partly filled result.
    for (const char* text : {R"({"words":3})", "nope", R"({"words":1.5,"bigrams":2})", "[]"}) {
        std::ofstream(dir.at(DictionaryCounts::fileName)) << text;
        EXPECT_EQ(DictionaryCounts::cached(locations), std::nullopt) << text;
    }
    std::ofstream(dir.at(DictionaryCounts::fileName)) << R"({"bigrams":2,"words":3})";
    EXPECT_EQ(DictionaryCounts::cached(locations), (DictionaryCounts{3, 2}));
    std::filesystem::remove(dir.at(DictionaryCounts::fileName));
    testing::expectSpecialFilesReadAsMissing(dir.at(DictionaryCounts::fileName),
                                             [&] { return !DictionaryCounts::cached(locations); });
}

}  // namespace
}  // namespace pinloom

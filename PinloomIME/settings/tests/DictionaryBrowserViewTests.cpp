// The personal dictionary lists offscreen: the Qt view over the browsing index, with page requests
// held in a queue the test answers in any order and the search delay on the loop's virtual clock.
// Each list is written as a PNG into build/settings-screenshots/ for a person to look at.
#include "PinloomIME/settings/dictionary/QtDictionaryRows.h"

#include "platform/tests/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#if defined(PINLOOM_SANITIZED)
// Fontconfig keeps its font caches for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace pinloom::settings {
namespace {

using Kind = SettingsDictionary::Kind;

// Builds the one QApplication on first use and keeps it to the end of the process. argc and argv
// are static because QApplication holds on to them for its whole life.
QApplication& application() {
    static int argc = 1;
    static char name[] = "PinloomSettingsViewsTests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Must come before the constructor, which picks the platform from it. The 0 leaves a value
        // already set in the environment alone, so the tests can also be run on a real display.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

std::string screenshotPath(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(PINLOOM_BINARY_DIR) / "settings-screenshots";
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

// Word i has the code ci(1000 + i), the text 词i and a first count of 500 - i, so a lower i ranks
// higher. The counts are unsigned: keep words to 500 and pairs to 90 at most, or the subtraction
// wraps round.
std::shared_ptr<SettingsDictionary> indexOf(int words, int pairs, bool pairWithoutPrevious = false) {
    std::map<std::string, SyncableUserWord> entries;
    for (int i = 0; i < words; ++i) {
        SyncableUserWord w("ci" + std::to_string(1000 + i), "词" + std::to_string(i), uint64_t(500 - i), 0,
                           1'700'000'000 + i);
        entries.emplace(w.key, w);
    }
    for (int i = 0; i < pairs; ++i) {
        // Only pair 0 can lose its previous word; its code is then the bare prefix.
        std::string previous = pairWithoutPrevious && i == 0 ? "" : "前" + std::to_string(i);
        SyncableUserWord w(std::string(SyncableUserWord::bigramPinyinPrefix) + previous, "后" + std::to_string(i),
                           uint64_t(90 - i), 2, 1'700'000'000 + i);
        entries.emplace(w.key, w);
    }
    return std::make_shared<SettingsDictionary>(std::move(entries));
}

// Page requests wait here until the test answers them.
struct Requests {
    std::deque<std::function<void()>> jobs;
    // The returned function points at this object, which must outlive each view that uses it.
    DictionaryBackground background() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    // Takes the job out of the queue before running it, since a job may queue another request and
    // change the deque. Later jobs move down one place, and at() throws for a missing index.
    void answer(size_t i) {
        auto job = std::move(jobs.at(i));
        jobs.erase(jobs.begin() + long(i));
        job();
    }
    // Also answers requests that are queued by the jobs it runs.
    void answerAll() {
        while (!jobs.empty()) answer(0);
    }
};

// Views refer to the loop, the requests and the deleted list, so a test declares its rig before
// its views and the views are destroyed first.
struct Rig {
    Rig() { application(); }
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    Requests requests;
    std::vector<SyncableUserWord> deleted;

    std::unique_ptr<QtDictionaryRows> view(const DictionaryOverview& overview, Kind kind) {
        auto v = std::make_unique<QtDictionaryRows>(
            *loop, overview, kind, [this](const SyncableUserWord& w) { deleted.push_back(w); }, requests.background());
        v->resize(420, 320);
        v->show();
        // Works out at once what is on screen, so the request for the first page is already queued
        // when the view is returned.
        v->updateVisibility();
        return v;
    }
    // Jobs first, then the loop, because the results are delivered through it. A request made
    // while the loop runs stays queued for the test to see.
    void settle() {
        requests.answerAll();
        loop->runUntilIdle();
    }
};

// The update after the scroll makes the last row ask for its page before this returns, so a test
// can count the requests right away.
void scrollToEnd(QtDictionaryRows& view) {
    view.list()->scrollToBottom();
    view.updateVisibility();
}

void scrollToTop(QtDictionaryRows& view) {
    view.list()->scrollToTop();
    view.updateVisibility();
}

std::vector<std::string> labelsOf(QWidget* row) {
    std::vector<std::string> texts;
    for (auto* label : row->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
    return texts;
}

// Pages hold 50 rows, so 120 words arrive as 50, 50 and 20, each of the later ones asked for by
// the last row listed.
TEST(DictionaryBrowserView, theWordsOfAQueryPageOnAsTheLastRowComesOnScreen) {
    Rig rig;
    auto index = indexOf(120, 0);
    auto view = rig.view(DictionaryOverview(index), Kind::words);
    EXPECT_EQ(view->searchField()->placeholderText().toStdString(), "搜索词条或岚枢码");
    EXPECT_EQ(view->statusText(), "正在加载词条");
    ASSERT_EQ(rig.requests.jobs.size(), 1u) << "the indicator asks for the first page at once";
    rig.settle();
    ASSERT_EQ(view->listedKeys().size(), 50u);
    EXPECT_EQ(view->statusText(), "");

    auto* first = view->rowWidget(index->ranked(Kind::words)[0].key);
    ASSERT_TRUE(first);
    EXPECT_EQ(labelsOf(first), (std::vector<std::string>{"词0", "ci1000", "×500"}));
    auto* remove = first->findChild<QToolButton*>("delete");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->toolTip().toStdString(), "删除词条");
    EXPECT_TRUE(view->grab().save(QString::fromStdString(screenshotPath("dictionary-words.png"))));

    // Rows in the middle ask for nothing; the 50th asks for offset 50, the 100th for 100.
    view->list()->verticalScrollBar()->setValue(view->list()->verticalScrollBar()->maximum() / 2);
    view->updateVisibility();
    EXPECT_TRUE(rig.requests.jobs.empty());
    for (size_t expected : {100u, 120u}) {
        scrollToEnd(*view);
        ASSERT_EQ(rig.requests.jobs.size(), 1u);
        rig.settle();
        EXPECT_EQ(view->listedKeys().size(), expected);
    }
    scrollToEnd(*view);
    EXPECT_TRUE(rig.requests.jobs.empty()) << "the 120th row loads nothing more";

    const auto keys = view->listedKeys();
    // The set shows that no key came twice; the comparison with the index's own ranking shows that
    // the pages join in order without a gap.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 120u);
    std::vector<std::string> ranked;
    for (const auto& w : index->ranked(Kind::words)) ranked.push_back(w.key);
    EXPECT_EQ(keys, ranked);

    // A search finds its rows, after the typing has paused.
    view->searchField()->setText("词11");
    EXPECT_EQ(view->listedKeys().size(), 0u);
    // At 0.19 s the search is still waiting, at 0.21 s it has asked. The old rows went as soon as
    // the text changed.
    rig.loop->advance(0.19);
    EXPECT_TRUE(rig.requests.jobs.empty());
    rig.loop->advance(0.02);
    rig.settle();
    EXPECT_EQ(view->listedKeys().size(), 11u);  // 词11 and 词110 … 词119
    EXPECT_TRUE(view->grab().save(QString::fromStdString(screenshotPath("dictionary-words-search.png"))));
}

TEST(DictionaryBrowserView, aRowThatLeavesTheScreenCancelsItsRequestAndNoPageComesTwice) {
    Rig rig;
    auto view = rig.view(DictionaryOverview(indexOf(120, 0)), Kind::words);
    rig.settle();
    scrollToEnd(*view);
    ASSERT_EQ(rig.requests.jobs.size(), 1u);
    // The request is still queued when its row leaves the screen, so settle() runs the job and the
    // result has to be dropped.
    scrollToTop(*view);
    rig.settle();
    EXPECT_EQ(view->listedKeys().size(), 50u) << "the cancelled request appended nothing";

    scrollToEnd(*view);
    ASSERT_EQ(rig.requests.jobs.size(), 1u);
    // A second request for the same page, answered first; the row's own answer comes late.
    view->model().results()->load(50);
    ASSERT_EQ(rig.requests.jobs.size(), 2u);
    // Index 1 is the later request. Once it is taken out, the row's own request is at index 0 and
    // arrives after its page is already listed.
    rig.requests.answer(1);
    rig.loop->runUntilIdle();
    rig.requests.answer(0);
    rig.loop->runUntilIdle();
    const auto keys = view->listedKeys();
    EXPECT_EQ(keys.size(), 100u);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 100u);
    // The pages at offsets 0 and 50; a late answer that was accepted would make a third.
    EXPECT_EQ(view->model().results()->pages().size(), 2u);

    // A hidden list stops its request too, and asks again once shown.
    scrollToEnd(*view);
    ASSERT_EQ(rig.requests.jobs.size(), 1u);
    view->hide();
    rig.settle();
    EXPECT_EQ(view->listedKeys().size(), 100u);
    view->show();
    view->updateVisibility();
    ASSERT_EQ(rig.requests.jobs.size(), 1u);
    rig.settle();
    EXPECT_EQ(view->listedKeys().size(), 120u);
}

TEST(DictionaryBrowserView, fastTypingAsksOnceAndTheSameNormalisedQueryKeepsTheList) {
    Rig rig;
    auto view = rig.view(DictionaryOverview(indexOf(30, 0)), Kind::words);
    rig.settle();
    view->searchField()->setText("c");
    rig.loop->advance(0.1);
    view->searchField()->setText("ci");
    // Now 0.25 s after the first letter but only 0.15 s after the second, which started the wait
    // again. The next step brings it to 0.21 s.
    rig.loop->advance(0.15);
    EXPECT_TRUE(rig.requests.jobs.empty()) << "the first letter's list was replaced before its wait ended";
    rig.loop->advance(0.06);
    EXPECT_EQ(rig.requests.jobs.size(), 1u);
    rig.settle();
    const auto identity = view->model().results()->identity();
    EXPECT_EQ(view->listedKeys().size(), 30u);

    // Trimmed and lower-cased this is still "ci", so the results object with its rows must stay
    // the same one.
    view->searchField()->setText("  CI \n");
    EXPECT_EQ(view->model().results()->identity(), identity);
    EXPECT_EQ(view->listedKeys().size(), 30u);
    rig.loop->advance(1);
    EXPECT_TRUE(rig.requests.jobs.empty()) << "nothing reloads";

    view->searchField()->setText("zzz");
    rig.loop->advance(0.2);
    rig.settle();
    EXPECT_EQ(view->statusText(), "没有匹配的结果");
}

TEST(DictionaryBrowserView, emptyDictionariesAndAMissingIndexSayWhy) {
    Rig rig;
    auto pairs = rig.view(DictionaryOverview(indexOf(0, 0)), Kind::bigrams);
    auto words = rig.view(DictionaryOverview(indexOf(0, 0)), Kind::words);
    rig.settle();
    EXPECT_EQ(pairs->statusText(), "暂无常用搭配");
    EXPECT_EQ(words->statusText(), "暂无自定义词条");
    EXPECT_EQ(pairs->searchField()->placeholderText().toStdString(), "搜索搭配中的词");

    // The counts file is there, the index is not.
    testing::TempDir dir;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // overview reads it.
    std::ofstream(dir.at("dictionary_counts.json")) << R"({"words":1234567,"bigrams":89})";
    DictionaryOverview overview{SharedStorageLocations(dir.path.string())};
    EXPECT_EQ(overview.wordCount(), "1234567");
    EXPECT_EQ(overview.pairCount(), "89");
    EXPECT_EQ(DictionaryOverview{SharedStorageLocations(dir.at("missing"))}.wordCount(), "…");
    auto waiting = rig.view(overview, Kind::words);
    EXPECT_EQ(waiting->statusText(), "正在读取词库…");
    // Longer than the search delay, to show that without an index no request comes even later.
    rig.loop->advance(1);
    EXPECT_TRUE(rig.requests.jobs.empty());
    EXPECT_TRUE(waiting->grab().save(QString::fromStdString(screenshotPath("dictionary-reading.png"))));
}

TEST(DictionaryBrowserView, deletingCallsTheHostAndTheRowStaysUntilANewIndex) {
    Rig rig;
    // The true leaves pair 0 without a previous word, which gives the find_if below its match; the
    // result is dereferenced unchecked.
    auto index = indexOf(0, 3, true);
    auto view = rig.view(DictionaryOverview(index), Kind::bigrams);
    rig.settle();
    const auto ranked = index->ranked(Kind::bigrams);
    ASSERT_EQ(view->listedKeys().size(), 3u);

    // The pair without a previous word starts with an empty text, then the arrow and the word.
    const auto& bare =
        *std::find_if(ranked.begin(), ranked.end(), [](const SyncableUserWord& w) { return !w.bigramPreviousWord(); });
    // The number is the sum of both counts of pair 0: 90 + 2 = 92.
    EXPECT_EQ(labelsOf(view->rowWidget(bare.key)), (std::vector<std::string>{"", "→", bare.text, "×92"}));
    EXPECT_EQ(labelsOf(view->rowWidget(ranked[1].key))[0], *ranked[1].bigramPreviousWord());
    EXPECT_TRUE(view->grab().save(QString::fromStdString(screenshotPath("dictionary-pairs.png"))));

    auto* remove = view->rowWidget(ranked[1].key)->findChild<QToolButton*>("delete");
    EXPECT_EQ(remove->toolTip().toStdString(), "删除此搭配");
    remove->click();
    ASSERT_EQ(rig.deleted.size(), 1u);
    EXPECT_EQ(rig.deleted[0], ranked[1]);
    // The click only tells the host. The view goes on drawing the index it was given until
    // setOverview() brings another.
    EXPECT_EQ(view->listedKeys().size(), 3u);

    std::map<std::string, SyncableUserWord> rest;
    for (const auto& w : ranked)
        if (w.key != ranked[1].key) rest.emplace(w.key, w);
    view->setOverview(DictionaryOverview(std::make_shared<SettingsDictionary>(rest)));
    EXPECT_EQ(view->listedKeys().size(), 0u);
    EXPECT_EQ(view->statusText(), "正在加载词条");
    rig.settle();
    EXPECT_EQ(view->listedKeys().size(), 2u);
}

// The view with the real background worker: the first page arrives through the loop.
TEST(DictionaryBrowserView, theBackgroundWorkerAnswersThroughTheLoop) {
    application();
    auto loop = platform::MainLoop::deterministic();
    // Passes no background of its own, so the default one answers, and no delete handler. Declared
    // after the loop it refers to, so it is destroyed first.
    QtDictionaryRows view(*loop, DictionaryOverview(indexOf(60, 0)), Kind::words, nullptr);
    view.resize(420, 320);
    view.show();
    view.updateVisibility();
    // The worker runs in real time, which the loop's virtual clock cannot advance, hence the
    // sleeps. The loop ends with the first rows or after 500 rounds, about one second of sleep.
    for (int i = 0; i < 500 && view.listedKeys().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        loop->runUntilIdle();
    }
    EXPECT_EQ(view.listedKeys().size(), 50u);
}

// Covers the wide space U+3000 and a capital outside ASCII, a text of nothing but white space, and
// a space between letters, which stays.
TEST(DictionaryRowsModel, queriesAreTrimmedAndLowerCased) {
    const std::pair<const char*, const char*> table[] = {
        {"  Ci \n", "ci"}, {"\u3000ÀB\t", "àb"}, {"", ""}, {" \n ", ""}, {"a b", "a b"},
    };
    for (const auto& [raw, expected] : table) EXPECT_EQ(DictionaryRows::normalisedQuery(raw), expected) << raw;
}

// Whatever the search field holds (broken UTF-8 included), the list searches without failing.
TEST(DictionaryRowsModel, randomSearchTextsNeverBreakTheList) {
    Rig rig;
    auto view = rig.view(DictionaryOverview(indexOf(20, 0)), Kind::words);
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(107);
    std::uniform_int_distribution<int> length(0, 12), byte(0, 255);
    for (int i = 0; i < 200; ++i) {
        std::string text;
        for (int n = length(rng); n > 0; --n) text.push_back(char(byte(rng)));
        // Each third text starts with spaces and a whole character, so trimming and searching also
        // meet input that begins well and may then break off.
        if (i % 3 == 0) text = "  词" + text;
        // Goes to the model directly, because a QString in the search field could not carry the
        // broken bytes.
        EXPECT_NO_THROW(view->model().setQuery(text));
        DictionaryRows::normalisedQuery(text);
        // Past the search delay, so each text really runs its search before the next one replaces
        // it.
        rig.loop->advance(0.25);
        rig.settle();
        auto* results = view->model().results();
        ASSERT_TRUE(results);
        EXPECT_FALSE(results->showsLoading());
    }
}

}  // namespace
}  // namespace pinloom::settings

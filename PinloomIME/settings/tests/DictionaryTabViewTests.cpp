// The personal dictionary tab offscreen over the real view model and the in-memory services: the
// counts in the sync summary and the word list's title, the sync summary's symbol and buttons for
// each state of the sync switch and a running sync, the reading suggested while a word is typed, the
// add button, an add that publishes the new index, the clipboard preview and quick add, the
// auto-collect switch and the batch editor. The tab is written as
// build/settings-screenshots/dictionary.png for a person to look at.
#include "PinloomIME/settings/dictionary/DictionaryTabTexts.h"
#include "PinloomIME/settings/dictionary/QtDictionaryTab.h"

#include "PinloomIME/settings/tests/FakeSettingsServices.h"
#include "PinloomIME/settings/tests/SettingsTabTestSupport.h"
#include "PinloomIME/settings/tests/SettingsTestRigs.h"
#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace pinloom::settings {
namespace {

using testing::FakeSettingsServices;
using testsupport::application;

// Drives the dictionary tab by clicking its widgets and setting view model fields, then reads back
// labels, buttons and the services' call log. Each fixture test gets its tab from makeTab, and
// tab, model and services work on shared state, so a change made through one is looked for in
// another. Work that a click starts waits in the services' queue until settle or runOneJob runs
// it: checks before that call see the in-between state, checks after it the outcome. Failures and
// clipboard contents are therefore put on the services before the click that meets them.
std::string text(const QLabel* label) { return label->text().toStdString(); }

// Builds an index from (reading, word) pairs, giving each record the same count and time so that
// tests differ only in the words.
std::shared_ptr<SettingsDictionary> indexWith(const std::vector<std::pair<std::string, std::string>>& words) {
    std::map<std::string, SyncableUserWord> entries;
    for (const auto& [pinyin, word] : words) {
        SyncableUserWord record(pinyin, word, 3, 0, 1'700'000'000);
        // The map key is taken from the record itself, so the two always agree. emplace keeps the
        // first record when a pair is given twice.
        entries.emplace(record.key, record);
    }
    return std::make_shared<SettingsDictionary>(std::move(entries));
}

struct DictionaryTabFixture : testsupport::ViewModelRig {
    // The tab writes its disclosure state through to this field, which outlives any single tab.
    // That is how a tab made later finds the batch group already open.
    bool showBatchImport = false;  // the root view's field

    std::unique_ptr<QtDictionaryTab> makeTab() {
        // Copies the services pointer into the lambda instead of capturing the fixture. Jobs the
        // tab hands over join the queue that settle empties.
        auto background = [services = services](std::function<void()> job) { services->background(std::move(job)); };
        return shownOffscreen(std::make_unique<QtDictionaryTab>(viewModel(), showBatchImport, background), 720, 700);
    }
    // Changes nothing but the counts, where nullopt means they have not been read yet, as opposed
    // to a dictionary with zero words.
    DictionaryOverview overviewWith(std::optional<DictionaryCounts> counts) {
        DictionaryOverview overview(services->sharedLocations());
        overview.counts = counts;
        return overview;
    }
};

TEST_F(DictionaryTabFixture, countsLineAndListTitleShowAbsentCountsAsEllipsisAndZerosAsZeros) {
    struct Case {
        const char* name;
        std::optional<DictionaryCounts> counts;
        const char* line;
        const char* title;
    };
    const Case cases[] = {
        {"not read yet", std::nullopt, "已收录 … 条个人词 · … 条常用搭配", "本机词条（…）"},
        {"empty", DictionaryCounts{0, 0}, "已收录 0 条个人词 · 0 条常用搭配", "本机词条（0）"},
        {"some", DictionaryCounts{1234, 56}, "已收录 1234 条个人词 · 56 条常用搭配", "本机词条（1234）"},
    };
    auto tab = makeTab();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No settle follows, so setting the overview has to update the counts line and the list
        // title at once.
        viewModel().dictionary.set(overviewWith(c.counts));
        EXPECT_EQ(text(tab->syncBox()->countsLine()), c.line);
        EXPECT_EQ(tab->wordListBox()->title().toStdString(), c.title);
    }
    viewModel().statusMessage.set("删除失败：磁盘已满");
    EXPECT_EQ(text(tab->syncBox()->statusLine()), "删除失败：磁盘已满");
}

TEST_F(DictionaryTabFixture, syncSummaryFollowsTheSwitchAndARunningSync) {
    struct Case {
        bool enabled, syncing;
        const char* symbol;
        bool setUp;
        const char* button;
        bool buttonEnabled;
    };
    // The switch alone picks the symbol and whether the set-up button shows; a running sync alone
    // decides whether the sync button is enabled and replaces its text. With the switch off and a
    // sync running, the closed book and the set-up button stay while the button reads 更新中… and is
    // disabled.
    const Case cases[] = {
        {true, false, "icloud.and.arrow.up.fill", false, "立即同步", true},
        {true, true, "icloud.and.arrow.up.fill", false, "更新中…", false},
        {false, false, "text.book.closed", true, "刷新词库", true},
        {false, true, "text.book.closed", true, "更新中…", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.enabled ? "on" : "off") + (c.syncing ? ", syncing" : ""));
        // The pure function is checked first, then the widgets against the same row, which
        // separates a wrong rule from a box that does not follow it.
        EXPECT_EQ(syncSummaryState(c.enabled, c.syncing),
                  (SyncSummaryState{c.symbol, c.setUp, c.button, c.buttonEnabled}));
        // The switch is set before the old model is dropped, so the model used for the next tab
        // starts from this row's value. The previous row's tab was destroyed at the end of its
        // loop pass and does not outlive its model.
        services->iCloud = c.enabled;
        model.reset();
        auto tab = makeTab();
        viewModel().isSyncing.set(c.syncing);
        QtDictionarySyncBox* box = tab->syncBox();
        EXPECT_EQ(box->symbol()->accessibleName().toStdString(), c.symbol);
        // isVisibleTo asks whether the button would show inside the box, so the answer does not
        // depend on the box itself being on screen.
        EXPECT_EQ(box->setUpSyncButton()->isVisibleTo(box), c.setUp);
        EXPECT_EQ(box->syncButton()->text().toStdString(), c.button);
        EXPECT_EQ(box->syncButton()->isEnabled(), c.buttonEnabled);
    }
}

TEST_F(DictionaryTabFixture, setUpSyncLeadsToTheOverviewAndTheSwitchThereUpdatesTheBox) {
    services->iCloud = false;
    auto tab = makeTab();
    QtDictionarySyncBox* box = tab->syncBox();
    // Starts on the dictionary tab explicitly, so that finding the overview selected afterwards
    // proves the click moved there.
    viewModel().selectedTab.set(MacSettingsTab::dictionary);
    box->setUpSyncButton()->click();
    EXPECT_EQ(viewModel().selectedTab(), MacSettingsTab::overview);
    // The button only navigates: the stored switch stays off and no service call is logged.
    EXPECT_FALSE(services->iCloud);
    EXPECT_TRUE(services->log.empty());

    // Turned on elsewhere (the overview's switch): the box changes at the next redraw.
    viewModel().iCloudSyncEnabled.set(true);
    EXPECT_FALSE(box->setUpSyncButton()->isVisibleTo(box));
    EXPECT_EQ(box->symbol()->accessibleName().toStdString(), "icloud.and.arrow.up.fill");
    // The text is read once the queue is empty, because a sync still running would show 更新中…
    // instead.
    settle();
    EXPECT_EQ(box->syncButton()->text().toStdString(), "立即同步");
}

TEST_F(DictionaryTabFixture, syncButtonRunsOneCycleAndIsDisabledWhileItRuns) {
    auto tab = makeTab();
    QPushButton* button = tab->syncBox()->syncButton();
    // The click marks the sync as running at once while the cycle itself waits in the queue, which
    // makes the disabled state observable before settle.
    button->click();
    EXPECT_EQ(button->text().toStdString(), "更新中…");
    EXPECT_FALSE(button->isEnabled());
    settle();
    EXPECT_EQ(services->cycles, 1);
    EXPECT_EQ(button->text().toStdString(), "立即同步");
    EXPECT_TRUE(button->isEnabled());
    // Only the beginning is compared, since the number after the bracket comes from the report.
    EXPECT_TRUE(text(tab->syncBox()->statusLine()).starts_with("本机候选词典已更新（"));
}

TEST_F(DictionaryTabFixture, typingAWordSuggestsItsReadingOrKeepsAHandTypedOne) {
    // The expected code is taken from the converter, so the test checks that the tab uses it and
    // not how one word is spelled. The assertion for a non-empty code keeps the first two rows
    // from passing on an empty field.
    const auto beijing = ClipboardWordParser::convertHanziToPinloom("北京");
    ASSERT_TRUE(beijing);
    ASSERT_FALSE(beijing->pinloom.empty());
    struct Case {
        const char* word;
        std::string reading;  // what the reading field holds after the word was typed
    };
    // Three outcomes: Han text gets its code, with surrounding blanks ignored; a single literal
    // entry such as 😀 or hello empties the reading; mixed text leaves the hand-typed reading
    // alone.
    const Case cases[] = {
        {"北京", beijing->pinloom}, {"  北京\n", beijing->pinloom}, {"😀", ""}, {"hello", ""},
        {"北京😀", "shou"},  // neither converts nor is one literal entry
        {"你好，世界", "shou"},
    };
    auto tab = makeTab();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // Qt sends textEdited for user edits but not for setText, so the signal is emitted by hand
        // to take the typing path. Every row starts again from shou and does not depend on the row
        // before.
        emit tab->readingField()->textEdited("shou");
        ASSERT_EQ(viewModel().newWordPinyin(), "shou");
        emit tab->wordField()->textEdited(QString::fromUtf8(c.word));
        EXPECT_EQ(viewModel().newWordText(), c.word);
        EXPECT_EQ(viewModel().newWordPinyin(), c.reading);
        EXPECT_EQ(tab->readingField()->text().toStdString(), c.reading);
    }
}

TEST_F(DictionaryTabFixture, addIsDisabledForBlankWords) {
    struct Case {
        const char* word;
        bool enabled;
    };
    // The ideographic space U+3000 counts as blank like the ASCII ones, while blanks around a real
    // word do not disable the button.
    const Case cases[] = {{"", false},    {"   ", false},   {"\n\t ", false}, {"\u3000", false},
                          {"北京", true}, {" 北京 ", true}, {"😀", true}};
    auto tab = makeTab();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(canAddWord(c.word), c.enabled);
        // The word is set on the model and not typed, which shows that the button follows the
        // model.
        viewModel().newWordText.set(c.word);
        EXPECT_EQ(tab->addButton()->isEnabled(), c.enabled);
    }
}

TEST(DictionaryTabTexts, randomTypedTextNeverBreaksTheSuggestionAndOnlyHanGetsACode) {
    // Some pieces are broken UTF-8 on their own, and a cut-off lead sequence followed by a lone
    // continuation byte can join into a whole character, so both malformed and repaired text turn
    // up.
    const std::vector<std::string> pieces = {"北", "京",     "你", "好", "😀",    "👍🏽", "a",    "Z",  "9", " ",
                                             "\n", "\u3000", "，", "é",  "\xff", "\xe4\xb8", "\x80", "\0", "@", "-"};
    // The seed is fixed and the standard defines this generator's sequence, so a failing round
    // comes back on every run.
    std::mt19937 random(47);
    for (int round = 0; round < 3000; ++round) {
        std::string typed;
        // Between 0 and 11 pieces, so empty input is covered too.
        const int length = int(random() % 12);
        for (int i = 0; i < length; ++i) typed += pieces[random() % pieces.size()];
        SCOPED_TRACE(typed);
        const auto reading = suggestedReading(typed);
        // Text that cannot be added may get no suggestion or an empty one, but never a code.
        if (!canAddWord(typed)) {
            EXPECT_FALSE(reading && !reading->empty());
        }
        if (reading && !reading->empty()) {
            const std::string word = unicode::trimmed(typed);
            // Stops the test on malformed text before it is split into scalars below.
            ASSERT_TRUE(unicode::isWellFormedUTF8(word));
            for (char32_t scalar : unicode::scalars(word)) EXPECT_TRUE(unicode::isHan(scalar));
            // A code has two letters for each character: a trimmed 北京 is two scalars, so its code
            // has four letters.
            EXPECT_EQ(reading->size(), 2 * unicode::scalarCount(word));
        }
    }
}

TEST_F(DictionaryTabFixture, addingAWordStoresItAndShowsTheNewIndex) {
    // This count is the source of the 1 in the status line checked at the end.
    services->report.compiledUserWordCount = 1;
    auto tab = makeTab();
    // Empties the queue of whatever making the tab put there, so that the runOneJob below takes
    // the store and nothing older.
    settle();
    const std::string code = ClipboardWordParser::convertHanziToPinloom("北京")->pinloom;
    emit tab->wordField()->textEdited(QStringLiteral("北京"));
    tab->addButton()->click();
    services->runOneJob();  // the store
    ASSERT_EQ(services->log, std::vector<std::string>{"upsertWord " + code + " 北京 3"});
    // The fake's upsertWord only logs, so the new index is put in place by hand. It has to happen
    // after the store and before settle runs the jobs that read the index again.
    services->index = indexWith({{code, "北京"}});
    settle();
    // The list is asked to update its visible part, and the second settle finishes anything this
    // queued before the listed keys are read.
    tab->wordList()->updateVisibility();
    settle();

    EXPECT_EQ(tab->wordField()->text().toStdString(), "");
    EXPECT_EQ(tab->readingField()->text().toStdString(), "");
    // A successful add clears both fields, and the empty word disables the button again.
    EXPECT_FALSE(tab->addButton()->isEnabled());
    EXPECT_EQ(tab->wordListBox()->title().toStdString(), "本机词条（1）");
    EXPECT_EQ(text(tab->syncBox()->countsLine()), "已收录 1 条个人词 · 0 条常用搭配");
    EXPECT_EQ(text(tab->syncBox()->statusLine()), "本机候选词典已更新（1 条） · 云端待同步");
    const auto keys = tab->wordList()->listedKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(services->index->entries().begin()->first, keys.front());
}

TEST_F(DictionaryTabFixture, aFailedAddKeepsTheTypedWordAndReading) {
    // Makes upsertWord throw this text, which then appears behind the prefix in the status line.
    services->failures["upsert"] = "磁盘已满";
    auto tab = makeTab();
    emit tab->wordField()->textEdited(QStringLiteral("北京"));
    const std::string reading = viewModel().newWordPinyin();
    tab->addButton()->click();
    settle();
    EXPECT_EQ(text(tab->syncBox()->statusLine()), "添加失败：磁盘已满");
    EXPECT_EQ(tab->wordField()->text().toStdString(), "北京");
    EXPECT_EQ(tab->readingField()->text().toStdString(), reading);
    // The failure ends the add before any sync cycle, and the fields keep their text so the user
    // can try again.
    EXPECT_EQ(services->cycles, 0);
}

TEST_F(DictionaryTabFixture, clipboardPreviewShowsOnlyWithADraftAndQuickAddImportsTheClipboard) {
    auto tab = makeTab();
    EXPECT_FALSE(tab->clipboardPreviewRow()->isVisibleTo(tab.get()));

    const ParsedUserWordDraft draft{"北京", "bkjk", "bei'jing"};
    viewModel().clipboardPreview.set(draft);
    EXPECT_TRUE(tab->clipboardPreviewRow()->isVisibleTo(tab.get()));
    EXPECT_EQ(text(tab->clipboardPreviewLabel()), "当前剪贴板：「北京」→ " + draft.displayReading());
    EXPECT_EQ(clipboardPreviewText(draft), "当前剪贴板：「北京」→ " + draft.displayReading());

    // Three lines with one repeat reach the store as two words. The preview still shows only 北京,
    // so the import must come from the clipboard text and not from the draft.
    services->clipboard = "北京\n上海\n北京";
    tab->quickAddButton()->click();
    settle();
    EXPECT_EQ(services->log.front(), "upsertBatch 2 3");
    EXPECT_EQ(services->cycles, 1);

    viewModel().clipboardPreview.set(std::nullopt);
    EXPECT_FALSE(tab->clipboardPreviewRow()->isVisibleTo(tab.get()));
}

TEST_F(DictionaryTabFixture, fillFromClipboardPutsTheWordIntoTheFields) {
    auto tab = makeTab();
    // The draft carries @emoji as its code, yet the reading field ends up empty, and the
    // hand-typed shou is replaced too.
    services->clipboardDraft = ParsedUserWordDraft{"😀", "@emoji", ""};
    emit tab->readingField()->textEdited("shou");
    tab->fillFromClipboardButton()->click();
    EXPECT_EQ(tab->wordField()->text().toStdString(), "😀");
    EXPECT_EQ(tab->readingField()->text().toStdString(), "");
    EXPECT_TRUE(tab->clipboardPreviewRow()->isVisibleTo(tab.get()));
}

TEST_F(DictionaryTabFixture, autoCollectSwitchStoresInTheModelThenTellsTheClipboardWatcher) {
    auto tab = makeTab();
    EXPECT_EQ(tab->autoCollectSwitch()->text().toStdString(), "复制即自动收录中文词（2–10 字）");
    std::vector<bool> seenByModelFirst;
    const uint64_t id = viewModel().autoCollectClipboard.observe([&](const bool& value) {
        // The watcher has not heard of the change yet when the model publishes it.
        seenByModelFirst.push_back(value != services->autoCollect);
    });
    tab->autoCollectSwitch()->click();
    tab->autoCollectSwitch()->click();
    tab->autoCollectSwitch()->click();
    // The observer writes to a local vector while the model belongs to the fixture, so it is
    // removed before the vector goes away.
    viewModel().autoCollectClipboard.removeObserver(id);
    EXPECT_EQ(seenByModelFirst, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(services->log, (std::vector<std::string>{"autoCollect on", "autoCollect off", "autoCollect on"}));
    EXPECT_TRUE(viewModel().autoCollectClipboard());
    EXPECT_TRUE(services->autoCollect);
}

TEST_F(DictionaryTabFixture, batchGroupKeepsItsExpansionAndPasteReplacesTheEditor) {
    {
        // The inner block destroys this tab before the next is made, leaving showBatchImport as
        // the only carrier of the expansion.
        auto tab = makeTab();
        EXPECT_FALSE(tab->batchGroup()->isVisibleTo(tab.get()));
        tab->batchDisclosure()->click();
        EXPECT_TRUE(showBatchImport);
        EXPECT_TRUE(tab->batchGroup()->isVisibleTo(tab.get()));
    }
    auto tab = makeTab();  // the page made again after a tab change
    ASSERT_TRUE(tab->batchGroup()->isVisibleTo(tab.get()));
    EXPECT_EQ(tab->batchDisclosure()->text().toStdString(), "批量粘贴导入 / 恢复旧词库");

    tab->batchEditor()->setPlainText(QStringLiteral("旧的内容"));
    EXPECT_EQ(viewModel().batchPasteText(), "旧的内容");
    // With no text on the clipboard, paste leaves the editor as it was.
    services->clipboard = std::nullopt;
    tab->pasteButton()->click();
    EXPECT_EQ(tab->batchEditor()->toPlainText().toStdString(), "旧的内容");
    // Paste takes the text exactly, outer blanks and line break included; the import then makes
    // two words of it.
    services->clipboard = "  上海\n广州  ";
    tab->pasteButton()->click();
    EXPECT_EQ(viewModel().batchPasteText(), "  上海\n广州  ");
    EXPECT_EQ(tab->batchEditor()->toPlainText().toStdString(), "  上海\n广州  ");

    tab->importButton()->click();
    settle();
    EXPECT_EQ(services->log.front(), "upsertBatch 2 3");
    EXPECT_EQ(tab->batchEditor()->toPlainText().toStdString(), "");
}

TEST_F(DictionaryTabFixture, deletingARowAndRestoringRunTheModelsActions) {
    services->index = indexWith({{"bkjk", "北京"}});
    auto tab = makeTab();
    viewModel().loadDictionaryIndex([](const std::optional<std::string>&) {});
    settle();
    tab->wordList()->updateVisibility();
    settle();
    const auto keys = tab->wordList()->listedKeys();
    ASSERT_EQ(keys.size(), 1u);
    // Calls the delete on the results directly, without a click on a row's button.
    tab->wordList()->model().results()->deleteRow(services->index->entries().begin()->second);
    settle();
    EXPECT_EQ(services->log.front(), "deleteWord bkjk 北京");

    // Plays the answer of the folder chooser, which the restore then passes on.
    services->chosenFolder = "/tmp/old/PinloomData";
    tab->batchDisclosure()->click();
    tab->restoreButton()->click();
    settle();
    // The whole log is searched because the deletion above is already at its front.
    EXPECT_NE(std::find(services->log.begin(), services->log.end(), "restore /tmp/old/PinloomData"),
              services->log.end());
}

TEST_F(DictionaryTabFixture, screenshot) {
    services->index = indexWith({{"bkjk", "北京"}, {"shhl", "上海"}, {"gvzb", "广州"}});
    // Set before the tab is made, so the batch group is open in the picture from the start.
    showBatchImport = true;
    auto tab = makeTab();
    viewModel().loadDictionaryIndex([](const std::optional<std::string>&) {});
    settle();
    // These fields are filled after settle, so that no work still queued can replace them before
    // the picture is taken.
    viewModel().clipboardPreview.set(ParsedUserWordDraft{"珀键", "pojm", "po'jian"});
    viewModel().statusMessage.set("本机候选词典已更新（3 条） · 云端待同步");
    viewModel().batchPasteText.set("北京\n上海\n😀");
    EXPECT_TRUE(testsupport::writeScreenshot(*tab, "dictionary.png", 720, [&] {
        tab->wordList()->updateVisibility();
        settle();
    }));
}

}  // namespace
}  // namespace pinloom::settings

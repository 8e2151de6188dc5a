// The settings view model over fake services: its change rules, the sync runs and their status
// texts, and the actions' success and failure texts.
#include "PinloomIME/settings/model/MacUserDictViewModel.h"
#include "PinloomIME/settings/tests/FakeSettingsServices.h"
#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <random>

namespace pinloom::settings {
namespace {

using testing::FakeSettingsServices;

// Drives a settings view model over one fake services object and checks the texts it publishes and
// the service calls it makes. A test sets what the fake will answer (a report, a failure text, a
// clipboard), acts on the model, runs the queued work with settle() or runOneJob(), and then reads
// the model's fields. Service calls are compared through the fake's log, which make() empties
// after the model's opening work. The services outlive the model, so a test can change a stored
// value and call make() again to see a model that starts from it. Tests that look at a state in
// between read it before they settle.
class SettingsViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }
    void make() {
        model.reset();
        model = MacUserDictViewModel::make(services);
        services->settle();
        services->log.clear();
    }
    // Leaves the pushed and pulled counts at their defaults; statusTextsOfTheOverview fills them
    // in on top of this.
    sync::SyncCycleReport reportWith(int64_t words, int64_t pairs, std::vector<std::string> channels = {},
                                     std::optional<std::string> notice = std::nullopt) {
        sync::SyncCycleReport report;
        report.compiledUserWordCount = words;
        report.compiledUserBigramCount = pairs;
        report.activeChannels = std::move(channels);
        report.cloudNotice = std::move(notice);
        return report;
    }

    // The services are built from *loop, so the loop has to be declared before them. Members are
    // destroyed in reverse order, so the fixture lets go of the model first, then the services,
    // then the loop.
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<FakeSettingsServices> services = std::make_shared<FakeSettingsServices>(*loop);
    std::shared_ptr<MacUserDictViewModel> model;
};

TEST_F(SettingsViewModelTest, startsWithTheSyncSwitchAndNeutralFields) {
    EXPECT_EQ(model->statusMessage(), "就绪");
    EXPECT_TRUE(model->iCloudSyncEnabled());
    EXPECT_TRUE(model->appLanguageMemoryEnabled());
    EXPECT_EQ(model->selectedTab(), MacSettingsTab::general);
    EXPECT_TRUE(model->voiceLearningLedger().terms.empty());
    EXPECT_FALSE(model->apiKeyField().hasStoredKey);
    EXPECT_EQ(services->log, std::vector<std::string>{});  // nothing stored or synced by opening
    // A second model is made with the stored switch already off, which gives another opening text
    // than 就绪.
    services->iCloud = false;
    make();
    EXPECT_EQ(model->statusMessage(), "云端同步已关闭");
    EXPECT_FALSE(model->iCloudSyncEnabled());
}

TEST_F(SettingsViewModelTest, voiceSettingsAreSavedAndAnnouncedOnlyOnARealChange) {
    VoiceSettings same = model->voiceSettings();
    // Setting a value equal to the field's own must not write, post or schedule anything.
    model->voiceSettings.set(same);
    EXPECT_TRUE(services->log.empty());

    // Equal to what is stored, though different from the field: nothing is written either.
    VoiceSettings changed = same;
    changed.autoInsertCJKSpace = !changed.autoInsertCJKSpace;
    // The store gets the new value behind the model's back, so the set below changes the field but
    // not the stored settings. The model therefore has to compare with the store as well as with
    // its field.
    services->storedVoice = changed;
    model->voiceSettings.set(changed);
    EXPECT_TRUE(services->log.empty());

    // Differs from both the field and the store, so it counts as a real change. The log is
    // compared whole: the save with its announcement comes first, the sync is scheduled after it.
    VoiceSettings hotwords = changed;
    hotwords.manualHotwords = "岚枢码";
    model->voiceSettings.set(hotwords);
    EXPECT_EQ(services->log, (std::vector<std::string>{"saveVoiceSettings+post", "scheduleSync"}));
    EXPECT_EQ(services->cachedVoice, hotwords);

    // With iCloud sync off, new hotwords are saved but no sync is scheduled.
    services->log.clear();
    services->iCloud = false;
    model->iCloudSyncEnabled.set(false);
    // Emptied again so that nothing the switch itself logs gets into the exact comparison below.
    services->log.clear();
    hotwords.manualHotwords = "珀键";
    model->voiceSettings.set(hotwords);
    EXPECT_EQ(services->log, std::vector<std::string>{"saveVoiceSettings+post"});
}

// Calls made while a cycle runs are remembered as one request, not counted. Here the first call
// starts a cycle and the next three leave a single request behind, so four calls give two cycles.
// The second one picks up whatever changed while the first was running.
TEST_F(SettingsViewModelTest, manySyncCallsDuringACycleMakeExactlyOneMore) {
    services->report = reportWith(120, 0, {"CloudKit"});
    model->syncNow();
    EXPECT_TRUE(model->isSyncing());
    model->syncNow();
    model->syncNow();
    model->syncNow();
    EXPECT_TRUE(model->syncRequested());
    services->settle();
    EXPECT_EQ(services->cycles, 2);
    EXPECT_FALSE(model->isSyncing());
    EXPECT_FALSE(model->syncRequested());
    EXPECT_EQ(model->statusMessage(), "本机候选词典已更新（120 条） · 同步通道 CloudKit");
    EXPECT_EQ(model->dictionary().index, services->index);
}

TEST_F(SettingsViewModelTest, syncStatusLineNamesCountsAndChannels) {
    struct Case {
        sync::SyncCycleReport report;
        bool iCloud;
        std::string status;
    };
    // The first part of the line depends on the pair count: 120 words and no pairs read 120 条,
    // while 120 words and 8 pairs read 120 词 / 8 搭配. The second part is chosen by rank: sync
    // switched off beats everything, then a notice beats the channel names, then the channels are
    // joined with a plus sign, and with no channel the line says the cloud is still waiting.
    const std::vector<Case> cases = {
        {reportWith(120, 0, {}), true, "本机候选词典已更新（120 条） · 云端待同步"},
        {reportWith(120, 8, {"A", "B"}), true, "本机候选词典已更新（120 词 / 8 搭配） · 同步通道 A + B"},
        {reportWith(5, 0, {"A"}, "云端同步异常 · 网络"), true, "本机候选词典已更新（5 条） · 云端同步异常 · 网络"},
        {reportWith(5, 0, {"A"}), false, "本机候选词典已更新（5 条） · 云端同步已关闭"},
    };
    for (const auto& c : cases) {
        services->iCloud = c.iCloud;
        // The model is made anew for each case so that it starts with that case's switch; the
        // report has to be in place before syncNow's cycle runs in settle().
        make();
        services->report = c.report;
        model->syncNow();
        services->settle();
        EXPECT_EQ(model->statusMessage(), c.status);
        // With sync off the channels are dropped even though the last case's report names one.
        EXPECT_EQ(model->lastChannels(), c.iCloud ? c.report.activeChannels : std::vector<std::string>{});
    }
}

// A failure must not swallow the request made during the failed cycle, or changes waiting for that
// second run would stay unsynced.
TEST_F(SettingsViewModelTest, aFailedCycleSaysSoAndStillRunsTheRequestedOne) {
    services->failures["sync"] = "网络不可用";
    model->syncNow();
    model->syncNow();
    // Running a single job stops between the two cycles, where the failure text can still be seen
    // and the requested cycle is already under way. settle() would run both, and the second result
    // would cover the first.
    services->runOneJob();  // the first cycle fails
    EXPECT_EQ(model->statusMessage(), "本机候选词典更新失败：网络不可用");
    EXPECT_TRUE(model->isSyncing());
    services->failures.clear();
    services->report = reportWith(3, 0, {"CloudKit"});
    services->settle();
    EXPECT_EQ(services->cycles, 2);
    EXPECT_FALSE(model->isSyncing());
    EXPECT_EQ(model->statusMessage(), "本机候选词典已更新（3 条） · 同步通道 CloudKit");

    // The cycle's own answer is still the good report from above, but loading the index fails.
    // That is shown with the same text as a failed cycle, and the channel name from the previous
    // run is cleared.
    services->failures["index"] = "账本损坏";
    model->syncNow();
    services->settle();
    EXPECT_EQ(model->statusMessage(), "本机候选词典更新失败：账本损坏");
    EXPECT_TRUE(model->lastChannels().empty());
}

TEST_F(SettingsViewModelTest, switchingICloudSyncPersistsAndSyncsOrPauses) {
    // A result is put in by hand so that switching off has something to clear.
    model->lastSyncResult.set(SyncResult(reportWith(1, 0)));
    model->iCloudSyncEnabled.set(false);
    EXPECT_EQ(model->lastSyncResult(), std::nullopt);
    EXPECT_EQ(model->statusMessage(), "云端同步已关闭");
    EXPECT_FALSE(services->iCloud);
    model->iCloudSyncEnabled.set(true);
    EXPECT_TRUE(services->iCloud);
    // Switching on starts a cycle at once, so the text is read before settle(). The report can
    // still be set afterwards, because the cycle takes it when it runs. The count of one at the
    // end shows that switching off started no cycle.
    EXPECT_EQ(model->statusMessage(), "正在同步…");
    services->report = reportWith(7, 0, {"CloudKit"});
    services->settle();
    EXPECT_EQ(services->cycles, 1);
    EXPECT_EQ(model->statusMessage(), "本机候选词典已更新（7 条） · 同步通道 CloudKit");
}

TEST_F(SettingsViewModelTest, statusTextsOfTheOverview) {
    // Takes the counts in the order pushed words, pushed voice entries, pulled words, pulled voice
    // entries, with one active channel.
    auto report = [&](int64_t pw, int64_t pv, int64_t dw, int64_t dv, std::optional<std::string> notice = {}) {
        sync::SyncCycleReport r = reportWith(0, 0, {"CloudKit"}, notice);
        r.pushedWordCount = pw;
        r.pushedVoiceCount = pv;
        r.pulledWordCount = dw;
        r.pulledVoiceCount = dv;
        return r;
    };
    using VM = MacUserDictViewModel;
    // Words and voice entries are added up per direction: 3 + 2 gives 5 up and 1 + 0 gives 1 down.
    // In the cases below, a notice replaces the counts even when 3 words were pushed, a report
    // without channels means still waiting, and the switch being off hides the result altogether.
    EXPECT_EQ(VM::iCloudSyncDetailText(true, report(3, 2, 1, 0)), "上次同步 · 上传 5 条，下载 1 条");
    EXPECT_EQ(VM::iCloudSyncDetailText(true, report(0, 0, 0, 0)), "上次同步没有新变化");
    EXPECT_EQ(VM::iCloudSyncDetailText(true, report(3, 0, 0, 0, "提示")), "提示");
    EXPECT_EQ(VM::iCloudSyncDetailText(true, reportWith(0, 0)), "等待云端同步");
    EXPECT_EQ(VM::iCloudSyncDetailText(true, std::nullopt), "已开启 · 等待首次同步");
    EXPECT_EQ(VM::iCloudSyncDetailText(false, report(3, 2, 1, 0)), "已关闭 · 新词只保存在本机");
    // Parts that are zero are left out, so 12, 0, 3 names two parts and not three. With nothing
    // learned at all a hint takes the place of the counts.
    EXPECT_EQ(VM::learningSummaryText(0, 0, 0), "试试连续输入常用词组");
    EXPECT_EQ(VM::learningSummaryText(12, 0, 3), "12 条搭配 · 3 条纠偏");
    EXPECT_EQ(VM::learningSummaryText(1, 2, 3), "1 条搭配 · 2 个热词 · 3 条纠偏");

    // While a cycle runs, "正在同步…" only with sync on; a failure shows with sync on only.
    model->syncNow();
    EXPECT_EQ(model->syncStatusText(), "正在同步…");
    services->settle();
    // The cycle has to be finished first, since the running text would otherwise be shown in place
    // of the failure. The observer is then called directly, the way a result from the services
    // reaches the model.
    services->lastResultObserver(SyncResult(SyncFailureText{"服务器无响应"}));
    EXPECT_EQ(model->syncStatusText(), "同步失败 · 服务器无响应");
    model->iCloudSyncEnabled.set(false);
    // Set after the switch, because switching off clears the last result. Neither this failure nor
    // the running cycle may show through while sync is off.
    model->lastSyncResult.set(SyncResult(SyncFailureText{"服务器无响应"}));
    model->syncNow();
    EXPECT_EQ(model->syncStatusText(), "已关闭 · 新词只保存在本机");
    services->settle();

    // Two devices carry the default flag; the label takes the first of them, b, and not simply the
    // first in the list. With an empty list it names no device.
    model->availableMicrophones.set({{"a", "内置麦克风", false}, {"b", "USB 麦克风", true}, {"c", "耳机", true}});
    EXPECT_EQ(model->defaultMicrophoneLabel(), "自动（跟随系统：USB 麦克风）");
    model->availableMicrophones.set({});
    EXPECT_EQ(model->defaultMicrophoneLabel(), "自动（跟随系统默认）");
}

TEST_F(SettingsViewModelTest, addWordChoosesTheCodeOrSaysWhyNot) {
    struct Case {
        std::string text, reading;
        std::string status;  // after the operation; "" = unchanged
        bool stored;
    };
    // An empty reading leaves the choice of code to the model. A reading that was typed is checked
    // and not replaced: 你好 with ni is refused, though the same word without a reading is stored.
    // Cases with an empty status must leave the text alone, which is why it is blanked before each
    // one.
    const std::vector<Case> cases = {
        {"   ", "", "", false},
        {"ab", "", "英文词至少需要 3 个字母", false},
        {"😀😀", "", "每条用户词可保存一个表情，多个表情请分开添加", false},
        {"你好", "ni", "请输入每个汉字对应的完整岚枢码双拼编码", false},
        {"你好", "", "本机候选词典已更新（0 条） · 云端待同步",
         true},  // a two-character Chinese word is no short English word
        {"😀", "", "本机候选词典已更新（0 条） · 云端待同步", true},
        // Every kind of white space goes from both ends, the ideographic space too.
        {"\u3000你好\u00a0\n", "", "本机候选词典已更新（0 条） · 云端待同步", true},
        {"\u3000\u2003", "", "", false},
    };
    for (const auto& c : cases) {
        model->statusMessage.set("");
        services->log.clear();
        model->newWordText.set(c.text);
        model->newWordPinyin.set(c.reading);
        model->addWord();
        services->settle();
        EXPECT_EQ(model->statusMessage(), c.status) << c.text;
        // The store call is looked for at the front of the log because a successful add goes on to
        // run a sync after it.
        const bool stored = !services->log.empty() && services->log.front().starts_with("upsertWord");
        EXPECT_EQ(stored, c.stored) << c.text;
        if (c.stored) {
            EXPECT_EQ(model->newWordText(), "") << c.text;
            // The word must reach the store already trimmed: the entry typed with an ideographic
            // space in front and a no-break space and line break behind ends in 你好 3.
            EXPECT_TRUE(services->log.front().ends_with(" " + std::string(unicode::trimmed(c.text)) + " 3"))
                << services->log.front();
        }
    }
    // A failed store keeps the typed word in its field, so the user can try again; a successful
    // one empties it, as the cases above check.
    services->failures["upsert"] = "磁盘已满";
    model->newWordText.set("你好");
    model->addWord();
    services->settle();
    EXPECT_EQ(model->statusMessage(), "添加失败：磁盘已满");
    EXPECT_EQ(model->newWordText(), "你好");
}

TEST_F(SettingsViewModelTest, clipboardAndBatchImports) {
    model->detectClipboard();
    EXPECT_EQ(model->statusMessage(), "剪贴板为空");
    // Text with no recognised draft goes into the batch field unchanged, its last line break
    // included.
    services->clipboard = "第一行\n第二行\n";
    model->detectClipboard();
    EXPECT_EQ(model->batchPasteText(), "第一行\n第二行\n");
    EXPECT_EQ(model->statusMessage(), "已填入批量导入框，每条中文词最多 10 字");
    // A recognised draft fills the single-word field instead. Its @emoji code is an internal
    // reading, so the reading field stays empty.
    services->clipboardDraft = ParsedUserWordDraft{"😀", "@emoji", ""};
    model->detectClipboard();
    EXPECT_EQ(model->newWordText(), "😀");
    EXPECT_EQ(model->newWordPinyin(), "");
    EXPECT_TRUE(model->statusMessage().starts_with("已识别剪贴板「😀」→ "));

    model->batchPasteText.set("   ");
    model->importBatch();
    services->settle();
    EXPECT_EQ(model->statusMessage(), "请每行填写一个中文词、表情或英数字组合，中文词最多 10 字");
    model->batchPasteText.set("你好\n世界");
    // The pasted lines must survive a failed import. The same text is then imported again without
    // the failure, which empties the field. The cycle count of one shows that neither the blank
    // import nor the failed one ran a sync.
    services->failures["batch"] = "写入失败";
    model->importBatch();
    services->settle();
    EXPECT_EQ(model->statusMessage(), "导入失败：写入失败");
    EXPECT_EQ(model->batchPasteText(), "你好\n世界");
    services->failures.clear();
    model->importBatch();
    services->settle();
    EXPECT_EQ(model->batchPasteText(), "");
    EXPECT_EQ(services->cycles, 1);

    services->clipboard.reset();
    // The draft set earlier is still there, but without clipboard text there is nothing to import.
    model->importClipboard();
    services->settle();
    EXPECT_EQ(model->statusMessage(), "剪贴板中没有可导入的中文词、表情或英数字组合");
}

TEST_F(SettingsViewModelTest, dictionaryEditsSyncOnSuccessAndNameTheirFailure) {
    struct Case {
        std::string failure;
        std::function<void()> act;
        std::string status;
    };
    const SyncableUserWord word("nihk", "你好", 3);
    // A pair is kept as a user word: the reading is the prefix followed by the previous word, here
    // 你好, and the text is the word that comes after it, 世界.
    const SyncableUserWord pair(std::string(SyncableUserWord::bigramPinyinPrefix) + "你好", "世界", 3);
    services->chosenFolder = "/tmp/old";
    const std::vector<Case> cases = {
        {"delete", [&] { model->deleteWord(word); }, "删除失败：出错了"},
        {"deleteBigram", [&] { model->deleteBigram(pair); }, "删除个人搭配失败：出错了"},
        {"clearBigrams", [&] { model->clearBigrams(); }, "清空个人搭配失败：出错了"},
        {"restore", [&] { model->restoreLegacyDictionary(); }, "恢复旧词库失败：出错了"},
    };
    // Runs each action twice, first with its failure set and then without. The failed run must
    // name its error and leave the cycle count alone; the good run must add exactly one cycle.
    for (const auto& c : cases) {
        services->failures = {{c.failure, "出错了"}};
        const int before = services->cycles;
        c.act();
        services->settle();
        EXPECT_EQ(model->statusMessage(), c.status);
        EXPECT_EQ(services->cycles, before);
        services->failures.clear();
        c.act();
        services->settle();
        EXPECT_EQ(services->cycles, before + 1) << c.failure;
    }
    // A pair entry without a previous word is left alone.
    services->log.clear();
    // The reading is the bare prefix, so no previous word can be taken from it and no service may
    // be called.
    model->deleteBigram(SyncableUserWord(SyncableUserWord::bigramPinyinPrefix, "世界", 1));
    services->settle();
    EXPECT_TRUE(services->log.empty());
}

TEST_F(SettingsViewModelTest, apiKeyIsTestedBeforeItIsSavedAndNeverShown) {
    model->saveAPIKey();
    model->testVoiceConnection();
    EXPECT_EQ(model->voiceTestStatus(), "请先填写 Gemini API Key");

    model->setAPIKeyInput("AIzaSecretKey123");
    // Saving is refused until this very input has passed a connection test.
    model->saveAPIKey();
    EXPECT_EQ(model->voiceTestStatus(), "请先点击「测试连接」验证该 API Key 后再保存");

    // A transport error that quotes the request must not put the key on screen.
    services->connectionFailure = "wss://example/ws?key=AIzaSecretKey123 refused (AIzaSecretKey123)";
    // The failure text holds the key twice, once as a query parameter and once on its own, so
    // hiding only the parameter would not be enough. The check below looks for the key anywhere in
    // the status.
    model->testVoiceConnection();
    EXPECT_TRUE(model->isTestingVoiceConnection());
    EXPECT_EQ(model->voiceTestStatus(), "正在测试连接…");
    services->settle();
    EXPECT_FALSE(model->isTestingVoiceConnection());
    EXPECT_TRUE(model->voiceTestStatus()->starts_with("连接失败："));
    EXPECT_EQ(model->voiceTestStatus()->find("AIzaSecretKey123"), std::string::npos) << *model->voiceTestStatus();
    EXPECT_FALSE(model->apiKeyField().storedKeyTestFailed);  // a new key's failure marks no stored key
    EXPECT_EQ(services->testTimeout, 8.0);

    services->connectionFailure.reset();
    model->testVoiceConnection();
    services->settle();
    EXPECT_EQ(model->voiceTestStatus(), "✓ 测试通过，请点击「保存」生效");
    model->saveAPIKey();
    EXPECT_EQ(model->voiceTestStatus(), "✓ 已保存至钥匙串");
    EXPECT_EQ(services->log.back(), "saveAPIKey local");
    EXPECT_TRUE(model->hasStoredAPIKey());

    // The stored key's failed test marks it.
    services->connectionFailure = "timeout";
    // Nothing was typed after the save, so the test falls back to the stored key. Only such a
    // failure may set storedKeyTestFailed.
    model->testVoiceConnection();
    services->settle();
    EXPECT_EQ(services->testedKeys.back(), "AIzaSecretKey123");
    EXPECT_TRUE(model->apiKeyField().storedKeyTestFailed);
    EXPECT_EQ(model->voiceTestStatus(), "连接失败：timeout");

    services->failures["deleteKey"] = "钥匙串被锁定";
    // A failed removal must still report the key as stored, since it is. After the successful one
    // the whole field state, the failure mark included, is back at its default.
    model->clearAPIKey();
    EXPECT_EQ(model->voiceTestStatus(), "清除失败：钥匙串被锁定");
    EXPECT_TRUE(model->hasStoredAPIKey());
    services->failures.clear();
    model->clearAPIKey();
    EXPECT_EQ(model->voiceTestStatus(), "已清除 API Key");
    EXPECT_EQ(model->apiKeyField(), VoiceAPIKeyFieldState());
}

TEST_F(SettingsViewModelTest, reloadReadsOnlyWhatTheTabShows) {
    services->clipboardDraft = ParsedUserWordDraft{"你好", "nihk", "ni'hao"};
    services->devices = {{"m", "麦克风", true}};
    model->reload();
    services->settle();
    // The general tab shows neither the clipboard preview nor the dictionary, so both stay unread
    // even though the fake has a draft ready.
    EXPECT_EQ(model->clipboardPreview(), std::nullopt);
    EXPECT_EQ(model->dictionary().index, nullptr);

    model->selectedTab.set(MacSettingsTab::dictionary);
    model->reload();
    services->settle();
    EXPECT_EQ(model->clipboardPreview(), services->clipboardDraft);
    EXPECT_EQ(model->dictionary().index, services->index);

    // Leaving the voice tab while its microphones load leaves the list as it was.
    model->selectedTab.set(MacSettingsTab::voice);
    model->reload();
    // The tab changes after the load was started and before its answer arrives in settle(). The
    // late answer must be dropped, so the list stays empty until the voice tab is reloaded.
    model->selectedTab.set(MacSettingsTab::general);
    services->settle();
    EXPECT_TRUE(model->availableMicrophones().empty());
    model->selectedTab.set(MacSettingsTab::voice);
    model->reload();
    services->settle();
    EXPECT_EQ(model->availableMicrophones(), services->devices);

    services->failures["index"] = "无法读取";
    model->selectedTab.set(MacSettingsTab::learning);
    model->reload();
    services->settle();
    EXPECT_EQ(model->statusMessage(), "读取词库失败：无法读取");

    // Closing the window lets go of the dictionary index and the clipboard preview, both loaded by
    // the dictionary tab's reload.
    model->windowWillClose();
    EXPECT_EQ(model->dictionary().index, nullptr);
    EXPECT_EQ(model->clipboardPreview(), std::nullopt);
}

TEST_F(SettingsViewModelTest, learningEditsPublishTheLedgerAndScheduleSync) {
    model->togglePinTerm("岚枢码");
    model->addManualRule("蓝书码", "岚枢码");
    // Read without settling: two edits have brought the fake's count to 2, so the model publishes
    // the ledger within the call. Each edit schedules its own sync.
    EXPECT_EQ(model->voiceLearningLedger().totalUtterancesProcessed, 2);
    EXPECT_EQ(services->log, (std::vector<std::string>{"togglePinTerm 岚枢码", "scheduleSync",
                                                       "addManualRule 蓝书码 岚枢码", "scheduleSync"}));
    // The ledger notice reloads the ledger on the main loop.
    services->ledger.totalUtterancesProcessed = 40;
    services->ledgerHandler();
    // Still the old count: the handler only queues the reload, and the new value of 40 arrives
    // when the loop runs.
    EXPECT_EQ(model->voiceLearningLedger().totalUtterancesProcessed, 2);
    loop->runUntilIdle();
    EXPECT_EQ(model->voiceLearningLedger().totalUtterancesProcessed, 40);

    VoiceLearnedTerm term;
    term.text = "岚枢码";
    model->promoteLearnedTerm(term);  // no reading: nothing
    services->settle();
    term.pinloomPinyin = "lfuumf";
    // With a reading the term goes to the same store step as a typed word, so the failure set here
    // is the one addWord meets, shown with a different text.
    services->failures["upsert"] = "写入失败";
    model->promoteLearnedTerm(term);
    services->settle();
    EXPECT_EQ(model->statusMessage(), "收录失败，写入失败");
}

TEST_F(SettingsViewModelTest, appLanguageMemoryAndMicrophone) {
    model->appLanguageMemoryEnabled.set(false);
    EXPECT_EQ(services->log, std::vector<std::string>{"appMemory off"});
    services->apps = {{"org.gnome.gedit", true, 2}, {"org.kde.kate", false, 1}};
    model->selectedTab.set(MacSettingsTab::overview);
    model->reload();
    services->settle();
    EXPECT_EQ(model->appLanguageEntries().size(), 2u);
    model->forgetApp("org.gnome.gedit");
    EXPECT_EQ(model->appLanguageEntries().size(), 1u);
    model->forgetAllApps();
    EXPECT_TRUE(model->appLanguageEntries().empty());

    services->log.clear();
    services->micGranted = false;
    // Access is already denied when it is asked for, so the model opens the system's privacy page;
    // the exact log shows it does nothing else through the services.
    services->micStatus = MicAuthStatus::denied;
    model->requestMicrophoneAccess();
    services->settle();
    EXPECT_EQ(model->micAuthStatus(), MicAuthStatus::denied);
    EXPECT_EQ(services->log,
              std::vector<std::string>{std::string("open ") + MacUserDictViewModel::microphonePrivacyURL});
}

TEST_F(SettingsViewModelTest, workFinishingAfterTheModelIsGoneChangesNothing) {
    model->syncNow();
    // The cycle is queued but has not run. It still runs in settle() and is counted, so its
    // completion has to notice that the model is gone instead of writing to it.
    model.reset();
    services->settle();  // no crash, nothing to write to
    EXPECT_EQ(services->cycles, 1);
}

TEST_F(SettingsViewModelTest, FuzzTypedWordsAndPastedTextNeverCrash) {
    // What the user types or pastes reaches the parsers as it is: random bytes, broken UTF-8,
    // emoji and Han mixed with letters.
    std::mt19937 random(20261231);
    // Besides whole characters the list has a byte that is never valid in UTF-8 and the first two
    // bytes of 你 without its third, so cut-off sequences turn up before letters, line breaks and
    // the end of the text.
    const std::vector<std::string> pieces = {"你", "好",   "😀",        "a", "B", "1",  " ",
                                             "\n", "\xff", "\xe4\xbd", "@", "é", "\t", "'"};
    for (int round = 0; round < 400; ++round) {
        auto text = [&] {
            std::string out;
            // Joins 0 to 11 parts, so empty input occurs too. About four in five come from the
            // list and the rest are single random bytes. The fixed seed gives the same texts on
            // each run, so a failing round can be repeated.
            const int length = int(random() % 12);
            for (int i = 0; i < length; ++i)
                out += random() % 5 ? pieces[random() % pieces.size()] : std::string(1, char(random() % 256));
            return out;
        };
        model->newWordText.set(text());
        model->newWordPinyin.set(text());
        model->addWord();
        services->clipboard = text();
        model->detectClipboard();
        model->importClipboard();
        model->batchPasteText.set(text());
        model->importBatch();
        model->setAPIKeyInput(text());
        model->testVoiceConnection();
        // All actions of a round are started before this, so their work is queued together and the
        // syncs they ask for overlap.
        services->settle();
    }
    // Beyond not crashing, the model must not be left stuck in a running cycle after the last
    // round.
    EXPECT_FALSE(model->isSyncing());
}

TEST(MacSettingsTabTest, titlesRoundTripAndNothingElseIsATab) {
    for (MacSettingsTab tab : allMacSettingsTabs) EXPECT_EQ(macSettingsTab(rawValue(tab)), tab);
    EXPECT_EQ(rawValue(MacSettingsTab::voice), "语音与 AI 编辑");
    // Titles must match exactly; a trailing space is not trimmed away.
    EXPECT_EQ(macSettingsTab("输入设置 "), std::nullopt);
    EXPECT_EQ(macSettingsTab(""), std::nullopt);
}

}  // namespace
}  // namespace pinloom::settings

// A page replaced by the root's observer goes with its own observers in the middle of a change: an
// observer removed during a change is not called afterwards.
TEST(PublishedField, anObserverRemovedDuringAChangeIsNotCalled) {
    pinloom::settings::Published<int> field(0);
    std::vector<std::string> calls;
    // Captured by reference because the first observer is registered before the second one's id
    // exists; the id is filled in below, before set() calls anyone.
    uint64_t later = 0;
    field.observe([&](const int&) {
        calls.push_back("first");
        field.removeObserver(later);
    });
    later = field.observe([&](const int&) { calls.push_back("removed"); });
    field.observe([&](const int& value) { calls.push_back("third " + std::to_string(value)); });
    field.set(1);
    // Observers are called in the order they were added. Removing the second from inside the first
    // must silence it without making the change skip the third.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third 1"}));
}

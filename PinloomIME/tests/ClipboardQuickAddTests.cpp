/*
 * Drives the clipboard quick-add manager with a simulated pasteboard and workspace and a
 * deterministic main loop, while a recording object stands where adds and sync cycles go. On the
 * automatic path a poll tick notices new pasteboard text, adds one word, runs a sync cycle, and
 * then reports through the toast and word-added callbacks. The explicit path, a direct call or the
 * shortcut key, sends its words as a batch instead. Nothing happens until a test advances or
 * drains the loop, so each step can be observed separately. The last tests check the
 * session-backed sync on its own and feed random text through both paths.
 */
#include "PinloomIME/controller/ClipboardQuickAddManager.h"
#include "PinloomIME/tests/ControllerRig.h"
#include "platform/Unicode.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <thread>

using namespace pinloom;

namespace {

using Calls = std::vector<std::string>;

// The sync side: records every add and cycle, and fails on request.
struct RecordingWordSync final : ClipboardWordSync {
    // Adds and cycles share one list, so comparing it also proves that the add came before the
    // cycle.
    Calls calls;
    // A failing call throws before it records anything, so a failed add or cycle leaves no entry
    // in the list.
    bool addFails = false;
    bool syncFails = false;
    // Handed back by each successful cycle. Tests change it to steer the ending of the toast; left
    // empty, it yields the "local only, cloud pending" ending.
    Report report;

    void upsertWord(const std::string& pinyin, const std::string& text, uint32_t countDelta) override {
        if (addFails) throw std::runtime_error("磁盘已满");
        calls.push_back("upsertWord " + pinyin + " " + text + " " + std::to_string(countDelta));
    }
    // Records the texts and the count but not the readings: one word 你好 with a count of 3 becomes
    // "upsertBatch 你好 3".
    void upsertBatch(const std::vector<ParsedUserWordDraft>& words, uint32_t countDelta) override {
        if (addFails) throw std::runtime_error("磁盘已满");
        std::string line = "upsertBatch";
        for (const auto& word : words) line += " " + word.text;
        calls.push_back(line + " " + std::to_string(countDelta));
    }
    Report synchronizeImmediately() override {
        if (syncFails) throw std::runtime_error("同步失败");
        calls.push_back("synchronizeImmediately");
        return report;
    }
};

// Member order matters. The manager is declared after the loop, pasteboard, workspace and defaults
// it is built from, so it is destroyed before them.
struct Clipboard : ::testing::Test {
    pinloom::testing::TempDir dir;
    // The comma expression redirects the user folders into the temporary directory before the
    // standard defaults are opened. The directory member must therefore stay declared above this
    // one.
    platform::UserDefaults defaults = (pinloom::testing::useUserFoldersIn(dir), platform::UserDefaults::standard());
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    platform::SimulatedPasteboard pasteboard;
    platform::SimulatedWorkspace workspace;
    std::shared_ptr<RecordingWordSync> sync = std::make_shared<RecordingWordSync>();
    std::unique_ptr<ClipboardQuickAddManager> manager;
    Calls toasts;
    // Each entry pairs the word's text with whether it was collected automatically.
    std::vector<std::pair<std::string, bool>> added;

    // The pasteboard is filled before the manager exists, so each test begins with text that was
    // there before monitoring and must not be collected.
    void SetUp() override {
        pasteboard.setString("已在剪贴板上");
        makeManager();
    }
    // The manager is built but not started; a test that needs polling calls start itself or goes
    // through collecting().
    void makeManager() {
        manager = std::make_unique<ClipboardQuickAddManager>(sync, *loop, pasteboard, workspace, defaults);
        manager->onStatusToast = [this](const std::string& text) { toasts.push_back(text); };
        manager->onWordAdded = [this](const ParsedUserWordDraft& word, bool automatic) {
            added.emplace_back(word.text, automatic);
        };
    }
    // Auto-collect on and monitoring, with the switch's own toast left out.
    void collecting() {
        defaults.setBoolean(ClipboardQuickAddManager::autoCollectKey, true);
        manager->start();
    }
    // Advancing by exactly one poll interval lets a running timer see the new text, and draining
    // the loop then finishes whatever that tick queued. While polling is off, the text simply
    // stays on the pasteboard.
    void copy(const std::string& text) {
        pasteboard.setString(text);
        loop->advance(ClipboardQuickAddManager::pollInterval);
        loop->runUntilIdle();
    }
    // Takes the expected code from the parser itself, so the tests hold no hand-written readings.
    // Text the parser rejects makes value() throw, which fails the test instead of comparing with
    // an empty code.
    static std::string codeOf(const std::string& text) {
        return ClipboardWordParser::parseSingleClipboardText(text, 1, 10, false).value().pinloomPinyin;
    }
};

}  // namespace

TEST_F(Clipboard, aCopiedWordIsAddedOnceAndSyncedAtOnce) {
    collecting();
    ASSERT_TRUE(manager->isPolling());
    loop->advance(3);
    EXPECT_TRUE(sync->calls.empty()) << "what was on the clipboard at start is never collected";

    copy("你好");
    const std::string code = codeOf("你好");
    // An automatic add uses the single-word call, not the batch one, with a count of 3, and is
    // followed directly by one cycle.
    EXPECT_EQ(sync->calls, (Calls{"upsertWord " + code + " 你好 3", "synchronizeImmediately"}));
    EXPECT_EQ(toasts, Calls{"✓ 复制收录「你好」→ " + code + "（本机已生效，云端待同步）"});
    EXPECT_EQ(added, (std::vector<std::pair<std::string, bool>>{{"你好", true}}));
    EXPECT_EQ(manager->latestClipboardDraft()->text, "你好");

    copy("你好");
    // The two entries are the add and the cycle of the first copy; a repeat would have made them
    // four.
    EXPECT_EQ(sync->calls.size(), 2u) << "copying it again adds nothing";

    // Naming an active channel changes the toast's ending from "pending" to "handed to cloud
    // sync".
    sync->report.activeChannels = {"icloud"};
    copy("中国人民");
    EXPECT_EQ(toasts.back(), "✓ 复制收录「中国人民」→ " + codeOf("中国人民") + "（已交给云端同步）");
    // The channel is still active here, so this shows that a cloud notice takes precedence over
    // the channel ending.
    sync->report.cloudNotice = "云端同步已关闭";
    copy("世界");
    EXPECT_EQ(toasts.back(), "✓ 复制收录「世界」→ " + codeOf("世界") + "（云端同步已关闭）");
}

TEST_F(Clipboard, onlyTwoToTenChineseCharactersAreCollected) {
    collecting();
    struct Case {
        std::string text;
        std::optional<std::string> draft;
    };
    // A draft and an automatic add follow different rules. 好 and hello still give a draft, which a
    // manual add can offer, yet neither is collected; eleven characters or two lines give no draft
    // either.
    const std::vector<Case> cases{
        {"好", "好"},
        {"hello", "hello"},
        {"一二三四五六七八九十一", std::nullopt},
        {"你好\n世界", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        copy(c.text);
        // The list is not cleared between cases, so an empty list here covers the earlier cases as
        // well.
        EXPECT_TRUE(sync->calls.empty());
        EXPECT_EQ(manager->latestClipboardDraft() ? std::optional(manager->latestClipboardDraft()->text) : std::nullopt,
                  c.draft);
    }
    pasteboard.setNonText();
    loop->advance(ClipboardQuickAddManager::pollInterval);
    EXPECT_FALSE(manager->latestClipboardDraft());
}

TEST_F(Clipboard, aFailedAddIsSilentAndALaterCopyTriesAgain) {
    collecting();
    // In the first round the add throws. In the second the add succeeds and the cycle throws, and
    // even then neither the toast nor the word-added callback may fire.
    for (const bool addFails : {true, false}) {
        sync->addFails = addFails;
        sync->syncFails = !addFails;
        copy("你好");
        EXPECT_TRUE(toasts.empty());
        EXPECT_TRUE(added.empty());
    }
    sync->syncFails = false;
    // The same text is copied a third time and now goes through, so a failed attempt must not mark
    // the word as already collected the way a successful one does.
    copy("你好");
    EXPECT_EQ(added.size(), 1u);
}

TEST_F(Clipboard, sleepPausesTheWatchAndWhatWasCopiedMeanwhileIsLeftAlone) {
    collecting();
    workspace.post(platform::Workspace::PowerEvent::willSleep);
    EXPECT_FALSE(manager->isPolling());
    // The helper still advances a full poll interval, so a timer left running during sleep would
    // have collected this word.
    copy("睡觉");
    workspace.post(platform::Workspace::PowerEvent::didWake);
    EXPECT_TRUE(manager->isPolling());
    // Gives the restarted timer time to run; the text copied during sleep is still on the
    // pasteboard and has to count as already seen.
    loop->advance(3);
    EXPECT_TRUE(sync->calls.empty()) << "a copy made during sleep is not collected";
    copy("醒来");
    EXPECT_EQ(sync->calls.size(), 2u);

    manager->stop();
    // Waking resumes polling only while monitoring is on. After stop(), the same event must not
    // bring the timer back.
    workspace.post(platform::Workspace::PowerEvent::didWake);
    EXPECT_FALSE(manager->isPolling()) << "stopped monitoring no longer hears the workspace";
}

TEST_F(Clipboard, theSwitchStopsAtOnceAndStartsOnlyWhileMonitoring) {
    // SetUp does not start the manager, so here the switch stores the setting and shows its toast
    // without creating a timer.
    manager->setAutoCollectEnabled(true);
    EXPECT_FALSE(manager->isPolling()) << "the runtime has not started monitoring";
    EXPECT_EQ(toasts, Calls{"已开启：复制 2–10 字中文词自动收录"});
    manager->start();
    EXPECT_TRUE(manager->isPolling());
    // The loop is not advanced before the switch goes off, so no poll has seen this text yet.
    // Turning the switch on again must treat it as old.
    pasteboard.setString("你好");
    manager->setAutoCollectEnabled(false);
    EXPECT_FALSE(manager->isPolling());
    EXPECT_EQ(toasts.back(), "已关闭剪贴板自动收录（仍可用 Ctrl+Alt+V 或菜单快速添加）");
    EXPECT_FALSE(defaults.boolean(ClipboardQuickAddManager::autoCollectKey));
    manager->setAutoCollectEnabled(true);
    loop->advance(3);
    EXPECT_TRUE(sync->calls.empty()) << "turning it on leaves what was already copied";

    // The setting turned off elsewhere stops the timer at its next tick.
    defaults.setBoolean(ClipboardQuickAddManager::autoCollectKey, false);
    loop->advance(ClipboardQuickAddManager::pollInterval);
    EXPECT_FALSE(manager->isPolling());
}

// With a background runner the add and its cycle run there, and what the user sees comes after,
// on the main loop; a manager gone by then shows nothing.
TEST_F(Clipboard, addsRunThroughTheBackgroundRunnerAndReportBackOnTheLoop) {
    // Holds each work and completion pair without running it, so the test decides when each half
    // runs and on which thread.
    std::vector<std::pair<std::function<void()>, std::function<void()>>> jobs;
    manager->runInBackground = [&](std::function<void()> work, std::function<void()> done) {
        jobs.emplace_back(std::move(work), std::move(done));
    };
    pasteboard.setString("你好");
    Calls shown;
    manager->quickAddFromClipboard(std::nullopt, [&](const std::string& text, auto, double) { shown.push_back(text); });
    loop->runUntilIdle();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(sync->calls.empty());
    // The work runs on a real second thread and is joined at once, so the recorded calls are not
    // read while they are being written.
    std::thread(jobs[0].first).join();
    EXPECT_EQ(sync->calls, (Calls{"upsertBatch 你好 3", "synchronizeImmediately"}));
    EXPECT_TRUE(shown.empty());
    // Only the completion half may show a status; here it runs on the test's thread, which plays
    // the part of the main loop.
    jobs[0].second();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].starts_with("✓ 已收录「你好」")) << shown[0];

    // 你好 is still on the pasteboard when monitoring starts. It must not be queued, because the
    // checks below expect 世界 to be the second job.
    collecting();
    copy("世界");
    ASSERT_EQ(jobs.size(), 2u);
    jobs[1].first();
    // Destroying the manager between the two halves means the completion has to notice that its
    // owner is gone rather than use it.
    manager.reset();
    jobs[1].second();
    EXPECT_EQ(toasts.size(), 1u) << "only the quick add's status reached the toasts";
}

TEST_F(Clipboard, theQuickAddKeyAddsTheWordsOfTheCopiedLines) {
    pinloom::testing::Rig r;
    // The fixture's manager is dropped and a new one is built on the rig's own loop, so the key
    // press and the work it queues run on the same loop.
    manager.reset();
    r.services->personalDictionary().clipboard =
        std::make_shared<ClipboardQuickAddManager>(sync, r.services->mainLoop(), pasteboard, workspace, defaults);
    // The comment line and the empty lines are skipped, so three lines of input give a batch of
    // one word.
    pasteboard.setString("你好\n# 一行注释\n\n");
    r.type("<Ctrl-Opt-v>");
    r.services->mainLoop().runUntilIdle();
    EXPECT_EQ(sync->calls, (Calls{"upsertBatch 你好 3", "synchronizeImmediately"}));
    const auto draft = ClipboardWordParser::parseSingleClipboardText("你好", 1, 10, true).value();
    EXPECT_EQ(r.services->log.back(), "toast \"✓ 已收录「你好」→ " + draft.displayReading() +
                                          "（本机已生效，云端待同步）\" at (100, 700, 0, 20) for 2.2 s");

    pasteboard.setString("你好\n世界");
    r.type("<Ctrl-Opt-v>");
    r.services->mainLoop().runUntilIdle();
    EXPECT_EQ(r.services->log.back(),
              "toast \"✓ 已批量收录 2 条词条（本机已生效，云端待同步）\" at (100, 700, 0, 20) for 2.2 s");

    // Nothing here can be collected, and the toast is checked without draining the loop. It stays
    // for 1.8 s, like the failure toast, while a success stays for 2.2 s.
    pasteboard.setString("#\n\n");
    r.type("<Ctrl-Opt-v>");
    EXPECT_EQ(r.services->log.back(),
              "toast \"剪贴板中没有可收录的中文词、表情或英数字组合\" at (100, 700, 0, 20) for 1.8 s");
    // An explicit add reports the exception's text to the user, unlike automatic collection, which
    // stays silent when it fails.
    sync->addFails = true;
    pasteboard.setString("你好");
    r.type("<Ctrl-Opt-v>");
    r.services->mainLoop().runUntilIdle();
    EXPECT_EQ(r.services->log.back(), "toast \"收录失败：磁盘已满\" at (100, 700, 0, 20) for 1.8 s");

    // The menu's title reads the clipboard's word.
    pasteboard.setString("中国");
    // Index 3 follows the mode item, the dictation item and a separator. The title already names
    // the new word although no poll has run since it was set.
    EXPECT_EQ(r.controller().menu().items[3].title,
              "从剪贴板添加「中国」(" +
                  ClipboardWordParser::parseSingleClipboardText("中国", 1, 10, true)->displayReading() + ")");
}

TEST(ClipboardWords, addedThroughTheSessionAsCommits) {
    pinloom::testing::FakeControllerSession session;
    // The sync asks a callable for the session, so the session can be absent, as in the last check
    // of this test.
    SessionClipboardWordSync sync([&] { return &session; });
    // A batch turns into one correction per word, in order. The reading with the apostrophe does
    // not appear in the recorded calls; the code and the text do.
    sync.upsertBatch({{"你好", "nihc", "ni'hao"}, {"😀", "@emoji", ""}}, 3);
    EXPECT_EQ(session.calls, (Calls{"applyCorrection nihc 你好 3", "applyCorrection @emoji 😀 3"}));
    EXPECT_TRUE(sync.synchronizeImmediately().activeChannels.empty());
    // With no session there is nowhere to put the word, so the add throws instead of dropping it
    // silently.
    SessionClipboardWordSync none([] { return static_cast<MacInputSession*>(nullptr); });
    EXPECT_THROW(none.upsertWord("nihc", "你好", 3), std::runtime_error);
}

TEST(ClipboardFuzz, anyCopiedTextIsCollectedOnlyAsAShortChineseWord) {
    pinloom::testing::TempDir dir;
    pinloom::testing::useUserFoldersIn(dir);
    auto defaults = platform::UserDefaults::standard();
    defaults.setBoolean(ClipboardQuickAddManager::autoCollectKey, true);
    auto loop = platform::MainLoop::deterministic();
    platform::SimulatedPasteboard pasteboard;
    platform::SimulatedWorkspace workspace;
    auto sync = std::make_shared<RecordingWordSync>();
    ClipboardQuickAddManager manager(sync, *loop, pasteboard, workspace, defaults);
    std::vector<std::string> collected;
    // The explicit adds in the loop below also report here, and they may accept emoji or Latin
    // text, so only automatic ones are kept for the length and script checks.
    manager.onWordAdded = [&](const ParsedUserWordDraft& word, bool automatic) {
        if (automatic) collected.push_back(word.text);
    };
    manager.start();
    // Mixes ordinary words with line breaks, comment and prefix marks, an invalid byte, a
    // truncated UTF-8 sequence, a joiner and a variation selector, so that random joins produce
    // malformed and borderline text.
    const std::vector<std::string> pieces{"你", "好",         "中国", "a",  "Z9",     "😀",
                                          "#",  "\n",         " ",    "\t", "\xFF",   "\xE4\xB8",
                                          "\0", "一二三四五", "@en:", "'",  "\u200D", "\uFE0F"};
    // The fixed seed makes each run produce the same texts, so a failure can be repeated.
    std::mt19937 random(2028);
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        // Joins zero to seven pieces, so an empty pasteboard text also occurs.
        for (int i = 0, n = int(random() % 8); i < n; ++i) text += pieces[random() % pieces.size()];
        pasteboard.setString(text);
        loop->advance(ClipboardQuickAddManager::pollInterval);
        loop->runUntilIdle();
        // Runs the explicit path on the same text, with no status callback, so that path also has
        // to survive malformed input.
        manager.quickAddFromClipboard(std::nullopt, {});
        loop->runUntilIdle();
    }
    for (const auto& word : collected) {
        EXPECT_TRUE(unicode::isAllIdeographic(word)) << word;
        // Length is counted in Unicode scalars, not bytes: 中国 counts as 2 although it takes 6
        // bytes in UTF-8.
        const auto length = unicode::scalarCount(word);
        EXPECT_GE(length, 2u);
        EXPECT_LE(length, 10u);
    }
}

// The settings window's services over a running input method's runtime in one process: the window's
// view model and the controllers' environment share the runtime's stores, so what the window changes is
// what the typing side sees at once, and what the typing side records shows in the window.
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomIME/ranking/LlamaLocalRankingModel.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeClipboardQuickAdd.h"
#include "PinloomIME/runtime/RuntimeControllerEnvironment.h"
#include "PinloomIME/runtime/RuntimeSyncManager.h"
#include "PinloomIME/settings/model/MacUserDictViewModel.h"
#include "PinloomIME/settings/ranking/QtRankingSettingsRow.h"
#include "PinloomIME/settings/tests/SettingsTabTestSupport.h"
#include "PinloomIME/settings/window/DesktopSettingsServices.h"
#include "PinloomIME/settings/window/RuntimeSettingsWindow.h"
#include "PinloomIME/tests/RuntimeTestSupport.h"
#include "local-ranking/model/MacRankingAsset.h"
#include "platform/HostServices.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "platform/tests/TestSupport.h"
#include "platform/tests/support/ProcessGroup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace pinloom::settings {
namespace {

using namespace std::chrono_literals;

class RuntimeSettingsServices : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::application();
        pinloom::testing::useUserFoldersIn(home);
        pinloom::testing::processRuntimeDirectory();
        RuntimeEnvironment env =
            pinloom::testing::quietRuntimeEnvironment(*loop, SharedStorageLocations((home.path / "shared").string()));
        // Change notices between processes only where a test asks for them.
        if (realNotices) env.observe = nullptr;
        // The input method's own dictionary sync on the shared folder; word sync stays off.
        env.syncManager = RuntimeSyncManager::standard(env.sharedLocations, std::make_shared<sync::NoVoiceLearning>(),
                                                       std::string(PinloomSharedIdentifiers::appGroupID));
        env.makeClipboardManager = [this](SyncManager&, MacWordSyncScheduler&) -> std::unique_ptr<ClipboardQuickAdd> {
            auto made = std::make_unique<RuntimeClipboardQuickAdd>(
                std::make_shared<RuntimeClipboardWordSync>(nullptr, runtime), *loop, pasteboard, workspace,
                [](const std::string&, std::optional<imk::Rect>, double) {}, threadPerJob(*loop));
            clipboard = made.get();
            return made;
        };
        // A model file that does not load, with re-ranking switched on.
        const MacRankingAsset asset = MacRankingAsset::defaultAsset(env.sharedLocations.baseDirectory());
        std::filesystem::create_directories(std::filesystem::path(asset.file).parent_path());
        std::ofstream(asset.file) << "not a model";
        platform::UserDefaults::standard().setBoolean(sentenceRankingKey, true);
        env.sentenceRanker = std::make_shared<MacSentenceRanker>(MacSentenceRanker::Dependencies{
            RankingExecutor::on(rankingQueue), nullptr, std::make_shared<LlamaLocalRankingModel>(asset), nullptr});
        runtime = runtimes.make(std::move(env));
        controllers = std::make_unique<RuntimeControllerEnvironment>(runtime, DesktopServices{});
        window = makeDesktopSettingsServices(runtimeSeams(*runtime));
        model = MacUserDictViewModel::make(window);
    }
    void TearDown() override {
        model.reset();
        window.reset();
        controllers.reset();
        runtime.reset();
        runtimes.waitUntilGone();
    }

    // Runs the loop until `done` was called (the window's background work posts back to it).
    void await(const std::function<void(MacUserDictViewModel::Done)>& action) {
        bool finished = false;
        action([&finished] { finished = true; });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            runtime->waitUntilSettled();
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(finished);
    }
    // Runs the loops until `condition` holds.
    bool eventually(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            runtime->waitUntilSettled();
            QApplication::processEvents();
            std::this_thread::sleep_for(2ms);
        }
        return condition();
    }
    std::unique_ptr<QtRankingSettingsRow> shownRankingRow() {
        auto row = std::make_unique<QtRankingSettingsRow>(window->rankingSettings(), QtRankingSettingsRow::Actions{});
        row->setAttribute(Qt::WA_DontShowOnScreen);
        row->show();
        EXPECT_TRUE(eventually([&] { return window->rankingSettings()->support().has_value(); }));
        return row;
    }
    static bool isLoadFailureText(const std::string& text) {
        return text == RankingError::description(RankingError::Case::invalidModel) ||
               text == RankingError::description(RankingError::Case::load);
    }
    void reloadOverview() {
        model->selectedTab.set(MacSettingsTab::overview);
        await([this](auto done) { model->reload(done); });
    }
    std::vector<std::string> listedApps() const {
        std::vector<std::string> apps;
        for (const auto& entry : model->appLanguageEntries()) apps.push_back(entry.bundleID);
        return apps;
    }
    // What the next start of the input method reads back.
    static std::vector<std::string> storedApps() {
        std::vector<std::string> apps;
        for (const auto& entry : AppLanguageMemoryStore(platform::UserDefaults::standard()).entriesByRecency())
            apps.push_back(entry.bundleID);
        return apps;
    }
    // A Shift toggle in an application: the controller records the new mode.
    void toggle(const std::string& app, bool english) {
        loop->advance(1);
        controllers->recordEnglishMode(app, english);
    }

    bool realNotices = false;
    pinloom::testing::TempDir home;
    platform::SerialQueue rankingQueue{"ranking.test"};
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<platform::SimulatedPasteboard> pasteboard = std::make_shared<platform::SimulatedPasteboard>();
    std::shared_ptr<platform::SimulatedWorkspace> workspace = std::make_shared<platform::SimulatedWorkspace>();
    pinloom::testing::MadeRuntimes runtimes;
    std::shared_ptr<PinloomIMKitRuntime> runtime;
    RuntimeClipboardQuickAdd* clipboard = nullptr;
    std::unique_ptr<RuntimeControllerEnvironment> controllers;
    std::shared_ptr<SettingsServices> window;
    std::shared_ptr<MacUserDictViewModel> model;
};

// The same, with the input method hearing what other processes announce.
class RuntimeSettingsServicesAcrossProcesses : public RuntimeSettingsServices {
protected:
    void SetUp() override {
        realNotices = true;
        RuntimeSettingsServices::SetUp();
    }
    // Runs a step of the settings program in a process of its own, with this process's user folders
    // and the runtime's shared folder; its exit status (-1 when it did not end in time).
    int inTheSettingsProgram(const std::string& step, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{
            (std::filesystem::path(PINLOOM_BINARY_DIR) / "bin/pinloom-settings-program-step").string(), step,
            runtime->sharedLocations().baseDirectory()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto [status, output] =
            pinloom::testing::runToEnd(argv, std::nullopt, home.path / "settings-program.log", 60);
        if (!output.empty()) std::fprintf(stderr, "%s", output.c_str());
        return status;
    }
    // The settings program flips the switch through its services, which have no runtime to reach.
    void switchInTheSettingsProgram(bool enabled) {
        ASSERT_EQ(inTheSettingsProgram("auto-collect", {enabled ? "on" : "off"}), 0);
    }
};

}  // namespace

TEST_F(RuntimeSettingsServicesAcrossProcesses,
       theAutoCollectSwitchOfTheSettingsProgramReachesTheRunningClipboardWatch) {
    runtime->start();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_FALSE(clipboard->manager().isPolling());

    ASSERT_NO_FATAL_FAILURE(switchInTheSettingsProgram(true));
    EXPECT_TRUE(eventually([&] { return clipboard->manager().isPolling(); })) << "collecting now, not after a restart";
    EXPECT_TRUE(controllers->personalDictionary().clipboardAutoCollectEnabled()) << "the input menu shows it on";

    ASSERT_NO_FATAL_FAILURE(switchInTheSettingsProgram(false));
    EXPECT_TRUE(eventually([&] { return !clipboard->manager().isPolling(); }));
}

// The settings program in its own process and the running input method edit one personal dictionary
// on one shared folder: neither loses the other's words, and each sees the other's.
TEST_F(RuntimeSettingsServicesAcrossProcesses, wordsAddedInTheSettingsProgramAndTheInputMethodAreAllKept) {
    model->selectedTab.set(MacSettingsTab::dictionary);
    auto addHere = [&](const std::string& text) {
        model->newWordText.set(text);
        await([this](auto done) { model->addWord(done); });
    };
    // The settings program's own dictionary sync on the same folder, as it starts it, adding `text`;
    // it exits 0 when it then lists every word of `expected`.
    auto addInTheSettingsProgram = [&](const std::string& text, const std::vector<std::string>& expected) {
        std::vector<std::string> arguments{text};
        arguments.insert(arguments.end(), expected.begin(), expected.end());
        EXPECT_EQ(inTheSettingsProgram("add-word", arguments), 0) << "the settings program lists every word";
    };
    auto listedHere = [&] {
        await([this](auto done) { model->reload(done); });
        return model->dictionary().index ? model->dictionary().index->existingWords() : std::set<std::string>{};
    };

    addHere("珀键输入");
    ASSERT_NO_FATAL_FAILURE(addInTheSettingsProgram("输入法", {"珀键输入", "输入法"}));
    // The input method's store has its own earlier view cached: it must take the other's word in.
    addHere("双拼");
    EXPECT_EQ(listedHere(), (std::set<std::string>{"珀键输入", "输入法", "双拼"}));
    ASSERT_NO_FATAL_FAILURE(addInTheSettingsProgram("词库", {"珀键输入", "输入法", "双拼", "词库"}));
    EXPECT_EQ(listedHere(), (std::set<std::string>{"珀键输入", "输入法", "双拼", "词库"}));
}

TEST_F(RuntimeSettingsServices, theWindowListsForgetsAndClearsTheApplicationsTheControllersRemember) {
    toggle("org.gnome.gedit", true);
    reloadOverview();
    EXPECT_EQ(listedApps(), (std::vector<std::string>{"org.gnome.gedit"}));

    // Remembered after the window first read the list: the next reload shows it.
    toggle("org.kde.kate", true);
    reloadOverview();
    EXPECT_EQ(listedApps(), (std::vector<std::string>{"org.kde.kate", "org.gnome.gedit"}));

    // Forgetting one: the controllers no longer restore it, and the next toggle elsewhere, which
    // writes the whole memory, does not bring it back.
    model->forgetApp("org.gnome.gedit");
    EXPECT_EQ(controllers->rememberedEnglishMode("org.gnome.gedit"), std::nullopt);
    toggle("org.kde.kate", false);
    EXPECT_EQ(storedApps(), (std::vector<std::string>{"org.kde.kate"}));
    reloadOverview();
    EXPECT_EQ(listedApps(), (std::vector<std::string>{"org.kde.kate"}));

    // Clearing all lasts past the next toggle and the next start.
    model->forgetAllApps();
    EXPECT_EQ(controllers->rememberedEnglishMode("org.kde.kate"), std::nullopt);
    toggle("org.mozilla.firefox", true);
    EXPECT_EQ(storedApps(), (std::vector<std::string>{"org.mozilla.firefox"}));

    // The window's switch is the one the controllers obey.
    model->appLanguageMemoryEnabled.set(false);
    EXPECT_EQ(controllers->rememberedEnglishMode("org.mozilla.firefox"), std::nullopt);
    model->appLanguageMemoryEnabled.set(true);
    EXPECT_EQ(controllers->rememberedEnglishMode("org.mozilla.firefox"), true);
}

TEST_F(RuntimeSettingsServices, theAutoCollectSwitchStartsAndStopsTheRunningClipboardWatch) {
    runtime->clipboardManager().start();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_FALSE(clipboard->manager().isPolling());

    model->setAutoCollectClipboard(true);
    EXPECT_TRUE(clipboard->manager().isPolling()) << "collecting from now on, not after a restart";
    EXPECT_TRUE(controllers->personalDictionary().clipboardAutoCollectEnabled())
        << "the input menu shows the same switch";
    EXPECT_TRUE(platform::UserDefaults::standard().boolean(ClipboardQuickAddManager::autoCollectKey));

    model->setAutoCollectClipboard(false);
    EXPECT_FALSE(clipboard->manager().isPolling());
    EXPECT_FALSE(controllers->personalDictionary().clipboardAutoCollectEnabled());
}

TEST_F(RuntimeSettingsServices, theDictionaryListKeepsItsModelThroughASyncThatChangedNothing) {
    model->selectedTab.set(MacSettingsTab::dictionary);
    model->newWordText.set("珀键输入");
    await([this](auto done) { model->addWord(done); });
    await([this](auto done) { model->syncNow(done); });
    await([this](auto done) { model->reload(done); });
    const auto listed = model->dictionary().index;
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->counts().words, 1);

    // A sync and a reload that change nothing keep the list's model, and so its place.
    await([this](auto done) { model->syncNow(done); });
    await([this](auto done) { model->reload(done); });
    EXPECT_EQ(model->dictionary().index, listed);

    model->newWordText.set("输入法");
    await([this](auto done) { model->addWord(done); });
    await([this](auto done) { model->reload(done); });
    ASSERT_NE(model->dictionary().index, listed);
    EXPECT_EQ(model->dictionary().index->counts().words, 2);
}

// The window is first opened after the controllers' preload failed.
TEST_F(RuntimeSettingsServices, aModelLoadThatFailedBeforeTheWindowOpenedShowsItsFailureAndOffersADownload) {
    controllers->sentenceRanking().preloadSentenceRanker();
    ASSERT_TRUE(eventually([&] { return runtime->rankingSettings()->modelError().has_value(); }));
    EXPECT_EQ(window->rankingSettings(), runtime->rankingSettings()) << "one ranking settings object";

    auto row = shownRankingRow();
    EXPECT_TRUE(isLoadFailureText(row->statusText().toStdString())) << row->statusText().toStdString();
    EXPECT_FALSE(row->downloadButton()->isHidden());
    EXPECT_EQ(row->downloadButton()->text().toStdString(), "重新下载");
    EXPECT_FALSE(row->removeButton()->isHidden());
}

TEST_F(RuntimeSettingsServices, aModelLoadThatFailsWhileTheWindowIsOpenShowsItsFailure) {
    auto row = shownRankingRow();
    EXPECT_EQ(row->statusText().toStdString(), "使用 Qwen3-0.6B · 仅在本机运行") << "nothing has failed yet";
    controllers->sentenceRanking().preloadSentenceRanker();
    ASSERT_TRUE(eventually([&] { return isLoadFailureText(row->statusText().toStdString()); }))
        << row->statusText().toStdString();
    EXPECT_EQ(row->downloadButton()->text().toStdString(), "重新下载");
    EXPECT_FALSE(row->downloadButton()->isHidden());
}

// The controllers drop a ranking whose settings changed while it ran: the revision they compare is
// the window's.
TEST_F(RuntimeSettingsServices, theControllersRankingRevisionCountsTheWindowsChanges) {
    EXPECT_EQ(controllers->sentenceRanking().rankingRevision(), 0);
    window->rankingSettings()->setEnabled(false);
    EXPECT_EQ(controllers->sentenceRanking().rankingRevision(), std::nullopt);
    window->rankingSettings()->setEnabled(true);
    EXPECT_EQ(controllers->sentenceRanking().rankingRevision(), 2);
    window->rankingSettings()->removeModel();
    EXPECT_EQ(controllers->sentenceRanking().rankingRevision(), 3);
}

// "刷新学习记录" and the history page's change callback share this path: the queue first, then the
// reload, so a correction just confirmed shows at once.
TEST_F(RuntimeSettingsServices, refreshingTheLearningRecordAppliesTheQueuedEventsBeforeItReloads) {
    runtime->voiceLearningStore().queue().append({VoiceLearningEvent::Correction{"陈光记", "晨光集", 100}}, false);
    // What the list shows when the refresh says it is done, before any later notice could reload it.
    VoiceLearningLedger shown;
    await([this, &shown](auto done) {
        model->refreshVoiceLearning([this, &shown, done] {
            shown = model->voiceLearningLedger();
            done();
        });
    });
    ASSERT_EQ(shown.corrections.count("陈光记"), 1u);
    EXPECT_EQ(shown.corrections.at("陈光记").correctedText, "晨光集");
}

}  // namespace pinloom::settings

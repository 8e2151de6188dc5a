/*
 * Checks the sentence ranking switch, status line and model download of MacRankingSettings, and
 * how the system model's state maps to a support case. The rig gives the settings and their ranker
 * one shared model file double and a deterministic main loop. A test changes the doubles, calls
 * reload or fires a captured download callback, runs the loop, and then reads the settings. The
 * shared system model is process-wide, so it is put in before a test and taken out after it.
 */
#include "PinloomCore/tests/StorageTestSupport.h"
#include "PinloomIME/ranking/MacRankingSettings.h"
#include "PinloomIME/ranking/SentenceRankingSupport.h"
#include "PinloomIME/tests/RankingModelDoubles.h"
#include "platform/PlatformError.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace pinloom;
using namespace pinloom::testing;

namespace {

// A system model whose answers are plain fields, so a test can change them between reloads.
// Language support needs both the flag and the exact identifier zh-Hans, and respond replies at
// once with no answer.
struct StateModel final : SystemLanguageModel {
    bool hasModel = true;
    Availability state = Availability::other;
    bool chinese = true;
    bool systemHasModel() const override { return hasModel; }
    Availability availability() const override { return state; }
    bool supportsLocale(std::string_view id) const override { return chinese && id == "zh-Hans"; }
    void respond(const Prompt&, const RankingCancellation&, Reply reply) override { reply(std::nullopt); }
};

using ModelFile = ScriptedModelFile;

// Transfers nothing: it keeps the callbacks and the token of the latest start, so the test decides
// when progress and completion arrive. A second start replaces what the first one left here.
struct ScriptedDownload {
    MacRankingSettings::Progress progress;
    RankingCancellation task;
    MacRankingSettings::DownloadDone done;
    int started = 0;
    // The returned function captures this, so the object must outlive the settings that hold the
    // function. In the rig it does, because settings is declared last and destroyed first.
    MacRankingSettings::Download function() {
        return [this](MacRankingSettings::Progress p, RankingCancellation t, MacRankingSettings::DownloadDone d) {
            ++started;
            progress = std::move(p);
            task = std::move(t);
            done = std::move(d);
        };
    }
};

struct SettingsRig : PrivateUserFolders {
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<StateModel> system = std::make_shared<StateModel>();
    std::shared_ptr<ModelFile> file = std::make_shared<ModelFile>();
    std::shared_ptr<MacSentenceRanker> ranker;
    ScriptedDownload download;
    int cancelledRankings = 0;
    std::shared_ptr<MacRankingSettings> settings;

    void SetUp() override {
        PrivateUserFolders::SetUp();
        SystemLanguageModel::setShared(system);
    }
    void TearDown() override { SystemLanguageModel::setShared(nullptr); }

    // Ranker and settings get the same file object, so one change to it reaches both. The tests
    // call this themselves, not SetUp, so that file state can be set first, as the removal test
    // does.
    std::shared_ptr<MacRankingSettings> make() {
        ranker = std::make_shared<MacSentenceRanker>(
            MacSentenceRanker::Dependencies{RankingExecutor::on(*loop), nullptr, file, nullptr});
        settings = MacRankingSettings::make(
            {loop.get(), ranker, file, nullptr, download.function(), [this] { ++cancelledRankings; }});
        return settings;
    }
    // The loop is run dry so that work the reload posts has taken effect before the test reads the
    // settings.
    void reload() {
        settings->reload();
        loop->runUntilIdle();
    }
};

}  // namespace

// The table also fixes which check wins: a missing model gives olderSystem even when the state
// says available, and an available model without Chinese gives unsupportedLanguage.
TEST(RankingSupport, systemModelStatesMapToTheirCases) {
    struct Case {
        bool hasModel;
        SystemLanguageModel::Availability state;
        bool chinese;
        SentenceRankingSupport expected;
    } cases[] = {
        {false, SystemLanguageModel::Availability::available, true, SentenceRankingSupport::olderSystem},
        {true, SystemLanguageModel::Availability::available, true, SentenceRankingSupport::available},
        {true, SystemLanguageModel::Availability::available, false, SentenceRankingSupport::unsupportedLanguage},
        {true, SystemLanguageModel::Availability::deviceNotEligible, true, SentenceRankingSupport::ineligible},
        {true, SystemLanguageModel::Availability::appleIntelligenceNotEnabled, true, SentenceRankingSupport::disabled},
        {true, SystemLanguageModel::Availability::modelNotReady, true, SentenceRankingSupport::preparing},
        {true, SystemLanguageModel::Availability::other, true, SentenceRankingSupport::unavailable},
    };
    EXPECT_EQ(currentSentenceRankingSupport(), SentenceRankingSupport::unavailable) << "no system model here";
    auto model = std::make_shared<StateModel>();
    SystemLanguageModel::setShared(model);
    // One model object is changed in place, so each call has to read its state anew.
    for (const auto& c : cases) {
        model->hasModel = c.hasModel;
        model->state = c.state;
        model->chinese = c.chinese;
        EXPECT_EQ(currentSentenceRankingSupport(), c.expected) << rawValue(c.expected);
        EXPECT_EQ(sentenceRankingSupportFromRawValue(rawValue(c.expected)), c.expected);
    }
    // No rig is used here, so the test has to remove the shared model itself.
    SystemLanguageModel::setShared(nullptr);
    // The raw value is the Chinese text, so the enumerator's name does not convert back.
    EXPECT_EQ(rawValue(SentenceRankingSupport::unavailable), "本机模型暂不可用");
    EXPECT_FALSE(sentenceRankingSupportFromRawValue("unavailable"));
}

using RankingSwitch = PrivateUserFolders;

// Only a stored boolean false turns ranking off. A missing value, the string NO and the integer 0
// all leave it on, so the check depends on the stored type and not just on a value that could be
// converted to false.
TEST_F(RankingSwitch, onUnlessABooleanSaysOff) {
    auto defaults = platform::UserDefaults::standard();
    EXPECT_TRUE(isSentenceRankingEnabled());
    defaults.setString(sentenceRankingKey, "NO");
    EXPECT_TRUE(isSentenceRankingEnabled());
    defaults.setInteger(sentenceRankingKey, 0);
    EXPECT_TRUE(isSentenceRankingEnabled());
    defaults.setBoolean(sentenceRankingKey, false);
    EXPECT_FALSE(isSentenceRankingEnabled());
}

using RankingSettings = SettingsRig;

TEST_F(RankingSettings, switchStoresAnnouncesAndRefreshes) {
    make();
    EXPECT_TRUE(settings->enabled());
    NoticeCounter notices{std::string(sentenceRankingDidChange)};
    // Ranking is on by default, so this sets the value it already has: the revision stays 0 and no
    // ranking is cancelled.
    settings->setEnabled(true);
    EXPECT_EQ(settings->revision(), 0);
    EXPECT_EQ(cancelledRankings, 0);
    EXPECT_FALSE(platform::UserDefaults::standard().object(sentenceRankingKey)) << "the same value writes nothing";

    int changes = 0;
    settings->observe([&] { ++changes; });
    settings->setEnabled(false);
    EXPECT_FALSE(isSentenceRankingEnabled());
    EXPECT_EQ(settings->revision(), 1);
    EXPECT_EQ(cancelledRankings, 1);
    // At least one change call is required; how many one switch brings is left open.
    EXPECT_GE(changes, 1);
    EXPECT_EQ(settings->statusText(), "已关闭");
    EXPECT_TRUE(notices.waitFor(1));
    // A new settings object starts from the stored switch.
    EXPECT_FALSE(MacRankingSettings::make({loop.get(), nullptr, file, nullptr, {}, {}})->enabled());
}

TEST_F(RankingSettings, statusLineFollowsTheFirstRuleThatApplies) {
    make();
    // Until the first reload the availability is unknown, and that state has a text of its own.
    EXPECT_EQ(settings->statusText(), "正在检查本机模型");
    struct Case {
        SystemLanguageModel::Availability state;
        bool hasModel;
        const char* text;
    } cases[] = {
        {SystemLanguageModel::Availability::other, true, "系统端侧模型暂不可用，下载 Qwen3 后可启用本地排序"},
        {SystemLanguageModel::Availability::other, false,
         "系统端侧模型需要 macOS 26 或更高版本，下载 Qwen3 后可启用本地排序"},
        {SystemLanguageModel::Availability::deviceNotEligible, true,
         "这台 Mac 当前无法使用 Apple 智能，下载 Qwen3 后可启用本地排序"},
        {SystemLanguageModel::Availability::appleIntelligenceNotEnabled, true,
         "Apple 智能未开启，下载 Qwen3 后可启用本地排序"},
        {SystemLanguageModel::Availability::modelNotReady, true, "系统正在准备端侧模型，下载 Qwen3 后可启用本地排序"},
        {SystemLanguageModel::Availability::available, true, "使用 系统端侧模型"},
    };
    for (const auto& c : cases) {
        system->state = c.state;
        system->hasModel = c.hasModel;
        reload();
        EXPECT_EQ(settings->statusText(), c.text);
    }
    // With the system model out of use, an existing file is enough for the Qwen3 text; no load has
    // been asked for here.
    system->state = SystemLanguageModel::Availability::other;
    file->exists = true;
    reload();
    EXPECT_EQ(settings->statusText(), "使用 Qwen3-0.6B · 仅在本机运行");
}

TEST_F(RankingSettings, downloadShowsGrowingProgressAndInstalls) {
    make();
    settings->download();
    EXPECT_EQ(download.started, 0) << "availability not known yet";
    system->state = SystemLanguageModel::Availability::available;
    reload();
    settings->download();
    EXPECT_EQ(download.started, 0) << "the system model serves";
    system->state = SystemLanguageModel::Availability::other;
    reload();

    settings->download();
    ASSERT_EQ(download.started, 1);
    // Progress is 0 right after the start, while an empty value means that no download is running.
    EXPECT_EQ(settings->progress(), 0);
    std::vector<std::string> shown;
    settings->observe([&] { shown.push_back(settings->statusText()); });
    // Four reports give three observer calls: the 5 after 10 is dropped, so the shown progress
    // does not go back, and 100 shows the verifying text instead of a percentage.
    for (int p : {10, 5, 30, 100}) {
        download.progress(p);
        loop->runUntilIdle();
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"正在下载 10%", "正在下载 30%", "正在校验模型"}));
    settings->download();
    EXPECT_EQ(download.started, 1) << "one download at a time";

    // The file is changed before done is called, because the end of the download is when the
    // settings find it installed and the ranker loads it.
    file->exists = true;
    file->opens = true;
    download.done(std::nullopt);
    loop->runUntilIdle();
    download.progress(40);
    loop->runUntilIdle();
    EXPECT_FALSE(settings->progress()) << "a late report is dropped";
    EXPECT_FALSE(settings->isDownloading());
    EXPECT_TRUE(settings->installed());
    EXPECT_EQ(settings->statusText(), "使用 Qwen3-0.6B · 仅在本机运行");
    EXPECT_TRUE(ranker->isLoaded()) << "the new file is loaded while the switch is on";
}

TEST_F(RankingSettings, failuresShowTheirTextButCancellationEndsQuietly) {
    make();
    // Without this reload the availability would be unknown, the download would not start and
    // download.done would still be empty.
    reload();
    settings->download();
    download.done("模型下载失败，请检查网络后重试");
    loop->runUntilIdle();
    EXPECT_EQ(settings->statusText(), "模型下载失败，请检查网络后重试");

    // Turning the switch off during a download cancels it without an error text.
    settings->download();
    ASSERT_EQ(download.started, 2);
    EXPECT_FALSE(settings->modelError()) << "a new download clears the old text";
    settings->setEnabled(false);
    EXPECT_TRUE(download.task.isCancelled());
    // A cancelled download still reports its end with a text. That text must be dropped, so
    // modelError stays empty while the progress is cleared.
    download.done("cancelled");
    loop->runUntilIdle();
    EXPECT_FALSE(settings->progress());
    EXPECT_FALSE(settings->modelError());
}

TEST_F(RankingSettings, removalKeepsTheFileStateWhenItFails) {
    file->exists = true;
    make();
    reload();
    // A failed removal leaves the file in place, so installed stays true beside the error text.
    // The retry that works clears both.
    file->removable = false;
    settings->removeModel();
    EXPECT_TRUE(settings->installed());
    EXPECT_EQ(settings->modelError(), "cannot remove the model: Permission denied");
    EXPECT_EQ(settings->revision(), 1);
    file->removable = true;
    settings->removeModel();
    EXPECT_FALSE(settings->installed());
    EXPECT_FALSE(settings->modelError());
    EXPECT_FALSE(file->exists);
}

TEST_F(RankingSettings, aFailedLoadShowsInTheStatusLine) {
    file->exists = true;  // but it cannot be opened
    make();
    reload();
    // The failure shows once a load is tried; the reload before it does not bring this text by
    // itself.
    ranker->load();
    loop->runUntilIdle();
    EXPECT_EQ(settings->statusText(), "无法加载模型，已保留普通候选排序");
}

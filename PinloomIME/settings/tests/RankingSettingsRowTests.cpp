// The on-device ranking row over real ranking settings with a scripted download and a model file
// held in memory: off, on without a model, downloading with its progress, downloaded, a load error,
// and the removal confirmed and declined.
#include "PinloomIME/ranking/MacRankingSettings.h"
#include "PinloomIME/settings/ranking/QtRankingSettingsRow.h"
#include "PinloomIME/settings/tests/SettingsTabTestSupport.h"
#include "PinloomIME/tests/RankingModelDoubles.h"
#include "platform/UserDefaults.h"
#include "platform/tests/TestSupport.h"

#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace pinloom::settings {
namespace {

using ModelFile = pinloom::testing::ScriptedModelFile;

// Plays the parts around the row: the test itself reports the download's progress and end, answers
// the removal question and decides whether the model file exists and opens. Clicks go through the
// row to real settings and a real ranker, whose work waits on a deterministic loop. A test
// therefore calls show first, and run after each step that posts work, before it reads the row.
struct RankingRow : ::testing::Test {
    pinloom::testing::TempDir home;
    // Declared ahead of the ranker and the settings, which are given this loop, so that it is
    // destroyed after them.
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<ModelFile> file = [] {
        auto file = std::make_shared<ModelFile>();
        file->opens = true;
        return file;
    }();
    std::shared_ptr<MacSentenceRanker> ranker;
    std::shared_ptr<MacRankingSettings> settings;
    MacRankingSettings::Progress progress;
    RankingCancellation task;
    MacRankingSettings::DownloadDone done;
    int downloads = 0;
    std::vector<std::string> opened;
    bool answer = false;
    int confirmations = 0;
    std::unique_ptr<QtRankingSettingsRow> row;

    void SetUp() override {
        testsupport::application();
        // Comes before the settings are made, so that the stored switch is read and written under
        // this test's own folder.
        pinloom::testing::useUserFoldersIn(home);
        pinloom::testing::processRuntimeDirectory();
        ranker = std::make_shared<MacSentenceRanker>(
            MacSentenceRanker::Dependencies{RankingExecutor::on(*loop), nullptr, file, nullptr});
        MacRankingSettings::Dependencies dependencies;
        dependencies.mainLoop = loop.get();
        dependencies.model = ranker;
        // The same file object the ranker loads from, so a change to it is seen by both.
        dependencies.localModel = file;
        // Downloads nothing: it keeps the callbacks and the cancellation token for the test to
        // use, and counts the calls.
        dependencies.download = [this](MacRankingSettings::Progress p, RankingCancellation t,
                                       MacRankingSettings::DownloadDone d) {
            ++downloads;
            progress = std::move(p);
            task = std::move(t);
            done = std::move(d);
        };
        settings = MacRankingSettings::make(std::move(dependencies));
        QtRankingSettingsRow::Actions actions;
        actions.openURL = [this](const std::string& url) { opened.push_back(url); };
        actions.confirmRemoval = [this](QWidget*) {
            ++confirmations;
            // Read at the moment of the question, so a test can change its answer between two
            // clicks.
            return answer;
        };
        row = std::make_unique<QtRankingSettingsRow>(settings, actions);
    }
    // The row goes first, while the settings and the loop it works with still exist.
    void TearDown() override { row.reset(); }
    void run() { loop->runUntilIdle(); }
    // Shows the row, which reads availability and the model file.
    void show() {
        row->setAttribute(Qt::WA_DontShowOnScreen);
        row->show();
        run();
    }
    // The controls under the switch that are shown, in order.
    std::vector<std::string> controls() const {
        std::vector<std::string> shown;
        if (row->showsProgress()) shown.push_back("progress " + std::to_string(row->progressValue()));
        // isHidden tells only whether the button itself was hidden, not whether its surroundings
        // are, hence the second condition.
        if (!row->cancelButton()->isHidden() && row->showsProgress()) shown.push_back("取消");
        for (QPushButton* button : {row->downloadButton(), row->licenceLink(), row->removeButton()})
            if (!button->isHidden()) shown.push_back(button->text().toStdString());
        return shown;
    }
};

const std::string unavailableText = "系统端侧模型暂不可用，下载 Qwen3 后可启用本地排序";

TEST_F(RankingRow, onWithoutAModelOffersTheDownloadAndOffOffersNothing) {
    show();  // nothing stored: the switch is on
    EXPECT_TRUE(row->toggle()->isChecked());
    EXPECT_EQ(row->statusText().toStdString(), unavailableText);
    EXPECT_EQ(controls(), (std::vector<std::string>{"下载 Qwen3-0.6B（639 MB）", "模型与许可"}));
    row->licenceLink()->click();
    EXPECT_EQ(opened, std::vector<std::string>{"https://huggingface.co/Qwen/Qwen3-0.6B-GGUF"});
    testsupport::writeScreenshot(*row, "ranking-row.png", 640, [this] { run(); });

    row->toggle()->click();
    EXPECT_FALSE(settings->enabled());
    // Compares with a stored false, since a missing value would mean the switch is on.
    EXPECT_EQ(platform::UserDefaults::standard().object(sentenceRankingKey), platform::DefaultsValue(false));
    EXPECT_EQ(row->statusText(), QStringLiteral("已关闭"));
    EXPECT_TRUE(controls().empty());
    row->toggle()->click();
    EXPECT_EQ(controls(), (std::vector<std::string>{"下载 Qwen3-0.6B（639 MB）", "模型与许可"}));
}

TEST_F(RankingRow, downloadShowsOnlyGrowingProgressThenTheInstalledModel) {
    show();
    row->downloadButton()->click();
    ASSERT_EQ(downloads, 1);
    EXPECT_EQ(controls(), (std::vector<std::string>{"progress 0", "取消"}));
    // The 5 comes after the 10 and must not be what stays; after the run the row shows 30.
    for (int percent : {10, 5, 30}) progress(percent);
    run();
    EXPECT_EQ(controls(), (std::vector<std::string>{"progress 30", "取消"}));
    EXPECT_EQ(row->statusText(), QStringLiteral("正在下载 30%"));
    // At 100 the row stops showing a percentage and says the model is being verified, as the
    // download has not reported its end yet.
    progress(100);
    run();
    EXPECT_EQ(row->statusText(), QStringLiteral("正在校验模型"));

    // The file has to exist before the end is reported, because the row then looks for it to show
    // the installed model.
    file->exists = true;
    done(std::nullopt);
    run();
    EXPECT_EQ(row->statusText(), QStringLiteral("使用 Qwen3-0.6B · 仅在本机运行"));
    EXPECT_EQ(controls(), std::vector<std::string>{"移除本地模型…"});
}

TEST_F(RankingRow, cancellingTheDownloadEndsQuietly) {
    show();
    row->downloadButton()->click();
    progress(40);
    run();
    row->cancelButton()->click();
    // Cancelling only marks the token; the download still has to report its end, which the test
    // does next.
    EXPECT_TRUE(task.isCancelled());
    done(std::string("下载已取消"));
    run();
    // The message passed to done does not appear: the row returns to the state it had before the
    // download.
    EXPECT_EQ(row->statusText().toStdString(), unavailableText);
    EXPECT_EQ(controls(), (std::vector<std::string>{"下载 Qwen3-0.6B（639 MB）", "模型与许可"}));
}

TEST_F(RankingRow, aModelThatFailsToLoadOffersRedownloadAndRemovalTogether) {
    file->exists = true;
    file->opens = false;
    show();
    // Nothing has tried to load the file yet, so it counts as installed and only removal is
    // offered.
    EXPECT_EQ(controls(), std::vector<std::string>{"移除本地模型…"});
    // The load is started on the ranker and not through the row, which has to learn of the failure
    // from the settings.
    ranker->load();
    run();
    EXPECT_EQ(row->statusText(), QStringLiteral("无法加载模型，已保留普通候选排序"));
    EXPECT_EQ(controls(), (std::vector<std::string>{"重新下载", "模型与许可", "移除本地模型…"}));
}

TEST_F(RankingRow, removalAsksFirstAndOnlyAYesRemovesTheFile) {
    file->exists = true;
    show();
    answer = false;
    row->removeButton()->click();
    EXPECT_EQ(confirmations, 1);
    // The question was asked, but a no leaves both the file and the row as they were.
    EXPECT_TRUE(file->exists);
    EXPECT_EQ(controls(), std::vector<std::string>{"移除本地模型…"});

    answer = true;
    row->removeButton()->click();
    // An earlier no is not remembered; each click asks again.
    EXPECT_EQ(confirmations, 2);
    EXPECT_FALSE(file->exists);
    EXPECT_EQ(controls(), (std::vector<std::string>{"下载 Qwen3-0.6B（639 MB）", "模型与许可"}));
}

}  // namespace
}  // namespace pinloom::settings

// The sentence ranking and the paragraph editing the controllers reach, each as one contract: the
// same cases run on the simulator's services and on the running input method's (the runtime's
// ranking settings, ranker and model file; a thread per job, the text service's key store and the
// desktop's progress bar).
#include "PinloomCore/tests/StorageTestSupport.h"
#include "PinloomIME/controller/ParagraphEditingService.h"
#include "PinloomIME/controller/SentenceRankingService.h"
#include "PinloomIME/ranking/MacRankingSettings.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeParagraphEditing.h"
#include "PinloomIME/runtime/RuntimeSentenceRanking.h"
#include "PinloomIME/tests/DictationTestDoubles.h"
#include "PinloomIME/tests/RuntimeTestSupport.h"
#include "PinloomVoice/paragraph/ParagraphEditError.h"
#include "local-ranking/model/MacRankingAsset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace pinloom::testing {
namespace {

using namespace std::chrono_literals;

class RuntimeRig : public PrivateUserFolders {
protected:
    void SetUp() override {
        PrivateUserFolders::SetUp();
        runtime = runtimes.make(quietRuntimeEnvironment(*loop, SharedStorageLocations((dir.path / "shared").string())));
    }
    void TearDown() override {
        runtime.reset();
        runtimes.waitUntilGone();
    }

    // Runs the main loop until `done` holds, for at most 10 s of real time.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            loop->runUntilIdle();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    MadeRuntimes runtimes;
    std::shared_ptr<PinloomIMKitRuntime> runtime;
};

// --- Sentence ranking ---------------------------------------------------------------------------

struct RankingPlayer {
    SentenceRankingService& ranking;
    // The user's switch, and a change that makes rankings already asked for stale.
    std::function<void(bool)> switchRanking;
    std::function<void()> newRevision;
    // The local model's file arrives.
    std::function<void()> placeModelFile;
    // Runs the main loop until `done` holds (bounded).
    std::function<bool(const std::function<bool()>&)> pumpUntil;
};

void checkRankingContract(const RankingPlayer& p) {
    p.switchRanking(true);
    const auto first = p.ranking.rankingRevision();
    ASSERT_TRUE(first);
    p.newRevision();
    const auto second = p.ranking.rankingRevision();
    ASSERT_TRUE(second);
    EXPECT_GT(*second, *first);
    p.switchRanking(false);
    EXPECT_EQ(p.ranking.rankingRevision(), std::nullopt) << "no revision while the switch is off";
    p.switchRanking(true);
    EXPECT_TRUE(p.ranking.rankingRevision());

    EXPECT_FALSE(p.ranking.localRankingModelExists());
    p.placeModelFile();
    EXPECT_TRUE(p.ranking.localRankingModelExists());

    // Steps posted to the executor run, a delayed one not before its time has passed, nothing of a
    // cancelled one.
    const auto executor = p.ranking.rankingExecutor();
    ASSERT_NE(executor, nullptr);
    EXPECT_EQ(p.ranking.rankingExecutor(), executor) << "one executor for every ranking";
    std::atomic<int> ran{0}, cancelledRan{0};
    executor->post([&] { ++ran; });
    auto cancel = executor->postAfter(0.01, [&] { ++cancelledRan; });
    cancel();
    executor->postAfter(0.02, [&] { ++ran; });
    EXPECT_TRUE(p.pumpUntil([&] { return ran == 2; }));
    EXPECT_EQ(cancelledRan, 0);

    // Without a model that can answer (the file above is no model), a ranking has no answer, on
    // whatever thread it comes.
    auto answer = std::make_shared<std::promise<RankingAnswer>>();
    auto future = answer->get_future();
    p.ranking.rankSentence(SentenceRankingRequest::make(std::string("今天"), {}, {"你好", "拟好"}, {}, false),
                           RankingCancellation::make(), [answer](RankingAnswer a) { answer->set_value(a); });
    ASSERT_TRUE(p.pumpUntil([&] { return future.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(future.get(), std::nullopt);
}

TEST(SentenceRankingContract, theSimulators) {
    const auto loop = platform::MainLoop::deterministic();
    ScriptedSentenceRanking ranking(*loop);
    checkRankingContract({ranking,
                          [&](bool on) {
                              if (!on) ranking.revision.reset();
                              else if (!ranking.revision) ranking.revision = 0;
                          },
                          [&] { ranking.revision = ranking.revision.value_or(0) + 1; },
                          [&] { ranking.localModelFile = true; },
                          [&](const std::function<bool()>& done) {
                              for (int i = 0; i < 100 && !done(); ++i) loop->advance(0.01);
                              return done();
                          }});
}

class SentenceRankingContractOnTheRuntime : public RuntimeRig {};

TEST_F(SentenceRankingContractOnTheRuntime, theRankingSettingsRankerAndModelFileOfTheRuntime) {
    RuntimeSentenceRanking ranking(*runtime);
    checkRankingContract({ranking, [&](bool on) { runtime->rankingSettings()->setEnabled(on); },
                          [&] { runtime->rankingSettings()->refresh(); },
                          [&] {
                              const auto asset =
                                  MacRankingAsset::defaultAsset(runtime->sharedLocations().baseDirectory());
                              std::filesystem::create_directories(std::filesystem::path(asset.file).parent_path());
                              std::ofstream(asset.file) << "not a model";
                          },
                          [&](const std::function<bool()>& done) { return pumpUntil(done); }});
}

// --- Paragraph editing --------------------------------------------------------------------------

struct ParagraphPlayer {
    ParagraphEditingService& editing;
    // The progress bar as a person sees it: "show <title> at <x>,<y>" and "hide".
    std::function<std::vector<std::string>()> progress;
    std::function<bool(const std::function<bool()>&)> pumpUntil;
};

void checkParagraphContract(const ParagraphPlayer& p) {
    // The work runs first, then its completion on the main loop's thread.
    std::vector<std::string> order;
    std::mutex mutex;
    std::atomic<bool> finished{false};
    const auto mainThread = std::this_thread::get_id();
    std::thread::id doneThread;
    p.editing.runInBackground(
        [&] {
            std::lock_guard lock(mutex);
            order.push_back("work");
        },
        [&] {
            {
                std::lock_guard lock(mutex);
                order.push_back("done");
            }
            doneThread = std::this_thread::get_id();
            finished = true;
        });
    ASSERT_TRUE(p.pumpUntil([&] { return finished.load(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"work", "done"}));
    EXPECT_EQ(doneThread, mainThread);

    // No editor that can answer (no key stored): the edit fails with the editor's own error, before
    // any traffic.
    const EditParagraph paragraph("今天天气很好");
    EXPECT_THROW(p.editing.editParagraph(paragraph, CandidateAIAction::polish, {}), ParagraphEditError);

    p.editing.showParagraphProgress("正在润色…", {300, 400, 2, 18});
    p.editing.hideParagraphProgress();
    EXPECT_EQ(p.progress(), (std::vector<std::string>{"show 正在润色… at 300,400", "hide"}));
}

TEST(ParagraphEditingContract, theSimulators) {
    const auto loop = platform::MainLoop::deterministic();
    std::vector<std::string> log;
    ScriptedParagraphEditing editing(*loop, log);
    checkParagraphContract({editing,
                            [&] {
                                std::vector<std::string> shown;
                                for (const auto& line : log) {
                                    if (line == "showParagraphProgress \"正在润色…\" at (300, 400, 2, 18)")
                                        shown.push_back("show 正在润色… at 300,400");
                                    else if (line == "hideParagraphProgress") shown.push_back("hide");
                                }
                                return shown;
                            },
                            [&](const std::function<bool()>& done) {
                                loop->runUntilIdle();
                                return done();
                            }});
}

class ParagraphEditingContractOnTheRuntime : public RuntimeRig {};

TEST_F(ParagraphEditingContractOnTheRuntime, aThreadPerJobTheTextServiceAndTheDesktopsProgressBar) {
    std::vector<std::string> shown;
    RuntimeParagraphEditing::Progress bar;
    bar.show = [&](const std::string& title, const imk::Rect& near) {
        shown.push_back("show " + title + " at " + std::to_string(int(near.x)) + "," + std::to_string(int(near.y)));
    };
    bar.hide = [&] { shown.push_back("hide"); };
    VoiceSecretStore keys;
    keys.keychain = std::make_shared<OneKeyKeychain>();
    RuntimeParagraphEditing editing(*loop, std::move(bar), keys);
    checkParagraphContract(
        {editing, [&] { return shown; }, [&](const std::function<bool()>& done) { return pumpUntil(done); }});
}

}  // namespace
}  // namespace pinloom::testing

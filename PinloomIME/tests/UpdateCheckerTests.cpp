/*
 * Runs the update checker against a hand-set clock, a deterministic loop, a feed held in a string
 * and scripted alert answers. A check fetches the feed through the background hook and its result
 * is handled on the loop; the tests then compare status, timers, alerts and stored defaults. After
 * a request the loop must run until idle, and a timer fires only once a test advances the time.
 * Calling make() again acts as a relaunch, because the defaults outlive the checker.
 */
#include "PinloomIME/updates/RuntimeUpdateChecker.h"
#include "PinloomUpdates/checker/MacUpdateChecker.h"
#include "PinloomUpdates/tests/UpdateTestSupport.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pinloom {
namespace {

using S = MacUpdateCheckerStatus;

using testing::feedText;

// A checker on the virtual clock whose background work runs at once and whose feed is a set text.
struct UpdateCheck : ::testing::Test {
    testing::TempDir dir;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(1'800'000'000.0);
    // The checker gets this loop as a raw pointer. The loop is declared before the checker, so it
    // is destroyed after the fixture's reference to the checker is released.
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic(clock);
    std::shared_ptr<testing::ScriptedAlertPresenter> alerts = std::make_shared<testing::ScriptedAlertPresenter>();
    // The comma expression redirects the user folders into `dir` before the standard defaults are
    // obtained. This needs `dir` to be declared earlier, and it keeps one test's stored values
    // away from the next.
    platform::UserDefaults defaults = (testing::useUserFoldersIn(dir), platform::UserDefaults::standard());
    std::string feed = feedText("1.4.3", 60);
    bool feedFails = false;
    int fetches = 0;
    std::vector<std::string> opened;
    // Work collected while holdBackground is set; a test runs it by hand to decide when a fetch
    // finishes.
    std::vector<std::function<void()>> heldWork;
    bool holdBackground = false;
    std::shared_ptr<MacUpdateChecker> checker;

    // Builds a checker for the given host version and replaces the previous one. Whatever should
    // be restored from the defaults has to be written before this call.
    std::shared_ptr<MacUpdateChecker> make(std::string hostVersion = "1.4.2", int64_t hostBuild = 57) {
        MacUpdateCheckerEnvironment env;
        env.loop = loop.get();
        env.defaults = defaults;
        env.hostVersion = std::move(hostVersion);
        env.hostBuild = hostBuild;
        env.runningOSVersion = "14.5.0";
        env.alerts = alerts;
        env.openURL = [this](const std::string& url) { opened.push_back(url); };
        env.fetchFeed = [this](const std::string&) {
            // Counted before the failure switch is looked at, so failed attempts are included in
            // `fetches`.
            ++fetches;
            if (feedFails) throw MacUpdateError::unsuccessfulResponse();
            return std::vector<uint8_t>(feed.begin(), feed.end());
        };
        env.runInBackground = [this](std::function<void()> work) {
            if (holdBackground) heldWork.push_back(std::move(work));
            else work();
        };
        checker = std::make_shared<MacUpdateChecker>(std::move(env));
        return checker;
    }
    // A check, with the loop run until its result has been handled.
    void check(bool userInitiated) {
        checker->checkForUpdates(userInitiated);
        loop->runUntilIdle();
    }
    void wake() {
        checker->handleWake();
        loop->runUntilIdle();
    }
    void advance(double seconds) {
        // The wall clock moves first, so a timer that fires while the loop advances already sees
        // the later time.
        clock->setWall(clock->wallSeconds() + seconds);
        loop->advance(seconds);
    }
};

TEST_F(UpdateCheck, firstLaunchChecksSixSecondsAfterStart) {
    make();
    EXPECT_TRUE(checker->isDailyAutoCheckEnabled());
    EXPECT_EQ(checker->status(), S::Value(S::idle{}));
    EXPECT_FALSE(checker->pendingTimer()) << "no timer before start";
    checker->start();
    checker->start();
    ASSERT_TRUE(checker->pendingTimer());
    EXPECT_EQ(checker->pendingTimer()->delay, 6.0);
    EXPECT_EQ(checker->pendingTimer()->tolerance, 0.0);
    // 5.9 seconds stay just short of the six-second delay, and 0.2 more pass it. A second timer
    // from the repeated start would show up as a second fetch.
    advance(5.9);
    EXPECT_EQ(fetches, 0);
    advance(0.2);
    EXPECT_EQ(fetches, 1) << "two starts arm one timer";
    EXPECT_EQ(checker->status(), S::Value(S::updateAvailable{*checker->latestRelease()}));
    EXPECT_EQ(checker->pendingTimer()->delay, 86400);
    EXPECT_EQ(checker->pendingTimer()->tolerance, 600);
}

TEST_F(UpdateCheck, nextCheckFollowsTheLastSuccess) {
    // The delay is what remains of 86400 seconds since the last success: 86400 - 36000 = 50400.
    // With 86390 seconds gone only 10 remain, which is raised to 60. A last success in the future,
    // here by an hour, counts as due and gets the six-second start delay. The tolerances fit a
    // tenth of the delay capped at 600, with none for the start delay.
    struct Case {
        double ago, delay, tolerance;
    } cases[] = {{36000, 50400, 600}, {86390, 60, 6}, {-3600, 6, 0}};
    for (const Case& c : cases) {
        defaults.setNumber(MacUpdateChecker::lastCheckedAtKey, clock->wallSeconds() - c.ago);
        make();
        checker->start();
        ASSERT_TRUE(checker->pendingTimer()) << c.ago;
        EXPECT_EQ(checker->pendingTimer()->delay, c.delay) << c.ago;
        EXPECT_NEAR(checker->pendingTimer()->tolerance, c.tolerance, 1e-9) << c.ago;
    }
}

TEST_F(UpdateCheck, failedChecksRetryEveryMinuteAndKeepTheCache) {
    // The cache holds the feed's own bytes, so a new checker can offer the release before it has
    // fetched anything.
    defaults.setData(MacUpdateChecker::cachedReleaseKey, std::vector<uint8_t>(feed.begin(), feed.end()));
    make();
    ASSERT_TRUE(checker->latestRelease());
    EXPECT_EQ(checker->status(), S::Value(S::updateAvailable{*checker->latestRelease()})) << "restored from the cache";
    feedFails = true;
    checker->start();
    advance(6);
    EXPECT_EQ(checker->status(), S::Value(S::failed{"无法从官网获取更新信息"}));
    EXPECT_EQ(checker->statusText(), "更新检查失败：无法从官网获取更新信息");
    EXPECT_TRUE(checker->latestRelease());
    // A failure records no check time; otherwise the next check would be a day away instead of a
    // minute.
    EXPECT_FALSE(checker->lastCheckedAt());
    EXPECT_TRUE(alerts->shown.empty()) << "automatic checks show no failure alert";
    advance(60);
    EXPECT_EQ(fetches, 2);
    feedFails = false;
    advance(60);
    EXPECT_EQ(fetches, 3);
    EXPECT_EQ(checker->pendingTimer()->delay, 86400);
}

TEST_F(UpdateCheck, wakeChecksAtOnceOnlyWhenDue) {
    make();
    wake();
    EXPECT_EQ(fetches, 0) << "nothing before start";
    checker->start();
    // Nothing has succeeded yet, so waking checks immediately without waiting for the six-second
    // timer.
    wake();
    EXPECT_EQ(fetches, 1);
    wake();
    EXPECT_EQ(fetches, 1) << "not due again";
    // The recorded success now lies two hours in the future. That counts as due; otherwise checks
    // would stop until the clock caught up.
    clock->setWall(clock->wallSeconds() - 7200);  // the clock went back
    wake();
    EXPECT_EQ(fetches, 2);
}

TEST_F(UpdateCheck, dailySwitchCancelsAndReArms) {
    make();
    checker->setDailyAutoCheckEnabled(true);
    EXPECT_FALSE(checker->pendingTimer()) << "switching on before start creates no timer";
    checker->start();
    checker->setDailyAutoCheckEnabled(false);
    EXPECT_FALSE(checker->pendingTimer());
    EXPECT_FALSE(defaults.boolean(MacUpdateChecker::dailyAutoCheckKey));
    advance(100);
    EXPECT_EQ(fetches, 0);
    checker->setDailyAutoCheckEnabled(true);
    // No check has succeeded, so one is due, yet the delay is the 60-second minimum and not the
    // six seconds used at start.
    EXPECT_EQ(checker->pendingTimer()->delay, 60) << "switching on never checks at once";
    make();
    EXPECT_TRUE(checker->isDailyAutoCheckEnabled());
}

TEST_F(UpdateCheck, concurrentRequestsShareOneFetch) {
    make();
    checker->start();
    // Holding the work keeps the first fetch unfinished, so the second request arrives while it
    // runs and has to join it.
    holdBackground = true;
    bool wakeDone = false, menuDone = false;
    checker->checkForUpdates(false, [&] { wakeDone = true; });
    checker->checkForUpdates(true, [&] { menuDone = true; });
    EXPECT_EQ(checker->status(), S::Value(S::checking{}));
    EXPECT_TRUE(checker->isChecking());
    ASSERT_EQ(heldWork.size(), 1u);
    // Running the one held job serves both requests: each completion is called once the loop has
    // handled the result.
    heldWork[0]();
    loop->runUntilIdle();
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(wakeDone && menuDone);
    EXPECT_FALSE(checker->isChecking());
    // The automatic check prompts once; the joined user request then shows the result alert.
    ASSERT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(alerts->titles()[1], "发现珀键新版本 v1.4.3 (60)");
}

TEST_F(UpdateCheck, modalAlertKeepsTheCheckRunning) {
    make();
    checker->start();
    // The presenter now leaves the alert open until answer() is called, so the check is still in
    // progress when the second one is requested and no second fetch starts.
    alerts->hold = true;
    check(false);
    EXPECT_TRUE(checker->isChecking()) << "until the prompt is answered";
    check(false);
    EXPECT_EQ(fetches, 1);
    alerts->answer(-1);
    EXPECT_FALSE(checker->isChecking());
    EXPECT_FALSE(defaults.string(MacUpdateChecker::skippedVersionKey)) << "closing the window skips nothing";
}

TEST_F(UpdateCheck, releaseNotesOfOnlyWhiteSpaceFallBackAndOthersAreTrimmed) {
    // The ideographic space U+3000 counts as white space here. Notes made of nothing else give the
    // standard text, while in other notes only the ends are trimmed.
    const std::pair<std::string, std::string> cases[] = {
        {"\u3000\u3000\n\u3000", "包含体验优化与问题修复，已通过珀键 Ed25519 发布密钥签名与公证。"},
        {"\u3000 修复了候选排序。\u3000\n", "修复了候选排序。"},
    };
    for (const auto& [notes, shown] : cases) {
        // Starting from a valid feed and changing one field makes the notes the only difference
        // between the cases.
        auto fields = nlohmann::json::parse(feedText("1.4.3", 60));
        fields["releaseNotes"] = notes;
        feed = fields.dump();
        make();
        alerts->shown.clear();
        alerts->answers = {2};
        // The check is made as a user request because the defaults persist between passes, and an
        // automatic prompt for the same release would be held back on the second pass.
        check(true);
        ASSERT_FALSE(alerts->shown.empty());
        const std::string& text = alerts->shown[0].informativeText;
        EXPECT_EQ(text.substr(text.find("更新内容：\n") + std::string("更新内容：\n").size()), shown) << notes;
    }
}

TEST_F(UpdateCheck, automaticPromptsAreRationed) {
    make();
    // Answers are indexes into the alert's buttons: 0 downloads, 1 opens the website, 2 postpones
    // and 3 skips this version.
    alerts->answers = {2};  // not started: no timer checks in between
    check(false);
    ASSERT_EQ(alerts->shown.size(), 1u);
    const UpdateAlert& a = alerts->shown[0];
    EXPECT_EQ(a.messageText, "发现珀键新版本 v1.4.3 (60)");
    EXPECT_EQ(a.informativeText,
              "当前版本：v1.4.2 (57)\n更新大小：12.0 MB（已公证 + SHA-256 校验）\n\n更新内容：\n"
              "包含体验优化与问题修复，已通过珀键 Ed25519 发布密钥签名与公证。");
    EXPECT_EQ(a.buttons, (std::vector<std::string>{"立即下载并更新", "前往官网下载", "稍后提醒", "忽略此版本"}));
    EXPECT_EQ(defaults.string(MacUpdateChecker::lastPromptedVersionKey), "1.4.3 (60)");

    advance(3600);
    check(false);
    EXPECT_EQ(alerts->shown.size(), 1u) << "not again within a day";
    // The prompt is now 3600 + 86400 = 90000 seconds old, more than a day, so the same release may
    // be offered again.
    advance(86400);
    alerts->answers = {3};
    check(false);
    EXPECT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(defaults.string(MacUpdateChecker::skippedVersionKey), "1.4.3 (60)");
    advance(2 * 86400);
    check(false);
    EXPECT_EQ(alerts->shown.size(), 2u) << "skipped for good";
    // A user's request passes over both the skipped version and the daily limit. Answer 1 then
    // opens the product page.
    alerts->answers = {1};
    check(true);
    EXPECT_EQ(alerts->shown.size(), 3u) << "a user's check still offers it";
    EXPECT_EQ(opened, std::vector<std::string>{MacUpdateRelease::canonicalProductURL()});
    EXPECT_EQ(checker->status(), S::Value(S::updateAvailable{*checker->latestRelease()}));
    // The skipped and last prompted releases are stored as version with build, so 1.4.3 (61)
    // matches neither and does not wait out the day.
    feed = feedText("1.4.3", 61);
    check(false);
    EXPECT_EQ(alerts->shown.size(), 4u) << "a new build is offered at once";
}

TEST_F(UpdateCheck, promptedTimeInTheFutureHoldsThePrompt) {
    make();
    defaults.setString(MacUpdateChecker::lastPromptedVersionKey, "1.4.3 (60)");
    defaults.setNumber(MacUpdateChecker::lastPromptedAtKey, clock->wallSeconds() + 1000);
    auto release = MacUpdateRelease::validated(std::vector<uint8_t>(feed.begin(), feed.end()));
    EXPECT_FALSE(checker->shouldPrompt(release, clock->wallSeconds()));
    // The day is counted from the stored time even when that lies ahead. The prompt is held at
    // 86399 seconds after it and allowed at exactly 86400.
    EXPECT_FALSE(checker->shouldPrompt(release, clock->wallSeconds() + 1000 + 86399));
    EXPECT_TRUE(checker->shouldPrompt(release, clock->wallSeconds() + 1000 + 86400));
    // A stored value that is not a number counts as no earlier prompt, so it cannot block prompts.
    defaults.setString(MacUpdateChecker::lastPromptedAtKey, "yesterday");
    EXPECT_TRUE(checker->shouldPrompt(release, clock->wallSeconds()));
}

TEST_F(UpdateCheck, newerSystemNeededIsReportedOnlyOnRequest) {
    // The third argument is the lowest system version the release accepts; 15.1 is above the
    // fixture's 14.5.0.
    feed = feedText("1.5.0", 70, "15.1");
    make();
    checker->start();
    check(false);
    EXPECT_TRUE(alerts->shown.empty());
    // The release is known and named in the status text, but it is not available because this
    // system cannot run it.
    EXPECT_FALSE(checker->availableRelease());
    EXPECT_EQ(checker->statusText(), "发现 v1.5.0 (70)（需要 Linux 15.1+）");
    alerts->answers = {0};
    check(true);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].informativeText, "该版本需要 Linux 15.1 或更高版本（当前系统为 Linux 14.5.0）。");
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(UpdateCheck, userCheckResultsAndStatusTexts) {
    // The feed names the same version and build as the host, so the check finds nothing newer.
    feed = feedText("1.4.2", 57);
    make();
    EXPECT_EQ(checker->statusText(), "当前版本 v1.4.2 (57) · 已开启每日自动检测");
    check(true);
    EXPECT_EQ(checker->statusText(), "已是最新版本 v1.4.2 (57)");
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].informativeText, "当前版本：v1.4.2 (57)\n已开启每日自动检测更新。");
    // A lone brace is not valid JSON, so the fetch succeeds but reading the feed fails. Since the
    // user asked, the failure appears as a warning, and answer 1 opens the product page.
    feed = "{";
    alerts->answers = {1};
    check(true);
    ASSERT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(alerts->shown[1].style, UpdateAlert::Style::warning);
    EXPECT_EQ(alerts->shown[1].messageText, "检查更新失败");
    EXPECT_EQ(alerts->shown[1].informativeText,
              "更新元数据格式无效或来源不受信任\n\n你也可以直接前往官网查看最新版本。");
    EXPECT_EQ(opened, std::vector<std::string>{MacUpdateRelease::canonicalProductURL()});
}

TEST_F(UpdateCheck, engineReleaseDecidesTheCurrentVersion) {
    make();
    check(false);
    EXPECT_TRUE(checker->availableRelease());
    // The engine's version takes the host's place in the comparison. The release already found,
    // 1.4.3 (60), is then no longer newer, and the status changes without another fetch.
    checker->setEngineRelease(MacEngineVersion{"1.4.3", 60});
    EXPECT_EQ(checker->currentVersionText(), "v1.4.3 (60)");
    EXPECT_EQ(checker->status(), S::Value(S::upToDate{}));
    EXPECT_FALSE(checker->availableRelease());
}

TEST_F(UpdateCheck, runtimeDrivesTheCheckerThroughItsInterface) {
    // The fixture keeps its own reference to the wrapped checker, so the last line can look at the
    // timer that was started through the interface.
    RuntimeUpdateChecker runtime(make());
    UpdateChecker& service = runtime;
    service.start();
    service.setEngineRelease(MacEngineVersion{"1.4.2", 58});
    EXPECT_EQ(service.currentVersionText(), "v1.4.2 (58)");
    EXPECT_EQ(checker->pendingTimer()->delay, 6.0);
}

// The text must be a whole decimal number with an optional sign and nothing around it; anything
// else gives 0. One above the largest 64-bit value also gives 0 instead of being clamped, while
// both limits themselves are accepted.
TEST(UpdateCheckBundle, buildNumberText) {
    struct Case {
        std::optional<std::string> text;
        int64_t build;
    } cases[] = {{"57", 57},
                 {"+12", 12},
                 {"-3", -3},
                 {"12a", 0},
                 {"", 0},
                 {"+", 0},
                 {" 1", 0},
                 {std::nullopt, 0},
                 {"9223372036854775807", INT64_MAX},
                 {"9223372036854775808", 0},
                 {"-9223372036854775808", INT64_MIN}};
    for (const Case& c : cases) EXPECT_EQ(MacUpdateChecker::bundleBuild(c.text), c.build) << c.text.value_or("(none)");
    EXPECT_EQ(MacUpdateChecker::bundleVersion(std::nullopt), "1.0.0");
}

TEST_F(UpdateCheck, invalidCacheLeavesIdle) {
    // This differs from a valid feed only in its version, which has two parts instead of three.
    // That is enough for the cached release to be rejected.
    std::string bad = feedText("1.4", 60);
    defaults.setData(MacUpdateChecker::cachedReleaseKey, std::vector<uint8_t>(bad.begin(), bad.end()));
    make();
    EXPECT_EQ(checker->status(), S::Value(S::idle{}));
    EXPECT_FALSE(checker->latestRelease());
    EXPECT_TRUE(defaults.data(MacUpdateChecker::cachedReleaseKey)) << "the stored bytes remain";
}

}  // namespace
}  // namespace pinloom

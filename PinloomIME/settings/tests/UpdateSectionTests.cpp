// The software update row: its layout for each state of the update checker, the row's controls over
// a fake checker (redrawn on every change, the three actions), and the row over the real checker,
// whose release for a newer system offers no download.
#include "PinloomIME/settings/tests/FakeSettingsServices.h"
#include "PinloomIME/settings/tests/FakeUpdateSection.h"
#include "PinloomIME/settings/tests/SettingsTabTestSupport.h"
#include "PinloomIME/settings/updates/QtUpdateSection.h"
#include "PinloomIME/settings/window/UserDictManagerWindowController.h"
#include "PinloomUpdates/checker/MacUpdateChecker.h"
#include "PinloomUpdates/tests/UpdateTestSupport.h"
#include "platform/tests/TestSupport.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>

namespace pinloom::settings {
namespace {

using pinloom::testing::feedText;

// Tests the update row in layers. layoutUpdateSection() turns a snapshot of the checker's state
// into the texts and flags of a row, and is checked as a plain function. QtUpdateSection is then
// driven over a fake source that records calls and announces changes, and after that over the real
// MacUpdateChecker, adapted by makeUpdateSectionSource() and run on a deterministic loop with a
// feed that fails. The last test checks when the input tab includes the row. Releases are built
// from feed text, so they pass the same validation as a fetched one.
MacUpdateRelease release(const std::string& version, int64_t build, const std::string& minimumOS = "14.0") {
    const std::string text = feedText(version, build, minimumOS);
    return MacUpdateRelease::validated(std::vector<uint8_t>(text.begin(), text.end()));
}

// Local time pinned to UTC for the last-check line, restored afterwards.
struct UTC {
    // A copy, because the pointer from getenv() may not outlive the setenv() below; the flag
    // beside it tells an unset variable from an empty one.
    std::string saved;
    bool had;
    UTC() {
        const char* tz = std::getenv("TZ");
        had = tz != nullptr;
        if (had) saved = tz;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ before any local time is formatted; the
        // destructor repeats it after putting the old value back.
        tzset();
    }
    ~UTC() {
        if (had) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

TEST(UpdateSectionLayout, followsTheCheckersState) {
    // Lives to the end of the test, so every layout is computed while local time is UTC.
    UTC utc;
    const MacUpdateRelease newer = release("1.5.0", 70);
    // Its status text is set while statusIsIdle keeps its default, and the base layout below has
    // no status line: an idle status is not shown.
    UpdateSectionSnapshot idle;
    idle.currentVersionText = "v1.4.2 (57)";
    idle.statusText = "当前版本 v1.4.2 (57) · 已开启每日自动检测";

    struct Case {
        const char* name;
        UpdateSectionSnapshot snapshot;
        UpdateSectionLayout expected;
    };
    // Copies the idle snapshot and applies one change; the helper for the expected layouts does
    // the same, so each case spells out only what differs from a fresh install.
    auto with = [&](auto change) {
        UpdateSectionSnapshot s = idle;
        change(s);
        return s;
    };
    UpdateSectionLayout base{
        "checkmark.seal", false, "珀键 Linux · v1.4.2 (57)", true, std::nullopt, std::nullopt, std::nullopt, false,
        "检查更新",       true};
    auto expect = [&](auto change) {
        UpdateSectionLayout l = base;
        change(l);
        return l;
    };
    const Case cases[] = {
        {"fresh install: nothing but the check button", idle, base},
        {"daily check off", with([](auto& s) { s.isDailyAutoCheckEnabled = false; }),
         expect([](auto& l) { l.dailyAutoCheck = false; })},
        {"checking", with([](auto& s) {
             s.statusIsIdle = false;
             s.statusText = "正在检查更新…";
             // Checking changes the check button's title and disables it, which prevents a second
             // check from being started over the first.
             s.isChecking = true;
         }),
         expect([](auto& l) {
             l.statusLine = "正在检查更新…";
             l.checkTitle = "检测中…";
             l.checkEnabled = false;
         })},
        {"newer release", with([&](auto& s) {
             s.availableRelease = newer;
             s.statusIsIdle = false;
             s.statusText = "发现新版本 v1.5.0 (70)";
             s.lastCheckedAt = 1'800'000'000.0;  // 2027-01-15 08:00 UTC
         }),
         expect([](auto& l) {
             l.symbol = "arrow.down.circle.fill";
             l.highlighted = true;
             l.statusLine = "发现新版本 v1.5.0 (70)";
             l.lastCheckLine = "上次检测 01-15 08:00";
             l.downloadTitle = "下载 v1.5.0";
             l.downloadEnabled = true;
         })},
        {"checking again with a release found earlier", with([&](auto& s) {
             s.availableRelease = newer;
             s.statusIsIdle = false;
             s.statusText = "正在检查更新…";
             // A running check does not withdraw a release found earlier: the download stays
             // enabled and only the check button is blocked.
             s.isChecking = true;
         }),
         expect([](auto& l) {
             l.symbol = "arrow.down.circle.fill";
             l.highlighted = true;
             l.statusLine = "正在检查更新…";
             l.downloadTitle = "下载 v1.5.0";
             l.downloadEnabled = true;
             l.checkTitle = "检测中…";
             l.checkEnabled = false;
         })},
        {"installing", with([&](auto& s) {
             s.availableRelease = newer;
             s.statusIsIdle = false;
             s.statusText = "正在验证签名并安装更新…";
             // Installing blocks both buttons but leaves their titles alone; "检测中…" belongs to
             // checking.
             s.isInstalling = true;
         }),
         expect([](auto& l) {
             l.symbol = "arrow.down.circle.fill";
             l.highlighted = true;
             l.statusLine = "正在验证签名并安装更新…";
             l.downloadTitle = "下载 v1.5.0";
             l.downloadEnabled = false;
             l.checkEnabled = false;
         })},
        {"requires a newer system: no download", with([](auto& s) {
             // No availableRelease is set, so the symbol, the highlight and the missing download
             // stay as in the base layout, although the status text names v1.5.0.
             s.statusIsIdle = false;
             s.statusText = "发现 v1.5.0 (70)（需要 Linux 15.1+）";
             // The line carries month, day and time but no year, so a check from 2020 reads just
             // like a recent one.
             s.lastCheckedAt = 1'580'000'000.0;  // 2020-01-26 00:53 UTC, an earlier year
         }),
         expect([](auto& l) {
             l.statusLine = "发现 v1.5.0 (70)（需要 Linux 15.1+）";
             l.lastCheckLine = "上次检测 01-26 00:53";
         })},
    };
    for (const Case& c : cases) EXPECT_EQ(layoutUpdateSection(c.snapshot), c.expected) << c.name;
}

TEST(UpdateSectionView, redrawsOnEveryChangeAndStartsItsActions) {
    testsupport::application();
    auto updates = std::make_shared<testing::FakeUpdates>();
    updates->state.currentVersionText = "v1.4.2 (57)";
    // Held by pointer so that the row can be destroyed before its source at the end of the test.
    auto section = std::make_unique<QtUpdateSection>(updates);
    // The row is not shown yet, which makes isVisible() false for every child; isHidden() tells
    // whether the button itself was hidden.
    EXPECT_TRUE(section->downloadButton()->isHidden());
    EXPECT_EQ(section->checkButton()->text(), QStringLiteral("检查更新"));

    // The click is only recorded by the fake. The state moves on through change() below, which
    // also notifies the row, since the new title is read straight afterwards.
    section->checkButton()->click();
    updates->change([](auto& s) {
        s.isChecking = true;
        s.statusIsIdle = false;
        s.statusText = "正在检查更新…";
    });
    EXPECT_EQ(section->checkButton()->text(), QStringLiteral("检测中…"));
    EXPECT_FALSE(section->checkButton()->isEnabled());
    // The checking flag is cleared and the release set in one change, so the row redraws from a
    // consistent state.
    updates->change([](auto& s) {
        s.isChecking = false;
        s.availableRelease = release("1.5.0", 70);
        s.statusText = "发现新版本 v1.5.0 (70)";
    });
    EXPECT_FALSE(section->downloadButton()->isHidden());
    EXPECT_EQ(section->downloadButton()->text(), QStringLiteral("下载 v1.5.0"));
    section->downloadButton()->click();

    // The switch stays where the click left it; the next redraw reads the stored value.
    section->dailyCheckBox()->click();
    EXPECT_FALSE(section->dailyCheckBox()->isChecked());
    // Changes nothing but still forces a redraw. The box stays off because the click had already
    // reached the source, as "daily off" in the list below shows.
    updates->change([](auto&) {});
    EXPECT_FALSE(section->dailyCheckBox()->isChecked());
    EXPECT_EQ(updates->calls, (std::vector<std::string>{"check", "alert 1.5.0", "daily off"}));
    testsupport::writeScreenshot(*section, "update-section.png", 700);

    section.reset();
    // The source outlives the row, so an observer left behind would call into a destroyed widget
    // on the next change.
    EXPECT_FALSE(updates->observer) << "a row that is gone stops observing";
}

// Alerts answered as closed on the next turn of the loop, counted.
struct ClosedAlerts final : UpdateAlertPresenter {
    // Held by reference, so the loop has to outlive the presenter and every answer still queued.
    platform::MainLoop& loop;
    std::vector<std::string> titles;
    explicit ClosedAlerts(platform::MainLoop& l) : loop(l) {}
    void present(const UpdateAlert& alert, int closeAnswer, std::function<void(int)> answered) override {
        titles.push_back(alert.messageText);
        // Posted and not called directly, so present() returns before the answer arrives, as it
        // would with a dialog on screen.
        loop.post([answered = std::move(answered), closeAnswer] { answered(closeAnswer); });
    }
};

// The row over the runtime's checker, restored from a cached feed record.
struct CheckerRow : ::testing::Test {
    pinloom::testing::TempDir dir;
    // The loop below shares this clock, so time in these tests is set by the test and not by the
    // machine.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(1'800'000'000.0);
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic(clock);
    // The comma expression redirects the user folders into the temporary directory before
    // standard() opens the defaults. It also relies on dir being declared above, since members are
    // initialised in order of declaration.
    platform::UserDefaults defaults = (pinloom::testing::useUserFoldersIn(dir), platform::UserDefaults::standard());
    // Declared after the loop and so released before it; the environment holds the loop only as a
    // raw pointer.
    std::shared_ptr<MacUpdateChecker> checker;
    std::shared_ptr<ClosedAlerts> alerts = std::make_shared<ClosedAlerts>(*loop);
    int fetches = 0;

    void SetUp() override { testsupport::application(); }
    void make(const std::string& cachedFeed) {
        // The cached record has to be stored before the checker is constructed, which is when it
        // is restored.
        defaults.setData(MacUpdateChecker::cachedReleaseKey,
                         std::vector<uint8_t>(cachedFeed.begin(), cachedFeed.end()));
        MacUpdateCheckerEnvironment env;
        env.loop = loop.get();
        env.defaults = defaults;
        env.hostVersion = "1.4.2";
        env.hostBuild = 57;
        // Lies between the two minimum systems used below: a release for 15.1 is too new for it,
        // while one for 14.0 fits.
        env.runningOSVersion = "14.5.0";
        env.alerts = alerts;
        env.fetchFeed = [this](const std::string&) -> std::vector<uint8_t> {
            ++fetches;
            // Each fetch fails, so a release offered by the row can only have come from the cached
            // record.
            throw MacUpdateError::unsuccessfulResponse();
        };
        // Runs the work at once on the calling thread, which leaves the loop as the only source of
        // delay.
        env.runInBackground = [](std::function<void()> work) { work(); };
        checker = std::make_shared<MacUpdateChecker>(std::move(env));
    }
};

TEST_F(CheckerRow, aReleaseForANewerSystemShowsItsStatusButNoDownload) {
    make(feedText("1.5.0", 70, "15.1"));
    auto source = makeUpdateSectionSource(checker);
    QtUpdateSection section(source);
    EXPECT_EQ(section.layout().symbol, "checkmark.seal");
    EXPECT_TRUE(section.downloadButton()->isHidden());
    EXPECT_EQ(section.layout().statusLine, "发现 v1.5.0 (70)（需要 Linux 15.1+）");
    EXPECT_EQ(section.layout().versionLine, "珀键 Linux · v1.4.2 (57)");

    // The daily switch reaches the checker's stored setting.
    section.dailyCheckBox()->click();
    // The click has to go through the adapter to the checker, and from there into the stored
    // defaults read on the next line.
    EXPECT_FALSE(checker->isDailyAutoCheckEnabled());
    EXPECT_EQ(defaults.object(MacUpdateChecker::dailyAutoCheckKey), platform::DefaultsValue(false));
}

TEST_F(CheckerRow, aCompatibleReleaseOffersItsDownloadAndAFailedCheckIsShown) {
    make(feedText("1.5.0", 70, "14.0"));
    auto source = makeUpdateSectionSource(checker);
    QtUpdateSection section(source);
    EXPECT_EQ(section.layout().downloadTitle, "下载 v1.5.0");
    EXPECT_EQ(section.layout().statusLine, "发现新版本 v1.5.0 (70)");

    section.checkButton()->click();
    // Runs what the check posted, including the answer to the alert, so the row has reached its
    // final state.
    loop->runUntilIdle();
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(alerts->titles, std::vector<std::string>{"检查更新失败"}) << "a check the user asked for reports";
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(section.layout().statusLine);
    // rfind() with position 0 is a test for a prefix; the reason that follows it is left open.
    EXPECT_EQ(section.layout().statusLine->rfind("更新检查失败：", 0), 0u) << *section.layout().statusLine;
    EXPECT_EQ(section.layout().checkTitle, "检查更新");
    EXPECT_TRUE(section.layout().downloadEnabled) << "the release found earlier stays offered";
}

TEST(UpdateSectionInTab, theInputTabHasTheUpdateBoxOnlyWithAChecker) {
    testsupport::application();
    pinloom::testing::TempDir home;
    // Comes before the services and the controller are made, so that they read and write
    // preferences in the temporary folder.
    pinloom::testing::useUserFoldersIn(home);
    auto loop = platform::MainLoop::deterministic();
    for (bool withChecker : {false, true}) {
        auto services = std::make_shared<testing::FakeSettingsServices>(*loop);
        if (withChecker) services->updates = std::make_shared<testing::FakeUpdates>();
        SettingsHost host;
        host.fontFamilies = [] { return QStringList{"DejaVu Sans"}; };
        // The factory hands out the pointer the test also holds, so the test can settle the same
        // services the window uses. Each pass has its own controller, so the page of the first is
        // not carried into the second.
        UserDictManagerWindowController windows([services] { return services; }, host);
        windows.show(false);
        services->settle();
        QWidget* page = windows.rootView()->page();
        auto* box = page->findChild<QGroupBox*>(QStringLiteral("softwareUpdateBox"));
        // One comparison covers both passes: the box is absent without an update source and
        // present with one.
        EXPECT_EQ(box != nullptr, withChecker);
        if (box) {
            EXPECT_EQ(box->title(), QStringLiteral("软件更新"));
            EXPECT_NE(box->findChild<QtUpdateSection*>(), nullptr);
        }
        windows.window()->close();
    }
}

}  // namespace
}  // namespace pinloom::settings

/*
 * Drives the update checker from feed to installer over real HTTPS on loopback, with scripted
 * alerts and release checks. A test sets the server's answers first, starts a check, which leaves
 * a release in the checker, then installs it while pumping the loop. The outcome is read from
 * several places at once: the checker's status, toasts and alerts, the file the installer script
 * writes, and what is left in the temporary folder. Three tests call the feed fetch, the archive
 * download or the unpacking directly instead.
 */
#include "PinloomUpdates/checker/MacUpdateChecker.h"
#include "PinloomUpdates/checker/UpdateArchive.h"
#include "PinloomUpdates/checker/UpdateHttp.h"
#include "PinloomUpdates/release/MacUpdateChecksum.h"
#include "PinloomUpdates/tests/UpdateTestSupport.h"
#include "platform/tests/TestSupport.h"
#include "platform/tests/support/HttpsTestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

namespace pinloom {
namespace {

namespace fs = std::filesystem;
using S = MacUpdateCheckerStatus;

const std::string kWeb(kUpdateWebHost);
const std::string kDownload(kUpdateDownloadHost);
const std::string kFeedKey = kWeb + "/pinloom/updates/mac.json";
const std::string kArchivePath = "/releases/pinloom/v1.4.3-build60/PinloomIME-1.4.3-macos-universal.zip";
const std::string kArchiveKey = kDownload + kArchivePath;
const std::string kInstallerDir = "安装岚枢码双拼.app";

// A file that can't be opened reads as an empty string, so a missing record shows up as a failed
// comparison and not as an exception.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The loopback server stands in for the maker's two hosts; the checker's real fetch and download
// run against it, and a shell script stands in for the installer program.
struct UpdateInstall : ::testing::Test {
    // Members are destroyed in reverse order, and the checker's environment holds a raw pointer to
    // the loop and callbacks that capture the fixture. The checker therefore stays last, and the
    // folder that the server and the temporary files live in stays first.
    testing::TempDir dir;
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<testing::ScriptedAlertPresenter> alerts = std::make_shared<testing::ScriptedAlertPresenter>();
    std::shared_ptr<testing::FakeReleaseChecks> checks = std::make_shared<testing::FakeReleaseChecks>();
    std::unique_ptr<testing::HttpsTestServer> server;
    UpdateNetworkOptions network;
    std::string tmp, record;
    std::vector<std::string> toasts;
    // What the fake engine refresh reports. Left empty, it answers that no engine release is
    // known.
    std::optional<MacEngineVersion> engineAfterRefresh;
    std::shared_ptr<MacUpdateChecker> checker;

    void SetUp() override {
        testing::useUserFoldersIn(dir);
        fs::create_directories(dir.at("server"));
        server =
            std::make_unique<testing::HttpsTestServer>(dir.at("server"), std::vector<std::string>{kWeb, kDownload});
        // The skip returns from here with the checker still null. That is fine because GoogleTest
        // doesn't run the body of a test whose SetUp skipped.
        if (!server->running()) GTEST_SKIP() << "no loopback HTTPS server: " << server->error();
        network.caFile = server->caFile();
        network.connectTo = server->connectTo();
        // The checker works in this folder, which starts out empty; fixture.zip is written beside
        // it, not in it. Whatever is found here after an install was left by the update code.
        tmp = dir.at("tmp");
        fs::create_directories(tmp);
        fs::permissions(tmp, fs::perms::owner_all);
        // Just a path at this point. The installer script creates the file when it runs, so a
        // missing file proves that it didn't.
        record = dir.at("installer-ran");
        checks->payload = {"1.4.3", 60};

        MacUpdateCheckerEnvironment env;
        env.loop = loop.get();
        env.defaults = platform::UserDefaults::standard();
        // Host 1.4.2 (57) is older than the release 1.4.3 (60) that the tests expect to be
        // offered. Raising the host past that would leave them with no update to install.
        env.hostVersion = "1.4.2";
        env.hostBuild = 57;
        env.alerts = alerts;
        env.toast = [this](const std::string& text, double) { toasts.push_back(text); };
        env.fetchFeed = [this](const std::string& url) { return fetchUpdateFeed(url, network); };
        env.downloadArchive = [this](const std::string& url, const std::string& to, int64_t cap) {
            downloadUpdateArchive(url, to, cap, network);
        };
        env.checks = checks;
        env.refreshEngine = [this](MacUpdateCheckerEnvironment::EngineAnswer answer) {
            // Answered on a later turn of the loop, as the runtime's engine queue does.
            loop->post([this, answer = std::move(answer)] {
                // The checker's own engine release is set before the answer is delivered, so code
                // run by the answer already sees the new value.
                checker->setEngineRelease(engineAfterRefresh);
                answer(engineAfterRefresh);
            });
        };
        env.installedBundle = dir.at("installed/PinloomIME.app");
        env.temporaryDirectory = tmp;
        checker = std::make_shared<MacUpdateChecker>(std::move(env));
    }

    // Builds a complete archive and returns its bytes. The script writes its arguments to the
    // record one per line and exits with exitStatus, so "--update-system", "1.4.3", "60" become
    // three lines. It needs mode 0755 to be started as a program, and the record's path is
    // single-quoted in it, so that path must not contain a single quote. The extra entries come
    // after the genuine ones.
    std::string archive(int exitStatus, std::vector<testing::ZipEntry> extra = {}) {
        std::vector<testing::ZipEntry> entries = {
            {kInstallerDir + "/", "", testing::ZipEntry::directory},
            {kInstallerDir + "/Contents/MacOS/PinloomInstaller",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\nexit " + std::to_string(exitStatus) + "\n",
             testing::ZipEntry::file, 0755},
            {kInstallerDir + "/Contents/Helpers/PinloomIME.app/Contents/Info.plist", "<plist/>"},
        };
        entries.insert(entries.end(), extra.begin(), extra.end());
        std::string path = dir.at("fixture.zip");
        testing::writeZip(path, entries);
        return readFile(path);
    }

    // Serves a feed for the archive bytes (its size and digest unless told otherwise).
    void serveFeed(const std::string& bytes, std::optional<int64_t> size = {}, std::optional<std::string> sha = {},
                   std::string url = "https://" + kArchiveKey) {
        // Passing a size or digest makes the feed disagree with the bytes. This answers for the
        // feed alone; the archive's own address needs a separate answer.
        testing::FeedFields feed;
        feed.downloadURL = url;
        feed.sha256 = sha.value_or(MacUpdateChecksum::sha256Hex(bytes));
        feed.size = size.value_or(static_cast<int64_t>(bytes.size()));
        server->answer(kFeedKey, {200, "", testing::feedText(feed)});
    }

    // An automatic check whose prompt is answered with "立即下载并更新", run until the install returned.
    void checkAndInstall() {
        alerts->answers = {0};
        checker->start();
        checker->checkForUpdates(false);
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return !checker->isChecking(); }));
        // Waiting for the install to begin matters: isInstalling() is also false before it starts,
        // so the next wait alone could end at once. A failed ASSERT leaves this helper but not the
        // test that called it.
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return checker->isInstalling(); }));
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return !checker->isInstalling(); }));
    }

    // rfind with position 0 is a starts-with test, so other names in the folder, such as
    // archive.zip, don't count.
    bool updateFoldersLeft() const {
        for (const auto& e : fs::directory_iterator(tmp))
            if (e.path().filename().string().rfind("pinloom-update-", 0) == 0) return true;
        return false;
    }
    // In any other state the text begins with "(not failed" and describes that state, so a
    // mismatch prints what happened. The broken-download cases test for this prefix.
    std::string failure() const {
        auto* f = std::get_if<S::failed>(&checker->status());
        return f ? f->message : "(not failed: " + describe(checker->status()) + ")";
    }
};

TEST_F(UpdateInstall, newerReleaseIsFoundDownloadedVerifiedAndHandedOff) {
    std::string bytes = archive(0);
    // The web host's archive address sends the client on to the download host.
    const std::string webPath = "/downloads/pinloom/PinloomIME-1.4.3-macos-universal.zip";
    serveFeed(bytes, {}, {}, "https://" + kWeb + webPath);
    server->answer(kWeb + webPath, {302, "https://" + kArchiveKey, ""});
    server->answer(kArchiveKey, {200, "", bytes});
    checkAndInstall();
    EXPECT_EQ(server->requests(kArchiveKey), 1);
    EXPECT_EQ(server->lastRequest(kFeedKey).find("Accept: application/json") != std::string::npos, true);
    EXPECT_NE(server->lastRequest(kFeedKey).find("Cache-Control: no-cache"), std::string::npos);
    EXPECT_EQ(readFile(record), "--update-system\n1.4.3\n60\n");
    // The whole list is compared, so a check that is repeated, left out or made in another order
    // fails the test.
    EXPECT_EQ(checks->calls, (std::vector<std::string>{"verify", "identity", "engineOnly"}));
    // isInstalling() is already false here while the status still reads installing. The two are
    // separate: one tells whether the run has returned, the other what the user is shown.
    EXPECT_EQ(checker->status(), S::Value(S::installing{})) << "the installer replaces the program";
    EXPECT_EQ(toasts, (std::vector<std::string>{"正在下载珀键 v1.4.3 (60)…", "校验通过，正在安装珀键…"}));
    EXPECT_FALSE(updateFoldersLeft());
    EXPECT_EQ(alerts->titles(), std::vector<std::string>{"发现珀键新版本 v1.4.3 (60)"});
}

TEST_F(UpdateInstall, engineOnlyUpdateSwitchesEngines) {
    std::string bytes = archive(0);
    serveFeed(bytes);
    server->answer(kArchiveKey, {200, "", bytes});
    checks->engineOnly = true;
    engineAfterRefresh = MacEngineVersion{"1.4.3", 60};
    checkAndInstall();
    EXPECT_EQ(checker->status(), S::Value(S::upToDate{}));
    EXPECT_EQ(toasts.back(), "已更新到 v1.4.3 (60)，完成当前输入后切换");

    // The second run's installer exits with 0 again, but the refresh reports 1.4.2 (57) and not
    // the release's 1.4.3 (60), which must count as a failure. The engine release is cleared first
    // so that the 60 from the first run can't pass for the new answer.
    engineAfterRefresh = MacEngineVersion{"1.4.2", 57};
    checker->setEngineRelease(std::nullopt);
    bool done = false;
    checker->installUpdate(*checker->latestRelease(), [&] { done = true; });
    ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return done; }));
    EXPECT_EQ(failure(), "新版输入引擎启动失败，已保留原来的输入引擎。");
    // The one alert is the prompt from the first run; installUpdate is called directly the second
    // time and adds none.
    EXPECT_EQ(alerts->shown.size(), 1u) << "no alert of the checker's";
}

TEST_F(UpdateInstall, installerFailureLeavesItsOwnMessage) {
    std::string bytes = archive(1);
    serveFeed(bytes);
    server->answer(kArchiveKey, {200, "", bytes});
    checkAndInstall();
    EXPECT_EQ(failure(), "安装未完成，请查看安装器提示。");
    // That one alert is the update prompt. A non-zero exit sets the failed status without a second
    // alert, unlike the download failures, which do show one.
    EXPECT_EQ(alerts->shown.size(), 1u);
    EXPECT_FALSE(updateFoldersLeft());
}

TEST_F(UpdateInstall, brokenDownloadsEndInTheirErrorWithNothingToInstall) {
    const std::string bytes = archive(0);
    // A digest of 64 hex characters has the right length for SHA-256, so the mismatch comes to
    // light once the bytes are hashed. The message quotes the first 12 characters of each digest.
    const std::string wrongDigest(64, 'c');
    struct Case {
        const char* what;
        std::function<void()> serve;
        std::string expected;  // empty: any network error
    } cases[] = {
        {"wrong hash",
         [&] {
             serveFeed(bytes, {}, wrongDigest);
             server->answer(kArchiveKey, {200, "", bytes});
         },
         "安装包 SHA-256 校验失败（期望 cccccccccccc…，实际 " + MacUpdateChecksum::sha256Hex(bytes).substr(0, 12) +
             "…）"},
        {"short body",
         [&] {
             // The digest is right and the whole body arrives, so the size check alone can refuse
             // it.
             serveFeed(bytes, bytes.size() + 10);
             server->answer(kArchiveKey, {200, "", bytes});
         },
         "安装包大小校验失败（期望 " + std::to_string(bytes.size() + 10) + " 字节，实际 " +
             std::to_string(bytes.size()) + " 字节）"},
        {"cut-off body",
         [&] {
             // Feed and declared length both promise the full archive, but 100 bytes are sent.
             serveFeed(bytes);
             server->answer(kArchiveKey, {200, "", bytes.substr(0, 100), long(bytes.size())});
         },
         ""},
        {"oversized body",
         [&] {
             // The feed describes the first 200 bytes while the server sends the whole archive.
             // The expected text stops before the actual count, which this case leaves open; the
             // next case, where the length is declared, pins it.
             serveFeed(bytes.substr(0, 200));
             server->answer(kArchiveKey, {200, "", bytes, -1, 0, true});
         },
         "安装包大小校验失败（期望 200 字节"},
        {"oversized declared",
         [&] {
             serveFeed(bytes.substr(0, 200));
             server->answer(kArchiveKey, {200, "", bytes});
         },
         "安装包大小校验失败（期望 200 字节，实际 " + std::to_string(bytes.size()) + " 字节）"},
        {"redirect loop",
         [&] {
             // The two addresses point at each other, so every second request lands on /loop. The
             // count after the cases bounds the chain.
             serveFeed(bytes);
             server->answer(kArchiveKey, {302, "https://" + kWeb + "/loop", ""});
             server->answer(kWeb + "/loop", {302, "https://" + kArchiveKey, ""});
         },
         "下载安装包失败"},
        {"http redirect",
         [&] {
             // The target is on the permitted download host, so the plain http scheme is what has
             // to be refused. The next case is the reverse: https, but a host that is neither of
             // the two.
             serveFeed(bytes);
             server->answer(kArchiveKey, {302, "http://" + kDownload + "/plain.zip", ""});
         },
         "下载安装包失败"},
        {"foreign redirect",
         [&] {
             serveFeed(bytes);
             server->answer(kArchiveKey, {302, "https://elsewhere.example/a.zip", ""});
         },
         "下载安装包失败"},
        {"not found",
         [&] {
             serveFeed(bytes);
             server->answer(kArchiveKey, {404, "", "gone"});
         },
         "下载安装包失败"},
    };
    // All cases share one checker, so alerts and the record are cleared each time, and every case
    // also shows that an earlier failure doesn't block the next install. The new check replaces
    // the release with the one the case's feed describes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts->shown.clear();
        fs::remove(record);
        c.serve();
        bool done = false;
        checker->checkForUpdates(false);
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return !checker->isChecking(); }));
        checker->installUpdate(*checker->latestRelease(), [&] { done = true; });
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return done; }));
        // An empty expectation still demands the failed state with some message.
        if (c.expected.empty()) EXPECT_FALSE(failure().empty() || failure().rfind("(not failed", 0) == 0);
        else EXPECT_EQ(failure().substr(0, c.expected.size()), c.expected);
        ASSERT_FALSE(alerts->shown.empty());
        EXPECT_EQ(alerts->shown.back().messageText, "安装更新失败");
        EXPECT_FALSE(fs::exists(record)) << "the installer never ran";
        EXPECT_FALSE(updateFoldersLeft());
        EXPECT_FALSE(checker->isInstalling());
    }
    EXPECT_LE(server->requests(kWeb + "/loop"), 17) << "the redirect chain is capped";
    // The list is never cleared in the loop, so this covers all the cases together.
    EXPECT_TRUE(checks->calls.empty()) << "nothing was unpacked";
}

TEST_F(UpdateInstall, unsafeOrMismatchedArchivesNeverRunAnything) {
    struct Case {
        const char* what;
        std::vector<testing::ZipEntry> extra;
        std::string expected;
    } cases[] = {
        {"dot-dot", {{"../escaped", "x"}}, "签名或公证校验未通过："},
        {"absolute", {{"/tmp/pinloom-absolute-entry", "x"}}, "签名或公证校验未通过："},
        {"link out", {{"out", "../../..", testing::ZipEntry::symlink}}, "签名或公证校验未通过："},
        {"absolute link", {{"etc", "/etc", testing::ZipEntry::symlink}}, "签名或公证校验未通过："},
        // Inside on their own texts; followed through the first, the second is the folder above.
        {"links that leave through each other",
         {{"d/", "", testing::ZipEntry::directory},
          {"d/l", "..", testing::ZipEntry::symlink},
          {"d/l2", "l/..", testing::ZipEntry::symlink}},
         "签名或公证校验未通过：安装包里的链接指向目录之外"},
        // Far more than any release unpacks to from an archive this small.
        {"bomb", {{"zeros", std::string(size_t{80} << 20, '\0')}}, "签名或公证校验未通过：安装包解压后过大"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        checks->calls.clear();
        // Size and digest match these bytes and a working installer is inside, so the refusal has
        // to come from the unpacking and has to cover the whole archive, not just the bad entry.
        std::string bytes = archive(0, c.extra);
        serveFeed(bytes);
        server->answer(kArchiveKey, {200, "", bytes});
        checker->checkForUpdates(false);
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return !checker->isChecking(); }));
        bool done = false;
        checker->installUpdate(*checker->latestRelease(), [&] { done = true; });
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return done; }));
        EXPECT_EQ(failure().substr(0, c.expected.size()), c.expected);
        EXPECT_TRUE(checks->calls.empty());
        EXPECT_FALSE(fs::exists(record));
        // From a folder directly under tmp, "../escaped" would land here. The absolute entry's
        // path lies outside the test's folder, so a file already there by that name would fail the
        // next line.
        EXPECT_FALSE(fs::exists(tmp + "/escaped"));
        EXPECT_FALSE(fs::exists("/tmp/pinloom-absolute-entry"));
        EXPECT_FALSE(updateFoldersLeft());
    }

    // A payload of another build, or a refused signature, stops before the installer starts.
    std::string bytes = archive(0);
    serveFeed(bytes);
    server->answer(kArchiveKey, {200, "", bytes});
    checker->checkForUpdates(false);
    ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return !checker->isChecking(); }));
    checks->payload = {"1.4.3", 61};
    bool done = false;
    checker->installUpdate(*checker->latestRelease(), [&] { done = true; });
    ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return done; }));
    EXPECT_EQ(failure(), "安装包结构异常：安装器内的版本与更新说明不符");
    // The payload is put right before the signature error is set, so the second failure can have
    // one cause. Both installs use the release from the same check.
    checks->payload = {"1.4.3", 60};
    checks->signatureError = MacUpdateError::codeSignVerificationFailed("开发者签名无效");
    done = false;
    checker->installUpdate(*checker->latestRelease(), [&] { done = true; });
    ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return done; }));
    EXPECT_EQ(failure(), "签名或公证校验未通过：开发者签名无效");
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(UpdateInstall, secondRunWhileOneGoesDoesNothing) {
    std::string bytes = archive(0);
    serveFeed(bytes);
    server->answer(kArchiveKey, {200, "", bytes, -1, 20});
    checker->checkForUpdates(false);
    ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return !checker->isChecking(); }));
    MacUpdateRelease release = *checker->latestRelease();
    int finished = 0;
    checker->installUpdate(release, [&] { ++finished; });
    // The loop hasn't been pumped since the first call, so that install is still going. The second
    // call returns without a toast and its callback is never run, so a caller can't count on being
    // called back.
    checker->installUpdate(release, [&] { ++finished; });
    EXPECT_EQ(toasts.size(), 1u);
    ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return !checker->isInstalling(); }));
    EXPECT_EQ(finished, 1);
}

TEST_F(UpdateInstall, feedFetchRules) {
    auto fetchError = [&](const std::string& key) -> std::string {
        try {
            fetchUpdateFeed("https://" + key, network);
            return "ok";
        } catch (const std::exception& e) {
            return e.what();
        }
    };
    // A feed redirect is refused even to the same host over https, whereas the archive download
    // follows one between the two hosts. The target getting no request shows that it wasn't
    // followed and then rejected.
    server->answer(kWeb + "/moved", {301, "https://" + kWeb + "/target", "{}"});
    EXPECT_EQ(fetchError(kWeb + "/moved"), "无法从官网获取更新信息");
    EXPECT_EQ(server->requests(kWeb + "/target"), 0);
    // A success without a body is an empty string, not an error.
    server->answer(kWeb + "/empty", {204, "", ""});
    EXPECT_TRUE(fetchUpdateFeed("https://" + kWeb + "/empty", network).empty());
    server->answer(kWeb + "/broken", {500, "", "{}"});
    EXPECT_EQ(fetchError(kWeb + "/broken"), "无法从官网获取更新信息");
    // The limit is 65536 bytes, inclusive. A declared 65537 is refused although the body is two
    // bytes, 65537 bytes actually sent are refused too, and exactly 65536 pass.
    server->answer(kWeb + "/declared", {200, "", "{}", 65537});
    EXPECT_EQ(fetchError(kWeb + "/declared"), "更新元数据超出允许大小");
    server->answer(kWeb + "/streamed", {200, "", std::string(65537, ' '), -1, 0, true});
    EXPECT_EQ(fetchError(kWeb + "/streamed"), "更新元数据超出允许大小");
    server->answer(kWeb + "/full", {200, "", std::string(65536, ' '), -1, 0, true});
    EXPECT_EQ(fetchUpdateFeed("https://" + kWeb + "/full", network).size(), 65536u);
    // The connection settings are kept and the same URL has just succeeded, so the missing CA file
    // is the one difference.
    UpdateNetworkOptions untrusted = network;
    untrusted.caFile.clear();
    EXPECT_THROW(fetchUpdateFeed("https://" + kWeb + "/full", untrusted), UpdateNetworkError)
        << "the test CA is trusted only when configured";
}

TEST_F(UpdateInstall, downloadReplacesAnExistingFile) {
    server->answer(kArchiveKey, {200, "", "new bytes"});
    std::string to = tmp + "/archive.zip";
    std::ofstream(to) << "old";
    downloadUpdateArchive("https://" + kArchiveKey, to, 100, network);
    EXPECT_EQ(readFile(to), "new bytes");
    // Counts everything in the folder, so a partial download under any name would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1) << "no partial file left";
}

// The archive comes from the network: mutated archives are refused or unpacked inside their folder.
TEST(UpdateArchiveFuzz, mutatedArchivesStayInsideTheirFolder) {
    testing::TempDir dir;
    std::string zip = dir.at("a.zip");
    testing::writeZip(zip, {{"d/", "", testing::ZipEntry::directory},
                            {"d/f", std::string(300, 'x')},
                            {"l", "d/f", testing::ZipEntry::symlink},
                            {"g", "hello"}});
    const std::string base = readFile(zip);
    // The fixed seed gives the same 300 archives on each run for the same base bytes, so a failing
    // round can be repeated.
    std::mt19937 random(107);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = base;
        // The bound is drawn again at each test of the condition: the first change is certain, a
        // second follows in about three of four cases, and a fifth can't happen.
        for (int e = 0; e < 1 + static_cast<int>(random() % 4); ++e)
            bytes[random() % bytes.size()] = static_cast<char>(random());
        std::string path = dir.at("m.zip"), out = dir.at("out" + std::to_string(round));
        std::ofstream(path, std::ios::binary) << bytes;
        fs::create_directories(out);
        try {
            // Unpacking may succeed, since a changed byte can be harmless. A refusal must be a
            // MacUpdateError of the one kind; any other exception escapes and fails the test.
            extractUpdateArchive(path, out);
        } catch (const MacUpdateError& e) {
            EXPECT_EQ(e.kind(), MacUpdateError::Case::codeSignVerificationFailed);
        }
        fs::remove_all(out);
    }
    // Each round's output folder has been removed, so another name here would be an entry written
    // beside its folder, as "../x" would be.
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_TRUE(e.path().filename() == "a.zip" || e.path().filename() == "m.zip") << e.path();
}

}  // namespace
}  // namespace pinloom

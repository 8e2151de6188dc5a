/*
 * Runs updates from the feed to the installer's start, and checks both that a properly signed
 * release is installed and that altered ones are refused. Each test builds a bundle, signs it with
 * a generated key, packs it and serves it over HTTPS, and then pumps the main loop until the
 * checker is done. Feed and archive are made from the finished bundle, so a bundle altered after
 * signing still matches its size and digest and gets as far as the signature checks. The installer
 * is a script that writes its arguments to `record`, so that file exists only if it was run.
 */
#include "PinloomUpdates/checker/MacUpdateChecker.h"
#include "PinloomUpdates/checker/ReleaseSignatureChecks.h"
#include "PinloomUpdates/checker/UpdateHttp.h"
#include "PinloomUpdates/release/MacReleaseSignature.h"
#include "PinloomUpdates/release/MacUpdateChecksum.h"
#include "PinloomUpdates/tests/UpdateTestSupport.h"
#include "platform/tests/TestSupport.h"
#include "platform/tests/support/HttpsTestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace pinloom {
namespace {

namespace fs = std::filesystem;
namespace codesign = platform::codesign;
using S = MacUpdateCheckerStatus;

const std::string kWeb(kUpdateWebHost);
const std::string kDownload(kUpdateDownloadHost);
const std::string kFeedKey = kWeb + "/pinloom/updates/mac.json";
const std::string kArchiveKey = kDownload + "/releases/pinloom/v1.4.3-build60/PinloomIME-1.4.3-macos-universal.zip";

std::string readFile(const fs::path& path) {
    // Binary mode keeps the bytes exact, which the digest depends on. A file that cannot be opened
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    // Set explicitly, because the mode of a newly created file also depends on the process umask.
    fs::permissions(path, mode);
}

// Version 1.4.3 and build 60 are newer than the host's 1.4.2 and 57 set below, and they are what
// the installer receives as arguments.
std::string appInfo(const std::string& identifier) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           identifier +
           "</string>"
           "<key>CFBundleShortVersionString</key><string>1.4.3</string>"
           "<key>CFBundleVersion</key><string>60</string></dict></plist>\n";
}

// The whole update pipeline (feed, download, size and digest, unpacking, signature and identity
// checks, hand-off) on a release archive signed for real; a shell script stands in for the installer.
struct SignedUpdate : ::testing::Test {
    testing::TempDir dir;
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<testing::ScriptedAlertPresenter> alerts = std::make_shared<testing::ScriptedAlertPresenter>();
    std::unique_ptr<testing::HttpsTestServer> server;
    UpdateNetworkOptions network;
    // Generated afresh for each test; its public half is the only root the signature checks are
    // given.
    codesign::PrivateKey key = codesign::generatePrivateKey();
    std::string record;
    // Declared last and so released first, before the loop and network options that its
    // environment points to.
    std::shared_ptr<MacUpdateChecker> checker;

    void SetUp() override {
        testing::useUserFoldersIn(dir);
        fs::create_directories(dir.at("server"));
        server =
            std::make_unique<testing::HttpsTestServer>(dir.at("server"), std::vector<std::string>{kWeb, kDownload});
        // Skipping in SetUp also keeps the test body from running, so the null checker is never
        // used.
        if (!server->running()) GTEST_SKIP() << "no loopback HTTPS server: " << server->error();
        network.caFile = server->caFile();
        // Lets the URLs keep their real host names while the connections go to the local server,
        // whose certificates are verified against the CA file above.
        network.connectTo = server->connectTo();
        const std::string tmp = dir.at("tmp");
        fs::create_directories(tmp);
        fs::permissions(tmp, fs::perms::owner_all);
        record = dir.at("installer-ran");

        MacUpdateCheckerEnvironment env;
        env.loop = loop.get();
        env.defaults = platform::UserDefaults::standard();
        env.hostVersion = "1.4.2";
        env.hostBuild = 57;
        env.alerts = alerts;
        env.toast = [](const std::string&, double) {};
        env.fetchFeed = [this](const std::string& url) { return fetchUpdateFeed(url, network); };
        env.downloadArchive = [this](const std::string& url, const std::string& to, int64_t cap) {
            downloadUpdateArchive(url, to, cap, network);
        };
        env.checks = std::make_shared<ReleaseSignatureChecks>(codesign::TrustRoots{{codesign::publicKeyOf(key)}});
        // Answers at once with no engine update, so nothing waits for one.
        env.refreshEngine = [](MacUpdateCheckerEnvironment::EngineAnswer answer) { answer(std::nullopt); };
        env.installedBundle = dir.at("installed/PinloomIME.app");
        env.temporaryDirectory = tmp;
        checker = std::make_shared<MacUpdateChecker>(std::move(env));
    }

    // The installer bundle with its payload, signed inside out; `tamper` changes it after signing.
    fs::path installer(const codesign::PrivateKey& signer, const std::function<void(const fs::path&)>& tamper = {}) {
        const fs::path bundle = dir.path / "release" / std::string(MacReleaseSignature::installerName);
        // Clears the previous case's bundle, or a planted link or changed file would carry over
        // into the next.
        fs::remove_all(bundle);
        write(bundle / "Contents/Info.plist", appInfo(std::string(MacReleaseSignature::installerID)));
        // The script prints one argument per line into `record`, which lets the test compare the
        // exact arguments.
        write(bundle / "Contents/MacOS/PinloomInstaller", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n",
              fs::perms(0755));
        const fs::path payload = bundle / std::string(MacReleaseSignature::payloadPath);
        write(payload / "Contents/Info.plist", appInfo("mereloft.inputmethod.pinloom"));
        write(payload / "Contents/MacOS/PinloomIME", "#!/bin/sh\n", fs::perms(0755));
        const std::string team(MacReleaseSignature::teamIdentifier());
        // The payload lies inside the installer and is signed first; signing it later would change
        // files that the outer signature already covers.
        codesign::signBundle(payload.string(), "mereloft.inputmethod.pinloom", team, signer, true);
        codesign::signBundle(bundle.string(), std::string(MacReleaseSignature::installerID), team, signer, true);
        if (tamper) tamper(bundle);
        return bundle;
    }

    // Zips the bundle as a release archive and serves it with its feed.
    void serve(const fs::path& bundle) {
        std::vector<testing::ZipEntry> entries;
        // Entry names are taken relative to the parent, so each starts with the bundle's own
        // folder name.
        const fs::path base = bundle.parent_path();
        for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = fs::relative(it->path(), base).string();
            // Links are tested first because is_directory follows them, and a link to a folder
            // would otherwise be packed as a folder. Files also keep their permission bits, which
            // the installer script needs to be executable.
            if (it->is_symlink())
                entries.push_back({name, fs::read_symlink(it->path()).string(), testing::ZipEntry::symlink});
            else if (it->is_directory()) entries.push_back({name + "/", "", testing::ZipEntry::directory});
            else
                entries.push_back({name, readFile(it->path()), testing::ZipEntry::file,
                                   static_cast<int>(it->status().permissions() & fs::perms::all)});
        }
        const std::string path = dir.at("release.zip");
        testing::writeZip(path, entries);
        // The same bytes supply the digest, the size and the served archive, so the three agree.
        const std::string bytes = readFile(path);
        testing::FeedFields feed;
        feed.downloadURL = "https://" + kArchiveKey;
        feed.sha256 = MacUpdateChecksum::sha256Hex(bytes);
        feed.size = static_cast<int64_t>(bytes.size());
        server->answer(kFeedKey, {200, "", testing::feedText(feed)});
        server->answer(kArchiveKey, {200, "", bytes});
    }

    void checkAndInstall() {
        // Index 0 is the scripted reply to the alert that offers the update.
        alerts->answers = {0};
        checker->start();
        checker->checkForUpdates(false);
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return !checker->isChecking(); }));
        // Waits for the installation to begin before waiting for its end; otherwise the next
        // condition would already hold before anything had started.
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return checker->isInstalling(); }));
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return !checker->isInstalling(); }));
    }
    // Gives an empty string for any status other than failed, so a successful run compares equal
    // to "".
    std::string failure() const {
        auto* f = std::get_if<S::failed>(&checker->status());
        return f ? f->message : "";
    }
};

TEST_F(SignedUpdate, signedReleaseRunsItsInstaller) {
    serve(installer(key));
    checkAndInstall();
    EXPECT_EQ(failure(), "");
    EXPECT_EQ(readFile(record), "--update-system\n1.4.3\n60\n");
}

TEST_F(SignedUpdate, refusedReleasesNeverRunTheirInstaller) {
    struct Case {
        const char* name;
        // When false the bundle is signed with a fresh key whose public half is not among the
        // roots; the signature itself is intact.
        bool ownKey;
        std::function<void(const fs::path&)> tamper;
        // A part of the expected failure message, which shows which check refused the release and
        // not just that one did.
        std::string text;
    };
    const std::vector<Case> cases = {
        {"signed by an untrusted root", false, {}, "的开发者签名无效（"},
        {"installer program changed", true,
         [](const fs::path& b) {
             write(b / "Contents/MacOS/PinloomInstaller", "#!/bin/sh\nexit 0\n", fs::perms(0755));
         },
         "的开发者签名无效（"},
        {"payload changed", true,
         [](const fs::path& b) {
             write(b / std::string(MacReleaseSignature::payloadPath) / "Contents/MacOS/PinloomIME", "evil",
                   fs::perms(0755));
         },
         "的开发者签名无效（"},
        {"link planted", true, [](const fs::path& b) { fs::create_symlink("../../../../etc", b / "Contents/etc"); },
         "签名或公证校验未通过："},
        {"no notarisation", true, [](const fs::path& b) { fs::remove(b / "Contents/_CodeSignature/Notarization"); },
         "的公证"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so a record from an earlier case has to go before its
        // absence can prove anything.
        fs::remove(record);
        serve(installer(c.ownKey ? key : codesign::generatePrivateKey(), c.tamper));
        bool done = false;
        checker->checkForUpdates(false);
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return !checker->isChecking(); }));
        // Installs directly without the alert. The release is available only once the check has
        // ended, which is why the wait above comes first.
        checker->installUpdate(*checker->latestRelease(), [&] { done = true; });
        // The callback writes to a local variable by reference, so the case waits for it before
        // that variable goes out of scope.
        ASSERT_TRUE(testing::pumpUntil(*loop, [&] { return done; }));
        EXPECT_NE(failure().find(c.text), std::string::npos) << c.name << ": " << failure();
        EXPECT_FALSE(failure().empty()) << c.name;
        EXPECT_FALSE(fs::exists(record)) << c.name;
    }
}

}  // namespace
}  // namespace pinloom

// The program's update checker as it is made, and the filter on the addresses it opens (they come
// from the downloaded feed).
#include "PinloomIME/app/LoginSleepWatcher.h"
#include "PinloomIME/app/ProgramUpdateChecker.h"
#include "PinloomIME/app/UpdateURLOpener.h"
#include "PinloomIME/updates/RuntimeUpdateChecker.h"
#include "PinloomUpdates/checker/MacUpdateChecker.h"
#include "PinloomUpdates/checker/UpdateHttp.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/tests/TestSupport.h"
#include "platform/tests/support/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <pthread.h>
#include <random>

namespace pinloom {
namespace {

TEST(ProgramUpdateChecker, theMakerGivesTheRealCheckerWithItsScheduleAndAnsweredAlerts) {
    // Nothing is stored: no check runs while the virtual clock stands.
    auto loop = platform::MainLoop::deterministic();
    ProgramUpdateCheckerOptions options;
    options.loop = loop.get();
    options.hostRelease = {"1.4.0", 23};
    options.watchWake = false;
    auto made = makeProgramUpdateChecker(options);
    // The cast gives null if the maker returned some other kind of checker, and the assertion then
    // ends the test before the pointer is used further down.
    auto* checker = dynamic_cast<RuntimeUpdateChecker*>(made.get());
    ASSERT_NE(checker, nullptr);
    EXPECT_EQ(made->currentVersionText(), "v1.4.0 (23)");
    // A bundle that states no version reads as the checker's fallback.
    ProgramUpdateCheckerOptions unversioned = options;
    unversioned.hostRelease = {};
    EXPECT_EQ(makeProgramUpdateChecker(unversioned)->currentVersionText(), "v1.0.0 (0)");
    made->start();
    ASSERT_TRUE(checker->checker().pendingTimer());

    // Without a display an alert is answered as closed, so the step that showed it can end.
    LoggedUpdateAlerts alerts(*loop);
    // An optional keeps "not yet answered" apart from an answer. The 1 passed after the two
    // buttons is what comes back; counted from zero it is 稍后提醒, so an alert nobody sees does not
    // choose 安装.
    std::optional<int> answer;
    alerts.present(UpdateAlert{UpdateAlert::Style::informational, "发现新版本", "", {"安装", "稍后提醒"}}, 1,
                   [&](int chosen) { answer = chosen; });
    EXPECT_FALSE(answer) << "answered on a later turn of the loop";
    loop->runUntilIdle();
    EXPECT_EQ(answer, 1);
}

// Sets environment variables for one scope and puts back what was there.
class ScopedEnvironment {
public:
    // Only the first call for a name records what was there. The table below sets the port nine
    // times, and recording again would save the value of the row before instead of the one the
    // process started with.
    void set(const std::string& name, const char* value) {
        if (!saved_.count(name)) {
            const char* before = std::getenv(name.c_str());
            saved_[name] = before ? std::optional<std::string>(before) : std::nullopt;
        }
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    // No value means the variable was unset before, so it is removed again at the end.
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ProgramUpdateChecker, theLoopbackHookSendsOnlyTheUpdateHostsToThisMachineWithTheirCertificatesChecked) {
    pinloom::testing::TempDir dir;
    const std::string authorities = dir.at("ca.pem");
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // first row. Its text is no certificate, yet the second row is routed: building the options
    // does not need a readable one.
    std::ofstream(authorities) << "not checked here";
    ScopedEnvironment environment;
    struct Case {
        const char* port;
        const char* caFile;
        bool routed;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"8443", authorities.c_str(), true},
        {"8443", nullptr, false},  // the certificates are never left unchecked
        {nullptr, authorities.c_str(), false},
        {"0", authorities.c_str(), false},
        {"65536", authorities.c_str(), false},
        {"84x3", authorities.c_str(), false},
        {"8443", "ca.pem", false},  // relative
        {"8443", "/nonexistent/ca.pem", false},
    };
    for (const auto& c : cases) {
        environment.set("PINLOOM_UPDATE_LOOPBACK_PORT", c.port);
        environment.set("PINLOOM_UPDATE_CA_FILE", c.caFile);
        const UpdateNetworkOptions options = updateNetworkOptions();
        const std::string label = std::string(c.port ? c.port : "-") + " " + (c.caFile ? c.caFile : "-");
        if (!c.routed) {
            EXPECT_EQ(options.caFile, "") << label;
            EXPECT_TRUE(options.connectTo.empty()) << label;
            continue;
        }
        EXPECT_EQ(options.caFile, authorities) << label;
        EXPECT_EQ(options.connectTo,
                  (std::vector<std::string>{std::string(kUpdateWebHost) + ":443:127.0.0.1:8443",
                                            std::string(kUpdateDownloadHost) + ":443:127.0.0.1:8443"}))
            << label;
    }

    // Through a loopback server holding certificates for the two hosts: the feed and a download arrive.
    pinloom::testing::HttpsTestServer server(dir.at(""),
                                             {std::string(kUpdateWebHost), std::string(kUpdateDownloadHost)});
    if (!server.running()) GTEST_SKIP() << "no loopback HTTPS server: " << server.error();
    const std::string feedPath = MacUpdateRelease::canonicalFeedURL().substr(std::string("https://").size());
    server.answer(feedPath, {200, "", "{\"feed\": true}"});
    server.answer(std::string(kUpdateDownloadHost) + "/pinloom/a.zip", {200, "", "archive"});
    environment.set("PINLOOM_UPDATE_LOOPBACK_PORT", std::to_string(server.port()).c_str());
    environment.set("PINLOOM_UPDATE_CA_FILE", server.caFile().c_str());
    // Read only now: the server's port and authority file are known once it runs, and the options
    // take what the environment holds at the moment of the call.
    const auto options = updateNetworkOptions();
    const auto feed = fetchUpdateFeed(MacUpdateRelease::canonicalFeedURL(), options);
    EXPECT_EQ(std::string(feed.begin(), feed.end()), "{\"feed\": true}");
    downloadUpdateArchive("https://" + std::string(kUpdateDownloadHost) + "/pinloom/a.zip", dir.at("a.zip"), 100,
                          options);
    std::ifstream archive(dir.at("a.zip"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(archive), {}), "archive");
}

TEST(ProgramUpdateChecker, theWakeWatcherWithoutASystemBusEndsPromptly) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied before setenv, which may invalidate the pointer. Whether it was null is still told by
    // saved, so an unset variable is not put back as an empty one.
    const std::string previous = saved ? saved : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pinloom-system-bus", 1);
    {
        // The inner scope destroys the watcher while the false address is still set. No time is
        // measured: a watcher that waited for the bus would hold up the test here.
        LoginSleepWatcher watcher([] { ADD_FAILURE() << "no bus, no wake"; });
    }
    if (saved) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1);
    else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(ProgramUpdateChecker, theInstallerStartsWithoutTheProgramsBlockedStopSignals) {
    // The program blocks SIGTERM and SIGINT in every thread so that one thread takes them.
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &previous), 0);
    // A blocked mask passes through fork and exec, so grep sees the one the installer was started
    // with. SigBlk is hexadecimal, with bit n-1 for signal n: SIGINT (2) and SIGTERM (15) would
    // give 2 + 4000 = 4002, while the pattern matches zeros only.
    const bool unblocked =
        runUpdateInstaller("/bin/sh", {"-c", "grep -Eq '^SigBlk:[[:space:]]*0+$' /proc/self/status"});
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_TRUE(unblocked);
}

TEST(UpdateURLOpener, opensOnlyHttpsAddressesOfTheUpdateHosts) {
    const std::string web(kUpdateWebHost), downloads(kUpdateDownloadHost);
    // A check that only compared the start of the text would let through the host followed by
    // .evil.example, and one that only searched for the host would accept the address that names
    // it in its path.
    const std::pair<std::string, bool> cases[] = {
        {"https://" + web, true},
        {"https://" + web + "/mac/", true},
        {"https://" + downloads + "/release?v=2#notes", true},
        {"http://" + web + "/", false},
        {"HTTPS://" + web + "/", false},
        {"https://" + web + ".evil.example/", false},
        {"https://evil.example/" + web, false},
        {"https://user@" + web + "/", false},
        {"https://" + web + ":8443/", false},
        {"https://" + web + "/a b", false},
        {"https://" + web + "/\n--help", false},
        {"-https://" + web + "/", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [url, openable] : cases) EXPECT_EQ(isOpenableUpdateURL(url), openable) << url;
}

TEST(UpdateURLOpenerFuzz, mutatedAddressesNeverCrashAndOnlyUpdateHostsPass) {
    const std::string base = "https://" + std::string(kUpdateWebHost) + "/mac/?v=1";
    std::mt19937 random(7);
    for (int round = 0; round < 5000; ++round) {
        std::string url = base;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length, so an insertion can append. Erasing and
            // overwriting find no character there and leave the address as it is.
            const size_t at = random() % (url.size() + 1);
            switch (random() % 3) {
                case 0: url.insert(url.begin() + at, char(random() % 256)); break;
                case 1:
                    if (at < url.size()) url.erase(at, 1);
                    break;
                default:
                    if (at < url.size()) url[at] = char(random() % 256);
                    break;
            }
        }
        if (!isOpenableUpdateURL(url)) continue;
        // A plain prefix comparison, looser than the rule under test: what may follow the host is
        // left to the table above.
        const bool onHost = url.rfind("https://" + std::string(kUpdateWebHost), 0) == 0 ||
                            url.rfind("https://" + std::string(kUpdateDownloadHost), 0) == 0;
        EXPECT_TRUE(onHost) << url;
    }
}

}  // namespace
}  // namespace pinloom

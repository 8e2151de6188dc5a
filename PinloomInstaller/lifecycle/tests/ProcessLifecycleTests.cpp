// Real processes on the real clock: stand-in input methods in signed temporary bundles. Only order
// and bounds that hold on a loaded machine are asserted.
#include "PinloomInstaller/lifecycle/StandardServices.h"
#include "PinloomInstaller/lifecycle/tests/LifecycleTestSupport.h"
#include "PinloomUpdates/release/MacReleaseSignature.h"
#include "platform/Clock.h"
#include "platform/ProcessTable.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace pinloom::installer {
namespace {

using namespace testing;
namespace fs = std::filesystem;
namespace codesign = platform::codesign;

double now() { return platform::Clock::shared()->monotonicSeconds(); }

bool alive(pid_t pid) {
    const auto status = platform::readProcessStatus(pid);
    return status && !status->isZombie();
}

// A program started by the test, killed and reaped at the end.
struct Started {
    pid_t pid = -1;
    explicit Started(const std::string& program) {
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
    }
    ~Started() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
};

struct ProcessLifecycle : ::testing::Test {
    pinloom::testing::TempDir dir;
    codesign::PrivateKey key = codesign::generatePrivateKey();
    VirtualServices fakes;  // its input sources and applications stand in for the desktop's
    LifecycleServices services = realServices();
    std::vector<pid_t> launched;

    LifecycleServices realServices() {
        LifecycleServices s = fakes.services();
        s.runningApplications = std::make_shared<ProcRunningApplications>();
        s.userDirectory = dir.at("user");
        s.systemDirectory = dir.at("system");
        s.trustRoots = codesign::TrustRoots{{codesign::publicKeyOf(key)}};
        s.uptime = now;
        s.runLoop = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
        return s;
    }

    // An input method bundle whose program is the stand-in doing `mode`.
    fs::path makeBundle(const fs::path& bundle, const std::string& mode, bool sign = true,
                        const std::string& extra = "") {
        fs::create_directories(bundle / "Contents/MacOS");
        fs::create_directories(bundle / "Contents/Resources");
        std::ofstream(bundle / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>mereloft.inputmethod.pinloom</string>"
               "<key>CFBundleExecutable</key><string>PinloomIME</string></dict></plist>\n";
        std::ofstream(bundle / "Contents/Resources/fake-mode") << mode << "\n";
        const fs::path program = bundle / "Contents/MacOS/PinloomIME";
        fs::copy_file(PINLOOM_BINARY_DIR "/bin/pinloom-fake-input-method", program,
                      fs::copy_options::overwrite_existing);
        // Another build: the same program with other bytes at its end.
        if (!extra.empty()) std::ofstream(program, std::ios::app | std::ios::binary) << extra;
        fs::permissions(program, fs::perms(0755));
        if (sign)
            codesign::signBundle(bundle.string(), kBundleID, std::string(MacReleaseSignature::teamIdentifier()), key,
                                 false);
        return bundle;
    }

    // Every process of this test's bundles still running.
    std::vector<pid_t> runningFrom(const fs::path& bundle) {
        return platform::processesRunning((bundle / "Contents/MacOS/PinloomIME").string(), ::getuid());
    }

    void TearDown() override {
        for (const auto& folder : {dir.path / "user", dir.path / "system", dir.path / "elsewhere"}) {
            for (const pid_t pid : runningFrom(folder / "PinloomIME.app")) ::kill(pid, SIGKILL);
        }
        // Children of this test that were started by the lifecycle.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
    }
};

TEST_F(ProcessLifecycle, nothingRunningStopsQuicklyWithoutSignals) {
    InputMethodLifecycle lifecycle(kBundleID, services);
    const double start = now();
    lifecycle.stopInputMethod(std::nullopt);
    const double took = now() - start;
    EXPECT_GE(took, InputMethodLifecycle::stopQuietSeconds);
    EXPECT_LT(took, 2.0);
    EXPECT_TRUE(lifecycle.stoppedPIDs.empty());
    EXPECT_FALSE(lifecycle.previousApplication);
}

TEST_F(ProcessLifecycle, onlyLiveProcessesOfThisUserRunningAnInputMethodProgramAreInstances) {
    InputMethodLifecycle lifecycle(kBundleID, services);
    for (const pid_t pid : {0, 1, ::getpid()}) EXPECT_FALSE(lifecycle.instance(pid)) << pid;

    const auto bundle = makeBundle(dir.path / "user/PinloomIME.app", "ready");
    Started running((bundle / "Contents/MacOS/PinloomIME").string());
    const auto found = lifecycle.instance(running.pid);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->appURL, bundle.string());
    // The start time is the identity: the same process reads the same each time.
    EXPECT_EQ(lifecycle.instance(running.pid), found);
    EXPECT_EQ(lifecycle.running(), std::set<InputMethodLifecycle::Instance>{*found});

    // Another program is no instance, nor a copy that has ended but is not reaped yet.
    const fs::path loose = dir.path / "elsewhere/Other.app/Contents/MacOS/Other";
    fs::create_directories(loose.parent_path());
    fs::copy_file(PINLOOM_BINARY_DIR "/bin/pinloom-fake-input-method", loose);
    Started other(loose.string());
    const auto ended = makeBundle(dir.path / "elsewhere/PinloomIME.app", "exit");
    Started zombie((ended / "Contents/MacOS/PinloomIME").string());
    ::usleep(200 * 1000);
    EXPECT_FALSE(lifecycle.instance(other.pid));
    EXPECT_FALSE(lifecycle.instance(zombie.pid));
}

TEST_F(ProcessLifecycle, aCopyThatIgnoresTerminationIsKilledAfterThreeSecondsAndRemembered) {
    const auto bundle = makeBundle(dir.path / "user/PinloomIME.app", "stubborn");
    Started stubborn((bundle / "Contents/MacOS/PinloomIME").string());
    // An unsigned copy elsewhere is neither stopped nor counted.
    const auto unsignedBundle = makeBundle(dir.path / "system/PinloomIME.app", "ready", false);
    Started stranger((unsignedBundle / "Contents/MacOS/PinloomIME").string());
    ::usleep(100 * 1000);

    InputMethodLifecycle lifecycle(kBundleID, services);
    EXPECT_EQ(lifecycle.running().size(), 1u);
    const double start = now();
    lifecycle.stopInputMethod(bundle.string() + "/");
    const double took = now() - start;
    EXPECT_GE(took, InputMethodLifecycle::killSeconds);
    EXPECT_LT(took, InputMethodLifecycle::stopDeadlineSeconds);
    EXPECT_FALSE(alive(stubborn.pid));
    EXPECT_TRUE(alive(stranger.pid));
    EXPECT_EQ(lifecycle.stoppedPIDs, std::set<int32_t>{stubborn.pid});
    EXPECT_EQ(lifecycle.previousApplication, bundle.string());
}

TEST_F(ProcessLifecycle, aConfirmedLaunchLeavesTheNewCopyRunningAndASecondLaunchStartsNothing) {
    const auto bundle = makeBundle(dir.path / "system/PinloomIME.app", "ready");
    InputMethodLifecycle lifecycle(kBundleID, services);
    lifecycle.launch(bundle.string(), true);
    const auto first = runningFrom(bundle);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(fakes.sources->calls, std::vector<std::string>{"register " + bundle.string()});

    lifecycle.launch(bundle.string() + "/", true);
    EXPECT_EQ(runningFrom(bundle), first);
    EXPECT_EQ(fakes.sources->calls.size(), 2u);  // registered again all the same

    // The launch without confirmation returns once the program has started.
    const auto other = makeBundle(dir.path / "user/PinloomIME.app", "silent");
    lifecycle.launch(other.string(), false);
    ::usleep(200 * 1000);
    EXPECT_EQ(runningFrom(other).size(), 1u);
}

TEST_F(ProcessLifecycle, anyAnswerButTheReadyByteFailsAtOnceAndLeavesNothingRunning) {
    for (const std::string mode : {"wrong", "exit", "close"}) {
        const auto bundle = makeBundle(dir.path / ("elsewhere-" + mode) / "PinloomIME.app", mode);
        InputMethodLifecycle lifecycle(kBundleID, services);
        const double start = now();
        EXPECT_EQ(failureOf([&] { lifecycle.launch(bundle.string(), true); }), "新版输入服务未能启动。") << mode;
        EXPECT_LT(now() - start, InputMethodLifecycle::launchConfirmationSeconds / 2) << mode;
        EXPECT_TRUE(runningFrom(bundle).empty()) << mode;
    }
}

TEST_F(ProcessLifecycle, aSilentCopyFailsAtTheDeadlineAndIsKilled) {
    const auto bundle = makeBundle(dir.path / "system/PinloomIME.app", "silent");
    InputMethodLifecycle lifecycle(kBundleID, services);
    const double start = now();
    EXPECT_EQ(failureOf([&] { lifecycle.launch(bundle.string(), true); }), "新版输入服务未能启动。");
    EXPECT_GE(now() - start, InputMethodLifecycle::launchConfirmationSeconds);
    EXPECT_TRUE(runningFrom(bundle).empty());
}

TEST_F(ProcessLifecycle, aCopyWhoseBundleWasReplacedWhileStartingIsRefused) {
    const auto bundle = makeBundle(dir.path / "system/PinloomIME.app", "ready-late 1500");
    LifecycleServices swapping = services;
    bool swapped = false;
    swapping.runLoop = [&](double seconds) {
        if (!swapped) {
            // Another build takes the bundle's place once the old one is running.
            fs::remove(bundle / "Contents/MacOS/PinloomIME");
            makeBundle(bundle, "ready-late 1500", true, "another build");
            swapped = true;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    InputMethodLifecycle lifecycle(kBundleID, swapping);
    EXPECT_EQ(failureOf([&] { lifecycle.launch(bundle.string(), true); }), "新版输入服务未能启动。");
    EXPECT_TRUE(swapped);
}

TEST_F(ProcessLifecycle, activationThatFailsStopsWhatItStartedAndSwitchesAway) {
    const auto bundle = makeBundle(dir.path / "system/PinloomIME.app", "wrong");
    fakes.sources->enabled = {kParent, kHans, kLayout};
    fakes.sources->current = kHans;
    InputMethodLifecycle lifecycle(kBundleID, services);
    lifecycle.savedEnabledSourceIDs = std::set<std::string>{kParent, kHans};
    EXPECT_EQ(failureOf([&] { lifecycle.activate(bundle.string(), true); }), "新版输入服务未能启动。");
    EXPECT_EQ(fakes.sources->current, kLayout);
    EXPECT_TRUE(lifecycle.enabledSourceIDs().empty());
    EXPECT_FALSE(lifecycle.selectedSourceID);  // the clean-up's switch remembers nothing
}

}  // namespace
}  // namespace pinloom::installer

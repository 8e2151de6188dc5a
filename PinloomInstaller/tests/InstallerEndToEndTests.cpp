// The installer with the real lifecycle below a temporary system root: the stand-in input method in
// signed bundles, its processes found through /proc, its registration in the root's input-source
// registry. A first install, an update over it, then an update whose new copy fails to start.
#include "PinloomIME/imk/InputSourceRegistry.h"
#include "PinloomInstaller/InstallerFlow.h"
#include "PinloomInstaller/SystemLifecycle.h"
#include "PinloomUpdates/release/MacReleaseSignature.h"
#include "PinloomUpdates/release/MacUpdateInstallation.h"
#include "PinloomUpdates/tests/ReleaseTestSupport.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>

namespace pinloom::installer {
namespace {

namespace fs = std::filesystem;

const std::string kTool = PINLOOM_CODESIGN_TOOL_PATH;
const std::string kKey = PINLOOM_DEVELOPMENT_KEY_PATH;
const std::string kFakeInputMethod = std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-fake-input-method";

// ASSERT_EQ returns from this helper alone, so a failed signing marks the test as failed while the
// caller goes on with an unsigned bundle.
void sign(const fs::path& bundle, std::string_view identifier) {
    testing::Child signer(
        {kTool, "sign", "--key", kKey, "--identifier", std::string(identifier), "--notarize", bundle.string()});
    ASSERT_EQ(signer.wait(testing::kPatience), 0) << bundle;
}

// A signed bundle whose program is the stand-in input method, behaving as `mode` says; each release
// speaks an engine interface of its own, so every update replaces the whole program.
void makeInputMethod(const fs::path& bundle, const std::string& version, int64_t build, const std::string& mode) {
    // The payload is rebuilt at the same path for each release; clearing it first keeps files and
    // signatures of the last release out of the new one.
    fs::remove_all(bundle);
    const fs::path engine = bundle / "Contents/Helpers/PinloomEngine.app";
    testing::writeFile(engine / "Contents/Info.plist",
                       testing::bundleInfoList(MacEnginePackage::bundleID, "PinloomEngine", version, build));
    testing::writeFile(engine / "Contents/MacOS/PinloomEngine", "#!/bin/sh\n", fs::perms(0755));
    // The nested engine is signed before the files around it are written, and the host bundle last
    // of all. A file changed after signing makes a signature invalid, so a new file has to be
    // written before the sign() call that covers it.
    sign(engine, MacEnginePackage::bundleID);
    testing::writeFile(bundle / "Contents/Info.plist",
                       testing::bundleInfoList(MacUpdateInstallation::bundleID, "PinloomIME", version, build));
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file(kFakeInputMethod, bundle / "Contents/MacOS/PinloomIME");
    testing::writeFile(bundle / "Contents/Resources/fake-mode", mode + "\n");
    // Build 57 gives 57 % 6 = 3 and so 64 times "d", build 60 gives "a" and build 61 gives "b".
    // Neighbouring releases in the test therefore never share a revision, which would allow an
    // engine-only update.
    testing::writeFile(bundle / "Contents/Resources/PinloomHostRevision",
                       std::string(64, char('a' + build % 6)) + "\n");
    sign(bundle, MacUpdateInstallation::bundleID);
}

// The processes running a program below `folder`.
std::vector<pid_t> processesUnder(const fs::path& folder) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process can end between the listing and this call, and links of other users' processes
        // may be unreadable; the error code turns both into a skipped entry instead of an
        // exception.
        std::error_code error;
        const std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
        // The added slash keeps out a sibling folder whose name merely begins with the same text.
        if (!error && exe.rfind(folder.string() + "/", 0) == 0) pids.push_back(std::stoi(name));
    }
    return pids;
}

// One temporary sysroot holds the install folder, the engines and the input-source registry, while
// the installer bundle lies outside it in Downloads, as a downloaded one would.
struct InstallerEndToEnd : ::testing::Test {
    testing::InstalledCopiesTurn turn;
    testing::TempDir dir;
    SystemPaths paths = SystemPaths::underSysroot(dir.at("root"));
    fs::path target = fs::path(paths.inputMethodsRoot) / "PinloomIME.app";
    fs::path installer = dir.path / "Downloads" / std::string(MacReleaseSignature::installerName);
    fs::path payload = installer / std::string(MacReleaseSignature::payloadPath);
    std::string out, err;

    void SetUp() override {
        if (kKey.empty()) GTEST_SKIP() << "this build makes no development key to sign the test bundles with";
        testing::useUserFoldersIn(dir);
        for (const auto& folder :
             {paths.inputMethodsRoot, paths.engineRoot, paths.temporaryDirectory, paths.inputSourceRoot})
            fs::create_directories(folder);
    }
    void TearDown() override {
        for (const pid_t pid : processesUnder(dir.path)) ::kill(pid, SIGKILL);
        // Reaps the children that have already ended without waiting for others; the loop stops at
        // 0 (none ended yet) and at -1 (no children left).
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
    }
    int update(const std::string& version, int64_t build) {
        out.clear();
        err.clear();
        InstallerEnvironment env;
        env.arguments = {"--update-system", version, std::to_string(build)};
        env.installerBundle = installer.string();
        env.paths = paths;
        // The real lifecycle is built on the fixture's own paths, so registration and process
        // handling stay below the temporary root.
        env.makeLifecycle = [this](const std::string& bundleID) {
            return makeSystemLifecycle(bundleID, paths, platform::codesign::builtInTrustRoots());
        };
        // Answers a dialog with its first button, so an unexpected one can't block the test.
        env.ask = [](const std::string&, const std::string&, const std::vector<std::string>&) { return 1000; };
        env.writeOutput = [this](const std::string& text) { out += text; };
        env.writeError = [this](const std::string& text) { err += text; };
        return runInstaller(env);
    }
    // `pids` is the bracketed list as printed: "[]" when nothing was running, "[1234]" for one
    // stopped process.
    std::string line(const std::string& label, const std::string& pids) const {
        return "Installed " + label + " at " + target.string() + "; stopped PIDs " + pids + "; IBus ready\n";
    }
};

TEST_F(InstallerEndToEnd, installUpdateAndRecoveryEachEndRegisteredAndRunning) {
    // Opened on the same root as the installer's lifecycle, so it sees what the installer
    // registered.
    const imk::InputSourceRegistry registry(paths.inputSourceRoot);

    makeInputMethod(payload, "1.4.2", 57, "ready");
    ASSERT_EQ(update("1.4.2", 57), 0) << err;
    EXPECT_EQ(out, line("1.4.2 (57)", "[]"));
    EXPECT_EQ(registry.registeredBundle(), target.string());
    const auto first = processesUnder(target);
    ASSERT_EQ(first.size(), 1u) << "the installed copy runs after confirming its start";

    // An update stops the running copy and starts the new one.
    makeInputMethod(payload, "1.4.3", 60, "ready");
    ASSERT_EQ(update("1.4.3", 60), 0) << err;
    // The PID found after the first install must be the one reported as stopped, which ties the
    // message to the real process.
    EXPECT_EQ(out, line("1.4.3 (60)", "[" + std::to_string(first[0]) + "]"));
    EXPECT_EQ(MacUpdateInstallation::identity(target.string()), (MacUpdateInstallation::Identity{"1.4.3", 60}));
    const auto second = processesUnder(target);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);

    // A new copy that answers its start with the wrong byte: the old copy is back and running again.
    makeInputMethod(payload, "1.4.4", 61, "wrong");
    // In "wrong" mode the program starts and stays alive but writes 0x02, so a living process
    // alone must not count as a successful start.
    EXPECT_EQ(update("1.4.4", 61), 1);
    EXPECT_EQ(err, "新版输入服务未能启动。\n");
    EXPECT_EQ(MacUpdateInstallation::identity(target.string()), (MacUpdateInstallation::Identity{"1.4.3", 60}));
    std::vector<pid_t> restarted;
    // Recovery starts the old copy without waiting for its confirmation, so the process may appear
    // only after the installer has returned. The loop allows 100 tries of 50 ms, about five
    // seconds.
    for (int i = 0; i < 100 && restarted.empty(); ++i) {
        restarted = processesUnder(target);
        if (restarted.empty()) ::usleep(50000);
    }
    ASSERT_EQ(restarted.size(), 1u) << "the previous copy was started again";
    // A new PID shows that the old copy was stopped and started again, not left running
    // throughout.
    EXPECT_NE(restarted[0], second[0]);
    EXPECT_EQ(registry.registeredBundle(), target.string());
}

}  // namespace
}  // namespace pinloom::installer

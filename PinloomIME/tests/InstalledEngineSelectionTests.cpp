// The runtime's engine selection over a real bundle and engine folder: an engine release installed
// for the host's revision and signed by a trusted root is the one the runtime starts; a copy changed
// after signing never runs and the embedded engine serves instead. The program's update checker
// switches to a release installed while it runs.
#include "PinloomIME/app/ProgramUpdateChecker.h"
#include "PinloomIME/engine/EngineWorker.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/tests/RuntimeTestSupport.h"
#include "PinloomIME/updates/RuntimeUpdateChecker.h"
#include "PinloomUpdates/release/MacUpdateInstallation.h"
#include "PinloomUpdates/tests/ReleaseTestSupport.h"
#include "platform/MainLoop.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pinloom {
namespace {

namespace fs = std::filesystem;
namespace codesign = platform::codesign;

const std::string kRevision(64, 'e');

// An engine bundle holding the tests' stand-in engine, answering `hello` with its own release.
void makeEngine(const fs::path& bundle, const std::string& version, int64_t build) {
    testing::writeFile(bundle / "Contents/Info.plist",
                       testing::bundleInfoList(MacEnginePackage::bundleID, "PinloomEngine", version, build));
    const fs::path program = bundle / "Contents/MacOS/PinloomEngine";
    fs::create_directories(program.parent_path());
    fs::copy_file(std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-fake-engine", program);
    fs::permissions(program, fs::perms(0755));
    testing::writeFile(program.string() + ".conf",
                       "version " + version + "\nbuild " + std::to_string(build) + "\nlookup false\n");
}

class NoUpdates final : public UpdateChecker {
public:
    void start() override {}
    void setEngineRelease(std::optional<MacEngineVersion> release) override { engineRelease = std::move(release); }
    std::string currentVersionText() const override { return ""; }
    std::optional<MacEngineVersion> engineRelease;
};

struct InstalledEngineSelection : ::testing::Test {
    testing::TempDir dir;
    fs::path mainBundle = dir.path / "PinloomIME.app";
    fs::path engines = dir.path / "engines";
    fs::path installed = engines / kRevision / "1.2.0-build7/PinloomEngine.app";
    codesign::PrivateKey key = codesign::generatePrivateKey();
    codesign::TrustRoots roots{{codesign::publicKeyOf(key)}};
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    // Last, so that the folder and the loop stay until every runtime made here is gone.
    testing::MadeRuntimes runtimes;

    void SetUp() override {
        testing::useUserFoldersIn(dir);
        testing::writeFile(mainBundle / "Contents/Info.plist",
                           testing::bundleInfoList(MacUpdateInstallation::bundleID, "PinloomIME", "1.0.0", 1));
        testing::writeFile(mainBundle / "Contents/Resources/PinloomHostRevision", kRevision + "\n");
        makeEngine(mainBundle / "Contents/Helpers/PinloomEngine.app", "1.0.0", 1);
        makeEngine(installed, "1.2.0", 7);
        codesign::signBundle(installed.string(), std::string(MacEnginePackage::bundleID),
                             std::string(codesign::builtInTeamIdentifier()), key, false);
        fs::create_directories(dir.path / "shared");
    }

    std::shared_ptr<PinloomIMKitRuntime> runtimeWithEngineSelected(
        std::function<std::unique_ptr<UpdateChecker>(PinloomIMKitRuntime&)> makeUpdateChecker = {}) {
        RuntimeEnvironment env =
            testing::quietRuntimeEnvironment(*loop, SharedStorageLocations((dir.path / "shared").string()));
        auto installation = std::make_shared<BundleEngineInstallation>(mainBundle.string(), engines.string());
        const auto embedded = installation->embedded();
        EXPECT_TRUE(embedded);
        env.installation = installation;
        env.signatureCheck =
            std::make_shared<SignedEngineCheck>(embedded ? std::optional(embedded->url) : std::nullopt, roots);
        env.deadlines = EngineDeadlines{5, 5, 10, 2};
        env.power = std::make_shared<platform::SimulatedPowerState>();
        env.abbreviationsEnabled = [] { return false; };
        env.syncManager = std::make_shared<NullSyncManager>();
        env.makeUpdateChecker = makeUpdateChecker ? std::move(makeUpdateChecker)
                                                  : [](PinloomIMKitRuntime&) { return std::make_unique<NoUpdates>(); };
        auto runtime = runtimes.make(std::move(env));
        runtime->refreshEngine();
        runtime->waitUntilSettled();
        return runtime;
    }
};

TEST_F(InstalledEngineSelection, aSignedInstalledReleaseRunsAndATamperedOneNever) {
    {
        const auto runtime = runtimeWithEngineSelected();
        const auto worker = runtime->engineWorker();
        ASSERT_NE(worker, nullptr);
        EXPECT_EQ(worker->package().url, installed.string());
        EXPECT_EQ(worker->package().release, (MacEngineVersion{"1.2.0", 7}));
        EXPECT_TRUE(worker->isRunning()) << "the installed engine answered hello with its own release";
    }
    // One changed byte after signing: refused before its program runs.
    testing::writeFile(installed / "Contents/MacOS/PinloomEngine.conf", "version 1.2.0\nbuild 7\nlookup true\n");
    const auto runtime = runtimeWithEngineSelected();
    const auto worker = runtime->engineWorker();
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->package().url, (mainBundle / "Contents/Helpers/PinloomEngine.app").string());
}

TEST_F(InstalledEngineSelection, theProgramsCheckerSwitchesToTheEngineJustInstalledAndSaysSo) {
    // Only the embedded engine is there when the program starts.
    const fs::path release = installed.parent_path();
    fs::rename(release, dir.path / "not-yet-installed");
    ProgramUpdateCheckerOptions options;
    options.loop = loop.get();
    options.hostRelease = {"1.0.0", 1};
    options.watchWake = false;
    const auto runtime = runtimeWithEngineSelected(runtimeUpdateCheckerMaker(options));
    ASSERT_NE(runtime->engineWorker(), nullptr);
    EXPECT_EQ(runtime->engineWorker()->package().release, (MacEngineVersion{"1.0.0", 1}));
    auto* updates = dynamic_cast<RuntimeUpdateChecker*>(&runtime->updateChecker());
    ASSERT_NE(updates, nullptr);

    // The engine-only install lays the release down; the switch must find it and answer with it.
    fs::rename(dir.path / "not-yet-installed", release);
    MacUpdateRelease newer;
    newer.version = "1.2.0";
    newer.build = 7;
    bool switched = false;
    updates->checker().switchEngine(newer, [&] { switched = true; });
    runtime->waitUntilSettled();
    ASSERT_TRUE(switched);
    EXPECT_EQ(runtime->engineWorker()->package().url, installed.string());
    EXPECT_EQ(updates->checker().engineRelease(), (MacEngineVersion{"1.2.0", 7}));
    const auto& toasts = dynamic_cast<RecordingToastHUD&>(runtime->toastHUD()).shown();
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().text, "已更新到 v1.2.0 (7)，完成当前输入后切换");
    EXPECT_FALSE(std::holds_alternative<MacUpdateCheckerStatus::failed>(updates->checker().status()));

    // A release whose engine is not the one that comes up keeps the old engine and says so.
    MacUpdateRelease missing = newer;
    missing.build = 8;
    switched = false;
    updates->checker().switchEngine(missing, [&] { switched = true; });
    runtime->waitUntilSettled();
    ASSERT_TRUE(switched);
    EXPECT_EQ(updates->checker().status(),
              MacUpdateChecker::Status(MacUpdateCheckerStatus::failed{"新版输入引擎启动失败，已保留原来的输入引擎。"}));
    EXPECT_EQ(toasts.size(), 1u);
}

}  // namespace
}  // namespace pinloom

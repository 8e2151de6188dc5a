/*
 * Runs the installer's whole flow against signed bundles on disk, while the lifecycle, the dialogs
 * and the administrator's broker are doubles. A test arranges the fixture's fields, calls run(),
 * and compares exit status, output, alerts, files and recorded lifecycle calls. The environment's
 * callbacks read and write those fields during the run, so answers and faults have to be set
 * beforehand. What is already installed steers the flow: a host with the payload's revision can
 * get a new engine alone, another revision means replacing the whole program.
 */
#include "PinloomInstaller/InstallerEngines.h"
#include "PinloomInstaller/InstallerFlow.h"
#include "PinloomUpdates/release/MacReleaseSignature.h"
#include "PinloomUpdates/release/MacUpdateInstallation.h"
#include "PinloomUpdates/tests/ReleaseTestSupport.h"
#include "platform/Uuid.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <set>

namespace pinloom::installer {
namespace {

namespace fs = std::filesystem;

// makeInputMethod uses this revision unless told otherwise, so a payload and an installed host
// made with the defaults are compatible. Passing kOtherRevision for one of them forces the whole
// program to be replaced.
const std::string kRevision(64, 'c');
const std::string kOtherRevision(64, 'd');
const std::string kTool = PINLOOM_CODESIGN_TOOL_PATH;
const std::string kKey = PINLOOM_DEVELOPMENT_KEY_PATH;

// The engine inside a bundle is signed without notarization and the input method around it with
// it. A failed ASSERT_EQ leaves only this helper, so the caller continues after the recorded
// failure.
void sign(const fs::path& bundle, std::string_view identifier, bool notarize) {
    std::vector<std::string> argv{kTool, "sign", "--key", kKey, "--identifier", std::string(identifier)};
    if (notarize) argv.push_back("--notarize");
    argv.push_back(bundle.string());
    testing::Child signer(argv);
    ASSERT_EQ(signer.wait(testing::kPatience), 0) << bundle;
}

// A signed input method bundle with its engine: host and engine of one version and build.
void makeInputMethod(const fs::path& bundle, const std::string& version, int64_t build,
                     const std::string& revision = kRevision, const std::string& engineVersion = "",
                     int64_t engineBuild = 0) {
    fs::remove_all(bundle);
    const fs::path engine = bundle / "Contents/Helpers/PinloomEngine.app";
    // An empty engine version or a build of 0 stands for the host's own value.
    testing::writeFile(
        engine / "Contents/Info.plist",
        testing::bundleInfoList(std::string(MacEnginePackage::bundleID), "PinloomEngine",
                                engineVersion.empty() ? version : engineVersion, engineBuild ? engineBuild : build));
    testing::writeFile(engine / "Contents/MacOS/PinloomEngine", "#!/bin/sh\n# engine " + version + "\n",
                       fs::perms(0755));
    // Signed before the host, whose own signature is made after the last file is written; a later
    // change to a file makes the payload invalid, as the EngineOnly tests show.
    sign(engine, MacEnginePackage::bundleID, false);
    testing::writeFile(
        bundle / "Contents/Info.plist",
        testing::bundleInfoList(std::string(MacUpdateInstallation::bundleID), "PinloomIME", version, build));
    testing::writeFile(bundle / "Contents/MacOS/PinloomIME", "#!/bin/sh\n# " + version + "\n", fs::perms(0755));
    testing::writeFile(bundle / "Contents/Resources/PinloomHostRevision", revision + "\n");
    sign(bundle, MacUpdateInstallation::bundleID, true);
}

MacUpdateInstallation::Identity identityAt(const fs::path& bundle) {
    return MacUpdateInstallation::identity(bundle.string());
}

// What the lifecycle double was asked and how it answers; shared with the object the flow makes.
struct LifecycleScript {
    // The folder that holds the per-user copy; the flow learns it from the lifecycle and not from
    // SystemPaths.
    std::string userDirectory;
    // Operations in the order they were asked for, as "name" or "name argument". Tests compare
    // whole entries, so a changed suffix such as " enabling" breaks the match.
    std::vector<std::string> calls;
    std::set<std::string> failing;  // operation names that throw
    std::vector<std::string> sources;
    // What a suspend will report as stopped. The PIDs move to `stopped` only when
    // suspendInputAndStop is called, so a run that never stops anything reports "[]".
    std::set<int32_t> pidsToStop;
    // The copy to start again in recovery. It stays empty when nothing was installed at the first
    // suspend.
    std::optional<std::string> previous;
    // Set by the first suspend and never cleared by the double, so a second suspend can't
    // overwrite `previous`.
    bool saved = false;
    std::set<int32_t> stopped;
};

struct FakeLifecycle final : InstallerLifecycle {
    // The flow owns this object and may destroy it before the test looks at the results, so the
    // record lives in the fixture and is only referred to here.
    LifecycleScript& s;
    explicit FakeLifecycle(LifecycleScript& script) : s(script) {}
    // The entry is recorded before the failure is thrown, so a failed step still shows up in
    // `calls`. `failing` is compared with the bare name: "activate" fails for any bundle, with or
    // without " enabling".
    void call(const std::string& name, const std::string& argument = "") {
        s.calls.push_back(argument.empty() ? name : name + " " + argument);
        if (s.failing.count(name)) throw Failure(name + " failed");
    }
    std::string bundleID() const override { return std::string(MacUpdateInstallation::bundleID); }
    std::string userDirectory() const override { return s.userDirectory; }
    std::vector<std::string> inputSourceIDs(bool) override { return s.sources; }
    // The state is saved before a scripted failure is thrown, so recovery after a failed suspend
    // still knows the old copy and the stopped PIDs. A second suspend keeps the first `previous`,
    // since the target may hold the new copy by then.
    void suspendInputAndStop(const std::string& target) override {
        s.calls.push_back("suspend");
        if (!s.saved && fs::exists(target)) s.previous = target;
        s.saved = true;
        s.stopped.insert(s.pidsToStop.begin(), s.pidsToStop.end());
        if (s.failing.count("suspend")) throw Failure("suspend failed");
    }
    void activate(const std::string& bundle, bool enable) override {
        call("activate", bundle + (enable ? " enabling" : ""));
        // The new copy must be complete where it is started.
        MacUpdateInstallation::identity(bundle);
    }
    // The suffix separates a start that waits for confirmation from recovery's plain start, which
    // tests expect as "launch" and the target alone.
    void launch(const std::string& bundle, bool confirm) override {
        call("launch", bundle + (confirm ? " confirm" : ""));
    }
    void registerBundle(const std::string& bundle) override { call("register", bundle); }
    void restoreEnabledSources(bool) override { call("restoreEnabledSources"); }
    void restoreSelection() override { call("restoreSelection"); }
    void confirmEnabledSources(bool) override { call("confirmEnabledSources"); }
    void selectSource(const std::string& id) override { call("selectSource", id); }
    // The entry is added directly and not through call(), so naming this operation in `failing`
    // has no effect; the same holds for refreshMenuBarCache.
    void unregisterNonCanonicalCopies(const std::string& keeping, const std::vector<std::string>&) override {
        s.calls.push_back("unregister " + keeping);
    }
    void refreshMenuBarCache(const std::string&) override { s.calls.push_back("refresh"); }
    std::optional<std::string> previousApplication() const override { return s.previous; }
    bool savedEnabledSources() const override { return s.saved; }
    std::set<int32_t> stoppedPIDs() const override { return s.stopped; }
};

using testing::StubBroker;

struct Alert {
    std::string title, message;
    std::vector<std::string> buttons;
};

struct Installer : ::testing::Test {
    testing::TempDir dir;
    SystemPaths paths = SystemPaths::underSysroot(dir.at("root"));
    fs::path target = fs::path(paths.inputMethodsRoot) / "PinloomIME.app";
    fs::path userCopy = dir.path / "home/Input Methods/PinloomIME.app";
    // "pinloom-update-" and a UUID, directly in the temporary folder: the form that the installer
    // removes after an update. Tests that expect the removal put the installer in here.
    fs::path updateFolder =
        fs::path(paths.temporaryDirectory) / ("pinloom-update-" + platform::Uuid::random().string());
    // Where a person keeps the installer; the update tests move it into the update checker's folder.
    fs::path installerBundle = dir.path / "Downloads" / std::string(MacReleaseSignature::installerName);
    // Derived from installerBundle once, when the fixture is built; placeInstallerIn sets both so
    // that they don't drift apart.
    fs::path payload = installerBundle / std::string(MacReleaseSignature::payloadPath);
    LifecycleScript lifecycle;
    std::shared_ptr<StubBroker> broker = std::make_shared<StubBroker>();
    // Replies to successive dialogs, counted from 1000 for the first button: 1001 is the second,
    // 1002 the third. Once they run out, a dialog gets its first button.
    std::deque<int> answers;
    std::vector<Alert> alerts;
    std::string out, err;
    int notifications = 0;
    // The answer for any path the flow asks about. False sends a replacement of the whole program
    // through the broker's root script.
    bool writable = true;
    bool asRoot = false;
    // The checkpoint at which the run is to throw, for example "copy".
    std::string faultAt;

    void SetUp() override {
        // The skip leaves only this function, so a derived SetUp has to ask IsSkipped() before it
        // signs anything.
        if (kKey.empty()) GTEST_SKIP() << "this build makes no development key to sign the test bundles with";
        testing::useUserFoldersIn(dir);
        for (const auto& folder : {paths.inputMethodsRoot, paths.engineRoot, paths.temporaryDirectory}) {
            fs::create_directories(folder);
            // Sets the mode explicitly, so the folders don't depend on the umask of whoever runs
            // the tests.
            fs::permissions(folder, fs::perms(0755));
        }
        fs::create_directories(userCopy.parent_path());
        lifecycle.userDirectory = userCopy.parent_path().string();
        ::setenv("PINLOOM_TEST_ENGINE_ROOT", paths.engineRoot.c_str(), 1);
        ::setenv("PINLOOM_TEST_INPUT_METHODS_ROOT", paths.inputMethodsRoot.c_str(), 1);
        ::setenv("TMPDIR", dir.at("root/tmp").c_str(), 1);
        // The default payload has the revision kRevision. It is signed here, so a test that alters
        // it has to build it again before a run that should succeed.
        makeInputMethod(payload, "1.4.3", 60);
    }
    // The environment belongs to the process, so values left in it would point later tests at a
    // removed folder.
    void TearDown() override {
        ::unsetenv("PINLOOM_TEST_ENGINE_ROOT");
        ::unsetenv("PINLOOM_TEST_INPUT_METHODS_ROOT");
        ::unsetenv("TMPDIR");
    }

    // The callbacks capture the fixture and read its fields when they are called, so a field
    // changed after this call still counts, but the environment must not outlive the test.
    InstallerEnvironment environment(std::vector<std::string> arguments) {
        InstallerEnvironment env;
        env.arguments = std::move(arguments);
        env.installerBundle = installerBundle.string();
        env.paths = paths;
        // Each object made here writes to the same script, so the record is continuous even if the
        // flow asks for more than one.
        env.makeLifecycle = [this](const std::string&) { return std::make_unique<FakeLifecycle>(lifecycle); };
        env.ask = [this](const std::string& title, const std::string& message,
                         const std::vector<std::string>& buttons) {
            alerts.push_back({title, message, buttons});
            // Taking the first button by default lets a test list only the answers it cares about.
            if (answers.empty()) return 1000;
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        };
        env.writeOutput = [this](const std::string& text) { out += text; };
        env.writeError = [this](const std::string& text) { err += text; };
        env.broker = broker;
        env.testScripts = true;
        env.isWritable = [this](const std::string&) { return writable; };
        env.runsAsRoot = [this] { return asRoot; };
        env.notifyEngineInstalled = [this] { ++notifications; };
        // Throws a plain runtime_error at the named step, so faultAt = "copy" ends in the message
        // "fault at copy".
        env.checkpoint = [this](std::string_view step) {
            if (step == faultAt) throw std::runtime_error("fault at " + std::string(step));
        };
        return env;
    }
    // Output and alerts start empty on each run; the lifecycle's record, the broker's count, the
    // notifications and unused answers carry over. Use resetLifecycle() where a second run needs a
    // fresh record.
    int run(std::vector<std::string> arguments) {
        out.clear();
        err.clear();
        alerts.clear();
        return runInstaller(environment(std::move(arguments)));
    }
    std::vector<std::string> alertTitles() const {
        std::vector<std::string> titles;
        for (const auto& a : alerts) titles.push_back(a.title);
        return titles;
    }
    // Builds the payload at the new place; an installer left at the old path stays there.
    void placeInstallerIn(const fs::path& folder) {
        installerBundle = folder / std::string(MacReleaseSignature::installerName);
        payload = installerBundle / std::string(MacReleaseSignature::payloadPath);
        makeInputMethod(payload, "1.4.3", 60);
    }
    // Assigns to the existing object because the environment's callback refers to it, and fills in
    // the user folder again, which the fresh script lacks.
    void resetLifecycle() {
        lifecycle = LifecycleScript();
        lifecycle.userDirectory = userCopy.parent_path().string();
    }
    // The version is fixed at 1.4.3 (60), so it fits runs with the default payload only.
    std::string installedLine(const std::string& verb = "Installed", const std::string& pids = "[]") const {
        return verb + " 1.4.3 (60) at " + target.string() + "; stopped PIDs " + pids + "; IBus ready\n";
    }
};

const std::vector<std::string> kUpdate{"--update-system", "1.4.3", "60"};

TEST_F(Installer, commandLineDecidesTheModeAndRefusesEverythingElse) {
    // The installer lies inside the update folder, so each case also shows whether that folder is
    // removed.
    placeInstallerIn(updateFolder / "extracted");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string error;
        std::vector<std::string> alerts;
    };
    // A wrong count or an unknown option is refused as a command line; a version or build that
    // doesn't match is refused later. Build text is read strictly as decimal: "60 " and "0x3c"
    // fail, although 0x3c is 60, while "+60" passes. The alert appears for update options only.
    // The successful case stands last because the others expect an empty target.
    const std::vector<Case> cases = {
        {{"--update-system", "1.4.3"}, 1, "无法识别安装参数。\n", {"珀键更新未完成"}},
        {{"--help", "again"}, 1, "无法识别安装参数。\n", {}},
        {{"--update-system", "1.4.3", "60", "again"}, 1, "无法识别安装参数。\n", {"珀键更新未完成"}},
        {{"--install", "1.4.3", "60"}, 1, "无法识别安装参数。\n", {}},
        {{"--update-system", "1.4.3", "60 "}, 1, "安装器中的版本与下载的更新不一致。\n", {"珀键更新未完成"}},
        {{"--update-system", "1.4.3", "0x3c"}, 1, "安装器中的版本与下载的更新不一致。\n", {"珀键更新未完成"}},
        {{"--update-system", "1.4.2", "60"}, 1, "安装器中的版本与下载的更新不一致。\n", {"珀键更新未完成"}},
        {{"--update-user", "1.4.3", "+60"}, 0, "", {}},
    };
    for (const auto& c : cases) {
        const int status = run(c.arguments);
        const std::string shown = c.arguments.empty() ? "" : c.arguments[0];
        EXPECT_EQ(status, c.status) << shown << " " << c.arguments.size();
        EXPECT_EQ(err, c.error) << shown;
        EXPECT_EQ(alertTitles(), c.alerts) << shown;
        if (c.status == 0) {
            EXPECT_EQ(out, installedLine());
        }
        if (!alerts.empty()) {
            EXPECT_EQ(alerts.back().buttons, std::vector<std::string>{"好"});
        }
        // Only the successful run was allowed to install; afterwards the update folder is gone.
        if (c.status == 0) {
            EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.3", 60}));
            EXPECT_FALSE(fs::exists(updateFolder));
        } else {
            EXPECT_FALSE(fs::exists(target)) << shown;
            // A version mismatch is found after the command line was accepted, and by then the
            // update folder is due for removal; a refused command line leaves it alone.
            const bool refusedCommandLine = c.error == "无法识别安装参数。\n";
            EXPECT_EQ(fs::exists(updateFolder), refusedCommandLine)
                << shown << ": only a refused command line keeps it";
            // The folder held the installer, so the next case needs a new payload.
            if (!fs::exists(updateFolder)) makeInputMethod(payload, "1.4.3", 60);
        }
    }
}

TEST_F(Installer, helpPrintsTheUsageAndChangesNothing) {
    ASSERT_EQ(run({"--help"}), 0);
    EXPECT_EQ(out, std::string(usageText));
    EXPECT_NE(out.find("--update-system"), std::string::npos);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(broker->calls, 0);
}

// A fresh machine has no install folder yet: the folder above it decides, and root writes it
// itself, without the broker.
TEST_F(Installer, aFirstInstallIntoAMissingFolderIsDirectWhereItsParentCanBeWritten) {
    // Removes the parent as well, so the check for write access has to climb past more than one
    // missing folder.
    fs::remove_all(fs::path(paths.inputMethodsRoot).parent_path());
    auto env = environment(kUpdate);
    // Without the override the real folders decide, which is what this test is about.
    env.isWritable = nullptr;
    ASSERT_EQ(runInstaller(env), 0) << err;
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.3", 60}));
    EXPECT_EQ(broker->calls, 0);
}

TEST_F(Installer, updateRemovesOnlyItsOwnUpdateFolder) {
    placeInstallerIn(updateFolder / "extracted");
    // The prefix is right but the rest is no UUID, so a removal that went by the prefix alone
    // would show up here.
    const fs::path sibling = fs::path(paths.temporaryDirectory) / "pinloom-update-notauuid";
    fs::create_directories(sibling / "extracted");
    ASSERT_EQ(run(kUpdate), 0) << err;
    EXPECT_FALSE(fs::exists(updateFolder));
    EXPECT_TRUE(fs::exists(sibling));

    // The same installer elsewhere: a folder that is not a UUID, or not in the temporary folder.
    for (const fs::path& elsewhere :
         {sibling / "extracted", dir.path / ("pinloom-update-" + platform::Uuid::random().string()) / "extracted"}) {
        placeInstallerIn(elsewhere);
        ASSERT_EQ(run(kUpdate), 0) << err;
        // The payload survives both places: a folder without a UUID inside the temporary folder,
        // and a folder with a UUID outside it.
        EXPECT_TRUE(fs::exists(payload)) << elsewhere;
    }

    // A failed run from the right place removes it too.
    placeInstallerIn(updateFolder / "extracted");
    // The payload is build 60, so asking for 61 fails on the version check.
    EXPECT_EQ(run({"--update-system", "1.4.3", "61"}), 1);
    EXPECT_FALSE(fs::exists(updateFolder));
}

TEST_F(Installer, promptOffersWhatFitsTheMachineAndCancelChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(Installer&)> arrange;
        std::vector<std::string> buttons;
        bool repairParagraph;
    };
    // Each case leaves one trace of an earlier installation. Any trace adds the repair button,
    // even a link whose target is missing. The first button depends on the installed host: a
    // compatible one offers the engine alone, an incompatible one warns of a restart.
    const std::vector<Case> cases = {
        {"nothing installed", [](Installer&) {}, {"为所有用户安装", "取消"}, false},
        {"a dangling link at the per-user copy",
         [](Installer& t) { fs::create_directory_symlink(t.dir.path / "gone.app", t.userCopy); },
         {"为所有用户安装", "修复安装", "取消"},
         true},
        {"a source of the input method",
         [](Installer& t) { t.lifecycle.sources = {"mereloft.inputmethod.pinloom"}; },
         {"为所有用户安装", "修复安装", "取消"},
         true},
        {"an older program installed",
         [](Installer& t) { makeInputMethod(t.target, "1.4.2", 57, kOtherRevision); },
         {"为所有用户安装并重启输入法", "修复安装", "取消"},
         true},
        {"a compatible program installed",
         [](Installer& t) { makeInputMethod(t.target, "1.4.2", 57); },
         {"更新输入引擎", "修复安装", "取消"},
         true},
    };
    for (const auto& c : cases) {
        fs::remove_all(target);
        // Removes the link itself and doesn't follow it, so the dangling one from an earlier case
        // is cleared.
        fs::remove(userCopy);
        resetLifecycle();
        c.arrange(*this);
        // Taken after arranging, so it can be compared with the state after the cancelled run;
        // nullopt stands for no installed copy.
        const auto before = fs::exists(target) ? std::optional(identityAt(target)) : std::nullopt;
        // Buttons count from 1000, so two give 999 + 2 = 1001 and three give 1002.
        answers = {static_cast<int>(999 + c.buttons.size())};  // the last button, "取消"
        // Cancelling is a normal end with status 0, unlike a declined administrator prompt, which
        // gives 1.
        EXPECT_EQ(run({}), 0) << c.name;
        ASSERT_EQ(alerts.size(), 1u) << c.name;
        EXPECT_EQ(alerts[0].title, "安装珀键 1.4.3 (60)");
        EXPECT_EQ(alerts[0].buttons, c.buttons) << c.name;
        EXPECT_EQ(alerts[0].message.find("「修复安装」") != std::string::npos, c.repairParagraph) << c.name;
        // rfind with position 0 returns 0 only if the message begins with this text.
        EXPECT_EQ(alerts[0].message.rfind(
                      c.buttons[0] == "更新输入引擎" ? "只更新系统输入引擎。" : "将安装到 " + target.string(), 0),
                  0u)
            << alerts[0].message;
        EXPECT_EQ(out, "") << c.name;
        // Cancelling must come before the input method is stopped, so not even a suspend may be
        // recorded.
        EXPECT_TRUE(lifecycle.calls.empty()) << c.name;
        EXPECT_EQ(fs::exists(target) ? std::optional(identityAt(target)) : std::nullopt, before) << c.name;
    }
}

// ---- engine only

struct EngineOnly : Installer {
    void SetUp() override {
        Installer::SetUp();
        // GTEST_SKIP in the base only returned from there; without this check the next line would
        // sign with an empty key path.
        if (IsSkipped()) return;
        // An older host with the payload's revision, which makes the default payload an
        // engine-only update.
        makeInputMethod(target, "1.4.2", 57);
    }
    fs::path installedEngine(const std::string& release) const {
        return fs::path(paths.engineRoot) / kRevision / release / "PinloomEngine.app";
    }
};

TEST_F(EngineOnly, aNewerEngineIsInstalledOnceAndTheHostStays) {
    ASSERT_EQ(run(kUpdate), 0) << err;
    EXPECT_EQ(out, "Installed engine 1.4.3 (60); IBus host retained\n");
    EXPECT_TRUE(fs::is_directory(installedEngine("1.4.3-build60")));
    EXPECT_EQ(readEnginePackage(installedEngine("1.4.3-build60").string()).release, (MacEngineVersion{"1.4.3", 60}));
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.2", 57})) << "the host program stays";
    EXPECT_EQ(notifications, 1);
    // No suspend and no activate: the running host is left alone, and only stray copies are
    // unregistered.
    EXPECT_EQ(lifecycle.calls, std::vector<std::string>{"unregister " + target.string()});
    EXPECT_TRUE(alerts.empty()) << "update mode asks nothing";

    // Again, interactively: nothing is installed or announced, and the run says that nothing was.
    const int brokerCalls = broker->calls;
    // The first button is the engine update here, as the compatible host is still installed.
    answers = {1000};
    ASSERT_EQ(run({}), 0) << err;
    EXPECT_EQ(out, "Engine 1.4.3 (60) already installed; IBus host retained\n");
    // The count is compared with the one after the first run, since run() doesn't reset it. An
    // engine that is already there must not raise another administrator prompt.
    EXPECT_EQ(broker->calls, brokerCalls);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(alertTitles(), (std::vector<std::string>{"安装珀键 1.4.3 (60)", "珀键引擎已是最新 1.4.3 (60)"}));
}

TEST_F(EngineOnly, refusesAnOlderEngineAnUnsignedPayloadAndADeclinedPrompt) {
    // A newer release already installed for this revision.
    const fs::path newer = installedEngine("1.5.0-build1");
    // The information file alone, with no program and no signature, is enough for this release to
    // count as installed and block an older one.
    testing::writeFile(newer / "Contents/Info.plist",
                       testing::bundleInfoList(std::string(MacEnginePackage::bundleID), "PinloomEngine", "1.5.0", 1));
    EXPECT_EQ(run(kUpdate), 1);
    EXPECT_EQ(err, "系统已安装较新的珀键输入引擎。\n");
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"珀键更新未完成"});
    // Removes the whole release folder, or the following runs would be refused for the same reason
    // and never reach their own check.
    fs::remove_all(newer.parent_path());

    // A payload whose files changed after signing.
    testing::writeFile(payload / "Contents/MacOS/PinloomIME", "changed", fs::perms(0755));
    EXPECT_EQ(run(kUpdate), 1);
    // The message also names the bundle, so only its fixed part is searched for.
    EXPECT_NE(err.find("的开发者签名无效"), std::string::npos) << err;
    makeInputMethod(payload, "1.4.3", 60);

    // The person declines the administrator prompt: exit 1 and nothing said.
    broker->decline = true;
    // `writable` is still true, so an engine install goes through the broker even where the
    // program's folder can be written directly.
    EXPECT_EQ(run(kUpdate), 1);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(fs::exists(installedEngine("1.4.3-build60")));
    EXPECT_EQ(notifications, 0);
}

// ---- the whole program

TEST_F(Installer, fullInstallThenUpdateOverItEndsRegisteredAndRunning) {
    // Given out of order on purpose; the set sorts them, and the output must read "[512, 688]".
    lifecycle.pidsToStop = {688, 512};
    // The first answer installs; the second picks the switch button on the completion dialog,
    // which leads to the selectSource call at the end.
    answers = {1000, 1001};
    ASSERT_EQ(run({}), 0) << err;
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.3", 60}));
    EXPECT_EQ(out, installedLine("Installed", "[512, 688]"));
    // The order matters: input is suspended before the new copy is activated, and the selection
    // returns only after the sources are confirmed. Stray copies are unregistered both before
    // activation and after the selection is back.
    EXPECT_EQ(lifecycle.calls,
              (std::vector<std::string>{"suspend", "unregister " + target.string(),
                                        "activate " + target.string() + " enabling", "confirmEnabledSources",
                                        "restoreSelection", "unregister " + target.string(), "refresh",
                                        "selectSource mereloft.inputmethod.pinloom.Hans"}));
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].title, "珀键已安装 1.4.3 (60)");
    EXPECT_EQ(alerts[1].message,
              "当前账户已启用「珀键」。其他账户可以在桌面的输入设置（GNOME：「设置 → 键盘 → "
              "输入源」；其他桌面：ibus-setup）中添加。");
    EXPECT_EQ(alerts[1].buttons, (std::vector<std::string>{"完成", "切换到珀键"}));

    // A repair run as root: the completion says what each user runs in the desktop session.
    asRoot = true;
    resetLifecycle();
    // With a compatible copy installed the first button would update only the engine, so 1001
    // picks the repair; 1000 then closes the completion dialog.
    answers = {1001, 1000};
    ASSERT_EQ(run({}), 0) << err;
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_NE(alerts[1].message.find("ibus restart"), std::string::npos) << alerts[1].message;
    EXPECT_NE(alerts[1].message.find("ibus engine pinloom"), std::string::npos) << alerts[1].message;
    asRoot = false;

    // An update of another revision replaces the whole program, here through the root script.
    writable = false;
    // Without a fresh record the suspends of earlier runs would be counted below.
    resetLifecycle();
    makeInputMethod(payload, "1.4.4", 61, kOtherRevision);
    ASSERT_EQ(run({"--update-system", "1.4.4", "61"}), 0) << err;
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.4", 61}));
    // One request covers the whole replacement, so the person is asked for authorization once.
    EXPECT_EQ(broker->calls, 1);
    EXPECT_TRUE(alerts.empty());
    const auto& calls = lifecycle.calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "suspend"), 2) << "stopped again after the root script ran";
    // The whole entry is compared, so "activate" with the suffix " enabling" would not be found.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "activate " + target.string()), calls.end())
        << "an update enables nothing new";
}

TEST_F(Installer, aFaultAtEveryStepLeavesTheOldCopyAndRestartsIt) {
    // Ten runs in all: five steps where the folder can be written directly and five where the root
    // script does the work. The exchange step belongs to the direct way and the replace step to
    // the script.
    for (const bool protectedPath : {false, true}) {
        for (const std::string step : {"copy", "exchange", "identity", "activate", "suspend", "replace"}) {
            if (protectedPath && step == "exchange") continue;
            if (!protectedPath && step == "replace") continue;
            // The other revision forces a replacement of the whole program; an engine-only update
            // would pass none of the later steps.
            makeInputMethod(target, "1.4.2", 57, kOtherRevision);
            resetLifecycle();
            writable = !protectedPath;
            // Activate and suspend fail inside the lifecycle double, the other steps at the flow's
            // checkpoints, so just one of the two ways is armed in each run.
            faultAt = step == "activate" || step == "suspend" ? "" : step;
            if (step == "activate" || step == "suspend") lifecycle.failing = {step};
            const std::string name = step + (protectedPath ? " (protected)" : "");
            EXPECT_EQ(run(kUpdate), 1) << name;
            EXPECT_NE(err.find(step == "activate" || step == "suspend" ? step + " failed" : "fault at " + step),
                      std::string::npos)
                << name << ": " << err;
            // When activation fails the new copy is already in place, so finding 1.4.2 (57) here
            // means that it was swapped back.
            EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.2", 57})) << name;
            // Once stopped, the copy that ran comes back without waiting for it; the sources and
            // selection too.
            const auto& calls = lifecycle.calls;
            const bool stopped = std::find(calls.begin(), calls.end(), "suspend") != calls.end();
            EXPECT_EQ(std::find(calls.begin(), calls.end(), "launch " + target.string()) != calls.end(), stopped)
                << name;
            // Copying is done while the old program still runs, so a fault there must not
            // interrupt typing. The other steps come after the suspend.
            EXPECT_EQ(stopped, step != "copy") << name;
            // Holds for a fault during the copy as well, where nothing was stopped.
            EXPECT_EQ(calls.back(), "restoreSelection") << name;
            EXPECT_EQ(alertTitles(), std::vector<std::string>{"珀键更新未完成"}) << name;
            // Staging folders are made beside the target, so any other name here would be a
            // leftover of the failed run.
            for (const auto& e : fs::directory_iterator(paths.inputMethodsRoot))
                EXPECT_EQ(e.path().filename(), "PinloomIME.app") << name;
            faultAt.clear();
        }
    }
}

TEST_F(Installer, recoveryThatCannotRestoreTheSourcesReportsBothFailures) {
    makeInputMethod(target, "1.4.2", 57, kOtherRevision);
    // The first failure starts the recovery and the second strikes within it. Both must reach the
    // person, the original cause first, each on its own line.
    lifecycle.failing = {"activate", "restoreEnabledSources"};
    EXPECT_EQ(run(kUpdate), 1);
    EXPECT_EQ(err, "activate failed\nrestoreEnabledSources failed\n");

    // Nothing ran before: an old copy that passes its check is registered again instead.
    resetLifecycle();
    lifecycle.failing = {"activate"};
    // With `saved` already true the double's suspend doesn't fill in `previous`, although a copy
    // lies at the target. That plays the case of an installed program that wasn't running.
    lifecycle.saved = true;
    lifecycle.previous = std::nullopt;
    EXPECT_EQ(run(kUpdate), 1);
    const auto& calls = lifecycle.calls;
    // There is no process to bring back, so the old copy is put on record again instead of being
    // launched.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "register " + target.string()), calls.end());
}

TEST_F(Installer, declinedAuthorizationOfAFullInstallIsSilent) {
    makeInputMethod(target, "1.4.2", 57, kOtherRevision);
    writable = false;
    // The folder isn't writable, so the flow needs the broker, and its refusal counts as the
    // person's choice and not as an error to report.
    broker->decline = true;
    EXPECT_EQ(run(kUpdate), 1);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.2", 57}));
}

TEST_F(Installer, repairAfterAnInterruptedInstallMigratesThePerUserCopy) {
    // A run that was cut off left its staging folder and no system copy; a per-user copy is there.
    fs::create_directories(fs::path(paths.inputMethodsRoot) / ".pinloom-update-left-over/PinloomIME.app");
    // With no copy at the target, the per-user one is what makes the repair button appear, so the
    // answer 1001 below means repair.
    makeInputMethod(userCopy, "1.4.0", 50, kOtherRevision);
    answers = {1001, 1000};
    ASSERT_EQ(run({}), 0) << err;
    // A repair reports "Reinstalled", even though the system copy itself was missing.
    EXPECT_EQ(out, installedLine("Reinstalled"));
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.3", 60}));
    // symlink_status doesn't follow links, so a dangling link left at this path would still count
    // as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(userCopy))) << "the per-user copy is gone once the system copy works";
    EXPECT_EQ(alerts.back().title, "珀键修复完成 1.4.3 (60)");
}

TEST_F(Installer, completionWarningsAndAFailedSwitchDoNotFailTheRun) {
    // Both failures come after the new copy is activated, so they are told to the person while the
    // status stays 0.
    lifecycle.failing = {"confirmEnabledSources", "selectSource"};
    answers = {1000, 1001};
    ASSERT_EQ(run({}), 0) << err;
    // The prompt, the completion with its warning, and the failed switch, in this order.
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[1].message, "confirmEnabledSources failed");
    EXPECT_EQ(alerts[2].title, "珀键已启用");
    EXPECT_EQ(alerts[2].message, "selectSource failed可从菜单栏的输入法菜单切换。");

    resetLifecycle();
    lifecycle.failing = {"confirmEnabledSources"};
    makeInputMethod(payload, "1.4.3", 60, kOtherRevision);  // not an engine-only update
    ASSERT_EQ(run(kUpdate), 0) << err;
    // An update normally ends without a dialog; the warning is the reason for this one.
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"珀键已更新"});
}

// The first two folders keep their configured path below the new root. The temporary folder is
// compared with a fixed "/tmp" there, independent of the configured one.
TEST(InstallerPaths, everySystemFolderMovesUnderTheSysroot) {
    const auto configured = SystemPaths::configured();
    const auto moved = SystemPaths::underSysroot("/tmp/machine");
    EXPECT_EQ(moved.inputMethodsRoot, "/tmp/machine" + configured.inputMethodsRoot);
    EXPECT_EQ(moved.engineRoot, "/tmp/machine" + configured.engineRoot);
    EXPECT_EQ(moved.temporaryDirectory, "/tmp/machine/tmp");
}

}  // namespace
}  // namespace pinloom::installer

/*
 * Exercises installation from signature check to rollback on real files in temporary folders. The
 * fixtures build small bundles, sign them where a signature matters, and pass the installer
 * callbacks that record their calls and throw at a chosen step, so a test can compare what is left
 * on disk with the state before. The privileged part runs the real shell scripts through a stub
 * broker, with folders named by environment variables that each fixture sets and clears. Tests
 * read the outcome from the version and build in a bundle's property list, from folder listings
 * and from the error texts users see.
 */
#include "PinloomUpdates/release/MacAuthorizedReplacement.h"
#include "PinloomUpdates/release/MacReleaseSignature.h"
#include "PinloomUpdates/release/MacUpdateInstallation.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "PinloomUpdates/tests/ReleaseTestSupport.h"
#include "platform/PlatformError.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/stat.h>

namespace pinloom {
namespace {

namespace fs = std::filesystem;
namespace codesign = platform::codesign;

std::string infoPlist(const std::string& identifier, const std::string& version, int64_t build,
                      const std::string& extra = "") {
    return testing::bundleInfoList(identifier, "PinloomEngine", version, build, extra);
}

// An input method bundle of one version and build.
void makeApp(const fs::path& bundle, const std::string& version, int64_t build) {
    testing::writeFile(bundle / "Contents/Info.plist",
                       infoPlist(std::string(MacUpdateInstallation::bundleID), version, build));
    // The version goes into the script body as well, so bundles of two versions differ in their
    // executable and not just in the property list.
    testing::writeFile(bundle / "Contents/MacOS/PinloomIME", "#!/bin/sh\n# " + version + "\n", fs::perms(0755));
}

MacUpdateInstallation::Identity identityAt(const fs::path& bundle) {
    return MacUpdateInstallation::identity(bundle.string());
}

// A program left running for a test, killed and reaped at the end.
struct Running {
    pid_t pid = -1;
    // The argument pointers borrow from `argv`, which outlives the spawn call; the const_cast is
    // there because posix_spawn takes `char* const[]`. A failed spawn leaves the pid at -1, which
    // the tests check before they rely on the process.
    explicit Running(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) pid = -1;
    }
    ~Running() {
        // The guard matters: kill with pid -1 signals every process the user may signal. A test
        // that has already reaped the child sets the pid to -1 to get past this block.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
};

// ---- release signatures

struct ReleaseSignature : ::testing::Test {
    testing::TempDir dir;
    codesign::PrivateKey key = codesign::generatePrivateKey();
    // Initialized from `key`, so it has to stay declared after it: members are initialized in
    // declaration order. These roots accept just the key made for this one test.
    codesign::TrustRoots roots{{codesign::publicKeyOf(key)}};

    // Signing comes last because the signature covers the bundle's contents; anything written
    // afterwards invalidates it, which the tests use on purpose. `notarize` decides whether the
    // bundle also passes the stricter check.
    fs::path signedApp(const std::string& name, const std::string& identifier, bool notarize) {
        const fs::path bundle = dir.path / name;
        makeApp(bundle, "1.4.3", 60);
        codesign::signBundle(bundle.string(), identifier, std::string(MacReleaseSignature::teamIdentifier()), key,
                             notarize);
        return bundle;
    }
    // Gives the user-visible text of a refusal, or an empty string when the bundle is accepted.
    // Other exception types are not caught and fail the test.
    std::string failure(const fs::path& bundle, std::string_view identifier, bool gatekeeper) {
        try {
            MacReleaseSignature::verify(bundle.string(), identifier, gatekeeper, roots);
        } catch (const MacUpdateError& error) {
            return error.what();
        }
        return "";
    }
};

TEST_F(ReleaseSignature, verifyReportsEachRefusalInItsText) {
    const auto installer = signedApp("安装岚枢码双拼.app", std::string(MacReleaseSignature::installerID), true);
    EXPECT_EQ(failure(installer, MacReleaseSignature::installerID, true), "");
    // The bundle is intact but signed under the installer's identifier, so asking for the engine's
    // must fail. The code in this text, -67050, differs from the -67054 expected further down for
    // changed contents.
    EXPECT_EQ(failure(installer, MacEnginePackage::bundleID, false),
              "签名或公证校验未通过：安装岚枢码双拼.app 的开发者签名无效（-67050）");
    EXPECT_EQ(failure(dir.path / "Missing.app", MacReleaseSignature::installerID, false),
              "安装包结构异常：Missing.app");
    // Signed but not notarized: accepted while the last flag is false, refused once it is true.
    // The two checks are thus told apart by one bundle.
    const auto plain = signedApp("Plain.app", std::string(MacReleaseSignature::installerID), false);
    EXPECT_EQ(failure(plain, MacReleaseSignature::installerID, false), "");
    EXPECT_EQ(failure(plain, MacReleaseSignature::installerID, true),
              "签名或公证校验未通过：系统未接受 Plain.app 的公证");
    testing::writeFile(plain / "Contents/MacOS/PinloomIME", "changed", fs::perms(0755));
    EXPECT_EQ(failure(plain, MacReleaseSignature::installerID, false),
              "签名或公证校验未通过：Plain.app 的开发者签名无效（-67054）");
}

TEST_F(ReleaseSignature, runningProcessesAreJudgedByTheImageTheyRun) {
    // A copy of a real program stands in for the input method.
    const fs::path bundle = dir.path / "PinloomIME.app";
    makeApp(bundle, "1.4.3", 60);
    // The stub that makeApp writes is a shell script, and a running script has the shell as its
    // image. A real binary at this path makes the process image the bundle's own file. It has to
    // be in place before signing.
    fs::copy_file("/bin/sleep", bundle / "Contents/MacOS/PinloomIME", fs::copy_options::overwrite_existing);
    codesign::signBundle(bundle.string(), std::string(MacUpdateInstallation::bundleID),
                         std::string(MacReleaseSignature::teamIdentifier()), key, false);
    Running running({(bundle / "Contents/MacOS/PinloomIME").string(), "30"});
    ASSERT_GT(running.pid, 0);
    Running stranger({"/bin/sleep", "30"});
    EXPECT_TRUE(MacReleaseSignature::isRunningInputMethod(running.pid, roots));
    EXPECT_TRUE(MacReleaseSignature::matchesInstalledImage(running.pid, bundle.string(), roots));
    EXPECT_FALSE(MacReleaseSignature::isRunningInputMethod(stranger.pid, roots));
    // The same process with no trusted key: a valid signature alone is not enough, it must come
    // from one of the given roots.
    EXPECT_FALSE(MacReleaseSignature::isRunningInputMethod(running.pid, codesign::TrustRoots{}));
    // This number lies above the largest pid Linux hands out (4,194,304), so no process can have
    // it. The answer must be false and not an exception.
    EXPECT_FALSE(MacReleaseSignature::isRunningInputMethod(999999999, roots));

    // Another build now sits at the path: the process no longer matches it.
    fs::remove(bundle / "Contents/MacOS/PinloomIME");
    // The old file was removed first, so the running process keeps its unlinked image while the
    // path gets a new file. Overwriting in place would fail, since Linux refuses to write to a
    // binary that is being executed.
    fs::copy_file("/bin/true", bundle / "Contents/MacOS/PinloomIME");
    codesign::signBundle(bundle.string(), std::string(MacUpdateInstallation::bundleID),
                         std::string(MacReleaseSignature::teamIdentifier()), key, false);
    EXPECT_FALSE(MacReleaseSignature::matchesInstalledImage(running.pid, bundle.string(), roots));
    // The bundle at the path is validly signed again, yet the process is refused: the judgement
    // follows the image it was started from and not whatever lies at its path now.
    EXPECT_FALSE(MacReleaseSignature::isRunningInputMethod(running.pid, roots));
}

// ---- installation

struct Installation : ::testing::Test {
    testing::TempDir dir;
    fs::path folder = dir.path / "input-methods";
    fs::path target = folder / "PinloomIME.app";
    fs::path source = dir.path / "new/PinloomIME.app";
    // The callbacks that ran, in order. Each callback adds its name before it may throw, so a
    // failing step is recorded too.
    std::vector<std::string> ran;

    // Leaves an installed 1.4.2 (57) at the target and a 1.4.3 (60) to install from. The refusal
    // test calls this again by hand for each of its cases, so it has to work when the folders
    // already exist.
    void SetUp() override {
        testing::useUserFoldersIn(dir);
        ::setenv("TMPDIR", dir.at("tmp").c_str(), 1);
        fs::create_directories(dir.at("tmp"));
        fs::permissions(dir.at("tmp"), fs::perms::owner_all);
        makeApp(target, "1.4.2", 57);
        makeApp(source, "1.4.3", 60);
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // Builds the callbacks with at most two faults. `failAt` may name a callback ("verify",
    // "prepare", "activate") or a checkpoint inside the installer such as "copy" or "exchange";
    // `failUndo` adds a second fault during the rollback. Empty names inject nothing. The lambdas
    // hold their own copies of both strings, since the returned steps outlive the parameters.
    MacUpdateInstallation::InstallSteps steps(std::string failAt = "", std::string failUndo = "") {
        MacUpdateInstallation::InstallSteps s;
        s.verify = [this, failAt](const std::string& bundle) {
            ran.push_back("verify");
            if (failAt == "verify") throw MacUpdateError::codeSignVerificationFailed(bundle);
        };
        s.prepare = [this, failAt] {
            ran.push_back("prepare");
            if (failAt == "prepare") throw std::runtime_error("prepare failed");
        };
        s.activate = [this, failAt](const std::string&) {
            ran.push_back("activate");
            if (failAt == "activate") throw std::runtime_error("activate failed");
        };
        s.checkpoint = [failAt, failUndo](std::string_view step) {
            if (step == failAt || step == failUndo) throw std::runtime_error("fault at " + std::string(step));
        };
        return s;
    }

    // Nothing but the target is left in the install folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(Installation, newBuildReplacesTheOldAndLeavesNothingBehind) {
    MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, steps());
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.3", 60}));
    EXPECT_EQ(ran, (std::vector<std::string>{"verify", "prepare", "activate"}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{"PinloomIME.app"});
    EXPECT_TRUE(fs::exists(source)) << "the source stays";
}

TEST_F(Installation, aFaultAtEveryStepLeavesTheOldVersionWorking) {
    // The steps in the order the install reaches them. "copy", "exchange" and "identity" are
    // checkpoints, the others are callbacks. The target is rebuilt in each pass so that one pass's
    // result cannot hide a failure in the next.
    for (const std::string step : {"copy", "verify", "prepare", "exchange", "identity", "activate"}) {
        fs::remove_all(target);
        makeApp(target, "1.4.2", 57);
        // The exception type is left open because it depends on the step: the "verify" callback
        // throws a MacUpdateError, the other faults start as plain runtime errors.
        EXPECT_ANY_THROW(MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, steps(step)))
            << step;
        EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.2", 57})) << step;
        EXPECT_EQ(leftovers(), std::vector<std::string>{"PinloomIME.app"}) << step;
    }
    // A first install that fails leaves no copy behind.
    fs::remove_all(target);
    // With no old version to bring back, undoing means removing the new copy. Activation comes
    // after the copy is in place, so an empty folder shows that it was taken away again.
    EXPECT_ANY_THROW(MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, steps("activate")));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Installation, failedUndoKeepsTheFirstErrorAndNamesTheOldCopy) {
    try {
        // Two faults in a row: activation fails, then the step that would restore the old version
        // fails too. The result has to be one MacUpdateError that carries the first fault's text
        // and the path of the old copy, since that path is all the user has to recover by.
        MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, steps("activate", "undo"));
        FAIL() << "the install succeeded";
    } catch (const MacUpdateError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("fault at activate"), std::string::npos) << text;
        const auto at = text.find("旧版备份位于 ");
        ASSERT_NE(at, std::string::npos) << text;
        // Takes everything after the marker as the path, so the message has to end with it. A full
        // stop or further words behind the path would make the identity lookup below fail.
        const std::string kept = text.substr(at + std::string("旧版备份位于 ").size());
        EXPECT_EQ(identityAt(kept), (MacUpdateInstallation::Identity{"1.4.2", 57})) << "the named copy is the old one";
    }
}

TEST_F(Installation, refusalsComeBeforeAnythingIsCopied) {
    struct Case {
        const char* name;
        std::function<void(Installation&)> arrange;
        std::string version;
        int64_t build;
        std::string text;
    };
    // Each case changes one thing in the fresh state from SetUp and names part of the expected
    // text. Two of the texts stop just before a path, because that path differs on every run. In
    // the second case 1.5.0 (1) counts as newer than 1.4.3 (60): the version decides before the
    // build.
    const std::vector<Case> cases = {
        {"source is not the announced build", [](Installation&) {}, "1.4.3", 61, "安装包版本与更新说明不符"},
        {"installed copy is newer",
         [](Installation& t) {
             fs::remove_all(t.target);
             makeApp(t.target, "1.5.0", 1);
         },
         "1.4.3", 60, "已有更新版本（"},
        {"target is a link",
         [](Installation& t) {
             fs::remove_all(t.target);
             makeApp(t.dir.path / "elsewhere/PinloomIME.app", "1.4.2", 57);
             fs::create_directory_symlink(t.dir.path / "elsewhere/PinloomIME.app", t.target);
         },
         "1.4.3", 60, "安装位置是符号链接，请在 Finder 中检查 "},
        {"source is not the input method",
         [](Installation& t) {
             testing::writeFile(t.source / "Contents/Info.plist", infoPlist("mereloft.other", "1.4.3", 60));
         },
         "1.4.3", 60, "应用标识或构建号无效"},
    };
    for (const auto& c : cases) {
        // The framework ran SetUp once for the whole test, while the loop needs a fresh target and
        // source for every case. `ran` is not reset by SetUp, hence the clear after it.
        SetUp();
        ran.clear();
        c.arrange(*this);
        try {
            MacUpdateInstallation::install(source.string(), target.string(), c.version, c.build, steps());
            ADD_FAILURE() << c.name << ": installed";
        } catch (const MacUpdateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << c.name << ": " << error.what();
        }
        // Not even the signature callback may have run: these refusals rest on the property lists
        // and the kind of the target alone.
        EXPECT_TRUE(ran.empty()) << c.name;
        // makeApp writes into whatever is at the path, so a leftover bundle or link would carry
        // over into the next case. remove_all deletes a link itself and not what it leads to,
        // which is why "elsewhere" is removed separately.
        fs::remove_all(target);
        fs::remove_all(source);
        fs::remove_all(dir.path / "elsewhere");
    }
}

TEST_F(Installation, reinstallOfTheSameBuildIsARepair) {
    MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, steps());
    // The second call finds 1.4.3 (60) already installed. Just a strictly newer installed copy is
    // refused, so equal version and build go through and the files are written again.
    EXPECT_NO_THROW(MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, steps()));
}

TEST_F(Installation, secondInstallFailsAtOnceOnTheLock) {
    // The result is kept in a variable so that the lock lasts through the install below. Both
    // locks are taken in one process, so the lock has to conflict there too; classic fcntl record
    // locks, which belong to the process, would not.
    const auto held = MacUpdateInstallation::lockDirectory(folder.string());
    try {
        MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, steps());
        FAIL() << "installed under a held lock";
    } catch (const MacUpdateInstallation::FolderBusyError& error) {
        EXPECT_EQ(std::string(error.what()), "安装目录正被使用，请稍后再试。");
        // EWOULDBLOCK shows that the attempt returned instead of waiting for the holder. Callers
        // can recognize a busy folder by the type or the number without reading the text.
        EXPECT_EQ(error.errorNumber(), EWOULDBLOCK);
    }
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.2", 57}));
}

// Two accounts install into a machine that has no install tree yet: the first locks the folder above
// the tree and its root script makes the tree; a second that starts then finds the tree there, yet
// must not run beside the first (its script would move the first's new copy away, and the first's
// rollback would remove the second's). It is refused at once, nothing of the first's is touched,
// and once the first has ended it installs over it.
TEST_F(Installation, aFirstInstallExcludesOneThatStartsOnceItsTreeWasMade) {
    const fs::path machine = dir.path / "machine";
    const fs::path tree = machine / "pinloom";
    const fs::path systemCopy = tree / "input-methods/PinloomIME.app";
    fs::create_directories(machine);
    const fs::path second = dir.path / "second/PinloomIME.app";
    makeApp(second, "1.4.4", 61);
    // The tree is the folder that holds both install folders: `pinloom/input-methods` and
    // `pinloom/engines` give `pinloom`. It is the path that both installs below name as their
    // `lockedTree`.
    EXPECT_EQ(MacUpdateInstallation::installTree((tree / "input-methods").string(), (tree / "engines").string()),
              tree.string());

    // Stands in for the root script: it makes the missing parent folders, clears the destination
    // and copies the bundle if there is one. With no source it just removes, which is also how a
    // rollback without an old version works.
    const auto script = [](const std::optional<std::string>& from, const std::string& to) {
        fs::create_directories(fs::path(to).parent_path());
        fs::remove_all(to);
        if (from) fs::copy(*from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    };
    auto secondSteps = steps();
    secondSteps.lockedTree = tree.string();
    secondSteps.protectedReplacement = script;
    std::string secondOutcome;
    auto firstSteps = steps();
    firstSteps.lockedTree = tree.string();
    // The second install is started from inside the first one's replacement, right after the tree
    // was made. That hits the critical moment exactly, with no threads or timing: the first still
    // holds its lock while the second already sees the tree.
    firstSteps.protectedReplacement = [&](const std::optional<std::string>& from, const std::string& to) {
        script(from, to);
        try {
            MacUpdateInstallation::install(second.string(), systemCopy.string(), "1.4.4", 61, secondSteps);
            secondOutcome = "installed";
        } catch (const std::exception& error) {
            // The second's failure is stored and not passed on. If it escaped, the first install
            // would take it for a fault of its own script and roll back.
            secondOutcome = error.what();
        }
    };
    // The case depends on the tree being absent at the start. If it existed, the first install
    // could lock it directly and the change from "no tree" to "tree made" would not be tested.
    ASSERT_FALSE(fs::exists(tree));
    MacUpdateInstallation::install(source.string(), systemCopy.string(), "1.4.3", 60, firstSteps);
    EXPECT_EQ(secondOutcome, "安装目录正被使用，请稍后再试。");
    EXPECT_EQ(identityAt(systemCopy), (MacUpdateInstallation::Identity{"1.4.3", 60}));

    // The same steps now succeed, which shows that the first install released its lock when it
    // ended. 1.4.4 (61) is also newer than the installed 1.4.3 (60), so the version rule does not
    // stand in the way.
    MacUpdateInstallation::install(second.string(), systemCopy.string(), "1.4.4", 61, secondSteps);
    EXPECT_EQ(identityAt(systemCopy), (MacUpdateInstallation::Identity{"1.4.4", 61}));
    // An install that holds the tree it found excludes the next as well.
    const auto held = MacUpdateInstallation::lockInstallTree(tree.string());
    EXPECT_THROW(MacUpdateInstallation::lockInstallTree(tree.string()), MacUpdateInstallation::FolderBusyError);
}

// The protected path: a replacement standing in for the root script copies as told.
TEST_F(Installation, protectedReplacementRollsBackOnEveryFault) {
    struct Case {
        std::string failAt, failRollback;
        std::string expectText;
    };
    // The first three cases fail once and must end with the old version back. The last one also
    // breaks the rollback, so its text has to say where the old copy is kept.
    const std::vector<Case> cases = {
        {"replace", "", "fault at replace"},
        {"identity", "", "fault at identity"},
        {"activate", "", "fault at activate"},
        {"activate", "rollback", "旧版备份位于 "},
    };
    for (const auto& c : cases) {
        fs::remove_all(target);
        makeApp(target, "1.4.2", 57);
        auto s = steps(c.failAt, c.failRollback);
        int replacements = 0;
        s.protectedReplacement = [&](const std::optional<std::string>& from, const std::string& to) {
            ++replacements;
            fs::remove_all(to);
            if (from) fs::copy(*from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        };
        try {
            MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, s);
            ADD_FAILURE() << c.failAt << ": installed";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.expectText), std::string::npos)
                << c.failAt << ": " << error.what();
        }
        if (c.failRollback.empty()) {
            EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.2", 57})) << c.failAt;
            // A fault at "replace" comes before the script is called, so there is nothing to undo
            // and the count is 0. The later faults need two calls: one that puts 1.4.3 in and one
            // that puts 1.4.2 back.
            EXPECT_EQ(replacements, c.failAt == "replace" ? 0 : 2) << c.failAt;
        }
    }
}

// ---- the privileged scripts, run by a broker that runs them as the current user

using testing::StubBroker;

// A revision in the accepted form, 64 lowercase characters. The tests below show that 64 uppercase
// letters and the short "abc" are refused.
const std::string kRevision(64, 'a');

struct PrivilegedScripts : ::testing::Test {
    testing::TempDir dir;
    std::shared_ptr<StubBroker> broker = std::make_shared<StubBroker>();
    fs::path engines = dir.path / "engines";
    fs::path inputs = dir.path / "input-methods";
    std::string tool = PINLOOM_CODESIGN_TOOL_PATH;
    std::string developmentKey = PINLOOM_DEVELOPMENT_KEY_PATH;

    void SetUp() override {
        // The scripts check signatures against the build's development key, so without one no
        // package could pass. A skip here also skips the test body; TearDown still runs, and
        // unsetting variables that were never set does no harm.
        if (developmentKey.empty()) GTEST_SKIP() << "this build makes no development key for the scripts' checks";
        fs::create_directories(inputs);
        fs::create_directories(engines);
        // Set explicitly because the mode of a new folder depends on the umask. With 0775 the
        // engine script would refuse the folder, as a case below shows.
        fs::permissions(engines, fs::perms(0755));
        ::setenv("PINLOOM_TEST_ENGINE_ROOT", engines.c_str(), 1);
        ::setenv("PINLOOM_TEST_INPUT_METHODS_ROOT", inputs.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("PINLOOM_TEST_ENGINE_ROOT");
        ::unsetenv("PINLOOM_TEST_INPUT_METHODS_ROOT");
    }

    // Builds a new object for each call but hands all of them the same broker, so a test can make
    // the broker decline, or read its call count, from outside. The two roots repeat what SetUp
    // put into the environment, so that the library and the test form of the scripts work on the
    // same folders.
    MacAuthorizedReplacement replacement(double timeout = 60) const {
        AuthorizedReplacementSettings settings;
        settings.broker = broker;
        settings.engineRoot = engines.string();
        settings.inputMethodsRoot = inputs.string();
        settings.testScripts = true;
        settings.timeoutSeconds = timeout;
        return MacAuthorizedReplacement(settings);
    }

    // An engine bundle, signed with the build's development key unless told otherwise.
    MacEnginePackage engine(const std::string& name, const std::string& version, int64_t build, bool sign = true,
                            const std::string& content = "engine") {
        const fs::path bundle = dir.path / name / "PinloomEngine.app";
        testing::writeFile(bundle / "Contents/Info.plist",
                           infoPlist(std::string(MacEnginePackage::bundleID), version, build));
        testing::writeFile(bundle / "Contents/MacOS/PinloomEngine", content, fs::perms(0755));
        if (sign) {
            testing::Child signer({tool, "sign", "--key", developmentKey, "--identifier",
                                   std::string(MacEnginePackage::bundleID), bundle.string()});
            EXPECT_EQ(signer.wait(testing::kPatience), 0);
        }
        return {bundle.string(), {version, build}};
    }
    // Engines lie under the host revision and then the release name, as in
    // `<revision>/1.4.0-build57/PinloomEngine.app`, so different releases do not share a folder.
    fs::path installedAt(const std::string& release) const {
        return engines / kRevision / release / "PinloomEngine.app";
    }
    std::string failure(const std::function<void()>& call) const {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
};

TEST_F(PrivilegedScripts, signedEngineInstallsOnceAndIsNeverReplaced) {
    const auto package = engine("a", "1.4.0", 57);
    fs::permissions(package.url, fs::perms::owner_all);  // a private download folder
    replacement().installEngine(package, kRevision);
    const fs::path installed = installedAt("1.4.0-build57");
    ASSERT_TRUE(fs::is_directory(installed));
    // The package folder was private to its owner. If the script kept that mode, other accounts
    // could not open the installed engine, so it has to set 0755 itself.
    EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, fs::perms(0755)) << "every user can run it";
    EXPECT_EQ((fs::status(engines / kRevision).permissions() & fs::perms::all), fs::perms(0755));
    // The same release again is harmless; other contents under the same release are refused.
    EXPECT_EQ(failure([&] { replacement().installEngine(package, kRevision); }), "");
    const auto other = engine("b", "1.4.0", 57, true, "other engine");
    const std::string text = failure([&] { replacement().installEngine(other, kRevision); });
    // rfind with start position 0 matches at the beginning or not at all, so this compares the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(text.rfind("未能写入系统输入法目录。已安装的同名引擎版本内容不同", 0), 0u) << text;
    std::ifstream in(installed / "Contents/MacOS/PinloomEngine");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "engine");
    // No work folder survives.
    for (const auto& e : fs::directory_iterator(engines / kRevision)) EXPECT_NE(e.path().filename().string()[0], '.');
}

TEST_F(PrivilegedScripts, engineScriptRefusesBeforeInstallingAnything) {
    struct Case {
        const char* name;
        std::function<std::string(PrivilegedScripts&)> attempt;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"unsigned package",
         [](PrivilegedScripts& t) {
             return t.failure([&] { t.replacement().installEngine(t.engine("u", "1.4.0", 57, false), kRevision); });
         },
         "引擎安装包签名无效。"},
        {"tampered package",
         [](PrivilegedScripts& t) {
             auto p = t.engine("t", "1.4.0", 57);
             // Written after signing, so the signature is still there but no longer fits the
             // contents. The link in the next case is planted at the same point and for the same
             // reason.
             testing::writeFile(fs::path(p.url) / "Contents/MacOS/PinloomEngine", "tampered", fs::perms(0755));
             return t.failure([&] { t.replacement().installEngine(p, kRevision); });
         },
         "引擎安装包签名无效。"},
        {"link planted in the package",
         [](PrivilegedScripts& t) {
             auto p = t.engine("l", "1.4.0", 57);
             fs::create_symlink("/etc/shadow", fs::path(p.url) / "Contents/shadow");
             return t.failure([&] { t.replacement().installEngine(p, kRevision); });
         },
         "引擎安装包签名无效。"},
        {"release name not the bundle's",
         [](PrivilegedScripts& t) {
             auto p = t.engine("r", "1.4.0", 57);
             // The package is intact and properly signed for build 57; just the release the caller
             // states is wrong. The script has to compare it with the property list, or build 57
             // would be filed under the name of build 58.
             p.release.build = 58;
             return t.failure([&] { t.replacement().installEngine(p, kRevision); });
         },
         "引擎版本与安装包不符：1.4.0-build58"},
        {"root folder writable by the group",
         [](PrivilegedScripts& t) {
             // The mode is put back before the case ends, because every case shares this folder
             // and the next one would otherwise be refused for the wrong reason.
             fs::permissions(t.engines, fs::perms(0775));
             auto text = t.failure([&] { t.replacement().installEngine(t.engine("g", "1.4.0", 57), kRevision); });
             fs::permissions(t.engines, fs::perms(0755));
             return text;
         },
         "系统引擎目录权限异常："},
        {"uppercase revision",
         [](PrivilegedScripts& t) {
             return t.failure([&] { t.replacement().installEngine(t.engine("v", "1.4.0", 57), std::string(64, 'A')); });
         },
         "输入法宿主版本无效"},
    };
    for (const auto& c : cases) {
        const std::string text = c.attempt(*this);
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
        // Both release names are checked because the case with the altered build could have left a
        // folder under either of them.
        EXPECT_FALSE(fs::exists(installedAt("1.4.0-build57"))) << c.name;
        EXPECT_FALSE(fs::exists(installedAt("1.4.0-build58"))) << c.name;
    }
}

TEST_F(PrivilegedScripts, scriptsTrustNoArgumentOfTheirCaller) {
    // Run the scripts directly, as a caller that bypasses the checks of the library would.
    const auto package = engine("a", "1.4.0", 57);
    const auto runEngine = [&](std::vector<std::string> args) {
        // After `sh -c <text>` the next word becomes `$0`, so "pinloom-install" takes that place
        // and the real arguments start at `$1`.
        std::vector<std::string> argv{"/bin/sh", "-c", std::string(engineScriptText(true)), "pinloom-install"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runWithOutput(argv, 60);
    };
    const fs::path elsewhere = dir.path / "elsewhere";
    fs::create_directories(elsewhere);
    // The folder gets the mode the script asks for, so its location is the one thing left to
    // refuse.
    fs::permissions(elsewhere, fs::perms(0755));
    auto outcome = runEngine({package.url, elsewhere.string(), kRevision, "1.4.0-build57"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_NE(outcome.output.find("系统引擎目录无效：" + elsewhere.string()), std::string::npos) << outcome.output;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Each name breaks the `<three numbers>-build<number>` form in its own way: a path that climbs
    // out of the folder, two lines that are each valid alone and would pass a line-by-line match,
    // a version of two numbers, and a build with a leading zero.
    for (const std::string release :
         {"../../x-build1", "1.4.0-build57\n1.4.0-build57", "1.4-build57", "1.4.0-build057"}) {
        outcome = runEngine({package.url, engines.string(), kRevision, release});
        EXPECT_EQ(outcome.exitStatus, 1) << release;
        EXPECT_NE(outcome.output.find("引擎版本无效"), std::string::npos) << release << ": " << outcome.output;
    }
    outcome = runEngine({"relative/PinloomEngine.app", engines.string(), kRevision, "1.4.0-build57"});
    EXPECT_NE(outcome.output.find("引擎安装包路径无效"), std::string::npos) << outcome.output;

    // The replace script: only the configured target, only a numeric account.
    const auto runReplace = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{"/bin/sh", "-c", std::string(replaceScriptText(true)), "pinloom-install"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runWithOutput(argv, 60);
    };
    makeApp(dir.path / "user/PinloomIME.app", "1.0.0", 1);
    // The target exists and is a proper bundle, but it is not the one configured path, so it must
    // survive the call.
    outcome = runReplace({"", (dir.path / "user/PinloomIME.app").string(), "0"});
    EXPECT_NE(outcome.output.find("管理员授权仅用于系统输入法目录"), std::string::npos) << outcome.output;
    EXPECT_TRUE(fs::exists(dir.path / "user/PinloomIME.app"));
    // The account has to be plain digits. An argument with shell text behind the number must be
    // refused as a whole and not cut down to its leading 0.
    outcome = runReplace({"", (inputs / "PinloomIME.app").string(), "0; rm -rf /"});
    EXPECT_NE(outcome.output.find("用户编号无效"), std::string::npos) << outcome.output;
}

TEST_F(PrivilegedScripts, libraryRefusesOtherTargetsBeforeAnyPrompt) {
    const auto r = replacement();
    EXPECT_EQ(failure([&] { r.replace(std::nullopt, (dir.path / "user/PinloomIME.app").string()); }),
              "安装包结构异常：管理员授权仅用于系统输入法目录");
    EXPECT_EQ(failure([&] { r.installEngine(engine("a", "1.4.0", 57), "abc"); }), "安装包结构异常：输入法宿主版本无效");
    // The count shows that both refusals came from the library itself: no password prompt may
    // appear for a request that is bound to fail.
    EXPECT_EQ(broker->calls, 0);
    // ".." that leads back to the system folder is the system folder.
    fs::create_directories(inputs / "x");
    // `x` was created so that `x/..` can be resolved. The comparison has to work on the resolved
    // path, because as plain text this target differs from the configured one. Removing a copy
    // that is not there counts as success.
    EXPECT_EQ(failure([&] { r.replace(std::nullopt, (inputs / "x/../PinloomIME.app").string()); }), "");
    EXPECT_EQ(broker->calls, 1);
}

TEST_F(PrivilegedScripts, declinedPromptIsACancelAndNothingChanges) {
    broker->decline = true;
    // A cancel has its own type so that callers can tell it from a failure and need not show an
    // error.
    EXPECT_THROW(replacement().installEngine(engine("a", "1.4.0", 57), kRevision), UserCancelledError);
    EXPECT_FALSE(fs::exists(installedAt("1.4.0-build57")));
}

// Only the broker's own answers are a cancel or a refusal; a script step that fails with the
// shell's 126 is a failure with the script's words, and pkexec's English never reaches the user.
TEST_F(PrivilegedScripts, onlyTheBrokersOwnAnswersAreACancelOrARefusal) {
    // Runs nothing and returns whatever outcome the test stored. The settings below therefore need
    // neither an engine root nor the test form of the scripts.
    struct Answering final : PrivilegeBroker {
        Outcome outcome;
        Outcome run(const std::string&, const std::vector<std::string>&, double) override { return outcome; }
    };
    auto answering = std::make_shared<Answering>();
    AuthorizedReplacementSettings settings;
    settings.broker = answering;
    settings.inputMethodsRoot = inputs.string();
    const MacAuthorizedReplacement r(settings);
    const auto target = (inputs / "PinloomIME.app").string();
    // pkexec itself uses 126 for a dismissed prompt, but a shell also gives 126 for a command it
    // may not execute. The verdict and not the number decides, so the script's own words are kept
    // here.
    answering->outcome = {126, "sh: 1: /x: Permission denied", PrivilegeBroker::Verdict::ran};
    EXPECT_EQ(failure([&] { r.replace(std::nullopt, target); }),
              "未能写入系统输入法目录。sh: 1: /x: Permission denied");
    // With a refusal the broker's output is replaced by advice in the user's language; the English
    // sentence must not show up in the expected text.
    answering->outcome = {127, "Error executing command as another user: No authentication agent found.",
                          PrivilegeBroker::Verdict::refused};
    EXPECT_EQ(failure([&] { r.replace(std::nullopt, target); }),
              "未能写入系统输入法目录。未能取得管理员授权：请以 root 身份运行安装（例如用 sudo）。");
    answering->outcome = {126, "", PrivilegeBroker::Verdict::declined};
    EXPECT_THROW(r.replace(std::nullopt, target), UserCancelledError);

    // What pkexec runs: the script's own 126 and 127 become 1, other statuses and every argument
    // arrive unchanged.
    const auto ran = [](const std::string& script, const std::vector<std::string>& arguments) {
        return runWithOutput(PkexecBroker::command(script, arguments), 30);
    };
    // Mapping the script's 126 to 1 leaves 126 and 127 to pkexec alone. The next line does the
    // same for the 127 a shell gives when it cannot find a command.
    EXPECT_EQ(ran("exit 126", {}).exitStatus, 1);
    EXPECT_EQ(ran("/nonexistent/tool", {}).exitStatus, 1);
    EXPECT_EQ(ran("exit 3", {}).exitStatus, 3);
    const auto echoed = ran("printf '%s|' \"$0\" \"$@\"", {"a b", "it's", ""});
    EXPECT_EQ(echoed.exitStatus, 0);
    // Each field ends in `|`, so the empty last argument shows up as the second of the two closing
    // bars. Spaces and the quote come through unsplit, which shows that the arguments are not
    // pasted into the script text.
    EXPECT_EQ(echoed.output, "pinloom-install|a b|it's||");

    // A caller that is root runs the same command without pkexec, in a clean environment.
    const auto asUser = PkexecBroker::invocation("exit 0", {"x"}, false);
    EXPECT_EQ(asUser.front(), "/usr/bin/pkexec");
    const auto asRoot = PkexecBroker::invocation("printf '%s|' \"$0\" \"$@\"; env", {"a b"}, true);
    // The first three words belong to the direct form; everything after them must be the very
    // command pkexec would run, so that both ways behave alike.
    EXPECT_EQ(std::vector<std::string>(asRoot.begin() + 3, asRoot.end()),
              PkexecBroker::command("printf '%s|' \"$0\" \"$@\"; env", {"a b"}));
    ::setenv("PINLOOM_BROKER_TEST_LEAK", "1", 1);
    const auto direct = runWithOutput(asRoot, 30);
    ::unsetenv("PINLOOM_BROKER_TEST_LEAK");
    EXPECT_EQ(direct.exitStatus, 0);
    EXPECT_TRUE(direct.output.starts_with("pinloom-install|a b|")) << direct.output;
    // The script ends with `env`, so its output lists the environment it really got. The variable
    // set just before must be missing from it.
    EXPECT_EQ(direct.output.find("PINLOOM_BROKER_TEST_LEAK"), std::string::npos) << direct.output;
}

// The account whose old processes are stopped is the one the broker authorized, whatever the
// caller passes.
TEST_F(PrivilegedScripts, replaceScriptRefusesAnAccountOtherThanTheBrokersCaller) {
    makeApp(inputs / "PinloomIME.app", "1.4.2", 57);
    ::setenv("PKEXEC_UID", std::to_string(::getuid() + 1).c_str(), 1);
    // pkexec sets PKEXEC_UID to the id of the calling user. Here it is one too high, for example
    // 1001 for a caller with id 1000, so the account passed to the script does not match and it
    // has to stop before it touches the installed copy.
    const std::string refused =
        failure([&] { replacement().replace(std::nullopt, (inputs / "PinloomIME.app").string()); });
    ::unsetenv("PKEXEC_UID");
    EXPECT_NE(refused.find("用户编号与授权的用户不符"), std::string::npos) << refused;
    EXPECT_EQ(identityAt(inputs / "PinloomIME.app"), (MacUpdateInstallation::Identity{"1.4.2", 57}));
    ::setenv("PKEXEC_UID", std::to_string(::getuid()).c_str(), 1);
    // The same request with the matching id goes through, so the refusal above was due to the
    // account alone.
    EXPECT_EQ(failure([&] { replacement().replace(std::nullopt, (inputs / "PinloomIME.app").string()); }), "");
    ::unsetenv("PKEXEC_UID");
    EXPECT_FALSE(fs::exists(inputs / "PinloomIME.app"));
}

// A user's install brings the tools the scripts and the installer run: the replace script puts the
// new copy's into the tool folder.
TEST_F(PrivilegedScripts, replaceScriptInstallsTheToolsOfTheNewCopy) {
    const fs::path incoming = dir.path / "new/PinloomIME.app";
    makeApp(incoming, "1.4.3", 60);
    // The helpers start with mode 0700 and must arrive with 0755, so a plain copy that keeps the
    // mode would fail the check at the end. They are written before signing because the signature
    // covers them.
    testing::writeFile(incoming / "Contents/Helpers/pinloom-codesign", "#!/bin/sh\n# checker\n", fs::perms(0700));
    testing::writeFile(incoming / "Contents/Helpers/pinloom-lsregister", "#!/bin/sh\n# registration\n",
                       fs::perms(0700));
    testing::Child signer({tool, "sign", "--key", developmentKey, "--identifier",
                           std::string(MacUpdateInstallation::bundleID), incoming.string()});
    ASSERT_EQ(signer.wait(testing::kPatience), 0);
    const fs::path tools = dir.path / "tools";
    ::setenv("PINLOOM_TEST_TOOL_FOLDER", tools.c_str(), 1);
    const std::string failed =
        failure([&] { replacement().replace(incoming.string(), (inputs / "PinloomIME.app").string()); });
    ::unsetenv("PINLOOM_TEST_TOOL_FOLDER");
    // The error was caught as text so that the variable is unset before this check; ASSERT leaves
    // the test at once on failure and would otherwise carry the setting into later tests.
    ASSERT_EQ(failed, "");
    for (const char* name : {"pinloom-codesign", "pinloom-lsregister"}) {
        const auto text = [](const fs::path& path) {
            std::ifstream in(path);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        EXPECT_EQ(text(tools / name), text(incoming / "Contents/Helpers" / name)) << name;
        EXPECT_EQ(fs::status(tools / name).permissions() & fs::perms::mask, fs::perms(0755)) << name;
    }
}

TEST_F(PrivilegedScripts, replaceScriptInstallsASignedCopyAndRemovesOnRequest) {
    const fs::path incoming = dir.path / "new/PinloomIME.app";
    makeApp(incoming, "1.4.3", 60);
    testing::Child signer({tool, "sign", "--key", developmentKey, "--identifier",
                           std::string(MacUpdateInstallation::bundleID), incoming.string()});
    ASSERT_EQ(signer.wait(testing::kPatience), 0);
    makeApp(inputs / "PinloomIME.app", "1.4.2", 57);
    const auto r = replacement();
    r.replace(incoming.string(), (inputs / "PinloomIME.app").string());
    EXPECT_EQ(identityAt(inputs / "PinloomIME.app"), (MacUpdateInstallation::Identity{"1.4.3", 60}));
    // An unsigned copy is refused and the installed one stays.
    const fs::path unsignedCopy = dir.path / "unsigned/PinloomIME.app";
    makeApp(unsignedCopy, "1.4.4", 61);
    // One object serves the install, this refusal and the removal, so a failed call must not
    // affect the next one.
    EXPECT_NE(
        failure([&] { r.replace(unsignedCopy.string(), (inputs / "PinloomIME.app").string()); }).find("安装包签名无效"),
        std::string::npos);
    EXPECT_EQ(identityAt(inputs / "PinloomIME.app"), (MacUpdateInstallation::Identity{"1.4.3", 60}));
    r.replace(std::nullopt, (inputs / "PinloomIME.app").string());
    // An empty folder means more than a missing bundle: the script has left no backup or work
    // folder of its own either.
    EXPECT_TRUE(fs::is_empty(inputs));
}

TEST(PrivilegeBrokerWait, endsWithinItsLimit) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(runWithOutput({"/bin/sleep", "30"}, 0.3), platform::PlatformError);
    // The limit is 0.3 s and the command takes 30 s. Ten seconds leaves room for a slow machine
    // and still shows that the call did not wait for the command to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const auto outcome = runWithOutput({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 30);
    // A non-zero status is a result and not an exception; just the elapsed limit above throws.
    // Both output streams end up in one text, in the order they were written.
    EXPECT_EQ(outcome.exitStatus, 3);
    EXPECT_EQ(outcome.output, "out\nerr\n");
}

}  // namespace
}  // namespace pinloom

namespace pinloom {
namespace {

TEST_F(PrivilegedScripts, replaceScriptStopsOnlyTheOldCopysOwnProcesses) {
    // Without lsof this test cannot be run, so it is skipped instead of reported as failed.
    if (::access("/usr/bin/lsof", X_OK) != 0) GTEST_SKIP() << "lsof is not installed";
    const fs::path incoming = dir.path / "new/PinloomIME.app";
    makeApp(incoming, "1.4.3", 60);
    testing::Child signer({tool, "sign", "--key", developmentKey, "--identifier",
                           std::string(MacUpdateInstallation::bundleID), incoming.string()});
    ASSERT_EQ(signer.wait(testing::kPatience), 0);
    const fs::path old = inputs / "PinloomIME.app";
    makeApp(old, "1.4.2", 57);
    // As in the signature test, the process needs a real binary as its image. With the stub script
    // it would run as the shell, and nothing would tie it to the old copy.
    fs::copy_file("/bin/sleep", old / "Contents/MacOS/PinloomIME", fs::copy_options::overwrite_existing);
    Running oldCopy({(old / "Contents/MacOS/PinloomIME").string(), "30"});
    Running stranger({"/bin/sleep", "30"});  // same user, another program: left alone
    ASSERT_GT(oldCopy.pid, 0);
    ::usleep(100000);
    replacement().replace(incoming.string(), old.string());
    EXPECT_EQ(identityAt(old), (MacUpdateInstallation::Identity{"1.4.3", 60}));
    int status = 0;
    // WNOHANG asks without waiting: the pid comes back if the process has already ended, 0 if it
    // still runs. So the old copy must be gone by the time `replace` returns.
    EXPECT_EQ(::waitpid(oldCopy.pid, &status, WNOHANG), oldCopy.pid) << "the old copy was ended";
    EXPECT_TRUE(WIFSIGNALED(status));
    // The child has been reaped and its number may be given to another process, so the destructor
    // must not signal it.
    oldCopy.pid = -1;
    // Signal 0 delivers nothing and just reports whether the process can be signalled.
    EXPECT_EQ(::kill(stranger.pid, 0), 0) << "another program keeps running";
}

}  // namespace
}  // namespace pinloom

namespace pinloom {
namespace {

// The form that runs with root rights names its folders and tool itself and is valid shell.
TEST(PrivilegedScriptText, systemFormTakesNothingFromTheEnvironment) {
    for (const std::string_view script : {engineScriptText(false), replaceScriptText(false)}) {
        EXPECT_EQ(script.find("PINLOOM_TEST"), std::string_view::npos);
        // The quote followed by a slash shows that an absolute path is written into the script and
        // not a variable or a name looked up in PATH. The checks on the root and the target below
        // work the same way.
        EXPECT_NE(script.find("codesign='/"), std::string_view::npos);
        // With `-n` the shell parses the text and runs none of it, so the system form can be
        // tested without touching system folders.
        const auto outcome = runWithOutput({"/bin/sh", "-n", "-c", std::string(script)}, 30);
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;
    }
    EXPECT_NE(engineScriptText(false).find("configured_root='/"), std::string_view::npos);
    EXPECT_NE(replaceScriptText(false).find("configured_target='/"), std::string_view::npos);
}

}  // namespace
}  // namespace pinloom

namespace pinloom {
namespace {

// ---- the per-user copy, parked while the system copy is installed or activated

struct Parking : Installation {
    fs::path userFolder = dir.path / "home-input-methods";
    fs::path userCopy = userFolder / "PinloomIME.app";
    std::vector<std::string> checkedUserCopies;

    void SetUp() override {
        Installation::SetUp();
        makeApp(userCopy, "1.4.0", 50);
    }
    // The fault name goes to the base steps as well, so it can also hit checkpoints such as
    // "park". `checkedUserCopies` records the exact path handed to the signature check, which the
    // link test relies on.
    MacUpdateInstallation::InstallSteps repairSteps(std::string failAt = "", std::string failUndo = "") {
        auto s = steps(failAt, failUndo);
        s.repairing = userCopy.string();
        s.verifyUserCopy = [this, failAt](const std::string& bundle) {
            checkedUserCopies.push_back(bundle);
            if (failAt == "verifyUserCopy") throw MacUpdateError::codeSignVerificationFailed(bundle);
        };
        return s;
    }
    std::vector<std::string> userFolderNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(userFolder)) names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(Parking, repairDeletesTheUserCopyOnlyAfterSuccess) {
    MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, repairSteps());
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.3", 60}));
    // Both the copy and the folder it waited in must be gone; listing the whole folder catches a
    // leftover under any name.
    EXPECT_TRUE(userFolderNames().empty()) << "the per-user copy and its parking folder are gone";
    EXPECT_EQ(checkedUserCopies, std::vector<std::string>{userCopy.string()});
    EXPECT_EQ(ran, (std::vector<std::string>{"verify", "prepare", "activate"})) << "prepared once";
}

TEST_F(Parking, aFaultAtEveryStepPutsTheUserCopyBack) {
    for (const bool protectedPath : {false, true}) {
        // The two ways of installing share all steps but one: the protected path reaches "replace"
        // where the direct one reaches "exchange". Naming a step that the path never reaches would
        // inject no fault, and the install would succeed.
        for (const std::string step :
             {"verifyUserCopy", "park", protectedPath ? "replace" : "exchange", "identity", "activate"}) {
            // Just the target is rebuilt. The user copy is deliberately left as the previous pass
            // had to restore it, so each pass starts from the result of the one before.
            fs::remove_all(target);
            makeApp(target, "1.4.2", 57);
            auto s = repairSteps(step);
            if (protectedPath)
                s.protectedReplacement = [](const std::optional<std::string>& from, const std::string& to) {
                    fs::remove_all(to);
                    if (from) fs::copy(*from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                };
            EXPECT_ANY_THROW(MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, s)) << step;
            EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.2", 57})) << step;
            EXPECT_EQ(userFolderNames(), std::vector<std::string>{"PinloomIME.app"}) << step << " " << protectedPath;
            EXPECT_EQ(identityAt(userCopy), (MacUpdateInstallation::Identity{"1.4.0", 50})) << step;
        }
    }
}

TEST_F(Parking, aNewerUserCopyStopsTheInstallBeforeAnythingMoves) {
    fs::remove_all(userCopy);
    makeApp(userCopy, "1.5.0", 1);
    try {
        MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, repairSteps());
        FAIL() << "installed over a newer per-user copy";
    } catch (const MacUpdateError& error) {
        // 1.5.0 (1) is newer than the 1.4.3 (60) to be installed. The whole text is compared
        // because the path in it has to name the per-user copy and not the system one.
        EXPECT_EQ(std::string(error.what()), "安装包结构异常：已有更新版本（" + userCopy.string() + "），已保留该版本");
    }
    EXPECT_EQ(identityAt(userCopy), (MacUpdateInstallation::Identity{"1.5.0", 1}));
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.2", 57}));
    EXPECT_TRUE(checkedUserCopies.empty()) << "the version decides before the signature is read";
    // Only activation is ruled out here; whether "verify" and "prepare" ran before the refusal is
    // left open.
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "activate"), 0);
}

TEST_F(Parking, linksAreParkedThemselvesAndCheckedOnlyWhenTheyLeadElsewhere) {
    // A link to the system copy is parked without a check and deleted after success.
    fs::remove_all(userCopy);
    fs::create_directory_symlink(target, userCopy);
    // The check is set to throw, so the install could not succeed if it were called for this link.
    auto s = repairSteps("verifyUserCopy");
    MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, s);
    EXPECT_TRUE(checkedUserCopies.empty());
    // symlink_status looks at the link itself. A plain `exists` would follow it and could not tell
    // a deleted link from one that leads nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(userCopy)));
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.3", 60})) << "the link was not followed";

    // A link elsewhere is judged by what it leads to; when the install fails the link itself comes back.
    makeApp(dir.path / "elsewhere/PinloomIME.app", "1.4.0", 50);
    fs::create_directory_symlink(dir.path / "elsewhere/PinloomIME.app", userCopy);
    EXPECT_ANY_THROW(
        MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60, repairSteps("activate")));
    // The check got the path behind the link, since that is the bundle whose signature counts.
    // What is parked and restored is the link, as the next line shows.
    EXPECT_EQ(checkedUserCopies, std::vector<std::string>{(dir.path / "elsewhere/PinloomIME.app").string()});
    EXPECT_TRUE(fs::is_symlink(userCopy));
    EXPECT_TRUE(fs::exists(dir.path / "elsewhere/PinloomIME.app/Contents/Info.plist"));
}

TEST_F(Parking, aFailedRestoreNamesWhereTheUserCopyWaits) {
    try {
        // Activation fails first, then the step that would move the user copy back. The system
        // copy's rollback is not affected by the second fault and must still happen, which the
        // last check confirms.
        MacUpdateInstallation::install(source.string(), target.string(), "1.4.3", 60,
                                       repairSteps("activate", "unpark"));
        FAIL() << "installed";
    } catch (const MacUpdateError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("fault at activate"), std::string::npos) << text;
        const std::string marker = "。个人版备份位于 ";
        const auto at = text.find(marker);
        ASSERT_NE(at, std::string::npos) << text;
        // As with the system backup, the path runs to the end of the message, so nothing may
        // follow it.
        EXPECT_EQ(identityAt(text.substr(at + marker.size())), (MacUpdateInstallation::Identity{"1.4.0", 50}));
    }
    EXPECT_EQ(identityAt(target), (MacUpdateInstallation::Identity{"1.4.2", 57})) << "the system copy was rolled back";
}

TEST_F(Parking, activatingTheSystemCopyMigratesTheUserCopy) {
    int activations = 0;
    // The checks sit inside the callback because the state they test lasts just for this moment:
    // afterwards the user copy is either back in place or deleted.
    const auto activate = [&](const std::string& copy) {
        ++activations;
        EXPECT_EQ(copy, target.string());
        EXPECT_FALSE(fs::exists(userCopy)) << "the per-user copy is out of the way while the system copy starts";
    };
    const auto accept = [](const std::string&) {};
    // A failing activation puts the user copy back.
    EXPECT_THROW(MacUpdateInstallation::activateSystemCopy(target.string(), userCopy.string(), accept,
                                                           [&](const std::string& c) {
                                                               activate(c);
                                                               throw std::runtime_error("did not start");
                                                           }),
                 std::runtime_error);
    // The copy is back after the failed start, which is also what the next call needs to have
    // something to migrate.
    EXPECT_EQ(identityAt(userCopy), (MacUpdateInstallation::Identity{"1.4.0", 50}));
    MacUpdateInstallation::activateSystemCopy(target.string(), userCopy.string(), accept, activate);
    EXPECT_EQ(activations, 2);
    EXPECT_TRUE(userFolderNames().empty());
    // Nothing to migrate: activate just runs.
    MacUpdateInstallation::activateSystemCopy(target.string(), userCopy.string(), accept, activate);
    EXPECT_EQ(activations, 3);
    // A per-user copy newer than the system copy stays, and the call fails.
    makeApp(userCopy, "1.4.2", 58);
    // The user copy is now 1.4.2 (58) against the system's 1.4.2 (57): one build higher is enough
    // to stop the call. The count below stays at 3, so the refusal comes before the activation.
    EXPECT_THROW(MacUpdateInstallation::activateSystemCopy(target.string(), userCopy.string(), accept, activate),
                 MacUpdateError);
    EXPECT_EQ(activations, 3);
    EXPECT_EQ(identityAt(userCopy), (MacUpdateInstallation::Identity{"1.4.2", 58}));
    // No system copy at all.
    fs::remove_all(target);
    try {
        MacUpdateInstallation::activateSystemCopy(target.string(), userCopy.string(), accept, activate);
        FAIL();
    } catch (const platform::PlatformError& error) {
        // A missing system copy is reported as a platform error with ENOENT and not as a
        // MacUpdateError, so callers can tell "nothing installed" from a refusal.
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }
}

}  // namespace
}  // namespace pinloom

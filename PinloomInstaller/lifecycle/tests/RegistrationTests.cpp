#include "PinloomIME/imk/InputSourceRegistry.h"
#include "PinloomIME/tests/TextMutation.h"
#include "PinloomInstaller/lifecycle/StandardServices.h"
#include "PinloomInstaller/lifecycle/tests/LifecycleTestSupport.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace pinloom::installer {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::string kSeparator(80, '-');

std::string mutated(const std::string& text, std::mt19937& random) {
    static constexpr char specials[] = {'-', '\n', '\r', ':', '(', ')', ' ', '/', '"', '{', '}', '[', ']', ','};
    return pinloom::testing::mutatedText(text, specials, random);
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LaunchServicesDump, recordsCountByIdentifierOrBundleNameButNeverTheEngine) {
    struct Case {
        const char* what;
        std::string record;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases{
        {"an address after the path is not part of it", "path: /a/PinloomIME.app (0x1f3)\n", {"/a/PinloomIME.app"}},
        {"a path with \" (0x\" not ending in \")\" is whole",
         "path: /b (0x2/PinloomIME.app\n",
         {"/b (0x2/PinloomIME.app"}},
        {"the last \" (0x\" ends the path", "path:\t/c (0x1)/PinloomIME.app (0x9) \n", {"/c (0x1)/PinloomIME.app"}},
        {"a matching identifier counts under any name",
         "identifier: mereloft.inputmethod.pinloom\npath: /d/Other.app\n",
         {"/d/Other.app"}},
        {"another identifier needs the bundle name", "path: /e/Other.app (0x3)\nidentifier: org.other\n", {}},
        {"the engine never counts",
         "path: /f/PinloomEngine.app/PinloomIME.app\nidentifier: mereloft.inputmethod.pinloom\n",
         {}},
        {"a later path replaces an earlier one",
         "path: /g/Old.app\r\npath: /g/PinloomIME.app\r\n",
         {"/g/PinloomIME.app"}},
        {"unicode line breaks split lines",
         "name: x\xE2\x80\xA8path: /h/PinloomIME.app\xC2\x85",
         {"/h/PinloomIME.app"}},
        {"an identifier must match whole", "identifier: mereloft.inputmethod.pinloom.x\npath: /i/X.app\n", {}},
        {"a record without a path adds nothing", "identifier: mereloft.inputmethod.pinloom\n", {}},
    };
    std::string dump = "header line\n";
    std::vector<std::string> all;
    for (const auto& c : cases) {
        EXPECT_EQ(parseLaunchServicesDump(c.record, kBundleID), c.paths) << c.what;
        dump += kSeparator + "\n" + c.record;
        all.insert(all.end(), c.paths.begin(), c.paths.end());
    }
    // In dump order, repeats kept.
    dump += kSeparator + "\npath: /a/PinloomIME.app\n";
    all.push_back("/a/PinloomIME.app");
    EXPECT_EQ(parseLaunchServicesDump(dump, kBundleID), all);
}

TEST(LaunchServicesDumpFuzz, mutatedDumpsNeverCrashAndOnlyNameRealRecords) {
    const std::string seed = kSeparator +
                             "\npath: /a/PinloomIME.app (0x1)\nidentifier: mereloft.inputmethod.pinloom\n" +
                             kSeparator + "\npath: /b/PinloomEngine.app\n";
    std::mt19937 random(49);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = mutated(seed, random);
        for (const auto& path : parseLaunchServicesDump(text, kBundleID))
            EXPECT_EQ(path.find("PinloomEngine.app"), std::string::npos);
    }
}

// A registration tool that logs its arguments and dumps a fixture.
struct StubTool {
    pinloom::testing::TempDir dir;
    fs::path tool = dir.path / "lsregister";
    fs::path log = dir.path / "log";
    fs::path dump = dir.path / "dump";
    StubTool(const std::string& dumpText, int dumpStatus = 0) {
        writeFile(dump, dumpText);
        writeFile(tool,
                  "#!/bin/sh\nif [ \"$1\" = -dump ]; then cat '" + dump.string() + "'; exit " +
                      std::to_string(dumpStatus) + "; fi\nprintf '%s|' \"$@\" >> '" + log.string() +
                      "'\nprintf '\\n' >> '" + log.string() + "'\n",
                  fs::perms(0755));
    }
    std::vector<std::string> runs() const {
        std::vector<std::string> out;
        std::istringstream lines(readFile(log));
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }
};

TEST(Registration, everyOtherCopyIsUnregisteredOnceInAscendingOrderAndTheKeptOneNever) {
    const std::string kept = "/sys/root/PinloomIME.app";
    StubTool stub(kSeparator + "\npath: /z/PinloomIME.app (0x10)\n" + kSeparator + "\npath: " + kept + " (0x11)\n" +
                  kSeparator + "\npath: /sys/root/../root/PinloomIME.app\n" +  // compared unchanged
                  kSeparator + "\npath: /e/PinloomEngine.app\nidentifier: mereloft.inputmethod.pinloom\n" + kSeparator +
                  "\npath: /a/PinloomIME.app (0x12)\n");
    VirtualServices fake;
    fake.applications->bundles = {
        {"/sys/./root/PinloomIME.app/", kBundleID}, {"/w/PinloomIME.app/", kBundleID}, {"/x/Foreign.app", "org.other"}};
    InputMethodLifecycle lifecycle(kBundleID, fake.services(stub.tool.string()));
    lifecycle.unregisterNonCanonicalCopies(kept + "/",
                                           {"/sys/root//PinloomIME.app", "/u/PinloomIME.app", "/a/PinloomIME.app"});
    EXPECT_EQ(stub.runs(),
              (std::vector<std::string>{"-u|/a/PinloomIME.app|", "-u|/sys/root/../root/PinloomIME.app|",
                                        "-u|/u/PinloomIME.app|", "-u|/w/PinloomIME.app|", "-u|/z/PinloomIME.app|"}));

    // A dump that fails gives no paths; a missing tool runs nothing at all.
    StubTool failing(kSeparator + "\npath: /z/PinloomIME.app\n", 3);
    InputMethodLifecycle other(kBundleID, fake.services(failing.tool.string()));
    EXPECT_TRUE(other.registeredLaunchServicesPaths().empty());
    InputMethodLifecycle toolless(kBundleID, fake.services("/nonexistent/lsregister"));
    toolless.unregisterNonCanonicalCopies(kept, {"/u/PinloomIME.app"});
    EXPECT_TRUE(toolless.registeredLaunchServicesPaths().empty());
}

TEST(Registration, registeringRunsTheToolThenStopsAtTheFirstRefusal) {
    StubTool stub("");
    struct Case {
        int32_t database, inputSource;
        std::string failure;
        size_t inputSourceCalls;
    };
    for (const Case& c : {Case{0, 0, "", 1}, Case{-10814, 0, "系统未能注册应用（-10814）。", 0},
                          Case{0, 13, "系统未能注册输入源（13）。", 1}}) {
        VirtualServices fake;
        fake.applications->status = c.database;
        fake.sources->registerStatus = c.inputSource;
        InputMethodLifecycle lifecycle(kBundleID, fake.services(stub.tool.string()));
        EXPECT_EQ(failureOf([&] { lifecycle.registerBundle("/s/./PinloomIME.app/"); }), c.failure);
        EXPECT_EQ(fake.sources->calls.size(), c.inputSourceCalls);
    }
    EXPECT_EQ(stub.runs(), std::vector<std::string>(3, "-f|/s/PinloomIME.app|"));
}

TEST(Registration, theMenuRefreshDropsStaleModesAndRestartsTheAgents) {
    VirtualServices fake;
    fake.sources->installed[kParent + ".Old"] = kBundleID;
    fake.sources->enabled = {kParent, kHans, kParent + ".Old", kLayout};
    InputMethodLifecycle lifecycle(kBundleID, fake.services());

    // No agent runs: no wait.
    lifecycle.refreshMenuBarCache("/sys/PinloomIME.app");
    EXPECT_EQ(lifecycle.enabledSourceIDs(), (std::set<std::string>{kParent, kHans}));
    EXPECT_TRUE(fake.slices.empty());

    fake.running->byBundle["com.apple.TextInputMenuAgent"] = {{101, 1}};
    fake.running->byBundle["com.apple.TextInputUI.xpc.CursorUIViewService"] = {{102, 1}};
    fake.running->stubborn = {102};
    lifecycle.refreshMenuBarCache("/sys/PinloomIME.app");
    EXPECT_EQ(fake.slices, std::vector<double>{InputMethodLifecycle::menuRefreshWaitSeconds});
    EXPECT_EQ(fake.running->calls, (std::vector<std::string>{"terminate 101", "terminate 102", "force 102"}));
}

// The real services over temporary folders: the registry's sources, its application database and
// the registration tool.
struct RegistryServices : ::testing::Test {
    pinloom::testing::TempDir dir;
    std::shared_ptr<imk::InputSourceRegistry> registry;
    fs::path bundle = dir.path / "system/PinloomIME.app";

    void SetUp() override {
        pinloom::testing::useUserFoldersIn(dir);
        registry = std::make_shared<imk::InputSourceRegistry>(dir.at("components"));
        writeFile(bundle / "Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>mereloft.inputmethod.pinloom</string></dict></plist>\n");
        writeFile(bundle / "Contents/MacOS/PinloomIME", "", fs::perms(0755));
    }
    LifecycleServices services() {
        LifecycleServices s = LifecycleServices::standard();
        s.inputSources = std::make_shared<RegistryInputSources>(registry);
        s.applications = std::make_shared<RegistryApplicationDatabase>(registry);
        s.preferences = std::make_shared<FilePreferenceDomains>(dir.at("preferences"));
        s.lsregisterPath = PINLOOM_BINARY_DIR "/bin/pinloom-lsregister";
        s.userDirectory = dir.at("user");
        s.systemDirectory = dir.at("system");
        // No process of the machine counts as ours here.
        s.trustRoots = platform::codesign::TrustRoots{};
        return s;
    }
};

TEST_F(RegistryServices, aRegisteredBundleBringsItsSourcesWhichTheUserCanSelectAndLeave) {
    InputMethodLifecycle lifecycle(kBundleID, services());
    EXPECT_TRUE(lifecycle.inputSources(true).empty());
    lifecycle.registerBundle(bundle.string());
    EXPECT_EQ(registry->registeredBundle(), bundle.string());
    ASSERT_EQ(lifecycle.inputSources(true).size(), 2u);
    EXPECT_TRUE(lifecycle.enabledSourceIDs().empty());

    lifecycle.selectSource(kHans);
    EXPECT_EQ(lifecycle.enabledSourceIDs(), (std::set<std::string>{kParent, kHans}));
    EXPECT_EQ(registry->userSources().selected, kHans);

    lifecycle.suspendInputAndStop(bundle.string());
    EXPECT_EQ(lifecycle.savedEnabledSourceIDs, (std::set<std::string>{kParent, kHans}));
    EXPECT_EQ(lifecycle.selectedSourceID, kHans);
    EXPECT_EQ(registry->userSources().selected, kLayout);
    EXPECT_TRUE(lifecycle.enabledSourceIDs().empty());

    lifecycle.restoreEnabledSources(false);
    lifecycle.confirmEnabledSources(false);
    lifecycle.restoreSelection();
    EXPECT_EQ(registry->userSources().selected, kHans);
}

TEST_F(RegistryServices, theToolRegistersDumpsAndUnregistersBundles) {
    InputMethodLifecycle lifecycle(kBundleID, services());
    const fs::path other = dir.path / "user/PinloomIME.app";
    fs::create_directories(other);
    lifecycle.runLSRegister({"-f", bundle.string()});
    lifecycle.runLSRegister({"-f", other.string()});
    EXPECT_EQ(lifecycle.registeredLaunchServicesPaths(), (std::vector<std::string>{bundle.string(), other.string()}));
    const auto database = std::make_shared<RegistryApplicationDatabase>(registry);
    EXPECT_EQ(database->bundlesWithIdentifier(kBundleID), std::vector<std::string>{bundle.string()});

    lifecycle.unregisterNonCanonicalCopies(bundle.string(), {});
    EXPECT_EQ(lifecycle.registeredLaunchServicesPaths(), std::vector<std::string>{bundle.string()});
    struct stat info {};
    ASSERT_EQ(::stat(registry->bundleDatabaseFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RegistryServices, preferenceDomainsAreStoredPrivatelyOnlyWhenSynchronised) {
    FilePreferenceDomains domains(dir.at("preferences"));
    domains.setAppValue("k", "com.apple.HIToolbox", nlohmann::json::array({1}));
    EXPECT_EQ(domains.copyAppValue("k", "com.apple.HIToolbox"), nlohmann::json::array({1}));
    EXPECT_FALSE(fs::exists(domains.fileOf("com.apple.HIToolbox")));
    EXPECT_TRUE(domains.synchronize("com.apple.HIToolbox"));
    EXPECT_EQ(FilePreferenceDomains(dir.at("preferences")).copyAppValue("k", "com.apple.HIToolbox"),
              nlohmann::json::array({1}));
    struct stat info {};
    ASSERT_EQ(::stat(domains.fileOf("com.apple.HIToolbox").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A domain name cannot reach another folder.
    domains.setAppValue("k", "../escape", 1);
    EXPECT_TRUE(domains.synchronize("../escape"));
    EXPECT_FALSE(fs::exists(dir.path / "escape.json"));
}

TEST(RegistryFilesFuzz, mutatedDatabasesAndDomainsReadAsValidOrNothing) {
    pinloom::testing::TempDir dir;
    const std::string database =
        R"({"bundles":[{"path":"/a/PinloomIME.app","identifier":"mereloft.inputmethod.pinloom"}]})";
    const std::string domain = R"({"AppleEnabledInputSources":[{"Bundle ID":"mereloft.inputmethod.pinloom"}]})";
    std::mt19937 random(4949);
    VirtualServices fake;
    for (int round = 0; round < 2000; ++round) {
        for (const auto& bundle : imk::parseRegisteredBundles(mutated(database, random)))
            EXPECT_EQ(bundle.path.front(), '/');
        writeFile(dir.path / "com.apple.HIToolbox.json", mutated(domain, random));
        auto preferences = std::make_shared<FilePreferenceDomains>(dir.str());
        LifecycleServices services = fake.services();
        services.preferences = preferences;
        InputMethodLifecycle lifecycle(kBundleID, services);
        lifecycle.purgeLegacyHIToolboxDuplicates();
    }
}

}  // namespace
}  // namespace pinloom::installer

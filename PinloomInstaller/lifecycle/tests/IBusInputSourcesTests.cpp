// Input sources applied to a desktop's IBus: a private session bus, a private ibus-daemon that runs
// the build's own engine, and settings in a keyfile of the test's home. Each test runs in its own
// process (the GSettings backend and the folders are chosen once per process).
#include "PinloomInstaller/lifecycle/IBusInputSources.h"
#include "PinloomInstaller/lifecycle/tests/LifecycleTestSupport.h"

#include "PinloomIME/imk/InputSourceRegistry.h"
#include "platform/tests/support/ProcessGroup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pinloom::installer {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace pinloom::testing;

struct DesktopIBus : ::testing::Test {
    fs::path root = fs::temp_directory_path() / ("pinloom-ibus-sources-" + std::to_string(::getpid()));
    std::unique_ptr<ProcessGroup> sessionBus, daemon;
    std::shared_ptr<FakeInputSources> record;
    std::unique_ptr<IBusInputSources> sources;

    void SetUp() override {
        record = std::make_shared<FakeInputSources>(std::make_shared<platform::ManualClock>());
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).starts_with("asRoot")) return;
        for (const char* tool : {"dbus-daemon", "ibus-daemon"})
            ASSERT_TRUE(findProgram(tool)) << tool << " is not installed (scripts/setup installs it)";
        fs::remove_all(root);
        for (const char* folder : {"home/.config", "run", "components", "logs"}) fs::create_directories(root / folder);
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::unsetenv("DISPLAY");

        auto bus = startReporting({*findProgram("dbus-daemon"), "--session", "--nofork", "--print-address=3"},
                                  std::nullopt, (root / "logs/dbus.log").string(), 10);
        sessionBus = std::move(bus.process);
        ASSERT_TRUE(bus.line && !bus.line->empty()) << "the private D-Bus session did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.line->c_str(), 1);

        // The build's engine, and the system's keyboard engines to move off it to.
        const fs::path bundle = fs::path(PINLOOM_BINARY_DIR) / "PinloomIME.app";
        ASSERT_TRUE(fs::exists(bundle / "Contents/MacOS/PinloomIME")) << bundle;
        std::ofstream(root / "components/pinloom.xml") << imk::componentText(bundle.string());
        if (fs::exists("/usr/share/ibus/component/simple.xml"))
            fs::copy_file("/usr/share/ibus/component/simple.xml", root / "components/simple.xml");
        const std::string ibusAddress = "unix:path=" + (root / "run/ibus").string();
        ::setenv("IBUS_COMPONENT_PATH", (root / "components").c_str(), 1);
        ::setenv("IBUS_ADDRESS", ibusAddress.c_str(), 1);
        daemon = std::make_unique<ProcessGroup>(
            std::vector<std::string>{*findProgram("ibus-daemon"), "--single", "--panel=disable",
                                     "--emoji-extension=disable", "--cache=none", "--address=" + ibusAddress},
            std::nullopt, -1, (root / "logs/ibus-daemon.log").string());
        ASSERT_TRUE(waitFor(15, [] {
            return IBusDesktop::globalEngine().has_value() || IBusDesktop::setGlobalEngine("xkb:us::eng");
        })) << "the private IBus daemon did not answer";
        // As the desktop user, whoever runs the test.
        sources = std::make_unique<IBusInputSources>(record, kBundleID, true);
    }
    void TearDown() override {
        daemon.reset();
        sessionBus.reset();
        std::error_code ignored;
        if (!HasFailure()) fs::remove_all(root, ignored);
    }
};

TEST_F(DesktopIBus, enablingSelectingAndDisablingChangeTheDesktopsEngines) {
    ASSERT_TRUE(IBusDesktop::setPreloadEngines({"xkb:us::eng"}));
    const bool gnome = IBusDesktop::gnomeSources().has_value();
    if (gnome) {
        ASSERT_TRUE(IBusDesktop::setGnomeSources({{"xkb", "us"}}));
    }

    EXPECT_EQ(sources->enable({kParent}), 0);
    EXPECT_EQ(sources->enable({kHans}), 0);
    EXPECT_EQ(IBusDesktop::preloadEngines(), (std::vector<std::string>{"xkb:us::eng", "pinloom"})) << "added once";
    if (gnome) {
        EXPECT_EQ(*IBusDesktop::gnomeSources(),
                  (std::vector<std::pair<std::string, std::string>>{{"xkb", "us"}, {"ibus", "pinloom"}}));
    }

    EXPECT_EQ(sources->select({kHans}), 0);
    EXPECT_TRUE(waitFor(20, [] { return IBusDesktop::globalEngine() == "pinloom"; }))
        << IBusDesktop::globalEngine().value_or("(none)");
    // Switching away moves IBus to the source asked for.
    EXPECT_EQ(sources->select({kLayout}), 0);
    EXPECT_EQ(IBusDesktop::globalEngine(), "xkb:us::eng");

    // The engine stays listed while one of the product's sources is on; the last one takes it out.
    EXPECT_EQ(sources->select({kParent}), 0);
    EXPECT_TRUE(waitFor(20, [] { return IBusDesktop::globalEngine() == "pinloom"; }));
    EXPECT_EQ(sources->disable({kHans}), 0);
    EXPECT_EQ(IBusDesktop::preloadEngines(), (std::vector<std::string>{"xkb:us::eng", "pinloom"}));
    EXPECT_EQ(sources->disable({kParent}), 0);
    EXPECT_EQ(IBusDesktop::preloadEngines(), std::vector<std::string>{"xkb:us::eng"});
    if (gnome) {
        EXPECT_EQ(*IBusDesktop::gnomeSources(), (std::vector<std::pair<std::string, std::string>>{{"xkb", "us"}}));
    }
    EXPECT_EQ(IBusDesktop::globalEngine(), "xkb:us::eng") << "a disabled engine is not left selected";
    // The record the lifecycle reads changed each time too.
    EXPECT_EQ(record->calls,
              (std::vector<std::string>{"enable " + kParent, "enable " + kHans, "select " + kHans, "select " + kLayout,
                                        "select " + kParent, "disable " + kHans, "disable " + kParent}));
}

TEST_F(DesktopIBus, asRootOnlyTheRecordChanges) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_FALSE(IBusInputSources::appliesToDesktop());
    // Settings root could reach are never written: a key in a keyfile of a private home stays unset.
    const fs::path home = fs::temp_directory_path() / ("pinloom-ibus-root-" + std::to_string(::getpid()));
    fs::create_directories(home / ".config");
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    IBusInputSources asRoot(record, kBundleID);
    EXPECT_EQ(asRoot.enable({kParent}), 0);
    EXPECT_EQ(asRoot.select({kParent}), 0);
    EXPECT_FALSE(fs::exists(home / ".config/glib-2.0/settings/keyfile"));
    EXPECT_EQ(record->calls, (std::vector<std::string>{"enable " + kParent, "select " + kParent}));
    fs::remove_all(home);
}

}  // namespace
}  // namespace pinloom::installer

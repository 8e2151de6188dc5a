// The settings program of the simulator writes one picture of every tab, in the window's size, into
// build/settings-screenshots/window/ for a person to look at. The tab tests write pictures of the
// same names one folder up, in their own sizes, at the same time.
#include "platform/ChildProcess.h"
#include "platform/tests/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace pinloom::settings {
namespace {

TEST(SettingsScreenshots, theSettingsProgramWritesEveryTab) {
    const std::filesystem::path sim = std::filesystem::path(PINLOOM_BINARY_DIR) / "bin" / "pinloom-sim";
    if (!std::filesystem::exists(sim)) GTEST_SKIP() << "pinloom-sim is not built in " << sim;
    pinloom::testing::TempDir home;
    pinloom::testing::useUserFoldersIn(home);
    const std::filesystem::path folder = std::filesystem::path(PINLOOM_BINARY_DIR) / "settings-screenshots" / "window";
    const char* names[] = {"general.png", "dictionary.png", "overview.png", "voice.png", "voice-learning.png"};
    for (const char* name : names) std::filesystem::remove(folder / name);

    platform::ChildProcess child(sim.string(), {"--settings", "--screenshot", folder.string()});
    child.closeRequest();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (child.isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(child.isRunning()) << "the settings program did not finish within 120 s";
    ASSERT_TRUE(child.exitStatus());
    EXPECT_TRUE(WIFEXITED(*child.exitStatus()) && WEXITSTATUS(*child.exitStatus()) == 0);

    for (const char* name : names) {
        const QImage image(QString::fromStdString((folder / name).string()));
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_GE(image.width(), 824) << name;
        EXPECT_GE(image.height(), 640) << name;
    }
}

}  // namespace
}  // namespace pinloom::settings

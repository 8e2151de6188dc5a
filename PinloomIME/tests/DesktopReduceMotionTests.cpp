// Reduced motion as the desktop's interface setting says, read through a keyfile settings backend in
// the test's own configuration folder.
#include "PinloomIME/app/DesktopReduceMotion.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pinloom {
namespace {

TEST(DesktopReduceMotion, animationsTurnedOffMeanReducedMotion) {
    if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml"))
        GTEST_SKIP() << "the desktop interface schema is not installed";
    testing::TempDir dir;
    const auto folder = std::filesystem::path(dir.at("config")) / "glib-2.0/settings";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "keyfile") << "[org/gnome/desktop/interface]\nenable-animations=false\n";
    ::setenv("XDG_CONFIG_HOME", dir.at("config").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    EXPECT_TRUE(desktopReducesMotion());
    ::unsetenv("GSETTINGS_BACKEND");
}

}  // namespace
}  // namespace pinloom

// pinloom-sim --screenshot: the keys go through the engine program and every key's panel becomes a PNG.
#include "PinloomCore/dict/DictionaryBundle.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace pinloom {
namespace {

TEST(PinloomSimScreenshots, writesThePanelOfEveryKeyOfAComposition) {
    const auto resources = std::filesystem::path(PINLOOM_BINARY_DIR) / "resources";
    if (!std::filesystem::exists(resources / DictionaryBundle::mainDATFilename))
        GTEST_SKIP() << "dictionary resources not built";
    testing::TempDir dir;
    testing::useUserFoldersIn(dir);
    const std::string sim = std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-sim";
    // The temporary stream closes at the end of the statement, so the keys are on disk before the
    // child opens them.
    std::ofstream(dir.at("keys")) << "wouivsgorf\n";
    const std::string shots = dir.at("shots");
    // The shell sees the program as $0, the folder as $1 and the key file as $2. exec replaces the
    // shell, so the exit status is the program's own.
    testing::Child child(
        {"/bin/sh", "-c", "QT_QPA_PLATFORM=offscreen exec \"$0\" --patient --screenshot \"$1\" < \"$2\"", sim, shots,
         dir.at("keys")},
        true);
    ASSERT_TRUE(child.started());
    std::vector<std::string> written;
    // Reads until no further line comes; "screenshot: " is 12 characters long, so the rest is the
    // path.
    while (auto line = child.readLine(testing::kPatience))
        if (line->starts_with("screenshot: ")) written.push_back(line->substr(12));
    EXPECT_EQ(child.wait(testing::kPatience), 0);
    // Ten letters, ten panels; asserted because back() needs a non-empty list.
    ASSERT_EQ(written.size(), 10u) << "one panel per key";
    EXPECT_EQ(written.back(), shots + "/010-f.png");
    for (const auto& path : written) {
        std::ifstream png(path, std::ios::binary);
        // Zeroed, so an unreadable file fails the comparison.
        char magic[8] = {};
        png.read(magic, 8);
        EXPECT_EQ(std::string(magic + 1, 3), "PNG") << path;
    }

    testing::Child bad({sim, "--screenshot"}, true);
    ASSERT_TRUE(bad.started());
    EXPECT_EQ(bad.wait(testing::kPatience), 2) << "a missing folder is a usage error";
}

}  // namespace
}  // namespace pinloom

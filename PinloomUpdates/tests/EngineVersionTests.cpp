/*
 * Pins how an engine release is ordered, spelled and admitted. Precedence goes by the version
 * numbers and then by the build, while equality also takes the version text into account, and the
 * factory admits exactly three numbers with a build above zero. The last test runs the same number
 * parser on the C library version that the platform layer reports.
 */
#include "PinloomUpdates/release/MacEnginePackage.h"
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

namespace pinloom {
namespace {

TEST(EngineVersion, releasesOrderByTheirNumbersThenTheBuildNeverByTheText) {
    struct Case {
        MacEngineVersion a, b;
        bool newer;
    };
    // As text, "1.10.0" would sort before "1.9.0"; as numbers 10 beats 9, and the other side's
    // build 99 does not count. "x.y" holds no numbers and must not rank above 0.0.1, whatever its
    // build.
    const Case cases[] = {
        {{"1.10.0", 1}, {"1.9.0", 99}, true},  {{"1.4.0", 60}, {"1.4.0", 57}, true},
        {{"1.4.0", 57}, {"1.4.0", 57}, false}, {{"1.4.0", 57}, {"1.4.1", 1}, false},
        {{"1.4", 58}, {"1.4.0", 57}, true},    {{"x.y", 99}, {"0.0.1", 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.displayVersion() + " against " + c.b.displayVersion());
        EXPECT_EQ(c.a > c.b, c.newer);
        EXPECT_EQ(c.b < c.a, c.newer);
    }
    EXPECT_EQ((MacEngineVersion{"1.4", 57}).number, (MacEngineVersion{"1.4.0", 57}).number);
    EXPECT_NE((MacEngineVersion{"1.4", 57}), (MacEngineVersion{"1.4.0", 57})) << "equal releases state the same text";
    EXPECT_EQ((MacEngineVersion{"2.0.1", 3}).displayVersion(), "2.0.1 (3)");
}

TEST(EngineVersion, anEngineVersionIsThreeNumbersAndAPositiveBuild) {
    const std::pair<std::string, int64_t> refused[] = {
        {"1.4", 57}, {"1.4.0.1", 57}, {"01.4.0", 57}, {"1.4.0 ", 57}, {"", 57}, {"1.4.0", 0}, {"1.4.0", -3},
    };
    for (const auto& [version, build] : refused)
        EXPECT_FALSE(MacEngineVersion::make(version, build)) << version << " " << build;
    const auto made = MacEngineVersion::make("1.4.0", 57);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->number, (MacUpdateVersion{{1, 4, 0}}));
    EXPECT_EQ(*made, (MacEngineVersion{"1.4.0", 57}));
}

TEST(EngineVersion, theRunningSystemIsTheCLibrarysVersionInThreeNumbers) {
    const std::string running = platform::systemVersion();
    const auto number = MacUpdateVersion::parse(running, true);
    ASSERT_TRUE(number) << running;
    EXPECT_GE(number->components[0], 2) << "glibc 2 or later";
}

}  // namespace
}  // namespace pinloom

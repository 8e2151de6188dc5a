#include "PinloomInstaller/lifecycle/tests/LifecycleTestSupport.h"

#include <gtest/gtest.h>

namespace pinloom::installer {
namespace {

using namespace testing;

struct SourceLifecycle : ::testing::Test {
    VirtualServices fake;
    InputMethodLifecycle lifecycle{kBundleID, fake.services()};
    double start = fake.clock->monotonicSeconds();
};

TEST_F(SourceLifecycle, productSourcesAreListedParentFirstAndEnabledMeansListedWithoutDisabled) {
    fake.sources->installed["org.other.im"] = "org.other";
    fake.sources->enabled = {kHans, "org.other.im"};
    ASSERT_EQ(lifecycle.inputSources(true).size(), 2u);
    EXPECT_EQ(lifecycle.inputSources(true).front().id, kParent);
    EXPECT_EQ(lifecycle.enabledSourceIDs(), (std::set<std::string>{kHans}));
    EXPECT_TRUE(lifecycle.isProductSourceID(kHans));
    EXPECT_FALSE(lifecycle.isProductSourceID(kParent + "x"));

    EXPECT_EQ(lifecycle.desiredSourceIDs(false), std::set<std::string>{});
    EXPECT_EQ(lifecycle.desiredSourceIDs(true), (std::set<std::string>{kParent, kHans}));
    lifecycle.savedEnabledSourceIDs = std::set<std::string>{};
    EXPECT_EQ(lifecycle.desiredSourceIDs(false), std::set<std::string>{});
    lifecycle.savedEnabledSourceIDs = std::set<std::string>{kParent + ".Old"};
    EXPECT_EQ(lifecycle.desiredSourceIDs(false), (std::set<std::string>{kParent, kParent + ".Old"}));
}

TEST_F(SourceLifecycle, enablingTrustsZeroAndWaitsOnlyAfterARefusal) {
    // A zero answer is taken at its word, even before the list shows the change.
    fake.sources->silentEnable = {kHans};
    EXPECT_EQ(failureOf([&] { lifecycle.enableSource({kHans}, kHans); }), "");
    EXPECT_TRUE(fake.slices.empty());

    // A refusal whose effect arrives within the wait is a success, and its status is reported nowhere.
    fake.sources->enableFaults[kParent] = {-25, 1.0};
    EXPECT_EQ(failureOf([&] { lifecycle.enableSource({kParent}, kParent); }), "");
    EXPECT_GE(fake.elapsedSince(start), 1.0);
    EXPECT_LT(fake.elapsedSince(start), 1.2);

    // A refusal that never takes effect fails after the wait, with the status.
    fake.sources->silentEnable.clear();
    fake.sources->enableFaults[kHans] = {-25, std::nullopt};
    const double before = fake.clock->monotonicSeconds();
    EXPECT_EQ(failureOf([&] { lifecycle.enableSource({kHans}, kHans); }), "系统未能启用珀键输入源（-25）。");
    EXPECT_GE(fake.elapsedSince(before), InputMethodLifecycle::confirmationWaitSeconds);
    for (const double slice : fake.slices) EXPECT_DOUBLE_EQ(slice, InputMethodLifecycle::sourceSliceSeconds);
}

TEST_F(SourceLifecycle, disablingGoesFromTheLastSourceToTheParentAndKeepsWhatIsAsked) {
    fake.sources->installed[kParent + ".Old"] = kBundleID;
    fake.sources->enabled = {kParent, kHans, kParent + ".Old", kLayout};
    lifecycle.disableSources({kHans});
    EXPECT_EQ(fake.sources->calls, (std::vector<std::string>{"disable " + kParent + ".Old", "disable " + kParent}));
    EXPECT_EQ(lifecycle.enabledSourceIDs(), std::set<std::string>{kHans});

    fake.sources->disableFaults[kHans] = {7, std::nullopt};
    EXPECT_EQ(failureOf([&] { lifecycle.disableSources({}); }), "系统未能停用珀键输入源（7）。");
}

TEST_F(SourceLifecycle, selectingEnablesTheParentFirstAndWaitsForTheSourceToBecomeCurrent) {
    lifecycle.selectSource(kHans);
    EXPECT_EQ(fake.sources->calls,
              (std::vector<std::string>{"enable " + kParent, "enable " + kHans, "select " + kHans}));
    EXPECT_EQ(fake.sources->current, kHans);

    fake.sources->installed.erase(kHans + "2");
    EXPECT_EQ(failureOf([&] { lifecycle.selectSource(kHans + "2"); }), "系统未找到珀键输入源。");
    fake.sources->selectFaults[kParent] = {-1, std::nullopt};
    EXPECT_EQ(failureOf([&] { lifecycle.selectSource(kParent); }), "系统未能切换到珀键输入源（-1）。");
    // Accepted but never current: the message carries the status 0.
    fake.sources->selectFaults.clear();
    fake.sources->silentSelect = {kParent};
    EXPECT_EQ(failureOf([&] { lifecycle.selectSource(kParent); }), "系统未能切换到珀键输入源（0）。");
}

TEST_F(SourceLifecycle, switchingAwayRemembersTheProductSourceAndRestoringOnlyWhenTheUserStayedOnTheLayout) {
    // An unrelated source is left alone and nothing is remembered.
    fake.sources->installed["org.other.im"] = "org.other";
    fake.sources->current = "org.other.im";
    lifecycle.switchAwayFromPinloom(true);
    EXPECT_FALSE(lifecycle.selectedSourceID);
    EXPECT_TRUE(fake.sources->calls.empty());

    fake.sources->enabled = {kParent, kHans, kLayout};
    fake.sources->current = kHans;
    lifecycle.switchAwayFromPinloom(true);
    EXPECT_EQ(fake.sources->current, kLayout);
    EXPECT_EQ(lifecycle.selectedSourceID, kHans);
    EXPECT_EQ(lifecycle.fallbackID, kLayout);
    lifecycle.restoreSelection();
    EXPECT_EQ(fake.sources->current, kHans);

    // The user moved on after the switch: the selection stays theirs.
    lifecycle.switchAwayFromPinloom(true);
    fake.sources->current = "org.other.im";
    lifecycle.restoreSelection();
    EXPECT_EQ(fake.sources->current, "org.other.im");

    // No layout to switch to.
    fake.sources->current = kHans;
    fake.sources->layout = std::nullopt;
    EXPECT_EQ(failureOf([&] { lifecycle.switchAwayFromPinloom(false); }),
              "系统无法暂时切换输入源，请切换到 ABC 后再安装。");
}

TEST_F(SourceLifecycle, restoringEnablesTheParentFirstThenTheRestInOrder) {
    fake.sources->installed[kParent + ".A"] = kBundleID;
    fake.preferences->stored[InputMethodLifecycle::inputSourcesDomain][InputMethodLifecycle::inputSourcesKey] = true;
    lifecycle.savedEnabledSourceIDs = std::set<std::string>{kParent + ".A", kHans};
    fake.sources->enabled = {kHans, kLayout};
    lifecycle.restoreEnabledSources(false);
    // With the desktop's record present, what is enabled already is skipped.
    EXPECT_EQ(fake.sources->calls, (std::vector<std::string>{"enable " + kParent, "enable " + kParent + ".A"}));

    lifecycle.savedEnabledSourceIDs = std::set<std::string>{kParent + ".Gone"};
    EXPECT_EQ(failureOf([&] { lifecycle.restoreEnabledSources(false); }), "系统未找到要恢复的珀键输入源。");
}

TEST_F(SourceLifecycle, restoringWithoutTheDesktopsRecordStartsFromNothing) {
    fake.sources->enabled = {kParent, kHans, kLayout};
    // Never suspended: only the purge runs.
    lifecycle.restoreEnabledSources(true);
    EXPECT_TRUE(fake.sources->calls.empty());

    lifecycle.savedEnabledSourceIDs = std::set<std::string>{};
    lifecycle.restoreEnabledSources(false);
    EXPECT_EQ(fake.sources->calls, (std::vector<std::string>{"disable " + kHans, "disable " + kParent}));
    EXPECT_TRUE(lifecycle.enabledSourceIDs().empty());

    fake.sources->calls.clear();
    lifecycle.restoreEnabledSources(true);
    EXPECT_EQ(fake.sources->calls, (std::vector<std::string>{"enable " + kParent, "enable " + kHans}));
}

TEST_F(SourceLifecycle, aSourceThatNeverEnablesFailsAfterTwoWaitsAndOneRestore) {
    // The desktop accepts the mode but never lists it as enabled.
    fake.sources->silentEnable = {kHans};
    lifecycle.savedEnabledSourceIDs = std::set<std::string>{kParent};
    EXPECT_EQ(failureOf([&] { lifecycle.confirmEnabledSources(true); }),
              "Linux 尚未确认已启用珀键输入源。可在桌面的输入设置（GNOME：「设置 → 键盘 → "
              "输入源」；其他桌面：ibus-setup）中核对。");
    // Two confirmation waits around one restore.
    EXPECT_GE(fake.elapsedSince(start), 2 * InputMethodLifecycle::confirmationWaitSeconds);
    EXPECT_EQ(std::count(fake.sources->calls.begin(), fake.sources->calls.end(), "enable " + kParent), 1);

    // Sources that turn up late within the first wait confirm without any restore.
    VirtualServices late;
    InputMethodLifecycle other(kBundleID, late.services());
    late.sources->enableFaults[kParent] = {-50, 0.5};
    late.sources->enable({kParent});
    other.savedEnabledSourceIDs = std::set<std::string>{kParent};
    late.sources->calls.clear();
    EXPECT_EQ(failureOf([&] { other.confirmEnabledSources(false); }), "");
    EXPECT_TRUE(late.sources->calls.empty());
}

TEST_F(SourceLifecycle, theLegacyListLosesOnlyDuplicatesOfThisBundle) {
    const auto entry = [](const std::string& bundle, const std::string& kind, const std::string& mode) {
        nlohmann::json e = {{"Bundle ID", bundle}, {"InputSourceKind", kind}};
        if (!mode.empty()) e["Input Mode"] = mode;
        return e;
    };
    const nlohmann::json list = nlohmann::json::array({
        entry(kBundleID, "Input Mode", kHans),
        entry("org.other", "Keyboard Layout", ""),
        entry(kBundleID, "Input Mode", kHans),
        entry(kBundleID, "Input Mode", kParent + ".Old"),
        nlohmann::json{{"InputSourceKind", "Keyboard Layout"}},
    });
    auto& stored = fake.preferences->stored;
    const auto legacy = [&]() -> nlohmann::json& {
        return stored[InputMethodLifecycle::legacyDomain][InputMethodLifecycle::legacyKey];
    };

    legacy() = list;
    lifecycle.purgeLegacyHIToolboxDuplicates();
    EXPECT_EQ(legacy(), nlohmann::json::array({list[0], list[1], list[3], list[4]}));
    EXPECT_EQ(fake.preferences->synchronized, std::vector<std::string>{InputMethodLifecycle::legacyDomain});

    // Nothing to drop: nothing written.
    lifecycle.purgeLegacyHIToolboxDuplicates();
    EXPECT_EQ(fake.preferences->synchronized.size(), 1u);

    // With the desktop's own record present every entry of this bundle goes.
    stored[InputMethodLifecycle::inputSourcesDomain][InputMethodLifecycle::inputSourcesKey] = nlohmann::json::array();
    legacy() = list;
    lifecycle.purgeLegacyHIToolboxDuplicates();
    EXPECT_EQ(legacy(), nlohmann::json::array({list[1], list[4]}));

    // A list of another shape is left as it is.
    for (const nlohmann::json& odd : {nlohmann::json("text"), nlohmann::json::array({list[0], 3})}) {
        legacy() = odd;
        lifecycle.purgeLegacyHIToolboxDuplicates();
        EXPECT_EQ(legacy(), odd);
    }
}

}  // namespace
}  // namespace pinloom::installer

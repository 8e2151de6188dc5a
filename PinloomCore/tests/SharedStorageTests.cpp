/*
 * Tests where the shared files live and how long a notification token goes on delivering. The
 * fixture points the XDG folders into a fresh temporary directory before each test, so the default
 * location can be predicted. Notices arrive asynchronously, so a test that expects none posts a
 * sentinel notice afterwards and waits for that: once it has arrived, the earlier notice would
 * have been handled too.
 */
#include "PinloomCore/storage/DarwinNotification.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomCore/tests/StorageTestSupport.h"

#include <gtest/gtest.h>

using namespace pinloom;
using namespace pinloom::testing;

using SharedStorage = PrivateUserFolders;

TEST_F(SharedStorage, locationsAreFilesOfTheBaseDirectory) {
    SharedStorageLocations locations("/d");
    EXPECT_EQ(locations.baseDirectory(), "/d");
    EXPECT_EQ(locations.userDictURL(), "/d/user_dict.bin");
    EXPECT_EQ(locations.userBigramURL(), "/d/user_bigram.bin");
    EXPECT_EQ(locations.deltaLogURL(), "/d/pending_deltas.log");
    EXPECT_EQ(locations.bigramDeltaLogURL(), "/d/pending_bigrams.log");
    EXPECT_EQ(locations.ledgerURL(), "/d/user_dict_ledger.json");
    EXPECT_EQ(locations.touchCalibrationURL(), "/d/touch_calibration.json");
    EXPECT_EQ(locations.dateTimeFormatUsageURL(), "/d/datetime_format_usage.json");
    // A trailing slash on the base directory is not doubled in the file paths.
    EXPECT_EQ(SharedStorageLocations("/d/").deltaLogURL(), "/d/pending_deltas.log");
    EXPECT_EQ(locations, SharedStorageLocations("/d"));
    EXPECT_NE(locations, SharedStorageLocations("/e"));
}

TEST_F(SharedStorage, defaultDirectoryIsInDataHomeOrPrivateFallback) {
    auto expected = SharedStorageLocations(dir.str() + "/data/PinloomIME");
    EXPECT_EQ(SharedStorageLocations::defaultShared(PinloomSharedIdentifiers::appGroupID), expected);
    // The identifier passed in does not change the folder: both calls give the one under
    // XDG_DATA_HOME.
    EXPECT_EQ(SharedStorageLocations::defaultShared(""), expected);

    // Without any home the private per-user temporary folder holds it, never a shared one.
    const char* home = std::getenv("HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after the setenv call
    // below.
    std::string savedHome = home ? home : "";
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "not-absolute", 1);
    ::setenv("TMPDIR", dir.str().c_str(), 1);
    // Computed while the changed environment is in force. HOME is put back before the expectation,
    // so a failure cannot leave it altered. XDG_DATA_HOME stays unset until the fixture's next
    // SetUp.
    auto fallback = SharedStorageLocations::defaultShared("x").baseDirectory();
    if (home) ::setenv("HOME", savedHome.c_str(), 1);
    ::unsetenv("TMPDIR");
    // The password database may still name a home; either way the folder is the user's own.
    const std::string privateFolder = dir.str() + "/pinloom-" + std::to_string(::getuid()) + "/PinloomIME";
    EXPECT_TRUE(fallback == privateFolder || fallback.ends_with("/.local/share/PinloomIME")) << fallback;
}

TEST_F(SharedStorage, tokenDeliversUntilInvalidated) {
    NoticeCounter counter("mereloft.pinloom.darwin.tokenTest");
    NoticeCounter sentinel("mereloft.pinloom.darwin.sentinel");
    EXPECT_TRUE(counter.token().isActive());
    EXPECT_EQ(counter.token().name(), "mereloft.pinloom.darwin.tokenTest");
    DarwinNotificationBridge::post("mereloft.pinloom.darwin.tokenTest");
    ASSERT_TRUE(counter.waitFor(1));

    counter.token().invalidate();
    // A second invalidate must be harmless.
    counter.token().invalidate();
    EXPECT_FALSE(counter.token().isActive());
    DarwinNotificationBridge::post("mereloft.pinloom.darwin.tokenTest");
    DarwinNotificationBridge::post("mereloft.pinloom.darwin.sentinel");
    ASSERT_TRUE(sentinel.waitFor(1));  // notices are handled in order
    EXPECT_EQ(counter.count(), 1);
}

TEST_F(SharedStorage, releasedTokenStopsObserving) {
    int calls = 0;
    auto token = std::make_unique<DarwinNotificationToken>("mereloft.pinloom.darwin.released", [&] { ++calls; });
    // Destroying the token has to end the observation without a call to invalidate. It happens
    // before the post, so the callback, which refers to the local counter, must not run at all.
    token.reset();
    NoticeCounter sentinel("mereloft.pinloom.darwin.sentinel");
    DarwinNotificationBridge::post("mereloft.pinloom.darwin.released");
    DarwinNotificationBridge::post("mereloft.pinloom.darwin.sentinel");
    ASSERT_TRUE(sentinel.waitFor(1));
    EXPECT_EQ(calls, 0);
}

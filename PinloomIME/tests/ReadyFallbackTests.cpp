// The in-process session kept ready for a worker session's switch: handed over while current, built
// anew when what it read changed or its dictionaries were replaced, and failures and endings that
// leave nothing behind.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/tests/SessionTestSupport.h"
#include "PinloomIME/session/ReadyFallback.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

struct Fixture {
    pinloom::testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
    std::shared_ptr<const DictionaryBundle> dictionaries =
        sessiontest::bundle({{"ni", "你", 200}, {"hk", "好", 200}, {"nihk", "你好", 230}});
    std::atomic<int> builds{0};
    std::atomic<int> buildsOnTheTestsThread{0};
    const std::thread::id testsThread = std::this_thread::get_id();

    ReadyFallback::Builder builder() {
        return [this] {
            ++builds;
            if (std::this_thread::get_id() == testsThread) ++buildsOnTheTestsThread;
            return std::make_unique<InputSession>(
                dictionaries, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(),
                std::make_shared<DeltaLog>(locations.deltaLogURL()),
                std::make_shared<DeltaLog>(locations.bigramDeltaLogURL()), UserDictOverlay(512), false, nullptr);
        };
    }
};

void waitUntilReady(ReadyFallback& ready) {
    for (int i = 0; i < 10000 && !ready.isReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ready.isReady());
}

TEST(ReadyFallback, theReadySessionIsHandedOverWhileCurrentAndBuiltAnewOnceWhatItReadChanged) {
    Fixture fixture;
    ReadyFallback ready(fixture.builder(), ReadyFallback::filesReadBySessions(fixture.locations));
    waitUntilReady(ready);
    ASSERT_EQ(fixture.builds, 1);

    // Handed over as prepared: warmed, yet with nothing composed, and with the asked settings.
    auto session = ready.take(true);
    ASSERT_TRUE(session);
    EXPECT_EQ(fixture.buildsOnTheTestsThread, 0);
    EXPECT_TRUE(session->syllables().empty());
    EXPECT_TRUE(session->abbreviationsEnabled());
    waitUntilReady(ready);  // the next one is prepared
    EXPECT_EQ(fixture.builds, 2);

    // Learning that reached the queue since makes the ready session stale: the one handed over is
    // built now and knows it.
    DeltaLog(fixture.locations.deltaLogURL())
        .append(UserDictDeltaEvent(UserDictDeltaEvent::Kind::commit, "nihk", "拟好", 1, 1, true));
    session = ready.take(false);
    ASSERT_TRUE(session);
    EXPECT_EQ(fixture.buildsOnTheTestsThread, 1);
    EXPECT_EQ(session->learning().overlay().wordsByPinyin.count("nihk"), 1u);

    // Replaced dictionaries drop the ready session; another is prepared.
    waitUntilReady(ready);
    const int before = fixture.builds;
    ready.invalidate();
    waitUntilReady(ready);
    EXPECT_GT(fixture.builds, before);
    EXPECT_EQ(fixture.buildsOnTheTestsThread, 1);
}

TEST(ReadyFallback, aBuilderThatFailsIsTriedAgainAndAnEndingWaitsForThePreparation) {
    pinloom::testing::TempDir dir;
    std::atomic<int> calls{0};
    {
        ReadyFallback ready(
            [&]() -> std::unique_ptr<InputSession> {
                if (++calls == 2) throw std::runtime_error("dictionaries missing");
                return nullptr;
            },
            ReadyFallback::filesReadBySessions(SharedStorageLocations(dir.str())));
        // The preparation gave none, so each take builds: its failure reaches the caller, and the
        // next take tries again.
        EXPECT_THROW(ready.take(false), std::runtime_error);
        EXPECT_EQ(ready.take(false), nullptr);
        EXPECT_FALSE(ready.isReady());
    }
    // An object that goes while its preparation runs waits for it.
    std::atomic<bool> started{false}, finished{false};
    {
        ReadyFallback slow(
            [&]() -> std::unique_ptr<InputSession> {
                started = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                finished = true;
                return nullptr;
            },
            {});
        while (!started) std::this_thread::yield();
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace pinloom

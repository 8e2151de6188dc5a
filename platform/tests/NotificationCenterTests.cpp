/*
 * Tests notices posted by name through a folder on disk, within one process and between two.
 * Handlers run on another thread, so the tests count calls with Calls and wait for a count. That a
 * call does not come is shown by posting a second name afterwards and waiting for that one, which
 * relies on notices being handled in order. The process tests start the pinloom-notify tool as a
 * child and judge it by its output and exit status.
 */
#include "platform/NotificationCenter.h"
#include "platform/tests/TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>

using namespace pinloom::platform;
using namespace pinloom::testing;
using namespace std::chrono_literals;

namespace {

// Counts handler calls and lets a test wait for a given count.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    // Observers are given this through std::ref, because the mutex makes the type impossible to
    // copy and the test has to see the same count.
    void operator()() {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int n, std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(mutex);
        // Returns at once if the count was already reached, ignores spurious wake-ups, and gives
        // false on timeout. Counts add up over a test, so waiting for a second call means asking
        // for 2.
        return changed.wait_for(lock, timeout, [&] { return count >= n; });
    }
    int value() {
        std::lock_guard lock(mutex);
        return count;
    }
};

std::string notifyTool() { return std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-notify"; }

}  // namespace

TEST(NotificationCenter, fileNamesStayInsideTheFolder) {
    struct Case {
        std::string name;
        std::string fileName;
    };
    // In ../etc the first dot becomes %2E and the slash %2F, while the second dot stays: a dot is
    // escaped at the start alone. A percent sign becomes %25, so the bare % for the empty name
    // cannot clash with an escaped name.
    const Case cases[] = {
        {"mereloft.pinloom.darwin.userDictDidUpdate", "mereloft.pinloom.darwin.userDictDidUpdate"},
        {"../etc", "%2E.%2Fetc"},
        {".hidden", "%2Ehidden"},
        {"a b%", "a%20b%25"},
        {"", "%"},
    };
    for (const auto& c : cases) EXPECT_EQ(NotificationCenter::fileNameFor(c.name), c.fileName) << c.name;
    auto longName = NotificationCenter::fileNameFor(std::string(300, 'x'));
    // A name of 300 characters is too long for common file systems, which allow 255 bytes. It
    // becomes # and 64 more characters, and the 301-character name must differ, so cutting the
    // name short would not do.
    EXPECT_EQ(longName.size(), 65u);
    EXPECT_EQ(longName[0], '#');
    EXPECT_NE(longName, NotificationCenter::fileNameFor(std::string(301, 'x')));
}

TEST(NotificationCenter, deliversPostedNameOnlyToItsObservers) {
    TempDir dir;
    NotificationCenter center(dir.str() + "/notify");
    Calls a, b;
    auto ta = center.observe("mereloft.pinloom.darwin.a", std::ref(a));
    auto tb = center.observe("mereloft.pinloom.darwin.b", std::ref(b));
    EXPECT_TRUE(center.post("mereloft.pinloom.darwin.a"));
    ASSERT_TRUE(a.waitFor(1));
    EXPECT_TRUE(center.post("mereloft.pinloom.darwin.b"));
    ASSERT_TRUE(b.waitFor(1));
    EXPECT_EQ(a.value(), 1);  // notices are handled in order, so a second call to a would have come first

    struct stat st {};
    ASSERT_EQ(::stat((dir.str() + "/notify").c_str(), &st), 0);
    // The test never creates this folder, so the mode is the center's doing: access for the owner
    // and nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(NotificationCenter, invalidatedObservationIsNeverCalledAgain) {
    TempDir dir;
    NotificationCenter center(dir.str() + "/notify");
    Calls calls, sentinel;
    auto token = center.observe("n", std::ref(calls));
    auto marker = center.observe("sentinel", std::ref(sentinel));
    EXPECT_TRUE(token->isActive());
    token->invalidate();
    token->invalidate();
    EXPECT_FALSE(token->isActive());
    center.post("n");
    center.post("sentinel");
    ASSERT_TRUE(sentinel.waitFor(1));
    EXPECT_EQ(calls.value(), 0);

    // Destroying an active observation ends it the same way.
    auto second = center.observe("n", std::ref(calls));
    second.reset();
    center.post("n");
    center.post("sentinel");
    // The sentinel has already counted one call from the first half, hence 2.
    ASSERT_TRUE(sentinel.waitFor(2));
    EXPECT_EQ(calls.value(), 0);
}

TEST(NotificationCenter, queuedDeliveryAfterInvalidateIsDropped) {
    TempDir dir;
    NotificationCenter center(dir.str() + "/notify");
    std::mutex mutex;
    std::vector<std::function<void()>> queued;
    Calls arrived, calls;
    // The third argument receives the delivery as a closure instead of having it run. The test
    // stores it and signals arrived after the push, so queued.back() is the new delivery once the
    // wait returns.
    auto token = center.observe("n", std::ref(calls), [&](std::function<void()> work) {
        {
            std::lock_guard lock(mutex);
            queued.push_back(std::move(work));
        }
        arrived();
    });
    center.post("n");
    ASSERT_TRUE(arrived.waitFor(1));
    EXPECT_EQ(calls.value(), 0);  // nothing runs until the queue runs it
    {
        std::lock_guard lock(mutex);
        queued.back()();
    }
    EXPECT_EQ(calls.value(), 1);

    center.post("n");
    ASSERT_TRUE(arrived.waitFor(2));
    token->invalidate();
    std::lock_guard lock(mutex);
    // This delivery was queued while the observation was active, so the check has to be made when
    // the work runs, not when it is handed over.
    queued.back()();
    EXPECT_EQ(calls.value(), 1);
}

TEST(NotificationCenter, invalidateWaitsForRunningHandlerAndWorksFromInside) {
    TempDir dir;
    NotificationCenter center(dir.str() + "/notify");
    Calls entered;
    std::atomic<bool> release{false}, finished{false};
    auto token = center.observe("slow", [&] {
        entered();
        while (!release.load()) std::this_thread::sleep_for(1ms);
        finished = true;
    });
    center.post("slow");
    ASSERT_TRUE(entered.waitFor(1));
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    // The handler is still spinning, so this call must block until the releaser lets it finish.
    // Owners rely on that: once invalidate returns, what the handler captured may be destroyed.
    token->invalidate();
    EXPECT_TRUE(finished.load());
    releaser.join();

    Calls calls;
    // Declared first so that the handler can reach its own observation; it is assigned before the
    // post. Invalidating from inside must not wait for the running handler, which would be waiting
    // for itself, and the handler still runs on to calls().
    std::unique_ptr<NotificationCenter::Observation> self;
    self = center.observe("self", [&] {
        self->invalidate();
        calls();
    });
    center.post("self");
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_FALSE(self->isActive());
}

TEST(NotificationCenter, crossesProcessesBothWays) {
    TempDir dir;
    useUserFoldersIn(dir);
    // This has to be the folder the tool derives from the user folders set up above, or the two
    // processes would never meet.
    NotificationCenter center(dir.str() + "/runtime/pinloom-notify");

    // Another process waits; this one posts.
    Child waiter({notifyTool(), "wait", "mereloft.pinloom.darwin.test", "--timeout", "30"}, true);
    ASSERT_TRUE(waiter.started());
    // The tool prints this line once it is waiting. Posting earlier could lose the notice, because
    // the child might not be observing yet.
    EXPECT_EQ(waiter.readLine(kPatience), "waiting mereloft.pinloom.darwin.test");
    center.post("mereloft.pinloom.darwin.test");
    EXPECT_EQ(waiter.wait(kPatience), 0);

    // This one observes; another process posts.
    Calls calls;
    auto token = center.observe("mereloft.pinloom.darwin.back", std::ref(calls));
    Child poster({notifyTool(), "post", "mereloft.pinloom.darwin.back"});
    EXPECT_EQ(poster.wait(kPatience), 0);
    EXPECT_TRUE(calls.waitFor(1));
}

TEST(NotificationCenter, waitingToolTimesOutWithoutPost) {
    TempDir dir;
    useUserFoldersIn(dir);
    Child waiter({notifyTool(), "wait", "mereloft.pinloom.darwin.never", "--timeout", "0.2"});
    // The tool's exit status tells the outcomes apart: 0 for a notice received, 1 for a timeout, 2
    // for a timeout value that is not a number.
    EXPECT_EQ(waiter.wait(kPatience), 1);
    Child bad({notifyTool(), "wait", "x", "--timeout", "soon"});
    EXPECT_EQ(bad.wait(kPatience), 2);
}

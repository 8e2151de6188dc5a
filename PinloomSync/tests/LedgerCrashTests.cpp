// Kills a writing process at random moments of its journal appends and checkpoints and reopens the
// ledger each time: it always opens, keeps every change the writer saw saved, and holds none twice.
#include "PinloomSync/ledger/UserDictLedgerStore.h"

#include "platform/tests/TestSupport.h"

#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace pinloom {
namespace {

std::string keyOf(int i) { return "w" + std::to_string(i) + ":字"; }

// The child: saves one new word per step and reports each step once its save returned.
[[noreturn]] void runWriter(const std::string& ledger, int first, int reportFd) {
    try {
        UserDictLedgerStore store(ledger);
        for (int i = first; i < first + 100000; ++i) {
            store.applyAndSave(
                {UserDictDeltaEvent(UserDictDeltaEvent::Kind::commit, "w" + std::to_string(i), "字", 1, 1000 + i)});
            if (i % 11 == 0) store.checkpointIfNeeded(true);
            if (::write(reportFd, &i, sizeof i) != sizeof i) ::_exit(3);
        }
    } catch (...) {
        ::_exit(2);
    }
    ::_exit(0);
}

TEST(LedgerCrash, killedWritersNeverLoseOrRepeatASavedChange) {
    testing::TempDir dir;
    const std::string ledger = dir.at("user_dict_ledger.json");
    std::mt19937_64 rng(2026);
    std::set<int> acknowledged;
    std::set<int> uncertainSteps;  // in progress when their writer was killed
    int next = 0;
    int kills = 0;
    for (int round = 0; round < 220; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            runWriter(ledger, next, fds[1]);
        }
        ::close(fds[1]);
        // The kill lands at a random moment after the writer's first saved step, so that a slow
        // (instrumented, or busy) machine still kills writers in the middle of their saves rather
        // than while they start.
        int firstStep = 0;
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, 30000) == 1 && ::read(fds[0], &firstStep, sizeof firstStep) == sizeof firstStep)
            acknowledged.insert(firstStep);
        else firstStep = next - 1;
        ::usleep(useconds_t(std::uniform_int_distribution<int>(200, 20000)(rng)));
        if (::kill(child, SIGKILL) == 0) ++kills;
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);

        int last = firstStep, step = 0;
        while (::read(fds[0], &step, sizeof step) == sizeof step) {
            acknowledged.insert(step);
            last = step;
        }
        ::close(fds[0]);
        // The step after the last report may or may not have been saved; the next writer skips it.
        const int uncertain = last + 1;
        next = last + 2;

        UserDictLedgerStore::State state;
        ASSERT_NO_THROW(state = UserDictLedgerStore(ledger).load(false)) << "round " << round;
        for (int i : acknowledged) {
            auto it = state.pending.find(keyOf(i));
            ASSERT_NE(it, state.pending.end()) << "lost step " << i << " in round " << round;
            ASSERT_EQ(it->second.delta->count, 1u) << "step " << i << " in round " << round;
        }
        uncertainSteps.insert(uncertain);
        for (const auto& [key, edit] : state.pending) {
            ASSERT_EQ(edit.delta->count, 1u) << key;
            int i = std::stoi(key.substr(1));
            ASSERT_TRUE(acknowledged.count(i) || uncertainSteps.count(i)) << "a step never made: " << key;
        }
    }
    EXPECT_GE(kills, 200);
    EXPECT_GT(acknowledged.size(), 200u);
    std::printf("%d kills, %zu saved changes\n", kills, acknowledged.size());
}

}  // namespace
}  // namespace pinloom

// The learning of one session on its own: what a failing queue keeps and when it is written, a
// deletion that cannot be written, the overlay changes the caches are told about, and queue writes
// on a writer's thread.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/session/SessionLearning.h"
#include "platform/AtomicFile.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

using Kind = UserDictDeltaEvent::Kind;

std::vector<std::string> readings(const std::vector<UserDictDeltaEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.pinyin + "=" + event.text);
    return out;
}

// Two queues in a scratch folder. Before its first write, the words queue can be blocked by a plain
// file where its folder goes, which fails every write to it and none to the pairs queue.
struct Queues {
    pinloom::testing::TempDir dir;
    std::shared_ptr<DeltaLog> words = std::make_shared<DeltaLog>(dir.at("pending_deltas.log"));
    std::shared_ptr<DeltaLog> pairs = std::make_shared<DeltaLog>(dir.at("pending_bigrams.log"));
    double now = 100;
    int changesReported = 0;

    std::unique_ptr<SessionLearning> learning(std::shared_ptr<DeltaLogWriter> writer = {}) {
        SessionLearning::Hooks hooks{[this] { return now += 1; }, [] { return std::optional<std::string>("今天"); },
                                     [this] { ++changesReported; }};
        return std::make_unique<SessionLearning>(words, pairs, UserDictOverlay(512), std::move(hooks),
                                                 std::move(writer));
    }
    void blockWords() { std::ofstream(words->queueDirectory()) << "not a folder"; }
    void unblockWords() { std::filesystem::remove(words->queueDirectory()); }
};

TEST(SessionLearning, aFailingQueueKeepsOnlyItsOwnEventsAndTheEndWritesThem) {
    Queues queues;
    auto learning = queues.learning();
    queues.blockWords();
    learning->recordUserCommit("nihk", "你好", true);
    // The pair went to its own queue; the word waits in memory and already ranks.
    EXPECT_EQ(readings(queues.pairs->readAll()), std::vector<std::string>{"@bg:今天=你好"});
    EXPECT_EQ(readings(learning->unwrittenLearning()), std::vector<std::string>{"nihk=你好"});
    EXPECT_EQ(learning->overlay().wordsByPinyin.count("nihk"), 1u);

    queues.unblockWords();
    learning.reset();  // the session ends with nothing else learned
    const auto written = queues.words->readAll();
    EXPECT_EQ(readings(written), std::vector<std::string>{"nihk=你好"});
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].timestamp, 101);  // the time it was learned, not the time it was written
}

TEST(SessionLearning, aDeletionThatCannotBeWrittenChangesNothing) {
    Queues queues;
    auto learning = queues.learning();
    learning->recordUserCommit("nihk", "你好", false);
    const int changes = queues.changesReported;
    const auto counted = learning->overlayChanges();
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    EXPECT_THROW(learning->deleteUserWord("NI HK", "你好"), DeltaLogError);
    platform::setAtomicWriteFailureForTesting(0);
    EXPECT_EQ(learning->overlay().wordsByPinyin.count("nihk"), 1u);
    EXPECT_TRUE(learning->overlay().deletedWords.empty());
    EXPECT_EQ(learning->overlayChanges(), counted);
    EXPECT_EQ(queues.changesReported, changes);
    EXPECT_TRUE(learning->unwrittenLearning().empty());  // a deletion is never kept for later

    learning->deleteUserWord("NI HK", "你好");
    EXPECT_EQ(learning->overlay().wordsByPinyin.count("nihk"), 0u);
    const auto events = queues.words->readAll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, Kind::delete_);
    EXPECT_EQ(events[1].pinyin, "nihk");
}

// Every operation that changes the overlay in place is counted and reported once per change, so the
// caches over the overlay start again; one that learns nothing leaves the count alone.
TEST(SessionLearning, everyInPlaceChangeOfTheOverlayIsCountedAndReported) {
    const UserDictDeltaEvent correction(Kind::commit, "vsgo", "中国", 1, 5);
    struct Case {
        const char* name;
        std::function<void(SessionLearning&)> run;
        uint64_t changes;
    };
    const Case cases[] = {
        {"word", [](SessionLearning& l) { l.recordUserCommit("nihk", "你好", false); }, 1},
        {"word and pair", [](SessionLearning& l) { l.recordUserCommit("nihk", "你好", true); }, 2},
        {"too long", [](SessionLearning& l) { l.recordUserCommit("@raw:ab", std::string(256, 'a'), true); }, 0},
        {"short English word", [](SessionLearning& l) { l.recordUserCommit("@en:ok", "ok", true); }, 0},
        {"pair", [](SessionLearning& l) { l.recordPersonalBigram("你好", "中国", 1); }, 1},
        {"ineligible pair", [](SessionLearning& l) { l.recordPersonalBigram("你好", "!", 1); }, 0},
        {"deletion", [](SessionLearning& l) { l.deleteUserWord("nihk", "你好"); }, 1},
        {"correction", [&](SessionLearning& l) { l.applyCorrection({correction}); }, 1},
        {"empty correction", [](SessionLearning& l) { l.applyCorrection({}); }, 0},
        {"reload", [](SessionLearning& l) { l.reloadFromQueues(); }, 1},
    };
    for (const auto& c : cases) {
        Queues queues;
        auto learning = queues.learning();
        c.run(*learning);
        EXPECT_EQ(learning->overlayChanges(), c.changes) << c.name;
        EXPECT_EQ(uint64_t(queues.changesReported), c.changes) << c.name;
    }
}

// With a writer: the learning ranks and is collected at once and its files follow on the writer's
// thread in order; a deletion comes after what was learned before it; a reload and a new session
// keep what is in no file yet.
TEST(SessionLearning, withAWriterTheQueueFilesFollowInOrderAndNothingIsLost) {
    Queues queues;
    auto writer = std::make_shared<DeltaLogWriter>();
    auto learning = queues.learning(writer);
    learning->beginSelection();
    learning->recordUserCommit("nihk", "你好", true);
    learning->recordUserCommit("vsgo", "中国", false);
    EXPECT_EQ(readings(learning->endSelection()),
              (std::vector<std::string>{"nihk=你好", "@bg:今天=你好", "vsgo=中国"}));
    EXPECT_EQ(learning->overlay().wordsByPinyin.count("vsgo"), 1u);
    writer->drain();
    EXPECT_EQ(readings(queues.words->readAll()), (std::vector<std::string>{"nihk=你好", "vsgo=中国"}));
    EXPECT_EQ(readings(queues.pairs->readAll()), std::vector<std::string>{"@bg:今天=你好"});

    // A commit goes into the queue ahead of the deletion that follows it at once.
    learning->recordUserCommit("dajx", "大家", false);
    learning->deleteUserWord("dajx", "大家");
    auto files = queues.words->pending();
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[2].events.front().kind, Kind::commit);
    EXPECT_EQ(files[3].events.front().kind, Kind::delete_);

    // Kept by the writer after a failed write: still in the overlay after a reload, and in the overlay
    // of a session opened now; written with the next event of its queue.
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    learning->recordUserCommit("hkxd", "好像", false);
    writer->drain();
    platform::setAtomicWriteFailureForTesting(0);
    EXPECT_EQ(readings(learning->unwrittenLearning()), std::vector<std::string>{"hkxd=好像"});
    learning->reloadFromQueues();
    EXPECT_EQ(learning->overlay().wordsByPinyin.count("hkxd"), 1u);
    EXPECT_EQ(learning->overlay().wordsByPinyin.count("nihk"), 1u);
    auto other = queues.learning(writer);
    for (const char* reading : {"hkxd", "nihk"}) {
        ASSERT_EQ(other->overlay().wordsByPinyin.count(reading), 1u) << reading;
        EXPECT_EQ(other->overlay().wordsByPinyin.at(reading).front().count, 1u) << reading << " replayed once";
    }
    learning->recordUserCommit("mwti", "问题", false);
    learning.reset();
    writer->finish();
    const auto all = readings(queues.words->readAll());
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[4], "hkxd=好像");
    EXPECT_EQ(all[5], "mwti=问题");
}

}  // namespace
}  // namespace pinloom

// The change queues' writer thread: the order of what it writes, what it keeps when writes fail, the
// steady view that lets a reader count every event once, and what finishing it leaves behind.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/personal/DeltaLogWriter.h"
#include "platform/AtomicFile.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

using Kind = UserDictDeltaEvent::Kind;

UserDictDeltaEvent word(const std::string& text) { return UserDictDeltaEvent(Kind::commit, "ci", text, 1, 1, true); }

// The texts of the queue's files in the order the queue lists them (by name, which starts with the
// time of the write).
std::vector<std::string> filed(const DeltaLog& log) {
    auto batches = log.pending();
    std::sort(batches.begin(), batches.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::vector<std::string> texts;
    for (const auto& batch : batches)
        for (const auto& event : batch.events) texts.push_back(event.text);
    return texts;
}

std::vector<std::string> texts(const std::vector<DeltaLogWriter::Unwritten>& events, const DeltaLog* log) {
    std::vector<std::string> out;
    for (const auto& entry : events)
        if (entry.log == log) out.push_back(entry.event.text);
    return out;
}

struct Queues {
    pinloom::testing::TempDir dir;
    std::shared_ptr<DeltaLog> words = std::make_shared<DeltaLog>(dir.at("pending_deltas.log"));
    std::shared_ptr<DeltaLog> pairs = std::make_shared<DeltaLog>(dir.at("pending_bigrams.log"));
};

TEST(DeltaLogWriter, writesOffTheCallersThreadInTheOrderGiven) {
    Queues queues;
    DeltaLogWriter writer;
    std::vector<std::string> words, pairs;
    // Given while no write can land: append only queues the events, so they are in no file yet.
    writer.whileSteady([&](const std::vector<DeltaLogWriter::Unwritten>&) {
        for (int i = 0; i < 40; ++i) {
            const std::string text = "w" + std::to_string(i);
            writer.append(i % 3 == 0 ? queues.pairs : queues.words, word(text));
            (i % 3 == 0 ? pairs : words).push_back(text);
        }
        EXPECT_TRUE(filed(*queues.words).empty());
        EXPECT_TRUE(filed(*queues.pairs).empty());
    });
    writer.drain();
    EXPECT_EQ(filed(*queues.words), words);
    EXPECT_EQ(filed(*queues.pairs), pairs);
    EXPECT_TRUE(writer.unwritten().empty());
}

TEST(DeltaLogWriter, failedWritesAreKeptInOrderAndWrittenLaterOrAtTheFinish) {
    Queues queues;
    auto writer = std::make_unique<DeltaLogWriter>();
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    writer->append(queues.words, word("一"));
    writer->append(queues.words, word("二"));
    writer->drain();
    platform::setAtomicWriteFailureForTesting(0);
    EXPECT_TRUE(filed(*queues.words).empty());
    EXPECT_EQ(texts(writer->unwritten(), queues.words.get()), (std::vector<std::string>{"一", "二"}));

    // The next event of the queue writes the kept ones first.
    writer->append(queues.words, word("三"));
    writer->drain();
    EXPECT_EQ(filed(*queues.words), (std::vector<std::string>{"一", "二", "三"}));

    // Kept at the finish: one more attempt; given after it: written before append returns.
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    writer->append(queues.pairs, word("四"));
    writer->drain();
    platform::setAtomicWriteFailureForTesting(0);
    writer->finish();
    EXPECT_EQ(filed(*queues.pairs), std::vector<std::string>{"四"});
    writer->append(queues.words, word("五"));
    EXPECT_EQ(filed(*queues.words).back(), "五");
    writer->finish();  // a second finish changes nothing

    // Events given and not yet written when the writer goes are written as it goes.
    auto last = std::make_unique<DeltaLogWriter>();
    for (int i = 0; i < 20; ++i) last->append(queues.pairs, word("p" + std::to_string(i)));
    last.reset();
    EXPECT_EQ(filed(*queues.pairs).size(), 21u);
}

// A reader that lists the queue inside whileSteady and adds what it is given counts every event
// exactly once, whatever the writer is doing meanwhile.
TEST(DeltaLogWriter, theSteadyViewHoldsEveryEventOnceWhileWritesGoOn) {
    Queues queues;
    DeltaLogWriter writer;
    constexpr int total = 120;
    std::atomic<int> given{0};
    std::thread producer([&] {
        for (int i = 0; i < total; ++i) {
            writer.append(queues.words, word(std::to_string(i)));
            given = i + 1;
        }
    });
    int looks = 0;
    for (bool done = false; !done; ++looks) {
        done = given == total;
        const int before = given;
        writer.whileSteady([&](const std::vector<DeltaLogWriter::Unwritten>& unwritten) {
            std::vector<std::string> seen = filed(*queues.words);
            const auto pending = texts(unwritten, queues.words.get());
            seen.insert(seen.end(), pending.begin(), pending.end());
            // The events given so far, each once and in order, with nothing missing in between.
            ASSERT_GE(int(seen.size()), before) << "look " << looks;
            for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], std::to_string(i)) << "look " << looks;
        });
    }
    producer.join();
    writer.finish();
    EXPECT_EQ(filed(*queues.words).size(), size_t(total));
}

}  // namespace
}  // namespace pinloom

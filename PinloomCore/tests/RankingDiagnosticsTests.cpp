/*
 * Checks the counters that RankingDiagnostics gathers and writes to a JSON report. Events add to
 * totals in memory, the first event of a burst starts a delay, and when it ends the totals are
 * merged into the file and the burst is over; flush() writes at once. Time comes from a manual
 * clock, so the tests step past the delay themselves and then wait for the writer to go idle
 * before reading. An inotify watch counts the real replacements of the file.
 */
#include "PinloomCore/diagnostics/RankingDiagnostics.h"
#include "PinloomCore/tests/DiagnosticsTestSupport.h"
#include "platform/MappedFile.h"

#include <climits>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace pinloom;
using pinloom::testing::TempFolder;
using Ranking = RankingDiagnostics;

namespace {

// Counts the times "sentence-ranking.json" is replaced: every write renames a new file over it.
class WriteCounter {
public:
    // Watches the folder rather than the file, because a rename puts a new file in place of the
    // watched one. The folder must therefore exist before the counter is made. Non-blocking mode
    // lets writes() return when no event is waiting.
    explicit WriteCounter(const std::string& directory) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, directory.c_str(), IN_MOVED_TO), 0);
    }
    ~WriteCounter() { ::close(fd_); }
    // Empties the event queue and returns the total since construction, not since the last call.
    int writes() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len > 0 && std::string(event->name) == Ranking::fileName) ++writes_;
                // Events vary in size: the header is followed by len bytes of padded name, so the
                // step must include both.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return writes_;
    }

private:
    int fd_;
    int writes_ = 0;
};

// Members are destroyed in reverse order, so the diagnostics object goes before the temporary
// folder it writes to. It also needs the folder path, which is why it is created in the
// constructor body.
struct Fixture {
    TempFolder root;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::string directory = root.at("Diagnostics");
    std::unique_ptr<Ranking> ranking;

    explicit Fixture(std::string build = "42") {
        ranking = std::make_unique<Ranking>(InputDiagnostics(directory, std::move(build)), clock);
    }
    std::string path() const { return directory + "/" + Ranking::fileName; }
    // Advancing the clock only makes the write due; waiting until idle makes sure it has finished
    // before the test looks at the file.
    void passDelay() {
        clock->advance(Ranking::writeDelaySeconds);
        ranking->waitUntilIdle();
    }
    nlohmann::json file() const { return nlohmann::json::parse(platform::readFileText(path())); }
    void writeFile(const std::string& text) {
        std::filesystem::create_directories(directory);
        std::ofstream(path()) << text;
    }
};

// A complete record for build 41 with 9 in every counter, so anything wrongly merged from it shows
// up in the result. The cases below spoil it in one place each.
const char* kTotals41 =
    R"({"build":"41","scheduled":9,"triggered":9,"modelCalls":9,"modelMilliseconds":9.0,"maxModelMilliseconds":9.0,)"
    R"("completed":9,"firstChoiceChanges":9,"cacheHits":9,"skips":{"stale":9}})";

}  // namespace

TEST(RankingDiagnostics, countsAttemptsIntoTheReport) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> events;
        nlohmann::json expected;  // the keys to compare
        std::vector<std::string> absent;
    } cases[] = {
        {"a lone timeout skip",
         [](Fixture& f) { f.ranking->skip(RankingSkip::timeout); },
         {{"scheduled", 0}, {"skips", {{"timeout", 1}}}, {"timeouts", 1}, {"build", "42"}},
         {"firstChoiceChangeRate", "meanModelMilliseconds"}},
        {"a triggered attempt that timed out",
         [](Fixture& f) { f.ranking->finish(Ranking::Skipped{RankingSkip::timeout}, true); },
         {{"scheduled", 1}, {"triggered", 1}, {"timeouts", 1}, {"completed", 0}},
         {}},
        {"completed attempts and cache hits",
         [](Fixture& f) {
             // Five finishes give 5 scheduled and 2 triggered. Three are completed and one of them
             // changed the first choice, so the rate is 1 / 3. The cached and skipped ones do not
             // enter the rate.
             f.ranking->finish(Ranking::Completed{true}, true);
             f.ranking->finish(Ranking::Completed{false}, true);
             f.ranking->finish(Ranking::Completed{false}, false);
             f.ranking->finish(Ranking::Cached{}, false);
             f.ranking->finish(Ranking::Skipped{RankingSkip::noContext}, false);
         },
         {{"scheduled", 5},
          {"triggered", 2},
          {"completed", 3},
          {"firstChoiceChanges", 1},
          {"cacheHits", 1},
          {"firstChoiceChangeRate", 0.3333333333333333},
          {"skips", {{"noContext", 1}}},
          {"timeouts", 0}},
         {"meanModelMilliseconds"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.events(f);
        f.passDelay();
        auto file = f.file();
        for (auto& [key, value] : c.expected.items()) EXPECT_EQ(file[key], value) << key;
        for (auto& key : c.absent) EXPECT_FALSE(file.contains(key)) << key;
        // Eleven keys are always written. The rate and the mean appear only when there is
        // something to divide by, so no report holds a division by zero.
        EXPECT_EQ(file.size(), 11u + (file.contains("firstChoiceChangeRate") ? 1 : 0) +
                                   (file.contains("meanModelMilliseconds") ? 1 : 0));
    }
}

TEST(RankingDiagnostics, modelCallsSumTheirDurationsAndKeepTheLongest) {
    Fixture f;
    // The durations are 120 ms and 80 ms: sum 200, longest 120, mean 100. The comparison allows
    // for rounding in the clock's doubles.
    double start = f.clock->monotonicSeconds();
    f.clock->advance(0.120);
    f.ranking->modelCall(start);
    start = f.clock->monotonicSeconds();
    f.clock->advance(0.080);
    f.ranking->modelCall(start);
    f.passDelay();
    auto file = f.file();
    EXPECT_EQ(file["modelCalls"], 2);
    EXPECT_NEAR(file["modelMilliseconds"].get<double>(), 200.0, 1e-6);
    EXPECT_NEAR(file["maxModelMilliseconds"].get<double>(), 120.0, 1e-6);
    EXPECT_NEAR(file["meanModelMilliseconds"].get<double>(), 100.0, 1e-6);
}

TEST(RankingDiagnostics, aBurstCostsOneWriteAfterTheDelay) {
    Fixture f;
    std::filesystem::create_directories(f.directory);
    WriteCounter counter(f.directory);
    for (int i = 0; i < 100; ++i) {
        f.ranking->finish(Ranking::Completed{i % 2 == 0}, true);
        f.clock->advance(0.019);  // the whole burst stays within the delay of its first event
    }
    f.ranking->waitUntilIdle();
    EXPECT_EQ(counter.writes(), 0);
    EXPECT_FALSE(std::filesystem::exists(f.path()));

    // The delay runs from the first event of the burst and is not restarted by later ones. After
    // 100 steps of 0.019 s only the remainder is missing, and that alone must bring the single
    // write.
    f.clock->advance(Ranking::writeDelaySeconds - 100 * 0.019);
    f.ranking->waitUntilIdle();
    EXPECT_EQ(counter.writes(), 1);
    EXPECT_EQ(f.file()["scheduled"], 100);
    f.clock->advance(60);
    f.ranking->waitUntilIdle();
    EXPECT_EQ(counter.writes(), 1);

    // An event after that write starts the next burst, merged into the file.
    f.ranking->skip(RankingSkip::stale);
    f.passDelay();
    EXPECT_EQ(counter.writes(), 2);
    // Still 100, because skip() does not count as a scheduled attempt.
    EXPECT_EQ(f.file()["scheduled"], 100);
    EXPECT_EQ(f.file()["skips"], nlohmann::json({{"stale", 1}}));
}

TEST(RankingDiagnostics, fileIsPrivateAndMergesOnlyWholeRecordsOfTheSameBuild) {
    // Old totals are kept only if the record is complete, correctly typed and from the same build:
    // 5 + 1 = 6 scheduled and 2 + 1 = 3 stale. In the other cases the file is replaced by this
    // run's counts alone.
    struct Case {
        const char* name;
        std::string existing;
        int expectedScheduled;
        nlohmann::json expectedSkips;
    } cases[] = {
        {"same build merges",
         R"({"build":"41","scheduled":5,"triggered":0,"modelCalls":0,"modelMilliseconds":0,)"
         R"("maxModelMilliseconds":0,"completed":0,"firstChoiceChanges":0,"cacheHits":0,)"
         R"("skips":{"stale":2},"timeouts":0,"extra":true})",
         6,
         {{"stale", 3}}},
        {"another build is discarded",
         std::regex_replace(kTotals41, std::regex("\"41\""), "\"40\""),
         1,
         {{"stale", 1}}},
        {"a missing key is discarded", R"({"build":"41","scheduled":5})", 1, {{"stale", 1}}},
        {"a wrongly typed counter is discarded",
         std::regex_replace(kTotals41, std::regex("\"scheduled\":9"), "\"scheduled\":\"9\""),
         1,
         {{"stale", 1}}},
        {"not JSON is discarded", "{", 1, {{"stale", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f("41");
        // Written before the first event, so that the merge finds it. The test creates it with
        // default permissions, and the replacement must still end up readable and writable by the
        // owner only.
        f.writeFile(c.existing);
        f.ranking->finish(Ranking::Skipped{RankingSkip::stale}, false);
        f.passDelay();
        EXPECT_EQ(f.file()["scheduled"], c.expectedScheduled);
        EXPECT_EQ(f.file()["skips"], c.expectedSkips);
        EXPECT_FALSE(f.file().contains("extra"));
        struct stat st {};
        ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(RankingDiagnostics, countersFromAHandEditedFileSaturateInsteadOfOverflowing) {
    Fixture f("41");
    const std::string max = std::to_string(INT64_MAX);
    f.writeFile(R"({"build":"41","scheduled":)" + max +
                R"(,"triggered":0,"modelCalls":0,"modelMilliseconds":0,)"
                R"("maxModelMilliseconds":0,"completed":0,"firstChoiceChanges":0,"cacheHits":0,"skips":{"stale":)" +
                max + "}}");
    // INT64_MAX + 1 would be undefined behaviour for signed integers, so both counters stay at the
    // limit while triggered goes from 0 to 1 as usual.
    f.ranking->finish(Ranking::Skipped{RankingSkip::stale}, true);
    f.passDelay();
    auto file = f.file();
    EXPECT_EQ(file["scheduled"].get<int64_t>(), INT64_MAX);
    EXPECT_EQ(file["skips"]["stale"].get<int64_t>(), INT64_MAX);
    EXPECT_EQ(file["triggered"], 1);

    // The lower end holds as well: INT64_MIN plus -1 stays put. The receiving totals keep their
    // own build name.
    Ranking::Totals low = Ranking::Totals::empty("x");
    low.cacheHits = INT64_MIN;
    Ranking::Totals minusOne = Ranking::Totals::empty("y");
    minusOne.cacheHits = -1;
    low.add(minusOne);
    EXPECT_EQ(low.cacheHits, INT64_MIN);
    EXPECT_EQ(low.build, "x");
}

TEST(RankingDiagnostics, flushWritesAtOnceAndNothingWhenNothingIsPending) {
    Fixture f;
    std::filesystem::create_directories(f.directory);
    WriteCounter counter(f.directory);
    f.ranking->flush();
    f.ranking->waitUntilIdle();
    EXPECT_EQ(counter.writes(), 0);

    f.ranking->skip(RankingSkip::disabled);
    f.ranking->flush();
    f.ranking->waitUntilIdle();
    EXPECT_EQ(counter.writes(), 1);
    // The clock has not moved since the skip, so its delayed write is still due when the delay
    // passes.
    f.passDelay();  // the delayed write finds nothing left to write
    EXPECT_EQ(counter.writes(), 1);
    EXPECT_EQ(f.file()["skips"], nlohmann::json({{"disabled", 1}}));
}

TEST(RankingDiagnostics, countingFromManyThreadsLosesNothing) {
    Fixture f;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                f.ranking->finish(Ranking::Cached{}, false);
                f.ranking->skip(RankingSkip::interaction);
            }
        });
    // All threads are joined before the clock moves, so every event falls into one burst: 8 * 500
    // = 4000 of each kind.
    for (auto& thread : threads) thread.join();
    f.passDelay();
    EXPECT_EQ(f.file()["cacheHits"], 4000);
    EXPECT_EQ(f.file()["skips"]["interaction"], 4000);
}

TEST(RankingDiagnostics, failuresToWriteAreSilentAndDropTheTotals) {
    Fixture f;
    // A plain file at the folder's path makes the write fail. Once it is removed, the next write
    // creates the folder and holds only the timeout: the cancelled count went with the failed
    // write and is not tried again.
    std::ofstream(f.root.at("Diagnostics")) << "a file where the folder should be";
    f.ranking->skip(RankingSkip::cancelled);
    f.passDelay();
    std::filesystem::remove(f.root.at("Diagnostics"));
    f.ranking->skip(RankingSkip::timeout);
    f.passDelay();
    EXPECT_EQ(f.file()["skips"], nlohmann::json({{"timeout", 1}}));
}

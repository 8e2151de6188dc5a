/*
 * Checks the diagnostics journals, their rollover and the JSON export built from them. A record
 * appends one stamped line to the journal of its component; when the line would take the file past
 * 32768 bytes, the old content moves to a ".previous" file first. The export merges the journals
 * and adds system reports and ranking totals found in the same folder. Most tests work in a
 * temporary folder, and those that compare times install a manual clock before they record. One
 * test forks several writers to show that lines and files stay whole under contention.
 */
#include "PinloomCore/diagnostics/DiagnosticsError.h"
#include "PinloomCore/diagnostics/InputDiagnostics.h"
#include "PinloomCore/tests/DiagnosticsTestSupport.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace pinloom;
using pinloom::testing::SharedManualClock;
using pinloom::testing::TempFolder;
using Event = InputDiagnostics::Event;
using Component = InputDiagnostics::Component;
namespace fs = std::filesystem;

namespace {

void writeText(const std::string& path, const std::string& text) {
    // Binary mode passes bytes such as 0xFF through unchanged, and truncation makes each call
    // replace the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    // A missing file gives an empty list, the same as an empty one; comparisons with expected
    // lines then fail.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask keeps the read, write and execute bits of owner, group and others and drops the
    // file type.
    return st.st_mode & 0777;
}

nlohmann::json exported(const InputDiagnostics& diagnostics) {
    // The parse throws on text that is not JSON, so each use of this helper also checks that the
    // report is well formed.
    return nlohmann::json::parse(diagnostics.exportReport());
}

}  // namespace

TEST(InputDiagnostics, journalLineCarriesTimeComponentBuildPidEventAndFootprint) {
    // Formatting a line does not need the folder, so a path that does not exist will do.
    InputDiagnostics diagnostics("/nonexistent", "1234");
    const std::string pid = std::to_string(::getpid());
    struct Case {
        Event event;
        Component component;
        // The footprint goes in as bytes and comes out in whole KiB, rounded down: 20 << 20 gives
        // 20480 and 1023 gives 0. A value of zero KiB is still printed; only an absent footprint
        // leaves the field out.
        std::optional<uint64_t> footprint;
        std::string expected;
    } cases[] = {
        {Event::launched, Component::app, std::nullopt,
         "2026-03-14T09:26:53.589Z app build=1234 pid=" + pid + " launched"},
        {Event::memorySample, Component::keyboard, 20u << 20,
         "2026-03-14T09:26:53.589Z keyboard build=1234 pid=" + pid + " memorySample footprintKiB=20480"},
        {Event::memoryWarning, Component::app, 1023,
         "2026-03-14T09:26:53.589Z app build=1234 pid=" + pid + " memoryWarning footprintKiB=0"},
        {Event::refreshExpired, Component::app, 1048576,
         "2026-03-14T09:26:53.589Z app build=1234 pid=" + pid + " refreshExpired footprintKiB=1024"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diagnostics.journalLine(c.event, c.component, c.footprint, 1773480413.589), c.expected);
    // The short form cuts the fraction and does not round, so 53.589 stays at second 53.
    EXPECT_EQ(iso8601(1773480413.589, false), "2026-03-14T09:26:53Z");
    // Times before 1970 must round towards the past. Cutting towards zero would give second 0 of
    // 1970 with a negative fraction.
    EXPECT_EQ(iso8601(-0.001, true), "1969-12-31T23:59:59.999Z");
}

TEST(InputDiagnostics, rawValuesRoundTripAndUnknownTextsGiveNothing) {
    EXPECT_EQ(InputDiagnostics::componentFromRawValue("keyboard"), Component::keyboard);
    EXPECT_EQ(InputDiagnostics::eventFromRawValue("refreshFailed"), Event::refreshFailed);
    // The texts are matched with case, so "App" is not "app".
    EXPECT_EQ(InputDiagnostics::componentFromRawValue("App"), std::nullopt);
    EXPECT_EQ(InputDiagnostics::eventFromRawValue(""), std::nullopt);
    EXPECT_EQ(InputDiagnostics::buildFromVersion(std::nullopt), "unknown");
    EXPECT_EQ(InputDiagnostics::buildFromVersion("77"), "77");
}

// The stamp is the build of the program's bundle, so totals kept by an older build start over.
TEST(InputDiagnostics, buildIsTheBundlesVersion) {
    TempFolder root;
    // The answer for a program outside any bundle is asked for and not written down here, so the
    // rows below hold whatever that fallback is.
    const std::string outside = InputDiagnostics::buildOfExecutable(root.at("prog"));
    fs::create_directories(root.at("E.app/Contents/MacOS"));
    const std::string program = root.at("E.app/Contents/MacOS/E");
    // The value goes in as raw markup, which lets a row supply a wrong element type or break the
    // XML altogether.
    auto withVersion = [&](const std::string& value) {
        writeText(root.at("E.app/Contents/Info.plist"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                  "<key>CFBundleVersion</key>" +
                      value + "</dict></plist>");
    };
    // Only a string element with text counts as a version. An integer, an empty string and an
    // unreadable file all give the fallback.
    struct Case {
        const char* value;
        std::string build;
    } cases[] = {
        {"<string>42</string>", "42"},
        {"<integer>42</integer>", outside},
        {"<string></string>", outside},
        {"<string", outside},
    };
    for (const auto& c : cases) {
        withVersion(c.value);
        EXPECT_EQ(InputDiagnostics::buildOfExecutable(program), c.build) << c.value;
    }
    fs::remove(root.at("E.app/Contents/Info.plist"));
    EXPECT_EQ(InputDiagnostics::buildOfExecutable(program), outside);
    // The engine bundle of the build tree carries a build number even when none was configured.
    const std::string engine = std::string(PINLOOM_BINARY_DIR) + "/PinloomEngine.app/Contents/MacOS/PinloomEngine";
    EXPECT_NE(InputDiagnostics::buildOfExecutable(engine), "unknown");
}

TEST(InputDiagnostics, recordCreatesPrivateFolderAndJournalAndAppendsLines) {
    // Records are stamped from the process clock, so it must be replaced before the first one. The
    // quarter second added below turns 53.589 into 53.839.
    SharedManualClock time;
    TempFolder root;
    // Neither "shared" nor "Diagnostics" exists yet, so the first record has to create both
    // levels.
    InputDiagnostics diagnostics(root.at("shared/Diagnostics"), "9");
    diagnostics.record(Event::launched, Component::app);
    time.clock->advance(0.25);
    diagnostics.record(Event::keyboardShown, Component::app, 4096);

    const auto path = diagnostics.journalPath(Component::app);
    EXPECT_EQ(path, root.at("shared/Diagnostics/app.log"));
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(linesOf(path), (std::vector<std::string>{
                                 "2026-03-14T09:26:53.589Z app build=9 pid=" + pid + " launched",
                                 "2026-03-14T09:26:53.839Z app build=9 pid=" + pid + " keyboardShown footprintKiB=4",
                             }));
    EXPECT_EQ(modeOf(root.at("shared/Diagnostics")), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    // Each component has its own file, created by its first record, so app events leave the
    // keyboard journal absent.
    EXPECT_FALSE(fs::exists(diagnostics.journalPath(Component::keyboard)));
}

TEST(InputDiagnostics, rolloverHappensOnlyWhenTheNextRecordWouldPassTheLimit) {
    SharedManualClock time;
    InputDiagnostics probe("/nonexistent", "b");
    // The added 1 is the newline. The probe uses the same build, event, component and clock as the
    // recorder below, because a difference in any of them could change the length and move the
    // boundary.
    const auto recordLength = static_cast<int64_t>(
        probe.journalLine(Event::launched, Component::keyboard, std::nullopt, time.clock->wallSeconds()).size() + 1);

    // The limit itself is allowed: a journal that ends at 32768 bytes after the record stays, and
    // one that would end at 32769 rolls over first.
    struct Case {
        const char* name;
        int64_t existing;  // bytes already in the journal
        bool rollsOver;
    } cases[] = {
        {"exactly at the limit", 32768 - recordLength, false},
        {"one byte past", 32768 - recordLength + 1, true},
        {"empty journal", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        InputDiagnostics diagnostics(root.path.string(), "b");
        const std::string old(static_cast<size_t>(c.existing), 'x');
        writeText(diagnostics.journalPath(Component::keyboard), old);
        diagnostics.record(Event::launched, Component::keyboard);

        const auto current = platform::readFileText(diagnostics.journalPath(Component::keyboard));
        const auto previousPath = diagnostics.previousJournalPath(Component::keyboard);
        // The old bytes move over whole and the new record starts a fresh journal, so the current
        // file is exactly one record long.
        if (c.rollsOver) {
            EXPECT_EQ(platform::readFileText(previousPath), old);
            // The test wrote this file without asking for any mode, so the private mode has to
            // come from the record call.
            EXPECT_EQ(modeOf(previousPath), 0600u);
            EXPECT_EQ(static_cast<int64_t>(current.size()), recordLength);
        } else {
            EXPECT_FALSE(fs::exists(previousPath));
            EXPECT_EQ(static_cast<int64_t>(current.size()), c.existing + recordLength);
            EXPECT_LE(current.size(), 32768u);
        }
    }
}

TEST(InputDiagnostics, oversizedRecordRollsOverAnEmptyJournalAndSecondRolloverReplacesPrevious) {
    SharedManualClock time;
    TempFolder root;
    // A build text of 40000 characters makes one line longer than the whole limit.
    InputDiagnostics huge(root.path.string(), std::string(40000, 'b'));
    huge.record(Event::launched, Component::keyboard);
    // The size check does not spare an empty journal, so an empty ".previous" appears. The long
    // line is then written whole, neither cut nor dropped.
    EXPECT_EQ(platform::readFileText(huge.previousJournalPath(Component::keyboard)), "");
    const auto onlyLine = linesOf(huge.journalPath(Component::keyboard));
    ASSERT_EQ(onlyLine.size(), 1u);
    EXPECT_GT(onlyLine[0].size(), 32768u);

    // The next record rolls the oversized line into ".previous"; the one after that replaces it.
    InputDiagnostics small(root.path.string(), "s");
    small.record(Event::keyboardShown, Component::keyboard);
    EXPECT_EQ(linesOf(small.previousJournalPath(Component::keyboard)), onlyLine);
    // The file is 32761 bytes with its newline, which leaves 7 bytes, too few for any record.
    writeText(small.journalPath(Component::keyboard), std::string(32760, 'y') + "\n");
    small.record(Event::keyboardHidden, Component::keyboard);
    // Only one older generation is kept: the oversized line that was in ".previous" is gone.
    EXPECT_EQ(platform::readFileText(small.previousJournalPath(Component::keyboard)), std::string(32760, 'y') + "\n");
}

TEST(InputDiagnostics, recordSwallowsFailures) {
    TempFolder root;
    // A plain file stands where a parent folder is needed, so the folder cannot be created.
    // Recording passes over that quietly, while the export reports it by throwing.
    writeText(root.at("file"), "not a folder");
    InputDiagnostics diagnostics(root.at("file/Diagnostics"), "b");
    diagnostics.record(Event::launched, Component::app);  // must not throw
    EXPECT_THROW(diagnostics.exportReport(), DiagnosticsError);
}

namespace {

// Checks one consistent view of a journal and its previous file written by the race below, and
// returns the last sequence number seen per writer.
std::map<std::string, uint64_t> checkJournalPair(const std::string& previous, const std::string& current) {
    static const std::regex lineForm(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z app build=race pid=(\d+) memorySample footprintKiB=(\d+))");
    std::map<std::string, uint64_t> lastByPid;
    EXPECT_LE(current.size(), 32768u);
    EXPECT_LE(previous.size(), 32768u);
    // A rollover happens only when the journal is nearly full, so a short ".previous" means two
    // writers rolled over at once and one of them threw the other's lines away.
    if (!previous.empty()) {
        // A line in this race is about 83 bytes even with a seven-digit pid, so a journal that had
        // no room for the next one is less than 128 bytes short of the limit.
        EXPECT_GT(previous.size(), 32768u - 128u);
    }
    // The previous file holds the older lines and must come first, because the sequence check runs
    // on from it into the current one.
    for (const std::string* text : {&previous, &current}) {
        if (text->empty()) continue;
        EXPECT_EQ(text->back(), '\n');
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            if (!std::regex_match(line, match, lineForm)) {
                ADD_FAILURE() << "torn line: " << line;
                return lastByPid;
            }
            const uint64_t sequence = std::stoull(match[2]);
            // A new pid starts at 0 in the map and writers count from 1, so a first line passes.
            // Gaps are accepted, since lines between two views may have been rolled away.
            EXPECT_GT(sequence, lastByPid[match[1]]) << line;  // each writer's lines stay in order
            lastByPid[match[1]] = sequence;
        }
    }
    return lastByPid;
}

// Until the first rollover there is no previous file, so a failed read counts as empty text.
std::string readIfPresent(const std::string& path) {
    try {
        return platform::readFileText(path);
    } catch (const platform::PlatformError&) {
        return "";
    }
}

}  // namespace

TEST(InputDiagnostics, concurrentProcessesNeverTearLinesAndKeepTheLimit) {
    TempFolder root;
    const std::string directory = root.at("Diagnostics");
    InputDiagnostics diagnostics(directory, "race");
    // The folder is made before the fork, so the writers compete only for the journal and not for
    // creating its folder.
    diagnostics.createDirectory();
    constexpr int kProcesses = 4;
    // Four writers with 3000 lines of about 80 bytes give close to a megabyte, so the journal
    // rolls over around thirty times during the race.
    constexpr int kLines = 3000;
    // The pipe is the starting gate: nothing is ever written to it, and the children wait until
    // its write end is closed.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child ends with _exit, so it never returns into the test framework and runs none of
        // the destructors it inherited from the parent.
        if (child == 0) {
            // A failed record is logged to standard error; the parent checks that nothing was.
            int log = ::open(root.at("stderr-" + std::to_string(p)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, 2);
            ::close(start[1]);
            // This read returns at end of file, which comes only when every copy of the write end
            // is closed. That is why the child has just closed its own copy.
            char byte;
            (void)::read(start[0], &byte, 1);  // all writers start together
            // The footprint carries a sequence number so that order and interleaving can be checked.
            for (uint64_t i = 1; i <= kLines; ++i) diagnostics.record(Event::memorySample, Component::app, i << 10);
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);

    // While the writers run, look at the pair of files under a shared lock, as the export does:
    // every view must be whole.
    int views = 0;
    for (size_t exited = 0; exited < children.size();) {
        int fd = ::open(diagnostics.journalPath(Component::app).c_str(), O_RDONLY | O_CLOEXEC);
        // If the journal cannot be opened, as before the first record, this round is skipped and
        // not counted as a view.
        if (fd >= 0) {
            // Closing the descriptor below also releases the lock, so the writers can go on during
            // the pause.
            ASSERT_EQ(::flock(fd, LOCK_SH), 0);
            checkJournalPair(readIfPresent(diagnostics.previousJournalPath(Component::app)),
                             readIfPresent(diagnostics.journalPath(Component::app)));
            ::close(fd);
            ++views;
        }
        // Writers give up on a lock after a while; an exporter never holds it back to back.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (pid_t& child : children) {
            int status = 0;
            // WNOHANG keeps the loop from blocking on one writer. A finished child is set to -1,
            // and the test for a positive pid then matters: waitpid(-1) would collect any child
            // and upset the count.
            if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                child = -1;
                ++exited;
            }
        }
        // The checks in checkJournalPair do not stop the test by themselves. The remaining writers
        // are waited for before FAIL returns, so none is still writing while the folder is cleaned
        // up.
        if (::testing::Test::HasFailure()) {
            for (pid_t child : children)
                if (child > 0) ::waitpid(child, nullptr, 0);
            FAIL() << "after " << views << " views";
        }
    }
    for (int p = 0; p < kProcesses; ++p)
        EXPECT_EQ(platform::readFileText(root.at("stderr-" + std::to_string(p))), "") << "writer " << p;

    const auto previous = platform::readFileText(diagnostics.previousJournalPath(Component::app));
    // An empty or missing previous file would mean that no rollover took place and the race proved
    // nothing about it.
    ASSERT_FALSE(previous.empty());
    // Only one writer needs to show its final number: another that finished early may have had its
    // lines pushed out by two later rollovers.
    auto lastByPid = checkJournalPair(previous, platform::readFileText(diagnostics.journalPath(Component::app)));
    // The last writer to finish left its final line at the end of the current journal.
    EXPECT_TRUE(std::any_of(lastByPid.begin(), lastByPid.end(),
                            [](const auto& entry) { return entry.second == static_cast<uint64_t>(kLines); }));
}

TEST(InputDiagnostics, exportOfAnEmptyFolderHasEmptyListsAndZeroRankingTotals) {
    SharedManualClock time;
    TempFolder root;
    // The folder does not exist yet; the export creates it, and the last check expects it to be
    // private.
    InputDiagnostics diagnostics(root.at("Diagnostics"), "42");
    auto report = exported(diagnostics);
    EXPECT_EQ(report["exportedAt"], "2026-03-14T09:26:53Z");
    EXPECT_EQ(report["build"], "42");
    EXPECT_TRUE(report["system"].is_string());
    EXPECT_EQ(report["events"], nlohmann::json::array());
    EXPECT_EQ(report["appleReports"], nlohmann::json::array());
    const auto& ranking = report["sentenceRanking"];
    EXPECT_EQ(ranking["build"], "42");
    EXPECT_EQ(ranking["scheduled"], 0);
    EXPECT_EQ(ranking["timeouts"], 0);
    EXPECT_EQ(ranking["skips"], nlohmann::json::object());
    // Both figures are quotients whose divisor is zero here, so the fields are left out and not
    // reported as zero.
    EXPECT_FALSE(ranking.contains("firstChoiceChangeRate"));
    EXPECT_FALSE(ranking.contains("meanModelMilliseconds"));
    // The six top-level fields are the ones read above, so a field added to the report has to be
    // counted here.
    EXPECT_EQ(report.size(), 6u);
    EXPECT_EQ(modeOf(root.at("Diagnostics")), 0700u);
}

TEST(InputDiagnostics, exportMergesJournalsInTimeOrderAndReadsPreviousOnlyBesideCurrent) {
    TempFolder root;
    InputDiagnostics diagnostics(root.path.string(), "7");
    // The blank line after the record is not an event and must not reach the export.
    writeText(root.at("app.log"), "2026-01-01T00:00:03.000Z app c\n\n");
    writeText(root.at("app.log.previous"), "2026-01-01T00:00:01.000Z app a\n");
    writeText(root.at("keyboard.log"), "2026-01-01T00:00:02.000Z keyboard b\nhand-written line\n");
    writeText(root.at("keyboard.log.previous"), "2026-01-01T00:00:00.000Z keyboard old\n");
    auto events = exported(diagnostics)["events"];
    // The stamps have a fixed width, so sorting the lines as text also sorts them by time. A line
    // without a stamp stays in the list, and "h" sorts after the digits.
    EXPECT_EQ(events, nlohmann::json({"2026-01-01T00:00:00.000Z keyboard old", "2026-01-01T00:00:01.000Z app a",
                                      "2026-01-01T00:00:02.000Z keyboard b", "2026-01-01T00:00:03.000Z app c",
                                      "hand-written line"}));

    // Without app.log its previous file is ignored as well, though it is still in the folder.
    fs::remove(root.at("app.log"));
    events = exported(diagnostics)["events"];
    EXPECT_EQ(std::count(events.begin(), events.end(), "2026-01-01T00:00:01.000Z app a"), 0);

    // The byte 0xFF never occurs in UTF-8. One such byte refuses the whole export, not just its
    // line.
    writeText(root.at("keyboard.log"), "bad \xff byte\n");
    try {
        diagnostics.exportReport();
        ADD_FAILURE() << "journal that is not UTF-8 was exported";
    } catch (const DiagnosticsError& error) {
        EXPECT_EQ(error.kind(), DiagnosticsError::Kind::invalidText);
    }
}

TEST(InputDiagnostics, exportTakesSystemReportsByNameOldestFirstAndRejectsMalformedOnes) {
    TempFolder root;
    InputDiagnostics diagnostics(root.path.string(), "7");
    auto writeAt = [&](const std::string& name, const std::string& text, time_t modified) {
        writeText(root.at(name), text);
        // The first entry is the access time and the second the modification time. Setting it by
        // hand makes the order independent of how fast the files are written.
        struct timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, root.at(name).c_str(), times, 0), 0);
    };
    writeAt("exits-2024.json", R"({"n":2})", 2000);
    writeAt("crash-b.json", R"([3])", 3000);
    writeAt("crash-a.json", R"({"n":1})", 2000);  // same time as exits-2024: name order decides
    // This name and the next two do not qualify: the extension is in capitals, the hyphen is
    // missing, or the prefix is another one. Being the oldest, they would come first if they were
    // taken.
    writeAt("crash-1.JSON", R"({"skipped":1})", 1000);
    writeAt("crash.json", R"({"skipped":2})", 1000);
    writeAt("other-1.json", R"({"skipped":3})", 1000);
    EXPECT_EQ(exported(diagnostics)["appleReports"], nlohmann::json::parse(R"([{"n":1},{"n":2},[3]])"));

    // A report must be an object or an array. "42" and a bare string are valid JSON and are still
    // refused, as are broken and empty files.
    for (const char* malformed : {"{not json", "42", "\"text\"", ""}) {
        SCOPED_TRACE(malformed);
        writeAt("crash-z.json", malformed, 4000);
        try {
            diagnostics.exportReport();
            ADD_FAILURE() << "malformed report was exported";
        } catch (const DiagnosticsError& error) {
            EXPECT_EQ(error.kind(), DiagnosticsError::Kind::malformedReport);
        }
    }
    // The brackets balance, so this is well-formed JSON; 600 levels of nesting are what gets it
    // refused.
    writeAt("crash-z.json", std::string(600, '[') + std::string(600, ']'), 4000);
    EXPECT_THROW(diagnostics.exportReport(), DiagnosticsError);
}

TEST(InputDiagnostics, exportUsesRankingTotalsOnlyOfItsOwnBuild) {
    TempFolder root;
    InputDiagnostics diagnostics(root.path.string(), "42");
    const std::string totals =
        R"({"build":"%","scheduled":5,"triggered":4,"modelCalls":2,"modelMilliseconds":200.0,"maxModelMilliseconds":120.0,)"
        R"("completed":3,"firstChoiceChanges":1,"cacheHits":0,"skips":{"timeout":2},"timeouts":2})";
    // The percent sign marks the place of the build and occurs nowhere else in the text, so only
    // that field changes.
    auto withBuild = [&](const std::string& build) { return std::regex_replace(totals, std::regex("%"), build); };
    writeText(root.at("sentence-ranking.json"), withBuild("41"));
    // Totals of another build are dropped as a whole, so the count is 0 and not the 5 in the file.
    EXPECT_EQ(exported(diagnostics)["sentenceRanking"]["scheduled"], 0);

    writeText(root.at("sentence-ranking.json"), withBuild("42"));
    auto ranking = exported(diagnostics)["sentenceRanking"];
    EXPECT_EQ(ranking["scheduled"], 5);
    EXPECT_EQ(ranking["timeouts"], 2);
    // One change in 3 completed runs gives a third, and 200 milliseconds over 2 model calls give a
    // mean of 100. The divisors are the completed runs and the model calls, not the 5 scheduled.
    EXPECT_DOUBLE_EQ(ranking["firstChoiceChangeRate"].get<double>(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(ranking["meanModelMilliseconds"].get<double>(), 100.0);
}

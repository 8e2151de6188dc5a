// The input session over the realistic dictionaries of the build tree (skipped when they were not
// built), and the developer console driven through standard input.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "PinloomCore/tests/SessionTestSupport.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

using namespace sessiontest;

// The folder comes from the PINLOOM_BINARY_DIR macro, so the lookup does not depend on the working
// directory the tests are started from.
const std::string resourceDir = std::string(PINLOOM_BINARY_DIR) + "/resources";

// The static local runs its initializer once per process, so the tests share one opened bundle
// instead of loading the dictionaries again. A null result is kept as well: without the main
// dictionary file, later callers get null too.
std::shared_ptr<const DictionaryBundle> realisticBundle() {
    static std::shared_ptr<const DictionaryBundle> shared = [] {
        std::shared_ptr<const DictionaryBundle> opened;
        if (std::filesystem::exists(resourceDir + "/" + DictionaryBundle::mainDATFilename)) {
            opened = DictionaryBundle::open(resourceDir, std::nullopt, std::nullopt, false);
        }
        return opened;
    }();
    return shared;
}

// This has to be a macro, because GTEST_SKIP returns from the function it is written in; inside a
// helper it would leave the helper and the test would run on with a null bundle. It also declares
// `dictionaries` in the test's own scope. The last statement has no semicolon, so the use supplies
// it.
#define REQUIRE_REALISTIC()                \
    auto dictionaries = realisticBundle(); \
    if (!dictionaries) GTEST_SKIP() << "no realistic dictionaries in " << resourceDir

TEST(InputSessionRealistic, WholeSentenceComesFirst) {
    REQUIRE_REALISTIC();
    auto session = makeSession(dictionaries);
    // Twelve keys pair up into six syllables, jn tm tm qi hf hk, one for each character of the
    // expected sentence. No key is left over, so the state stays normal.
    type(*session, "jntmtmqihfhk");
    const auto& bar = session->currentSnapshot();
    ASSERT_FALSE(bar.firstScreenSlots.empty());
    EXPECT_EQ(bar.firstScreenSlots.front().text, "今天天气很好");
    EXPECT_EQ(bar.composingText, "jn'tm'tm'qi'hf'hk");
    EXPECT_TRUE(bar.state.isNormal());
}

TEST(InputSessionRealistic, BackspaceAfterTwoSyllablesLeavesAnAmbiguousKey) {
    REQUIRE_REALISTIC();
    auto session = makeSession(dictionaries);
    // The keys pair as vs and go. The backspace removes only the o, so g becomes a lone key behind
    // a syllable, which can be the start of the next syllable or a shape key.
    type(*session, "vsgo");
    ASSERT_EQ(session->syllables().size(), 2u);
    session->handleBackspace();
    EXPECT_EQ(session->state(), EngineState::ambiguous('g'));
    EXPECT_EQ(session->currentSnapshot().composingText, "vs[g]");
    EXPECT_EQ(session->currentSnapshot().rawInputText, "vsg");
}

TEST(InputSessionRealistic, AuxiliaryKeysAfterASyllableLockTheAuxiliaryState) {
    REQUIRE_REALISTIC();
    auto session = makeSession(dictionaries);
    type(*session, "vsj");
    EXPECT_EQ(session->state(), EngineState::ambiguous('j'));
    // Only the first four characters are compared, so the check holds whatever the composition
    // shows after the j.
    EXPECT_EQ(session->currentSnapshot().composingText.substr(0, 4), "vs[j");
    // j then v is no syllable, so v is the second shape key; 钟 carries the code jv.
    ASSERT_FALSE(PinloomSchema::isValidPair('j', 'v'));
    type(*session, "v");
    const auto& bar = session->currentSnapshot();
    EXPECT_EQ(session->state(), EngineState::lockedAux('j', 'v'));
    EXPECT_EQ(bar.state, session->state());
    EXPECT_EQ(bar.composingText, "vs[jv]");
    ASSERT_FALSE(bar.bTrackCandidates.empty());
    EXPECT_EQ(bar.bTrackCandidates.front().text, "钟");
    EXPECT_EQ(bar.bTrackCandidates.front().auxBadge, std::optional<std::string>("jv"));
    // Once both shape keys are locked, the bar may no longer hold sentence candidates: each item
    // must be an auxiliary match, the capsule or the raw input.
    for (const auto& item : bar.allCandidates) {
        EXPECT_TRUE(item.track.is<CandidateTrack::BTrack>() || item.track.is<CandidateTrack::AuxCapsule>() ||
                    item.track.is<CandidateTrack::RawInput>())
            << item.id;
    }
    // The backspace takes the second key back and reopens the ambiguity.
    session->handleBackspace();
    EXPECT_EQ(session->state(), EngineState::ambiguous('j'));
}

// ---------------------------------------------------------------------------------------------------
// The console

struct ConsoleRun {
    std::string output;
    // This is the wait status from pclose, not a plain exit code, so the tests only compare it
    // with zero. It is -1 when the input file could not be made.
    int status = 0;
};

// The shell starts the console, with the input redirected from a temporary file and both output
// streams merged into one. The arguments go into the command line as they are, so one string can
// carry several of them, separated by spaces.
ConsoleRun runConsole(const std::string& arguments, const std::string& input) {
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/pinloom-console-input-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) {
        ADD_FAILURE() << "cannot make the console's input file: " << std::strerror(errno);
        return {"", -1};
    }
    ::close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the console opens it.
    std::ofstream(pattern) << input;
    const std::string command =
        std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-console " + arguments + " < " + pattern + " 2>&1";
    ConsoleRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    // The status is collected after the output has been read to its end. The input file is removed
    // only after that, since the shell opens it by name.
    run.status = ::pclose(pipe);
    std::filesystem::remove(pattern);
    return run;
}

struct ConsoleFixture : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override {
        dir = pinloom::testing::makeTempFolder("/tmp/pinloom-console-XXXXXX");
        // For hk the word 好 outweighs 号, 200 to 100. The evaluation test counts on that order.
        writeBundle(dir, {{"nihk", "你好", 230}, {"ni", "你", 200}, {"hk", "好", 200}, {"hk", "号", 100}});
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw on a file system error, so a failed
        // cleanup does not fail the test.
        std::filesystem::remove_all(dir, ec);
    }
};

TEST_F(ConsoleFixture, TypesSelectsAndCommits) {
    auto run = runConsole(dir.string() + " --quiet", "nihk\n \nnihk2\n");
    EXPECT_EQ(run.status, 0) << run.output;
    // The checks search the whole output, so they do not tie a text to one particular input line.
    EXPECT_NE(run.output.find("composing: ni'hk"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" 1. 你好"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("commit: 你好"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("state: normal"), std::string::npos) << run.output;
}

TEST_F(ConsoleFixture, EvaluationEndsWithTheSummaryLine) {
    const auto devset = dir / "dev.tsv";
    // Three lines hold a text, a tab and its keys; the last has no tab and must not be counted. 你好
    // and 好 come first for their keys, while 号 stands behind 好, which gives 2 of 3 for the first
    // place and 3 of 3 for the first five.
    std::ofstream(devset) << "你好\tnihk\n好\thk\n号\thk\nbroken line without tab\n";
    auto run = runConsole(dir.string() + " --eval " + devset.string(), "");
    EXPECT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    std::smatch match;
    // regex_match must cover the whole last line, so extra text around the summary fails the test.
    // The two timings are checked only for their form, as their values change with the machine.
    ASSERT_TRUE(std::regex_match(
        last, match,
        std::regex(R"(top1=(\d+)/(\d+) top5=(\d+)/(\d+) us_per_key_mean=([0-9.]+) us_per_key_p99=([0-9.]+))")))
        << last;
    EXPECT_EQ(match[1], "2");
    EXPECT_EQ(match[2], "3");
    EXPECT_EQ(match[3], "3");
    EXPECT_EQ(match[4], "3");
}

TEST_F(ConsoleFixture, BadArgumentsFailWithAMessage) {
    auto missing = runConsole((dir / "nowhere").string(), "");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("pinloom-console:"), std::string::npos);
    // Here the dictionary folder is good and only the evaluation file is absent, so the failure
    // must come from reading that file.
    auto noEval = runConsole(dir.string() + " --eval " + (dir / "absent.tsv").string(), "");
    EXPECT_NE(noEval.status, 0);
    EXPECT_NE(noEval.output.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace pinloom

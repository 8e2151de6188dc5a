// Seeded random mutations of the files anyone can edit in the diagnostics folder (journals, system
// reports, ranking totals): the export either succeeds with valid JSON or throws DiagnosticsError,
// recording and the ranking merge never fail, and the sanitizer build sees no stray access.
#include "PinloomCore/diagnostics/DiagnosticsError.h"
#include "PinloomCore/diagnostics/InputDiagnostics.h"
#include "PinloomCore/diagnostics/RankingDiagnostics.h"
#include "PinloomCore/tests/DiagnosticsTestSupport.h"
#include "platform/MappedFile.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>

using namespace pinloom;
using pinloom::testing::TempFolder;

namespace {

// The index fixes the role: 0 is written as the ranking totals, 1 as a crash report, 2 as both
// journals. Adjacent literals join, so these are three strings.
const char* kSeeds[] = {
    R"({"build":"f","scheduled":3,"triggered":2,"modelCalls":2,"modelMilliseconds":200.5,"maxModelMilliseconds":120,)"
    R"("completed":3,"firstChoiceChanges":1,"cacheHits":1,"skips":{"timeout":2,"stale":1},"timeouts":2})",
    R"({"crash":{"reason":"EXC_BAD_ACCESS","frames":[1,2,3.5e2,"f\u00e9",null,true,{"x":[]}]}})",
    "2026-03-14T09:26:53.589Z app build=f pid=1 launched\n2026-03-14T09:26:54.000Z app build=f pid=1 memorySample "
    "footprintKiB=20\n",
};

// Applies one to five edits to its own copy, each on the result of the one before. Every random
// choice is drawn from the caller's generator, so a fixed seed repeats a run. The tokens include
// numbers past the range of a double (1e999) or of 64 bits (18446744073709551616), and bytes that
// are not valid UTF-8.
std::string mutate(std::string text, std::mt19937& random) {
    const char* tokens[] = {"{",
                            "}",
                            "[",
                            "]",
                            ",",
                            ":",
                            "\"",
                            "\\u",
                            "1e999",
                            "-",
                            "9223372036854775807",
                            "18446744073709551616",
                            "null",
                            "\n",
                            "\xff",
                            "\xe4\xbd",
                            "\0"};
    const int edits = 1 + int(random() % 5);
    for (int i = 0; i < edits; ++i) {
        // May equal the size, so ten bytes give 0 to 10 and an insert can also append. An earlier
        // edit can leave the text empty, hence the guards here and below.
        const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 6) {
            case 0:
                if (!text.empty()) text[random() % text.size()] = char(random());
                break;
            case 1: text.insert(at, tokens[random() % std::size(tokens)]); break;
            case 2:
                if (at < text.size()) text.erase(at, 1 + random() % 8);
                break;
            // The position never exceeds the size, so this only cuts the tail off, possibly all of
            // it.
            case 3: text.resize(at); break;
            case 4:  // deep nesting
                text.insert(at, std::string(random() % 2 ? 700 : 300, random() % 2 ? '[' : '{'));
                break;
            case 5:
                // Repeats up to 40 bytes in place, which can double a key or part of a journal
                // line.
                if (at < text.size()) text.insert(at, text.substr(at, 1 + random() % 40));
                break;
        }
    }
    return text;
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// caller goes on.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(DiagnosticsFuzz, mutatedFolderContentsNeverBreakExportRecordOrMerge) {
    std::mt19937 random(20260314);
    // The folder is new each round but the generator runs on, so a failing round is reproduced by
    // running from round 0.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        TempFolder root;
        InputDiagnostics diagnostics(root.path.string(), "f");
        write(root.at("sentence-ranking.json"), mutate(kSeeds[0], random));
        write(root.at("crash-1.json"), mutate(kSeeds[1], random));
        write(root.at("app.log"), mutate(kSeeds[2], random));
        write(root.at("app.log.previous"), mutate(kSeeds[2], random));

        // Only DiagnosticsError is accepted; a parse error from the returned text escapes and
        // fails the test. A missing report list would have size 0 and fail too.
        try {
            auto report = nlohmann::json::parse(diagnostics.exportReport());
            EXPECT_EQ(report["appleReports"].size(), 1u);
        } catch (const DiagnosticsError&) {}

        diagnostics.record(InputDiagnostics::Event::memorySample, InputDiagnostics::Component::app, 1 << 20);

        // Totals that decode refuses are fine. Accepted ones are added to themselves, so extreme
        // values meet on both sides, and dump would throw on invalid UTF-8.
        auto decoded = RankingDiagnostics::Totals::decode(platform::readFileText(root.at("sentence-ranking.json")));
        if (decoded) {
            RankingDiagnostics::Totals total = *decoded;
            total.add(*decoded);
            EXPECT_NO_THROW(total.report().dump());
        }
    }
}

TEST(DiagnosticsFuzz, rankingMergeOverMutatedTotalsAlwaysLeavesReadableTotals) {
    std::mt19937 random(41);
    TempFolder root;
    // One instance serves all rounds while the totals file is replaced beneath it.
    RankingDiagnostics ranking(InputDiagnostics(root.path.string(), "f"), std::make_shared<platform::ManualClock>());
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE(round);
        write(root.at("sentence-ranking.json"), mutate(kSeeds[0], random));
        ranking.finish(RankingDiagnostics::Completed{true}, true);
        ranking.flush();
        // The file may be read only after this wait, once the flushed work is done.
        ranking.waitUntilIdle();
        auto totals = RankingDiagnostics::Totals::decode(platform::readFileText(root.at("sentence-ranking.json")));
        ASSERT_TRUE(totals.has_value());
        // This round's completion must count whatever the file held; the seed's 3 cannot be relied
        // on after mutation.
        EXPECT_GE(totals->completed, 1);
    }
}

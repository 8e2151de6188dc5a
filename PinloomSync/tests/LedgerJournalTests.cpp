/*
 * Checks the text form of journal entries: the round trip through encode and decode, the JSON
 * shape of some cases, the refusal of malformed lines, and the header line. The entries from
 * everyCase feed both the round trip and the mutation run, so one added there is covered by both.
 * The mutation run also replays whatever still decodes into a new LedgerState, which ties the
 * reader to the store.
 */
#include "PinloomSync/ledger/LedgerJournal.h"
#include "PinloomSync/ledger/UserDictLedgerStore.h"

#include "LedgerTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pinloom {
namespace {

using ledger_test::word;
using json = nlohmann::json;
namespace lj = ledger_journal;

// Optional parts appear both set and unset, and a new kind of entry is tested only once it is
// listed here. The event text holds a real line break on purpose.
std::vector<LedgerJournalEntry> everyCase() {
    UserDictSnapshot policy;
    policy.retired["f"] = 1.5;
    UserDictFlight flight{platform::Uuid::random(), {}, policy};
    flight.edits["a:啊"].seed = word("a", "啊", 1, 2);
    auto event = UserDictDeltaEvent(UserDictDeltaEvent::Kind::commit, "a", "line\nbreak", 1, 3.25, true);
    return {
        lj::ApplyEvents{{}, std::nullopt},
        lj::ApplyEvents{{event, event}, 12.5},
        lj::Ingest{{"1.json", "bg:2.json"}, {event}, 3},
        lj::AcceptPage{{word("a", "啊", 1, 2)}, {"uw_1"}, std::nullopt, {}, true, {}},
        lj::AcceptPage{{}, {}, policy, {1, 2, 3}, false, {"uw_2", "uw_3"}},
        lj::ResetCursor{true},
        lj::BeginUpload{flight, 4},
        lj::FinishUpload{flight.id, {word("b", "吧", 3, 4, 5)}, {"uw_9"}, policy, true},
        lj::FinishUpload{flight.id, {}, {}, std::nullopt, false},
        lj::RemoveReceipts{{platform::Uuid::random(), flight.id}},
    };
}

TEST(LedgerJournal, everyCaseSurvivesOneLine) {
    for (const auto& entry : everyCase()) {
        auto line = lj::encode(entry);
        // One entry must stay one line, so the break in the event text has to be written as an
        // escape.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(lj::decode(line), entry) << line;
        // A trailing carriage return is JSON whitespace and must not change the result.
        EXPECT_EQ(lj::decode(line + "\r"), entry) << line;
    }
}

// An unset policy is left out altogether, while an empty cursor is still written, as an empty
// string.
TEST(LedgerJournal, lineFormMatchesTheFile) {
    EXPECT_EQ(json::parse(lj::encode(lj::ApplyEvents{})), json::parse(R"({"applyEvents":{"_0":[]}})"));
    auto page = json::parse(lj::encode(lj::AcceptPage{{}, {}, std::nullopt, {}, false, {}}));
    EXPECT_FALSE(page["acceptPage"].contains("policy"));
    EXPECT_EQ(page["acceptPage"]["cursor"], "");
    auto finish = json::parse(lj::encode(lj::FinishUpload{}));
    EXPECT_FALSE(finish["finishUpload"].contains("policy"));

    // The reader takes a null policy as unset and ignores an unknown key beside the known one. The
    // cursor is base64: AQI= gives the bytes 1 and 2.
    auto read = lj::decode(R"({"acceptPage":{"words":[],"deletions":[],"policy":null,"cursor":"AQI=",
                                "moreComing":false,"legacyRecordNames":[]},"other":{}})");
    ASSERT_TRUE(read);
    const auto& accepted = std::get<lj::AcceptPage>(*read);
    EXPECT_EQ(accepted.policy, std::nullopt);
    EXPECT_EQ(accepted.cursor, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(lj::decode(R"({"resetCursor":{"zoneDeleted":true}})"));
    EXPECT_TRUE(lj::decode(R"({"removeReceipts":{"_0":["0a0b0c0d-0000-0000-0000-000000000000"]}})"));
}

// Exactly one known key is required. The three lines below hold none, two, and one that is
// unknown, and they share one message.
TEST(LedgerJournal, malformedLinesFailAsAWhole) {
    const std::string oneKey = "Invalid number of keys found, expected one.";
    for (const char* line :
         {"{}", R"({"ingest":{"appliedImports":[],"events":[]},"applyEvents":{"_0":[]}})", R"({"unknown":{}})"}) {
        std::string error;
        EXPECT_FALSE(lj::decode(line, &error)) << line;
        EXPECT_NE(error.find(oneKey), std::string::npos) << error;
    }
    // Unlike policy, the cursor and the list of legacy record names may not be missing. A wrong
    // container, bad base64, a bad UUID or cut-off JSON also rejects the whole line.
    for (const char* line : {
             R"({"resetCursor":{}})",
             R"({"resetCursor":[]})",
             R"({"acceptPage":{"words":[],"deletions":[],"moreComing":false,"legacyRecordNames":[]}})",
             R"({"acceptPage":{"words":[],"deletions":[],"cursor":"","moreComing":false}})",
             R"({"acceptPage":{"words":[],"deletions":[],"cursor":"A","moreComing":false,"legacyRecordNames":[]}})",
             R"({"finishUpload":{"id":"not-a-uuid","words":[],"deletions":[],"hasReceipt":true}})",
             R"({"beginUpload":{"flight":{"id":"0a0b0c0d-0000-0000-0000-000000000000","edits":{}}}})",
             R"({"applyEvents":{"_0":[{"kind":"commit"}]}})",
             R"({"applyEvents":{"_0":[]})",
             "",
         })
        EXPECT_FALSE(lj::decode(line)) << line;
}

TEST(LedgerJournal, headerNamesItsCheckpointAndIsNoEntry) {
    auto epoch = platform::Uuid::random();
    auto header = lj::encodeHeader(epoch);
    EXPECT_EQ(lj::decodeHeader(header), epoch);
    EXPECT_FALSE(lj::decode(header));  // readers that know no header skip it as an unknown line
    EXPECT_FALSE(lj::decodeHeader(lj::encode(lj::ResetCursor{})));
    // The right key is not enough: its value must parse as a UUID.
    EXPECT_FALSE(lj::decodeHeader(R"({"journalOf":"x"})"));
}

TEST(LedgerJournal, mutatedLinesNeverCrashTheReader) {
    std::mt19937_64 rng(31);
    auto entries = everyCase();
    for (int i = 0; i < 4000; ++i) {
        std::string line = lj::encode(entries[rng() % entries.size()]);
        int edits = 1 + int(rng() % 4);
        // An erase can empty the line, and the remainder by its size would then divide by zero.
        for (int e = 0; e < edits && !line.empty(); ++e) {
            size_t at = rng() % line.size();
            switch (rng() % 3) {
                case 0: line[at] = char(rng() % 256); break;
                case 1: line.erase(at, 1 + rng() % 6); break;
                default: line.insert(at, 1, "{}[]\",:0tn"[rng() % 10]); break;
            }
        }
        auto decoded = lj::decode(line);
        if (decoded) {
            LedgerState state;
            // Some mutated lines still decode, for instance with one digit changed. Replay must
            // then cope with entries that do not fit the state, such as a FinishUpload when no
            // flight is in progress.
            UserDictLedgerStore::replay(*decoded, state, 1'800'000'000);
            (void)lj::encode(*decoded);
        }
    }
}

}  // namespace
}  // namespace pinloom

/*
 * Exercises the review store, the learning queue it feeds and the review record itself. The store
 * tests share a fixture with a temporary directory and a manual clock, so a test sets the time by
 * advancing it and then looks at the result through the store or in the JSON file. The record
 * tests need no store: they edit, encode and tokenize a VoiceReview in memory. Two randomised
 * tests use fixed seeds, one mutating the history file and one checking that the pieces still add
 * up to the text.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomVoice/feedback/VoiceLearningQueue.h"
#include "PinloomVoice/review/VoiceReviewStore.h"
#include "platform/Clock.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

// Whole seconds, which a double holds exactly, so an age of exactly 30 days is compared without
// rounding.
constexpr double kNow = 1'800'000'000;

// A reviewed dictation: "陈光记" shown, changed by the user to "晨光集" and marked to be learned.
VoiceReview editedReview(double created = kNow) {
    // Shown text and transcript are equal and no automatic correction is listed, so the only
    // change is the edit below.
    VoiceReview review("我用陈光记打字", "我用陈光记打字", std::nullopt, {}, created);
    // The pieces are set by hand and not by tokenize, so these tests do not depend on how a text
    // is cut. Together they must spell the displayed text.
    review.pieces = {{"我用", "我用", false}, {"陈光记", "陈光记", false}, {"打字", "打字", false}};
    review.replace(1, "晨光集", true);
    return review;
}

// A file that cannot be opened gives an empty string and no error, so a match with a non-empty
// text also proves that the file exists.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DictationHistory : public ::testing::Test {
protected:
    void SetUp() override {
        testing::processRuntimeDirectory();
        // The clock is shared by the whole process, so TearDown has to put the system clock back,
        // or later tests would run on the stopped time.
        platform::Clock::setShared(clock);
    }
    void TearDown() override { platform::Clock::setShared(std::make_shared<platform::SystemClock>()); }
    nlohmann::json stored() const { return nlohmann::json::parse(fileText(store.fileURL())); }

    // Wall time first, then the uptime in seconds that stopUptime is measured against.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(kNow, 5000);
    // The order of these three matters: locations is built from dir, and store from locations.
    testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
    VoiceReviewStore store{locations};
};

TEST_F(DictationHistory, keepsTheNewestFiftyAndReplacesInPlace) {
    store.setEnabled(true);
    // Moves on by one second, so that reviews created at kNow + 1 or later are dated after the
    // moment of enabling.
    clock->advance(1);
    std::vector<VoiceReview> saved;
    // One more than the limit. The history is newest first, so saved[i] ends at index 50 - i and
    // saved[0] drops out.
    for (int i = 0; i < 51; ++i) {
        saved.push_back(
            VoiceReview("第" + std::to_string(i), "第" + std::to_string(i), std::nullopt, {}, kNow + 1 + i));
        store.save(saved.back(), false, false, false, false);
    }
    auto history = store.history();
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front().id, saved[50].id);
    EXPECT_EQ(history.back().id, saved[1].id);

    saved[10].displayed = "改过";
    // The second flag marks a revisit: the record with the same id is replaced where it stands, at
    // 50 - 10 = 40, and does not move to the front.
    store.save(saved[10], false, true, false, false);
    history = store.history();
    EXPECT_EQ(history[40].displayed, "改过");
    // A revisit of a review no longer kept adds nothing.
    store.save(saved[0], false, true, false, false);
    EXPECT_EQ(store.history().size(), 50u);
    // The key may be absent or hold an empty list; both mean that no metrics were recorded.
    EXPECT_FALSE(stored().contains("metrics") && !stored()["metrics"].empty());
}

TEST_F(DictationHistory, learningSaveRecordsMetricsAndQueuesFeedback) {
    store.setEnabled(true);
    clock->advance(1);
    auto review = editedReview(kNow + 1);
    // The approval has to name the same pair that the edit produced; it then appears in the queued
    // feedback as approved.
    review.approvals.insert({"陈光记", "晨光集"});
    review.timing = VoiceTiming{};
    review.stopUptime = 5000 + 10;  // "stopped" after now: the latency is clamped to 0
    store.save(review, true, false, false, true);

    const auto json = stored();
    // Approvals and timing leave the history on saving: the timing goes into the metrics, and
    // approvals stays as an empty value because decoding a review needs the key.
    EXPECT_EQ(json["history"][0].count("approvals"), 1u);
    EXPECT_TRUE(json["history"][0]["approvals"].empty());
    EXPECT_FALSE(json["history"][0].contains("timing"));
    // The metrics form one flat array, id then record, so one dictation takes two elements and its
    // figures stand at index 1.
    ASSERT_EQ(json["metrics"].size(), 2u);
    const auto metrics = json["metrics"][1];
    // Counted on the edited text 我用晨光集打字: 2 + 3 + 2 characters, with one piece changed.
    EXPECT_EQ(metrics["characters"], 7);
    EXPECT_EQ(metrics["edits"], 1);
    EXPECT_EQ(metrics["inserted"], true);
    EXPECT_EQ(metrics["duplicated"], false);
    // The review's timing was handed over empty, so this figure comes from the store's own
    // subtraction, 5000 minus 5010.
    EXPECT_EQ(metrics["timing"]["insertionMS"], 0);

    const auto events = VoiceLearningQueue(locations).read(false);
    ASSERT_EQ(events.size(), 1u);
    const auto& feedback = std::get<VoiceLearningEvent::Review>(events[0].value).feedback;
    EXPECT_EQ(feedback.id, review.id);
    EXPECT_EQ(feedback.fixes, (VoiceFixSet{{"陈光记", "晨光集"}}));
    EXPECT_EQ(feedback.approved, feedback.fixes);
}

TEST_F(DictationHistory, duplicateAndLearningOffSaves) {
    store.setEnabled(true);
    clock->advance(1);
    const auto duplicate = editedReview(kNow + 1);
    // The third flag marks a duplicate: it counts in the metrics but enters neither the history
    // nor the learning queue.
    store.save(duplicate, true, false, true, false);
    EXPECT_TRUE(store.history().empty());
    EXPECT_TRUE(VoiceLearningQueue(locations).read(false).empty());
    EXPECT_EQ(stored()["metrics"][1]["duplicated"], true);

    const auto quiet = editedReview(kNow + 1);
    // With every flag off the review enters the history only.
    store.save(quiet, false, false, false, false);
    EXPECT_EQ(store.history().size(), 1u);
    EXPECT_EQ(stored()["metrics"].size(), 2u);  // only the duplicate's
    EXPECT_TRUE(VoiceLearningQueue(locations).read(false).empty());
}

TEST_F(DictationHistory, metricsLiveThirtyDaysToTheSecond) {
    // The store is not enabled in this test, and timings are recorded all the same.
    store.recordTiming(VoiceTiming{}, platform::Uuid::random());
    clock->advance(1);
    store.recordTiming(VoiceTiming{}, platform::Uuid::random());
    clock->advance(VoiceReviewStore::metricsLifetime);  // the first is now 30 days and 1 s old
    store.recordTiming(VoiceTiming{}, platform::Uuid::random());
    EXPECT_EQ(stored()["metrics"].size(), 4u);  // the second, dated exactly 30 days ago, survives
    // The record exactly at the edge still counts in the 30-day window; the one-day window holds
    // only the newest.
    EXPECT_EQ(store.performance(30, clock->wallSeconds()).attempts, 2);
    EXPECT_EQ(store.performance(1, clock->wallSeconds()).attempts, 1);
}

// A damaged file is kept aside byte for byte and a fresh history takes its place, so later saves are
// kept again; reading alone leaves it where it is.
TEST_F(DictationHistory, aDamagedFileIsKeptAsideAndAFreshHistoryStarts) {
    // Nothing has been written yet, and an output stream does not create missing folders.
    std::filesystem::create_directories(store.folderURL());
    const std::string damaged = "{\"enabled\": tru";
    std::ofstream(store.fileURL()) << damaged;
    // Reading a file that does not parse gives the defaults, disabled and empty, and throws
    // nothing.
    EXPECT_FALSE(store.enabled());
    EXPECT_TRUE(store.history().empty());
    EXPECT_EQ(fileText(store.fileURL()), damaged);
    store.setEnabled(true);
    // The name carries the whole seconds of the manual clock, which makes it predictable here.
    const std::string aside = store.fileURL() + ".damaged-" + std::to_string(int64_t(kNow));
    EXPECT_EQ(fileText(aside), damaged);
    const auto review = editedReview(kNow + 5);
    store.save(review, true, false, false, false);
    ASSERT_EQ(store.history().size(), 1u);
    EXPECT_EQ(store.history()[0].id, review.id);
    EXPECT_EQ(stored()["metrics"][0], review.id.string());
    // A second damaged file in the same second keeps the first.
    std::ofstream(store.fileURL()) << "[]";
    // "[]" is valid JSON but no history object, so it counts as damaged too. The clock has not
    // moved, hence the suffix -2.
    store.setEnabled(true);
    EXPECT_EQ(fileText(aside), damaged);
    EXPECT_EQ(fileText(aside + "-2"), "[]");
    EXPECT_TRUE(stored()["enabled"]);

    // Counters at the end of their range in a hand-edited file.
    const auto id = platform::Uuid::random();
    // Adding two such counters directly would overflow a signed integer, which is undefined
    // behaviour; the totals have to stop at the maximum.
    nlohmann::json huge = {{"date", kNow},          {"characters", INT64_MAX},    {"edits", INT64_MAX},
                           {"repeated", INT64_MAX}, {"opportunities", INT64_MAX}, {"applied", INT64_MAX},
                           {"rejected", INT64_MAX}};
    // The inner braces for the metrics give a JSON array and not an object, because their elements
    // are not all pairs that begin with a string. That is the flat id and record form the store
    // reads.
    std::ofstream(store.fileURL()) << nlohmann::json{
        {"enabled", true},
        {"since", 0},
        {"history", nlohmann::json::array()},
        {"metrics",
         {id.string(), huge, platform::Uuid::random().string(),
          huge}}}.dump();
    // Adds a third, ordinary record, so the file is read, extended and written again with the
    // extreme counters in it.
    store.save(editedReview(kNow), true, false, false, false);
    const auto total = store.metrics(30, kNow);
    EXPECT_EQ(total.repeated, INT64_MAX);
    EXPECT_EQ(total.characters, INT64_MAX);
}

TEST_F(DictationHistory, filesArePrivate) {
    store.setEnabled(true);
    using std::filesystem::perms;
    // The mask compares only the bits for owner, group and others; a folder may inherit a set-id
    // bit from its parent.
    EXPECT_EQ(std::filesystem::status(store.folderURL()).permissions() & perms::all, perms::owner_all);
    EXPECT_EQ(std::filesystem::status(store.fileURL()).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
    EXPECT_EQ(std::filesystem::status(store.folderURL() + "/.lock").permissions() & perms::all,
              perms::owner_read | perms::owner_write);
}

TEST_F(DictationHistory, twoProcessesTakeTurns) {
    store.setEnabled(true);
    clock->advance(1);
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        // Real processes are needed here, since two stores in one process would not show that the
        // turns also hold between processes.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, which skips the destructors and the test runner's
        // reporting that belong to the parent.
        if (pid == 0) {
            VoiceReviewStore mine(locations);
            for (int i = 0; i < 50; ++i)
                mine.save(VoiceReview("一二", "一二", std::nullopt, {}, kNow + 1), true, false, false, false);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        // Both children must have ended before the file is read, or the counts below could be
        // taken too early.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto json = stored();
    // 2 children × 50 saves × 2 elements per record = 200: no save overwrote the other process's
    // record. The history stops at its limit of 50.
    EXPECT_EQ(json["metrics"].size(), 200u);
    EXPECT_EQ(json["history"].size(), 50u);
}

TEST(ReviewRecordCoding, requiredAndOptionalKeys) {
    auto review = editedReview();
    // Set so that the optional key is written; without a value it would be missing from the list
    // below.
    review.stopUptime = 12.5;
    // ordered_json keeps the order in which the keys were written, whereas plain json would sort
    // them.
    const auto encoded = nlohmann::ordered_json(review);
    std::vector<std::string> keys;
    for (const auto& [key, value] : encoded.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "created", "transcript", "displayed", "applied", "stopUptime",
                                              "pieces", "approvals"}));
    const auto parsed = nlohmann::json::parse(encoded.dump());
    EXPECT_EQ(parsed.get<VoiceReview>(), review);
    auto withoutApprovals = parsed;
    withoutApprovals.erase("approvals");
    // approvals is required even when it is empty, while a missing stopUptime decodes as no value.
    EXPECT_THROW((void)withoutApprovals.get<VoiceReview>(), nlohmann::json::exception);
    auto bare = parsed;
    bare.erase("stopUptime");
    EXPECT_FALSE(bare.get<VoiceReview>().stopUptime.has_value());
    EXPECT_NE(bare.get<VoiceReview>(), review);  // differ only in stopUptime
}

TEST(ReviewRecordEdits, rememberedRejectedAndPieceEdits) {
    EXPECT_TRUE(VoiceFix::isWord("GPT-4"));
    EXPECT_TRUE(VoiceFix::isWord("5G"));
    EXPECT_TRUE(VoiceFix::isWord("晨光"));
    // In order: one character, a space, digits only, punctuation at the end, emoji, and 25
    // letters.
    for (const char* text : {"晨", "a b", "12", "ok!", "😀😀", "abcdefghijklmnopqrstuvwxy"})
        EXPECT_FALSE(VoiceFix::isWord(text)) << text;

    VoiceReview review("githib 好", "GitHub 好", std::nullopt, {{"githib", "GitHub"}}, kNow);
    EXPECT_EQ(review.text(), "GitHub 好");
    review.pieces = {{"GitHub", "GitHub", false}, {" ", " ", false}, {"好", "好", false}};
    // Puts back the word that the automatic correction had replaced. That rejects the correction
    // and is not a new one to learn, even though remember is passed as true.
    review.replace(0, "githib", true);
    EXPECT_FALSE(review.pieces[0].remember);  // came from an automatic correction
    EXPECT_EQ(review.rejected(), (VoiceFixSet{{"githib", "GitHub"}}));
    EXPECT_TRUE(review.remembered().empty());
    EXPECT_EQ(review.edits(), 1);

    VoiceReview pieces("晨光集", "晨光集", std::nullopt, {}, kNow);
    pieces.pieces = {{"晨光集", "晨光集", false}};
    // An unchanged piece falls apart into its characters, here three.
    pieces.split(0);
    ASSERT_EQ(pieces.pieces.size(), 3u);
    EXPECT_EQ(pieces.pieces[2].original, "集");
    pieces.joinNext(2);  // the last piece has nothing to join
    // Joins 晨 and 光 and leaves 集 as the second piece.
    pieces.joinNext(0);
    EXPECT_EQ(pieces.pieces.size(), 2u);
    EXPECT_EQ(pieces.pieces[0].text, "晨光");
    pieces.replace(1, "级", true);
    pieces.split(1);  // a changed piece stays whole
    // Joining is refused as well once the neighbour has been changed, so two pieces remain.
    pieces.joinNext(0);
    EXPECT_EQ(pieces.pieces.size(), 2u);
    // An index past the end is ignored.
    pieces.replace(7, "x", true);
    EXPECT_EQ(pieces.text(), "晨光级");
}

TEST(DictationHistoryFuzz, mutatedHistoryFilesNeverCrashTheStore) {
    testing::processRuntimeDirectory();
    testing::TempDir dir;
    VoiceReviewStore store{SharedStorageLocations(dir.str())};
    store.setEnabled(true);
    // This test runs on the system clock, so the review is dated far ahead to fall after the
    // moment of enabling.
    auto review = editedReview(2e9);
    review.timing = VoiceTiming{};
    store.save(review, true, false, false, false);
    const std::string original = fileText(store.fileURL());
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        std::string mutated = original;
        // One to three mutations, depending on the round.
        for (int i = 0; i < 1 + round % 3; ++i) {
            const size_t at = random() % mutated.size();
            // The 14 characters are mostly JSON syntax, so many results stay close to valid and
            // get past the first bytes of the parser.
            if (random() % 2) mutated[at] = "{}[]\",:0-9e.tn"[random() % 14];
            else mutated.erase(at, 1 + random() % 6);
            // The next pass takes a remainder by the size, which must not be zero.
            if (mutated.empty()) mutated = "[";
        }
        std::ofstream(store.fileURL()) << mutated;
        (void)store.metrics(30, 2e9);
        (void)store.performance(30, 2e9);
        (void)store.history();
        // Decoding the same bytes here tells which of the two outcomes the store must have chosen.
        bool decodes = true;
        try {
            (void)nlohmann::json::parse(mutated).get<VoiceReviewStore::Local>();
        } catch (const std::exception&) {
            decodes = false;
        }
        store.save(review, true, false, false, false);
        // The mutated file was read as it stands or kept aside byte for byte; either way the file now
        // written is whole and holds the review's record.
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(store.folderURL()))
            if (entry.path().filename().string().starts_with("reviews.json.damaged-")) aside.push_back(entry.path());
        // The three reads above must not move the file; only the save may keep it aside, and only
        // once.
        ASSERT_EQ(aside.size(), decodes ? 0u : 1u) << mutated;
        if (!decodes) {
            EXPECT_EQ(fileText(aside[0]), mutated);
        }
        const auto now = nlohmann::json::parse(fileText(store.fileURL())).get<VoiceReviewStore::Local>();
        EXPECT_TRUE(now.metrics.contains(review.id)) << mutated;
        // Clears the folder for the next round, whose count starts from zero again.
        for (const auto& path : aside) std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace pinloom

namespace pinloom {
namespace {

std::vector<std::string> originals(const VoiceReview& review) {
    std::vector<std::string> out;
    for (const auto& piece : review.pieces) out.push_back(piece.original);
    return out;
}

TEST(ReviewRecordTokenize, knownWordsPairsAndPhoneticMatches) {
    VoiceReview review("", "我们今天去北京大学", std::nullopt, {}, 1);
    review.tokenize({});
    EXPECT_EQ(originals(review), (std::vector<std::string>{"我们", "今天", "去", "北京", "大学"}));
    // 今天去 would span two of the pieces, but a review that already has pieces is left alone.
    review.tokenize({"今天去"});  // already tokenized: nothing changes
    EXPECT_EQ(review.pieces.size(), 5u);

    VoiceReview latin("", "open github now", std::nullopt, {}, 1);
    // The known term "git" must not cut "github" apart, and each space becomes a piece of its own.
    latin.tokenize({"git", "GPT-4"});
    EXPECT_EQ(originals(latin), (std::vector<std::string>{"open", " ", "github", " ", "now"}));

    // "陈光记" read the same as the known term's reading becomes one piece.
    const auto known = ClipboardWordParser::convertHanziToPinloom("晨光集");
    ASSERT_TRUE(known.has_value());
    VoiceReview phonetic("", "我用陈光记打字", std::nullopt, {}, 1);
    phonetic.tokenize({}, {{"晨光集", known->pinloom}});
    const auto pieces = originals(phonetic);
    EXPECT_NE(std::find(pieces.begin(), pieces.end(), "陈光记"), pieces.end());
    std::string joined;
    for (const auto& piece : pieces) joined += piece;
    EXPECT_EQ(joined, "我用陈光记打字");

    VoiceReview shortReading("", "我用陈光记打字", std::nullopt, {}, 1);
    // Three characters of the reading are too little to form the piece.
    shortReading.tokenize({}, {{"x", known->pinloom.substr(0, 3)}});
    const auto without = originals(shortReading);
    EXPECT_EQ(std::find(without.begin(), without.end(), "陈光记"), without.end());
}

TEST(ReviewRecordTokenize, piecesAlwaysCoverTheDisplayedText) {
    std::mt19937 random(21);
    // Contains an emoji with a modifier and an e with a combining accent, and some neighbours
    // together form a known word, such as 北京 and 的.
    const std::vector<std::string> parts = {"北京",     "的",      "GPT-4",  "，", " ",
                                            "👍🏽", "e\u0301", "晨光集", "a",  "\n"};
    for (int round = 0; round < 200; ++round) {
        std::string text;
        for (int i = random() % 12; i > 0; --i) text += parts[random() % parts.size()];
        VoiceReview review("", text, std::nullopt, {{"x", "晨光集"}}, 1);
        review.tokenize({"北京的", "GPT-4"}, {{"t", "abcd"}});
        std::string joined;
        for (const auto& piece : review.pieces) {
            // Empty pieces would not show in the joined text, so they are checked separately.
            EXPECT_FALSE(piece.original.empty());
            joined += piece.original;
        }
        EXPECT_EQ(joined, text);
    }
}

}  // namespace
}  // namespace pinloom

/*
 * Tests the event queue, a folder that holds one JSON file per event. The file name carries the
 * time and an id, so sorting names gives time order without opening a file. The tests append
 * events, peek with read or entries, and then drain, which removes what it could read and moves
 * undecodable files to a quarantine folder beside the queue. The last tests pin the JSON form of
 * events and feed the reader randomly damaged files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "PinloomVoice/feedback/VoiceLearningQueue.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

// A fresh id for each call makes every review a separate event, even at equal times.
VoiceLearningEvent review(double timestamp, VoiceFixSet fixes = {{"陈光记", "晨光集"}}) {
    return {VoiceLearningEvent::Review{{platform::Uuid::random(), timestamp, std::move(fixes), {}, {}}}};
}

class VoiceLearningQueueTest : public ::testing::Test {
protected:
    void SetUp() override { testing::processRuntimeDirectory(); }
    std::string folder() const { return dir.at("voice_learning.queue"); }
    // Lists everything in the folder, foreign files included. Directory order is unspecified, so
    // the names are sorted before they are compared.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(folder())) return names;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The order matters: locations is built from dir, and queue from locations.
    testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
    VoiceLearningQueue queue{locations};
};

TEST_F(VoiceLearningQueueTest, eventsComeBackInTimeOrderUnderTheirNames) {
    // Appended out of time order on purpose, so the order read back must come from the names.
    queue.append(review(2000.5), true);
    queue.append(review(-5), false);
    queue.append(VoiceLearningEvent{VoiceLearningEvent::Correction{"好人", "豪人", 1000}}, false);
    const auto names = files();
    ASSERT_EQ(names.size(), 3u);
    // Names hold microseconds padded to 20 digits: 1000 s becomes 1000000000 and 2000.5 s becomes
    // 2000500000. A time before zero is raised to 0, since a minus sign would break the sorting.
    EXPECT_EQ(names[0].substr(0, 21), "00000000000000000000-");
    EXPECT_EQ(names[1].substr(0, 21), "00000000001000000000-");
    EXPECT_EQ(names[2].substr(0, 21), "00000000002000500000-");
    for (const auto& name : names) {
        // Twenty digits, a hyphen, a 36-character id and ".json", 62 in all.
        EXPECT_EQ(name.size(), 20 + 1 + 36 + 5);
        EXPECT_EQ((std::filesystem::status(folder() + "/" + name).permissions() & std::filesystem::perms::all),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_EQ(std::filesystem::status(folder()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const auto events = queue.read(false);
    ASSERT_EQ(events.size(), 3u);
    // Only the name was raised to 0; the event inside keeps its real time.
    EXPECT_DOUBLE_EQ(events[0].timestamp(), -5);
    EXPECT_TRUE(std::holds_alternative<VoiceLearningEvent::Correction>(events[1].value));
    EXPECT_DOUBLE_EQ(events[2].timestamp(), 2000.5);
}

TEST_F(VoiceLearningQueueTest, refusesWhatItCannotName) {
    queue.append(VoiceLearningEvent{VoiceLearningEvent::Utterance{"你好", 10}}, true);
    EXPECT_FALSE(std::filesystem::exists(folder()));  // not even created
    // The name needs a whole number of microseconds in 64 bits. 1.9e13 s would be 1.9e19 µs, above
    // the limit of about 1.8447e19. Converting such a value, or one that is not finite, is
    // undefined, so it has to be refused first.
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1.9e13, 1e300})
        queue.append(review(bad), false);
    EXPECT_TRUE(files().empty());
    queue.append(review(1.8e13), false);  // 1.8e19 µs still fits
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(VoiceLearningQueueTest, drainDeletesWhatItReadAndLeavesForeignFiles) {
    queue.append(review(10), false);
    // A valid queue name with damaged content. The three files after it do not have the queue's
    // name shape: an upper-case extension, a hidden name and a text file.
    std::ofstream(folder() + "/00000000000000000005-0F3C3E5B-1C1E-4E7B-9C55-3E2A3D2A8C11.json") << "{not json";
    std::ofstream(folder() + "/x.JSON") << "{}";
    std::ofstream(folder() + "/.hidden.json") << "{}";
    std::ofstream(folder() + "/notes.txt") << "keep";
    EXPECT_EQ(queue.read(false).size(), 1u);
    EXPECT_EQ(files().size(), 5u);  // peeking removes nothing, the damaged file included
    const auto entries = queue.entries();
    // The intact and the damaged event; foreign files are not listed.
    ASSERT_EQ(entries.size(), 2u);
    // The damaged file still yields an entry, with its id taken from the name and no event.
    EXPECT_FALSE(entries[0].event.has_value());
    EXPECT_EQ(entries[0].fileID.string(), "0F3C3E5B-1C1E-4E7B-9C55-3E2A3D2A8C11");
    EXPECT_EQ(queue.drain().size(), 1u);
    EXPECT_EQ(files(), (std::vector<std::string>{".hidden.json", "notes.txt", "x.JSON"}));
    // The damaged event is kept, out of the way of every later drain.
    std::ifstream kept(
        dir.at("voice_learning.quarantine/00000000000000000005-0F3C3E5B-1C1E-4E7B-9C55-3E2A3D2A8C11.json"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "{not json");
}

TEST_F(VoiceLearningQueueTest, aFileThatCannotBeReadStaysForTheNextDrain) {
    // A name of the queue's shape that cannot be read as a file (here a pipe, which even root cannot
    // read without blocking) is left for a later drain instead of being thrown away unread.
    queue.append(review(10), false);
    // At 1 µs it sorts ahead of the real event, so the drain must get past it to return anything.
    const std::string pipe = folder() + "/00000000000000000001-0F3C3E5B-1C1E-4E7B-9C55-3E2A3D2A8C11.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(queue.drain().size(), 1u);
    EXPECT_EQ(files(), std::vector<std::string>{"00000000000000000001-0F3C3E5B-1C1E-4E7B-9C55-3E2A3D2A8C11.json"});
}

TEST_F(VoiceLearningQueueTest, missingAndClearedQueuesReadEmpty) {
    // No folder exists yet, which counts as an empty queue and not as an error.
    EXPECT_TRUE(queue.drain().empty());
    queue.append(review(10), false);
    queue.clear();
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_TRUE(queue.read(false).empty());
    // Clearing removed the folder itself, so the next append has to create it again.
    queue.append(review(11), false);
    EXPECT_EQ(queue.read(false).size(), 1u);
}

TEST(VoiceLearningEventCoding, casesAndTheirErrors) {
    const VoiceLearningEvent correction{VoiceLearningEvent::Correction{"好人", "豪人", 1.5}};
    // The case name is the only outer key. The ordered type lets the dump check the order of the
    // inner keys too.
    EXPECT_EQ(nlohmann::ordered_json(correction).dump(),
              R"({"correction":{"wrongText":"好人","correctedText":"豪人","timestamp":1.5}})");
    const auto event = review(3, {{"a1", "b2"}});
    const auto& feedback = std::get<VoiceLearningEvent::Review>(event.value).feedback;
    EXPECT_EQ(nlohmann::ordered_json(event).dump(),
              R"({"review":{"_0":{"id":")" + feedback.id.string() +
                  R"(","timestamp":3.0,"fixes":[{"original":"a1","replacement":"b2"}],"rejected":[],"approved":[]}}})");
    EXPECT_EQ(nlohmann::json::parse(nlohmann::ordered_json(event).dump()).get<VoiceLearningEvent>(), event);
    // No key, two keys and one unknown key all give the same message, so an unknown key counts as
    // none.
    for (const char* text : {R"({})", R"({"review":{},"utterance":{"text":"a","timestamp":1}})", R"({"other":{}})"}) {
        try {
            (void)nlohmann::json::parse(text).get<VoiceLearningEvent>();
            ADD_FAILURE() << text;
        } catch (const nlohmann::json::exception& error) {
            EXPECT_NE(std::string(error.what()).find("Invalid number of keys found, expected one."), std::string::npos);
        }
    }
    EXPECT_THROW((void)nlohmann::json::parse(R"({"utterance":{"text":"a"}})").get<VoiceLearningEvent>(),
                 nlohmann::json::exception);
    // JSON has no NaN, and the library would write null in its place, which could not be read back
    // as a time. Encoding has to fail instead.
    const VoiceLearningEvent bad{VoiceLearningEvent::Utterance{"a", std::numeric_limits<double>::quiet_NaN()}};
    EXPECT_THROW((void)nlohmann::ordered_json(bad), nlohmann::json::exception);
}

TEST(VoiceLearningQueueFuzz, mutatedEventFilesNeverCrashTheReader) {
    testing::TempDir dir;
    testing::processRuntimeDirectory();
    VoiceLearningQueue queue(dir.at("q"));
    queue.append(review(42, {{"陈光记", "晨光集"}, {"git", "GitHub"}}), false);
    // Only one file exists, so the first entry is the event just written.
    const auto name = std::filesystem::directory_iterator(dir.at("q"))->path();
    std::ifstream in(name);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The seed is fixed, so a failing round can be repeated.
    std::mt19937 random(11);
    // One to four edits per round, always starting from the intact text.
    for (int round = 0; round < 500; ++round) {
        std::string mutated = original;
        for (int i = 0; i < 1 + round % 4; ++i) {
            const size_t at = random() % mutated.size();
            switch (random() % 3) {
                case 0: mutated[at] = static_cast<char>(random()); break;
                case 1: mutated.erase(at, 1 + random() % 8); break;
                default: mutated.insert(at, std::string(1 + random() % 3, "{}[]\",:0-e"[random() % 10])); break;
            }
            // The next edit takes a remainder by the size, which must not be zero.
            if (mutated.empty()) mutated = "{";
        }
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the read.
        std::ofstream(name) << mutated;
        (void)queue.read(false);
        // Drained beside an intact event: the intact one always comes back, and the mutated one
        // either decodes or is kept aside byte for byte; the queue is empty afterwards.
        const auto events = queue.read(false);
        queue.append(review(43), false);
        const auto drained = queue.drain();
        ASSERT_EQ(drained.size(), events.size() + 1);
        // Files are ordered by name, so the event at 43 comes last even if the mutation changed
        // the time inside the other file.
        EXPECT_DOUBLE_EQ(drained.back().timestamp(), 43);
        EXPECT_TRUE(std::filesystem::is_empty(dir.at("q")));
        const auto aside = dir.at("voice_learning.quarantine/" + name.filename().string());
        if (events.empty()) {
            std::ifstream kept(aside);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), mutated);
        } else {
            EXPECT_FALSE(std::filesystem::exists(aside));
        }
        // Each round uses the same file name, so a copy left here would falsify the next check.
        std::filesystem::remove(aside);
    }
}

}  // namespace
}  // namespace pinloom

/*
 * Tests the store that turns queued events into a ledger file and the caches derived from it. The
 * central rule is order: the ledger is stored first and the event files are removed afterwards,
 * with a marker file to recognise a batch whose removal was cut short. The tests break this path
 * with failed writes, restored event files, forged markers, damaged or unreadable ledgers and
 * killed processes, then check that each event counts once. Others cover edits made directly
 * through the store, which bypass the queue.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <random>
#include <set>
#include <thread>

#include "PinloomCore/tests/StorageTestSupport.h"
#include "PinloomVoice/learning/VoiceLearningStore.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

VoiceLearningEvent correction(std::string wrong, std::string corrected, double t) {
    return {VoiceLearningEvent::Correction{std::move(wrong), std::move(corrected), t}};
}

// For tests without the fixture. Every entry counts, a leftover marker included, so 0 means the
// drain left nothing behind.
size_t queued(const VoiceLearningStore& store) {
    if (!std::filesystem::exists(store.queue().directoryURL())) return 0;
    const std::filesystem::directory_iterator it(store.queue().directoryURL());
    return std::distance(it, std::filesystem::directory_iterator());
}

class VoiceLearningStoreTest : public ::testing::Test {
protected:
    void SetUp() override { testing::processRuntimeDirectory(); }
    // Hides the free function inside the fixture's tests and spells out the folder name itself,
    // without asking the store.
    size_t queued() const {
        if (!std::filesystem::exists(dir.at("voice_learning.queue"))) return 0;
        const std::filesystem::directory_iterator it(dir.at("voice_learning.queue"));
        return std::distance(it, std::filesystem::directory_iterator());
    }
    testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
    VoiceLearningStore store{locations};
};

TEST_F(VoiceLearningStoreTest, processQueueAppliesEventsAndWritesTheCaches) {
    store.queue().append(correction("陈光记", "晨光集", 100), false);
    store.queue().append(correction("陈光记", "晨光集", 200), false);
    const auto result = store.processQueue(true);
    EXPECT_EQ(result.processedEventCount, 2);
    EXPECT_EQ(result.ledger.corrections.at("陈光记").confirmations, 2);
    // The time of the latest event, not the time of the run.
    EXPECT_EQ(result.ledger.updatedAt, 200);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(store.readLedger(), result.ledger);
    const auto hotwords = nlohmann::ordered_json::parse(fileText(dir.at("voice_learned_hotwords.json")));
    std::vector<std::string> keys;
    for (const auto& [key, value] : hotwords.items()) keys.push_back(key);
    // Compared as an ordered list, because the order of the keys in the cache file is part of what
    // is checked.
    EXPECT_EQ(keys, (std::vector<std::string>{"pinned", "deletedRules", "correctionTerms", "utteranceTerms",
                                              "deletedTerms"}));
    EXPECT_EQ(hotwords["correctionTerms"], nlohmann::ordered_json::array({"晨光集"}));
    EXPECT_EQ(nlohmann::json::parse(fileText(dir.at("voice_suggestions.json"))).size(), 1u);
    // The sync data stays in the ledger; the cache leaves it out.
    EXPECT_FALSE(nlohmann::json::parse(fileText(dir.at("voice_suggestions.json")))[0].contains("sync"));
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(store.ledgerURL()).permissions() & perms::all,
              perms::owner_read | perms::owner_write);

    // An empty queue with every cache present writes nothing; a missing cache brings all three back.
    const auto ledgerTime = std::filesystem::last_write_time(store.ledgerURL());
    std::filesystem::remove(dir.at("voice_corrections.json"));
    EXPECT_EQ(store.processQueue(true).processedEventCount, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.at("voice_corrections.json")));
    // The ledger file was not touched, so the caches were rebuilt from the stored ledger.
    EXPECT_EQ(std::filesystem::last_write_time(store.ledgerURL()), ledgerTime);
}

// Event files that do not decode teach nothing: they are kept aside and not counted, and a drain of
// nothing else neither writes the ledger nor announces a change.
TEST_F(VoiceLearningStoreTest, undecodableEventFilesAreKeptAsideAndNotCounted) {
    // Nothing has been appended yet, so the test creates the folder itself.
    std::filesystem::create_directories(dir.at("voice_learning.queue"));
    const std::string name = "00000000000000000005-0F3C3E5B-1C1E-4E7B-9C55-3E2A3D2A8C11.json";
    std::ofstream(dir.at("voice_learning.queue/" + name)) << "{\"correction\":";
    // Both counters must exist before the drain, or a notice sent during it would be missed.
    testing::NoticeCounter notices{std::string(VoiceLearningStore::didUpdateLedgerNotification)};
    testing::NoticeCounter marker{"mereloft.pinloom.darwin.voiceLearningTestMarker"};
    EXPECT_EQ(store.processQueue(true).processedEventCount, 0);
    EXPECT_FALSE(std::filesystem::exists(store.ledgerURL()));
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(fileText(dir.at("voice_learning.quarantine/" + name)), "{\"correction\":");
    // That a notice did not come cannot be waited for. The marker is posted after the drain, and
    // once it has arrived, a ledger notice posted earlier should have been counted too.
    DarwinNotificationBridge::post("mereloft.pinloom.darwin.voiceLearningTestMarker");
    ASSERT_TRUE(marker.waitFor(1));
    EXPECT_EQ(notices.count(), 0);

    // Valid JSON this time, but not an event. The name is reused, so the quarantined copy must end
    // up with the new content.
    std::ofstream(dir.at("voice_learning.queue/" + name)) << "[]";
    store.queue().append(correction("好人", "豪人", 100), false);
    const auto result = store.processQueue(true);
    // Two files were drained but only the decoded one counts.
    EXPECT_EQ(result.processedEventCount, 1);
    EXPECT_TRUE(result.ledger.corrections.contains("好人"));
    EXPECT_EQ(fileText(dir.at("voice_learning.quarantine/" + name)), "[]");
    EXPECT_TRUE(notices.waitFor(1));
}

TEST_F(VoiceLearningStoreTest, eventsStayQueuedWhenTheLedgerCannotBeWritten) {
    store.queue().append(correction("陈光记", "晨光集", 100), false);
    // Makes atomic writes fail as on a full disk. It has to be reset before the second drain,
    // which must succeed.
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    const auto failed = store.processQueue(false);
    platform::setAtomicWriteFailureForTesting(0);
    EXPECT_EQ(failed.processedEventCount, 0);
    // The event may be removed only after the ledger holds it. Removed earlier, it would be lost
    // here.
    EXPECT_EQ(queued(), 1u);
    const auto later = store.processQueue(false);
    EXPECT_EQ(later.processedEventCount, 1);
    // One confirmation: the failed attempt left no trace in the stored ledger.
    EXPECT_EQ(later.ledger.corrections.at("陈光记").confirmations, 1);
}

TEST_F(VoiceLearningStoreTest, replayingEventsAfterACrashCountsNothingTwice) {
    store.queue().append(correction("陈光记", "晨光集", 100), false);
    store.queue().append(
        VoiceLearningEvent{VoiceLearningEvent::Review{{platform::Uuid::random(), 150, {{"好人", "豪人"}}, {}, {}}}},
        false);
    // Keep copies of the event files, as if the process had died after the ledger write.
    const std::string queueDir = dir.at("voice_learning.queue");
    std::map<std::string, std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(queueDir))
        copies[entry.path().filename()] = fileText(entry.path());
    const auto first = store.processQueue(false).ledger;
    // The files return under their old names and with their old content, so their ids are known to
    // the ledger.
    for (const auto& [name, text] : copies) std::ofstream(queueDir + "/" + name) << text;
    const auto replayed = store.processQueue(false);
    // Replayed events still count as processed, although they change nothing.
    EXPECT_EQ(replayed.processedEventCount, 2);
    EXPECT_EQ(replayed.ledger.corrections.at("陈光记").confirmations, 1);
    EXPECT_EQ(replayed.ledger.corrections.at("好人").confirmations, 1);
    EXPECT_EQ(replayed.ledger, first);
}

// The remembered reviews are the latest ones by time, so an event older than all of them is not
// remembered once applied: a drain cut short after its ledger must still not apply it again. And a
// drain cut short before its ledger applies its batch once, later.
TEST_F(VoiceLearningStoreTest, aDrainCutShortRepeatsNothingWhateverTheEventsTimes) {
    // Fills the 100 places of the history with times from 2e9 upward.
    for (int i = 0; i < 100; ++i) {
        std::string word = "w";
        // Writes the number in letters, lowest digit first: 0 gives "wa" and 27 gives "wbb". The
        // size check makes sure that 0 yields a letter too.
        for (int n = i; n > 0 || word.size() == 1; n /= 26) word += static_cast<char>('a' + n % 26);
        store.queue().append(correction(word, word + "x", 2e9 + i), false);
    }
    store.processQueue(false);
    // Older than all 100 remembered events, so the history cannot recognise it when it comes back.
    store.queue().append(correction("陈光记", "晨光集", 1e9), false);
    const std::string queueDir = dir.at("voice_learning.queue");
    const auto name = std::filesystem::directory_iterator(queueDir)->path().filename().string();
    // Copied before the drain, which deletes the file.
    const std::string event = fileText(queueDir + "/" + name);
    const auto stored = store.processQueue(false).ledger;
    ASSERT_EQ(stored.corrections.at("陈光记").confirmations, 1);

    // What a drain killed between storing its ledger and removing its files leaves behind.
    const auto marker = [&](const std::string& ledgerText) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(ledgerText.data()), ledgerText.size(), digest);
        std::string hex;
        // High half of the byte first, then the low half; the comma joins both into one loop
        // statement.
        for (unsigned char byte : digest) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
        std::ofstream(queueDir + "/" + std::string(VoiceLearningStore::batchMarkerName))
            << nlohmann::json{{"ledger", hex}, {"files", {name}}}.dump();
    };
    std::ofstream(queueDir + "/" + name) << event;
    // Digest of the ledger as stored, so the batch counts as done: nothing is processed and the
    // count stays at 1.
    marker(fileText(store.ledgerURL()));
    const auto settled = store.processQueue(false);
    EXPECT_EQ(settled.processedEventCount, 0);
    EXPECT_EQ(settled.ledger.corrections.at("陈光记").confirmations, 1);
    EXPECT_EQ(queued(), 0u) << "the batch's file and the marker are gone";

    // Killed before its ledger: the marker names a ledger that was never stored.
    std::ofstream(queueDir + "/" + name) << event;
    // This digest cannot match the stored ledger, so the marker is disregarded and the event
    // applied.
    marker("a ledger that was never written");
    const auto applied = store.processQueue(false);
    EXPECT_EQ(applied.processedEventCount, 1);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(VoiceLearningStoreTest, aDamagedLedgerIsMovedAsideAndAnUnreadableOneLeftAlone) {
    // Well-formed JSON that still fails to decode, because updatedAt must be a number.
    std::ofstream(store.ledgerURL())
        << R"({"terms":{},"corrections":{},"totalUtterancesProcessed":0,"updatedAt":null})";
    store.queue().append(correction("陈光记", "晨光集", 100), false);
    EXPECT_EQ(store.processQueue(false).processedEventCount, 1);
    size_t damaged = 0;
    // Only the start of the name is compared, since the rest is not fixed here.
    for (const auto& name : dir.names()) damaged += name.find("voice_learning_ledger.json.damaged-") == 0 ? 1 : 0;
    EXPECT_EQ(damaged, 1u);
    // The new ledger starts empty and holds just the queued event.
    EXPECT_EQ(store.readLedger().corrections.size(), 1u);

    // A ledger path that cannot be read as a file at all: nothing is applied and nothing written.
    const std::string ledgerBytes = fileText(store.ledgerURL());
    std::filesystem::remove(store.ledgerURL());
    // A pipe in place of the ledger. A damaged ledger was read and found unusable, so it can be
    // replaced. Here the content is unknown, so the store must neither replace it nor use up the
    // event.
    ASSERT_EQ(::mkfifo(store.ledgerURL().c_str(), 0600), 0);
    store.queue().append(correction("好人", "豪人", 200), false);
    EXPECT_EQ(store.processQueue(false).processedEventCount, 0);
    EXPECT_EQ(queued(), 1u);
    EXPECT_TRUE(std::filesystem::is_fifo(store.ledgerURL()));
}

TEST_F(VoiceLearningStoreTest, editsOfTheSettingsWindow) {
    // A clock that stands still, needed for the two clears in one tick below.
    auto clock = std::make_shared<platform::ManualClock>(1000);
    platform::Clock::setShared(clock);
    // After trimming both sides are "a", so there is no rule to store and no ledger file is
    // created.
    EXPECT_TRUE(store.addManualRule(" a ", "a").corrections.empty());
    EXPECT_FALSE(std::filesystem::exists(store.ledgerURL()));
    auto ledger = store.addManualRule(" 陈光记 ", "晨光集\n");
    // A rule entered by hand is pinned at once, without the two confirmations that feedback needs,
    // and its term is pinned with it. Spaces and the line break around the texts are gone.
    EXPECT_TRUE(ledger.corrections.at("陈光记").isPinned);
    EXPECT_TRUE(ledger.terms.at("晨光集").isPinned);
    ledger = store.deleteTerm("晨光集");
    const auto before = std::filesystem::last_write_time(store.ledgerURL());
    // The deleted term stays in the ledger as a tombstone, and an edit must not bring it back. The
    // unchanged file time shows that nothing was written.
    EXPECT_EQ(store.togglePinTerm("晨光集"), ledger);  // deleted: nothing happens
    EXPECT_EQ(std::filesystem::last_write_time(store.ledgerURL()), before);
    // Deleting the term left the rule alone, so its pin can still be switched.
    ledger = store.togglePinRule("陈光记");
    EXPECT_FALSE(ledger.corrections.at("陈光记").isPinned);
    ledger = store.deleteRule("陈光记");
    EXPECT_TRUE(ledger.corrections.at("陈光记").isDeleted);

    const auto first = store.clearAll();
    const auto second = store.clearAll();  // same clock tick
    // The epoch has to grow even when the clock has not moved, or records made between two clears
    // could not be told from later ones.
    EXPECT_GT(second.sync.epoch, first.sync.epoch);
    EXPECT_TRUE(second.corrections.empty());
    // This fixture does not restore the clock, so the test must, or later tests would stay at time
    // 1000.
    platform::Clock::setShared(std::make_shared<platform::SystemClock>());
}

TEST_F(VoiceLearningStoreTest, clearingWithAnUnreadableLedgerChangesNothingAndSaysSo) {
    // Creates the ledger and the caches that the failed clear must leave in place.
    store.addManualRule("陈光记", "晨光集");
    std::filesystem::remove(store.ledgerURL());
    ASSERT_EQ(::mkfifo(store.ledgerURL().c_str(), 0600), 0);
    store.queue().append(correction("好人", "豪人", 200), false);
    const auto caches = dir.names();

    // An exception and not a quiet return, because the caller would otherwise take the learned
    // data for cleared.
    EXPECT_THROW(store.clearAll(), VoiceLearningStoreError);
    EXPECT_EQ(queued(), 1u) << "the queued events stay for the ledger they belong to";
    EXPECT_TRUE(std::filesystem::is_fifo(store.ledgerURL()));
    // Equal listings also rule out that the pipe was moved aside as damaged.
    EXPECT_EQ(dir.names(), caches) << "the learned corrections' caches stay in use";
}

TEST(VoiceLearningStoreFuzz, mutatedLedgersNeverCrashTheStore) {
    testing::processRuntimeDirectory();
    testing::TempDir dir;
    VoiceLearningStore store{SharedStorageLocations(dir.str())};
    // One rule entered by hand and one learned from an event, so the mutations can hit both kinds
    // of record.
    store.addManualRule("陈光记", "晨光集");
    store.queue().append(correction("好人", "豪人", 100), false);
    store.processQueue(false);
    const std::string original = fileText(store.ledgerURL());
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        // Every round starts from the intact ledger and not from what the previous round left.
        std::string mutated = original;
        for (int i = 0; i < 1 + round % 3; ++i) {
            const size_t at = random() % mutated.size();
            // Replaces with characters that matter in JSON, so that many results stay close to
            // valid text.
            if (random() % 2) mutated[at] = "{}[]\",:0-9e.tn"[random() % 14];
            else mutated.erase(at, 1 + random() % 6);
            if (mutated.empty()) mutated = "{";
        }
        std::ofstream(store.ledgerURL()) << mutated;
        (void)store.loadLedger();
        // loadLedger above must cope with damage, while readLedger reports it by throwing. That
        // decides which outcome is expected below.
        bool decodes = true;
        try {
            (void)store.readLedger();
        } catch (const VoiceLearningStoreError&) {
            decodes = false;
        }
        store.queue().append(correction("好人", "豪人", 200 + round), false);
        (void)store.processQueue(false);
        // A damaged ledger is kept aside byte for byte; the one that replaces it is whole and holds
        // the event that was queued.
        std::vector<std::string> aside;
        for (const auto& name : dir.names())
            if (name.find(".damaged-") != std::string::npos) aside.push_back(dir.at(name));
        // A ledger that decodes is used as it is; one that does not is moved aside exactly once.
        ASSERT_EQ(aside.size(), decodes ? 0u : 1u) << mutated;
        const auto ledger = store.readLedger();
        // Nothing is asserted about the rule when the mutated ledger decodes, since altered values
        // in it, such as a later clear time, may rightly keep the event out.
        if (!decodes) {
            EXPECT_EQ(fileText(aside[0]), mutated);
            EXPECT_TRUE(ledger.corrections.contains("好人")) << mutated;
        }
        EXPECT_EQ(queued(store), 0u);
        // The next round counts these copies again and must start from none.
        for (const auto& path : aside) std::filesystem::remove(path);
    }
}

// Processes that append events and processes that drain them are killed at random moments. Every
// event whose append returned is applied exactly once: no rule is lost or confirmed twice.
TEST(VoiceLearningCrash, killedAppendersAndDrainersLoseAndRepeatNothing) {
    testing::processRuntimeDirectory();
    testing::TempDir dir;
    const SharedStorageLocations locations(dir.str());
    const std::string logDir = dir.at("appended");
    std::filesystem::create_directories(logDir);

    std::atomic<int> serial{0};
    const auto spawnAppender = [&](int slot) {
        // Taken in the parent before the fork, so each appender gets its own range: 0, 100000,
        // 200000 and so on. Words and timestamps stay unique as long as one process appends fewer
        // than 100000 events.
        const int base = serial.fetch_add(1) * 100000;
        const pid_t pid = ::fork();
        // The child loops until it is killed and never leaves this block; otherwise it would carry
        // on running the test as a second parent.
        if (pid == 0) {
            VoiceLearningQueue queue(locations);
            const int log = ::open((logDir + "/" + std::to_string(base)).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            for (int i = 0;; ++i) {
                // Wrong texts are Latin words unique to this appender and event: "w" + letters of the number.
                std::string word = "w";
                for (int n = base + i; n > 0 || word.size() == 1; n /= 26) word += static_cast<char>('a' + n % 26);
                // The word is logged only after append has returned, so each logged word stands
                // for an event that must survive. A kill in between leaves an event without a log
                // line.
                queue.append(correction(word, word + "x", 1e9 + base + i), false);
                const std::string line = word + "\n";
                // A direct write for each line. Lines in a stream's buffer would be lost with the
                // process.
                if (::write(log, line.data(), line.size()) < 0) ::_exit(1);
            }
        }
        (void)slot;
        return pid;
    };
    const auto spawnDrainer = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            VoiceLearningStore store(locations);
            // Drains without a pause, so that kills can land at any step between reading the queue
            // and removing its files.
            for (;;) store.processQueue(false);
        }
        return pid;
    };

    std::vector<std::pair<pid_t, bool>> children;  // pid, is appender
    // Only children that started are ended: a kill of -1 would reach every process of the user.
    const auto endChildren = [&] {
        for (auto& [pid, appender] : children)
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
    };
    // Must run before the assertion leaves the test, because children that did start would
    // otherwise go on forever.
    const auto started = [&] {
        if (std::all_of(children.begin(), children.end(), [](const auto& child) { return child.first > 0; }))
            return true;
        endChildren();
        return false;
    };
    for (int i = 0; i < 2; ++i) children.emplace_back(spawnAppender(i), true);
    for (int i = 0; i < 2; ++i) children.emplace_back(spawnDrainer(), false);
    ASSERT_TRUE(started()) << "fork failed";
    std::mt19937 random(17);
    int kills = 0;
    while (kills < 120) {
        // Waits 2 to just under 10 milliseconds, so the processes get some work done and die at
        // varying points.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 8000));
        // A reference into the list, so the replacement below takes the dead child's place and the
        // mix of two appenders and two drainers is kept.
        auto& [pid, appender] = children[random() % children.size()];
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ++kills;
        pid = appender ? spawnAppender(0) : spawnDrainer();
        ASSERT_TRUE(started()) << "fork failed";
    }
    // All writers have to be gone before the final drain; an append after it would leave the queue
    // filled.
    endChildren();

    VoiceLearningStore store(locations);
    // Finishes what the killed drainers left, including a batch cut short between its ledger and
    // its removal.
    const auto ledger = store.processQueue(false).ledger;
    EXPECT_TRUE(VoiceLearningQueue(locations).read(false).empty());
    std::set<std::string> logged;
    for (const auto& entry : std::filesystem::directory_iterator(logDir)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) logged.insert(line);
    }
    // With hardly anything logged, the checks below would pass without proving much.
    ASSERT_GT(logged.size(), 100u);
    size_t missing = 0;
    for (const auto& word : logged) missing += ledger.corrections.contains(word) ? 0 : 1;
    EXPECT_EQ(missing, 0u);
    size_t twice = 0;
    // Every word is appended once, so any count other than 1 means that an event was repeated or
    // only partly applied.
    for (const auto& [key, rule] : ledger.corrections) twice += rule.confirmations == 1 ? 0 : 1;
    EXPECT_EQ(twice, 0u);
    // There may be more rules than logged words, because a kill can fall between an append and its
    // log line.
    EXPECT_GE(ledger.corrections.size(), logged.size());
}

}  // namespace
}  // namespace pinloom

/*
 * Checks the queue of pending dictionary changes, from appending over listing to acknowledging.
 * Each append puts one JSON file into a queue folder, named by time, UUID and kind, so sorting by
 * name gives the order of events; a correction packs several events into one file. pending() lists
 * files as batches, recentEvents() and readAll() flatten them to events, and acknowledge() removes
 * exactly the batches it is given. Older line-based logs beside the queue are listed too. The
 * later tests damage, lock or race these files and check that one bad entry neither blocks nor
 * loses the others.
 */
#include "PinloomCore/personal/DeltaLog.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/MappedFile.h"
#include "platform/tests/TestSupport.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pinloom;
using namespace pinloom::testing;
namespace fs = std::filesystem;
using Kind = UserDictDeltaEvent::Kind;

namespace {

// Deletions carry a count change of 0 and the other kinds 1. The pinyin is the same throughout, so
// tests tell events apart by their text.
UserDictDeltaEvent event(Kind kind, std::string text, double timestamp) {
    return UserDictDeltaEvent(kind, "ab", std::move(text), kind == Kind::delete_ ? 0 : 1, timestamp);
}

std::vector<std::string> ids(const std::vector<DeltaLog::Batch>& batches) {
    std::vector<std::string> out;
    for (const auto& b : batches) out.push_back(b.id);
    return out;
}

std::vector<std::string> texts(const std::vector<UserDictDeltaEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.text);
    return out;
}

std::vector<std::string> sortedNames(const fs::path& dir) {
    std::vector<std::string> out;
    // With the error code a missing folder gives an empty list instead of an exception. Callers
    // rely on that for queues that were not created and quarantines that stayed empty.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The time is padded to 20 digits, so sorting names as text sorts them by time. Only deletions and
// corrections are marked in the name; commits and retractions look alike.
const std::regex kEventName(
    R"(\d{20}-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.(delete\.|correction\.)?json)");

// Gives each test its own folder and a clock that moves only when told to, which makes the time
// part of file names predictable.
struct ChangeQueue : ::testing::Test {
    TempDir dir;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(1'700'000'000.0);
    // Built from the folder's path, so it must stay declared after dir.
    DeltaLog log{dir.str() + "/pending_deltas.log"};

    void SetUp() override { platform::Clock::setShared(clock); }
    // The shared clock is global to the process; leaving the manual one in place would freeze time
    // for later tests.
    void TearDown() override { platform::Clock::setShared(std::make_shared<platform::SystemClock>()); }

    // Writes a queue file by hand under the given name.
    void put(const std::string& name, const std::string& text) {
        // Tests that write by hand may run before an append has made the folder.
        fs::create_directories(log.queueDirectory());
        std::ofstream(log.queueDirectory() + "/" + name, std::ios::binary) << text;
    }
    static std::string json(const UserDictDeltaEvent& e) { return nlohmann::json(e).dump(); }
};

}  // namespace

TEST_F(ChangeQueue, appendNamesFilesByTimeKindAndUuid) {
    log.append(event(Kind::commit, "一", 1));
    clock->advance(0.5);
    log.append(event(Kind::delete_, "二", 2));
    clock->advance(0.5);
    log.append(event(Kind::retract, "三", 3));
    // An empty correction writes no file, which is why four names are expected after five calls.
    log.appendCorrection({});
    clock->advance(0.5);
    log.appendCorrection({event(Kind::commit, "四", 4), event(Kind::delete_, "五", 5)});

    auto names = sortedNames(log.queueDirectory());  // hidden temporaries would show here too
    ASSERT_EQ(names.size(), 4u);
    for (const auto& n : names) EXPECT_TRUE(std::regex_match(n, kEventName)) << n;
    // The number is microseconds: 1,700,000,000 seconds gives 1700000000000000, padded with four
    // zeros. The deletion half a second later has 500000 at the end.
    EXPECT_TRUE(names[0].starts_with("00001700000000000000-") && names[0].ends_with("-") == false);
    EXPECT_TRUE(names[0].ends_with(".json") && !names[0].ends_with(".delete.json"));
    EXPECT_TRUE(names[1].starts_with("00001700000000500000-") && names[1].ends_with(".delete.json"));
    // A retraction gets no mark in its name; its kind stands only in the content.
    EXPECT_FALSE(names[2].ends_with(".delete.json"));
    EXPECT_TRUE(names[3].ends_with(".correction.json"));

    auto batches = log.pending(100);
    // A batch's id is its file name, and batches come in name order.
    ASSERT_EQ(ids(batches), names);
    EXPECT_EQ(batches[3].events, (std::vector{event(Kind::commit, "四", 4), event(Kind::delete_, "五", 5)}));
    EXPECT_EQ(batches[0].url, log.queueDirectory() + "/" + names[0]);
    EXPECT_EQ(texts(log.readAll()), (std::vector<std::string>{"一", "二", "三", "四", "五"}));
}

TEST_F(ChangeQueue, temporaryFilesAreHiddenAndNeverEndInJson) {
    fs::create_directories(log.queueDirectory());
    // Non-blocking, so the read below returns at once instead of hanging if no event arrived.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The watch has to be in place before the appends, since inotify reports nothing that happened
    // earlier.
    ASSERT_GE(::inotify_add_watch(fd, log.queueDirectory().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    log.append(event(Kind::commit, "a", 1));
    log.appendCorrection({event(Kind::delete_, "b", 2)});
    // The bytes are read as inotify_event structures below, so the buffer needs their alignment.
    alignas(struct inotify_event) char buffer[8192];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    int created = 0, moved = 0;
    for (ssize_t offset = 0; offset < n;) {
        auto* e = reinterpret_cast<struct inotify_event*>(buffer + offset);
        // Records vary in length: len counts the name together with its padding zeros, so the step
        // must add it to the fixed part.
        offset += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        std::string name(e->name);
        if (e->mask & IN_CREATE) {
            ++created;
            // A file is first written under a hidden name without the .json ending and then
            // renamed. A reader that lists the folder in between therefore does not take it for a
            // finished change.
            EXPECT_TRUE(name.starts_with(".") && !name.ends_with(".json")) << name;
        } else {
            ++moved;
            EXPECT_TRUE(std::regex_match(name, kEventName)) << name;
        }
    }
    EXPECT_EQ(created, 2);
    EXPECT_EQ(moved, 2);
}

TEST_F(ChangeQueue, emptyCorrectionCreatesNothing) {
    log.appendCorrection({});
    // Not even the folder is made when there is nothing to write.
    EXPECT_FALSE(fs::exists(log.queueDirectory()));
    EXPECT_TRUE(log.pending().empty());
    EXPECT_FALSE(log.hasPendingFiles());
}

TEST_F(ChangeQueue, limitedListingKeepsNewestFilesAndEveryOlderDeletion) {
    put("01.json", json(event(Kind::commit, "c1", 1)));
    put("02.delete.json", json(event(Kind::delete_, "d2", 2)));
    put("03.json", json(event(Kind::commit, "c3", 3)));
    put("04.correction.json",
        nlohmann::json(std::vector{event(Kind::commit, "x4", 4), event(Kind::commit, "y4", 4)}).dump());
    put("05.delete.json", json(event(Kind::delete_, "d5", 5)));
    put("06.json", json(event(Kind::commit, "c6", 6)));
    struct Case {
        int64_t limit;
        std::vector<std::string> expected;
    };
    // The limit counts files from the newest back, and deletions older than that are added on top.
    // With 2, the newest are 05 and 06, and 02 joins as a deletion while 04, 03 and 01 drop out.
    // With 3, 04 comes in as one file although it holds two events. A negative limit acts like 0.
    const Case cases[] = {
        {0, {"02.delete.json", "05.delete.json"}},
        {-3, {"02.delete.json", "05.delete.json"}},
        {2, {"02.delete.json", "05.delete.json", "06.json"}},
        {3, {"02.delete.json", "04.correction.json", "05.delete.json", "06.json"}},
        {10, {"01.json", "02.delete.json", "03.json", "04.correction.json", "05.delete.json", "06.json"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(log.pending(c.limit)), c.expected) << c.limit;
}

TEST_F(ChangeQueue, recentEventsAreTheNewestPlusOlderDeletions) {
    for (int i = 1; i <= 10; ++i) {
        log.append(event(i == 2 ? Kind::delete_ : Kind::commit, "w" + std::to_string(i), i));
        // A millisecond apart, the names sort in the order of the appends; with equal times the
        // random UUID would decide.
        clock->advance(0.001);
    }
    // Four newest events plus the older deletion w2, so five come back for a limit of 4.
    EXPECT_EQ(texts(log.recentEvents(4)), (std::vector<std::string>{"w2", "w7", "w8", "w9", "w10"}));
    EXPECT_EQ(texts(log.recentEvents(20)).size(), 10u);

    // A correction file holds several events but counts as one file; the event limit still holds.
    log.appendCorrection({event(Kind::commit, "a", 11), event(Kind::commit, "b", 12), event(Kind::commit, "c", 13)});
    // The correction is cut inside: its first event "a" falls outside the limit of 2, although it
    // shares a file with "b" and "c".
    EXPECT_EQ(texts(log.recentEvents(2)), (std::vector<std::string>{"w2", "b", "c"}));
}

TEST_F(ChangeQueue, sortingByTimeIsStable) {
    put("01.json", json(event(Kind::commit, "first", 5)));
    put("02.correction.json",
        nlohmann::json(std::vector{event(Kind::commit, "second", 5), event(Kind::commit, "early", 1)}).dump());
    put("03.json", json(event(Kind::commit, "third", 5)));
    // "early" moves to the front by its timestamp. The three events at time 5 keep the order of
    // their files, and "second" its place between them.
    EXPECT_EQ(texts(log.recentEvents(10)), (std::vector<std::string>{"early", "first", "second", "third"}));
}

TEST_F(ChangeQueue, nonPositiveLimitNeverTouchesTheDisk) {
    fs::create_directories(dir.path);
    // A plain file in the folder's place makes a listing throw, as the last check shows. The empty
    // results for 0 and -1 therefore prove that those calls returned before looking.
    platform::writeFileAtomically(log.queueDirectory(), std::string_view("a file where the folder should be"));
    EXPECT_TRUE(log.recentEvents(0).empty());
    EXPECT_TRUE(log.recentEvents(-1).empty());
    EXPECT_THROW(log.recentEvents(1), DeltaLogError);
}

TEST_F(ChangeQueue, undecodableFilesMoveToQuarantineAndBlockNothing) {
    log.append(event(Kind::commit, "good", 1));
    // The damage differs from file to file: no JSON, an unknown kind, a single object where a
    // correction needs an array, missing fields, and a folder with a queue file's name.
    put("00000000000000000002-bad.json", "not json");
    put("00000000000000000003-kind.json", R"({"kind":"rename","pinyin":"a","text":"t","countDelta":1,"timestamp":3})");
    put("00000000000000000004-x.correction.json", json(event(Kind::commit, "not an array", 4)));
    put("00000000000000000005-missing.delete.json", R"({"kind":"delete","pinyin":"a","text":"t"})");
    fs::create_directories(log.queueDirectory() + "/00000000000000000006-dir.json");
    put(".hidden.json", "ignored");
    put("notes.txt", "ignored");

    // Reading is what moves the bad entries away; the checks below look at what this call left
    // behind.
    EXPECT_EQ(texts(log.readAll()), std::vector<std::string>{"good"});
    EXPECT_EQ(texts(log.recentEvents(1)), std::vector<std::string>{"good"});
    // The log's own file name is put in front, which tells entries of different logs apart in the
    // quarantine. Even the folder was moved, and the hidden and the text file were not touched.
    EXPECT_EQ(sortedNames(log.quarantineDirectory()),
              (std::vector<std::string>{"pending_deltas.log-00000000000000000002-bad.json",
                                        "pending_deltas.log-00000000000000000003-kind.json",
                                        "pending_deltas.log-00000000000000000004-x.correction.json",
                                        "pending_deltas.log-00000000000000000005-missing.delete.json",
                                        "pending_deltas.log-00000000000000000006-dir.json"}));
    EXPECT_EQ(platform::readFileText(log.quarantineDirectory() + "/pending_deltas.log-00000000000000000002-bad.json"),
              "not json");
    auto left = sortedNames(log.queueDirectory());
    EXPECT_EQ(left.size(), 3u);  // the good event, the hidden file and the text file
    EXPECT_EQ(texts(log.drain()), std::vector<std::string>{"good"});
}

TEST_F(ChangeQueue, legacyLogsAreReadLineByLine) {
    // A blank line and a broken one sit between two good events. Both are skipped, and the event
    // after them must still be read.
    const std::string lines =
        json(event(Kind::commit, "l1", 1)) + "\n\n{broken\n" + json(event(Kind::delete_, "l2", 2)) + "\n";
    platform::writeFileAtomically(log.fileURL(), std::string_view(lines));
    // A rotated log belongs to the queue whose base name it starts with, so the one for
    // pending_bigrams below must show up only in the other log.
    platform::writeFileAtomically(dir.str() + "/pending_deltas.7.processing.log", std::string_view(""));
    platform::writeFileAtomically(dir.str() + "/pending_bigrams.7.processing.log",
                                  json(event(Kind::commit, "pair", 3)));
    log.append(event(Kind::commit, "q", 4));

    auto batches = log.pending(0);  // legacy batches are never limited
    // The queued commit "q" is dropped by the limit of 0. The current log comes before the rotated
    // one.
    EXPECT_EQ(ids(batches), (std::vector<std::string>{"pending_deltas.log", "pending_deltas.7.processing.log"}));
    EXPECT_EQ(texts(batches[0].events), (std::vector<std::string>{"l1", "l2"}));
    // An empty log still forms a batch, so that acknowledging can remove its file.
    EXPECT_TRUE(batches[1].events.empty());

    DeltaLog pairs(dir.str() + "/pending_bigrams.log");
    EXPECT_EQ(ids(pairs.pending()), std::vector<std::string>{"pending_bigrams.7.processing.log"});

    EXPECT_TRUE(log.hasPendingFiles());
    log.acknowledge(log.pending());
    EXPECT_FALSE(fs::exists(log.fileURL()));
    EXPECT_FALSE(fs::exists(dir.str() + "/pending_deltas.7.processing.log"));
    // The other queue's log has to survive, although it lies in the same folder.
    EXPECT_TRUE(fs::exists(dir.str() + "/pending_bigrams.7.processing.log"));
    EXPECT_FALSE(log.hasPendingFiles());
}

TEST_F(ChangeQueue, hasPendingFiles) {
    EXPECT_FALSE(log.hasPendingFiles());
    // Listing skips hidden names, so this quick check can say yes where pending() finds nothing.
    put(".x.json", "{}");  // hidden names count here
    EXPECT_TRUE(log.hasPendingFiles());
    fs::remove(log.queueDirectory() + "/.x.json");
    put("x.txt", "{}");
    EXPECT_FALSE(log.hasPendingFiles());
    // An old log counts by existing, even when it is empty.
    platform::writeFileAtomically(log.fileURL(), std::string_view(""));
    EXPECT_TRUE(log.hasPendingFiles());
}

TEST_F(ChangeQueue, failedAppendsThrowAndLeaveNothing) {
    // Uses the same path as the fixture's log and so shares its queue folder, which is why the
    // blocking file is removed before the second half.
    DeltaLog blocked(log.fileURL());
    platform::writeFileAtomically(blocked.queueDirectory(), std::string_view("not a folder"));
    try {
        blocked.append(event(Kind::commit, "x", 1));
        FAIL() << "append into a file succeeded";
    } catch (const DeltaLogError& e) {
        EXPECT_EQ(e.kind(), DeltaLogError::Case::fileSystem);
    }
    fs::remove(blocked.queueDirectory());
    try {
        // These bytes cannot occur in UTF-8, so the event cannot be encoded as JSON.
        log.append(event(Kind::commit, "\xff\xfe", 1));
        FAIL() << "text that is not UTF-8 was written";
    } catch (const DeltaLogError& e) {
        EXPECT_EQ(e.kind(), DeltaLogError::Case::encoding);
    }
    EXPECT_TRUE(sortedNames(log.queueDirectory()).empty());
}

TEST_F(ChangeQueue, acknowledgeRemovesExactlyTheListedFiles) {
    // The clock stands still, so the five files share one time prefix and only their UUIDs keep
    // the names apart.
    for (int i = 0; i < 5; ++i) log.append(event(Kind::commit, "old" + std::to_string(i), i));
    auto listed = log.pending();
    // Added after the listing was taken, so it must outlive both acknowledgements.
    log.append(event(Kind::commit, "new", 10));
    log.acknowledge(listed);
    log.acknowledge(listed);  // already gone: nothing happens
    EXPECT_EQ(texts(log.readAll()), std::vector<std::string>{"new"});
}

namespace {

// Runs the rest of a scope as an ordinary user, so that permissions bind even when the tests run as
// root: the folder is handed to that user first. Does nothing for an ordinary user.
struct AsOrdinaryUser {
    bool switched = false;
    explicit AsOrdinaryUser(const TempDir& dir) {
        if (::geteuid() != 0) return;
        // Handing over the folder needs root's rights, so it comes before the switch. If either
        // call fails, switched stays false and active() tells the test to skip.
        if (::chown(dir.path.c_str(), 65534, 65534) != 0 || ::seteuid(65534) != 0) return;
        switched = true;
    }
    ~AsOrdinaryUser() {
        // Only the effective user was changed, so the process may go back to root. This runs
        // before the folder's own cleanup, because the guard is declared later than the folder.
        if (switched) (void)::seteuid(0);
    }
    bool active() const { return switched || ::geteuid() != 0; }
};

// A file of `size` bytes without writing them (sparse).
void sparseFile(const std::string& path, off_t size) {
    std::ofstream(path, std::ios::binary) << "{";
    // Growing a file this way fills it with zeros that take no disk space.
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

}  // namespace

TEST_F(ChangeQueue, entriesThatCannotBeReadNeverBlockOrDropOtherLearning) {
    const std::string padded = json(event(Kind::commit, "atCap", 3));
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        bool setAside;  // moved to the quarantine folder; otherwise left where it is
        std::vector<std::string> listed;
    };
    // The cap is 1 << 20 = 1,048,576 bytes. A file of exactly that size is read, its trailing
    // spaces being valid JSON, and one byte more is set aside. Opening a fifo could wait forever
    // for a writer, /dev/zero has no end, and the looping link cannot be opened at all, so a
    // reader that simply opened and read these would hang or fail.
    const std::vector<Case> cases = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true, {"before", "after"}},
        {"linkToDevice", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, true, {"before", "after"}},
        {"pastTheCap", [](const std::string& p) { sparseFile(p, (1 << 20) + 1); }, true, {"before", "after"}},
        {"atTheCap",
         [&](const std::string& p) { std::ofstream(p) << padded << std::string((1 << 20) - padded.size(), ' '); },
         false,
         {"before", "atCap", "after"}},
        {"linkLoop",
         [](const std::string& p) { fs::create_symlink(fs::path(p).filename(), p); },
         true,
         {"before", "after"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are cleared so that a quarantined entry of the previous case cannot satisfy
        // the checks of this one.
        fs::remove_all(log.queueDirectory());
        fs::remove_all(log.quarantineDirectory());
        put("00000000000000000001-a.json", json(event(Kind::commit, "before", 1)));
        const std::string name = "00000000000000000002-b.json";
        c.make(log.queueDirectory() + "/" + name);
        put("00000000000000000003-c.json", json(event(Kind::commit, "after", 4)));

        EXPECT_EQ(texts(log.readAll()), c.listed);
        EXPECT_EQ(texts(log.recentEvents(1)), std::vector<std::string>{"after"});
        // symlink_status looks at the link itself. Following it would report on /dev/zero or fail
        // on the loop, not tell where the entry lies.
        const bool inQueue = fs::exists(fs::symlink_status(log.queueDirectory() + "/" + name));
        const bool aside = fs::exists(fs::symlink_status(log.quarantineDirectory() + "/pending_deltas.log-" + name));
        EXPECT_EQ(aside, c.setAside);
        EXPECT_EQ(inQueue, !c.setAside);
    }
}

TEST_F(ChangeQueue, unreadableQueueFileStaysInPlaceAndBlocksNothing) {
    // Root may read a file whatever its mode, so the locked file would not be locked without this.
    AsOrdinaryUser user(dir);
    if (!user.active()) GTEST_SKIP() << "cannot act as an ordinary user";
    log.append(event(Kind::commit, "good", 1));
    put("00000000000000000002-locked.json", json(event(Kind::commit, "locked", 2)));
    ASSERT_EQ(::chmod((log.queueDirectory() + "/00000000000000000002-locked.json").c_str(), 0), 0);

    EXPECT_EQ(texts(log.readAll()), std::vector<std::string>{"good"});
    // A refused permission says nothing about the content and may be lifted later, so the file is
    // not treated as damaged.
    EXPECT_FALSE(fs::exists(log.quarantineDirectory()));
    ASSERT_EQ(::chmod((log.queueDirectory() + "/00000000000000000002-locked.json").c_str(), 0600), 0);
    EXPECT_EQ(texts(log.readAll()), (std::vector<std::string>{"good", "locked"}));  // nothing was lost
}

TEST_F(ChangeQueue, legacyLogsThatCannotBeReadAreLeftInPlace) {
    const std::string rotated = dir.str() + "/pending_deltas.1.processing.log";
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
    };
    const std::vector<Case> cases = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"linkToDevice", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"pastTheCap", [](const std::string& p) { sparseFile(p, off_t(platform::kMaxUserFileBytes) + 1); }},
    };
    // One queued file and one rotated log stay healthy through all cases and must be listed each
    // time.
    log.append(event(Kind::commit, "queued", 1));
    platform::writeFileAtomically(rotated, json(event(Kind::commit, "rotated", 2)) + "\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the fifo or the link itself, not what a link points to.
        fs::remove(log.fileURL());
        c.make(log.fileURL());
        // The unreadable log yields no batch, not an empty one; an empty one could be acknowledged
        // and its file removed.
        EXPECT_EQ(ids(log.pending()),
                  (std::vector<std::string>{sortedNames(log.queueDirectory())[0], "pending_deltas.1.processing.log"}));
        // Queue files with the same faults go to quarantine, but an old log stays where it is.
        EXPECT_TRUE(fs::exists(fs::symlink_status(log.fileURL())));
    }
}

TEST_F(ChangeQueue, appendsLargerThanAQueueFileMayBeAreRefused) {
    // The texts alone come to 20,000 * 60 = 1,200,000 bytes, already past the 1,048,576 a queue
    // file may have. Written anyway, the file would be quarantined on the next read and all its
    // events lost.
    std::vector<UserDictDeltaEvent> events(20000, event(Kind::commit, std::string(60, 'x'), 1));
    try {
        log.appendCorrection(events);
        FAIL() << "an oversized correction was written";
    } catch (const DeltaLogError& e) {
        EXPECT_EQ(e.kind(), DeltaLogError::Case::encoding);
        EXPECT_EQ(e.errorNumber(), EFBIG);
    }
    events.resize(100);
    // A hundred events fit, and all of them come back.
    log.appendCorrection(events);
    EXPECT_EQ(log.readAll().size(), 100u);
}

TEST_F(ChangeQueue, acknowledgedFilesThatCannotBeRemovedAreNeverListedAgain) {
    AsOrdinaryUser user(dir);
    if (!user.active()) GTEST_SKIP() << "cannot act as an ordinary user";
    const std::string queue = log.queueDirectory();
    log.append(event(Kind::commit, "a", 1));
    log.append(event(Kind::delete_, "b", 2));
    platform::writeFileAtomically(log.fileURL(), json(event(Kind::commit, "legacy", 0)) + "\n");
    auto listed = log.pending();
    ASSERT_EQ(listed.size(), 3u);

    // Removing a file needs write permission on its folder, not on the file, so the mode of the
    // folder is changed.
    ASSERT_EQ(::chmod(queue.c_str(), 0500), 0);  // the queue's files cannot be removed now
    // The result counts the batches that could be neither removed nor recorded as done. Here the
    // old log is deleted and the two queue files are recorded, so it is 0.
    EXPECT_EQ(log.acknowledge(listed), 0u);
    EXPECT_EQ(sortedNames(queue).size(), 2u);
    EXPECT_TRUE(log.pending().empty());  // the legacy log went, the two queue files are recorded
    EXPECT_TRUE(log.recentEvents(10).empty());
    EXPECT_EQ(log.acknowledge(listed), 0u);  // idempotent

    ASSERT_EQ(::chmod(queue.c_str(), 0700), 0);
    // The record must hide only the names in it: a new change is listed while the acknowledged
    // files still lie beside it.
    log.append(event(Kind::commit, "c", 3));
    EXPECT_EQ(texts(log.readAll()), std::vector<std::string>{"c"});
    auto next = log.pending();
    EXPECT_EQ(log.acknowledge(next), 0u);  // also removes the recorded files, then the record
    EXPECT_TRUE(sortedNames(queue).empty());
    EXPECT_FALSE(fs::exists(log.acknowledgedFileURL()));

    // When neither the file nor the record can be written, the caller is told.
    log.append(event(Kind::commit, "d", 4));
    listed = log.pending();
    ASSERT_EQ(::chmod(queue.c_str(), 0500), 0);
    // The record lies outside the queue folder, so locking the queue alone still let it be
    // written. With this folder locked too, the acknowledgement cannot be kept anywhere.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0500), 0);
    EXPECT_EQ(log.acknowledge(listed), 1u);
    // The event is listed again, so a caller that ignores the count above would apply it twice.
    EXPECT_EQ(texts(log.readAll()), std::vector<std::string>{"d"});
    ::chmod(dir.path.c_str(), 0700);
    ::chmod(queue.c_str(), 0700);
}

TEST_F(ChangeQueue, appendNarrowsTheSharedFolderToItsOwner) {
    const auto shared = dir.path / "shared";
    fs::create_directory(shared);
    // Set explicitly, because the mode given at creation depends on the umask.
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    DeltaLog inShared((shared / "pending_deltas.log").string());
    // The append itself takes away the access of group and others to the folder that holds the
    // log.
    inShared.append(event(Kind::commit, "a", 1));
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Eight processes write 250 events each while this one lists. Every text is unique, so a lost or
// doubled event changes the counts at the end.
TEST(ChangeQueueProcesses, concurrentAppendersLoseAndCorruptNothing) {
    TempDir dir;
    DeltaLog log(dir.str() + "/pending_deltas.log");
    constexpr int kProcesses = 8, kEach = 250;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child turns an exception into its exit status and leaves through _exit.
            // Otherwise it would go on running the parent's test and delete the shared folder on
            // its way out.
            int status = 0;
            try {
                for (int i = 0; i < kEach; ++i)
                    log.append(event(i % 10 == 0 ? Kind::delete_ : Kind::commit,
                                     std::to_string(p) + ":" + std::to_string(i), p * 1000 + i));
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    // Meanwhile this process keeps listing: it must never see a partial file.
    std::set<std::string> seen;
    for (int round = 0; round < 20; ++round)
        for (const auto& b : log.pending()) seen.insert(b.id);
    for (pid_t pid : children) {
        int status = -1;
        // All children must be finished before the files are counted.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    auto names = sortedNames(log.queueDirectory());
    EXPECT_EQ(names.size(), size_t{kProcesses * kEach});
    for (const auto& n : names) ASSERT_TRUE(std::regex_match(n, kEventName)) << n;
    auto batches = log.pending();
    std::set<std::string> events;
    for (const auto& b : batches) {
        ASSERT_EQ(b.events.size(), 1u);
        // The mark in the name has to agree with the content, since limited listings keep older
        // deletions.
        EXPECT_EQ(b.id.ends_with(".delete.json"), b.events[0].kind == Kind::delete_);
        events.insert(b.events[0].text);
    }
    // 8 * 250 = 2000 different texts, so no file overwrote another.
    EXPECT_EQ(events.size(), size_t{kProcesses * kEach});
    // A listing that met a half-written file would have moved it here.
    EXPECT_FALSE(fs::exists(log.quarantineDirectory()));

    // Acknowledges the first 1000 of the 2000 batches; exactly the other 1000 must remain.
    std::vector<DeltaLog::Batch> half(batches.begin(), batches.begin() + 1000);
    log.acknowledge(half);
    auto rest = log.pending();
    EXPECT_EQ(rest.size(), 1000u);
    for (const auto& b : rest)
        EXPECT_TRUE(std::none_of(half.begin(), half.end(), [&](const auto& h) { return h.id == b.id; }));
}

// Seeded random damage to queue files and a legacy log: listing never fails or crashes, and every
// damaged queue file is either read or quarantined.
TEST_F(ChangeQueue, mutatedQueueFilesAreListedSafely) {
    const std::string one = json(UserDictDeltaEvent(Kind::retract, "ab", "词", 1, 2.5, true, 1.5));
    const std::string many =
        nlohmann::json(std::vector{event(Kind::commit, "a", 1), event(Kind::delete_, "b", 2)}).dump();
    std::mt19937 random(7);
    auto mutate = [&](std::string text) {
        // The bound is drawn anew on each pass, so the first edit happens for certain and a third
        // is the last possible one. The loop also ends when the text is used up, as the modulo
        // below needs a byte.
        for (int e = 0; e < 1 + static_cast<int>(random() % 3) && !text.empty(); ++e) {
            size_t at = random() % text.size();
            switch (random() % 3) {
                case 0: text[at] = static_cast<char>(random() % 256); break;
                case 1: text.erase(at, 1 + random() % 6); break;
                // The ten characters are JSON punctuation, a digit, a minus and a line break. The
                // line break also splits events in the old log.
                default: text.insert(at, 1, "{}[]\",:0-\n"[random() % 10]); break;
            }
        }
        return text;
    };
    // The folders are emptied each round, so the sum below counts only this round's three files.
    for (int round = 0; round < 150; ++round) {
        fs::remove_all(log.queueDirectory());
        fs::remove_all(log.quarantineDirectory());
        put("00000000000000000001-a.json", mutate(one));
        put("00000000000000000002-b.correction.json", mutate(many));
        put("00000000000000000003-c.delete.json", mutate(one));
        platform::writeFileAtomically(log.fileURL(), mutate(one + "\n" + many + "\n" + one));
        auto batches = log.pending();
        (void)log.recentEvents(1);
        size_t queueBatches = batches.size() - 1;  // the legacy log is always one batch
        // Each of the three files must be either listed or quarantined. A sum below 3 means that a
        // file was dropped without trace, and one above 3 that it was counted twice.
        EXPECT_EQ(queueBatches + sortedNames(log.quarantineDirectory()).size(), 3u);
    }
}

/*
 * Exercises descriptor ownership, advisory locks, directory listing, existence checks, removal,
 * renaming and journal-style appending on real files in a temporary folder. Most tests get raw
 * descriptors from openFile, hand them to a FileDescriptor and then ask the kernel whether the
 * wrapper did what it reports. Failures come back in three ways: removeFile, renameFile and
 * folderStatus return an errno value, the lock functions leave the cause in errno, and the listing
 * and journal functions throw PlatformError carrying the number. Where errno itself is checked, it
 * is read straight after the call that set it, since a later call may overwrite it.
 */
#include "platform/AtomicFile.h"
#include "platform/DirectoryListing.h"
#include "platform/FileAccess.h"
#include "platform/FileDescriptor.h"
#include "platform/FileLock.h"
#include "platform/PlatformError.h"
#include "platform/tests/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pinloom::platform;
using pinloom::testing::TempDir;

namespace {

// F_GETFD reads the descriptor flags without changing anything and fails when the number is not
// open. The answer is about the number, not the file, so nothing may open another file between a
// close and this check: the kernel could hand out the same number again.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A separate open makes a separate open file description, even for the same path. The flock tests
// depend on that, because two descriptors from two calls then compete for the lock as two
// processes would.
int openFile(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }

}  // namespace

TEST(FileDescriptor, closesOnceWhereverOwnershipEnds) {
    TempDir dir;
    int raw = openFile(dir.at("f"));
    ASSERT_GE(raw, 0);
    {
        FileDescriptor first(raw);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), raw);
        FileDescriptor third;
        third = std::move(second);
        // The number has passed through two moves by now, so being open here shows that neither
        // the move constructor nor the move assignment closed it.
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));

    // Assigning over an owner closes what it held; reset takes a new descriptor the same way.
    int a = openFile(dir.at("a"));
    // Opened while a is still held, so the two numbers must differ. Had a been closed first, b
    // could have received the same number and the check on a below would find it open.
    int b = openFile(dir.at("b"));
    FileDescriptor owner(a);
    owner = FileDescriptor(b);
    EXPECT_FALSE(isOpen(a));
    EXPECT_TRUE(isOpen(b));
    owner.reset();
    EXPECT_FALSE(isOpen(b));
    EXPECT_FALSE(owner.valid());
}

TEST(FileDescriptor, closeReportsTheErrorOfClose) {
    TempDir dir;
    FileDescriptor owner(openFile(dir.at("f")));
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(owner.close(), 0);  // nothing held

    // The number is closed behind the wrapper's back, so the wrapper's own close must fail, and it
    // has to pass EBADF on instead of the 0 it gives when it holds nothing.
    int raw = openFile(dir.at("g"));
    ASSERT_EQ(::close(raw), 0);
    EXPECT_EQ(FileDescriptor(raw).close(), EBADF);
}

TEST(FileLock, givesUpWhileAnotherDescriptionHoldsTheLock) {
    TempDir dir;
    FileDescriptor holder(openFile(dir.at("lock")));
    // This has to be a second open, not a dup: flock locks belong to the open file description,
    // and a duplicate would share the holder's lock instead of being refused.
    FileDescriptor waiter(openFile(dir.at("lock")));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    EXPECT_FALSE(lockWithin(waiter.get(), LOCK_EX, 0.02));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_FALSE(lockWithin(waiter.get(), LOCK_SH, 0));
    holder.reset();  // the last close lets the lock go
    EXPECT_TRUE(lockWithin(waiter.get(), LOCK_EX, 0));
}

TEST(FileLock, takesTheLockWhenItIsReleasedDuringTheWait) {
    TempDir dir;
    FileDescriptor holder(openFile(dir.at("lock")));
    FileDescriptor waiter(openFile(dir.at("lock")));
    ASSERT_EQ(::flock(holder.get(), LOCK_SH), 0);
    EXPECT_TRUE(lockWithin(waiter.get(), LOCK_SH, 0));  // shared locks do not exclude each other
    // Drops the waiter's own shared lock, so the exclusive request below starts with nothing held
    // and is not a conversion of an existing lock.
    ASSERT_EQ(::flock(waiter.get(), LOCK_UN), 0);
    // Until the join, holder belongs to this thread alone. The test passes whether the release
    // comes before or during the wait, so the short sleep does not make it depend on timing.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        holder.reset();
    });
    // The large limit is slack for a slow machine; the wait should end soon after the release.
    // This is an EXPECT because an ASSERT would return before the join, and destroying a joinable
    // thread ends the process.
    EXPECT_TRUE(lockWithin(waiter.get(), LOCK_EX, 60));
    release.join();
}

TEST(FileLock, failsAtOnceOnAnErrorOtherThanContention) {
    TempDir dir;
    int raw = openFile(dir.at("f"));
    ASSERT_EQ(::close(raw), 0);
    // Waiting cannot cure a bad descriptor, so the error must come back as EBADF and not be
    // retried like contention until the limit runs out.
    EXPECT_FALSE(lockWithin(raw, LOCK_EX, 60));
    EXPECT_EQ(errno, EBADF);
}

TEST(DirectoryListing, namesWithoutDotEntriesAndHiddenOnRequest) {
    TempDir dir;
    // The temporary stream is destroyed at the end of its statement, so the file is written and
    // closed before the folder is listed.
    for (const char* name : {"a.json", ".hidden", "b"}) std::ofstream(dir.at(name)) << "x";
    auto names = listDirectory(dir.str());
    // Directory order is unspecified, hence the sort before comparing. A dot sorts before letters,
    // which puts .hidden first in the second expected list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b"}));
    names = listDirectory(dir.str(), true);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.json", "b"}));
}

TEST(DirectoryListing, aMissingFolderIsEmptyAndOtherFailuresThrow) {
    TempDir dir;
    EXPECT_TRUE(listDirectory(dir.at("missing")).empty());
    std::ofstream(dir.at("file")) << "x";
    // The first path is a regular file, the second uses that file as a parent folder. Both give
    // ENOTDIR, which must throw, while the plainly missing name above counts as an empty folder.
    for (const std::string& path : {dir.at("file"), dir.at("file") + "/below"}) {
        try {
            listDirectory(path);
            ADD_FAILURE() << path << " was listed";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.errorNumber(), ENOTDIR) << path;
            // Searching backwards from position 0 can match at the very start only, so this is a
            // prefix test and leaves the rest of the message open.
            EXPECT_EQ(std::string(error.what()).rfind("cannot list " + path, 0), 0u) << error.what();
        }
    }
}

TEST(RemoveFile, aMissingFileCountsAsRemovedAndOtherFailuresReturnErrno) {
    TempDir dir;
    std::ofstream(dir.at("f")) << "x";
    EXPECT_EQ(removeFile(dir.at("f")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.at("f")));
    EXPECT_EQ(removeFile(dir.at("f")), 0);
    std::filesystem::create_directory(dir.at("folder"));
    // EISDIR is what Linux's unlink answers for a folder; POSIX names EPERM for that case.
    EXPECT_EQ(removeFile(dir.at("folder")), EISDIR);
    EXPECT_TRUE(std::filesystem::exists(dir.at("folder")));
}

TEST(FileLock, namedModesTakeTheirOwnKindOfLock) {
    TempDir dir;
    FileDescriptor holder(openFile(dir.at("lock")));
    FileDescriptor waiter(openFile(dir.at("lock")));
    ASSERT_TRUE(lockWithin(holder.get(), LockMode::shared, 0));
    // Together the two tries tell the modes apart: if exclusive took a shared lock this one would
    // succeed, and if shared took an exclusive lock the next one would fail.
    EXPECT_FALSE(lockWithin(waiter.get(), LockMode::exclusive, 0));
    EXPECT_TRUE(lockWithin(waiter.get(), LockMode::shared, 0));
}

TEST(FileStatus, existenceFollowsLinksUnlessTheEntryItselfIsAsked) {
    TempDir dir;
    std::ofstream(dir.at("file")) << "x";
    std::filesystem::create_directory(dir.at("folder"));
    // The target is never created. Making a symbolic link does not check its target, so the link
    // exists while what it points to does not.
    std::filesystem::create_symlink(dir.at("missing"), dir.at("dangling"));
    std::filesystem::create_directory_symlink(dir.at("folder"), dir.at("folderLink"));
    struct Case {
        const char* name;
        bool exists;
        bool entry;
        int folder;  // folderStatus
    };
    // For dangling, following the link finds nothing (false), the name itself is there (true), and
    // the folder check gives ENOENT. For file/below a parent is not a folder: both existence
    // checks answer false, and folderStatus tells it from a missing name by ENOTDIR.
    const Case cases[] = {
        {"file", true, true, ENOTDIR},     {"folder", true, true, 0},         {"folderLink", true, true, 0},
        {"dangling", false, true, ENOENT}, {"missing", false, false, ENOENT}, {"file/below", false, false, ENOTDIR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileExists(dir.at(c.name)), c.exists) << c.name;
        EXPECT_EQ(entryExists(dir.at(c.name)), c.entry) << c.name;
        EXPECT_EQ(folderStatus(dir.at(c.name)), c.folder) << c.name;
    }
}

TEST(FileLock, aLockFileIsPrivateAndNeverOpenedThroughALink) {
    TempDir dir;
    const FileDescriptor made = openLockFile(dir.at("name.lock"));
    ASSERT_TRUE(made.valid());
    EXPECT_EQ(std::filesystem::status(dir.at("name.lock")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ofstream(dir.at("elsewhere")) << "keep";
    std::filesystem::create_symlink(dir.at("elsewhere"), dir.at("linked.lock"));
    EXPECT_FALSE(openLockFile(dir.at("linked.lock")).valid());
    // ELOOP is what open reports for a symbolic link it was told not to follow.
    EXPECT_EQ(errno, ELOOP);
}

TEST(RenameFile, replacesTheTargetAndReturnsErrnoOnFailure) {
    TempDir dir;
    std::ofstream(dir.at("from")) << "new";
    std::ofstream(dir.at("to")) << "old";
    EXPECT_EQ(renameFile(dir.at("from"), dir.at("to")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.at("from")));
    std::ifstream in(dir.at("to"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_EQ(renameFile(dir.at("from"), dir.at("to")), ENOENT);
    // The target is a folder with something in it. Renaming a file onto a folder fails with
    // EISDIR, and the source must still be there afterwards.
    std::filesystem::create_directories(dir.at("folder/inside"));
    EXPECT_EQ(renameFile(dir.at("to"), dir.at("folder")), EISDIR);
    EXPECT_TRUE(std::filesystem::exists(dir.at("to")));
}

// A journal's cycle: appends go at the end, a read takes what is there from the start, and after
// emptying the next append starts the file again.
TEST(AppendFile, appendsAtTheEndReadsFromTheStartAndStartsAgainWhenEmptied) {
    TempDir dir;
    const std::string path = dir.at("journal");
    {
        // The inner scope closes the descriptor, so the open further down meets an existing file
        // and has to keep its first line.
        FileDescriptor fd = openForAppending(path, 0600);
        appendToFile(fd.get(), "one\n");
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    FileDescriptor fd = openForAppending(path, 0600);
    appendToFile(fd.get(), "two\n");
    // Two appends of four bytes each, one from either descriptor, make 8; a truncating open would
    // leave 4.
    EXPECT_EQ(fileSize(fd.get()), 8);
    EXPECT_EQ(readFromStart(fd.get(), 8), "one\ntwo\n");
    EXPECT_EQ(readFromStart(fd.get(), 100), "one\ntwo\n");  // shorter than asked
    EXPECT_EQ(readFromStart(fd.get(), 3), "one");
    truncateFile(fd.get());
    EXPECT_EQ(fileSize(fd.get()), 0);
    // The write must land at offset 0. If it went to the old end at 8, the file would begin with
    // eight zero bytes and the read below would not match.
    appendToFile(fd.get(), "three\n");
    EXPECT_EQ(readFromStart(fd.get(), 100), "three\n");

    try {
        openForAppending(dir.at("missing/journal"));
        ADD_FAILURE() << "opened";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }
    FileDescriptor closed(openFile(dir.at("closed")));
    // Keeps the number after its owner has closed it. No file is opened before the loop ends, so
    // the number stays invalid for all four operations.
    const int raw = closed.get();
    closed.reset();
    for (const auto& operation :
         std::vector<std::function<void()>>{[&] { fileSize(raw); }, [&] { readFromStart(raw, 1); },
                                            [&] { truncateFile(raw); }, [&] { appendToFile(raw, "x"); }}) {
        try {
            operation();
            ADD_FAILURE() << "no error on a closed descriptor";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.errorNumber(), EBADF);
        }
    }
}

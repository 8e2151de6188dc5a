/*
 * Runs the platform layer against the real file system, ICU, libuuid and nlohmann::json. Tests
 * that need files work in a TempDir of their own and mostly create their input with
 * writeFileAtomically, so the reading tests lean on the writing ones. Where a helper answers
 * without its library, or with added limits, the library's own answer for the same input serves as
 * the reference. The simulated write failure and the shared clock are set through calls that
 * outlive the objects in a test, so the tests that change them reset them before going on.
 */
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/JsonLimits.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/Unicode.h"
#include "platform/Uuid.h"
#include "platform/tests/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>
#include <uuid/uuid.h>

using namespace pinloom;
using namespace pinloom::platform;
namespace fs = std::filesystem;

namespace {

using pinloom::testing::TempDir;

}  // namespace

TEST(AtomicFile, replacesWholeFileAndLeavesNoTemporary) {
    TempDir dir;
    auto dest = (dir.path / "f.bin").string();
    writeFileAtomically(dest, std::string_view("old"));
    writeFileAtomically(dest, std::string_view("new contents"));
    EXPECT_EQ(readFileText(dest), "new contents");
    // The whole listing is compared, so a temporary left under whatever name would show up as a
    // second entry.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f.bin"});
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: the owner may read and write,
    // group and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, failuresKeepOldFileAndRemoveTemporary) {
    TempDir dir;
    auto dest = (dir.path / "f.bin").string();
    writeFileAtomically(dest, std::string_view("old"));

    setAtomicWriteFailureForTesting(ENOSPC);
    try {
        writeFileAtomically(dest, std::string_view("new"));
        // Reached only when the write returns normally. EXPECT_THROW would check the type alone,
        // and the error number matters here too.
        ADD_FAILURE() << "expected a failure";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.errorNumber(), ENOSPC);
    }
    // Cleared before the next cases, so that their failures come from the rename and from the
    // folder's mode and not from the simulated ENOSPC.
    setAtomicWriteFailureForTesting(0);
    EXPECT_EQ(readFileText(dest), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f.bin"});

    // A destination that is a non-empty directory makes the rename fail.
    auto blocked = dir.path / "blocked";
    fs::create_directories(blocked / "inside");
    EXPECT_THROW(writeFileAtomically(blocked.string(), std::string_view("x")), PlatformError);
    // The failed rename happens after the new contents were written elsewhere, so the listing
    // shows that this late failure cleans up as well.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"blocked", "f.bin"}));

    // Root passes permission checks, so the write below would succeed for it and the expectation
    // would fail.
    if (::geteuid() != 0) {
        // Without write permission no new entry can be made in the folder, so the write fails
        // before it can touch f.bin, which stays readable.
        fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(writeFileAtomically(dest, std::string_view("x")), PlatformError);
        EXPECT_EQ(readFileText(dest), "old");
    }
}

TEST(AtomicFile, nextWriteRemovesStaleTemporariesOfInterruptedWrites) {
    TempDir dir;
    const std::string uuid = makeUuidString();
    // One age lies a minute past the limit and the other is only seconds old, so the time the test
    // itself takes cannot move an entry to the other side.
    const int64_t old = kStaleTemporarySeconds + 60, fresh = 5;
    struct Entry {
        std::string name;
        char kind;  // 'f' a file, 'l' a link to a file, 'd' a folder
        int64_t ageSeconds;
        bool removed;
    };
    // Each kept entry breaks one condition for removal: age, being a regular file, a well-formed
    // upper-case UUID at the end, or a name before the marker. For example, 36 letters A have the
    // right length but no hyphens, so they are no UUID.
    const std::vector<Entry> entries = {
        {"user_dict.bin.tmp." + uuid, 'f', old, true},
        {".x.json.tmp." + uuid, 'f', old, true},  // the hidden form
        {"user_bigram.bin.tmp." + makeUuidString(), 'f', fresh, false},  // a live writer's
        {"other.tmp." + uuid, 'l', old, false},  // links are never followed or removed
        {"folder.tmp." + makeUuidString(), 'd', old, false},
        {"notes.tmp." + std::string(36, 'A'), 'f', old, false},  // no UUID
        {"notes.tmp." + Uuid::random().string().substr(0, 35) + "a", 'f', old, false},  // not our upper case
        {".tmp." + uuid, 'f', old, false},  // no name before the marker
        {"keep.bin", 'f', old, false},
    };
    auto target = dir.path / "target";
    // The link's target lies in the same folder, and its contents are read again at the end to
    // show that nothing was done through the link.
    std::ofstream(target) << "kept";  // plain writes, so the folder's first sweep comes below
    for (const auto& e : entries) {
        auto path = dir.path / e.name;
        if (e.kind == 'f') std::ofstream(path) << "leftover";
        if (e.kind == 'l') fs::create_symlink(target, path);
        if (e.kind == 'd') fs::create_directory(path);
        struct timespec times[2] = {};
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        // Index 0 is the access time and index 1 the modification time. Both are moved back by the
        // same amount, so it does not matter which of them is used as the age.
        times[0].tv_sec -= e.ageSeconds;
        times[1] = times[0];
        // AT_SYMLINK_NOFOLLOW puts the old time on the link itself. Without it the target would be
        // aged and the link would stay fresh, and its survival would say nothing about how links
        // are treated.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << e.name;
    }

    writeFileAtomically((dir.path / "next.bin").string(), std::string_view("new"));  // this folder's first sweep

    // symlink_status looks at the entry itself, so a link counts as present by its own existence
    // and not by that of its target.
    for (const auto& e : entries) EXPECT_EQ(!fs::exists(fs::symlink_status(dir.path / e.name)), e.removed) << e.name;
    EXPECT_EQ(readFileText(target.string()), "kept");
    // The old link, the folder and the misnamed files are still there, so a count of 0 also shows
    // that they are not reckoned as stale.
    EXPECT_EQ(removeStaleTemporaries(dir.str()), 0u);  // nothing stale is left
}

TEST(MappedFile, mapAndCopyAgree) {
    TempDir dir;
    auto path = (dir.path / "d.bin").string();
    writeFileAtomically(path, std::string_view("abcdef"));
    auto mapped = MappedFile::open(path, MappedFile::Mode::map);
    auto copied = MappedFile::open(path, MappedFile::Mode::copy);
    ASSERT_EQ(mapped->size(), 6u);
    EXPECT_TRUE(std::equal(mapped->bytes().begin(), mapped->bytes().end(), copied->bytes().begin()));
    // A copied file is unaffected when the file shrinks afterwards.
    ::truncate(path.c_str(), 0);
    // Only the copy is read after the truncation. Touching a mapped page that lies wholly past the
    // new end of its file raises SIGBUS.
    EXPECT_EQ(copied->bytes()[5], 'f');
    EXPECT_THROW(MappedFile::open((dir.path / "missing").string(), MappedFile::Mode::map), PlatformError);
    EXPECT_THROW(MappedFile::open(dir.path.string(), MappedFile::Mode::copy), PlatformError);
    // The file has no bytes since the truncation. mmap refuses a length of zero, so this case
    // cannot go through a plain mapping, yet it must open with size 0 and not throw.
    auto empty = MappedFile::open(path, MappedFile::Mode::map);
    EXPECT_EQ(empty->size(), 0u);
}

// A FIFO or device where a file should be must read as missing at once, never block the reader
// or feed it without end; a regular file past the cap is refused rather than read.
TEST(MappedFile, specialFilesReadAsMissingAndLargeFilesAreRefused) {
    TempDir dir;
    auto fifo = dir.at("user_dict.bin");
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait here
    // forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto device = dir.at("zero.json");
    // The path is a link, so what counts is the type of the file it leads to. Reading /dev/zero
    // never comes to an end.
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    for (const auto& path : {fifo, device}) {
        for (auto mode : {MappedFile::Mode::map, MappedFile::Mode::copy}) {
            try {
                MappedFile::open(path, mode);
                ADD_FAILURE() << path << " opened";
            } catch (const PlatformError& e) {
                EXPECT_EQ(e.errorNumber(), ENOENT) << path;
            }
        }
        try {
            readFileBytes(path);
            ADD_FAILURE() << path << " read";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.errorNumber(), ENOENT) << path;
        }
    }

    auto big = dir.at("big.log");
    // The size sits right at the edge: a cap of 5000 accepts these 5000 bytes and a cap of 4999
    // refuses them, so the cap itself is still allowed.
    writeFileAtomically(big, std::string(5000, 'x'));
    EXPECT_EQ(readFileText(big, 5000).size(), 5000u);
    // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
    // types, and the braced list needs one common type.
    for (auto read : {+[](const std::string& p) { readFileBytes(p, 4999); },
                      +[](const std::string& p) { MappedFile::open(p, MappedFile::Mode::copy, 4999); }}) {
        try {
            read(big);
            ADD_FAILURE() << "a file past the cap was read";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.errorNumber(), EFBIG);
        }
    }
    // System resources are mapped whatever their size.
    EXPECT_EQ(MappedFile::open(big, MappedFile::Mode::map, 10)->size(), 5000u);
}

TEST(MappedFile, releasedPagesReadTheSameBytesAgain) {
    TempDir dir;
    auto path = (dir.path / "pages.bin").string();
    // 12305 bytes: three full pages of 4096 and 17 bytes of a fourth, so a partly filled last page
    // is covered too.
    std::string content(3 * 4096 + 17, '\0');
    // The pattern repeats every 23 bytes, which does not divide 4096. With 4096 % 23 = 2 the pages
    // start with a, c, e and g, so a page that came back from the wrong offset would not match.
    for (size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 23);
    writeFileAtomically(path, std::string_view(content));
    auto mapped = MappedFile::open(path, MappedFile::Mode::map);
    uint64_t sum = 0;
    for (uint8_t b : mapped->bytes()) sum += b;  // every page resident
    mapped->releaseResidentPages();
    ASSERT_EQ(mapped->size(), content.size());
    EXPECT_TRUE(std::equal(mapped->bytes().begin(), mapped->bytes().end(), content.begin(),
                           [](uint8_t a, char b) { return a == uint8_t(b); }));
    // Using the sum keeps the loop above from being optimised away, since the pages become
    // resident only if the bytes are really read.
    EXPECT_GT(sum, 0u);
    auto copied = MappedFile::fromBytes({1, 2, 3});
    copied->releaseResidentPages();  // a copy keeps its bytes
    EXPECT_EQ(copied->bytes()[2], 3);
}

// Documents nest up to the bound, counting every array and object; one level more is refused as
// malformed text is, at any depth, without building the rest.
TEST(JsonLimits, nestingPastTheBoundIsRefusedLikeMalformedText) {
    // Builds the text without spaces, as dump() writes it, so that the round trip can be compared
    // as strings. nested(2, false) is [[1]] and nested(2, true) is {"a":{"a":1}}; the number
    // inside adds no level.
    auto nested = [](size_t depth, bool objects) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
        return text + "1" + std::string(depth, objects ? '}' : ']');
    };
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects);
        EXPECT_EQ(parseJsonWithinDepthLimit(nested(kMaxJsonDepth, objects))->dump(), nested(kMaxJsonDepth, objects));
        // The first depth checks the exact edge of the bound. The second is deep enough that a
        // parser recursing once per level would be likely to run out of stack.
        for (size_t depth : {size_t(kMaxJsonDepth) + 1, size_t{1'000'000}}) {
            // The same refusal has two forms: parseJsonWithinDepthLimit returns an empty result,
            // while parseJson throws the library's parse_error, so callers need no separate case
            // for depth.
            EXPECT_FALSE(parseJsonWithinDepthLimit(nested(depth, objects)));
            EXPECT_THROW(parseJson(nested(depth, objects)), nlohmann::json::parse_error);
        }
    }
    EXPECT_THROW(parseJson("[1,"), nlohmann::json::parse_error);
    // Bytes in a vector have no terminating NUL, so the parser must stop at the vector's size. The
    // unclosed array is refused, and with its bracket it parses.
    EXPECT_FALSE(parseJsonWithinDepthLimit(std::vector<uint8_t>{'[', '1'}));
    EXPECT_EQ(*parseJsonWithinDepthLimit(std::vector<uint8_t>{'[', '1', ']'}), nlohmann::json::array({1}));
}

// Wide documents, with many members and many nested containers side by side, come out as the
// plain parse builds them (duplicate keys keep the last value, as there).
TEST(JsonLimits, wideDocumentsMatchThePlainParse) {
    // Three shapes: one object with 5000 members, one array of 5000 rows with empty containers in
    // them, and an object whose key k stands both before and after a long list.
    std::string members = "{", rows = "[", mixed = "{\"k\":1,\"list\":[";
    for (int i = 0; i < 5000; ++i) {
        members += (i ? ",\"" : "\"") + std::to_string(i) + "\":{\"w\":\"\\u4e2d" + std::to_string(i) + "\",\"n\":[" +
                   std::to_string(i) + ",1.5,null,true]}";
        rows += std::string(i ? "," : "") + "[{}," + std::to_string(-i) + ",[]]";
        mixed += std::string(i ? "," : "") + "{\"a\":{\"b\":[" + std::to_string(i) + "]}}";
    }
    members += "}";
    rows += "]";
    // The second k arrives after 5000 nested containers have been opened and closed, so the parser
    // must still find the outer object's first k and replace its value.
    mixed += "],\"k\":2}";
    for (const std::string& text : {members, rows, mixed}) {
        const auto parsed = parseJsonWithinDepthLimit(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, nlohmann::json::parse(text));
    }
    EXPECT_EQ(parseJson(mixed)["k"], 2);
}

TEST(Platform, ensureDirectoryCreatesPrivateFolders) {
    TempDir dir;
    auto nested = (dir.path / "a" / "b").string();
    ensureDirectory(nested);
    // A folder that already exists is no error, so callers may ask for it each time they need it.
    ensureDirectory(nested);
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A test whose folder cannot be made (a full disk under parallel runs) fails with the reason
// instead of crashing the test program.
TEST(TestFolders, aFolderThatCannotBeMadeIsAnErrorWithItsReason) {
    TempDir dir;
    struct stat st {};
    ASSERT_EQ(::stat(dir.str().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    struct Case {
        std::string pattern;
        int error;
    };
    // The first pattern lies in a folder that does not exist. The second lacks the closing XXXXXX
    // that mkdtemp demands, which it reports as EINVAL.
    for (const Case& c : {Case{dir.at("missing/pinloom-XXXXXX"), ENOENT}, Case{dir.at("pinloom-no-pattern"), EINVAL}}) {
        try {
            pinloom::testing::makeTempFolder(c.pattern);
            ADD_FAILURE() << "made a folder from " << c.pattern;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error) << c.pattern;
            // The message must carry the pattern, so that a failed run tells which folder could
            // not be made.
            EXPECT_NE(std::string(e.what()).find(c.pattern), std::string::npos) << e.what();
        }
    }
}

TEST(Platform, privateFoldersOfThisUserAreNarrowedAndNothingElse) {
    TempDir dir;
    struct Case {
        const char* name;
        mode_t mode;
        bool link;  // the folder is reached through a link
        bool foreign;  // the folder belongs to someone else (root only)
        mode_t expected;
    };
    // Where a folder is narrowed, the result is its mode with the group and other bits taken away:
    // 0755 gives 0700, and 0555 gives 0500 because the owner gains no write bit. Sticky folders
    // shared like /tmp, folders behind a link and folders of another user keep their mode.
    const std::vector<Case> cases = {
        {"wide", 0755, false, false, 0700},          {"groupOnly", 0770, false, false, 0700},
        {"ownerReadOnly", 0555, false, false, 0500},  // only taken from, never given
        {"private", 0700, false, false, 0700},       {"sticky", 01777, false, false, 01777},
        {"linked", 0755, true, false, 0755},         {"foreign", 0755, false, true, 0755},
    };
    for (const auto& c : cases) {
        // Only root can give a folder away, so this case is left out for other users.
        if (c.foreign && ::geteuid() != 0) continue;
        auto real = dir.path / (std::string(c.name) + ".real");
        fs::create_directory(real);
        // The mode is set in a separate step because create_directory is subject to the umask,
        // while chmod applies exactly the given bits.
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        if (c.foreign) {
            ASSERT_EQ(::chown(real.c_str(), 12345, 12345), 0);
        }
        auto used = real;
        if (c.link) {
            used = dir.path / c.name;
            fs::create_symlink(real, used);
        }
        ensurePrivateDirectory(used.string());
        struct stat st {};
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        // The wider mask keeps the sticky bit in the comparison; with 0777 the sticky case could
        // never equal 01777.
        EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
    }
    // The parents of a folder created inside a wide one keep their mode.
    auto parent = dir.path / "parent";
    fs::create_directory(parent);
    ::chmod(parent.c_str(), 0755);
    ensurePrivateDirectory((parent / "inner").string());
    struct stat st {};
    ASSERT_EQ(::stat(parent.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((parent / "inner").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Uuid, upperCaseAndParse) {
    auto u = Uuid::random();
    auto text = u.string();
    EXPECT_EQ(text.size(), 36u);
    // Digits and hyphens pass as well, so this rules out lower-case letters only.
    for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'z');
    EXPECT_EQ(Uuid::parse(text), u);
    std::string lower = text;
    for (auto& c : lower) c = char(std::tolower(c));
    // Both cases are read as the same value, although string() writes upper case only.
    EXPECT_EQ(Uuid::parse(lower), u);
    EXPECT_EQ(Uuid::parse("not-a-uuid"), std::nullopt);
    EXPECT_NE(Uuid::random(), Uuid::random());
}

TEST(Clock, manualClockMovesOnlyWhenTold) {
    auto clock = std::make_shared<ManualClock>(100.0, 5.0);
    clock->advance(2.5);
    // One advance moves both times: 100 + 2.5 and 5 + 2.5. These values are exact in binary, so
    // comparing doubles for equality is sound here.
    EXPECT_EQ(clock->wallSeconds(), 102.5);
    EXPECT_EQ(clock->monotonicSeconds(), 7.5);
    Clock::setShared(clock);
    EXPECT_EQ(Clock::shared()->wallSeconds(), 102.5);
    // A null clock brings back real time, as the next check shows. Without this call later tests
    // would go on seeing the manual clock.
    Clock::setShared(nullptr);
    EXPECT_GT(Clock::shared()->wallSeconds(), 1.6e9);
}

TEST(Unicode, lengthsAndOffsets) {
    // 11 bytes in all: 1 for a, 3 for the Han character, 4 for the emoji, 1 for e and 2 for the
    // combining accent. The emoji takes two UTF-16 units, hence 6 units for 5 scalars, and the
    // accent joins the e, hence 4 graphemes.
    std::string text = "a中😀e\u0301";
    EXPECT_EQ(unicode::scalars(text).size(), 5u);
    EXPECT_EQ(unicode::utf16Length(text), 6u);
    EXPECT_EQ(unicode::graphemeCount(text), 4u);
    EXPECT_EQ(unicode::graphemes("👍🏽x").size(), 2u);
    EXPECT_EQ(unicode::byteOffsetOfUtf16Offset(text, 2), 4u);  // after 中
    // Units 2 and 3 are the two halves of the emoji, so an offset between them falls back to byte
    // 4, where the emoji starts.
    EXPECT_EQ(unicode::byteOffsetOfUtf16Offset(text, 3), 4u);  // inside the surrogate pair
    // An offset past the end is cut to the text's length, here 11.
    EXPECT_EQ(unicode::byteOffsetOfUtf16Offset(text, 99), text.size());
    EXPECT_EQ(unicode::fromUtf16(unicode::toUtf16(text)), text);
    EXPECT_EQ(unicode::scalars("\xff")[0], U'\uFFFD');
}

TEST(Unicode, scalarSummariesAgreeWithTheScalarList) {
    // Ill-formed bytes (a stray continuation, a truncated sequence) count as U+FFFD, as in the list.
    for (std::string_view text : {"", "a", "中国", "a中😀e\u0301", "\xff", "中\x80", "\xe4\xb8", "x\xe4\xb8\xadz"}) {
        const auto list = unicode::scalars(text);
        EXPECT_EQ(unicode::scalarCount(text), list.size()) << text;
        // An empty text has no scalar to return, so U+0000 stands in for it. For isAllIdeographic
        // an empty text counts as true, as all_of does on an empty range.
        EXPECT_EQ(unicode::firstScalar(text), list.empty() ? U'\0' : list.front()) << text;
        EXPECT_EQ(unicode::lastScalar(text), list.empty() ? U'\0' : list.back()) << text;
        EXPECT_EQ(unicode::isAllIdeographic(text), std::all_of(list.begin(), list.end(), unicode::isIdeographic))
            << text;
    }
}

TEST(Unicode, scalarsReadEveryByteSequenceAsICUDoes) {
    // Three-byte sequences are read without ICU where every continuation byte is valid; the leads
    // with narrower ranges (E0, ED), four-byte sequences and every ill-formed form must read alike.
    auto reference = [](std::string_view text) {
        std::vector<char32_t> out;
        const auto* s = reinterpret_cast<const uint8_t*>(text.data());
        const int32_t length = static_cast<int32_t>(text.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            // Moves i past one character, or past one ill-formed piece, for which c comes out
            // negative. A truncated \xe4\xb8 before an x thus gives one U+FFFD and then the x.
            U8_NEXT(s, i, length, c);
            out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
        }
        return out;
    };
    // The samples sit at the edges: E0 A0 80 is U+0800 while E0 80 80 is overlong, ED 9F BF is
    // U+D7FF while ED A0 80 would be a surrogate, and F4 90 80 80 lies above U+10FFFF.
    for (std::string_view text : {"\xe1\x80\x80", "\xec\xbf\xbf", "\xee\x80\x80", "\xef\xbf\xbf", "\xe0\xa0\x80",
                                  "\xe0\x80\x80", "\xed\x9f\xbf", "\xed\xa0\x80", "\xe4\xb8", "\xe4\xb8x", "\xe4x\xad",
                                  "\xe4\xb8\xc0", "\xf0\x9f\x98\x80", "\xf4\x90\x80\x80", "\xf0\x9f\x98", "\xc3\xa9",
                                  "\xc0\xaf", "\xbf\xe4\xb8\xad", "\xef\xbb\xbf\xe4\xb8\xad\xe6\x96\x87"}) {
        EXPECT_EQ(unicode::scalars(text), reference(text)) << ::testing::PrintToString(std::string(text));
        EXPECT_EQ(unicode::scalarCount(text), reference(text).size());
    }
}

TEST(Unicode, theUnifiedIdeographsBlockIsIdeographicInICU) {
    // isIdeographic answers for this block without asking ICU.
    for (char32_t c = unicode::kUnifiedIdeographsFirst; c <= unicode::kUnifiedIdeographsLast; ++c) {
        ASSERT_TRUE(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_IDEOGRAPHIC)) << uint32_t(c);
    }
    EXPECT_FALSE(unicode::isIdeographic(U'a'));
    EXPECT_TRUE(unicode::isIdeographic(U'\u3400'));  // outside the block, from ICU
}

TEST(Unicode, caseNormalisationAndProperties) {
    EXPECT_EQ(unicode::lowercased("ÄBC"), "äbc");
    // Folding may lengthen the text: the sharp s becomes two letters, which plain lowercasing
    // would not do.
    EXPECT_EQ(unicode::caseFolded("Straße"), "strasse");
    EXPECT_EQ(unicode::foldedCaseAndDiacritics("Café"), "cafe");
    EXPECT_EQ(unicode::nfd("é"), "e\u0301");
    EXPECT_EQ(unicode::nfc("e\u0301"), "é");
    EXPECT_EQ(unicode::trimmed(" \t\u3000x y\n"), "x y");
    EXPECT_TRUE(unicode::isIdeographic(U'中'));
    EXPECT_FALSE(unicode::isIdeographic(U'a'));
    EXPECT_TRUE(unicode::isEmoji(U'😀'));
    // U+20000 lies beyond the 16-bit range, so it needs a full scalar value. U+3000 is the
    // ideographic space, which is no Han character.
    EXPECT_TRUE(unicode::isHan(0x20000));
    EXPECT_FALSE(unicode::isHan(0x3000));
    EXPECT_TRUE(unicode::isLetter(U'é'));
    EXPECT_FALSE(unicode::isLetter(U'1'));
}

TEST(Unicode, hanToLatin) {
    EXPECT_EQ(unicode::latinToAscii(unicode::hanToLatin("中国")), "zhong guo");
    EXPECT_EQ(unicode::hanToLatin("abc"), "abc");
}

TEST(Uuid, readsTheTextsLibuuidReadsAndNothingElse) {
    const auto libuuid = [](std::string_view text) -> std::optional<Uuid> {
        // uuid_parse sees the text only up to its first NUL, so the length is checked on the view.
        // Otherwise 36 good characters followed by a NUL and more would pass.
        if (text.size() != 36) return std::nullopt;
        std::string copy(text);
        Uuid u;
        if (uuid_parse(copy.c_str(), u.bytes.data()) != 0) return std::nullopt;
        return u;
    };
    const Uuid known = *Uuid::parse("0123ABCD-45ef-6789-aBcD-EF0123456789");
    EXPECT_EQ(known.bytes, (std::array<uint8_t, 16>{0x01, 0x23, 0xab, 0xcd, 0x45, 0xef, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                                    0x01, 0x23, 0x45, 0x67, 0x89}));
    const std::string good = "0123ABCD-45ef-6789-aBcD-EF0123456789";
    // Besides the good text these are wrong lengths, hyphens only, and a digit in place of the
    // first hyphen.
    std::vector<std::string> texts = {good, "", good.substr(0, 35), good + "0", std::string(36, '-'),
                                      "0123ABCD045ef-6789-aBcD-EF0123456789"};
    // Every place turned into every kind of character that matters: hyphens, digits, letters
    // around the hex ranges, a space, a NUL, a sign, a byte above ASCII.
    for (size_t at = 0; at < good.size(); ++at)
        for (char c : {'-', '0', '9', 'a', 'f', 'g', 'A', 'F', 'G', '/', ':', '@', '`', ' ', '\0', '+', '\xC3'}) {
            // 36 places times 17 characters give 612 texts. The characters / : @ and ` stand right
            // beside the ranges of digits and letters, so a range check that is off by one shows.
            // Some of the texts stay valid, such as one hex digit put in place of another.
            std::string t = good;
            t[at] = c;
            texts.push_back(t);
        }
    for (int i = 0; i < 200; ++i) {
        const std::string u = Uuid::random().string();
        texts.push_back(u);
        std::string lower = u;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(std::tolower(c)); });
        texts.push_back(lower);
        EXPECT_EQ(Uuid::parse(lower)->string(), u);
    }
    // Optionals are compared, so both must refuse a text or both must read the same 16 bytes.
    for (const auto& t : texts) EXPECT_EQ(Uuid::parse(t), libuuid(t)) << t;
}

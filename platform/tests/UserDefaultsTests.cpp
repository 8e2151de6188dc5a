/*
 * Checks the per-user folders and the stored defaults against real files in a temporary folder.
 * The fixture points the XDG variables at fresh folders, so a suite starts empty in each test;
 * some tests then put raw JSON in its place, past the setters, and read it through UserDefaults.
 * Separate UserDefaults objects meet in the suite's file, so damage, refused changes and
 * concurrent writers are judged by what a later read finds. The runtime folder alone is shared by
 * the whole process.
 */
#include "platform/AtomicFile.h"
#include "platform/Directories.h"
#include "platform/JsonLimits.h"
#include "platform/MappedFile.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformError.h"
#include "platform/UserDefaults.h"
#include "platform/tests/TestSupport.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <sys/stat.h>

using namespace pinloom::platform;
using namespace pinloom::testing;
namespace fs = std::filesystem;

namespace {

struct UserFolders : ::testing::Test {
    TempDir dir;
    std::optional<std::string> home;
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) home = h;
        processRuntimeDirectory();
        ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    }
    // HOME is set again only when SetUp found one, and TMPDIR is simply cleared. The XDG variables
    // keep their values until the next SetUp replaces them.
    void TearDown() override {
        if (home) ::setenv("HOME", home->c_str(), 1);
        ::unsetenv("TMPDIR");
    }
    // Stores text as the standard suite without parsing it, so a test can plant content that the
    // setters would not write. The folder is made first, because a fresh fixture has none.
    void writeSuite(const std::string& text) {
        auto path = UserDefaults::standard().filePath();
        ensureDirectory(fs::path(path).parent_path().string());
        writeFileAtomically(path, std::string_view(text));
    }
};

}  // namespace

TEST_F(UserFolders, directoriesFollowXdgVariables) {
    EXPECT_EQ(dataHomeDirectory(), dir.str() + "/data");
    EXPECT_EQ(configHomeDirectory(), dir.str() + "/config");
    EXPECT_EQ(UserDefaults::standard().filePath(), dir.str() + "/config/pinloom/mereloft.pinloom.json");
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    ::setenv("HOME", dir.str().c_str(), 1);
    EXPECT_EQ(dataHomeDirectory(), dir.str() + "/.local/share");  // relative values are ignored
}

TEST_F(UserFolders, fallbackFolderIsPrivateOrRefused) {
    ::setenv("TMPDIR", dir.str().c_str(), 1);
    const std::string expected = dir.str() + "/pinloom-" + std::to_string(::getuid());
    EXPECT_EQ(userTemporaryDirectory(), expected);
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A runtime folder that others can enter is not used.
    fs::create_directories(dir.path / "open");
    fs::permissions(dir.path / "open", fs::perms::all);
    ::setenv("XDG_RUNTIME_DIR", (dir.path / "open").c_str(), 1);
    EXPECT_EQ(runtimeDirectory(), expected);
    // Puts XDG_RUNTIME_DIR back to the shared private folder before the fallback folder itself is
    // spoiled.
    processRuntimeDirectory();

    // A fallback folder that is open to others, or a link, is refused.
    fs::permissions(expected, fs::perms::all);
    EXPECT_THROW(userTemporaryDirectory(), PlatformError);
    fs::remove(expected);
    fs::create_directory_symlink(dir.path / "config", expected);
    EXPECT_THROW(userTemporaryDirectory(), PlatformError);
}

TEST_F(UserFolders, emptyStoreReadsDefaultsAndValuesRoundTrip) {
    auto defaults = UserDefaults::standard();
    EXPECT_FALSE(defaults.object("k"));
    EXPECT_FALSE(defaults.boolean("k"));
    EXPECT_EQ(defaults.integer("k"), 0);
    EXPECT_EQ(defaults.number("k"), 0.0);
    EXPECT_FALSE(defaults.string("k"));
    EXPECT_FALSE(defaults.data("k"));

    // false and the empty byte list are here because they must come back as stored values, not
    // look like a missing key.
    const std::vector<DefaultsValue> values = {true,
                                               false,
                                               int64_t{-42},
                                               0.55,
                                               std::string("中文"),
                                               std::vector<uint8_t>{},
                                               std::vector<uint8_t>{0, 255, 10, 1}};
    for (const auto& value : values) {
        defaults.set("k", value);
        EXPECT_EQ(UserDefaults::standard().object("k"), value);
    }
    defaults.remove("k");
    EXPECT_FALSE(defaults.object("k"));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path / "config/pinloom").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UserFolders, coercingReads) {
    struct Case {
        const char* stored;
        bool boolean;
        int64_t integer;
        double number;
        std::optional<std::string> string;
    };
    // Each stored text is pasted into the suite as raw JSON, so strings carry their own quotes.
    // Numbers are cut toward zero (2.75 gives 2) and held at the limit (1e300 gives INT64_MAX). A
    // string counts as the number it starts with after any spaces, so " 12abc" gives 12, while "
    // YES" gives 0 though it is true as a boolean.
    const Case cases[] = {
        {"true", true, 1, 1.0, "1"},
        {"0", false, 0, 0.0, "0"},
        {"2.75", true, 2, 2.75, "2.75"},
        {"1e300", true, INT64_MAX, 1e300, "1e+300"},
        {"\"  YES\"", true, 0, 0.0, "  YES"},
        {"\"-007\"", true, -7, -7.0, "-007"},
        {"\"0\"", false, 0, 0.0, "0"},
        {"\"no\"", false, 0, 0.0, "no"},
        {"\" 12abc\"", true, 12, 12.0, " 12abc"},
        {"[1]", false, 0, 0.0, std::nullopt},
        {"{\"@data\":\"AQI=\"}", false, 0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        writeSuite(std::string("{\"k\":") + c.stored + "}");
        auto d = UserDefaults::standard();
        EXPECT_EQ(d.boolean("k"), c.boolean) << c.stored;
        EXPECT_EQ(d.integer("k"), c.integer) << c.stored;
        EXPECT_EQ(d.number("k"), c.number) << c.stored;
        EXPECT_EQ(d.string("k"), c.string) << c.stored;
    }
    EXPECT_EQ(UserDefaults::standard().data("k"), (std::vector<uint8_t>{1, 2}));
}

TEST_F(UserFolders, suitesAreSeparateAndNamesChecked) {
    auto group = UserDefaults::suite("group.mereloft.pinloom");
    ASSERT_TRUE(group);
    group->setBoolean("k", true);
    EXPECT_TRUE(group->boolean("k"));
    EXPECT_FALSE(UserDefaults::standard().object("k"));
    for (const char* bad : {"", ".hidden", "../x", "a/b", "a b"}) EXPECT_FALSE(UserDefaults::suite(bad)) << bad;
}

TEST_F(UserFolders, damagedSuiteReadsEmptyAndIsKeptAsideOnWrite) {
    writeSuite("{\"k\": tru");
    auto d = UserDefaults::standard();
    EXPECT_FALSE(d.object("k"));
    d.setInteger("other", 5);
    EXPECT_EQ(d.integer("other"), 5);
    // The broken text must survive byte for byte beside the suite, since the write replaced the
    // suite's own file.
    EXPECT_EQ(readFileText(d.filePath() + ".corrupt"), "{\"k\": tru");
}

// A suite nested past the depth limit reads as damaged, so the next change sets it aside instead of
// printing it back (which recursed once per level and ran out of stack).
TEST_F(UserFolders, deeplyNestedSuiteReadsAsDamaged) {
    // nested(2) gives {"k":1,"deep":[[]]}. The enclosing object is a level too, so kMaxJsonDepth -
    // 1 arrays land exactly on the limit and kMaxJsonDepth arrays go one past it.
    auto nested = [](size_t depth) {
        return "{\"k\":1,\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    struct Case {
        size_t depth;  // of the array inside the suite's object
        bool kept;
    };
    for (const Case& c : {Case{kMaxJsonDepth - 1, true}, Case{kMaxJsonDepth, false}, Case{1'000'000, false}}) {
        SCOPED_TRACE(c.depth);
        auto d = UserDefaults::standard();
        // A copy set aside in the case before would spoil the exists check at the end of this one.
        fs::remove(d.filePath() + ".corrupt");
        writeSuite(nested(c.depth));
        // k stands outside the deep array, so reading 0 shows that the whole suite is dropped, not
        // just the deep value.
        EXPECT_EQ(d.integer("k"), c.kept ? 1 : 0);
        d.setInteger("after", 2);
        EXPECT_EQ(d.integer("after"), 2);
        EXPECT_EQ(d.integer("k"), c.kept ? 1 : 0);
        EXPECT_EQ(fs::exists(d.filePath() + ".corrupt"), !c.kept);
    }
}

// A change the suite could not read back is refused with the store unchanged, so later changes work.
TEST_F(UserFolders, changesThatCouldNotBeReadBackAreRefused) {
    auto d = UserDefaults::standard();
    d.setInteger("k", 1);
    const std::string before = readFileText(d.filePath());
    // Runs change, which must throw a PlatformError with errorNumber, then compares the whole file
    // with its earlier text, so a partly written change fails too.
    auto refused = [&](auto change, int errorNumber) {
        try {
            change();
            ADD_FAILURE() << "accepted";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.errorNumber(), errorNumber);
        }
        EXPECT_EQ(readFileText(d.filePath()), before);
    };
    // A lone byte e9 is not valid UTF-8; it is refused in a value and in a key alike.
    refused([&] { d.setString("s", "caf\xe9"); }, EILSEQ);
    refused([&] { d.setBoolean("caf\xe9", true); }, EILSEQ);
    // Bytes are stored as base64, four characters for three bytes, so the encoded text alone
    // passes the limit. With a limit of 100 this would be 78 bytes, which need 104 characters.
    refused([&] { d.setData("big", std::vector<uint8_t>(kMaxUserFileBytes / 4 * 3 + 3)); }, EFBIG);
    d.setInteger("later", 3);
    EXPECT_EQ(d.integer("later"), 3);
}

TEST_F(UserFolders, writersInSeveralThreadsKeepEveryKey) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            auto d = UserDefaults::standard();
            // Thread 2 writes k200 to k224, so no two threads share a key. They do share the file,
            // and a write based on an outdated copy would drop keys another thread had just added.
            for (int i = 0; i < 25; ++i) d.setInteger("k" + std::to_string(t * 100 + i), i);
        });
    for (auto& t : threads) t.join();
    auto d = UserDefaults::standard();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) EXPECT_EQ(d.integer("k" + std::to_string(t * 100 + i)), i);
}

TEST_F(UserFolders, changesAreAnnounced) {
    auto d = UserDefaults::suite("group.mereloft.pinloom");
    EXPECT_EQ(d->didChangeNotification(), "mereloft.pinloom.darwin.defaultsDidChange.group.mereloft.pinloom");
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    auto token = NotificationCenter::shared().observe(d->didChangeNotification(), [&] {
        std::lock_guard lock(mutex);
        ++calls;
        cv.notify_all();
    });
    d->setBoolean("k", false);
    // Locked only after the change, so a callback run inside setBoolean would not block on this
    // thread. The predicate also catches a call that came before the wait began.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, kPatience, [&] { return calls >= 1; }));
}

// Seeded random damage to a stored suite, deep nesting among it: every read stays defined and a
// write still succeeds and reads back.
TEST_F(UserFolders, mutatedSuiteFilesAreReadSafely) {
    // u is 2 to the 64th minus 1, above INT64_MAX, so the reads also meet an integer that int64_t
    // cannot hold.
    const std::string valid =
        R"({"b":true,"i":-3,"d":0.5,"s":"x","data":{"@data":"AAEC"},"list":[1,{"a":null}],"u":18446744073709551615})";
    // Writing a suite back printed it level by level, so the deepest written value is one that ran
    // that out of stack; reading never recursed, so the mutants need no such depth (and every read
    // copies the whole file, which is slow in the sanitizer build).
    const size_t depths[] = {kMaxJsonDepth - 2, kMaxJsonDepth + 1, 1'000};
    const size_t writtenDepths[] = {kMaxJsonDepth - 2, kMaxJsonDepth + 1, 150'000};
    // A well-formed deep value in place of one of the list's, so that most mutants still parse.
    auto nest = [](std::string& text, size_t depth, bool objects, size_t at) {
        // With depth 2 and arrays, [1,{"a":null}] becomes [[[0]],{"a":null}]. When an earlier edit
        // has broken or replaced the "[1,", the value goes in at the given position instead, held
        // to the end of the text.
        std::string deep;
        for (size_t i = 0; i < depth; ++i) deep += objects ? "{\"a\":" : "[";
        deep += "0" + std::string(depth, objects ? '}' : ']');
        const size_t one = text.find("[1,");
        if (one != std::string::npos) text.replace(one + 1, 1, deep);
        else text.insert(std::min(at, text.size()), deep);
    };
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round) {
        std::string text = valid;
        int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = random() % text.size();
            switch (random() % 4) {
                case 0: text[at] = static_cast<char>(random() % 256); break;
                case 1: text.erase(at, 1 + random() % 8); break;
                case 2: text.insert(at, 1, "{}[]\",:0e-@\\"[random() % 12]); break;
                default: nest(text, depths[random() % std::size(depths)], random() % 2, at);
            }
        }
        // Every tenth round writes over a well-formed suite that holds a deep value, each depth in turn.
        const bool writing = round % 10 == 0;
        if (writing) {
            // The random edits of this round are dropped. Rounds 0, 10 and 20 take the three
            // depths in order, and round 30 starts again with the first.
            text = valid;
            nest(text, writtenDepths[round / 10 % std::size(writtenDepths)], false, 0);
        }
        writeSuite(text);
        auto d = UserDefaults::standard();
        for (const char* key : {"b", "i", "d", "s", "data", "list", "u", "missing"}) {
            (void)d.object(key);
            (void)d.boolean(key);
            (void)d.integer(key);
            (void)d.number(key);
            (void)d.string(key);
            (void)d.data(key);
        }
        if (writing) {
            d.setInteger("written", round);
            ASSERT_EQ(d.integer("written"), round);
        }
    }
    // The last round, 299, only read, so this write lands on a mutated file.
    auto d = UserDefaults::standard();
    d.setBoolean("after", true);
    EXPECT_TRUE(d.boolean("after"));
}

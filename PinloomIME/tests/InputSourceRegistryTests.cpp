/*
 * Checks two pieces of stored state: the component file pinloom.xml under a registration root, and
 * a per-user JSON file of enabled and selected sources. A registry takes both paths, so the tests
 * point them into a temporary folder and let real file operations run there. Registration goes
 * through registerSystemInputSource, which decides who may register which bundle, then through the
 * registry, and is read back with registeredBundle. The user's choices go in by enable, select and
 * disable and come back from userSources, while the fuzz test calls parseUserInputSources
 * directly.
 */
#include "PinloomIME/imk/InputSourceRegistry.h"
#include "PinloomIME/tests/TextMutation.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>

using namespace pinloom;
using namespace pinloom::imk;

namespace {

// Counts registrations and answers with a chosen status instead of writing.
class CountingRegistry final : public InputSourceRegistry {
public:
    CountingRegistry(std::string root, std::string userFile, int status)
        : InputSourceRegistry(std::move(root), std::move(userFile)), status_(status) {}
    // The path is recorded before the status is looked at, so a refused call still counts as made.
    // Status 0 goes on to the real registration, which writes the component; -50 returns at once
    // and leaves no file.
    int registerInputSource(const std::string& bundlePath) override {
        calls.push_back(bundlePath);
        return status_ == 0 ? InputSourceRegistry::registerInputSource(bundlePath) : status_;
    }
    std::vector<std::string> calls;

private:
    int status_;
};

// The struct starts zeroed, so a path that cannot be read gives mode 0, which fails the
// comparisons with 0644, 0600 and 0700. The mask drops the file type bits: 0100644 becomes 0644.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

}  // namespace

TEST(InputSourceRegistry, onlyRootRegistersAndOnlyTheInstalledCopy) {
    pinloom::testing::TempDir dir;
    const std::string installRoot = dir.at("input-methods");
    const std::string installed = installRoot + "/PinloomIME.app";
    std::filesystem::create_directories(installed + "/Contents/MacOS");
    std::filesystem::create_directories(dir.path / "elsewhere/PinloomIME.app");

    struct Case {
        const char* what;
        std::string bundle;
        uid_t user;
        int registryStatus;
        int exitStatus;
        bool registryCalled;
        // Expected text on the error stream. The registry's refusal prints its status; the cases
        // turned away before the registry is called end with status 1 and no text.
        std::string message;
    };
    // Ends like the installed path but is not absolute, and is refused even for user 0.
    const std::string relative = "input-methods/PinloomIME.app";
    const std::vector<Case> cases{
        {"a normal user", installed, uid_t{1000}, 0, 1, false, ""},
        {"a bundle outside the install root", dir.at("elsewhere/PinloomIME.app"), 0, 0, 1, false, ""},
        {"a relative bundle path", relative, 0, 0, 1, false, ""},
        {"the registry refuses", installed, 0, -50, 1, true, "无法注册系统输入源（-50）。\n"},
        {"the installed copy, spelled loosely", installRoot + "/../input-methods/PinloomIME.app/", 0, 0, 0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The pointer difference is the case's index, giving components-0, components-1 and so on.
        // With a root of its own, a case cannot pass or fail on a pinloom.xml that an earlier one
        // wrote.
        const std::string root = dir.at(std::string("components-") + std::to_string(&c - cases.data()));
        CountingRegistry registry(root, dir.at("user.json"), c.registryStatus);
        std::ostringstream errors;
        EXPECT_EQ(registerSystemInputSource(c.bundle, installRoot, c.user, registry, errors), c.exitStatus);
        EXPECT_EQ(!registry.calls.empty(), c.registryCalled);
        EXPECT_EQ(errors.str(), c.message);
        if (c.exitStatus == 0) {
            // The loosely spelled case passes a path with ".." and a trailing slash, yet the
            // registry must receive the plain installed path, exactly once.
            EXPECT_EQ(registry.calls, std::vector<std::string>{installed});
            EXPECT_EQ(registry.registeredBundle(), installed);
            EXPECT_EQ(modeOf(root + "/pinloom.xml"), 0644u) << "the bus reads components as any user";
        } else {
            EXPECT_FALSE(std::filesystem::exists(root + "/pinloom.xml"));
        }
    }
}

TEST(InputSourceRegistry, registrationFailuresComeBackAsTheSystemsErrorNumber) {
    pinloom::testing::TempDir dir;
    // A regular file where a parent folder is needed makes the root impossible to create, even
    // when the tests run as root.
    std::ofstream(dir.at("not-a-folder")) << "x";
    InputSourceRegistry registry(dir.at("not-a-folder/components"), dir.at("user.json"));
    const std::string odd = dir.at("Odd &<Name>'s.app");
    std::filesystem::create_directories(odd);
    EXPECT_EQ(registry.registerInputSource(odd), ENOTDIR);
    // The root is still unusable here, so ENOENT rather than ENOTDIR shows that the bundle is
    // looked for before the root is touched.
    EXPECT_EQ(registry.registerInputSource(dir.at("missing.app")), ENOENT);

    // A path with spaces, quotes and XML's special characters stays one quoted word of the command
    // line and reads back as written.
    InputSourceRegistry good(dir.at("components"), dir.at("user.json"));
    EXPECT_EQ(good.registerInputSource(odd), 0);
    EXPECT_EQ(good.registeredBundle(), odd);
    std::ifstream in(dir.at("components/pinloom.xml"));
    const std::string component((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two escapings are layered. For the command line the apostrophe closes the quotes, appears
    // escaped by a backslash, and opens them again; for XML the ampersand and angle brackets of
    // the name become entities.
    EXPECT_NE(component.find("<exec>'" + dir.str() +
                             "/Odd &amp;&lt;Name&gt;'\\''s.app/Contents/MacOS/PinloomIME' --ibus</exec>"),
              std::string::npos)
        << component;
}

// Every writer of the component writes the same text for the same bundle, so a registration root
// already made is left alone: the user's own registration then succeeds without writing a folder
// only root may write.
TEST(InputSourceRegistry, theComponentNamesTheEngineAndARegistrationAlreadyMadeIsLeftAlone) {
    pinloom::testing::TempDir dir;
    const std::string bundle = dir.at("PinloomIME.app");
    std::filesystem::create_directories(bundle + "/Contents");
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
           "<string>1.4.3</string></dict></plist>";
    const std::string component = componentText(bundle);
    // The version must come from the Info.plist written above, and the icon path from the bundle
    // path passed in.
    for (const std::string& part : std::vector<std::string>{
             "<name>pinloom</name>", "<longname>珀键</longname>", "<language>zh</language>", "<layout>us</layout>",
             "<version>1.4.3</version>", "<symbol>", "<icon>" + bundle + "/Contents/Resources/pinloom.svg</icon>"})
        EXPECT_NE(component.find(part), std::string::npos) << part << "\n" << component;

    InputSourceRegistry registry(dir.at("components"), dir.at("user.json"));
    ASSERT_EQ(registry.registerInputSource(bundle), 0);
    struct stat before {};
    ASSERT_EQ(::stat(dir.at("components/pinloom.xml").c_str(), &before), 0);
    ASSERT_EQ(registry.registerInputSource(bundle + "/"), 0);
    struct stat after {};
    ASSERT_EQ(::stat(dir.at("components/pinloom.xml").c_str(), &after), 0);
    // Equal inode numbers mean the file was not swapped for a new one, although the second call
    // spelled the bundle with a trailing slash.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same registration again writes nothing";

    // Another bundle replaces it.
    std::filesystem::create_directories(dir.at("other/PinloomIME.app"));
    // This bundle is an empty folder without an Info.plist, and registering it still succeeds.
    ASSERT_EQ(registry.registerInputSource(dir.at("other/PinloomIME.app")), 0);
    EXPECT_EQ(registry.registeredBundle(), dir.at("other/PinloomIME.app"));
}

TEST(InputSourceRegistry, theUsersChoiceIsKeptPrivatelyAndSurvivesDamage) {
    pinloom::testing::TempDir dir;
    const std::string file = dir.at("config/pinloom/input-sources.json");
    InputSourceRegistry registry(dir.at("components"), file);
    EXPECT_EQ(registry.userSources(), UserInputSources{});
    EXPECT_EQ(registry.enable("org.example.latin"), 0);
    EXPECT_EQ(registry.select(InputSourceRegistry::inputSourceID), 0);
    EXPECT_EQ(registry.enable("org.example.latin"), 0);
    // Selecting a source also enables it, as this one was never enabled by a call of its own.
    // Enabling the Latin source twice leaves one entry, still in first place.
    EXPECT_EQ(registry.userSources(), (UserInputSources{{"org.example.latin", InputSourceRegistry::inputSourceID},
                                                        InputSourceRegistry::inputSourceID}));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir.at("config/pinloom")), 0700u);

    // Disabling the selected source clears the selection instead of moving it to the source that
    // remains.
    EXPECT_EQ(registry.disable(InputSourceRegistry::inputSourceID), 0);
    EXPECT_EQ(registry.userSources(), (UserInputSources{{"org.example.latin"}, std::nullopt}));
    EXPECT_EQ(registry.select(""), EINVAL);

    // One entry that is not a string voids the whole file; the valid "a" beside it is not kept.
    std::ofstream(file, std::ios::trunc) << "{\"enabled\": [\"a\", 7]}";
    EXPECT_EQ(registry.userSources(), UserInputSources{});
    std::ofstream(file, std::ios::trunc) << std::string(InputSourceRegistry::maxUserFileBytes + 1, ' ');
    EXPECT_EQ(registry.userSources(), UserInputSources{});
    // A selection that is not enabled is not a selection.
    std::ofstream(file, std::ios::trunc) << R"({"enabled": ["a", "a", "b"], "selected": "c"})";
    // The repeated "a" collapses to its first place, and the unusable selection is dropped without
    // losing the enabled list.
    EXPECT_EQ(registry.userSources(), (UserInputSources{{"a", "b"}, std::nullopt}));
}

TEST(InputSourceRegistryFuzz, mutatedUserFilesReadAsValidChoicesOrNone) {
    const std::string seed =
        R"({"enabled": ["mereloft.pinloom", "org.example.latin"], "selected": "mereloft.pinloom"})";
    const char specials[] = {'"', '[', ']', '{', '}', ',', ':', '\\', '\0', '\xFF', '\xE6'};
    // A fixed seed makes each run produce the same texts, so a failing round can be repeated.
    std::mt19937 random(2026);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = pinloom::testing::mutatedText(seed, specials, random);
        const UserInputSources sources = parseUserInputSources(text);
        for (size_t i = 0; i < sources.enabled.size(); ++i) {
            EXPECT_FALSE(sources.enabled[i].empty());
            EXPECT_LE(sources.enabled[i].size(), 256u);
            // Comparing each entry with those before it covers every pair once and proves the list
            // has no duplicates.
            for (size_t j = 0; j < i; ++j) EXPECT_NE(sources.enabled[i], sources.enabled[j]);
        }
        if (sources.selected) {
            EXPECT_NE(std::find(sources.enabled.begin(), sources.enabled.end(), *sources.selected),
                      sources.enabled.end());
        }
    }
    // Deep nesting is refused, not recursed into.
    EXPECT_EQ(parseUserInputSources(std::string(100000, '[')), UserInputSources{});
}

/*
 * Checks how engine packages are read from disk: the list of installed releases, the reading of a
 * single package, and the decision whether an installed program may keep running. The tests write
 * small information files into a temporary folder and call the functions directly, with no signing
 * and no processes. Most take one well-formed file from info() and spoil a single value, so a
 * refusal points to that value. The last test sends randomly damaged bytes through the same
 * readers.
 */
#include "PinloomInstaller/InstallerEngines.h"
#include "PinloomUpdates/release/MacUpdateInstallation.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace pinloom::installer {
namespace {

namespace fs = std::filesystem;

const std::string kRevision(64, 'a');

// The temporary stream is closed at the end of its statement, so the text is on disk before a
// reader opens the file. Binary mode keeps the fuzzed bytes as they are.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// `protocol` is inserted as raw XML, element included, so a caller can change the value's type and
// not just its number.
std::string info(std::string_view identifier, const std::string& version, const std::string& build,
                 const std::string& protocol = "<integer>2</integer>") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           std::string(identifier) +
           "</string>"
           "<key>CFBundleExecutable</key><string>PinloomEngine</string>"
           "<key>CFBundleShortVersionString</key><string>" +
           version +
           "</string>"
           "<key>CFBundleVersion</key><string>" +
           build +
           "</string>"
           "<key>PinloomEngineProtocol</key>" +
           protocol + "</dict></plist>\n";
}

struct Engines : ::testing::Test {
    testing::TempDir dir;
    fs::path root = dir.path / "engines";
    // The folder name is passed apart from version and build so that the two can disagree.
    void release(const std::string& folder, const std::string& version, const std::string& build) {
        write(root / kRevision / folder / "PinloomEngine.app/Contents/Info.plist",
              info(MacEnginePackage::bundleID, version, build));
    }
    std::vector<std::string> listed(const std::string& revision = kRevision) const {
        std::vector<std::string> names;
        for (const auto& p : installedEngines(revision, root.string())) names.push_back(p.release.displayVersion());
        return names;
    }
};

// Versions are compared as numbers: 1.10.0 comes before 1.9.0, although it sorts lower as text.
// Equal versions are ordered by build, 60 before 57.
TEST_F(Engines, installedReleasesComeNewestFirstAndOnlyUnderTheirOwnName) {
    release("1.4.0-build57", "1.4.0", "57");
    release("1.4.0-build60", "1.4.0", "60");
    release("1.10.0-build1", "1.10.0", "1");
    release("1.9.0-build99", "1.9.0", "99");
    release("1.4.0-build057", "1.4.0", "57");  // not the release's own name
    release("1.4.0-build59", "1.4.0", "58");  // the bundle says another build
    release("1.4-build5", "1.4", "5");  // an engine needs three numbers
    // The folder name fits the release, but the protocol is a string instead of an integer, which
    // keeps the engine off the list.
    write(root / kRevision / "1.5.0-build1/PinloomEngine.app/Contents/Info.plist",
          info(MacEnginePackage::bundleID, "1.5.0", "1", "<string>2</string>"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"1.10.0 (1)", "1.9.0 (99)", "1.4.0 (60)", "1.4.0 (57)"}));
    fs::create_directories(root / std::string(64, 'A'));
    EXPECT_TRUE(listed(std::string(64, 'A')).empty());
    // A revision of 63 letters, like the upper-case one above, gives an empty list rather than an
    // exception.
    EXPECT_TRUE(listed(std::string(63, 'a')).empty());
}

TEST_F(Engines, anEngineForANewerSystemIsRefusedWithItsOwnText) {
    const fs::path bundle = dir.path / "PinloomEngine.app";
    // Each call starts again from a fresh info() text, so the minimum of an earlier call doesn't
    // stay in the file.
    const auto withMinimum = [&](const std::string& minimum) {
        std::string text = info(MacEnginePackage::bundleID, "1.4.0", "57");
        write(bundle / "Contents/Info.plist",
              text.insert(text.find("</dict>"), "<key>LSMinimumSystemVersion</key><string>" + minimum + "</string>"));
    };
    withMinimum("99");
    // Kind and text are both checked, hence the explicit catch. FAIL() returns instead of
    // throwing, so the handler can't swallow it.
    try {
        readEnginePackage(bundle.string());
        FAIL() << "an engine for a newer system was read";
    } catch (const MacUpdateError& error) {
        EXPECT_EQ(error.kind(), MacUpdateError::Case::invalidBundle);
        EXPECT_EQ(std::string(error.what()), "安装包结构异常：输入引擎需要较新的 Linux");
    }
    withMinimum("2.0");
    EXPECT_EQ(readEnginePackage(bundle.string()).release, (MacEngineVersion{"1.4.0", 57}));
    // The three-number rule holds for reading a single package as well as for the list.
    write(bundle / "Contents/Info.plist", info(MacEnginePackage::bundleID, "1.4", "57"));
    EXPECT_THROW(readEnginePackage(bundle.string()), MacUpdateError);
}

TEST_F(Engines, onlyAnInstalledProgramWithASoundEngineMayKeepRunning) {
    // The host is fixed at 1.4.2 (57); only its revision and its engine's build vary. An engine
    // build other than 57 makes the bundle disagree with itself.
    const auto app = [&](const fs::path& bundle, const std::string& revision, const std::string& engineBuild) {
        write(bundle / "Contents/Info.plist", "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
                                                  std::string(MacUpdateInstallation::bundleID) +
                                                  "</string><key>CFBundleShortVersionString</key><string>1.4.2</string>"
                                                  "<key>CFBundleVersion</key><string>57</string></dict></plist>");
        write(bundle / "Contents/Resources/PinloomHostRevision", revision);
        write(bundle / "Contents/Helpers/PinloomEngine.app/Contents/Info.plist",
              info(MacEnginePackage::bundleID, "1.4.2", engineBuild));
    };
    const fs::path source = dir.path / "new/PinloomIME.app", installed = dir.path / "old/PinloomIME.app";
    // The source's revision ends in a newline and the installed one doesn't; the match below shows
    // that this difference doesn't count.
    app(source, kRevision + "\n", "99");  // the source's own engine does not matter
    app(installed, kRevision, "57");
    EXPECT_EQ(compatibleRevision(source.string(), installed.string()), kRevision);
    app(installed, kRevision, "58");
    EXPECT_EQ(compatibleRevision(source.string(), installed.string()), std::nullopt);
    app(installed, std::string(64, 'b'), "57");
    EXPECT_EQ(compatibleRevision(source.string(), installed.string()), std::nullopt);
    // One letter becomes a space while the length stays 30 + 1 + 33 = 64, so a check of the length
    // alone would let it pass.
    app(installed, kRevision.substr(0, 30) + " " + kRevision.substr(31), "57");
    EXPECT_EQ(compatibleRevision(source.string(), installed.string()), std::nullopt);
}

// Installed packages' information files come from outside: any bytes give a package or an error,
// never a crash.
TEST_F(Engines, InformationFileFuzzGivesAPackageOrAnError) {
    const std::string seed = info(MacEnginePackage::bundleID, "1.4.0", "57");
    const fs::path bundle = dir.path / "fuzz/PinloomEngine.app";
    // The fixed seed repeats the same 2000 inputs in each run, so a failure can be reproduced.
    std::mt19937 random(49);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = seed;
        const int edits = 1 + int(random() % 8);
        // An erase can leave nothing, and `random() % bytes.size()` would then divide by zero; the
        // second condition ends the edits first.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0: bytes[at] = char(random()); break;
                case 1: bytes.erase(at, 1 + random() % 16); break;
                // The set has nine characters, so the index never reaches the terminating null.
                default: bytes.insert(at, 1, "<>/\"&0-+."[random() % 9]); break;
            }
        }
        write(bundle / "Contents/Info.plist", bytes);
        try {
            const auto package = readEnginePackage(bundle.string());
            // An accepted package must still have a positive build, however the file was damaged.
            EXPECT_GT(package.release.build, 0);
        } catch (const std::exception&) {}
        // Up to 80 bytes allow a text longer than the 64 of a revision. The call below stands
        // outside the try block, so an exception from hostRevision would fail the test.
        write(bundle / "Contents/Resources/PinloomHostRevision", bytes.substr(0, 80));
        hostRevision(bundle.string());
    }
}

}  // namespace
}  // namespace pinloom::installer

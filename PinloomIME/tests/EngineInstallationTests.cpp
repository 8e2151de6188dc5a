/*
 * Checks how engine packages are found, read and verified, using real folders under the temporary
 * directory. The fixture lays out a host bundle with an embedded engine and an initially absent
 * folder of installed engines; each test then adds or rewrites information files and asks
 * BundleEngineInstallation, readEnginePackage or SignedEngineCheck about them. Control goes from
 * listing, which judges folder names and information files, to the signature check, which judges
 * contents. The last test feeds randomly damaged files to the readers. Nothing here starts an
 * engine program.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "PinloomIME/app/ProcessEntry.h"
#include "PinloomUpdates/release/EngineInstallation.h"
#include "platform/SystemInfo.h"

using namespace pinloom;
namespace fs = std::filesystem;

namespace {

// `protocol` is a whole XML element and not a bare value, so a test can give the key the wrong
// type, such as a string where an integer is expected.
std::string infoPlist(const std::string& identifier, const std::string& executable, const std::string& version,
                      const std::string& build, const std::string& protocol = "<integer>2</integer>") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           identifier +
           "</string>"
           "<key>CFBundleExecutable</key><string>" +
           executable +
           "</string>"
           "<key>CFBundleShortVersionString</key><string>" +
           version +
           "</string>"
           "<key>CFBundleVersion</key><string>" +
           build +
           "</string>"
           "<key>PinloomEngineProtocol</key>" +
           protocol + "</dict></plist>\n";
}

std::string engineInfo(const std::string& version, const std::string& build, const std::string& extra = "") {
    std::string text = infoPlist("mereloft.pinloom.macengine", "PinloomEngine", version, build);
    // `extra` goes in front of the closing tag and so becomes further keys of the single top-level
    // dictionary.
    return text.insert(text.find("</dict>"), extra);
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so a reader called
    // next sees the complete text. An existing file is replaced.
    std::ofstream(path) << text;
}

class Layout : public ::testing::Test {
protected:
    Layout() {
        // The process id keeps test processes that run side by side apart; removing the folder
        // first clears what an aborted process with the same id may have left.
        root = fs::temp_directory_path() / ("pinloom-install-" + std::to_string(getpid()));
        fs::remove_all(root);
        bundle = root / "PinloomIME.app";
        engines = root / "engines";
        write(bundle / "Contents/Info.plist", infoPlist("mereloft.inputmethod.pinloom", "PinloomIME", "1.4.0", "57"));
        // The embedded engine has the host's version and build, so a test that changes nothing
        // finds it accepted.
        write(bundle / "Contents/Helpers/PinloomEngine.app/Contents/Info.plist", engineInfo("1.4.0", "57"));
    }
    ~Layout() override { fs::remove_all(root); }
    // The folder name and the release inside are given separately, so that a test can make them
    // disagree.
    void install(const std::string& folder, const std::string& version, const std::string& build) {
        write(engines / revision / folder / "PinloomEngine.app/Contents/Info.plist", engineInfo(version, build));
    }

    fs::path root, bundle, engines;
    // A well-formed revision of 64 lowercase hex digits. It ends in a letter because a test needs
    // a digit whose case can be changed.
    const std::string revision = std::string(63, '0') + "f";
};

}  // namespace

TEST_F(Layout, installedEnginesAreTheWellNamedPackagesOfTheRevisionNewestFirst) {
    install("1.4.0-build57", "1.4.0", "57");
    install("1.4.0-build60", "1.4.0", "60");
    install("1.10.0-build1", "1.10.0", "1");
    install("1.9.0-build99", "1.9.0", "99");
    // The number reads as 57 and matches the file inside, but the folder is not spelled as that
    // release is: the leading zero alone rules it out.
    install("1.4.0-build057", "1.4.0", "57");  // misnamed
    install("1.4.0-build58", "1.4.0", "59");  // names another release
    // Its release, 2.0.0, would lead the list if the folder name were not judged.
    install(".install.ab12cd34", "2.0.0", "1");
    // Name and release agree here; the foreign bundle identifier is the one thing wrong.
    write(engines / revision / "3.0.0-build1/PinloomEngine.app/Contents/Info.plist",
          infoPlist("someone.else", "PinloomEngine", "3.0.0", "1"));
    const BundleEngineInstallation installation(bundle.string(), engines.string());
    std::vector<std::string> found;
    for (const auto& package : installation.installedEngines(revision))
        found.push_back(fs::path(package.url).parent_path().filename().string());
    // Versions compare number by number, so 1.10.0 precedes 1.9.0, which comparison as text would
    // reverse. The build decides between equal versions alone: 1.10.0 build 1 still beats 1.9.0
    // build 99, while build 60 beats 57 within 1.4.0.
    EXPECT_EQ(found, (std::vector<std::string>{"1.10.0-build1", "1.9.0-build99", "1.4.0-build60", "1.4.0-build57"}));
    std::string upper = revision;
    upper.back() = 'F';
    EXPECT_TRUE(installation.installedEngines(upper).empty());
    EXPECT_TRUE(installation.installedEngines(revision.substr(1)).empty());
}

TEST_F(Layout, hostRevisionIsSixtyFourLowercaseHexDigitsAfterTrimming) {
    // One object serves all the cases, so hostRevision() has to read the file at each call; a
    // remembered first answer would fail the later rows.
    const BundleEngineInstallation installation(bundle.string(), engines.string());
    EXPECT_EQ(installation.hostRevision(), std::nullopt);
    const std::string file = (bundle / "Contents/Resources/PinloomHostRevision").string();
    // Blanks go from the ends alone: a space in place of the digit at index 30 keeps the length at
    // 64 and is still refused. Capitals are refused too, as is a 65th digit.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {revision + "\n", revision},
        {"  " + revision + " \r\n", revision},
        {revision.substr(0, 30) + " " + revision.substr(31), std::nullopt},
        {std::string(64, 'A'), std::nullopt},
        {revision + "0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        write(file, text);
        EXPECT_EQ(installation.hostRevision(), expected) << text;
    }
}

TEST_F(Layout, theEmbeddedEngineMustBeOfTheHostsOwnRelease) {
    const BundleEngineInstallation installation(bundle.string(), engines.string());
    const auto embedded = installation.embedded();
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->release, (MacEngineVersion{"1.4.0", 57}));
    // The host stays at build 57, so an engine of build 58 is refused although its version
    // matches.
    write(bundle / "Contents/Helpers/PinloomEngine.app/Contents/Info.plist", engineInfo("1.4.0", "58"));
    EXPECT_FALSE(installation.embedded());
    // The release matches again; what differs is the protocol number, written as a string.
    write(bundle / "Contents/Helpers/PinloomEngine.app/Contents/Info.plist",
          infoPlist("mereloft.pinloom.macengine", "PinloomEngine", "1.4.0", "57", "<string>2</string>"));
    EXPECT_FALSE(installation.embedded());
}

// The runtime reads engine bundles as the installer does: an engine needs three version numbers and
// a system at least as new as the minimum it states.
TEST_F(Layout, anEngineNeedsThreeVersionNumbersAndASystemAsNewAsItsMinimum) {
    // Lies outside the bundle and the engines folder: readEnginePackage() judges the package's own
    // file, not the name of the folder around it.
    const fs::path package = root / "read/PinloomEngine.app";
    const std::string minimum = "<key>LSMinimumSystemVersion</key>";
    // The build must be above 0. A minimum equal to the running system passes, so the comparison
    // is inclusive. A minimum that is no version, or no string, is ignored: the integer 99 passes
    // where the string "99" is refused. That refusal assumes a running system below 99.
    const std::pair<std::string, bool> cases[] = {
        {engineInfo("1.4.0", "57"), true},
        {engineInfo("1.4", "57"), false},
        {engineInfo("1.4.0.1", "57"), false},
        {engineInfo("1.4.0", "0"), false},
        {engineInfo("1.4.0", "57", minimum + "<string>1.0</string>"), true},
        {engineInfo("1.4.0", "57", minimum + "<string>" + platform::systemVersion() + "</string>"), true},
        {engineInfo("1.4.0", "57", minimum + "<string>99</string>"), false},
        {engineInfo("1.4.0", "57", minimum + "<string>not a version</string>"), true},
        {engineInfo("1.4.0", "57", minimum + "<integer>99</integer>"), true},
    };
    for (const auto& [text, accepted] : cases) {
        write(package / "Contents/Info.plist", text);
        EXPECT_EQ(readEnginePackage(package.string()).has_value(), accepted) << text;
    }
}

// Engine selection keeps the newest installed package whose release signature is valid; the others
// are refused before their program could run.
TEST_F(Layout, signedEngineCheckRunsOnlySignedInstalledPackages) {
    namespace codesign = platform::codesign;
    const auto key = codesign::generatePrivateKey();
    const codesign::TrustRoots roots{{codesign::publicKeyOf(key)}};
    // Call it after install(). The program is written before signing because the signature covers
    // its bytes, as the altered 1.4.4 package shows.
    const auto sign = [&](const std::string& folder, const codesign::PrivateKey& with) {
        const fs::path package = engines / revision / folder / "PinloomEngine.app";
        write(package / "Contents/MacOS/PinloomEngine", "engine " + folder);
        codesign::signBundle(package.string(), std::string(MacEnginePackage::bundleID), "ZZ0TEAM0ID", with, false);
    };
    install("1.4.1-build58", "1.4.1", "58");
    sign("1.4.1-build58", key);
    install("1.4.2-build59", "1.4.2", "59");  // unsigned
    install("1.4.3-build60", "1.4.3", "60");
    sign("1.4.3-build60", codesign::generatePrivateKey());  // by a root this build does not trust
    install("1.4.4-build61", "1.4.4", "61");
    sign("1.4.4-build61", key);
    write(engines / revision / "1.4.4-build61/PinloomEngine.app/Contents/MacOS/PinloomEngine", "tampered");

    const BundleEngineInstallation installation(bundle.string(), engines.string());
    const auto embedded = installation.embedded();
    ASSERT_TRUE(embedded);
    const SignedEngineCheck check(embedded->url, roots);
    std::vector<std::string> runnable;
    // Listing does not look at signatures, so all four packages arrive here, newest first. 1.4.4,
    // 1.4.3 and 1.4.2 throw in turn, which leaves 1.4.1.
    for (const auto& package : installation.installedEngines(revision)) {
        try {
            check.verify(package, std::string(MacEnginePackage::bundleID));
            runnable.push_back(package.release.version);
        } catch (const EngineSignatureError&) {}
    }
    EXPECT_EQ(runnable, std::vector<std::string>{"1.4.1"});
    // The embedded engine carries no signature in this layout. It passes because the check was
    // built with its location; the identifier must still match, and without that location the same
    // package is refused.
    EXPECT_NO_THROW(check.verify(*embedded, std::string(MacEnginePackage::bundleID)));
    EXPECT_THROW(check.verify(*embedded, "someone.else"), EngineSignatureError);
    EXPECT_THROW(SignedEngineCheck(std::nullopt, roots).verify(*embedded, std::string(MacEnginePackage::bundleID)),
                 EngineSignatureError);
}

// The information files of installed packages and of the bundle come from outside this process: any
// bytes give a package, a default or nothing, never a crash.
TEST_F(Layout, InformationFileFuzzReadsDamagedFilesAsAbsent) {
    const std::string seed = engineInfo("1.4.0", "57");
    // A fixed seed makes the same build damage the files in the same way on each run, so a failing
    // round can be repeated.
    std::mt19937 random(20261231);
    const fs::path file = root / "fuzz/PinloomEngine.app/Contents/Info.plist";
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = seed;
        const int edits = 1 + int(random() % 8);
        for (int i = 0; i < edits; ++i) {
            const size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0: bytes[at] = char(random() % 256); break;
                // erase() stops at the end of the text, so a count reaching past it is harmless.
                case 1: bytes.erase(at, 1 + random() % 16); break;
                default: bytes.insert(at, std::string(1 + random() % 4, char(random() % 256))); break;
            }
            // Keeps the text non-empty, since the next edit takes a remainder by its size.
            if (bytes.empty()) bytes = "x";
        }
        // Every seventh round, from round 0, puts the header of a binary property list before half
        // of the damaged text, so that a reader which goes by the header meets nonsense behind it.
        if (round % 7 == 0) bytes = "bplist00" + bytes.substr(0, bytes.size() / 2);
        write(file, bytes);
        const auto package = readEnginePackage((root / "fuzz/PinloomEngine.app").string());
        if (package) {
            // Damage may still leave a readable package, but it must keep the rule that builds
            // start at 1.
            EXPECT_GT(package->release.build, 0);
        }
        // The result does not matter; the call has to return.
        readInputMethodBundleInfo((root / "fuzz/PinloomEngine.app").string());
    }
}

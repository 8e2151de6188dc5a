/*
 * Signs small bundles in a temporary folder, changes them and checks which status the verifier
 * gives. The fixture builds an outer bundle around a nested one, signs both with a fresh key and
 * trusts that key alone, so a refusal can be traced to the change a test made. Further tests check
 * that requirements and manifests read back as they were written, feed the manifest reader mutated
 * text, and look up the running program's image. When the build provides the command line tool,
 * its exit statuses are tested as well, against the roots built into it.
 */
#include "platform/codesign/CodeSignature.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>

namespace pinloom::platform::codesign {
namespace {

namespace fs = std::filesystem;

// Replaces the whole file. The temporary stream is closed at the end of its statement, before the
// mode is set; setting it explicitly makes the executable bit independent of the umask.
void write(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// Stream-buffer iterators copy each byte as it is, without skipping white space. A file that can't
// be opened reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The identifier and team here are also what the fixture signs with, so a test can break one of
// them and leave the rest matching.
const Requirement kRequirement{"mereloft.test.app", "ZZ0TEAM0ID", std::string(releaseMarker)};

// A bundle with a program, a resource, a link inside it and a nested bundle, signed by one key.
struct Signed : ::testing::Test {
    // The order of these members matters: `roots` is made from `key` and `bundle` from `dir`, and
    // members are initialised in the order they are declared.
    testing::TempDir dir;
    PrivateKey key = generatePrivateKey();
    TrustRoots roots{{publicKeyOf(key)}};
    fs::path bundle = dir.path / "Test.app";

    // Also called directly by everyChangeIsRefused to build a bundle anew. The bundle must not
    // exist then, since creating the link fails when its name is taken.
    void SetUp() override {
        write(bundle / "Contents/Info.plist", "<plist/>");
        write(bundle / "Contents/MacOS/Test", "#!/bin/sh\n", true);
        write(bundle / "Contents/Resources/words.txt", "词 语\n");
        fs::create_symlink("words.txt", bundle / "Contents/Resources/alias.txt");
        write(bundle / "Contents/Helpers/Inner.app/Contents/MacOS/Inner", "inner", true);
        // The nested bundle is signed first because the outer manifest records the digest of the
        // inner one's manifest; signing it afterwards would break the outer signature.
        signBundle((bundle / "Contents/Helpers/Inner.app").string(), "mereloft.test.inner", "ZZ0TEAM0ID", key, false);
        // The last argument adds the ticket that a notarized check asks for; the inner bundle is
        // signed without one.
        signBundle(bundle.string(), kRequirement.identifier, kRequirement.team, key, true);
    }

    // Message of the latest refusal, printed when an expectation fails.
    std::string last;
    // Turns the verifier's exception into a value that can be compared. Status{0} stands for an
    // accepted bundle.
    Status statusOf(const TrustRoots& with, bool notarized = false) {
        try {
            verifyBundle(bundle.string(), kRequirement, with, notarized);
        } catch (const CodeSignError& error) {
            last = error.what();
            return error.status();
        }
        return Status{0};
    }
};

TEST_F(Signed, validBundleAndItsTicketPass) {
    EXPECT_EQ(statusOf(roots, true), Status{0}) << last;
    // Asserted before use because the lines below dereference it.
    const auto manifest = signedManifest(bundle.string(), roots);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->identifier, kRequirement.identifier);
    // Nested bundles appear once, by their manifest's digest, not file by file.
    EXPECT_EQ(std::count_if(manifest->entries.begin(), manifest->entries.end(),
                            [](const ManifestEntry& e) { return e.path.find("Inner.app/") != std::string::npos; }),
              0);
}

TEST_F(Signed, everyChangeIsRefused) {
    struct Case {
        const char* name;
        std::function<void(Signed&)> change;
        Status expected;
    };
    // The inputs are chosen so that one check has to catch each. 语 and 话 differ in one byte of
    // UTF-8 (E8 AF AD against E8 AF 9D), so the file keeps its size and its content must be
    // compared. From Contents/Resources, "../../../outside" climbs to Contents, then the bundle,
    // then the folder that holds it. Mode 04755 keeps the ordinary 0755 bits, so the set-ID bit
    // alone is what differs.
    const std::vector<Case> cases = {
        {"one byte changed", [](Signed& t) { write(t.bundle / "Contents/Resources/words.txt", "词 话\n"); },
         Status::fileModified},
        {"executable bit dropped",
         [](Signed& t) { fs::permissions(t.bundle / "Contents/MacOS/Test", fs::perms(0644)); }, Status::fileModified},
        {"file added", [](Signed& t) { write(t.bundle / "Contents/Resources/extra.txt", "x"); }, Status::fileAdded},
        {"file removed", [](Signed& t) { fs::remove(t.bundle / "Contents/Info.plist"); }, Status::fileMissing},
        {"nested bundle broken",
         [](Signed& t) { write(t.bundle / "Contents/Helpers/Inner.app/Contents/MacOS/Inner", "evil", true); },
         Status::nestedInvalid},
        {"link escaping planted",
         [](Signed& t) { fs::create_symlink("../../../outside", t.bundle / "Contents/Resources/escape"); },
         Status::linkOutside},
        {"absolute link planted",
         [](Signed& t) { fs::create_symlink("/etc/passwd", t.bundle / "Contents/Resources/words2.txt"); },
         Status::linkOutside},
        {"link retargeted",
         [](Signed& t) {
             // The new target, Contents/Info.plist, is still inside the bundle, so the link is
             // refused for differing from the signed one and not for where it leads.
             fs::remove(t.bundle / "Contents/Resources/alias.txt");
             fs::create_symlink("../Info.plist", t.bundle / "Contents/Resources/alias.txt");
         },
         Status::fileModified},
        {"unsigned", [](Signed& t) { fs::remove_all(t.bundle / "Contents/_CodeSignature"); }, Status::unsigned_},
        {"signature folder behind a link",
         [](Signed& t) {
             // The signature's files are moved unchanged and stay reachable, so the link in their
             // path is the one reason to refuse.
             fs::rename(t.bundle / "Contents/_CodeSignature", t.dir.path / "sig");
             fs::create_directory_symlink(t.dir.path / "sig", t.bundle / "Contents/_CodeSignature");
         },
         Status::unsigned_},
        {"file beside the signature", [](Signed& t) { write(t.bundle / "Contents/_CodeSignature/extra", ""); },
         Status::fileAdded},
        {"manifest edited",
         [](Signed& t) {
             const auto path = t.bundle / "Contents/_CodeSignature/CodeResources";
             auto text = read(path);
             // Both texts are 15 characters long and the manifest stays well formed. It therefore
             // passes the reader and fails at the signature, not as a malformed manifest.
             text.replace(text.find("team ZZ0TEAM0ID"), 15, "team ZZ0TEAM0IE");
             write(path, text);
         },
         Status::signatureInvalid},
        {"set-ID program", [](Signed& t) { ::chmod((t.bundle / "Contents/MacOS/Test").c_str(), 04755); },
         Status::unsupportedEntry},
        {"empty folder added", [](Signed& t) { fs::create_directories(t.bundle / "Contents/Resources/empty/inner"); },
         Status::fileAdded},
        // A pipe where a file belongs is refused at once instead of holding the checker (and the
        // root script that runs it) forever.
        {"pipe in place of a file",
         [](Signed& t) {
             // mkfifo fails on a name that exists, so the file goes first.
             fs::remove(t.bundle / "Contents/Resources/words.txt");
             ::mkfifo((t.bundle / "Contents/Resources/words.txt").c_str(), 0644);
         },
         Status::unsupportedEntry},
        {"pipe in place of the manifest",
         [](Signed& t) {
             const auto path = t.bundle / "Contents/_CodeSignature/CodeResources";
             fs::remove(path);
             ::mkfifo(path.c_str(), 0644);
         },
         Status::unsigned_},
    };
    for (const auto& c : cases) {
        // Files planted by the previous case would survive a mere rewrite, hence the removal of
        // the whole bundle.
        fs::remove_all(bundle);  // a freshly signed bundle for each case
        SetUp();
        // Accepting the untouched bundle first shows that the refusal below comes from the change.
        ASSERT_EQ(statusOf(roots), Status{0}) << c.name;
        c.change(*this);
        EXPECT_EQ(statusOf(roots), c.expected) << c.name;
    }
}

TEST_F(Signed, untrustedRootWrongIdentifierAndMissingTicketAreRefused) {
    // A root made from a fresh key: the signature is sound but was made by somebody else.
    const TrustRoots other{{publicKeyOf(generatePrivateKey())}};
    EXPECT_EQ(statusOf(other), Status::signatureInvalid);
    // An empty list of roots trusts nobody; it must not be read as "no restriction".
    EXPECT_EQ(statusOf(TrustRoots{}), Status::signatureInvalid);
    // Signing again replaces the earlier signature along with its ticket. The bundle still passes
    // an ordinary check and fails once a ticket is asked for.
    signBundle(bundle.string(), kRequirement.identifier, kRequirement.team, key, false);
    EXPECT_EQ(statusOf(roots), Status{0});
    EXPECT_EQ(statusOf(roots, true), Status::notNotarized);
    // From here one field at a time departs from the requirement, so each status can have only one
    // cause.
    signBundle(bundle.string(), "mereloft.test.other", kRequirement.team, key, false);
    EXPECT_EQ(statusOf(roots), Status::identifierMismatch);
    signBundle(bundle.string(), kRequirement.identifier, "OTHERTEAM", key, false);
    EXPECT_EQ(statusOf(roots), Status::teamMismatch);
}

TEST_F(Signed, signingRefusesLinksLeavingTheBundle) {
    fs::create_symlink("/tmp", bundle / "Contents/Resources/tmp");
    EXPECT_THROW(signBundle(bundle.string(), kRequirement.identifier, kRequirement.team, key, false), CodeSignError);
    // Removed so that the next refusal can't be owed to this link.
    fs::remove(bundle / "Contents/Resources/tmp");
    // Judged together, as the file system follows them: "Contents/up" is the bundle itself, so
    // "Contents/up2" is the folder above it.
    fs::create_symlink("..", bundle / "Contents/up");
    fs::create_symlink("up/..", bundle / "Contents/up2");
    // Shortening "up/.." as text would give Contents, which is inside. Followed step by step, "up"
    // leads to Test.app and ".." from there to the temporary folder, which is outside.
    EXPECT_THROW(signBundle(bundle.string(), kRequirement.identifier, kRequirement.team, key, false), CodeSignError);
    fs::remove(bundle / "Contents/up2");
    // Through "up" this reaches Contents/Info.plist, so a link that passes through another link is
    // fine as long as it ends inside.
    fs::create_symlink("up/Contents/Info.plist", bundle / "Contents/up2");
    EXPECT_NO_THROW(signBundle(bundle.string(), kRequirement.identifier, kRequirement.team, key, false));
    EXPECT_EQ(statusOf(roots), Status{0}) << last;
    // A signed empty folder is part of the bundle; taking it away is a change.
    fs::create_directories(bundle / "Contents/Empty");
    // The new folder has to be signed in first; until then it would count as added.
    signBundle(bundle.string(), kRequirement.identifier, kRequirement.team, key, false);
    EXPECT_EQ(statusOf(roots), Status{0}) << last;
    fs::remove(bundle / "Contents/Empty");
    EXPECT_EQ(statusOf(roots), Status::fileMissing);
    // The pairs are a link's path and its target: a leads to b and b back to a, so following them
    // must stop without an answer.
    EXPECT_FALSE(linksResolveInside({{"a", "b"}, {"b", "a"}})) << "a loop resolves nowhere";
    // A bundle reached through a link is not judged: the link could be turned elsewhere after the check.
    fs::create_symlink(bundle, dir.path / "Link.app");
    EXPECT_THROW(verifyBundle((dir.path / "Link.app").string(), kRequirement, roots), CodeSignError);
}

TEST(Requirement, readsOnlyTheSystemsOwnForm) {
    const std::string text = kRequirement.text();
    EXPECT_EQ(text,
              "anchor apple generic and identifier \"mereloft.test.app\" and certificate leaf[subject.OU] = "
              "\"ZZ0TEAM0ID\" and certificate leaf[field.1.2.840.113635.100.6.1.13] exists");
    // Reading the text gives back an equal requirement, so nothing is lost between the two forms.
    EXPECT_EQ(Requirement::parse(text), kRequirement);
    // Near misses of the valid text: empty, a space at the end, the first letter gone, the opening
    // clause alone, the last 7 characters (" exists") cut off, and an empty identifier.
    for (std::string bad : {std::string(""), text + " ", text.substr(1), std::string("anchor apple generic"),
                            text.substr(0, text.size() - 7),
                            std::string("anchor apple generic and identifier \"\" and "
                                        "certificate leaf[subject.OU] = \"T\" and "
                                        "certificate leaf[field.1] exists")})
        EXPECT_FALSE(Requirement::parse(bad)) << bad;
}

TEST(CodeSignatureFuzz, mutatedManifestsNeverCrashTheReader) {
    Manifest manifest{"mereloft.test.app", "ZZ0TEAM0ID", std::string(releaseMarker), {}};
    // One entry of each of four kinds. The link has spaces in both its path and its target, so the
    // encoding has to keep the two apart.
    manifest.entries = {{ManifestEntry::Kind::file, "Contents/Info.plist", std::string(64, 'a')},
                        {ManifestEntry::Kind::executable, "Contents/MacOS/Test", std::string(64, 'b')},
                        {ManifestEntry::Kind::link, "Contents/Resources/a b", "c d"},
                        {ManifestEntry::Kind::nested, "Contents/Resources/x.app", std::string(64, 'c')}};
    const std::string valid = manifest.encoded();
    // Checked in both directions before mutating: the text encodes back to itself, and the parsed
    // manifest equals the one built here.
    ASSERT_EQ(Manifest::parse(valid).encoded(), valid);
    ASSERT_EQ(Manifest::parse(valid), manifest);
    // The fixed seed gives the same mutations in every run, so a failing round can be repeated.
    std::mt19937 random(48);
    const std::string alphabet = "abcdef0123456789 ./\n\r\0-_:";
    for (int round = 0; round < 20000; ++round) {
        std::string text = valid;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, where inserting appends while erasing and
            // overwriting are skipped. The + 1 also keeps the divisor above zero if earlier edits
            // emptied the text.
            const size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
                case 0: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                case 1:
                    // Takes out 1 to 8 characters, or fewer when the text ends sooner.
                    if (at < text.size()) text.erase(at, 1 + random() % 8);
                    break;
                default:
                    if (at < text.size()) text[at] = static_cast<char>(random() % 256);
                    break;
            }
        }
        try {
            const Manifest read = Manifest::parse(text);
            // Whatever is accepted reads back the same and lists only paths inside a bundle.
            EXPECT_EQ(Manifest::parse(read.encoded()), read);
            for (const auto& entry : read.entries) {
                EXPECT_NE(entry.path.front(), '/');
                // The added slashes let one search find ".." as a first, middle or last component:
                // "a/.." becomes "/a/../". A name such as "a..b" doesn't match.
                EXPECT_EQ(("/" + entry.path + "/").find("/../"), std::string::npos) << entry.path;
            }
        } catch (const CodeSignError& error) {
            // Refusing is fine, but for this reason only; an exception of another type would
            // escape and fail the test.
            EXPECT_EQ(error.status(), Status::malformedManifest);
        }
    }
}

TEST(ProcessImage, digestIsTheRunningProgram) {
    const auto path = processImagePath(::getpid());
    ASSERT_TRUE(path);
    // Opening the file shows that the path names something readable, not just that a string came
    // back.
    const int fd = ::open(path->c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(processImageDigest(::getpid()));
    // Neither 0 nor -1 is the ID of a process to look up, so the answer is empty instead of an
    // exception.
    EXPECT_FALSE(processImagePath(0));
    EXPECT_FALSE(processImageDigest(-1));
}

#ifdef PINLOOM_CODESIGN_TOOL_PATH
// The tool trusts only the roots built into it: in a development build, the build's own key.
TEST(CodesignTool, verifyExitsZeroOnlyForATrustedSignature) {
    testing::TempDir dir;
    const fs::path bundle = dir.path / "Tool.app";
    write(bundle / "Contents/MacOS/Tool", "x", true);
    const std::string tool = PINLOOM_CODESIGN_TOOL_PATH;
    // Runs the tool with these arguments and returns its exit status. If no status arrives in time
    // the result is -1, which none of the expectations below accept.
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), tool);
        testing::Child child(args);
        return child.wait(testing::kPatience).value_or(-1);
    };
    const std::string requirement =
        "-R=" +
        Requirement{"mereloft.test.tool", std::string(builtInTeamIdentifier()), std::string(releaseMarker)}.text();
    EXPECT_EQ(run({"verify", bundle.string()}), 1) << "unsigned";
    const std::string ownKey = dir.at("own.pem");
    ASSERT_EQ(run({"keygen", ownKey}), 0);
    // Nobody but the owner may read or write the new key file.
    EXPECT_EQ(fs::status(ownKey).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // No --team is given, so the tool signs with its default team; the requirement built above
    // must name the same one for the later check to pass.
    ASSERT_EQ(run({"sign", "--key", ownKey, "--identifier", "mereloft.test.tool", bundle.string()}), 0);
    EXPECT_EQ(run({"verify", bundle.string()}), 1) << "signed by a key the build does not trust";
    const std::string developmentKey = PINLOOM_DEVELOPMENT_KEY_PATH;
    // Skipping returns from the test here. The checks above have run by then; those below need a
    // key that the tool's built-in roots accept.
    if (developmentKey.empty()) GTEST_SKIP() << "this build makes no development key";
    ASSERT_EQ(run({"sign", "--key", developmentKey, "--identifier", "mereloft.test.tool", bundle.string()}), 0);
    EXPECT_EQ(run({"verify", "--deep", "--strict", requirement, bundle.string()}), 0);
    // A requirement that can't be read is a usage error (2), even though the bundle itself would
    // pass.
    EXPECT_EQ(run({"verify", "-R=anchor apple generic", bundle.string()}), 2);
    // Swaps the identifier inside the requirement: the text up to "tool", then `other"`, then the
    // rest after the 5 characters of `tool"`. The result still parses but asks for
    // mereloft.test.other, so the status is 1 and not 2.
    EXPECT_EQ(run({"verify",
                   requirement.substr(0, requirement.find("tool")) + "other\"" +
                       requirement.substr(requirement.find("tool") + 5),
                   bundle.string()}),
              1)
        << "another identifier";
    // "y" replaces "x": size and mode stay the same, and only the content gives the change away.
    write(bundle / "Contents/MacOS/Tool", "y", true);
    EXPECT_EQ(run({"verify", bundle.string()}), 1) << "tampered";
    EXPECT_EQ(run({"frobnicate"}), 2);
}
#endif

}  // namespace
}  // namespace pinloom::platform::codesign

/*
 * These tests pin down which update feeds are accepted, how versions are ordered, when a check is
 * due, what the error texts say and how a downloaded file is verified. Feed tests start from one
 * valid JSON object, change it, turn it into bytes and pass it to `validated`; rejections go
 * through a helper that reduces the outcome to an error kind. The checksum tests share a fixture
 * that gives each test its own temporary folder. A final randomized test repeats the feed path on
 * damaged text and requires each accepted release to survive encoding and validation again.
 */
#include "PinloomUpdates/release/MacUpdateChecksum.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/PlatformError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <random>

namespace pinloom {
namespace {

using nlohmann::json;

// The address repeats the version and build, so a test that changes either field alone also breaks
// the match with `downloadURL`.
json goodFeed() {
    return {{"schemaVersion", 1},
            {"version", "1.4.2"},
            {"build", 57},
            {"minimumOSVersion", "14.0"},
            {"downloadURL", "https://" + std::string(kUpdateDownloadHost) +
                                "/releases/pinloom/v1.4.2-build57/PinloomIME-1.4.2-macos-universal.zip"},
            {"sha256", std::string(64, 'a')},
            {"size", 12582912},
            {"notarized", true}};
}

// The braces pick the iterator-range constructor, so the text is copied byte for byte with no
// terminating zero.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Catches only `MacUpdateError`; any other exception escapes and fails the calling test. If
// validation passes, the failure is recorded and `downloadFailed` is returned, a kind that the
// callers here do not expect, so their comparison fails too.
MacUpdateError::Case failure(const std::vector<uint8_t>& feed) {
    try {
        MacUpdateRelease::validated(feed);
    } catch (const MacUpdateError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "feed passed";
    return MacUpdateError::Case::downloadFailed;
}

TEST(UpdateFeed, validFeedDecodesAndEncodesBack) {
    json feed = goodFeed();
    feed["releaseNotes"] = "修复";
    // Unknown keys must not cause a rejection, and neither must a `dmgURL` on a foreign host.
    feed["unknownKey"] = 3;
    feed["dmgURL"] = "https://elsewhere.example/x.dmg";
    // A user name and an explicit port 443 are accepted here as long as the host is the web host.
    feed["productURL"] = "https://user@" + std::string(kUpdateWebHost) + ":443/pinloom/1.4.2";
    MacUpdateRelease r = MacUpdateRelease::validated(bytes(feed.dump()));
    EXPECT_EQ(r.displayVersion(), "1.4.2 (57)");
    EXPECT_EQ(r.releaseNotes, "修复");
    EXPECT_FALSE(r.released);
    EXPECT_EQ(MacUpdateRelease::validated(bytes(r.encoded())), r);
    // An absent `released` reads as false and must stay absent when encoded, not come back as an
    // explicit false.
    EXPECT_EQ(json::parse(r.encoded()).count("released"), 0u);
}

TEST(UpdateFeed, sizeLimitIsCheckedBeforeDecoding) {
    std::string text = goodFeed().dump();
    // Trailing spaces are legal JSON, so the padded feed is still valid at exactly the limit. The
    // subtraction is unsigned and relies on the base text being shorter than the limit.
    std::string padded = text + std::string(MacUpdateRelease::maximumFeedBytes - text.size(), ' ');
    EXPECT_NO_THROW(MacUpdateRelease::validated(bytes(padded)));
    EXPECT_EQ(failure(bytes(padded + " ")), MacUpdateError::Case::oversizedFeed);
    // A run of opening braces is also malformed JSON, so getting `oversizedFeed` shows that the
    // length is tested before the parser runs.
    EXPECT_EQ(failure(std::vector<uint8_t>(MacUpdateRelease::maximumFeedBytes + 1, '{')),
              MacUpdateError::Case::oversizedFeed);
}

TEST(UpdateFeed, everyBrokenRuleIsAnInvalidFeed) {
    const std::string dl =
        "https://" + std::string(kUpdateDownloadHost) + "/releases/pinloom/v1.4.2-build57/PinloomIME-1.4.2";
    // Each edit breaks one rule and `what` names it in the failure output.
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
    } cases[] = {
        {"schema 2", [](json& f) { f["schemaVersion"] = 2; }},
        {"not notarized", [](json& f) { f["notarized"] = false; }},
        {"two-part version", [](json& f) { f["version"] = "1.4"; }},
        {"build as text", [](json& f) { f["build"] = "57"; }},
        {"build 0", [](json& f) { f["build"] = 0; }},
        {"size 0", [](json& f) { f["size"] = 0; }},
        {"fractional size", [](json& f) { f["size"] = 1.5; }},
        {"missing sha256", [](json& f) { f.erase("sha256"); }},
        {"null sha256", [](json& f) { f["sha256"] = nullptr; }},
        {"uppercase sha256", [](json& f) { f["sha256"] = std::string(64, 'A'); }},
        {"short sha256", [](json& f) { f["sha256"] = std::string(63, 'a'); }},
        {"bad minimum", [](json& f) { f["minimumOSVersion"] = "14.0.0.1"; }},
        {"query on address", [dl](json& f) { f["downloadURL"] = dl + "-macos-universal.zip?x=1"; }},
        {"trailing slash", [dl](json& f) { f["downloadURL"] = dl + "-macos-universal.zip/"; }},
        {"http address",
         [](json& f) {
             f["downloadURL"] = "http://" + std::string(kUpdateDownloadHost) +
                                "/releases/pinloom/v1.4.2-build57/PinloomIME-1.4.2-macos-universal.zip";
         }},
        {"other build folder",
         [](json& f) {
             // The folder says build 58 while the feed still says 57; each part is well formed,
             // and only the disagreement is wrong.
             f["downloadURL"] = "https://" + std::string(kUpdateDownloadHost) +
                                "/releases/pinloom/v1.4.2-build58/PinloomIME-1.4.2-macos-universal.zip";
         }},
        {"product on http", [](json& f) { f["productURL"] = "http://" + std::string(kUpdateWebHost) + "/"; }},
        {"product elsewhere", [](json& f) { f["productURL"] = "https://evil.example/"; }},
        {"product not a URL", [](json& f) { f["productURL"] = "no url here"; }},
        {"notes as number", [](json& f) { f["releaseNotes"] = 5; }},
    };
    for (const auto& c : cases) {
        // A fresh feed per case keeps edits from piling up, so a rejection can be traced to that
        // case alone.
        json feed = goodFeed();
        c.edit(feed);
        EXPECT_EQ(failure(bytes(feed.dump())), MacUpdateError::Case::invalidFeed) << c.what;
    }
    // Malformed text and JSON of the wrong shape must both surface as `invalidFeed`, not as an
    // exception of the JSON library. The object after the byte order mark has no fields, so it
    // fails whether or not the mark is skipped.
    for (const char* text : {"", "[]", "{", "null", "\xEF\xBB\xBF{}"})
        EXPECT_EQ(failure(bytes(text)), MacUpdateError::Case::invalidFeed) << text;
}

// The download host's path carries version and build, while the web host's path carries only the
// version.
TEST(UpdateFeed, theFourArchiveAddressesPass) {
    const std::string d =
        "https://" + std::string(kUpdateDownloadHost) + "/releases/pinloom/v1.4.2-build57/PinloomIME-1.4.2";
    const std::string w = "https://" + std::string(kUpdateWebHost) + "/downloads/pinloom/PinloomIME-1.4.2";
    for (const std::string& url :
         {d + "-macos-arm64.zip", d + "-macos-universal.zip", w + "-macos-arm64.zip", w + "-macos-universal.zip"})
        EXPECT_TRUE(MacUpdateRelease::isAllowedDownloadURL(url, "1.4.2", 57)) << url;
    EXPECT_FALSE(MacUpdateRelease::isAllowedDownloadURL(w + "-macos-x86.zip", "1.4.2", 57));
}

TEST(UpdateVersion, grammarAndOrder) {
    // The bad texts are parsed with `false`, the looser mode that also takes "14", so they fail
    // even there. 2147483648 is one above the largest 32-bit signed value, which is accepted
    // below.
    for (const char* bad :
         {"01.2.3", "1.02.3", "1..3", "1.2.3.4", "+1.2.3", "1.2.2147483648", "1. 2.3", "", ".", "1.2.", "١.2.3"})
        EXPECT_FALSE(MacUpdateVersion::parse(bad, false)) << bad;
    EXPECT_TRUE(MacUpdateVersion::parse("0.0.0", true));
    EXPECT_TRUE(MacUpdateVersion::parse("1.2.2147483647", true));
    EXPECT_FALSE(MacUpdateVersion::parse("14", true));
    // Missing parts count as zero in the looser mode.
    EXPECT_EQ(MacUpdateVersion::parse("14", false), MacUpdateVersion::parse("14.0.0", true));
    // Parts compare as numbers: 9 is below 10, although "1.9.0" sorts after "1.10.0" as text.
    EXPECT_LT(*MacUpdateVersion::parse("1.9.0", true), *MacUpdateVersion::parse("1.10.0", true));

    MacUpdateRelease r = MacUpdateRelease::validated(bytes(goodFeed().dump()));
    // The release is 1.4.2 build 57. With equal versions the build decides, so 56 is older and 57
    // is not.
    EXPECT_TRUE(r.isNewerThan("1.4.2", 56));
    EXPECT_FALSE(r.isNewerThan("1.4.2", 57));
    // The version outranks the build: 1.4.10 is ahead of 1.4.2 even though its build is only 1.
    EXPECT_FALSE(r.isNewerThan("1.4.10", 1));
    EXPECT_FALSE(r.isNewerThan("not a version", 1));
    EXPECT_TRUE(r.isCompatibleWith("14.5.0"));
    EXPECT_TRUE(r.isCompatibleWith("14"));
    EXPECT_FALSE(r.isCompatibleWith("13.7.1"));
    // Changing the field after validation reaches a state that a validated feed cannot have; an
    // unreadable minimum must mean incompatible, even for a high system version.
    r.minimumOSVersion = "x";
    EXPECT_FALSE(r.isCompatibleWith("99.0.0"));
}

TEST(UpdateSchedule, intervalFloorDueAndDelay) {
    EXPECT_EQ(DailyUpdateSchedule(30).interval, 60);
    DailyUpdateSchedule s;
    EXPECT_TRUE(s.isCheckDue(std::nullopt, 1000));
    EXPECT_TRUE(s.isCheckDue(2000, 1000));  // clock went back
    // The default interval is 86400 seconds, and the check falls due exactly when it has elapsed,
    // not one second earlier.
    EXPECT_FALSE(s.isCheckDue(1000, 1000 + 86399));
    EXPECT_TRUE(s.isCheckDue(1000, 1000 + 86400));
    EXPECT_EQ(s.nextCheckDelay(2000, 1000, 60), 60);
    // The remaining time is 86400 - 36000 = 50400. In the next case only 10 seconds remain, so the
    // third argument raises the delay to 60.
    EXPECT_EQ(s.nextCheckDelay(0, 36000, 60), 50400);
    EXPECT_EQ(s.nextCheckDelay(0, 86390, 60), 60);
}

TEST(UpdateErrors, textsUsersRead) {
    EXPECT_STREQ(MacUpdateError::sizeMismatch(100, 99).what(), "安装包大小校验失败（期望 100 字节，实际 99 字节）");
    // Digests are cut to their first 12 characters in the message.
    EXPECT_STREQ(MacUpdateError::checksumMismatch(std::string(64, 'a'), std::string(64, 'b')).what(),
                 "安装包 SHA-256 校验失败（期望 aaaaaaaaaaaa…，实际 bbbbbbbbbbbb…）");
    EXPECT_STREQ(MacUpdateError::invalidBundle("x").what(), "安装包结构异常：x");
    EXPECT_EQ(MacUpdateError::downloadFailed(), MacUpdateError::downloadFailed());
    // Equality covers the reported numbers as well as the kind of error.
    EXPECT_FALSE(MacUpdateError::sizeMismatch(1, 2) == MacUpdateError::sizeMismatch(1, 3));
}

class UpdateChecksum : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` overwrites the X characters in place, so this must be a writable array, and
        // the folder name is read only after the call.
        char pattern[] = "/tmp/pinloom-checksum-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        folder_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }
    std::string write(const std::string& content) {
        std::string path = folder_ + "/f" + std::to_string(n_++);
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string folder_;
    int n_ = 0;
};

TEST_F(UpdateChecksum, fileDigestMatchesBufferDigestAcrossPieceSizes) {
    EXPECT_EQ(MacUpdateChecksum::sha256HexOfFile(write("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The fixed seed gives the same bytes on each run. The sizes cover a small file, exactly 1
    // MiB, and 3 MiB plus 17 bytes, which leaves an uneven tail.
    std::mt19937 random(7);
    for (size_t size : {size_t(1000), size_t(1) << 20, (size_t(3) << 20) + 17}) {
        std::string content(size, '\0');
        for (char& c : content) c = static_cast<char>(random());
        EXPECT_EQ(MacUpdateChecksum::sha256HexOfFile(write(content)), MacUpdateChecksum::sha256Hex(content)) << size;
    }
    // An unreadable file is reported as a platform error, not as a checksum mismatch.
    EXPECT_THROW(MacUpdateChecksum::sha256HexOfFile(folder_ + "/missing"), platform::PlatformError);
}

TEST_F(UpdateChecksum, verifyComparesSizeFirstThenLowercasedDigest) {
    std::string path = write("hello");
    std::string digest = MacUpdateChecksum::sha256Hex("hello");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_NO_THROW(MacUpdateChecksum::verifyFile(path, 5, upper));
    try {
        MacUpdateChecksum::verifyFile(path, 6, digest);
        // This records a failure without throwing, so it does not land in the handler below.
        ADD_FAILURE();
    } catch (const MacUpdateError& e) {
        EXPECT_EQ(e, MacUpdateError::sizeMismatch(6, 5));
    }
    try {
        MacUpdateChecksum::verifyFile(path, 5, std::string(64, '0'));
        ADD_FAILURE();
    } catch (const MacUpdateError& e) {
        // The error carries the expected digest first, then the one computed from the file.
        EXPECT_EQ(e, MacUpdateError::checksumMismatch(std::string(64, '0'), digest));
    }
}

// The feed comes from the network: mutated feeds end in one of the two feed errors or a release that
// passes every rule again, never in anything else.
TEST(UpdateFeedFuzz, mutatedFeedsNeverCrash) {
    std::mt19937 random(46);
    const std::string base = goodFeed().dump();
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        int edits = 1 + static_cast<int>(random() % 6);
        // Erasing can empty the text, and the modulo below would then divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = random() % text.size();
            switch (random() % 4) {
                case 0: text[at] = static_cast<char>(random()); break;
                case 1: text.erase(at, 1 + random() % 8); break;
                // The literal holds nine characters, matching the modulo.
                case 2: text.insert(at, 1, "{}[]\",:0\\"[random() % 9]); break;
                // `substr` makes a copy first, so inserting a piece of the text into itself is
                // sound.
                default: text.insert(at, text.substr(random() % text.size(), random() % 16)); break;
            }
        }
        try {
            MacUpdateRelease r = MacUpdateRelease::validated(bytes(text));
            // A mutation may leave the feed valid; then its encoded form must pass validation and
            // give an equal release.
            EXPECT_EQ(MacUpdateRelease::validated(bytes(r.encoded())), r);
        } catch (const MacUpdateError& e) {
            EXPECT_TRUE(e.kind() == MacUpdateError::Case::invalidFeed ||
                        e.kind() == MacUpdateError::Case::oversizedFeed);
        }
    }
}

}  // namespace
}  // namespace pinloom

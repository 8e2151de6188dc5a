// The local model file: verification, installation, removal, and the download against a loopback
// HTTPS server with a certificate authority made for the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "local-ranking/model/MacRankingAsset.h"
#include "local-ranking/scorer/ChineseSentenceModel.h"
#include "platform/PlatformError.h"
#include "platform/tests/support/HttpsTestServer.h"

namespace pinloom {
namespace {

namespace fs = std::filesystem;

// Opening at the end makes tellg the file size. A file that cannot be opened reads as empty, which
// never equals the model, since SetUp requires that to be non-empty.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The stream closes on return, so the bytes can be read back through the path at once.
void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Computes the expected digest with OpenSSL directly, apart from the code under test, in the
// lowercase form the asset uses.
std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        // Two digits even for small bytes, so 10 becomes "0a"; the third character of the buffer
        // holds the terminator.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Read once per process and shared by reference; tests that need damaged bytes alter a copy.
const std::string& tinyModel() {
    static const std::string bytes = readAll(PINLOOM_TINY_MODEL);
    return bytes;
}

// Gives each test an empty folder and an asset whose size and digest match the tiny model. The
// model's own folder is not created, so that installation has to make it.
class ScorerModelFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        root_ = fs::path(::testing::TempDir()) / ("scorer-model-file-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        // A fatal failure here keeps the test body from running with an asset that describes an
        // empty file.
        ASSERT_FALSE(tinyModel().empty());
        asset_.file = (root_ / "shared/Models/model.gguf").string();
        // Only fills the field: the file tests request nothing, and the download tests set their
        // own source.
        asset_.source = "https://127.0.0.1:1/model";
        asset_.size = static_cast<int64_t>(tinyModel().size());
        asset_.digest = sha256(tinyModel());
    }
    void TearDown() override { fs::remove_all(root_); }

    // A file at `name` in the test folder holding `bytes`.
    std::string file(const std::string& name, const std::string& bytes) {
        std::string path = (root_ / name).string();
        writeAll(path, bytes);
        return path;
    }
    // Nothing is left in the model's folder: no model, no temporary file.
    bool modelFolderEmpty() const {
        fs::path folder = fs::path(asset_.file).parent_path();
        // A missing folder counts as empty, because a download may fail before or after the folder
        // is made.
        return !fs::exists(folder) || fs::is_empty(folder);
    }

    fs::path root_;
    MacRankingAsset asset_;
};

// Gives the kind of the RankingError that `action` throws; other exceptions pass through and fail
// the test. When nothing is thrown it records a failure and returns `load`, which no caller
// expects.
RankingError::Case failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RankingError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no RankingError";
    return RankingError::Case::load;
}

TEST_F(ScorerModelFile, verifyAcceptsOnlyTheExpectedRegularFile) {
    std::string good = file("good.gguf", tinyModel());
    EXPECT_NO_THROW(asset_.verify(good));

    std::string flipped = tinyModel();
    // Flipping one bit keeps the size right, so only the digest can reveal the change.
    flipped[flipped.size() / 2] ^= 0x01;
    std::string shorter = tinyModel().substr(0, tinyModel().size() - 1);
    std::string link = (root_ / "link.gguf").string();
    // The target would pass by content, so this case fails only if links themselves are refused.
    fs::create_symlink(good, link);
    struct Case {
        const char* name;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"one byte changed", file("flipped.gguf", flipped)},
        {"one byte shorter", file("short.gguf", shorter)},
        {"one byte longer", file("long.gguf", tinyModel() + "x")},
        {"a symbolic link to a good file", link},
        {"a folder", root_.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { asset_.verify(c.path); }), RankingError::Case::invalidModel);
    }
    // A file that cannot be opened is a platform error, which keeps "absent" apart from "present
    // but wrong".
    EXPECT_THROW(asset_.verify((root_ / "missing.gguf").string()), platform::PlatformError);

    std::stop_source cancelled;
    // The stop is requested before the call, so even a file that would pass ends in
    // RankingCancelled.
    cancelled.request_stop();
    EXPECT_THROW(asset_.verify(good, cancelled.get_token()), RankingCancelled);

    MacRankingAsset unpinned = asset_;
    // Without an expected size and digest there is nothing to check against, so the good file is
    // refused too.
    unpinned.size = -1;
    unpinned.digest.clear();
    EXPECT_EQ(failureOf([&] { unpinned.verify(good); }), RankingError::Case::invalidModel);
    EXPECT_EQ(RankingError(RankingError::Case::invalidModel).description(), "模型校验失败，请重新下载");
}

TEST_F(ScorerModelFile, aVerifiedFileLoadsEvenWhenItsNameIsReplaced) {
    std::string path = file("model.gguf", tinyModel());
    VerifiedModelFile verified = asset_.openVerified(path);
    // Whatever lands on the name after the check, the loader reads the file that was checked.
    writeAll(path + ".other", "not a model");
    // The rename points the name at another file while the open descriptor keeps the old one.
    // Writing to `path` directly would have changed the checked file itself.
    fs::rename(path + ".other", path);
    // The path names a descriptor of this process, so `verified` has to stay alive while the model
    // loads.
    auto model = ChineseSentenceModel::create(verified.path());
    ASSERT_NE(model, nullptr);
    // Two candidates of two characters each meet the scorer's minimum count and equal-length rule.
    // The values are not compared, only that scoring works.
    EXPECT_TRUE(model->score("你好", {"世界", "时间"}).has_value());
}

TEST_F(ScorerModelFile, installCreatesTheFolderAndReplacesAnOlderFile) {
    // A refused file must not reach the installed name.
    EXPECT_EQ(failureOf([&] { asset_.install(file("bad.gguf", "bad")); }), RankingError::Case::invalidModel);
    EXPECT_FALSE(fs::exists(asset_.file));

    asset_.install(file("first.gguf", tinyModel()));
    ASSERT_EQ(readAll(asset_.file), tinyModel());
    struct stat folder {};
    ASSERT_EQ(::stat(fs::path(asset_.file).parent_path().c_str(), &folder), 0);
    // The folder that installation creates is open to its owner only; the mask drops the file type
    // bits.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    std::string second = file("second.gguf", tinyModel());
    asset_.install(second);
    // Old and new contents are the same here, so the vanished source is what shows that the second
    // file was moved.
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(readAll(asset_.file), tinyModel());

    asset_.removeFile();
    EXPECT_FALSE(fs::exists(asset_.file));
    // A second removal finds no file and must still succeed.
    EXPECT_NO_THROW(asset_.removeFile());
}

TEST_F(ScorerModelFile, theProgramsAssetLivesInTheSharedFolder) {
    MacRankingAsset asset = MacRankingAsset::defaultAsset("/home/u/.local/share/PinloomIME");
    EXPECT_EQ(asset.file, "/home/u/.local/share/PinloomIME/Models/Qwen3-0.6B-Q8_0.gguf");
    // The address names a fixed revision, so the bytes behind it stay those that the digest
    // describes.
    EXPECT_EQ(asset.source,
              "https://huggingface.co/Qwen/Qwen3-0.6B-GGUF/resolve/23749fefcc72300e3a2ad315e1317431b06b590a/"
              "Qwen3-0.6B-Q8_0.gguf");
    // The published file's size and digest unless the build was told others.
    if (std::string(PINLOOM_TEST_MODEL_SHA256_SETTING) ==
        "9465e63a22add5354d9bb4b99e90117043c7124007664907259bd16d043bb031") {
        // Checked only when the build setting equals the digest above; a build told another digest
        // has other expectations.
        EXPECT_EQ(asset.size, 639446688);
        EXPECT_EQ(asset.digest, "9465e63a22add5354d9bb4b99e90117043c7124007664907259bd16d043bb031");
        EXPECT_TRUE(asset.pinned());
    }
    if (!asset.pinned()) {
        // A build without the expected size and digest refuses to download, before any request.
        asset.file = (root_ / "shared/Models/Qwen3-0.6B-Q8_0.gguf").string();
        // An empty progress function is allowed. The refusal has to name the build setting, so
        // that the log shows what was not set.
        try {
            asset.download({});
            ADD_FAILURE() << "an unpinned build downloaded";
        } catch (const RankingError& e) {
            EXPECT_EQ(e.kind(), RankingError::Case::download);
            EXPECT_NE(std::string(e.what()).find("PINLOOM_RANKING_MODEL_SHA256"), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(asset.file));
    }
}

// Adds a loopback HTTPS server to the file fixture. Where the server cannot start, the tests are
// skipped instead of failing.
class ScorerModelDownload : public ScorerModelFile {
protected:
    void SetUp() override {
        // Runs first because it wipes and recreates the root folder that the "tls" folder goes
        // into.
        ScorerModelFile::SetUp();
        fs::create_directories(root_ / "tls");
        server_ = std::make_unique<testing::HttpsTestServer>((root_ / "tls").string());
        if (!server_->running()) GTEST_SKIP() << "no loopback HTTPS server: " << server_->error();
        // The server's certificate comes from an authority made for the test, which the system's
        // trusted set does not contain.
        options_.caFile = server_->caFile();
        // Shorter than the defaults of 30 and 60 seconds, so a transfer that hangs fails the test
        // sooner.
        options_.connectTimeoutSeconds = 10;
        options_.stallTimeoutSeconds = 10;
    }
    void TearDown() override {
        // The server goes before the folder it was given is deleted. After a skipped SetUp this
        // still runs.
        server_.reset();
        ScorerModelFile::TearDown();
    }

    std::unique_ptr<testing::HttpsTestServer> server_;
    TransferOptions options_;
};

TEST_F(ScorerModelDownload, installsAVerifiedFileThatLoads) {
    server_->answer("/model", {200, "", tinyModel(), -1, 0});
    server_->answer("/hop", {302, server_->url("/model"), "", -1, 0});
    // The second path reaches the same model through an https redirect, which must be followed.
    for (const char* path : {"/model", "/hop"}) {
        SCOPED_TRACE(path);
        asset_.source = server_->url(path);
        std::vector<int> reports;
        asset_.download([&](int percent) { reports.push_back(percent); }, {}, options_);
        ASSERT_EQ(readAll(asset_.file), tinyModel());
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), 100);
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        // No two neighbours are equal; with the sorted check this means strictly growing reports.
        // {10, 50, 50, 100} would fail here.
        EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end());
        EXPECT_EQ(fs::directory_iterator(fs::path(asset_.file).parent_path()) != fs::directory_iterator(), true);
        // Exactly one entry: the model, with no temporary file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(asset_.file).parent_path()), {}), 1);

        VerifiedModelFile verified = asset_.openVerified(asset_.file);
        auto model = ChineseSentenceModel::create(verified.path());
        ASSERT_NE(model, nullptr);
        EXPECT_TRUE(model->score("你好", {"世界", "时间"}).has_value());
        // Otherwise the redirect round could pass on the file that the first round installed.
        asset_.removeFile();
    }
}

TEST_F(ScorerModelDownload, aFailedDownloadLeavesNothingBehind) {
    std::string flipped = tinyModel();
    // The size stays right, so the transfer completes and the digest check has to catch the
    // change.
    flipped[100] ^= 0x20;
    const std::string& good = tinyModel();
    server_->answer("/wrong", {200, "", flipped, -1, 0});
    server_->answer("/short", {200, "", good.substr(0, good.size() - 1), -1, 0});
    // Sends half the bytes but announces the full size, so the transfer itself fails, unlike
    // "/short", which is complete and fails verification.
    server_->answer("/cut", {200, "", good.substr(0, good.size() / 2), static_cast<long>(good.size()), 0});
    server_->answer("/large", {200, "", good + "0123456789", -1, 0});
    server_->answer("/to-http", {302, "http://127.0.0.1:" + std::to_string(server_->port()) + "/model", "", -1, 0});
    server_->answer("/model", {200, "", good, -1, 0});
    server_->answer("/missing", {404, "", "gone", -1, 0});

    // `transfer` and `cancelled` both arrive as TransferError and differ only in its cancelled()
    // flag.
    enum class Expect { invalidModel, download, transfer, cancelled };
    struct Case {
        const char* path;
        Expect expect;
    };
    const std::vector<Case> cases = {
        {"/wrong", Expect::invalidModel},  // the digest differs
        {"/short", Expect::invalidModel},  // a whole answer one byte short
        {"/cut", Expect::transfer},  // the connection ends before the announced length
        {"/large", Expect::cancelled},  // larger than the model can be
        {"/to-http", Expect::transfer},  // a redirect off https is not followed
        {"/missing", Expect::download},  // not status 200
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        asset_.source = server_->url(c.path);
        try {
            asset_.download({}, {}, options_);
            ADD_FAILURE() << "the download succeeded";
        } catch (const RankingError& e) {
            EXPECT_EQ(e.kind(), c.expect == Expect::invalidModel ? RankingError::Case::invalidModel
                                                                 : RankingError::Case::download);
            // The comparison above maps every other expectation to `download`, so this line
            // rejects a RankingError where a TransferError was due.
            EXPECT_TRUE(c.expect == Expect::invalidModel || c.expect == Expect::download) << e.what();
        } catch (const TransferError& e) {
            EXPECT_TRUE(c.expect == Expect::transfer || c.expect == Expect::cancelled) << e.what();
            EXPECT_EQ(e.cancelled(), c.expect == Expect::cancelled) << e.what();
        }
        EXPECT_TRUE(modelFolderEmpty());
        // Nothing was installed, so opening the model's name fails as for any missing file.
        EXPECT_THROW(asset_.openVerified(asset_.file), platform::PlatformError);
    }
    // The redirect names this path on the server's own port, so a followed redirect could show up
    // in the count.
    EXPECT_EQ(server_->requests("/model"), 0) << "the plain-http redirect target was asked for";
}

TEST_F(ScorerModelDownload, aCancelledTransferStopsAndLeavesNothingBehind) {
    server_->answer("/slow", {200, "", tinyModel(), -1, 5});
    asset_.source = server_->url("/slow");
    std::stop_source stop;
    std::vector<int> reports;
    try {
        asset_.download(
            [&](int percent) {
                reports.push_back(percent);
                // Requests the stop from inside the progress callback, while the transfer is
                // running; repeated requests have no further effect.
                stop.request_stop();
            },
            stop.get_token(), options_);
        ADD_FAILURE() << "the download succeeded";
    } catch (const TransferError& e) {
        EXPECT_TRUE(e.cancelled()) << e.what();
    }
    // Shows that the transfer had begun and that the stop came from the callback.
    EXPECT_FALSE(reports.empty());
    EXPECT_TRUE(modelFolderEmpty());

    // Already cancelled: no file is written either.
    EXPECT_THROW(asset_.download({}, stop.get_token(), options_), TransferError);
    EXPECT_TRUE(modelFolderEmpty());
}

}  // namespace
}  // namespace pinloom

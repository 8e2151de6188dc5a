// The ranker's local model over the real scorer and model file: only a file of the expected size and
// digest is ever loaded, and the scorer it gives answers and honours cancellation.
#include "PinloomIME/ranking/LlamaLocalRankingModel.h"
#include "PinloomIME/tests/fake/SlowLocalRankingModel.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace pinloom;
namespace fs = std::filesystem;

namespace {

std::string sha256Hex(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

class RankerLocalModel : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("pinloom-ranker-model-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        asset.file = (folder / "model.gguf").string();
        fs::copy_file(PINLOOM_TINY_MODEL, asset.file, fs::copy_options::overwrite_existing);
        asset.size = static_cast<int64_t>(fs::file_size(asset.file));
        asset.digest = sha256Hex(asset.file);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    MacRankingAsset asset;
};

TEST_F(RankerLocalModel, loadsTheExpectedFileAndScoresWithIt) {
    LlamaLocalRankingModel model(asset);
    ASSERT_TRUE(model.fileExists());
    auto scorer = model.open(RankingCancellation::make());
    ASSERT_TRUE(scorer);
    const auto scores = scorer->score("今天", {"天气", "田七"}, RankingCancellation::make());
    ASSERT_TRUE(scores);
    EXPECT_EQ(scores->size(), 2u);

    const auto cancelled = RankingCancellation::make();
    cancelled.cancel();
    EXPECT_FALSE(scorer->score("今天", {"天气", "田七"}, cancelled));
}

TEST_F(RankerLocalModel, neverLoadsAFileOtherThanTheExpectedOne) {
    {
        std::fstream file(asset.file, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(asset.size / 2));
        file.put('\x5a');
    }
    LlamaLocalRankingModel model(asset);
    // The right size with one changed byte: the check's own error, not a load failure.
    try {
        model.open(RankingCancellation::make());
        ADD_FAILURE() << "a changed file was opened";
    } catch (const RankingError& e) {
        EXPECT_EQ(e.kind(), RankingError::Case::invalidModel);
        EXPECT_EQ(e.description(), "模型校验失败，请重新下载");
    }

    model.remove();
    EXPECT_FALSE(model.fileExists());
    EXPECT_THROW(model.open(RankingCancellation::make()), std::exception);
}

TEST_F(RankerLocalModel, aCancelledLoadStopsItsCheck) {
    const auto cancelled = RankingCancellation::make();
    cancelled.cancel();
    EXPECT_THROW(LlamaLocalRankingModel(asset).open(cancelled), RankingCancelled);
}

// What the ranker relies on of a local model, held by the downloaded model's file and by the slow
// stand-in the desktop tests run: a file that is there opens into a scorer with one finite score per
// candidate, a cancelled question has no answer, and a removed file is gone and opens no more.
TEST_F(RankerLocalModel, theModelFileAndTheSlowStandInKeepTheSameContract) {
    const std::vector<std::pair<std::string, std::function<std::unique_ptr<LocalRankingModel>()>>> models{
        {"downloaded model", [&] { return std::make_unique<LlamaLocalRankingModel>(asset); }},
        {"slow stand-in",
         [&] {
             return std::make_unique<pinloom::testing::SlowLocalRankingModel>(asset.file,
                                                                              std::chrono::milliseconds(20));
         }},
    };
    for (const auto& [name, make] : models) {
        SCOPED_TRACE(name);
        fs::copy_file(PINLOOM_TINY_MODEL, asset.file, fs::copy_options::overwrite_existing);
        const auto model = make();
        ASSERT_TRUE(model->fileExists());
        const auto scorer = model->open(RankingCancellation::make());
        ASSERT_TRUE(scorer);
        const auto scores = scorer->score("今天", {"天气", "田七", "添起"}, RankingCancellation::make());
        ASSERT_TRUE(scores);
        ASSERT_EQ(scores->size(), 3u);
        for (double score : *scores) EXPECT_TRUE(std::isfinite(score));
        const auto cancelled = RankingCancellation::make();
        cancelled.cancel();
        EXPECT_FALSE(scorer->score("今天", {"天气", "田七"}, cancelled));
        EXPECT_THROW(model->open(cancelled), RankingCancelled);

        model->remove();
        EXPECT_FALSE(model->fileExists());
        EXPECT_FALSE(fs::exists(asset.file));
        EXPECT_THROW(model->open(RankingCancellation::make()), std::exception);
    }
}

}  // namespace

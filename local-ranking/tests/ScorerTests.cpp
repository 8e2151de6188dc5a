// The sentence scorer on a tiny random-weight model of the real architecture and tokenizer.
#include <gtest/gtest.h>

#include <llama.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "local-ranking/scorer/ChineseSentenceModel.h"

namespace pinloom {
namespace {

// The scorer's score computed the plain way: each candidate alone in its own pass, every position's
// logits in double precision. Shared leading tokens move into the prompt exactly as the scorer does.
class DirectScorer {
public:
    // Batch and micro-batch are as large as the context, so a sequence of up to 1024 tokens goes
    // through a single llama_decode call. One sequence id is enough because the candidates run one
    // after another.
    DirectScorer() {
        ChineseSentenceModel::prepareBackend();
        model_ = llama_model_load_from_file(PINLOOM_TINY_MODEL, llama_model_default_params());
        vocab_ = llama_model_get_vocab(model_);
        llama_context_params params = llama_context_default_params();
        params.n_ctx = 1024;
        params.n_batch = 1024;
        params.n_ubatch = 1024;
        params.n_seq_max = 1;
        context_ = llama_init_from_model(model_, params);
    }
    // The context refers to the model, so it is freed first.
    ~DirectScorer() {
        llama_free(context_);
        llama_model_free(model_);
    }
    bool ready() const { return model_ && vocab_ && context_; }

    // The two false arguments add no special tokens and keep text such as "<|im_start|>" as
    // ordinary characters. llama_tokenize returns a negative count when the buffer is too small,
    // which becomes an empty list here.
    std::vector<llama_token> tokens(const std::string& text) const {
        std::vector<llama_token> out(1024);
        int n = llama_tokenize(vocab_, text.data(), static_cast<int32_t>(text.size()), out.data(), 1024, false, false);
        out.resize(std::max(n, 0));
        return out;
    }

    std::vector<double> score(const std::string& context, const std::vector<std::string>& candidates) {
        // The leading newline keeps the prompt text from being empty even with an empty context:
        // the first candidate token is predicted from the last prompt position, so there must be
        // one.
        std::vector<llama_token> prompt = tokens("\n" + context);
        std::vector<std::vector<llama_token>> lists;
        for (const std::string& c : candidates) lists.push_back(tokens(c));
        size_t shared = 0;
        // True while every list agrees on the next token and still has another one after it, so at
        // least one token per candidate remains to be scored. Lists {5,6,9} and {5,6,8} share two
        // tokens; the identical lists {5,6} and {5,6} share only one. Needs at least one
        // candidate.
        auto common = [&] {
            for (const auto& l : lists)
                if (l.size() <= shared + 1 || l[shared] != lists[0][shared]) return false;
            return true;
        };
        while (common()) prompt.push_back(lists[0][shared++]);

        int32_t n = llama_vocab_n_tokens(vocab_);
        std::vector<double> scores;
        for (const auto& list : lists) {
            std::vector<llama_token> sequence = prompt;
            // The last token of a candidate is not fed, because its score is read from the
            // position before it. With three unshared tokens, two are appended to the prompt.
            sequence.insert(sequence.end(), list.begin() + static_cast<long>(shared), list.end() - 1);
            llama_batch batch = llama_batch_init(static_cast<int32_t>(sequence.size()), 0, 1);
            for (size_t i = 0; i < sequence.size(); ++i) {
                batch.token[i] = sequence[i];
                batch.pos[i] = static_cast<llama_pos>(i);
                batch.n_seq_id[i] = 1;
                batch.seq_id[i][0] = 0;
                batch.logits[i] = 1;
            }
            batch.n_tokens = static_cast<int32_t>(sequence.size());
            EXPECT_EQ(llama_decode(context_, batch), 0);
            size_t at = prompt.size() - 1;
            // The first unshared token counts with its raw logit. All candidates follow the same
            // prompt, so the normalising term would be the same for each and cannot change their
            // order or differences.
            double total = llama_get_logits_ith(context_, static_cast<int32_t>(at))[list[shared]];
            for (size_t t = shared + 1; t < list.size(); ++t) {
                const float* row = llama_get_logits_ith(context_, static_cast<int32_t>(++at));
                double m = row[0];
                // Subtracting the largest logit before exponentiating keeps std::exp from
                // overflowing. For a row {1, 3} and token 0: m is 3, s is about 1.135, and the log
                // probability is 1 - 3 - 0.127 = -2.127.
                for (int32_t i = 1; i < n; ++i) m = std::max(m, static_cast<double>(row[i]));
                double s = 0;
                for (int32_t i = 0; i < n; ++i) s += std::exp(row[i] - m);
                total += row[list[t]] - m - std::log(s);
            }
            scores.push_back(total);
            llama_batch_free(batch);
            // Every candidate starts again at position 0, so the tokens of the previous one must
            // be out of the cache first.
            llama_memory_clear(llama_get_memory(context_), true);
        }
        return scores;
    }

private:
    llama_model* model_ = nullptr;
    const llama_vocab* vocab_ = nullptr;
    llama_context* context_ = nullptr;
};

// Both scorers are loaded once and shared by the tests of this suite, so a test must leave model_
// usable for the next one.
class ScorerModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        model_ = ChineseSentenceModel::create(PINLOOM_TINY_MODEL).release();
        direct_ = new DirectScorer();
    }
    static void TearDownTestSuite() {
        delete model_;
        delete direct_;
    }
    void SetUp() override {
        // A failed load leaves model_ null. The fatal assertion stops the test before its body can
        // dereference it.
        ASSERT_NE(model_, nullptr) << "the tiny model did not load: " << PINLOOM_TINY_MODEL;
        ASSERT_TRUE(direct_->ready());
    }
    static ChineseSentenceModel* model_;
    static DirectScorer* direct_;
};
ChineseSentenceModel* ScorerModel::model_ = nullptr;
DirectScorer* ScorerModel::direct_ = nullptr;

// Thirty-two characters from a list, starting at `offset`: long candidates that take one token each.
std::string longCandidate(size_t offset) {
    static const std::vector<std::string> characters = {
        "我", "们", "的", "是", "在", "有", "人", "这", "中", "大", "为", "上", "个", "国", "不", "以",
        "到", "说", "时", "要", "就", "出", "会", "可", "也", "你", "对", "生", "能", "而", "子", "那",
        "得", "于", "着", "下", "自", "之", "年", "过", "发", "后", "作", "里", "用", "道", "行", "所"};
    std::string text;
    // The step of 7 has no common factor with the 48 characters in the list, so 32 steps never
    // repeat one. Two different offsets below 48 differ at every position, which leaves such
    // candidates no shared beginning: offset 0 takes indices 0, 7, 14 and offset 1 takes 1, 8, 15.
    for (size_t i = 0; i < 32; ++i) text += characters[(offset + i * 7) % characters.size()];
    return text;
}

// Checks the scorer against DirectScorer on inputs that differ in how much the candidates share:
// nothing, all but the last character, or everything.
TEST_F(ScorerModel, agreesWithOnePassPerCandidate) {
    struct Case {
        const char* name;
        std::string context;
        std::vector<std::string> candidates;
    };
    std::vector<Case> cases = {
        {"two short", "今天天气", {"很好", "很少"}},
        {"different starts", "我想去", {"北京玩", "上海看", "天津吃"}},
        {"equal but the last character", "他说", {"我们明天再见面", "我们明天再见吧", "我们明天再见了"}},
        {"single characters", "", {"好", "号", "豪", "毫"}},
        {"identical candidates", "输入法", {"很好用", "很好用"}},
        {"mixed scripts", "version ", {"二点零", "2.0", "α测试", "v二0"}},
    };
    // Six 32-character candidates cost more than one pass may feed, so they take two groups.
    Case groups{"two groups", "这是一个很长的句子", {}};
    for (size_t i = 0; i < 6; ++i) groups.candidates.push_back(longCandidate(i));
    cases.push_back(groups);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::vector<double>> scores = model_->score(c.context, c.candidates);
        // Has to be fatal, since the optional is dereferenced below.
        ASSERT_TRUE(scores.has_value());
        std::vector<double> expected = direct_->score(c.context, c.candidates);
        ASSERT_EQ(scores->size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            // The tolerance grows with the size of the score, because single and double precision
            // drift apart over longer sums. An expected score of -50 may be off by 0.001 + 0.005 =
            // 0.006.
            EXPECT_NEAR((*scores)[i], expected[i], 1e-3 + 1e-4 * std::abs(expected[i])) << "candidate " << i;
        }
    }
}

// Scores are compared for exact equality, with no tolerance. The second call shows that nothing
// carries over from the first, and the new object shows that the result does not depend on what
// the shared model scored before.
TEST_F(ScorerModel, isDeterministicAcrossCallsAndObjects) {
    std::vector<std::string> candidates = {"输入法很好", "输入发很好", "书入法很号"};
    auto first = model_->score("我觉得这个", candidates);
    auto second = model_->score("我觉得这个", candidates);
    auto other = ChineseSentenceModel::create(PINLOOM_TINY_MODEL);
    ASSERT_NE(other, nullptr);
    auto third = other->score("我觉得这个", candidates);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(*first, *third);
    // Guards against a scorer that returns one constant, which would pass the equality checks
    // above.
    EXPECT_NE((*first)[0], (*first)[1]);
}

TEST_F(ScorerModel, refusesWhatItCannotScore) {
    std::string digits(400, '7');  // one token per digit: the prompt alone is past the pass limit
    // The entries are all the same text, so the accepted list of 24 also shows that duplicates are
    // scored rather than refused.
    std::vector<std::string> twentyFour(24, "好的"), twentyFive(25, "好的");
    struct Case {
        const char* name;
        std::string context;
        std::vector<std::string> candidates;
        bool scored;
    };
    // Most limits are tested from both sides: 24 and 25 candidates, 32 and 33 characters, 512 and
    // 513 bytes. The prompt is one byte longer than the context because of the newline before it,
    // so 511 letters just fit and 512 do not.
    const std::vector<Case> cases = {
        {"one candidate", "你好", {"世界"}, false},
        {"no candidates", "你好", {}, false},
        {"twenty-five candidates", "你好", twentyFive, false},
        {"twenty-four candidates", "你好", twentyFour, true},
        {"different lengths", "你好", {"世界", "世界人"}, false},
        {"empty candidate", "你好", {"", ""}, false},
        {"thirty-three characters", "", {std::string(33, 'a'), std::string(33, 'b')}, false},
        {"thirty-two characters", "", {longCandidate(0), longCandidate(1)}, true},
        {"prompt of 513 bytes", std::string(512, 'a'), {"好", "号"}, false},
        {"prompt of 512 bytes", std::string(511, 'a'), {"好", "号"}, true},
        {"400 prompt tokens", digits, {"好", "号"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scores = model_->score(c.context, c.candidates);
        EXPECT_EQ(scores.has_value(), c.scored);
        if (scores) {
            EXPECT_EQ(scores->size(), c.candidates.size());
        }
    }
}

TEST_F(ScorerModel, cancellationGivesNothingAndLeavesTheCacheEmpty) {
    std::vector<std::string> candidates;
    // The same six long candidates as in the comparison test, so that a cancel can also land
    // between or inside two groups.
    for (size_t i = 0; i < 6; ++i) candidates.push_back(longCandidate(i));
    auto baseline = model_->score("这是一个很长的句子", candidates);
    ASSERT_TRUE(baseline);

    std::stop_source cancelled;
    cancelled.request_stop();
    // A token that is already stopped when the call begins must give no scores at all.
    EXPECT_FALSE(model_->score("这是一个很长的句子", candidates, cancelled.get_token()));

    // Cancel at varying moments of a two-group call; whatever point it stopped at, the next call
    // starts from an empty cache and gives the same scores.
    int stopped = 0;
    // The delays spread from immediate to 30 ms because the speed of the machine decides where in
    // the call each one lands.
    for (int delayMicroseconds : {0, 200, 1000, 3000, 10000, 30000}) {
        std::stop_source source;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
            source.request_stop();
        });
        auto scores = model_->score("这是一个很长的句子", candidates, source.get_token());
        // The thread uses `source` by reference, so it must end before the loop body does.
        canceller.join();
        // A late request may find the scores already complete, so no single round has to be
        // stopped. Only the whole series must have stopped at least once.
        if (!scores) ++stopped;
        auto after = model_->score("这是一个很长的句子", candidates);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, *baseline) << "after a cancel at " << delayMicroseconds << " us";
    }
    EXPECT_GT(stopped, 0);
}

TEST_F(ScorerModel, randomTextNeverBreaksIt) {
    // The fixed seed repeats the same inputs on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    // Besides ordinary text, the pieces hold a cut-off UTF-8 sequence, a byte that never occurs in
    // UTF-8, an overlong encoding, a combining accent and the spelling of a special token.
    const std::vector<std::string> pieces = {
        "好",           "a",  " ",  "\n", "\xF0\x9F\x98\x80", "\xE4\xB8", "\xFF", "e\xCC\x81",
        "<|im_start|>", "\0", "。", "1",  "\xC0\xAF",         "字"};
    auto text = [&](size_t maxPieces) {
        std::string out;
        size_t count = random() % (maxPieces + 1);
        for (size_t i = 0; i < count; ++i) out += pieces[random() % pieces.size()];
        return out;
    };
    int scored = 0;
    for (int round = 0; round < 60; ++round) {
        // Mostly candidates of as many pieces each, so that many calls get past the length check.
        std::vector<std::string> candidates;
        size_t count = 2 + random() % 3;
        size_t length = 1 + random() % 6;
        for (size_t i = 0; i < count; ++i) {
            std::string candidate;
            for (size_t p = 0; p < length; ++p) candidate += pieces[random() % pieces.size()];
            // Every fifth round draws each candidate independently with 0 to 6 pieces, which
            // brings in empty candidates and unequal lengths.
            candidates.push_back(round % 5 == 0 ? text(6) : candidate);
        }
        auto scores = model_->score(text(40), candidates);
        if (scores) {
            ++scored;
            ASSERT_EQ(scores->size(), candidates.size());
            // Refusing is acceptable for such input, but a returned score must not be infinite or
            // NaN.
            for (double s : *scores) EXPECT_TRUE(std::isfinite(s));
        }
    }
    // Without this the test would pass even if every round were refused.
    EXPECT_GT(scored, 0);
}

TEST(ScorerModelLoad, givesNoModelForAFileThatIsNotOne) {
    EXPECT_EQ(ChineseSentenceModel::create("/nonexistent/model.gguf"), nullptr);
    std::string path = ::testing::TempDir() + "/not-a-model.gguf";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The file begins with the letters of the GGUF magic, so looking at those alone would not
    // reject it.
    std::fputs("GGUF but not really a model file", f);
    // Closing writes out the buffered text; before that the loader could find an empty file.
    std::fclose(f);
    EXPECT_EQ(ChineseSentenceModel::create(path), nullptr);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace pinloom

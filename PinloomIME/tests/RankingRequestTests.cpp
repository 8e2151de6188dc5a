/*
 * Checks how a ranking request is put together and what it derives from its candidates. One form
 * of make takes the text before the caret with the committed segments, the other takes a
 * look-ahead batch; both end in the same plain fields. The result limit and the shared head are
 * then computed from those fields alone.
 */
#include "PinloomIME/ranking/SentenceRankingRequest.h"
#include "PinloomIME/tests/RankingTestSupport.h"

#include <gtest/gtest.h>

using namespace pinloom;
using namespace pinloom::testing;

// The limit counts characters, not bytes: 70 letters and 我们 are cut to 62 letters and the two
// characters, 64 in all. Trailing spaces go after a Chinese character but stay after a Latin one,
// and text of nothing but spaces is kept.
TEST(RankingRequest, contextIsTheCaretLineWithTheCommittedSegments) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::vector<std::string> committed;
        std::string expected;
    } cases[] = {
        {"no text", std::nullopt, {"我们"}, "我们"},
        {"after the last line break", "第一行\n第二行\r\n今天", {}, "今天"},
        {"a paragraph separator", "前面\u2029后面", {}, "后面"},
        {"space after a Chinese character", "你好  ", {"我"}, "你好我"},
        {"space after a Latin letter", "hello ", {}, "hello "},
        {"whitespace only", "   ", {}, "   "},
        {"line break at the end", "上文\n", {"我"}, "我"},
        {"kept to its last 64 characters", std::string(70, 'a'), {"我们"}, std::string(62, 'a') + "我们"},
    };
    for (const auto& c : cases) {
        auto request = SentenceRankingRequest::make(c.before, c.committed, {"甲", "乙"}, {0.1, 0.2}, false);
        EXPECT_EQ(request.context, c.expected) << c.name;
        EXPECT_FALSE(request.isPrefix);
    }
    // The text before the caret is read over its last 64 characters only, line break included.
    auto far = SentenceRankingRequest::make("前\n" + std::string(64, 'b'), {}, {"甲"}, {}, false);
    EXPECT_EQ(far.context, std::string(64, 'b'));
}

// Two weights for three candidates cannot be matched up, so all are dropped rather than the
// missing one filled in.
TEST(RankingRequest, weightsOfTheWrongCountBecomeZeros) {
    auto request = SentenceRankingRequest::make("", {}, {"甲", "乙", "丙"}, {0.5, 0.2}, true);
    EXPECT_EQ(request.personalWeights, (std::vector<double>{0, 0, 0}));
    EXPECT_TRUE(request.isCategory);
    auto kept = SentenceRankingRequest::make("", {}, {"甲", "乙"}, {0.5, 0.2}, false);
    EXPECT_EQ(kept.personalWeights, (std::vector<double>{0.5, 0.2}));
}

TEST(RankingRequest, fromABatchTakesItsChoicesAndWeights) {
    auto batch = batchOf("abcd", {"你好", "拟好"}, {{"s1", 0.7}});
    auto request = SentenceRankingRequest::make("上文", batch, true);
    // The weight under s1 lands on the second choice, and the first gets 0. The last argument of
    // make sets isPrefix, the final field here.
    EXPECT_EQ(request, (SentenceRankingRequest{"上文", {"你好", "拟好"}, {0.0, 0.7}, false, true}));
}

// A prefix request has limit 3 in these rows, even with two candidates, so the limit can exceed
// the count. Otherwise it is the count, except that four candidates of four characters get 3
// unless they are a category. A shared head needs at least two candidates alike in all but the
// last character, and neither flag set.
TEST(RankingRequest, resultLimitAndSharedHead) {
    struct Case {
        std::vector<std::string> candidates;
        bool isCategory;
        bool isPrefix;
        size_t limit;
        std::optional<std::string> head;
    } cases[] = {
        {{"你好吗", "你好嘛", "你好马"}, false, false, 3, "你好"},
        {{"你好吗", "你好嘛", "你号吗", "你好马"}, false, false, 4, std::nullopt},
        {{"你好", "拟好", "你号", "泥好"}, false, false, 4, std::nullopt},
        {{"今天天气", "金天天气", "今天添气", "今天天汽"}, false, false, 3, std::nullopt},
        {{"今天天气", "金天天气", "今天添气", "今天天汽"}, true, false, 4, std::nullopt},
        {{"你好", "拟好", "你号", "泥好"}, true, true, 3, std::nullopt},
        {{"你好吗", "你好嘛"}, true, false, 2, std::nullopt},
        {{"你好吗", "你好嘛"}, false, true, 3, std::nullopt},
        {{"你好吗"}, false, false, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SentenceRankingRequest request{"", c.candidates, std::vector<double>(c.candidates.size()), c.isCategory,
                                       c.isPrefix};
        EXPECT_EQ(request.resultLimit(), c.limit) << c.candidates[0] << " " << c.candidates.size();
        EXPECT_EQ(request.sharedHead(), c.head) << c.candidates[0] << " " << c.candidates.size();
    }
}

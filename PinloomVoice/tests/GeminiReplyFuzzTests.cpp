// The service's replies and the model's answers come from the network: seeded mutations of real
// replies never crash their reader, and whatever text it yields never crashes the checks that decide
// whether it may replace the user's text.
#include "PinloomVoice/paragraph/EditParagraph.h"
#include "PinloomVoice/paragraph/GeminiParagraphEditor.h"
#include "PinloomVoice/paragraph/ParagraphEditError.h"
#include "PinloomVoice/refinement/GeminiDictationEditor.h"
#include "PinloomVoice/tests/JSONMutation.h"

#include <gtest/gtest.h>
#include <random>

namespace pinloom {
namespace {

std::string mutated(std::string bytes, std::mt19937& random) {
    static const std::string specials[] = {"{",        "}",        "[",       "]",     "\"",
                                           ":",        ",",        "\\u0000", "\\n",   "\xff",
                                           "\xe4\xbd", "true",     "null",    "1e999", "\"thought\":true",
                                           "\"text\"", "\\\"",     "\n",      "？",    "不",
                                           "3.5%",     "https://", "`",       "😀",     "\r\n",
                                           "\u3000"};
    return pinloom::testing::mutatedJSON(std::move(bytes), random, specials);
}

TEST(GeminiReplyFuzz, mutatedRepliesAndAnswersNeverCrash) {
    const std::string spoken = "今天我们在公园里散步，然后去吃了五饭？不过 https://a.b/c 和 3.5% 还有 `code` 都在";
    const std::vector<std::string> seeds = {
        R"({"candidates":[{"finishReason":"STOP","content":{"role":"model","parts":[{"text":"{\"text\":\"今天我们在公园里散步，然后去吃了午饭？\"}"}]}}]})",
        R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"想一想","thought":true},{"text":"{\"text\":\"甲\",\"b\":\"乙\"}"}]}}]})",
        R"({"candidates":[{"finishReason":"MAX_TOKENS","content":{"parts":[]}}],"usageMetadata":{"totalTokenCount":3}})",
        R"({"error":{"code":400,"message":"API key not valid","status":"INVALID_ARGUMENT"}})",
    };
    const EditParagraph paragraph("  " + spoken + " ");
    std::mt19937 random(20260101);
    int read = 0;
    for (int round = 0; round < 6000; ++round) {
        const std::string body = mutated(seeds[random() % seeds.size()], random);
        std::string answer;
        try {
            answer = GeminiParagraphEditor::responseText(body);
            ++read;
        } catch (const ParagraphEditError& e) {
            ASSERT_EQ(e.kind(), ParagraphEditError::Case::invalidResult);
            // Answers the reader refused still go through the checks, as hostile text.
            answer = mutated(spoken, random);
        }
        (void)GeminiDictationEditor::validated(answer, spoken);
        (void)GeminiDictationEditor::protectedTokens(answer);
        for (CandidateAIAction action : allCandidateAIActions) {
            try {
                const std::string replacement = paragraph.validated(answer, action);
                ASSERT_EQ(replacement.substr(0, 2), "  ");
            } catch (const ParagraphEditError& e) {
                ASSERT_EQ(e.kind(), ParagraphEditError::Case::invalidResult);
            }
        }
        try {
            const EditParagraph cut(answer);
            ASSERT_EQ(cut.leading + cut.body + cut.trailing, cut.original);
        } catch (const ParagraphEditError& e) {
            ASSERT_TRUE(e.kind() == ParagraphEditError::Case::empty || e.kind() == ParagraphEditError::Case::tooLong);
        }
    }
    EXPECT_GT(read, 0);  // some mutations still read, so the checks saw real answers too
}

}  // namespace
}  // namespace pinloom

// The paragraph before the caret, the local test of a model's edit, and the reading of the service's
// reply.
#include "PinloomVoice/paragraph/EditParagraph.h"
#include "PinloomVoice/paragraph/GeminiParagraphEditor.h"
#include "PinloomVoice/paragraph/ParagraphEditError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pinloom {
namespace {

using Case = ParagraphEditError::Case;

// Gives the kind of the error that `f` throws, or none when it returns normally. Only
// ParagraphEditError is caught: any other exception, such as one from the JSON library, passes
// through and fails the calling test.
std::optional<Case> failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ParagraphEditError& e) {
        return e.kind();
    }
    return std::nullopt;
}

// `times` counts pieces, not bytes: 4096 copies of "字" are 12288 bytes in UTF-8. The length cases
// below rely on that difference.
std::string repeated(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(EditParagraph, takesTheLastLineAndSplitsItsWhitespace) {
    // The first line is dropped with its break. What remains splits into one leading space, the
    // body and two trailing spaces, and joining the three parts must give `original` back
    // unchanged.
    const EditParagraph p("第一行文字\n 第二行文字  ");
    EXPECT_EQ(p.original, " 第二行文字  ");
    EXPECT_EQ(p.leading, " ");
    EXPECT_EQ(p.body, "第二行文字");
    EXPECT_EQ(p.trailing, "  ");
    EXPECT_EQ(p.leading + p.body + p.trailing, p.original);

    // Every kind of line break ends the paragraph before it; CR LF counts once.
    for (std::string_view breaker : {"\r\n", "\u2028", "\u0085", "\x0b"}) {
        // U+2028 and U+0085 take several bytes in UTF-8, so the search has to match whole
        // sequences. Were a byte of the break left behind, `original` would no longer equal the
        // new text.
        const EditParagraph q("旧的" + std::string(breaker) + "新的");
        EXPECT_EQ(q.original, "新的") << breaker;
    }
    // The ideographic space is whitespace but not a line break, so it ends up in `leading` and
    // does not cut the paragraph.
    const EditParagraph ideographic("\u3000你好\t");
    EXPECT_EQ(ideographic.leading, "\u3000");
    EXPECT_EQ(ideographic.trailing, "\t");
}

TEST(EditParagraph, refusesEmptyAndTooLongParagraphs) {
    // The limit is 4096 UTF-16 units of the last paragraph alone: an earlier line does not count,
    // and 4096 three-byte characters still pass. 2049 emoji make 4098 units and fail. 5000 spaces
    // give tooLong rather than empty, so length is judged before blankness. A text that ends in a
    // line break has an empty last paragraph.
    const struct {
        std::string text;
        std::optional<Case> failure;
    } cases[] = {
        {"", Case::empty},
        {"  \t", Case::empty},
        {"\u3000\u3000", Case::empty},
        {"两行\r\n", Case::empty},
        {repeated("a", 4096), std::nullopt},
        {repeated("a", 4097), Case::tooLong},
        {repeated(" ", 5000), Case::tooLong},
        {"上一段\n" + repeated("字", 4096), std::nullopt},
        // Characters outside the basic plane count two units each.
        {repeated("😀", 2049), Case::tooLong},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { EditParagraph p(c.text); }), c.failure) << c.text.substr(0, 20);
    }
}

// The answer's own outer whitespace is removed and the paragraph's is put back: one leading space
// and a trailing tab become two spaces on each side. An answer equal to the body is accepted, as a
// correction may find nothing to change.
TEST(EditParagraph, validatedAnswersKeepTheParagraphsWhitespace) {
    const EditParagraph p("  今天天气很好  ");
    EXPECT_EQ(p.validated(" 今天天气真好\t", CandidateAIAction::polish), "  今天天气真好  ");
    EXPECT_EQ(p.validated("今天天气很好", CandidateAIAction::correct), "  今天天气很好  ");
}

TEST(EditParagraph, validatedRejectsAnswersOutsideTheActionsBounds) {
    // For these ten characters the cases fix the bounds on both sides: a polish may have 4 to 32
    // characters, while a translation may have 1 to 92. Blank answers, line breaks and NUL
    // characters are refused whatever the length, even a break at the very end.
    const EditParagraph ten("一二三四五六七八九十");
    // Digits have to survive a polish or a correction. Writing 3 as 三 is refused, and so is
    // turning 3 into 33. The accepted translation still contains its 3.
    const EditParagraph digits("第3次会议在今天");
    // A replaced character counts as two edits, one removal and one insertion. "你们来公园" replaces
    // two characters, which makes four edits and passes. "你们来公示" replaces three, which makes six
    // and fails although the length is unchanged.
    const EditParagraph five("我们去公园");
    // Cutting to 20 and adding 10 others is 10 removals plus 10 insertions, exactly the twenty
    // allowed. Cutting to 19 and adding 11 makes 22 and is refused.
    const EditParagraph thirty(repeated("天", 30));
    // The paragraph is held by pointer, so the four objects above must outlive this table. The NUL
    // case passes its length, 31 bytes for ten three-byte characters and the NUL, because the
    // literal would otherwise end at the NUL.
    const struct {
        const EditParagraph* paragraph;
        std::string answer;
        CandidateAIAction action;
        bool accepted;
    } cases[] = {
        {&ten, "", CandidateAIAction::polish, false},
        {&ten, "   ", CandidateAIAction::polish, false},
        {&ten, "一二三四五\n六七八九十", CandidateAIAction::polish, false},
        {&ten, "一二三四五六七八九十\n", CandidateAIAction::polish, false},
        {&ten, std::string("一二三四\0五六七八九十", 31), CandidateAIAction::polish, false},
        {&ten, repeated("好", 32), CandidateAIAction::polish, true},
        {&ten, repeated("好", 33), CandidateAIAction::polish, false},
        {&ten, "好好好", CandidateAIAction::polish, false},
        {&ten, "好好好好", CandidateAIAction::polish, true},
        {&ten, repeated("a", 92), CandidateAIAction::translate, true},
        {&ten, repeated("a", 93), CandidateAIAction::translate, false},
        {&ten, "a", CandidateAIAction::translate, true},
        {&digits, "第三次会议在今天", CandidateAIAction::polish, false},
        {&digits, "第三次会议在今天", CandidateAIAction::correct, false},
        {&digits, "The 3rd meeting is today", CandidateAIAction::translate, true},
        {&digits, "第33次会议在今天", CandidateAIAction::correct, false},
        // A correction of five characters: two more characters and four edits at most.
        {&five, "我们去公园玩吧", CandidateAIAction::correct, true},
        {&five, "我们去公园玩吧啊", CandidateAIAction::correct, false},
        {&five, "你们来公园", CandidateAIAction::correct, true},
        {&five, "你们来公示", CandidateAIAction::correct, false},
        // Thirty characters: ten more at most and twenty edits.
        {&thirty, repeated("天", 30) + repeated("地", 10), CandidateAIAction::correct, true},
        {&thirty, repeated("天", 20) + repeated("地", 10), CandidateAIAction::correct, true},
        {&thirty, repeated("天", 19) + repeated("地", 11), CandidateAIAction::correct, false},
    };
    for (const auto& c : cases) {
        // validated() reports a refusal by throwing, so its returned text is ignored here, and a
        // refusal of whatever kind counts as not accepted.
        const bool accepted = !failureOf([&] { c.paragraph->validated(c.answer, c.action); });
        EXPECT_EQ(accepted, c.accepted) << c.paragraph->body << " → " << c.answer << " (" << rawValue(c.action) << ")";
    }
}

// Wraps `parts` in a reply with a single candidate. A null `finish` leaves finishReason out
// altogether instead of writing a JSON null, while another value, even a number, is written as
// given.
std::string replyWithParts(const nlohmann::json& parts, const nlohmann::json& finish = "STOP") {
    nlohmann::json candidate = {{"content", {{"parts", parts}}}};
    if (!finish.is_null()) candidate["finishReason"] = finish;
    return nlohmann::json({{"candidates", nlohmann::json::array({candidate})}}).dump();
}

TEST(GeminiParagraphEditor, responseTextReadsTheLastPartThatIsNotAThought) {
    using nlohmann::json;
    // The model's answer is itself a JSON document stored as a string inside the reply, so reading
    // it takes two parses: the reply first, then the part's text.
    const std::string a = R"({"text":"甲"})";
    const std::string b = R"({"text":"乙"})";
    EXPECT_EQ(GeminiParagraphEditor::responseText(
                  replyWithParts(json::array({{{"text", a}}, {{"text", b}, {"thought", true}}}))),
              "甲");
    // Only a boolean true marks a thought. With "yes" the last part still counts as the answer, so
    // 甲 is returned and not the 乙 before it.
    EXPECT_EQ(GeminiParagraphEditor::responseText(
                  replyWithParts(json::array({{{"text", b}}, {{"text", a}, {"thought", "yes"}}}))),
              "甲");
    EXPECT_EQ(GeminiParagraphEditor::responseText(replyWithParts(json::array({{{"text", a}, {"thought", false}}}))),
              "甲");

    // Each entry breaks one layer: the reply's JSON, its candidates, its parts, the finish reason,
    // or the inner document. A finish reason other than "STOP", or none, is refused even with a
    // readable text. The inner document must be an object whose only member is `text`, so an
    // additional `n` is refused too.
    const std::vector<std::string> unreadable = {
        "",
        "[]",
        "not json",
        R"({"candidates":[]})",
        R"({"candidates":[1]})",
        replyWithParts(json::array({{{"text", a}, {"thought", true}}})),
        replyWithParts(json::array()),
        replyWithParts(json::array({{{"text", a}}}), "MAX_TOKENS"),
        replyWithParts(json::array({{{"text", a}}}), nullptr),
        replyWithParts(json::array({{{"text", a}}}), 1),
        replyWithParts(json::array({{{"text", 5}}})),
        replyWithParts(json::array({{{"text", R"({"text":"甲","n":1})"}}})),
        replyWithParts(json::array({{{"text", R"({"other":"甲"})"}}})),
        replyWithParts(json::array({{{"text", R"(["甲"])"}}})),
        replyWithParts(json::array({{{"text", "甲"}}})),
        // Nesting far deeper than any reply is refused before anything recurses through it.
        std::string(100000, '[') + std::string(100000, ']'),
    };
    for (const std::string& body : unreadable) {
        // Whatever layer is broken, callers have to see the one kind invalidResult. A parser
        // exception that escaped would not be caught by failureOf.
        EXPECT_EQ(failureOf([&] { GeminiParagraphEditor::responseText(body); }), Case::invalidResult)
            << body.substr(0, 80);
    }
    // The counterpart to the list above: the same helper with one well-formed part is accepted, so
    // those refusals come from what each entry changes.
    EXPECT_EQ(GeminiParagraphEditor::responseText(replyWithParts(json::array({{{"text", R"({"text":"字"})"}}}))), "字");
}

TEST(GeminiParagraphEditor, requestCarriesTheKeyOnlyInItsHeaderAndAsksForJson) {
    const GeminiRequest r = GeminiParagraphEditor::request("原文", "指示", "KEY-123", 25);
    EXPECT_EQ(r.url, GeminiRest::generateContentURL());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.url.rfind("https://", 0), 0u);
    EXPECT_NE(r.url.find("/v1beta/models/gemini-3.5-flash-lite:generateContent"), std::string::npos);
    EXPECT_EQ(r.url.find("KEY-123"), std::string::npos);
    EXPECT_EQ(r.body.find("KEY-123"), std::string::npos);
    EXPECT_EQ(r.timeoutSeconds, 25);
    const auto body = nlohmann::json::parse(r.body);
    // Comparing parsed values ignores member order and spacing but still fails on a missing or
    // additional member. The instruction and the user's text must stay in their separate fields.
    EXPECT_EQ(body, nlohmann::json::parse(R"({
        "systemInstruction":{"parts":[{"text":"指示"}]},
        "contents":[{"role":"user","parts":[{"text":"原文"}]}],
        "generationConfig":{"responseMimeType":"application/json",
          "responseSchema":{"type":"OBJECT","properties":{"text":{"type":"STRING"}},"required":["text"]}}})"));
    // A request may be printed, for instance in a failure message, so the stream operator has to
    // leave the key out as well.
    std::ostringstream printed;
    printed << r;
    EXPECT_EQ(printed.str().find("KEY-123"), std::string::npos);
}

TEST(GeminiParagraphEditor, instructionsNameTheirTaskAndTheTranslationTarget) {
    TranslationSettings japanese{TranslationSettings::Language::japanese, TranslationSettings::Direction::fromChinese};
    const std::string translate = GeminiParagraphEditor::instruction(CandidateAIAction::translate, japanese);
    EXPECT_NE(translate.find("只做翻译。"), std::string::npos);
    EXPECT_NE(translate.find(displayName(TranslationSettings::Language::japanese)), std::string::npos);
    // Two line breaks mean exactly three lines. The last one has to start with "text", the member
    // that the response schema requires and responseText looks for. A trailing line break would
    // fail both checks.
    for (CandidateAIAction action : allCandidateAIActions) {
        const std::string text = GeminiParagraphEditor::instruction(action, {});
        // One line of role, one of task and rules, one output rule that names the member.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << rawValue(action);
        EXPECT_EQ(text.substr(text.rfind('\n') + 1, 4), "text") << rawValue(action);
    }
    // Polish and correct are validated against different bounds, so their instructions must not
    // collapse into the same wording.
    EXPECT_NE(GeminiParagraphEditor::instruction(CandidateAIAction::polish, {}),
              GeminiParagraphEditor::instruction(CandidateAIAction::correct, {}));
}

TEST(ParagraphEditError, casesCarryTheirMessages) {
    EXPECT_EQ(ParagraphEditError::empty().message(), "光标前没有可处理的文字");
    EXPECT_EQ(ParagraphEditError::tooLong().message(), "当前段落太长，请分段后重试");
    EXPECT_EQ(ParagraphEditError::missingKey().message(), "请在「实时语音与 AI 编辑」中添加 Gemini API Key");
    EXPECT_EQ(ParagraphEditError::invalidKey().message(), "请检查 Gemini API Key 和模型权限");
    EXPECT_EQ(ParagraphEditError::unavailable().message(), "Gemini 暂时不可用，请稍后重试");
    // Read through what() rather than message(), so code that catches it as a plain std::exception
    // gets the user's wording too. The conversion to std::string makes this compare characters and
    // not pointers.
    EXPECT_EQ(std::string(ParagraphEditError::invalidResult().what()), "未能确认处理结果，已保留原文");
}

}  // namespace
}  // namespace pinloom

// The live speech wire format: the setup text byte for byte, the client frames, and the reading of
// server messages into events.
#include "PinloomVoice/live/GeminiLiveProtocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pinloom;
using Event = GeminiLiveServerEvent;

namespace {

// Passes the text on as a view of its bytes, without a copy; embedded NULs and invalid UTF-8
// arrive unchanged.
std::vector<Event> decode(std::string_view text, bool polish = false) {
    return GeminiLiveProtocol::decodeServerEvents(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), polish);
}

}  // namespace

TEST(LiveProtocol, requestCarriesTrimmedKeyOnlyInItsHeader) {
    // Blanks, tabs and line breaks on both sides have to go, since a pasted key often brings them
    // along and a line break can't stand in a header value.
    const auto request = GeminiLiveProtocol::makeWebSocketRequest(" \n secret-key\t\r\n");
    EXPECT_EQ(request.url,
              "wss://generativelanguage.googleapis.com/ws/"
              "google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent");
    EXPECT_EQ(request.timeoutSeconds, 20);
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].first, "x-goog-api-key");
    EXPECT_EQ(request.headers[0].second, "secret-key");
    EXPECT_EQ(request.url.find("secret"), std::string::npos);
    std::ostringstream printed;
    // Writing the request to a stream has to leave the key out, so that a logged request doesn't
    // reveal it.
    printed << request;
    EXPECT_EQ(printed.str().find("secret"), std::string::npos) << printed.str();
}

TEST(LiveProtocol, setupTextsByteForByte) {
    struct Case {
        VoiceTranscriptionMode mode;
        VoiceLanguageHint hint;
        std::vector<std::string> vocabulary;
        bool polish;
        const char* expected;
    };
    // The strings are compared as text, so the sorted order of the names and the lack of blanks
    // count as well. An automatic language and an empty vocabulary leave their fields out
    // altogether. Polishing turns on activity detection with 700 ms of silence, but only in smart
    // mode: the verbatim row asks for it too and still gets detection disabled.
    const Case cases[] = {
        {VoiceTranscriptionMode::smart,
         VoiceLanguageHint::auto_,
         {},
         false,
         R"({"setup":{"generationConfig":{"responseModalities":["TEXT"]},"inputAudioTranscription":{"mode":"SMART"},"model":"models/gemini-transcribe-live-1","realtimeInputConfig":{"automaticActivityDetection":{"disabled":true}}}})"},
        {VoiceTranscriptionMode::smart,
         VoiceLanguageHint::zhCN,
         {"词库", "GitHub"},
         true,
         R"({"setup":{"generationConfig":{"responseModalities":["TEXT"]},"inputAudioTranscription":{"customVocabulary":["词库","GitHub"],"languageCodes":["zh-CN"],"mode":"SMART"},"model":"models/gemini-transcribe-live-1","realtimeInputConfig":{"automaticActivityDetection":{"disabled":false,"silenceDurationMs":700}}}})"},
        {VoiceTranscriptionMode::verbatim,
         VoiceLanguageHint::enUS,
         {},
         true,
         R"({"setup":{"generationConfig":{"responseModalities":["TEXT"]},"inputAudioTranscription":{"languageCodes":["en-US"],"mode":"VERBATIM"},"model":"models/gemini-transcribe-live-1","realtimeInputConfig":{"automaticActivityDetection":{"disabled":true}}}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GeminiLiveProtocol::encodeSetupMessage(c.mode, c.hint, c.vocabulary, c.polish), c.expected);
    }
}

TEST(LiveProtocol, vocabularyIsCutToItsFirstThousand) {
    std::vector<std::string> words;
    // The numbered words show which ones survive: of w0 to w1499 the list keeps w0 to w999 in
    // their order.
    for (int i = 0; i < 1500; ++i) words.push_back("w" + std::to_string(i));
    const auto setup = nlohmann::json::parse(
        GeminiLiveProtocol::encodeSetupMessage(VoiceTranscriptionMode::smart, VoiceLanguageHint::auto_, words, false));
    const auto& sent = setup["setup"]["inputAudioTranscription"]["customVocabulary"];
    ASSERT_EQ(sent.size(), 1000u);
    EXPECT_EQ(sent.front(), "w0");
    EXPECT_EQ(sent.back(), "w999");
}

TEST(LiveProtocol, vocabularyThatIsNotUTF8IsRefused) {
    // Such a word raises an exception; it is neither dropped nor replaced without notice.
    EXPECT_THROW(GeminiLiveProtocol::encodeSetupMessage(VoiceTranscriptionMode::smart, VoiceLanguageHint::auto_,
                                                        {"\xff\xfe"}, false),
                 std::exception);
}

TEST(LiveProtocol, clientFrames) {
    EXPECT_EQ(GeminiLiveProtocol::encodeActivityStart(), R"({"realtimeInput":{"activityStart":{}}})");
    EXPECT_EQ(GeminiLiveProtocol::encodeActivityEnd(), R"({"realtimeInput":{"activityEnd":{}}})");
    EXPECT_EQ(GeminiLiveProtocol::encodeAudioStreamEnd(), R"({"realtimeInput":{"audioStreamEnd":true}})");
    // An empty chunk still makes a complete frame, with an empty data string.
    EXPECT_EQ(GeminiLiveProtocol::encodeAudioChunk({}),
              R"({"realtimeInput":{"audio":{"data":"","mimeType":"audio/pcm;rate=16000"}}})");
    // The first bytes are chosen to give "+" and "/", which shows the standard Base64 alphabet and
    // not the URL-safe one. Five bytes leave a last group of two, hence the single "=" at the end.
    const std::vector<std::uint8_t> pcm = {0xfb, 0xff, 0x00, 0x01, 0x7f};
    EXPECT_EQ(GeminiLiveProtocol::encodeAudioChunk(pcm),
              R"({"realtimeInput":{"audio":{"data":"+/8AAX8=","mimeType":"audio/pcm;rate=16000"}}})");
    const std::vector<std::uint8_t> chunk(3200, 0x41);
    const auto frame = nlohmann::json::parse(GeminiLiveProtocol::encodeAudioChunk(chunk));
    // Base64 turns each started group of three bytes into four characters: 3200 bytes make 1067
    // groups, and 1067 times 4 is 4268.
    EXPECT_EQ(frame["realtimeInput"]["audio"]["data"].get<std::string>().size(), 4268u);
}

TEST(LiveProtocol, serverMessagesBecomeEventsInOrder) {
    struct Case {
        const char* message;
        bool polish;
        std::vector<Event> expected;
    };
    // An error object ends the reading, so a setupComplete beside it is not reported, while an
    // error that isn't an object is passed over. Fields of the wrong type count as absent. For
    // setupComplete being present is enough, even as null, but interrupted and turnComplete have
    // to be true. A transcription without text is a final event only with polishing, where an
    // empty pause has a meaning. A part without text is skipped, but a part that isn't an object
    // discards the model text.
    const Case cases[] = {
        {R"({"error":{"code":400,"message":"x"},"setupComplete":{}})", false, {Event::error{400, "x"}}},
        {R"({"error":{}})", false, {Event::error{std::nullopt, "未知服务端错误"}}},
        {R"({"error":{"code":"400","message":7}})", false, {Event::error{std::nullopt, "未知服务端错误"}}},
        {R"({"error":"x","setupComplete":{}})", false, {Event::setupComplete{}}},
        {R"({"setupComplete":null,"serverContent":{"inputTranscription":{"text":"你好"},"turnComplete":true}})",
         false,
         {Event::setupComplete{}, Event::finalTranscript{"你好", false}, Event::turnComplete{}}},
        {R"({"serverContent":{"inputTranscription":{}}})", true, {Event::finalTranscript{"", false}}},
        {R"({"serverContent":{"inputTranscription":{"finished":true}}})", false, {Event::ignored{}}},
        {R"({"serverContent":{"inputTranscription":{"text":"a","finished":true}}})",
         false,
         {Event::finalTranscript{"a", true}}},
        {R"({"serverContent":{"interimInputTranscription":{"text":""}}})", false, {Event::interimTranscript{""}}},
        {R"({"serverContent":{"modelTurn":{"parts":[{"text":"a"},{"inline":1},{"text":"b"}]}}})",
         false,
         {Event::modelText{"ab"}}},
        {R"({"serverContent":{"modelTurn":{"parts":[{"text":""}]}}})", false, {Event::ignored{}}},
        {R"({"serverContent":{"modelTurn":{"parts":[{"text":"a"},"b"]}}})", false, {Event::ignored{}}},
        {R"({"serverContent":{"interrupted":false,"turnComplete":false}})", false, {Event::ignored{}}},
        {R"({"serverContent":{"interrupted":true}})", false, {Event::interrupted{}}},
        {R"({"goAway":{"timeLeft":"5s"}})", false, {Event::goAway{"5s"}}},
        {R"({"goAway":{"timeLeft":5}})", false, {Event::goAway{std::nullopt}}},
        {"not json", false, {Event::ignored{}}},
        {"[1,2]", false, {Event::ignored{}}},
        {R"({"other":1})", false, {Event::ignored{}}},
        {"", false, {Event::ignored{}}},
    };
    // Whole lists are compared, so a missing, extra or misplaced event fails the row.
    for (const auto& c : cases) EXPECT_EQ(decode(c.message, c.polish), c.expected) << c.message;
}

TEST(LiveProtocol, deeplyNestedMessageIsIgnored) {
    // The brackets balance, so the text is well-formed JSON. A reader that called itself for each
    // level would need 100000 nested calls and could run out of stack before it gave any event.
    std::string deep = R"({"serverContent":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(decode(deep), std::vector<Event>{Event::ignored{}});
}

/*
 * Turns dictation settings and audio into the text frames sent on the speech WebSocket, and turns
 * each received message into a list of events. A connection sends the setup message first, then
 * audio chunks, with the small constant frames marking where speech or audio begins and ends.
 * Received bytes go through decodeServerEvents, which parses them, lets an error member override
 * the rest of the message and leaves transcripts and turn state to readServerContent. A text
 * member of the wrong type counts as absent. Nothing is remembered between calls except constant
 * strings built on first use.
 */
#include "PinloomVoice/live/GeminiLiveProtocol.h"

#include "PinloomVoice/state/VoiceSession.h"
#include "platform/JsonLimits.h"
#include "platform/Unicode.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#ifndef PINLOOM_GEMINI_HOST
// A build can define this macro itself to use another host. endpointPath begins with a slash and
// is appended directly, so the host must not end in one.
#define PINLOOM_GEMINI_HOST "generativelanguage.googleapis.com"
#endif

namespace pinloom {

// Prints header names but hides their values, because one of them is the API key. The URL can be
// shown, since the key travels in a header and not in a query.
std::ostream& operator<<(std::ostream& out, const VoiceWebSocketRequest& request) {
    out << "VoiceWebSocketRequest{" << request.url << ", timeout " << request.timeoutSeconds << " s";
    for (const auto& header : request.headers) out << ", " << header.first << ": <hidden>";
    return out << "}";
}

namespace GeminiLiveProtocol {

std::string_view serviceHost() { return PINLOOM_GEMINI_HOST; }

// The string is built on the first call, which C++ makes thread-safe for a local static, so the
// returned reference stays valid for later callers.
const std::string& endpointURL() {
    static const std::string url = "wss://" + std::string(serviceHost()) + std::string(endpointPath);
    return url;
}

VoiceWebSocketRequest makeWebSocketRequest(std::string_view apiKey) {
    VoiceWebSocketRequest request;
    request.url = endpointURL();
    request.timeoutSeconds = 60;
    request.timeoutSeconds = requestTimeoutSeconds;
    // A key pasted as " abc\n" becomes "abc"; a line break left in the value would break the
    // header line.
    request.headers.emplace_back(std::string(keyHeader), unicode::trimmed(apiKey));
    return request;
}

// Builds the JSON from the innermost objects outwards and moves each into its parent. A language
// hint other than the two tested here leaves languageCodes out altogether.
std::string encodeSetupMessage(VoiceTranscriptionMode mode, VoiceLanguageHint languageHint,
                               const std::vector<std::string>& customVocabulary, bool polishOnPause) {
    // nlohmann's default objects keep their keys sorted, and its compact dump writes no white space
    // and leaves slashes alone: exactly the text the service is sent.
    nlohmann::json transcription;
    transcription["mode"] = mode == VoiceTranscriptionMode::verbatim ? "VERBATIM" : "SMART";
    // The braces make a one-element array, ["zh-CN"]; assigning the bare literal would write a
    // plain string instead.
    if (languageHint == VoiceLanguageHint::zhCN) transcription["languageCodes"] = {"zh-CN"};
    if (languageHint == VoiceLanguageHint::enUS) transcription["languageCodes"] = {"en-US"};
    if (!customVocabulary.empty()) {
        // A list of 1200 words is cut to its first 1000, so the order of the caller's list decides
        // which words survive. An empty list leaves the key out.
        const auto count = std::min(customVocabulary.size(), maxCustomVocabulary);
        transcription["customVocabulary"] =
            std::vector<std::string>(customVocabulary.begin(), customVocabulary.begin() + static_cast<long>(count));
    }
    nlohmann::json detection;
    // The service looks for pauses itself only in smart mode with polishing on, and then 700 ms of
    // silence counts as one. Otherwise detection is off and the client has to mark the speech with
    // activityStart and activityEnd.
    if (mode == VoiceTranscriptionMode::smart && polishOnPause) {
        detection["disabled"] = false;
        detection["silenceDurationMs"] = 700;
    } else {
        detection["disabled"] = true;
    }
    nlohmann::json setup;
    setup["model"] = std::string(modelResourceName);
    // nlohmann reads a braced list of pairs that start with a string as an object, so the outer
    // braces give an object and the inner {"TEXT"} gives an array. Dropping a pair of braces
    // changes the shape that is sent.
    setup["generationConfig"] = {{"responseModalities", {"TEXT"}}};
    setup["inputAudioTranscription"] = std::move(transcription);
    setup["realtimeInputConfig"] = {{"automaticActivityDetection", std::move(detection)}};
    nlohmann::json message;
    message["setup"] = std::move(setup);
    std::string text = message.dump();  // throws nlohmann::json::type_error for text that is not UTF-8
    if (!unicode::isWellFormedUTF8(text)) throw VoiceSessionError::connectionFailed("无法编码 setup 消息");
    return text;
}

const std::string& encodeActivityStart() {
    static const std::string frame = R"({"realtimeInput":{"activityStart":{}}})";
    return frame;
}

const std::string& encodeActivityEnd() {
    static const std::string frame = R"({"realtimeInput":{"activityEnd":{}}})";
    return frame;
}

const std::string& encodeAudioStreamEnd() {
    static const std::string frame = R"({"realtimeInput":{"audioStreamEnd":true}})";
    return frame;
}

// Writes the frame straight into one buffer instead of building a JSON value. This works because
// the Base64 alphabet has no character that JSON needs to escape.
std::string encodeAudioChunk(std::span<const std::uint8_t> pcm) {
    static constexpr std::string_view head = R"({"realtimeInput":{"audio":{"data":")";
    // Spells out the same type as audioMimeType in the header, so the two have to change together.
    static constexpr std::string_view tail = R"(","mimeType":"audio/pcm;rate=16000"}}})";
    // Every started group of three bytes becomes four characters: 3 bytes give 4, 4 bytes give 8
    // and an empty chunk gives 0.
    const std::size_t encodedSize = 4 * ((pcm.size() + 2) / 3);
    std::string frame;
    frame.resize(head.size() + encodedSize + 1 + tail.size());  // EVP_EncodeBlock writes a final NUL
    std::copy(head.begin(), head.end(), frame.begin());
    auto* out = reinterpret_cast<unsigned char*>(frame.data() + head.size());
    // One call for the whole chunk: padded standard Base64 without line breaks.
    std::size_t written = 0;
    // 805306368 bytes, which fits an int. It is also a multiple of three, so padding can appear
    // only at the very end and the encoded pieces join into one valid Base64 text.
    constexpr std::size_t piece = 3 * (1u << 28);  // EVP_EncodeBlock takes an int length
    for (std::size_t at = 0; at < pcm.size(); at += piece) {
        const auto length = std::min(piece, pcm.size() - at);
        // The returned length leaves out the final NUL, so the next piece, or the tail after the
        // last one, overwrites it.
        written += static_cast<std::size_t>(EVP_EncodeBlock(out + written, pcm.data() + at, static_cast<int>(length)));
    }
    std::copy(tail.begin(), tail.end(), frame.begin() + static_cast<long>(head.size() + written));
    // Drops the one spare byte that was reserved for the NUL.
    frame.resize(head.size() + written + tail.size());
    return frame;
}

namespace {

using Event = GeminiLiveServerEvent;

// Returns null for a missing key, and also when the value is not an object, because find then
// gives end(). The pointer refers into the parsed message and lives no longer than it.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string* stringMember(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool isTrue(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// The order of the pushes matters: transcripts and model text come before turnComplete, because a
// transcriber that is finishing may end the session on turnComplete and drop the events behind it.
void readServerContent(const nlohmann::json& content, bool polishOnPause, std::vector<Event>& events) {
    if (const auto* interim = member(content, "interimInputTranscription"); interim && interim->is_object()) {
        if (const auto* text = stringMember(*interim, "text")) events.push_back(Event::interimTranscript{*text});
    }
    if (const auto* transcription = member(content, "inputTranscription");
        transcription && transcription->is_object()) {
        const auto* text = stringMember(*transcription, "text");
        const auto* finished = member(*transcription, "finished");
        const bool isFinished = finished && finished->is_boolean() && finished->get<bool>();
        if (text) {
            events.push_back(Event::finalTranscript{*text, isFinished});
        } else if (polishOnPause) {
            // While polishing, a transcription without text still gives an event, so that its
            // finished flag reaches the accumulator. Without polishing it gives none.
            events.push_back(Event::finalTranscript{"", isFinished});
        }
    }
    if (const auto* turn = member(content, "modelTurn"); turn && turn->is_object()) {
        const auto* parts = member(*turn, "parts");
        // A single part that is not an object discards the model text of the whole turn rather
        // than passing on a text with a gap.
        if (parts && parts->is_array() &&
            std::all_of(parts->begin(), parts->end(), [](const auto& part) { return part.is_object(); })) {
            std::string joined;
            for (const auto& part : *parts) {
                // Parts without text are skipped and the others joined without a separator: "Hel"
                // and "lo" give one event with "Hello".
                if (const auto* text = stringMember(part, "text")) joined += *text;
            }
            if (!joined.empty()) events.push_back(Event::modelText{std::move(joined)});
        }
    }
    if (isTrue(content, "interrupted")) events.push_back(Event::interrupted{});
    if (isTrue(content, "turnComplete")) events.push_back(Event::turnComplete{});
}

}  // namespace

std::vector<GeminiLiveServerEvent> decodeServerEvents(std::span<const std::uint8_t> bytes, bool polishOnPause) {
    // Frames come from the network: nesting is bounded so that reading, copying and dropping a value
    // cannot run out of stack.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::optional<nlohmann::json> parsed = platform::parseJsonWithinDepthLimit(text);
    if (!parsed || !parsed->is_object()) return {Event::ignored{}};
    const nlohmann::json& message = *parsed;

    // An error is returned as the sole event, even when the same message also carries content.
    if (const auto* error = member(message, "error"); error && error->is_object()) {
        Event::error event;
        if (const auto* code = member(*error, "code"); code && code->is_number_integer()) {
            // An unsigned code such as 9223372036854775808 does not fit the signed field and would
            // turn negative, so it is left out while the message is kept.
            event.code = code->is_number_unsigned() && code->get<std::uint64_t>() > INT64_MAX
                             ? std::nullopt
                             : std::optional<std::int64_t>(code->get<std::int64_t>());
        }
        const auto* text = stringMember(*error, "message");
        event.message = text ? *text : "未知服务端错误";
        return {std::move(event)};
    }

    std::vector<Event> events;
    // Presence alone counts here: an empty object, or even null, is taken as the acknowledgement.
    if (member(message, "setupComplete")) events.push_back(Event::setupComplete{});
    if (const auto* goAway = member(message, "goAway"); goAway && goAway->is_object()) {
        Event::goAway event;
        if (const auto* left = stringMember(*goAway, "timeLeft")) event.timeLeft = *left;
        events.push_back(std::move(event));
    }
    if (const auto* content = member(message, "serverContent"); content && content->is_object()) {
        readServerContent(*content, polishOnPause, events);
    }
    // Callers can rely on at least one event, also for a well-formed message that holds nothing
    // known.
    if (events.empty()) events.push_back(Event::ignored{});
    return events;
}

}  // namespace GeminiLiveProtocol
}  // namespace pinloom

// Server messages come from the network: seeded mutations of real messages never crash the reader,
// and what it reads never crashes the transcript built from it.
#include "PinloomVoice/live/GeminiLiveProtocol.h"
#include "PinloomVoice/live/GeminiTranscriptAccumulator.h"
#include "PinloomVoice/tests/JSONMutation.h"

#include <gtest/gtest.h>
#include <random>

using namespace pinloom;

namespace {

// The special texts aim at the places where a reader can go wrong: JSON structure, an escaped NUL,
// bytes that aren't valid UTF-8 (\xff, and a three-byte character cut after two), and 1e999, which
// is too large for a double.
std::string mutated(std::string bytes, std::mt19937& random) {
    static const std::string specials[] = {
        "{",    "}",        "[",    "]",    "\"",    ":", ",",        "\\u0000",
        "\xff", "\xe4\xbd", "true", "null", "1e999", "-", "\"text\"", "{\"text\":\"x\"}"};
    return pinloom::testing::mutatedJSON(std::move(bytes), random, specials);
}

}  // namespace

TEST(LiveProtocolFuzz, mutatedServerMessagesNeverCrash) {
    const std::vector<std::string> seeds = {
        R"({"setupComplete":{}})",
        R"({"serverContent":{"interimInputTranscription":{"text":"今天天气"}}})",
        R"({"serverContent":{"inputTranscription":{"text":"今天天气很好。","finished":true},"turnComplete":true}})",
        R"({"serverContent":{"modelTurn":{"parts":[{"text":"a"},{},{"text":"改成明天"}]},"interrupted":true}})",
        R"({"error":{"code":400,"message":"bad"}})",
        R"({"goAway":{"timeLeft":"5s"}})",
    };
    // The standard fixes the sequence of mt19937 for a given seed, so a failing round comes back
    // on each run.
    std::mt19937 random(20261231);
    for (bool polish : {false, true}) {
        GeminiTranscriptAccumulator accumulator(VoiceTranscriptionMode::smart, polish);
        for (int round = 0; round < 4000; ++round) {
            const std::string message = mutated(seeds[random() % seeds.size()], random);
            const auto events = GeminiLiveProtocol::decodeServerEvents(
                std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), polish);
            // Even an unreadable message has to give at least one event.
            ASSERT_FALSE(events.empty());
            for (const auto& event : events) accumulator.apply(event);
            // The transcript builds up over up to 500 messages, so damaged pieces meet text left
            // by earlier ones, and is then started afresh to keep it from growing through all 4000
            // rounds.
            if (round % 500 == 0) accumulator = GeminiTranscriptAccumulator(VoiceTranscriptionMode::smart, polish);
        }
        // The last reset is at round 3500, so this reads a transcript built from the 499 messages
        // after it.
        accumulator.finalText();
    }
}

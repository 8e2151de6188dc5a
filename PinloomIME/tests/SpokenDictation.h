// What the dictation tests that speak into a microphone share: a fixture whose microphone is a private
// sound server's pipe source and whose speech is the test sentence, the loopback live speech service's
// side of one spoken dictation, and a key store holding the test's key.
#pragma once

#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"
#include "PinloomIME/tests/DictationTestDoubles.h"
#include "PinloomIME/tests/PipeMicrophone.h"
#include "PinloomVoice/secrets/VoiceSecretStore.h"
#include "PinloomVoice/tests/LiveServiceMock.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom::testing {

// How the service ends a dictation: with the transcript once the audio stream ends, without one
// (the client cancels), or by dropping the connection once the speech was heard.
enum class SpokenEnding { transcript, cancelled, dropped };

// What the service heard; it must outlive the service whose scripts count here.
struct HeardDictation {
    std::atomic<int> speech{0};  // audio frames loud enough to be the spoken sentence

    void note(const std::string& message) {
        if (const auto peak = peakOf(message); peak && *peak > 3000) speech.fetch_add(1);
    }
};

// Answers each connection as the service answers one spoken dictation: the set-up first; a
// connection that gets no audio is the standby prepared after a dictation and gets nothing more.
inline void answerSpokenDictations(LiveServiceMock& mock, HeardDictation& heard, SpokenEnding ending) {
    mock.addScript([&heard, ending](LiveMockSession& session) {
        if (!session.read()) return;
        session.sendText(setupCompleteFrame());
        auto message = session.readUntil("\"audio\"", 20);
        if (!message) return;
        if (ending == SpokenEnding::dropped) {
            session.sendText(interimFrame("说到一半"));
            while (heard.speech.load() == 0 && (message = session.read(10))) heard.note(*message);
            session.drop();
            return;
        }
        while ((message = session.read(20))) {
            heard.note(*message);
            if (message->find("audioStreamEnd") != std::string::npos) {
                if (ending == SpokenEnding::transcript) session.sendText(finalFrame(kTranscript, true));
                break;
            }
        }
        session.clientCloseCode(5);
    });
}

// Whether the coordinator records: it listens, or buffers what it heard before the service was ready.
inline bool isRecording(const MacVoiceDictationCoordinator& coordinator) {
    return coordinator.state().is<VoiceSessionState::listening>() ||
           coordinator.state().is<VoiceSessionState::buffering>();
}

// A key store whose keychain holds the test's key.
inline VoiceSecretStore testKeyStore() {
    auto keychain = std::make_shared<OneKeyKeychain>();
    keychain->key = "test-key";
    VoiceSecretStore store;
    store.keychain = keychain;
    return store;
}

// Skips the test where no sound server with a pipe source can start; otherwise the microphone plays
// silence in real time until `speak`.
class SpokenDictationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!microphone.ready())
            GTEST_SKIP()
                << "no PulseAudio server with a pipe source could be started (scripts/setup installs pulseaudio)";
        microphone.start();
        speech = spokenSentence(dir);
        ASSERT_TRUE(speech) << "espeak-ng and sox make the test speech (scripts/setup installs them)";
    }

    void speak() { microphone.speak(*speech); }

    TempDir dir;
    PipeMicrophoneServer microphone;
    std::optional<std::vector<char>> speech;
};

}  // namespace pinloom::testing

// Dictation from the keyboard to the document, in the terminal simulator's model: the right Option
// key held in a key script starts the real coordinator, which records from a private PulseAudio
// server's pipe source fed with speech spoken by espeak-ng and streams it to the loopback live
// speech service; its transcript lands in the document. Escape cancels and leaves the document as
// it was; a broken connection keeps what was heard for recovery.
#include "PinloomIME/audio/PulseAudioBackend.h"
#include "PinloomIME/controller/CoordinatorDictationLink.h"
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"
#include "PinloomIME/sim/Simulator.h"
#include "PinloomIME/tests/FakeControllerSession.h"
#include "PinloomIME/tests/SpokenDictation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace pinloom::testing {
namespace {

// The simulator's field in front of a controller whose dictation runs on the real coordinator.
struct SimulatedDictation {
    explicit SimulatedDictation(const PipeMicrophoneServer& microphone, SpokenEnding ending) {
        answerSpokenDictations(mock, heard, ending);
        transcriber =
            std::make_shared<GeminiLiveTranscriber>(mock.makeTransport(), [] { return std::make_unique<Speech>(); });
        VoiceSecretStore store = testKeyStore();
        MacVoiceDictationCoordinator::Services coordinatorServices;
        coordinatorServices.loadSettings = [] {
            VoiceSettings settings;
            settings.macInputDeviceUID = "mic";
            return settings;
        };
        coordinatorServices.audioBackend = std::make_shared<audio::PulseAudioBackend>(microphone.server());
        coordinatorServices.live = std::make_shared<GeminiLiveLink>(transcriber);
        coordinatorServices.refine = [](const std::string& text, const std::string&, std::stop_token) { return text; };
        coordinatorServices.toast = [this](const std::string& text, const imk::Rect& near, double seconds) {
            services->toastHUD().show(text, near, seconds);
        };
        CoordinatorDictationLink::Process process;
        process.settings = coordinatorServices.loadSettings;
        auto link = std::make_shared<CoordinatorDictationLink>(
            std::make_unique<MacVoiceDictationCoordinator>(*loop, store, SharedStorageLocations(dir.at("shared")),
                                                           coordinatorServices),
            std::move(process));
        coordinator_ = &link->coordinator();
        services->dictationLink = std::move(link);
        simulator = std::make_unique<sim::Simulator>(server, *services);
        simulator->field().setText("笔记：", {3, 0});
    }
    ~SimulatedDictation() {
        // The coordinator goes before the loop and the transcriber it works with.
        simulator.reset();
        services->dictationLink.reset();
    }

    // Presses the keys of a script line on the loop's present time.
    void type(std::string_view script) {
        std::vector<std::string> problems;
        for (const auto& token : sim::parseKeyLine(script, problems)) simulator->press(token, loop->now());
        EXPECT_TRUE(problems.empty()) << script;
    }
    MacVoiceDictationCoordinator& coordinator() { return *coordinator_; }
    MacVoiceDictationCoordinator* coordinator_ = nullptr;
    bool recording() { return isRecording(coordinator()); }

    TempDir dir;
    HeardDictation heard;  // declared before the service, whose scripts count here
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<SimulatedControllerEnvironment> services = std::make_shared<SimulatedControllerEnvironment>(
        [] { return std::make_unique<FakeControllerSession>(); }, loop.get());
    imk::Server server{"PinloomIME_1_Connection", "mereloft.pinloom",
                       [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                           return std::make_unique<PinloomInputController>(owner, client, services);
                       },
                       dir.at("locks")};
    LiveServiceMock mock;
    std::shared_ptr<GeminiLiveTranscriber> transcriber;
    std::unique_ptr<sim::Simulator> simulator;
};

class DictationEndToEnd : public SpokenDictationTest {
protected:
    // Holds the right Option key until the dictation records and the spoken sentence has reached
    // the service.
    void holdAndSpeak(SimulatedDictation& d) {
        d.type("<RightOption-down>");
        d.loop->advance(0.2);  // held past the hold delay on the loop's clock
        ASSERT_TRUE(pumpUntil(
            *d.loop, [&] { return d.recording(); }, 20))
            << "the hold starts recording";
        speak();
        ASSERT_TRUE(pumpUntil(
            *d.loop, [&] { return d.heard.speech.load() > 0; }, 20))
            << "the pipe source's speech reaches the live service";
    }
};

TEST_F(DictationEndToEnd, theHeldTriggerKeyDictatesTheTranscriptIntoTheDocument) {
    SimulatedDictation d(microphone, SpokenEnding::transcript);
    holdAndSpeak(d);
    d.type("<RightOption-up>");
    ASSERT_TRUE(pumpUntil(
        *d.loop, [&] { return d.simulator->field().text() != "笔记："; }, 20));
    EXPECT_EQ(d.simulator->field().text(), "笔记：" + kTranscript);
    EXPECT_EQ(d.simulator->drawDocument(), "笔记：" + kTranscript + "|");
    ASSERT_NE(d.simulator->controller(), nullptr);
    EXPECT_TRUE(d.simulator->controller()->lastVoice()) << "the insertion was confirmed";
}

TEST_F(DictationEndToEnd, escapeCancelsAndLeavesTheDocumentUnchanged) {
    SimulatedDictation d(microphone, SpokenEnding::cancelled);
    holdAndSpeak(d);
    d.type("<Escape>");
    ASSERT_TRUE(pumpUntil(
        *d.loop, [&] { return !d.coordinator().state().isActive(); }, 20));
    d.type("<RightOption-up>");
    pumpUntil(
        *d.loop, [] { return false; }, 0.5);
    EXPECT_EQ(d.simulator->field().text(), "笔记：");
    EXPECT_FALSE(d.coordinator().recovery().draft());
}

TEST_F(DictationEndToEnd, aBrokenConnectionOffersWhatWasHeardForRecovery) {
    SimulatedDictation d(microphone, SpokenEnding::dropped);
    holdAndSpeak(d);
    ASSERT_TRUE(pumpUntil(
        *d.loop, [&] { return d.coordinator().recovery().draft().has_value(); }, 20));
    d.type("<RightOption-up>");
    pumpUntil(
        *d.loop, [] { return false; }, 0.3);
    EXPECT_EQ(d.coordinator().recovery().draft()->text(), "说到一半");
    EXPECT_EQ(d.simulator->field().text(), "笔记：") << "nothing is inserted";
    const auto& log = d.services->log;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("toast") && line.find("可在输入法菜单找回听写") != std::string::npos;
    })) << "the failure toast points to the recovery";
}

}  // namespace
}  // namespace pinloom::testing

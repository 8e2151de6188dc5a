// Dictation on the desktop engine from the key to the panel: right Alt held in an application's field
// through the IBus host, the controllers' runtime services, the real coordinator recording from a
// private sound server's pipe source and streaming to the loopback live speech service, and the voice
// panel's model that the desktop draws. After the commit the panel offers to review the sentence;
// typing on takes the offer away at once.
#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"
#include "PinloomIME/ibus/IBusDesktopInput.h"
#include "PinloomIME/ibus/IBusEngineHost.h"
#include "PinloomIME/panels/model/PinloomVoicePanel.h"
#include "PinloomIME/panels/model/VoicePanelDictationPanel.h"
#include "PinloomIME/panels/tests/FakePanelMeasurer.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeControllerEnvironment.h"
#include "PinloomIME/tests/RuntimeTestSupport.h"
#include "PinloomIME/tests/SpokenDictation.h"
#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <ibus.h>

namespace pinloom::testing {
namespace {

using panels::testing::FakeMeasurer;
using panels::testing::FixedScreens;

// The application's field: it shows what it is sent and, as a toolkit does after each change, tells
// the engine its text around the caret.
struct Application final : ibus::IBusClientCalls {
    std::string text = "笔记：";
    std::function<void()> changed;

    void updatePreedit(const std::string&, const std::vector<ibus::PreeditAttribute>&, uint32_t, bool) override {}
    void commit(const std::string& committed) override {
        text += committed;
        if (changed) changed();
    }
    void deleteSurrounding(int32_t, uint32_t) override {}
    void forwardKey(uint32_t, uint32_t, uint32_t) override {}
};

class DesktopDictationJourney : public SpokenDictationTest {
protected:
    void SetUp() override {
        SpokenDictationTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        useUserFoldersIn(dir);
        processRuntimeDirectory();

        answerSpokenDictations(mock, heard, SpokenEnding::transcript);

        RuntimeEnvironment env = quietRuntimeEnvironment(*loop, SharedStorageLocations(dir.at("shared")));
        env.loadVoiceSettings = [] {
            VoiceSettings settings;
            settings.isEnabled = true;
            settings.refineLongDictation = false;  // no call to the text service
            settings.macInputDeviceUID = "mic";
            return settings;
        };
        env.dictation.audioBackend = std::make_shared<audio::PulseAudioBackend>(microphone.server());
        env.dictation.live = std::make_shared<GeminiLiveLink>(
            std::make_shared<GeminiLiveTranscriber>(mock.makeTransport(), [] { return std::make_unique<Speech>(); }));
        env.dictationSecrets = testKeyStore();
        // What the desktop engine wires to its voice panel.
        env.dictation.panel = std::make_shared<VoicePanelDictationPanel>(panel);
        runtime = runtimes.make(std::move(env));

        DesktopServices desktop;
        desktop.input = std::make_shared<ibus::IBusDesktopInput>([this] { return host.get(); }, nullptr);
        services = std::make_shared<RuntimeControllerEnvironment>(runtime, std::move(desktop));

        server = std::make_unique<imk::Server>(
            "PinloomIBusJourney", "mereloft.pinloom",
            [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                return std::make_unique<PinloomInputController>(owner, client, services);
            },
            dir.at("locks"));
        host = std::make_unique<ibus::IBusEngineHost>(*server, *loop, application, 900);
        application.changed = [this] { loop->post([this] { tellText(); }); };
        host->focusIn("gtk3-im:org.example.notes");
        tellText();
    }
    void TearDown() override {
        host.reset();
        server.reset();
        services.reset();
        runtime.reset();
        runtimes.waitUntilGone();
    }

    void tellText() {
        const auto caret = uint32_t(unicode::utf16Length(application.text));
        host->setSurroundingText(application.text, caret, caret);
    }
    bool key(uint32_t keyval, uint32_t keycode, uint32_t state) {
        return host->processKeyEvent(keyval, keycode, state);
    }

    HeardDictation heard;  // declared before the service, whose scripts count here
    LiveServiceMock mock;
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    FakeMeasurer measurer;
    FixedScreens screens = FixedScreens::one({0, 0, 1440, 900}, {0, 0, 1440, 875});
    std::shared_ptr<panels::PinloomVoicePanel> panel =
        std::make_shared<panels::PinloomVoicePanel>(*loop, measurer, screens);
    MadeRuntimes runtimes;
    std::shared_ptr<PinloomIMKitRuntime> runtime;
    std::shared_ptr<RuntimeControllerEnvironment> services;
    std::unique_ptr<imk::Server> server;
    Application application;
    std::unique_ptr<ibus::IBusEngineHost> host;
};

}  // namespace

TEST_F(DesktopDictationJourney, speakCommitTypeOnAndTheReviewOfferIsGone) {
    // Hold right Alt past the hold delay, speak, let go.
    key(IBUS_KEY_Alt_R, 100, 0);
    loop->advance(0.2);
    ASSERT_TRUE(pumpUntil(
        *loop, [&] { return isRecording(runtime->voiceCoordinator()); }, 20))
        << "the hold starts recording";
    EXPECT_TRUE(panel->scene().visible) << "the dictation bar shows";
    speak();
    ASSERT_TRUE(pumpUntil(
        *loop, [&] { return heard.speech.load() > 0; }, 20))
        << "the speech reaches the service";
    key(IBUS_KEY_Alt_R, 100, IBUS_MOD1_MASK | IBUS_RELEASE_MASK);

    ASSERT_TRUE(pumpUntil(
        *loop, [&] { return panel->reviewWindow().has_value(); }, 20))
        << "after the commit the panel offers a review; the field holds " << application.text;
    EXPECT_EQ(application.text, "笔记：" + kTranscript);
    EXPECT_EQ(panel->reviewWindow()->title, "校对上一句");

    // Typing on: the offer goes at once, well before its own 6 s.
    key(IBUS_KEY_w, 17, 0);
    key(IBUS_KEY_w, 17, IBUS_RELEASE_MASK);
    loop->runUntilIdle();
    EXPECT_FALSE(panel->reviewWindow().has_value());
    EXPECT_FALSE(panel->scene().visible);
}

}  // namespace pinloom::testing

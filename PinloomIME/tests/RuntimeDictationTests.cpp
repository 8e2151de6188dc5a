// The running input method's dictation: one coordinator for every controller, over the desktop's
// microphone and dictation bar, with its messages shown as the runtime's toasts.
#include "PinloomCore/tests/StorageTestSupport.h"
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"
#include "PinloomIME/runtime/RuntimeControllerServices.h"
#include "PinloomIME/tests/DictationTestDoubles.h"

#include <gtest/gtest.h>

using namespace pinloom;

namespace {

class RuntimeDictation : public pinloom::testing::PrivateUserFolders {
protected:
    void SetUp() override {
        PrivateUserFolders::SetUp();
        RuntimeEnvironment env;
        env.makeCandidatePanel = [] { return std::make_unique<RecordingCandidatePanel>(); };
        env.makeToastHUD = [](CandidatePanel&) { return std::make_unique<RecordingToastHUD>(); };
        env.mainLoop = loop.get();
        env.sharedLocations = SharedStorageLocations((dir.path / "shared").string());
        env.hostRelease = {"2.3.0", 45};
        env.observe = [](const std::string&, std::function<void()>) { return std::shared_ptr<void>(); };
        env.loadVoiceSettings = [this] { return settings; };
        runtime = PinloomIMKitRuntime::make(std::move(env));
        desktop.microphone = mic;
        desktop.dictationPanel = panel;
        services = std::make_unique<RuntimeControllerServices>(runtime, desktop);
    }

    VoiceSettings settings;
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<PinloomIMKitRuntime> runtime;
    std::shared_ptr<pinloom::testing::ManualAudioBackend> mic = std::make_shared<pinloom::testing::ManualAudioBackend>();
    std::shared_ptr<pinloom::testing::RecordingDictationPanel> panel =
        std::make_shared<pinloom::testing::RecordingDictationPanel>();
    DesktopServices desktop;
    std::unique_ptr<RuntimeControllerServices> services;
};

TEST_F(RuntimeDictation, oneCoordinatorWhoseRefusalIsARuntimeToast) {
    EXPECT_FALSE(services->dictationSessionOwner());
    EXPECT_FALSE(services->hasRecoverableDictation());
    services->finishDictation(DictationFinish::commit);  // nothing runs: nothing happens

    MacVoiceDictationCoordinator* coordinator = services->dictationCoordinator();
    ASSERT_NE(coordinator, nullptr);
    EXPECT_EQ(services->dictationCoordinator(), coordinator);

    settings.isEnabled = false;
    runtime->reloadVoiceSettings();
    MacVoiceDictationCoordinator::SessionTarget target;
    target.sessionID = platform::Uuid::random();
    target.cursorRect = [] { return imk::Rect{10, 20, 2, 16}; };
    coordinator->begin(target, false, std::nullopt);
    auto* toasts = dynamic_cast<RecordingToastHUD*>(&runtime->toastHUD());
    ASSERT_NE(toasts, nullptr);
    ASSERT_EQ(toasts->shown().size(), 1u);
    EXPECT_EQ(toasts->shown()[0].text, MacVoiceDictationCoordinator::voiceOffMessage);
    EXPECT_DOUBLE_EQ(toasts->shown()[0].duration, 2.2);
    EXPECT_EQ(toasts->shown()[0].near, (imk::Rect{10, 20, 2, 16}));
    EXPECT_TRUE(panel->updates.empty());
    EXPECT_FALSE(services->dictationSessionOwner());
}

}  // namespace

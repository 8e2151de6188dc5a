// The input method's clipboard quick add: from the controllers' services through the runtime's
// clipboard manager into the personal dictionary's ledger, with the cycle run at once and its toast
// at the caret, while the main loop stays free.
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomCore/tests/StorageTestSupport.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeClipboardQuickAdd.h"
#include "PinloomIME/runtime/RuntimeControllerServices.h"
#include "PinloomIME/runtime/RuntimeSyncManager.h"
#include "PinloomSync/tests/CloudTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace pinloom {
namespace {

using namespace std::chrono_literals;

class RuntimeClipboard : public testing::PrivateUserFolders {
protected:
    void SetUp() override {
        PrivateUserFolders::SetUp();
        const SharedStorageLocations locations((dir.path / "shared").string());
        auto service = backend.device("clipboarduser", testing::uniqueAccountName());
        sync::CloudKitSyncManager::Options options(locations);
        options.ledgerStore = std::make_shared<UserDictLedgerStore>(locations.ledgerURL());
        options.database = std::make_shared<CloudKitDatabase>(std::string(PinloomSharedIdentifiers::iCloudContainerID), service);
        options.notificationName = std::string(PinloomSharedIdentifiers::userDictUpdatedNotification);
        options.cloudSyncAllowed = [] { return false; };
        words = std::make_shared<sync::CloudKitSyncManager>(std::move(options));

        RuntimeEnvironment env;
        env.makeCandidatePanel = [] { return std::make_unique<RecordingCandidatePanel>(); };
        env.makeToastHUD = [](CandidatePanel&) { return std::make_unique<RecordingToastHUD>(); };
        env.mainLoop = loop.get();
        env.sharedLocations = locations;
        env.hostRelease = {"1.0.0", 1};
        env.observe = [](const std::string&, std::function<void()>) { return std::shared_ptr<void>(); };
        env.syncManager = std::make_shared<RuntimeSyncManager>(words, service, [] { return false; });
        env.makeClipboardManager = [this](SyncManager&, MacWordSyncScheduler&) -> std::unique_ptr<ClipboardQuickAdd> {
            return std::make_unique<RuntimeClipboardQuickAdd>(
                std::make_shared<RuntimeClipboardWordSync>(words, runtime), *loop, pasteboard, workspace,
                [this](const std::string& text, std::optional<imk::Rect> near, double seconds) {
                    std::lock_guard lock(mutex);
                    toasts.push_back({text, near, seconds});
                },
                threadPerJob(*loop));
        };
        runtime = PinloomIMKitRuntime::make(std::move(env));
        services = std::make_unique<RuntimeControllerServices>(runtime, DesktopServices{});
    }
    void TearDown() override {
        services.reset();
        runtime.reset();
    }

    // Runs the loop until the quick add's toast came (its worker posts back to the loop).
    bool waitForToast() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            runtime->waitUntilSettled();
            {
                std::lock_guard lock(mutex);
                if (!toasts.empty()) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool hasCompiled(const std::string& text) const {
        const auto draft = ClipboardWordParser::parseSingleClipboardText(text, 1, 10, true);
        const auto cache = words->compiled();
        if (!draft || !cache) return false;
        const auto found = cache->regularWords.find(draft->pinloomPinyin + ":" + text);
        return found != cache->regularWords.end() && found->second.isActive();
    }

    testing::MemoryBackend backend{30 * 86400.0};
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<platform::SimulatedPasteboard> pasteboard = std::make_shared<platform::SimulatedPasteboard>();
    std::shared_ptr<platform::SimulatedWorkspace> workspace = std::make_shared<platform::SimulatedWorkspace>();
    std::shared_ptr<sync::CloudKitSyncManager> words;
    std::shared_ptr<PinloomIMKitRuntime> runtime;
    std::unique_ptr<RuntimeControllerServices> services;
    std::mutex mutex;
    std::vector<ToastRecord> toasts;
};

}  // namespace

TEST_F(RuntimeClipboard, theQuickAddPutsTheCopiedWordIntoThePersonalDictionaryAndSaysSoAtTheCaret) {
    pasteboard->setString("珀键输入");
    services->quickAddFromClipboard({100, 700, 0, 20});
    ASSERT_TRUE(waitForToast());
    const ToastRecord toast = toasts.front();
    EXPECT_TRUE(toast.text.starts_with("✓ 已收录「珀键输入」")) << toast.text;
    // The cycle's own word on where the word went (word sync is off here).
    EXPECT_TRUE(toast.text.ends_with("（云端同步已关闭）")) << toast.text;
    EXPECT_EQ(toast.near, (imk::Rect{100, 700, 0, 20}));
    EXPECT_TRUE(hasCompiled("珀键输入")) << "the cycle compiled the word into the personal dictionary";

    // Nothing usable on the clipboard: said at once, nothing added.
    pasteboard->setString("#\n\n");
    toasts.clear();
    services->quickAddFromClipboard({100, 700, 0, 20});
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.front().text, "剪贴板中没有可收录的中文词、表情或英数字组合");
}

TEST_F(RuntimeClipboard, theAutoCollectSwitchIsTheStoredSetting) {
    EXPECT_FALSE(services->clipboardAutoCollectEnabled());
    services->setClipboardAutoCollectEnabled(true);
    EXPECT_TRUE(services->clipboardAutoCollectEnabled());
    EXPECT_TRUE(platform::UserDefaults::standard().boolean(ClipboardQuickAddManager::autoCollectKey));
    services->setClipboardAutoCollectEnabled(false);
    EXPECT_FALSE(services->clipboardAutoCollectEnabled());
}

}  // namespace pinloom

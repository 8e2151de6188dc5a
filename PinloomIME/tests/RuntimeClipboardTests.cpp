// The input method's clipboard quick add: from the controllers' environment through the runtime's
// clipboard manager into the personal dictionary's ledger, with the cycle run at once and its toast
// at the caret, while the main loop stays free. The personal dictionary the controllers reach, as
// one contract run on the simulator's service and on the runtime's.
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomCore/tests/StorageTestSupport.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeClipboardQuickAdd.h"
#include "PinloomIME/runtime/RuntimeControllerEnvironment.h"
#include "PinloomIME/runtime/RuntimePersonalDictionary.h"
#include "PinloomIME/runtime/RuntimeSyncManager.h"
#include "PinloomIME/tests/RuntimeTestSupport.h"
#include "PinloomSync/tests/CloudTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace pinloom {
namespace {

using namespace std::chrono_literals;

// Joins a CloudKitSyncManager over an in-memory backend to a runtime on a deterministic loop, so a
// quick add runs its whole path from the pasteboard through a job and a cycle to the compiled
// dictionary and the toast. The callbacks handed out in SetUp capture this, so the runtime must be
// gone before the members are destroyed.
class RuntimeClipboard : public testing::PrivateUserFolders {
protected:
    void SetUp() override {
        PrivateUserFolders::SetUp();
        const SharedStorageLocations locations((dir.path / "shared").string());
        auto service = backend.device("clipboarduser", testing::uniqueAccountName());
        sync::CloudKitSyncManager::Options options(locations);
        options.ledgerStore = std::make_shared<UserDictLedgerStore>(locations.ledgerURL());
        options.database =
            std::make_shared<CloudKitDatabase>(std::string(PinloomSharedIdentifiers::iCloudContainerID), service);
        options.notificationName = std::string(PinloomSharedIdentifiers::userDictUpdatedNotification);
        // The manager itself is never allowed to use the cloud, whatever cloudSync says; that flag
        // goes only to RuntimeSyncManager. This is why the quick add's toast ends with the text
        // for cloud sync being off.
        options.cloudSyncAllowed = [] { return false; };
        words = std::make_shared<sync::CloudKitSyncManager>(std::move(options));

        RuntimeEnvironment env = testing::quietRuntimeEnvironment(*loop, locations);
        env.syncManager = std::make_shared<RuntimeSyncManager>(words, service, [this] { return cloudSync.load(); });
        // The scheduler runs on the test's loop, and perform is wrapped so that each cycle is
        // counted just before it starts.
        env.makeSyncScheduler = [this](double interval, double burst, MacWordSyncScheduler::Perform perform) {
            return MacWordSyncScheduler::make(*loop, interval, burst,
                                              [this, perform](MacWordSyncScheduler::Completion done) {
                                                  ++cycles;
                                                  perform(std::move(done));
                                              });
        };
        // The factory reads the runtime member when it is called, not when it is assigned here.
        // That member is filled only after runtimes.make has returned, so a call made inside make
        // would pass a null runtime.
        env.makeClipboardManager = [this](SyncManager&, MacWordSyncScheduler&) -> std::unique_ptr<ClipboardQuickAdd> {
            return std::make_unique<RuntimeClipboardQuickAdd>(
                std::make_shared<RuntimeClipboardWordSync>(words, runtime), *loop, pasteboard, workspace,
                [this](const std::string& text, std::optional<imk::Rect> near, double seconds) {
                    std::lock_guard lock(mutex);
                    toasts.push_back({text, near, seconds});
                },
                threadPerJob(*loop));
        };
        runtime = runtimes.make(std::move(env));
        services = std::make_unique<RuntimeControllerEnvironment>(runtime, DesktopServices{});
    }
    // The controller environment and the fixture's own reference are dropped first, because
    // waiting for the runtime to go while still holding it could not end. Only then may the loop,
    // the mutex and the other members go.
    void TearDown() override {
        services.reset();
        runtime.reset();
        runtimes.waitUntilGone();
    }

    // Runs the loop until the quick add's toast came (its worker posts back to the loop).
    bool waitForToast() {
        // The limit is real time, because the job runs on a thread of its own and advancing the
        // virtual clock would not hurry it.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            runtime->waitUntilSettled();
            {
                // The lock covers only the look at the list. Held during waitUntilSettled it would
                // block the toast callback, which takes the same mutex. Toasts stay in the list,
                // so one left from an earlier quick add makes this return true at once.
                std::lock_guard lock(mutex);
                if (!toasts.empty()) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // The compiled words are keyed by reading, colon and text, so the reading comes from the
    // clipboard parser instead of being written into the test. A text that does not parse, a
    // dictionary not compiled yet and an inactive entry all give false.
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
    testing::MadeRuntimes runtimes;
    std::shared_ptr<PinloomIMKitRuntime> runtime;
    std::unique_ptr<RuntimeControllerEnvironment> services;
    // Guards toasts, which the toast callback fills and waitForToast reads.
    std::mutex mutex;
    std::vector<ToastRecord> toasts;
    std::atomic<bool> cloudSync{false};
    std::atomic<int> cycles{0};
};

}  // namespace

TEST_F(RuntimeClipboard, theQuickAddPutsTheCopiedWordIntoThePersonalDictionaryAndSaysSoAtTheCaret) {
    pasteboard->setString("珀键输入");
    // The rectangle is the caret's place and must come back unchanged in the toast's near field.
    services->personalDictionary().quickAddFromClipboard({100, 700, 0, 20});
    ASSERT_TRUE(waitForToast());
    const ToastRecord toast = toasts.front();
    EXPECT_TRUE(toast.text.starts_with("✓ 已收录「珀键输入」")) << toast.text;
    // The cycle's own word on where the word went (word sync is off here).
    EXPECT_TRUE(toast.text.ends_with("（云端同步已关闭）")) << toast.text;
    EXPECT_EQ(toast.near, (imk::Rect{100, 700, 0, 20}));
    EXPECT_TRUE(hasCompiled("珀键输入")) << "the cycle compiled the word into the personal dictionary";

    // Nothing usable on the clipboard: said at once, nothing added.
    pasteboard->setString("#\n\n");
    // The first toast has to go, or the count below would be 2.
    toasts.clear();
    services->personalDictionary().quickAddFromClipboard({100, 700, 0, 20});
    // There is no wait here: the refusal is shown within the call itself, without a job or a run
    // of the loop.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.front().text, "剪贴板中没有可收录的中文词、表情或英数字组合");
}

// Reads the switch back through the service and also from the stored key, so a value kept only in
// memory would fail.
TEST_F(RuntimeClipboard, theAutoCollectSwitchIsTheStoredSetting) {
    EXPECT_FALSE(services->personalDictionary().clipboardAutoCollectEnabled());
    services->personalDictionary().setClipboardAutoCollectEnabled(true);
    EXPECT_TRUE(services->personalDictionary().clipboardAutoCollectEnabled());
    EXPECT_TRUE(platform::UserDefaults::standard().boolean(ClipboardQuickAddManager::autoCollectKey));
    services->personalDictionary().setClipboardAutoCollectEnabled(false);
    EXPECT_FALSE(services->personalDictionary().clipboardAutoCollectEnabled());
}

namespace {

// The personal dictionary's contract: the word on the clipboard, the quick add's toast, the two
// switches, and the cycles a sync asked for and a change bring.
struct DictionaryPlayer {
    // Both are references the player does not own, so the objects must outlive the contract's run.
    PersonalDictionaryService& dictionary;
    platform::SimulatedPasteboard& pasteboard;
    // Changes the setting from outside the dictionary; the contract then reads it back through
    // iCloudWordSyncEnabled.
    std::function<void(bool)> setCloudSync;
    // Lets `seconds` pass and every cycle due by then run.
    std::function<void(double seconds)> settle;
    // The sync cycles run (the simulator's: asked for).
    std::function<int()> cycles;
    // The quick add's next toast; none within the time limit.
    std::function<std::optional<std::string>()> nextToast;
};

// The steps build on each other: cycles are counted as a running total, so nothing before syncNow
// may bring one, and toasts are taken in the order they came. A failed ASSERT leaves only this
// function, which is enough because both callers end with it.
void checkPersonalDictionaryContract(const DictionaryPlayer& p) {
    struct DraftCase {
        std::optional<std::string> copied;  // none: something that is not text
        std::optional<std::string> word;
    };
    // Only a single short word gives a draft. Two lines, a run of eleven characters, and something
    // that is not text each give none.
    const DraftCase drafts[] = {{"中国", "中国"},
                                {"中国\n人民", std::nullopt},
                                {"一二三四五六七八九十百", std::nullopt},
                                {std::nullopt, std::nullopt}};
    for (const auto& c : drafts) {
        if (c.copied) p.pasteboard.setString(*c.copied);
        else p.pasteboard.setNonText();
        const auto draft = p.dictionary.clipboardDraft();
        ASSERT_EQ(draft.has_value(), c.word.has_value()) << c.copied.value_or("(not text)");
        if (draft) {
            EXPECT_EQ(draft->text, *c.word);
            // The reading must be present, but its exact form is left open.
            EXPECT_FALSE(draft->displayReading.empty());
        }
    }

    EXPECT_FALSE(p.dictionary.clipboardAutoCollectEnabled());
    p.dictionary.setClipboardAutoCollectEnabled(true);
    EXPECT_TRUE(p.dictionary.clipboardAutoCollectEnabled());
    EXPECT_TRUE(platform::UserDefaults::standard().boolean(ClipboardQuickAddManager::autoCollectKey));
    p.dictionary.setClipboardAutoCollectEnabled(false);
    EXPECT_FALSE(p.dictionary.clipboardAutoCollectEnabled());

    // Off comes last, so the cycles and quick adds below run with the switch off.
    for (const bool on : {true, false}) {
        p.setCloudSync(on);
        EXPECT_EQ(p.dictionary.iCloudWordSyncEnabled(), on);
    }

    // A sync asked for runs one cycle at once; a change brings the next one, later.
    p.dictionary.syncNow(true);
    p.settle(1);
    EXPECT_EQ(p.cycles(), 1);
    p.dictionary.personalDictionaryChanged();
    // The cycle for a change is held back by the minimum interval, so one second more than that
    // has to pass. The count of 2 includes the cycle from syncNow.
    p.settle(wordSyncMinimumInterval + 1);
    EXPECT_EQ(p.cycles(), 2);

    p.pasteboard.setString("#\n\n");
    p.dictionary.quickAddFromClipboard({100, 700, 0, 20});
    // Taking this toast also moves past it, so the next call returns the one for the added word
    // and not the refusal again.
    EXPECT_EQ(p.nextToast(), "剪贴板中没有可收录的中文词、表情或英数字组合");
    p.pasteboard.setString("珀键输入");
    p.dictionary.quickAddFromClipboard({100, 700, 0, 20});
    const auto added = p.nextToast();
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->starts_with("✓ 已收录「珀键输入」")) << *added;
}

}  // namespace

TEST_F(RuntimeClipboard, thePersonalDictionaryContractOnTheRuntimesClipboardManagerAndSync) {
    RuntimePersonalDictionary dictionary(*runtime, pasteboard);
    checkPersonalDictionaryContract({dictionary, *pasteboard, [this](bool on) { cloudSync = on; },
                                     [this](double seconds) {
                                         // The time passes in three equal parts, with a settle
                                         // before each and after the last, so that work finished
                                         // on another thread reaches the loop before the clock
                                         // moves on. In one jump, a timer set late would start
                                         // counting only after the whole time had gone. For
                                         // settle(3) each part is one second.
                                         for (int i = 0; i < 3; ++i) {
                                             runtime->waitUntilSettled();
                                             loop->advance(seconds / 3);
                                         }
                                         runtime->waitUntilSettled();
                                     },
                                     [this] { return cycles.load(); },
                                     [this]() -> std::optional<std::string> {
                                         if (!waitForToast()) return std::nullopt;
                                         std::lock_guard lock(mutex);
                                         const std::string text = toasts.front().text;
                                         // The toast is removed once read, since waitForToast is
                                         // content with whatever is still in the list.
                                         toasts.erase(toasts.begin());
                                         return text;
                                     }});
}

// The contract reads the auto-collect switch from the standard user defaults, so this run needs
// the private folders too, though it has no runtime.
class SimulatedPersonalDictionary : public testing::PrivateUserFolders {};

TEST_F(SimulatedPersonalDictionary, thePersonalDictionaryContractOnTheSimulators) {
    // Takes words and drops them, and answers a sync at once with a default report. That is enough
    // here because the contract judges a quick add by its toast and not by what was stored.
    struct KeptWords final : ClipboardWordSync {
        void upsertWord(const std::string&, const std::string&, uint32_t) override {}
        void upsertBatch(const std::vector<ParsedUserWordDraft>&, uint32_t) override {}
        Report synchronizeImmediately() override { return {}; }
    };
    const auto loop = platform::MainLoop::deterministic();
    platform::SimulatedPasteboard pasteboard;
    platform::SimulatedWorkspace workspace;
    std::vector<std::string> log;
    RecordingToastHUD toasts;
    LoggedPersonalDictionary dictionary(log, toasts);
    // The clipboard side is a real ClipboardQuickAddManager on the simulated pasteboard, so
    // drafts, the stored switch and the toast texts come from the manager; only the word sync
    // behind it is replaced.
    dictionary.clipboard = std::make_shared<ClipboardQuickAddManager>(std::make_shared<KeptWords>(), *loop, pasteboard,
                                                                      workspace, platform::UserDefaults::standard());
    // Index of the next toast to hand out. The HUD's list is not shortened, so reading moves this
    // index on instead of erasing.
    size_t shown = 0;
    checkPersonalDictionaryContract({dictionary, pasteboard, [&](bool on) { dictionary.iCloudSync = on; },
                                     [&](double seconds) { loop->advance(seconds); },
                                     [&] {
                                         // No cycle runs here, so the requests in the log are
                                         // counted instead: syncNow by the start of its line,
                                         // whatever follows, and the change by its whole line. One
                                         // of each gives the 1 and then the 2 that the contract
                                         // expects.
                                         return int(std::count_if(log.begin(), log.end(), [](const std::string& line) {
                                             return line.starts_with("syncNow") || line == "personalDictionaryChanged";
                                         }));
                                     },
                                     [&]() -> std::optional<std::string> {
                                         // The loop is run dry first, so a toast that still waits
                                         // there as posted work is shown before the list is
                                         // checked.
                                         loop->runUntilIdle();
                                         if (toasts.shown().size() <= shown) return std::nullopt;
                                         return toasts.shown()[shown++].text;
                                     }});
}

}  // namespace pinloom

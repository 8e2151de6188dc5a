/*
 * Gives the dictionary sync its view of voice learning: calls on the link go to the learning store
 * or the hotword catalog, with results repacked into the sync module's own types where those
 * differ. manualHotwordSettings adds logic of its own: it returns closures that read and write the
 * hotword text in the voice settings and, with an owner loop, run the sync's work on that loop
 * through runOnLoop. That helper blocks the calling thread until the loop has finished the work or
 * the work was given up.
 */
#include "PinloomIME/voice/VoiceLearningSyncLink.h"

#include "PinloomVoice/learning/VoiceHotwordCatalog.h"
#include "PinloomVoice/learning/VoiceVocabulary.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pinloom {

namespace {

const platform::Logger& logger() {
    static const platform::Logger instance("voice-sync");
    return instance;
}

// Runs `work` on `loop` (at once when already there) and waits for it; false, and the work is
// dropped, when the loop did not take it within `seconds`.
bool runOnLoop(platform::MainLoop& loop, const std::function<void()>& work, double seconds) {
    // Posting to the loop from its own thread and then waiting would keep the loop from reaching
    // the work.
    if (loop.isLoopThread()) {
        work();
        return true;
    }
    struct Hand {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        bool done = false;
        bool dropped = false;
    };
    auto hand = std::make_shared<Hand>();
    // The work is borrowed: the caller waits below until it finished or was dropped.
    loop.post([hand, &work] {
        {
            // Checked under the mutex, so the loop and the waiting caller agree on whether the
            // work was taken or dropped.
            std::lock_guard lock(hand->mutex);
            if (hand->dropped) return;
            hand->started = true;
        }
        // Reports completion from a destructor, so the caller is woken even if `work` throws.
        struct Finished {
            Hand& hand;
            ~Finished() {
                std::lock_guard lock(hand.mutex);
                hand.done = true;
                hand.changed.notify_all();
            }
        } finished{*hand};
        work();
    });
    std::unique_lock lock(hand->mutex);
    if (hand->changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return hand->done; })) return true;
    // Time ran out. With 10 seconds allowed, work not begun by then is dropped and its borrowed
    // reference is not touched again; work begun at 9.9 seconds that takes 3 more is waited for,
    // and the call returns true after about 12.9.
    if (!hand->started) {
        hand->dropped = true;
        return false;
    }
    // Started just now: it must not outlive what it borrowed.
    hand->changed.wait(lock, [&] { return hand->done; });
    return true;
}

std::optional<sync::VoiceUpload> forSync(const std::optional<VoiceUpload>& upload) {
    if (!upload) return std::nullopt;
    return sync::VoiceUpload{upload->id, upload->records};
}

}  // namespace

VoiceLearningSyncLink::VoiceLearningSyncLink(SharedStorageLocations locations, std::string resourceDirectory)
    : store_(std::move(locations)), resourceDirectory_(std::move(resourceDirectory)) {}

sync::VoiceLearningLink::AccountUse VoiceLearningSyncLink::useCloudAccount(
    const std::string& account, const std::optional<std::string>& manualHotwords) {
    auto use = store_.useCloudAccount(account, manualHotwords);
    return {use.firstUse, use.pending, std::move(use.manualHotwords)};
}

void VoiceLearningSyncLink::didPrepareVoicePull() { store_.didPrepareVoicePull(); }

bool VoiceLearningSyncLink::hasPendingVoiceChanges() {
    try {
        return store_.hasPendingVoiceChanges();
    } catch (const std::exception& error) {
        logger().warning(std::string("voice learning state unknown: ") + error.what());
        return false;
    }
}

std::optional<sync::VoiceUpload> VoiceLearningSyncLink::interruptedVoiceUpload() {
    return forSync(store_.interruptedVoiceUpload());
}

std::optional<sync::VoiceUpload> VoiceLearningSyncLink::beginVoiceUpload(int limit) {
    // A negative limit would turn into a huge size_t, so everything below 1 becomes 0.
    return forSync(store_.beginVoiceUpload(limit > 0 ? static_cast<size_t>(limit) : 0));
}

void VoiceLearningSyncLink::resolveVoiceUpload(const platform::Uuid& id, bool committed) {
    store_.resolveVoiceUpload(id, committed);
}

sync::VoiceLearningLink::Accepted VoiceLearningSyncLink::acceptVoiceRecords(const std::vector<VoiceSyncRecord>& records,
                                                                            const std::string& account) {
    auto accepted = store_.acceptVoiceRecords(records, account);
    return {accepted.count, std::move(accepted.manualHotwords)};
}

void VoiceLearningSyncLink::requeueVoiceRecords() { store_.requeueVoiceRecords(); }

std::set<platform::Uuid> VoiceLearningSyncLink::voiceReceipts() { return store_.voiceReceipts(); }

void VoiceLearningSyncLink::removeVoiceReceipts(const std::set<platform::Uuid>& ids) {
    store_.removeVoiceReceipts(ids);
}

void VoiceLearningSyncLink::deferManualHotwordMerge(const std::string& text) { store_.deferManualHotwordMerge(text); }

bool VoiceLearningSyncLink::needsRefresh(const SharedStorageLocations& locations) {
    return VoiceHotwordCatalog::needsRefresh(locations);
}

void VoiceLearningSyncLink::refreshIfChanged(const std::vector<SyncableUserWord>& records,
                                             const SharedStorageLocations& locations) {
    VoiceHotwordCatalog::refreshIfChanged(records, locations, {}, resourceDirectory_);
}

std::vector<std::string> VoiceLearningSyncLink::parseManualTerms(const std::string& text) {
    return VoiceHotwordCatalog::parseManualTerms(text);
}

sync::ManualHotwordSettings VoiceLearningSyncLink::manualHotwordSettings(
    std::string appGroupID, std::shared_ptr<platform::UserDefaults> defaults, platform::MainLoop* owner,
    double waitSeconds) {
    sync::ManualHotwordSettings settings;
    // The loop is held as a bare pointer and must outlive the returned settings; without one,
    // `onOwner` is left as constructed.
    if (owner) {
        settings.onOwner = [owner, waitSeconds](const std::function<void()>& work) {
            return runOnLoop(*owner, work, waitSeconds);
        };
    }
    // The closures own copies of the group ID and a share of `defaults`, so they stay usable after
    // this function returns.
    settings.read = [appGroupID, defaults] { return VoiceSettings::load(appGroupID, defaults.get()).manualHotwords; };
    settings.write = [appGroupID, defaults](const std::string& text) {
        try {
            // Loaded afresh right before the change, so the other voice settings are written back
            // with their current values.
            auto current = VoiceSettings::load(appGroupID, defaults.get());
            // Equal text is not saved again, which spares other processes a needless reload.
            if (current.manualHotwords == text) return;
            current.manualHotwords = text;
            current.save(appGroupID, defaults.get(), true);
        } catch (const std::exception& error) {
            logger().warning(std::string("the merged manual hotwords were not saved: ") + error.what());
        }
    };
    return settings;
}

}  // namespace pinloom

// Turns text the user copies into personal words. A quick add, asked for from the menu or with
// Control+Option+V, adds every word on the clipboard; the optional auto-collect watches the clipboard's
// change count every 1.5 s while the machine is awake and adds each 2-10 character Chinese word that
// is copied, once per process. Each add is followed by a sync cycle at once, so the word reaches the
// engine's personal dictionary. The clipboard is the user's private text: nothing of it is logged.
// Main thread only.
#pragma once

#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomIME/imk/TextClient.h"
#include "PinloomIME/session/MacInputSession.h"
#include "platform/HostServices.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

// What the quick add needs of the personal dictionary's sync: adding words and running one cycle
// now. Every operation throws on failure.
class ClipboardWordSync {
public:
    // What a cycle tells the user.
    struct Report {
        std::optional<std::string> cloudNotice;
        std::vector<std::string> activeChannels;
    };

    virtual ~ClipboardWordSync() = default;
    virtual void upsertWord(const std::string& pinyin, const std::string& text, uint32_t countDelta) = 0;
    virtual void upsertBatch(const std::vector<ParsedUserWordDraft>& words, uint32_t countDelta) = 0;
    virtual Report synchronizeImmediately() = 0;
};

// Words added as commits into a session's change queue and overlay (where the engine finds them at
// once), then the cycle of `synchronize` (by default one that reports no channel).
class SessionClipboardWordSync final : public ClipboardWordSync {
public:
    using SessionSource = std::function<MacInputSession*()>;
    using Synchronize = std::function<Report()>;

    explicit SessionClipboardWordSync(SessionSource session, Synchronize synchronize = {},
                                      std::shared_ptr<platform::Clock> clock = nullptr);
    // Throws std::runtime_error without a session.
    void upsertWord(const std::string& pinyin, const std::string& text, uint32_t countDelta) override;
    void upsertBatch(const std::vector<ParsedUserWordDraft>& words, uint32_t countDelta) override;
    Report synchronizeImmediately() override;

private:
    SessionSource session_;
    Synchronize synchronize_;
    std::shared_ptr<platform::Clock> clock_;
};

class ClipboardQuickAddManager {
public:
    static constexpr std::string_view autoCollectKey = "pinloom.macos.clipboardAutoCollect";
    static constexpr double pollInterval = 1.5;
    static constexpr double pollTolerance = 0.75;
    static constexpr uint32_t addedCount = 3;
    static constexpr int autoCollectMinimumLength = 2;
    // A toast panel near a caret rectangle (none: where the panel decides), for some seconds.
    using ToastPanel = std::function<void(const std::string& text, std::optional<imk::Rect> near, double seconds)>;

    // Everything given must outlive the manager. What is on the clipboard now is never auto-collected.
    ClipboardQuickAddManager(std::shared_ptr<ClipboardWordSync> sync, platform::MainLoop& loop,
                             platform::Pasteboard& pasteboard, platform::Workspace& workspace,
                             platform::UserDefaults defaults);
    ~ClipboardQuickAddManager();
    ClipboardQuickAddManager(const ClipboardQuickAddManager&) = delete;
    ClipboardQuickAddManager& operator=(const ClipboardQuickAddManager&) = delete;

    // Runs an add with its sync cycle (`work`, which touches only the sync side) away from the main
    // loop, then `done` back on it. Empty: both run in one task on the main loop.
    using Background = std::function<void(std::function<void()> work, std::function<void()> done)>;
    Background runInBackground;

    // After a successful add: the (first) word, and whether auto-collect added it.
    std::function<void(const ParsedUserWordDraft&, bool)> onWordAdded;
    // Every status text the manager produces.
    std::function<void(const std::string&)> onStatusToast;

    bool isAutoCollectEnabled() const;
    void setAutoCollectEnabled(bool enabled);
    // Monitoring: polls while auto-collect is on and the machine is awake.
    void start();
    void stop();
    // The stored switch may have been changed by another program (the settings window in its own
    // process): polling starts or stops to match it, without storing it again or a message.
    void storedSwitchChanged();
    bool isPolling() const { return pollTimer_.isPending(); }

    // The clipboard's text as one word (1-10 characters, literal words allowed), kept as the draft.
    std::optional<ParsedUserWordDraft> refreshClipboardDraft();
    const std::optional<ParsedUserWordDraft>& latestClipboardDraft() const { return latestClipboardDraft_; }
    // One word per line, 1-10 characters, literal entries allowed; no text gives none.
    std::vector<ParsedUserWordDraft> clipboardBatch() const;
    // The user's quick add; the toast shows near `near` when a panel is given.
    void quickAddFromClipboard(std::optional<imk::Rect> near, const ToastPanel& toastHUD);

    // "已交给云端同步" and the like: what a cycle's report says about where the word went.
    static std::string statusText(const ClipboardWordSync::Report& report);

private:
    void startPolling();
    void stopPolling();
    void tick();
    void powerChanged(platform::Workspace::PowerEvent event);
    void status(const std::string& text);
    // Adds `words` (as one word, or as a batch) and runs a cycle, then hands the cycle's report, or
    // the failure's text, to `finish` on the main loop while the manager exists.
    void addAndSynchronize(
        std::vector<ParsedUserWordDraft> words, bool asOneWord,
        std::function<void(ClipboardQuickAddManager&, const std::optional<ClipboardWordSync::Report>&,
                           const std::string& failure)>
            finish);

    std::shared_ptr<ClipboardWordSync> sync_;
    platform::MainLoop& loop_;
    platform::Pasteboard& pasteboard_;
    platform::Workspace& workspace_;
    platform::UserDefaults defaults_;
    std::optional<ParsedUserWordDraft> latestClipboardDraft_;
    platform::MainLoop::Handle pollTimer_;
    std::optional<platform::Workspace::ObserverID> powerObserver_;
    bool isMonitoringRequested_ = false;
    bool isSystemSleeping_ = false;
    int64_t lastObservedChangeCount_ = 0;
    std::set<std::string> recentlyAutoAddedKeys_;
    // Posted work and the timer hold this instead of the manager, so work left after it went does nothing.
    std::shared_ptr<ClipboardQuickAddManager*> self_;
};

}  // namespace pinloom

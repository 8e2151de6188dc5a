/*
 * Carries copied text from the clipboard into the personal dictionary and reports the result as
 * status texts. Both ways in, the polling tick and the quick add, parse the text and meet in
 * addAndSynchronize, which runs the add and the sync cycle as one piece of work and then a
 * finishing step on the main loop. Polling depends on three things together: monitoring was
 * requested, the stored switch is on and the machine is awake. The last seen change count decides
 * whether a tick reads the clipboard at all.
 */
#include "PinloomIME/controller/ClipboardQuickAddManager.h"

#include "PinloomCore/personal/UserDictDeltaEvent.h"
#include "platform/Log.h"

#include <exception>
#include <stdexcept>

namespace pinloom {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("clipboard");
    return log;
}

constexpr double kEmptyToastSeconds = 1.8;
constexpr double kAddedToastSeconds = 2.2;
constexpr double kFailedToastSeconds = 1.8;

// Taken from the parser's constant, so the message states the limit that parsing applies.
std::string countText() { return std::to_string(ClipboardWordParser::maximumHanziLength); }

}  // namespace

// --- adding through a session

SessionClipboardWordSync::SessionClipboardWordSync(SessionSource session, Synchronize synchronize,
                                                   std::shared_ptr<platform::Clock> clock)
    : session_(std::move(session)), synchronize_(std::move(synchronize)), clock_(std::move(clock)) {
    // A null clock, the default, is replaced here, so upsertBatch can read the time without a
    // check.
    if (!clock_) clock_ = std::make_shared<platform::SystemClock>();
}

void SessionClipboardWordSync::upsertWord(const std::string& pinyin, const std::string& text, uint32_t countDelta) {
    // A batch of one, so a single word gets the same session check and event. The draft takes the
    // text before the reading, the reverse of the parameters here.
    upsertBatch({ParsedUserWordDraft{text, pinyin, {}}}, countDelta);
}

void SessionClipboardWordSync::upsertBatch(const std::vector<ParsedUserWordDraft>& words, uint32_t countDelta) {
    // The source is asked again on each add instead of keeping a pointer. An empty source and a
    // null session both end in the throw below, before an event is built.
    MacInputSession* session = session_ ? session_() : nullptr;
    if (!session) throw std::runtime_error("没有可用的输入会话");
    std::vector<UserDictDeltaEvent> events;
    // Read once, so all events of a batch carry the same time.
    const double now = clock_->wallSeconds();
    for (const auto& word : words)
        events.emplace_back(UserDictDeltaEvent::Kind::commit, word.pinloomPinyin, word.text, countDelta, now);
    session->applyCorrection(events);
}

ClipboardWordSync::Report SessionClipboardWordSync::synchronizeImmediately() {
    return synchronize_ ? synchronize_() : Report{};
}

// --- the manager

ClipboardQuickAddManager::ClipboardQuickAddManager(std::shared_ptr<ClipboardWordSync> sync, platform::MainLoop& loop,
                                                   platform::Pasteboard& pasteboard, platform::Workspace& workspace,
                                                   platform::UserDefaults defaults)
    : sync_(std::move(sync)),
      loop_(loop),
      pasteboard_(pasteboard),
      workspace_(workspace),
      defaults_(std::move(defaults)),
      lastObservedChangeCount_(pasteboard.changeCount()),
      self_(std::make_shared<ClipboardQuickAddManager*>(this)) {}

// The shared cell is nulled before stopping, so a callback that still runs later finds no manager
// and returns.
ClipboardQuickAddManager::~ClipboardQuickAddManager() {
    *self_ = nullptr;
    stop();
}

bool ClipboardQuickAddManager::isAutoCollectEnabled() const { return defaults_.boolean(autoCollectKey); }

void ClipboardQuickAddManager::setAutoCollectEnabled(bool enabled) {
    try {
        defaults_.setBoolean(autoCollectKey, enabled);
    } catch (const std::exception& error) {
        logger().error(std::string("the auto-collect setting could not be stored: ") + error.what());
    }
    // Moves the mark to the present, so text copied while the switch was off is not collected once
    // it goes on.
    lastObservedChangeCount_ = pasteboard_.changeCount();
    // Without monitoring or during sleep only the setting is stored; start or the wake event reads
    // it later and begins polling then.
    if (!enabled) stopPolling();
    else if (isMonitoringRequested_ && !isSystemSleeping_) startPolling();
    status(enabled ? "已开启：复制 2–" + countText() + " 字中文词自动收录"
                   : "已关闭剪贴板自动收录（仍可用 Ctrl+Alt+V 或菜单快速添加）");
}

void ClipboardQuickAddManager::start() {
    isMonitoringRequested_ = true;
    // Registered once, so calling start again adds no second observer.
    if (!powerObserver_) {
        powerObserver_ = workspace_.observePower([self = std::weak_ptr<ClipboardQuickAddManager*>(self_)](auto event) {
            const auto owner = self.lock();
            if (owner && *owner) (*owner)->powerChanged(event);
        });
    }
    if (isAutoCollectEnabled() && !isSystemSleeping_) startPolling();
    else stopPolling();
}

void ClipboardQuickAddManager::storedSwitchChanged() {
    // Nothing to match in these states, as start and waking read the switch themselves.
    if (!isMonitoringRequested_ || isSystemSleeping_) return;
    const bool enabled = isAutoCollectEnabled();
    // Compared with the timer itself, so a repeated notice changes nothing and leaves the change
    // count alone.
    if (enabled == isPolling()) return;
    if (!enabled) {
        stopPolling();
        return;
    }
    // What was copied before the switch went on is not collected.
    lastObservedChangeCount_ = pasteboard_.changeCount();
    startPolling();
}

void ClipboardQuickAddManager::stop() {
    isMonitoringRequested_ = false;
    stopPolling();
    // The ID is needed for the removal, so it is cleared only afterwards.
    if (powerObserver_) workspace_.removeObserver(*powerObserver_);
    powerObserver_.reset();
}

void ClipboardQuickAddManager::powerChanged(platform::Workspace::PowerEvent event) {
    if (event == platform::Workspace::PowerEvent::willSleep) {
        isSystemSleeping_ = true;
        stopPolling();
        return;
    }
    isSystemSleeping_ = false;
    // The switch is read again here because it may have changed during sleep.
    if (isMonitoringRequested_ && isAutoCollectEnabled()) {
        // What was copied while the machine slept is not collected.
        lastObservedChangeCount_ = pasteboard_.changeCount();
        startPolling();
    }
}

void ClipboardQuickAddManager::startPolling() {
    // Cancels a running timer first, so there is at most one, and its interval starts anew.
    stopPolling();
    pollTimer_ = loop_.scheduleRepeating(
        pollInterval,
        [self = std::weak_ptr<ClipboardQuickAddManager*>(self_)] {
            const auto owner = self.lock();
            if (owner && *owner) (*owner)->tick();
        },
        pollTolerance);
}

void ClipboardQuickAddManager::stopPolling() {
    pollTimer_.cancel();
    pollTimer_ = {};
}

void ClipboardQuickAddManager::tick() {
    // The stored switch is checked on each tick, so polling ends here even if nobody reported that
    // it was turned off.
    if (!isAutoCollectEnabled()) {
        stopPolling();
        return;
    }
    const int64_t count = pasteboard_.changeCount();
    if (count == lastObservedChangeCount_) return;
    // Marked as seen before parsing, so text that yields no word is not read again. If the count
    // goes from 41 to 44 between two ticks, the text is read once, and only what is on the
    // clipboard now counts.
    lastObservedChangeCount_ = count;
    const auto text = pasteboard_.string();
    if (!text) {
        latestClipboardDraft_.reset();
        return;
    }
    // The draft accepts a single character and literal words, while the collecting parse below
    // starts at two characters and refuses literals. A one-character text can therefore become the
    // draft without being added.
    latestClipboardDraft_ =
        ClipboardWordParser::parseSingleClipboardText(*text, 1, ClipboardWordParser::maximumHanziLength, true);
    const auto word = ClipboardWordParser::parseSingleClipboardText(*text, autoCollectMinimumLength,
                                                                    ClipboardWordParser::maximumHanziLength, false);
    if (!word) return;
    // The reading is part of the key, so the same text with another reading counts as a different
    // word.
    const std::string key = word->pinloomPinyin + ":" + word->text;
    // Inserted before the add has finished, so a second copy made meanwhile does not add the word
    // twice.
    if (!recentlyAutoAddedKeys_.insert(key).second) return;
    addAndSynchronize({*word}, true,
                      [word = *word, key](ClipboardQuickAddManager& manager,
                                          const std::optional<ClipboardWordSync::Report>& report, const std::string&) {
                          if (!report) {
                              // A later copy of the same word may try again; auto-collect stays quiet about it.
                              manager.recentlyAutoAddedKeys_.erase(key);
                              return;
                          }
                          manager.status("✓ 复制收录「" + word.text + "」→ " + word.pinloomPinyin + "（" +
                                         statusText(*report) + "）");
                          if (manager.onWordAdded) manager.onWordAdded(word, true);
                      });
}

void ClipboardQuickAddManager::addAndSynchronize(
    std::vector<ParsedUserWordDraft> words, bool asOneWord,
    std::function<void(ClipboardQuickAddManager&, const std::optional<ClipboardWordSync::Report>&, const std::string&)>
        finish) {
    struct Outcome {
        std::optional<ClipboardWordSync::Report> report;
        std::string failure;
    };
    // Shared by both closures: work fills it and done reads it afterwards. Work holds its own
    // reference to the sync and none to the manager, so it can finish after the manager has gone.
    auto outcome = std::make_shared<Outcome>();
    auto work = [sync = sync_, words = std::move(words), asOneWord, outcome] {
        try {
            // Reads the first word unchecked, so words must not be empty; tick passes exactly one,
            // and the quick add returns early on an empty batch.
            if (asOneWord) sync->upsertWord(words.front().pinloomPinyin, words.front().text, addedCount);
            else sync->upsertBatch(words, addedCount);
            // Set only when the add and the cycle both returned. A cycle that throws after a
            // successful add leaves the report empty too, and finish treats that as a failure.
            outcome->report = sync->synchronizeImmediately();
        } catch (const std::exception& error) {
            outcome->failure = error.what();
        }
    };
    auto done = [self = std::weak_ptr<ClipboardQuickAddManager*>(self_), outcome, finish = std::move(finish)] {
        const auto owner = self.lock();
        if (owner && *owner) finish(**owner, outcome->report, outcome->failure);
    };
    if (runInBackground) {
        runInBackground(std::move(work), std::move(done));
        return;
    }
    // Without a background runner the add blocks the main loop, but still only in a later task,
    // not inside the caller.
    loop_.post([work = std::move(work), done = std::move(done)] {
        work();
        done();
    });
}

std::optional<ParsedUserWordDraft> ClipboardQuickAddManager::refreshClipboardDraft() {
    const auto text = pasteboard_.string();
    if (!text) {
        latestClipboardDraft_.reset();
        return std::nullopt;
    }
    // Same limits as in tick, so the draft does not depend on which of the two read the clipboard.
    latestClipboardDraft_ =
        ClipboardWordParser::parseSingleClipboardText(*text, 1, ClipboardWordParser::maximumHanziLength, true);
    return latestClipboardDraft_;
}

std::vector<ParsedUserWordDraft> ClipboardQuickAddManager::clipboardBatch() const {
    const auto text = pasteboard_.string();
    if (!text) return {};
    return ClipboardWordParser::parseBatchText(*text, 1, ClipboardWordParser::maximumHanziLength);
}

void ClipboardQuickAddManager::quickAddFromClipboard(std::optional<imk::Rect> near, const ToastPanel& toastHUD) {
    const auto batch = clipboardBatch();
    // Covers both a clipboard without text and text in which the parser finds no entry.
    if (batch.empty()) {
        const std::string text = "剪贴板中没有可收录的中文词、表情或英数字组合";
        if (toastHUD) toastHUD(text, near, kEmptyToastSeconds);
        status(text);
        return;
    }
    // The batch is copied into the finishing step because its message needs the words after the
    // add has consumed its own copy. The rectangle is the one from the time of the request.
    addAndSynchronize(
        batch, false,
        [batch, near, toastHUD](ClipboardQuickAddManager& manager,
                                const std::optional<ClipboardWordSync::Report>& report, const std::string& failure) {
            if (!report) {
                const std::string text = "收录失败：" + failure;
                if (toastHUD) toastHUD(text, near, kFailedToastSeconds);
                manager.status(text);
                return;
            }
            const std::string where = statusText(*report);
            // One word is named with its reading; three words give only the number, "✓ 已批量收录 3
            // 条词条", followed by the sync state.
            const std::string text =
                batch.size() == 1
                    ? "✓ 已收录「" + batch.front().text + "」→ " + batch.front().displayReading() + "（" + where + "）"
                    : "✓ 已批量收录 " + std::to_string(batch.size()) + " 条词条（" + where + "）";
            if (manager.onWordAdded) manager.onWordAdded(batch.front(), false);
            if (toastHUD) toastHUD(text, near, kAddedToastSeconds);
            manager.status(text);
        });
}

std::string ClipboardQuickAddManager::statusText(const ClipboardWordSync::Report& report) {
    // A notice from the cycle takes precedence over the channels. An empty report, as returned
    // without a synchronize function, gives the text for a word that so far works on this machine
    // only.
    if (report.cloudNotice) return *report.cloudNotice;
    return report.activeChannels.empty() ? "本机已生效，云端待同步" : "已交给云端同步";
}

void ClipboardQuickAddManager::status(const std::string& text) {
    if (onStatusToast) onStatusToast(text);
}

}  // namespace pinloom

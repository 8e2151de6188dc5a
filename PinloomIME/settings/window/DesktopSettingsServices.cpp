/*
 * Implements the settings window's services by forwarding requests to the runtime's seams, to
 * stores opened here, or to Qt. An empty seam is handled by kind: notifications to the runtime do
 * nothing, dictionary work throws SettingsServiceError, and learning, language memory and ranking
 * fall back to objects made here. The window link gives its controller a factory that builds the
 * services from a copy of the seams, so the seams must be filled in before the link is made. Sync
 * results are polled on the main loop, while background work goes through a queue.
 */
#include "PinloomIME/settings/window/DesktopSettingsServices.h"

#include "PinloomCore/storage/DarwinNotification.h"
#include "PinloomIME/audio/MacAudioCaptureEngine.h"
#include "PinloomIME/controller/ClipboardQuickAddManager.h"
#include "PinloomIME/ranking/MacRankingSettings.h"
#include "PinloomIME/ranking/StandardRankingSettings.h"
#include "PinloomIME/settings/updates/UpdateSectionSource.h"
#include "PinloomIME/settings/window/UserDictManagerWindowController.h"
#include "PinloomSync/cloud/ICloudWordSyncPreference.h"
#include "PinloomSync/manager/CloudKitSyncManager.h"
#include "PinloomVoice/learning/VoiceLearningStore.h"
#include "PinloomVoice/live/GeminiLiveTranscriber.h"
#include "PinloomVoice/live/URLSessionWebSocketTransport.h"
#include "PinloomVoice/secrets/VoiceSecretStore.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QUrl>

namespace pinloom::settings {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("settings");
    return log;
}

// Until the runtime hands the window its dictionary sync, the word operations say so.
[[noreturn]] void dictionaryNotReady() { throw SettingsServiceError("个人词库同步服务尚未就绪"); }

// A web page (the model's page) opens in the desktop's browser; the other platform's settings
// pages have no counterpart here.
void openWebPage(const std::string& url) {
    if (url.rfind("https://", 0) != 0) {
        logger().warning("no settings page to open on this desktop for " + url);
        return;
    }
    // Strict parsing turns a malformed address into an invalid URL instead of repairing it;
    // opening that fails and ends in the warning below.
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)))
        logger().warning("the desktop could not open " + url);
}

// The ranking settings of a window without a runtime: over the shared ranker and the model file in
// the shared folder, made once.
std::shared_ptr<MacRankingSettings> processRankingSettings(const RuntimeSeams& seams) {
    // The first call fills the static; seams passed later have no effect here, including their
    // folder and cancel callback. That first call needs a non-null main loop.
    static const std::shared_ptr<MacRankingSettings> settings = makeStandardRankingSettings(
        *seams.mainLoop, seams.sharedLocations, MacSentenceRanker::shared(), seams.cancelSentenceRankings);
    return settings;
}

class DesktopSettingsServices final : public SettingsServices {
public:
    // The learning store reference is bound once, to the runtime's store or to the object's own,
    // so a runtime store must outlive this object. Filling in a missing language memory here lets
    // appLanguage() dereference it without a check.
    explicit DesktopSettingsServices(RuntimeSeams seams)
        : seams_(std::move(seams)),
          queue_("mereloft.pinloom.settings"),
          ownLearning_(seams_.sharedLocations),
          learning_(seams_.learningStore ? *seams_.learningStore : ownLearning_) {
        if (!seams_.appLanguageMemory)
            seams_.appLanguageMemory = std::make_shared<AppLanguageMemoryStore>(platform::UserDefaults::standard());
    }

    platform::MainLoop& mainLoop() override { return *seams_.mainLoop; }
    void background(std::function<void()> work) override { queue_.async(std::move(work)); }
    const SharedStorageLocations& sharedLocations() const override { return seams_.sharedLocations; }

    bool iCloudWordSyncEnabled() const override { return ICloudWordSyncPreference::isEnabled(); }
    void setICloudWordSyncEnabled(bool enabled) override { ICloudWordSyncPreference::setEnabled(enabled); }

    VoiceSettings loadVoiceSettings() const override {
        return VoiceSettings::load(PinloomSharedIdentifiers::appGroupID);
    }
    void saveVoiceSettings(const VoiceSettings& settings) override {
        settings.save(PinloomSharedIdentifiers::appGroupID, nullptr, true);
    }
    // The passed settings are not used: the runtime reads its copy again from storage. Call
    // saveVoiceSettings first, or the runtime picks up the old values.
    void setCachedVoiceSettings(const VoiceSettings&) override {
        if (seams_.reloadCachedVoiceSettings) seams_.reloadCachedVoiceSettings();
    }

    // No value covers both a missing seam and a runtime with nothing to show. A plain string is
    // wrapped as SyncFailureText, so the window can tell a failure from a report by type.
    std::optional<SyncResult> lastSyncResult() const override {
        if (!seams_.lastSyncResult) return std::nullopt;
        const auto held = seams_.lastSyncResult();
        if (!held) return std::nullopt;
        if (const auto* report = std::get_if<sync::SyncCycleReport>(&*held)) return SyncResult(*report);
        return SyncResult(SyncFailureText{std::get<std::string>(*held)});
    }
    // The current result is taken as the baseline and not reported, so the caller has to read it
    // separately. Two results arriving between two ticks show as one change at most, and a new
    // result equal to the last is not reported. The returned token keeps the polling alive and
    // must be released before this object goes, since the timer calls back into it.
    std::shared_ptr<void> observeLastSyncResult(
        std::function<void(const std::optional<SyncResult>&)> changed) override {
        // The runtime keeps its last result without announcing it: the window looks once a second.
        struct Watch {
            platform::MainLoop::Handle timer;
            std::optional<SyncResult> last;
            ~Watch() { timer.cancel(); }
        };
        auto watch = std::make_shared<Watch>();
        watch->last = lastSyncResult();
        // The timer's callback holds the watch weakly: a shared pointer would form a cycle through
        // the timer, and the destructor that cancels it would not run.
        std::weak_ptr<Watch> weak = watch;
        watch->timer = seams_.mainLoop->scheduleRepeating(1.0, [this, weak, changed] {
            auto alive = weak.lock();
            if (!alive) return;
            auto now = lastSyncResult();
            if (now == alive->last) return;
            // Stored before the call; `alive` keeps the watch valid even if the callback drops the
            // token.
            alive->last = now;
            changed(now);
        });
        return watch;
    }
    void scheduleSync() override {
        if (seams_.scheduleSync) seams_.scheduleSync();
    }
    sync::SyncCycleReport synchronizeImmediately() override {
        // scheduleSync can quietly do nothing without its seam, but this call owes its caller a
        // report, so a missing seam throws.
        if (!seams_.synchronizeImmediately) dictionaryNotReady();
        return seams_.synchronizeImmediately();
    }

    // The manager's ledger store's model, kept while the ledger stays as it is, so a reload after a
    // sync that changed nothing leaves the list where the user had it.
    std::shared_ptr<SettingsDictionary> settingsDictionary() override { return words().settingsDictionary(); }
    void upsertWord(const std::string& pinyin, const std::string& text, uint32_t countDelta) override {
        words().upsertWord(pinyin, text, countDelta);
    }
    void upsertBatch(const std::vector<ParsedUserWordDraft>& drafts, uint32_t countDelta) override {
        words().upsertBatch(drafts, countDelta);
    }
    void deleteWord(const std::string& pinyin, const std::string& text) override { words().deleteWord(pinyin, text); }
    void deleteBigram(const std::string& previous, const std::string& next) override {
        words().deleteBigram(previous, next);
    }
    void clearAllBigrams() override { words().clearAllBigrams(); }
    void restoreLegacyDictionary(const std::string& folder) override { words().restoreLegacyDictionary(folder); }
    std::optional<std::string> chooseFolder(const std::string& title,
                                            const std::optional<std::string>& start) override {
        // Qt returns an empty string when the dialog is cancelled, which becomes no value here
        // rather than an empty path.
        const QString folder = QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(title),
                                                                 QString::fromStdString(start.value_or(std::string())));
        if (folder.isEmpty()) return std::nullopt;
        return folder.toStdString();
    }

    std::optional<ParsedUserWordDraft> refreshClipboardDraft() override {
        const auto text = clipboardString();
        if (!text) return std::nullopt;
        return ClipboardWordParser::parseSingleClipboardText(*text, 1, ClipboardWordParser::maximumHanziLength, true);
    }
    std::optional<std::string> clipboardString() const override {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return std::nullopt;
        const QString text = clipboard->text();
        // A null string means the clipboard offers no text; one that is empty but not null is
        // still returned, as an empty string.
        if (text.isNull()) return std::nullopt;
        return text.toStdString();
    }
    bool storedAutoCollectClipboard() const override {
        return platform::UserDefaults::standard().boolean(ClipboardQuickAddManager::autoCollectKey);
    }
    void setAutoCollectEnabled(bool enabled) override {
        // The seam stores the switch itself, so the direct write below is for a window without a
        // runtime. A failure of that write is logged and the caller is not told.
        if (seams_.setClipboardAutoCollect) {
            seams_.setClipboardAutoCollect(enabled);
            return;
        }
        try {
            platform::UserDefaults::standard().setBoolean(ClipboardQuickAddManager::autoCollectKey, enabled);
        } catch (const std::exception& error) {
            logger().error(std::string("the clipboard switch could not be stored: ") + error.what());
        }
    }

    std::optional<std::string> loadStoredAPIKey() const override { return VoiceSecretStore::production().loadAPIKey(); }
    int storedAPIKeyLength() const override { return VoiceSecretStore::production().storedAPIKeyLength(); }
    void saveAPIKey(const std::string& key, bool synchronizable) override {
        VoiceSecretStore::production().saveAPIKey(key, synchronizable);
    }
    void deleteAPIKey() override { VoiceSecretStore::production().deleteAPIKey(); }
    // No value means success; a returned string is the failure to show. The key is passed in
    // rather than read from the secret store, so a new key can be tested before it is saved.
    std::optional<std::string> testConnection(const std::string& apiKey, double timeoutSeconds) override {
        const auto failure = GeminiLiveTranscriber::testConnection(
            apiKey, std::make_shared<URLSessionWebSocketTransport>(), timeoutSeconds);
        if (!failure) return std::nullopt;
        return failure->errorDescription();
    }

    // The desktop's sound server asks no per-application permission: the microphone counts as
    // allowed. The devices are the capture engine's, from the sound server (none when it cannot be
    // reached, leaving the automatic choice).
    MicAuthStatus microphoneAuthorization() const override { return MicAuthStatus::authorized; }
    bool requestMicrophoneAccess() override { return audio::MacAudioCaptureEngine::requestMicrophoneAccess(); }
    std::vector<MacAudioInputDevice> availableInputDevices() override {
        std::vector<MacAudioInputDevice> devices;
        // Two types share the name MacAudioInputDevice: the capture engine's is converted to the
        // settings model's, and its id becomes the uid that microphoneRows compares with the
        // stored choice.
        for (const audio::MacAudioInputDevice& device : audio::MacAudioCaptureEngine::availableInputDevices())
            devices.push_back({device.id, device.name, device.isSystemDefault});
        return devices;
    }
    void openURL(const std::string& url) override { openWebPage(url); }

    VoiceLearningLedger loadLedger() const override { return learning_.loadLedger(); }
    void processVoiceLearningQueue() override {
        if (seams_.processVoiceLearningQueue) seams_.processVoiceLearningQueue();
    }
    VoiceLearningLedger togglePinTerm(const std::string& text) override { return learning_.togglePinTerm(text); }
    VoiceLearningLedger deleteTerm(const std::string& text) override { return learning_.deleteTerm(text); }
    VoiceLearningLedger togglePinRule(const std::string& wrongText) override {
        return learning_.togglePinRule(wrongText);
    }
    VoiceLearningLedger deleteRule(const std::string& wrongText) override { return learning_.deleteRule(wrongText); }
    VoiceLearningLedger addManualRule(const std::string& wrongText, const std::string& correctedText) override {
        return learning_.addManualRule(wrongText, correctedText);
    }
    VoiceLearningLedger clearLearning() override { return learning_.clearAll(); }
    std::shared_ptr<void> observeLedgerUpdates(std::function<void()> handler) override {
        return std::make_shared<DarwinNotificationToken>(std::string(VoiceLearningStore::didUpdateLedgerNotification),
                                                         std::move(handler));
    }

    bool appLanguageMemoryEnabled() const override { return appLanguage().isEnabled(); }
    void setAppLanguageMemoryEnabled(bool enabled) override { appLanguage().setEnabled(enabled); }
    std::vector<AppLanguagePreferenceEntry> appLanguageEntries() const override {
        return appLanguage().entriesByRecency();
    }
    void forgetApp(const std::string& bundleID) override { appLanguage().forget(bundleID); }
    void forgetAllApps() override { appLanguage().removeAll(); }

    void refreshCandidatePanel() override {
        if (seams_.refreshCandidatePanel) seams_.refreshCandidatePanel();
    }

    // Created on the first call that finds an update checker and then reused, so repeated calls
    // share one source. Without a checker the result is null.
    std::shared_ptr<UpdateSectionSource> updateSection() override {
        if (!updateSection_ && seams_.updateChecker) updateSection_ = makeUpdateSectionSource(seams_.updateChecker);
        return updateSection_;
    }
    std::shared_ptr<MacRankingSettings> rankingSettings() override {
        return seams_.rankingSettings ? seams_.rankingSettings : processRankingSettings(seams_);
    }

private:
    // Word operations pass through here so that a missing sync manager ends in
    // SettingsServiceError rather than a null dereference. synchronizeImmediately has its own
    // check because it uses a different seam.
    sync::CloudKitSyncManager& words() const {
        if (!seams_.words) dictionaryNotReady();
        return *seams_.words;
    }
    AppLanguageMemoryStore& appLanguage() const { return *seams_.appLanguageMemory; }

    RuntimeSeams seams_;
    platform::SerialQueue queue_;
    VoiceLearningStore ownLearning_;
    // Must stay declared after seams_ and ownLearning_: members are initialised in declaration
    // order, and the constructor binds this to a store from one of them.
    VoiceLearningStore& learning_;
    std::shared_ptr<UpdateSectionSource> updateSection_;
};

class DesktopSettingsWindowLink final : public SettingsWindowLink {
public:
    // The factory captures the seams by value and copies them for each services object, so it can
    // run long after this constructor returns. The copies share what the seams point to, but a
    // null language memory is filled in separately by each services object.
    explicit DesktopSettingsWindowLink(RuntimeSeams seams)
        : controller_([seams] { return makeDesktopSettingsServices(seams); }, desktopSettingsHost(std::string())) {}
    void show(bool selectOverview) override { controller_.show(selectOverview); }
    void reloadIfVisible() override { controller_.reloadIfVisible(); }

private:
    UserDictManagerWindowController controller_;
};

}  // namespace

std::shared_ptr<SettingsServices> makeDesktopSettingsServices(RuntimeSeams seams) {
    return std::make_shared<DesktopSettingsServices>(std::move(seams));
}

SettingsHost desktopSettingsHost(const std::string& mainBundlePath) {
    SettingsHost host;
    // The desktop posts keys through the input method framework itself, which needs no permission.
    host.postEventAccess = [] { return true; };
    host.requestPostEventAccess = [] {};
    // Goes through the same https check as the services' openURL, so a link behaves alike from
    // either side.
    host.openURL = [](const std::string& url) { openWebPage(url); };
    host.mainBundlePath = mainBundlePath;
    return host;
}

std::unique_ptr<SettingsWindowLink> SettingsWindowLink::make(RuntimeSeams seams) {
    return std::make_unique<DesktopSettingsWindowLink>(std::move(seams));
}

}  // namespace pinloom::settings

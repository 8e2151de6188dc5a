/*
 * Backs the settings window with observable values and the actions that change them. Slow work
 * goes through inBackground(), which runs it on the services' worker and brings the outcome back
 * to the main loop, where the values are set. Edits of words and pairs end in syncNow(), which
 * runs one cycle at a time and folds requests made meanwhile into a repeat. Ledger edits run
 * directly and only schedule a sync. Writes to the voice settings, the sync switch and the
 * language memory switch pass through change rules that store them, and reload() refreshes what
 * the selected tab needs.
 */
#include "PinloomIME/settings/model/MacUserDictViewModel.h"

#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomSync/cloud/ICloudWordSyncPreference.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace pinloom::settings {

namespace {

// Changes ASCII letters only. The bytes of a multibyte UTF-8 character lie outside A to Z, so
// Chinese text passes through intact.
std::string lowercased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// Counts the bytes that don't have the UTF-8 continuation form 10xxxxxx. "你好" has 6 bytes, of
// which 2 are lead bytes, so the result is 2. The text must be valid UTF-8 for the count to mean
// characters.
size_t unicodeScalarCount(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// A connection error may quote the request it failed on, and the key travels in the request: the
// key itself and any `key=` parameter are masked before the text reaches the window.
std::string withoutKey(std::string text, const std::string& key) {
    // Keys under 4 characters are not searched for by value, since so short a text could match
    // ordinary words in the message; the second pass still masks them behind `key=`. Searching on
    // from at + 3 steps over the three stars just written.
    if (key.size() >= 4)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3))
            text.replace(at, key.size(), "***");
    // The value runs up to the first delimiter or the end of the text: "?key=abcd&alt=1" becomes
    // "?key=***&alt=1". Moving on by 4 skips this `key=`, so the loop advances even when the value
    // is empty.
    for (size_t at = text.find("key="); at != std::string::npos; at = text.find("key=", at + 4)) {
        const size_t start = at + 4;
        size_t end = start;
        while (end < text.size() && text[end] != '&' && text[end] != ' ' && text[end] != '"' && text[end] != '\'' &&
               text[end] != ')' && text[end] != '\n')
            ++end;
        text.replace(start, end - start, "***");
    }
    return text;
}

}  // namespace

// Creation takes two steps because weak_from_this(), which start() uses, yields a usable pointer
// only once a shared_ptr owns the object. Calling start() from the constructor would register
// observers with an empty weak pointer.
std::shared_ptr<MacUserDictViewModel> MacUserDictViewModel::make(std::shared_ptr<SettingsServices> runtime) {
    std::shared_ptr<MacUserDictViewModel> model(new MacUserDictViewModel(std::move(runtime)));
    model->start();
    return model;
}

// `runtime` is read for the dictionary and also moved into runtime_. Members are initialised in
// declaration order, not in the order of this list, so the class has to declare dictionary before
// runtime_.
MacUserDictViewModel::MacUserDictViewModel(std::shared_ptr<SettingsServices> runtime)
    : dictionary(DictionaryOverview(runtime->sharedLocations())), runtime_(std::move(runtime)) {}

MacUserDictViewModel::~MacUserDictViewModel() = default;

// Loads the stored values before the change rules are installed, so filling the window neither
// saves the settings again nor starts a sync. Observers are registered last and hold the model
// weakly, so a registration doesn't keep it alive.
void MacUserDictViewModel::start() {
    SettingsServices& services = *runtime_;
    statusMessage.set(services.iCloudWordSyncEnabled() ? readyStatus
                                                       : std::string(ICloudWordSyncPreference::pausedStatus));
    voiceSettings.set(services.loadVoiceSettings());
    apiKeyField.set(VoiceAPIKeyFieldState(0));
    iCloudSyncEnabled.set(services.iCloudWordSyncEnabled());

    // The rules run from here on, for writes of the views and of the actions.
    voiceSettings.setChangeRule([this](const VoiceSettings& previous) { voiceSettingsChanged(previous); });
    iCloudSyncEnabled.setChangeRule([this](bool previous) { iCloudSyncChanged(previous); });
    appLanguageMemoryEnabled.setChangeRule([this](bool previous) { appLanguageMemoryChanged(previous); });

    lastSyncResult.set(services.lastSyncResult());
    std::weak_ptr<MacUserDictViewModel> weak = weak_from_this();
    lastSyncObservation_ = services.observeLastSyncResult([weak](const std::optional<SyncResult>& result) {
        if (auto self = weak.lock()) self->lastSyncResult.set(result);
    });
    voiceLedgerObserver_ = services.observeLedgerUpdates([weak] {
        if (auto self = weak.lock()) self->voiceLedgerDidUpdate();
    });
}

// Runs `work` on the services' worker, then `then` on the main loop with the error text, or
// nullopt on success. `work` gets only the services and must not touch the model; callers pass its
// results back through a shared_ptr that both callbacks capture. `then` is called unchecked, so it
// must not be empty.
void MacUserDictViewModel::inBackground(std::function<void(SettingsServices&)> work,
                                        std::function<void(const std::optional<std::string>&)> then) {
    std::weak_ptr<MacUserDictViewModel> weak = weak_from_this();
    // The lambda is mutable so that its reference to the services can be moved out of it further
    // down.
    runtime_->background([weak, services = runtime_, work = std::move(work), then = std::move(then)]() mutable {
        std::optional<std::string> error;
        try {
            work(*services);
        } catch (const std::exception& failure) {
            error = failure.what();
        } catch (...) {
            error = "未知错误";
        }
        // The services are let go on the main loop: their last owner must not be their own worker.
        platform::MainLoop& loop = services->mainLoop();
        // `loop` is fetched beforehand because the capture empties `services`. Locking `weak`
        // keeps the model alive while `then` runs, which is why callbacks here may capture a plain
        // `this`. If the model is gone, `then` is dropped, and with it the caller's `done`.
        loop.post([weak, then, error, keep = std::move(services)] {
            if (auto self = weak.lock()) then(error);
        });
    });
}

// MARK: change rules

void MacUserDictViewModel::voiceSettingsChanged(const VoiceSettings& previous) {
    const VoiceSettings current = voiceSettings();
    if (current == previous) return;
    // Stops the echo from reloadVoiceLearning(), which sets the value just read from storage: it
    // already equals the stored settings, so nothing is saved and no sync is scheduled.
    if (runtime_->loadVoiceSettings() == current) return;
    try {
        runtime_->saveVoiceSettings(current);
    } catch (const std::exception&) {
        // Nothing was stored, so nothing is announced or cached; the window keeps the edit.
        return;
    }
    // The cache receives what storage now returns rather than `current`, so it matches the stored
    // form if saving altered anything.
    runtime_->setCachedVoiceSettings(runtime_->loadVoiceSettings());
    // Of the voice settings, only a change of the manual hotwords asks for a sync.
    if (current.manualHotwords != previous.manualHotwords) scheduleSyncIfEnabled();
}

void MacUserDictViewModel::iCloudSyncChanged(bool previous) {
    const bool enabled = iCloudSyncEnabled();
    if (enabled == previous) return;
    // The previous outcome belongs to the old switch position. Clearing it makes syncStatusText()
    // show the waiting or closed text instead of an old failure or old counts.
    lastSyncResult.set(std::nullopt);
    try {
        runtime_->setICloudWordSyncEnabled(enabled);
    } catch (const std::exception&) {
        // The switch shows what the user chose; the cycle below reads the stored value itself.
    }
    if (enabled) {
        statusMessage.set("正在同步…");
        std::weak_ptr<MacUserDictViewModel> weak = weak_from_this();
        // The sync starts in a later turn of the main loop, after this change rule has returned.
        // If a cycle is already running by then, syncNow() only marks a repeat.
        runtime_->mainLoop().post([weak] {
            if (auto self = weak.lock()) self->syncNow();
        });
    } else {
        lastChannels.set({});
        statusMessage.set(std::string(ICloudWordSyncPreference::pausedStatus));
    }
}

void MacUserDictViewModel::appLanguageMemoryChanged(bool previous) {
    if (appLanguageMemoryEnabled() != previous) runtime_->setAppLanguageMemoryEnabled(appLanguageMemoryEnabled());
}

// MARK: derived values and texts

void MacUserDictViewModel::setAPIKeyInput(const std::string& text) {
    // The field state is copied, changed and set back as a whole, since set() is how a new value
    // is published. Changing a copy without setting it would have no effect on the window.
    VoiceAPIKeyFieldState field = apiKeyField();
    field.updateInputText(text);
    apiKeyField.set(std::move(field));
}

void MacUserDictViewModel::applyPastedAPIKey(const std::string& text) {
    VoiceAPIKeyFieldState field = apiKeyField();
    field.applyPastedKey(text);
    apiKeyField.set(std::move(field));
}

// Picks the text by precedence: a running sync, then a failure, then the details of the last
// report. With the switch off the first two are skipped, so the closed text shows even while a
// cycle is still finishing.
std::string MacUserDictViewModel::syncStatusText() const {
    const bool enabled = iCloudSyncEnabled();
    if (isSyncing() && enabled) return "正在同步…";
    const auto& result = lastSyncResult();
    if (result && enabled)
        if (const auto* failure = std::get_if<SyncFailureText>(&*result))
            return "同步失败 · " + failure->localizedDescription;
    std::optional<sync::SyncCycleReport> report;
    if (result)
        if (const auto* held = std::get_if<sync::SyncCycleReport>(&*result)) report = *held;
    return iCloudSyncDetailText(enabled, report);
}

// The tests run from the least to the most specific, and a cloud notice replaces the counts. Words
// and voice records are added together: 3 words and 1 voice record pushed with 2 words pulled
// gives "上传 4 条，下载 2 条".
std::string MacUserDictViewModel::iCloudSyncDetailText(bool enabled,
                                                       const std::optional<sync::SyncCycleReport>& report) {
    if (!enabled) return "已关闭 · 新词只保存在本机";
    if (!report) return "已开启 · 等待首次同步";
    if (report->cloudNotice) return *report->cloudNotice;
    if (report->activeChannels.empty()) return "等待云端同步";
    const int64_t up = report->pushedWordCount + report->pushedVoiceCount;
    const int64_t down = report->pulledWordCount + report->pulledVoiceCount;
    if (up == 0 && down == 0) return "上次同步没有新变化";
    return "上次同步 · 上传 " + std::to_string(up) + " 条，下载 " + std::to_string(down) + " 条";
}

// Counts of zero are left out along with their separator: 12 pairs, 0 terms and 3 rules give "12
// 条搭配 · 3 条纠偏". With all three at zero a hint takes their place.
std::string MacUserDictViewModel::learningSummaryText(int64_t pairs, int64_t terms, int64_t rules) {
    std::vector<std::string> parts;
    if (pairs > 0) parts.push_back(std::to_string(pairs) + " 条搭配");
    if (terms > 0) parts.push_back(std::to_string(terms) + " 个热词");
    if (rules > 0) parts.push_back(std::to_string(rules) + " 条纠偏");
    if (parts.empty()) return "试试连续输入常用词组";
    return joined(parts, " · ");
}

// Names the first device flagged as the system default. The plain text is used while the device
// list is empty or has no such flag.
std::string MacUserDictViewModel::defaultMicrophoneLabel() const {
    for (const auto& device : availableMicrophones())
        if (device.isSystemDefault) return "自动（跟随系统：" + device.name + "）";
    return "自动（跟随系统默认）";
}

// MARK: sync

void MacUserDictViewModel::scheduleSyncIfEnabled() {
    if (iCloudSyncEnabled()) runtime_->scheduleSync();
}

// Starts a cycle, or asks the running one to repeat. In the second case `done` is called at once,
// before the repeat has run, so it doesn't mean the caller's change has been synced. Otherwise
// `done` waits in syncWaiters_ until the cycle and its repeats are over, whether they succeeded or
// failed.
void MacUserDictViewModel::syncNow(Done done) {
    if (isSyncing()) {
        syncRequested_ = true;
        if (done) done();
        return;
    }
    if (done) syncWaiters_.push_back(std::move(done));
    syncRequested_ = false;
    isSyncing.set(true);
    runSyncCycle();
}

// Works in two background steps: the sync itself, then fetching the dictionary index. Both error
// paths and the success path end in finishSyncCycle(); a path that skipped it would leave
// isSyncing true, and later syncNow() calls would then start nothing.
void MacUserDictViewModel::runSyncCycle() {
    auto report = std::make_shared<sync::SyncCycleReport>();
    inBackground([report](SettingsServices& services) { *report = services.synchronizeImmediately(); },
                 [this, report](const std::optional<std::string>& error) {
                     if (error) return finishSyncCycle(std::nullopt, *error);
                     auto index = std::make_shared<std::shared_ptr<SettingsDictionary>>();
                     inBackground([index](SettingsServices& services) { *index = services.settingsDictionary(); },
                                  [this, report, index](const std::optional<std::string>& error) {
                                      if (error) return finishSyncCycle(std::nullopt, *error);
                                      // The overview is rebuilt only for a different index object.
                                      // A null index keeps the current one, and an unchanged one
                                      // causes no needless redraw.
                                      if (*index && dictionary().index != *index)
                                          dictionary.set(DictionaryOverview(*index));
                                      finishSyncCycle(*report, {});
                                  });
                 });
}

// Reports the outcome, then either runs the requested repeat or releases the waiters. An absent
// report means failure, with `error` as its text. The switch is read again here because the user
// may have turned it off during the cycle.
void MacUserDictViewModel::finishSyncCycle(const std::optional<sync::SyncCycleReport>& report,
                                           const std::string& error) {
    if (report) {
        reloadVoiceLearning();
        const bool enabled = iCloudSyncEnabled();
        lastChannels.set(enabled ? report->activeChannels : std::vector<std::string>{});
        // Pairs are mentioned only when there are some: 120 words and 8 pairs give "120 词 / 8 搭配",
        // and 120 words alone give "120 条".
        const std::string counts = report->compiledUserBigramCount > 0
                                       ? std::to_string(report->compiledUserWordCount) + " 词 / " +
                                             std::to_string(report->compiledUserBigramCount) + " 搭配"
                                       : std::to_string(report->compiledUserWordCount) + " 条";
        std::string syncPart;
        if (!enabled) syncPart = std::string(ICloudWordSyncPreference::pausedStatus);
        else if (report->cloudNotice) syncPart = *report->cloudNotice;
        else if (!lastChannels().empty()) syncPart = "同步通道 " + joined(lastChannels(), " + ");
        else syncPart = "云端待同步";
        statusMessage.set("本机候选词典已更新（" + counts + "） · " + syncPart);
    } else {
        lastChannels.set({});
        statusMessage.set("本机候选词典更新失败：" + error);
    }
    // A failed cycle honours the repeat as well. The flag is cleared before the rerun so that a
    // request arriving during it is noticed, and isSyncing stays true in between, so the repeat
    // can't overlap another cycle.
    if (syncRequested_) {
        syncRequested_ = false;
        runSyncCycle();
        return;
    }
    isSyncing.set(false);
    // The list is emptied before the callbacks run, because a waiter may call syncNow() and append
    // to syncWaiters_ while this loop is iterating. isSyncing is already false, so such a call can
    // start a new cycle.
    auto waiters = std::exchange(syncWaiters_, {});
    for (auto& waiter : waiters) waiter();
}

// MARK: voice learning and microphones

void MacUserDictViewModel::reloadVoiceLearning() {
    VoiceLearningLedger ledger = runtime_->loadLedger();
    if (!(ledger == voiceLearningLedger())) voiceLearningLedger.set(std::move(ledger));
    VoiceSettings stored = runtime_->loadVoiceSettings();
    if (!(stored == voiceSettings())) voiceSettings.set(std::move(stored));
}

// Posts the reload instead of running it inside the observer call, so the values are set from the
// main loop.
void MacUserDictViewModel::voiceLedgerDidUpdate() {
    std::weak_ptr<MacUserDictViewModel> weak = weak_from_this();
    runtime_->mainLoop().post([weak] {
        if (auto self = weak.lock()) self->reloadVoiceLearning();
    });
}

// On error the known devices stay listed. `done` runs either way.
void MacUserDictViewModel::refreshMicrophones(Done done) {
    auto devices = std::make_shared<std::vector<MacAudioInputDevice>>();
    inBackground([devices](SettingsServices& services) { *devices = services.availableInputDevices(); },
                 [this, devices, done](const std::optional<std::string>& error) {
                     if (!error) availableMicrophones.set(*devices);
                     if (done) done();
                 });
}

// MARK: reload and the dictionary index

void MacUserDictViewModel::reload(Done done) {
    // Numbers this reload so that a later one makes it stale. `cancelled` compares the numbers
    // after each background step; a stale reload then sets nothing more but still calls `done`, so
    // its caller isn't left waiting.
    const uint64_t generation = ++reloadGeneration_;
    auto finish = [done] {
        if (done) done();
    };
    auto cancelled = [this, generation] { return generation != reloadGeneration_; };

    if (selectedTab() == MacSettingsTab::dictionary) {
        clipboardPreview.set(runtime_->refreshClipboardDraft());
        autoCollectClipboard.set(runtime_->storedAutoCollectClipboard());
    }
    if (selectedTab() == MacSettingsTab::voice || selectedTab() == MacSettingsTab::overview) {
        VoiceAPIKeyFieldState field = apiKeyField();
        // Only the length of the stored key reaches the field state here, not the key.
        field.syncStoredKeyLength(runtime_->storedAPIKeyLength());
        apiKeyField.set(std::move(field));
        micAuthStatus.set(runtime_->microphoneAuthorization());
    }

    // The part that follows the device list on the voice tab and runs directly on the others. The
    // selected tab is read again rather than captured, because the user may have switched tabs
    // during a background step.
    auto rest = [this, finish, cancelled] {
        const MacSettingsTab tab = selectedTab();
        if (tab == MacSettingsTab::overview) {
            appLanguageMemoryEnabled.set(runtime_->appLanguageMemoryEnabled());
            appLanguageEntries.set(runtime_->appLanguageEntries());
        }
        const MacSettingsTab now = selectedTab();
        if (now != MacSettingsTab::dictionary && now != MacSettingsTab::learning && now != MacSettingsTab::overview)
            return finish();
        loadDictionaryIndex([this, finish, cancelled](const std::optional<std::string>& error) {
            // Checked before the error, so a stale reload can't replace the status line with its
            // failure.
            if (cancelled()) return finish();
            if (error) {
                statusMessage.set("读取词库失败：" + *error);
                return finish();
            }
            const MacSettingsTab tab = selectedTab();
            if (tab == MacSettingsTab::learning || tab == MacSettingsTab::overview) reloadVoiceLearning();
            finish();
        });
    };

    // The microphones are listed in the background first. Leaving the voice tab meanwhile ends
    // this reload, and an unchanged list is not set again.
    if (selectedTab() != MacSettingsTab::voice) return rest();
    auto devices = std::make_shared<std::vector<MacAudioInputDevice>>();
    inBackground([devices](SettingsServices& services) { *devices = services.availableInputDevices(); },
                 [this, devices, rest, finish, cancelled](const std::optional<std::string>& error) {
                     if (cancelled() || selectedTab() != MacSettingsTab::voice) return finish();
                     if (!error && *devices != availableMicrophones()) availableMicrophones.set(*devices);
                     rest();
                 });
}

// Fetches the index for the generation current at the call and publishes it only if no newer
// reload has started. `done` is called in both cases, with the error if there was one, so the
// caller has to check for staleness itself.
void MacUserDictViewModel::loadDictionaryIndex(std::function<void(std::optional<std::string>)> done) {
    const uint64_t generation = reloadGeneration_;
    auto index = std::make_shared<std::shared_ptr<SettingsDictionary>>();
    inBackground([index](SettingsServices& services) { *index = services.settingsDictionary(); },
                 [this, index, generation, done](const std::optional<std::string>& error) {
                     if (!error && generation == reloadGeneration_ && *index && dictionary().index != *index)
                         dictionary.set(DictionaryOverview(*index));
                     done(error);
                 });
}

// Lets go of the clipboard preview and the loaded index by going back to an overview built from
// the locations, as in the constructor.
void MacUserDictViewModel::windowWillClose() {
    clipboardPreview.set(std::nullopt);
    dictionary.set(DictionaryOverview(runtime_->sharedLocations()));
}

// MARK: words

void MacUserDictViewModel::addWord(Done done) {
    auto finish = [done] {
        if (done) done();
    };
    const std::string text = unicode::trimmed(newWordText());
    if (text.empty()) return finish();
    if (EnglishLexicon::isShortEnglishWord(text)) {
        statusMessage.set("英文词至少需要 3 个字母");
        return finish();
    }
    const std::string reading = lowercased(unicode::trimmed(newWordPinyin()));
    std::string code;
    if (auto literal = ClipboardWordParser::literalEntry(text)) {
        code = literal->pinloomPinyin;
    } else if (ClipboardWordParser::containsEmoji(text)) {
        statusMessage.set("每条用户词可保存一个表情，多个表情请分开添加");
        // The reading is checked against the number of characters, so "你好" asks for a code
        // covering 2.
        return finish();
    } else if (auto normalized = ClipboardWordParser::normalizeToPinloomCode(reading, int(unicodeScalarCount(text)))) {
        code = *normalized;
    } else if (!reading.empty()) {
        statusMessage.set("请输入每个汉字对应的完整岚枢码双拼编码");
        return finish();
    } else if (auto converted = ClipboardWordParser::convertHanziToPinloom(text)) {
        code = converted->pinloom;
    } else {
        statusMessage.set("无法解析「" + text + "」的岚枢码双拼编码");
        return finish();
    }
    inBackground([code, text](SettingsServices& services) { services.upsertWord(code, text, manualWordCountDelta); },
                 [this, finish](const std::optional<std::string>& error) {
                     if (error) {
                         statusMessage.set("添加失败：" + *error);
                         return finish();
                     }
                     // The fields are emptied only after the word was stored, so a failed attempt
                     // can be repeated without typing it again.
                     newWordText.set("");
                     newWordPinyin.set("");
                     syncNow(finish);
                 });
}

// Tries the clipboard as a single word first and fills the entry fields for the user to confirm.
// Other text that isn't blank goes into the batch box. Nothing is stored in either case.
void MacUserDictViewModel::detectClipboard() {
    if (auto draft = runtime_->refreshClipboardDraft()) {
        clipboardPreview.set(draft);
        newWordText.set(draft->text);
        // A code starting with "@" is kept out of the reading field, which is left empty;
        // addWord() works the code out again from the text.
        newWordPinyin.set(draft->pinloomPinyin.starts_with("@") ? std::string() : draft->pinloomPinyin);
        statusMessage.set("已识别剪贴板「" + draft->text + "」→ " + draft->displayReading());
        return;
    }
    const auto string = runtime_->clipboardString();
    if (string && !unicode::trimmed(*string).empty()) {
        batchPasteText.set(*string);
        statusMessage.set("已填入批量导入框，每条中文词最多 " + std::to_string(maximumImportHanziLength) + " 字");
        return;
    }
    statusMessage.set("剪贴板为空");
}

// Imports straight from the clipboard and leaves the batch box as it is. A missing clipboard text
// and one without usable entries end in the same message.
void MacUserDictViewModel::importClipboard(Done done) {
    const auto string = runtime_->clipboardString();
    std::vector<ParsedUserWordDraft> drafts;
    if (string)
        drafts = ClipboardWordParser::parseBatchText(*string, minimumImportHanziLength, maximumImportHanziLength);
    if (drafts.empty()) {
        statusMessage.set("剪贴板中没有可导入的中文词、表情或英数字组合");
        if (done) done();
        return;
    }
    importDrafts(drafts, [done](bool) {
        if (done) done();
    });
}

void MacUserDictViewModel::importBatch(Done done) {
    const auto drafts =
        ClipboardWordParser::parseBatchText(batchPasteText(), minimumImportHanziLength, maximumImportHanziLength);
    if (drafts.empty()) {
        statusMessage.set("请每行填写一个中文词、表情或英数字组合，中文词最多 " +
                          std::to_string(maximumImportHanziLength) + " 字");
        if (done) done();
        return;
    }
    importDrafts(drafts, [this, done](bool imported) {
        // The box is emptied only when the batch was stored; after a failure the text stays for
        // another attempt.
        if (imported) batchPasteText.set("");
        if (done) done();
    });
}

// `done` receives true once the batch is stored and syncNow() has called back, even if that sync
// failed, and false if storing failed. It is called unchecked, so it must not be empty.
void MacUserDictViewModel::importDrafts(const std::vector<ParsedUserWordDraft>& drafts,
                                        std::function<void(bool)> done) {
    inBackground([drafts](SettingsServices& services) { services.upsertBatch(drafts, manualWordCountDelta); },
                 [this, done](const std::optional<std::string>& error) {
                     if (error) {
                         statusMessage.set("导入失败：" + *error);
                         return done(false);
                     }
                     syncNow([done] { done(true); });
                 });
}

void MacUserDictViewModel::deleteWord(const SyncableUserWord& word, Done done) {
    inBackground([word](SettingsServices& services) { services.deleteWord(word.pinyin, word.text); },
                 [this, done](const std::optional<std::string>& error) {
                     // Success hands `done` to the sync, while failure calls it here, so it runs
                     // once on either path. The pair actions below follow the same pattern.
                     if (!error) return syncNow(done);
                     statusMessage.set("删除失败：" + *error);
                     if (done) done();
                 });
}

void MacUserDictViewModel::deleteBigram(const SyncableUserWord& entry, Done done) {
    const auto previous = entry.bigramPreviousWord();
    // An entry without a previous word is not a pair, so there is nothing to delete and no sync is
    // started.
    if (!previous) {
        if (done) done();
        return;
    }
    inBackground([previous = *previous,
                  next = entry.text](SettingsServices& services) { services.deleteBigram(previous, next); },
                 [this, done](const std::optional<std::string>& error) {
                     if (!error) return syncNow(done);
                     statusMessage.set("删除个人搭配失败：" + *error);
                     if (done) done();
                 });
}

void MacUserDictViewModel::clearBigrams(Done done) {
    inBackground([](SettingsServices& services) { services.clearAllBigrams(); },
                 [this, done](const std::optional<std::string>& error) {
                     if (!error) return syncNow(done);
                     statusMessage.set("清空个人搭配失败：" + *error);
                     if (done) done();
                 });
}

// The folder is chosen on the main loop before any background work. Cancelling the choice ends the
// action without a message or a sync.
void MacUserDictViewModel::restoreLegacyDictionary(Done done) {
    const auto& base = runtime_->sharedLocations().baseDirectory();
    const auto folder = runtime_->chooseFolder("选择旧版本机词库的 PinloomData 文件夹",
                                               base.empty() ? std::nullopt : std::optional<std::string>(base));
    if (!folder) {
        if (done) done();
        return;
    }
    inBackground([folder = *folder](SettingsServices& services) { services.restoreLegacyDictionary(folder); },
                 [this, done](const std::optional<std::string>& error) {
                     if (!error) return syncNow(done);
                     statusMessage.set("恢复旧词库失败：" + *error);
                     if (done) done();
                 });
}

void MacUserDictViewModel::setAutoCollectClipboard(bool enabled) {
    autoCollectClipboard.set(enabled);
    runtime_->setAutoCollectEnabled(enabled);
}

// MARK: the API key

void MacUserDictViewModel::testVoiceConnection(Done done) {
    // The stored key is passed as a loader, so this method doesn't read it itself.
    auto loader = [this] { return runtime_->loadStoredAPIKey(); };
    const auto candidate = apiKeyField().keyToTest(loader);
    VoiceAPIKeyFieldState field = apiKeyField();
    // An earlier verification is dropped before the new test starts, and also when there is no key
    // to test.
    field.verifiedNewKey.reset();
    if (!candidate) {
        apiKeyField.set(std::move(field));
        voiceTestStatus.set("请先填写 Gemini API Key");
        if (done) done();
        return;
    }
    isTestingVoiceConnection.set(true);
    apiKeyField.set(std::move(field));
    voiceTestStatus.set("正在测试连接…");
    // A problem can arrive in two ways: testConnection() returns a text, or it throws and
    // inBackground() supplies the error. An exception takes precedence, and the test passed only
    // if both are absent.
    auto failure = std::make_shared<std::optional<std::string>>();
    inBackground([failure, key = candidate->key](
                     SettingsServices& services) { *failure = services.testConnection(key, voiceTestTimeoutSeconds); },
                 [this, failure, candidate = *candidate, done](const std::optional<std::string>& error) {
                     const std::optional<std::string> problem = error ? error : *failure;
                     // The field is read afresh because the user may have typed during the test.
                     // The result is recorded for candidate.key, the key that was tested, not for
                     // whatever the field holds now.
                     VoiceAPIKeyFieldState field = apiKeyField();
                     if (!problem) {
                         field.markTestSucceeded(candidate.key, candidate.isNewKey);
                         apiKeyField.set(std::move(field));
                         voiceTestStatus.set(candidate.isNewKey ? "✓ 测试通过，请点击「保存」生效"
                                                                : "✓ 连接正常，已保存的 API Key 可用");
                     } else {
                         field.verifiedNewKey.reset();
                         // A failed test of a newly typed key says nothing about the stored one,
                         // so only a test of the stored key sets this flag.
                         if (!candidate.isNewKey) field.storedKeyTestFailed = true;
                         apiKeyField.set(std::move(field));
                         voiceTestStatus.set("连接失败：" + withoutKey(*problem, candidate.key));
                     }
                     isTestingVoiceConnection.set(false);
                     if (done) done();
                 });
}

// Saves only a key that keyToSave() releases; otherwise the user is told to test first. A failed
// save leaves the field state as it was, and its message is masked like that of a failed test.
void MacUserDictViewModel::saveAPIKey() {
    const auto key = apiKeyField().keyToSave([this] { return runtime_->loadStoredAPIKey(); });
    if (!key) {
        voiceTestStatus.set("请先点击「测试连接」验证该 API Key 后再保存");
        return;
    }
    try {
        // The desktop's secret store keeps the key on this machine only; it has no synchronised
        // keychain to hand it to.
        runtime_->saveAPIKey(*key, false);
    } catch (const std::exception& failure) {
        voiceTestStatus.set("保存失败：" + withoutKey(failure.what(), *key));
        return;
    }
    VoiceAPIKeyFieldState field = apiKeyField();
    // The state is given the key's length in characters instead of the key.
    field.markSavedSuccessfully(int(unicodeScalarCount(*key)));
    apiKeyField.set(std::move(field));
    voiceTestStatus.set("✓ 已保存至钥匙串");
}

void MacUserDictViewModel::clearAPIKey() {
    try {
        runtime_->deleteAPIKey();
    } catch (const std::exception& failure) {
        voiceTestStatus.set(std::string("清除失败：") + failure.what());
        return;
    }
    // The field is reset only after the deletion went through, so a failure keeps showing the
    // stored key.
    apiKeyField.set(VoiceAPIKeyFieldState());
    voiceTestStatus.set("已清除 API Key");
}

// An error in the request is not reported separately: `granted` then stays false, and the privacy
// page is opened just as after a refusal. The status is read again in both cases.
void MacUserDictViewModel::requestMicrophoneAccess(Done done) {
    auto granted = std::make_shared<bool>(false);
    inBackground([granted](SettingsServices& services) { *granted = services.requestMicrophoneAccess(); },
                 [this, granted, done](const std::optional<std::string>&) {
                     micAuthStatus.set(runtime_->microphoneAuthorization());
                     if (!*granted) runtime_->openURL(microphonePrivacyURL);
                     if (done) done();
                 });
}

// MARK: voice learning edits

void MacUserDictViewModel::refreshVoiceLearning(Done done) {
    inBackground([](SettingsServices& services) { services.processVoiceLearningQueue(); },
                 [this, done](const std::optional<std::string>&) {
                     // The ledger is read again even if processing the queue failed.
                     reloadVoiceLearning();
                     if (done) done();
                 });
}

// Adds a learned term to the dictionary under its own reading; a term without one is passed over.
void MacUserDictViewModel::promoteLearnedTerm(const VoiceLearnedTerm& term, Done done) {
    if (!term.pinloomPinyin) {
        if (done) done();
        return;
    }
    auto added = std::make_shared<bool>(false);
    inBackground(
        [added, text = term.text, reading = *term.pinloomPinyin](SettingsServices& services) {
            const auto index = services.settingsDictionary();
            // The words are looked up again here, on the worker, because the set behind the row's
            // button may be out of date. A term already present leaves `added` false, so there is
            // neither a second insert nor a sync.
            if (index && index->existingWords().contains(text)) return;
            services.upsertWord(reading, text, learnedTermCountDelta);
            *added = true;
        },
        [this, added, done](const std::optional<std::string>& error) {
            if (error) statusMessage.set("收录失败，" + *error);
            if (!error && *added) return syncNow(done);
            if (done) done();
        });
}

// Runs `edit` at once on the calling thread and publishes the ledger it returns, so the callers
// below may capture their arguments by reference. A sync is scheduled only after success.
void MacUserDictViewModel::editLedger(const std::function<VoiceLearningLedger(SettingsServices&)>& edit) {
    try {
        voiceLearningLedger.set(edit(*runtime_));
    } catch (const std::exception&) {
        // The store changed nothing; the list stays as it was.
        return;
    }
    scheduleSyncIfEnabled();
}

void MacUserDictViewModel::togglePinTerm(const std::string& text) {
    editLedger([&](SettingsServices& s) { return s.togglePinTerm(text); });
}
void MacUserDictViewModel::deleteTerm(const std::string& text) {
    editLedger([&](SettingsServices& s) { return s.deleteTerm(text); });
}
void MacUserDictViewModel::togglePinRule(const std::string& wrongText) {
    editLedger([&](SettingsServices& s) { return s.togglePinRule(wrongText); });
}
void MacUserDictViewModel::deleteRule(const std::string& wrongText) {
    editLedger([&](SettingsServices& s) { return s.deleteRule(wrongText); });
}
void MacUserDictViewModel::addManualRule(const std::string& wrongText, const std::string& correctedText) {
    editLedger([&](SettingsServices& s) { return s.addManualRule(wrongText, correctedText); });
}
void MacUserDictViewModel::clearLearning() {
    editLedger([](SettingsServices& s) { return s.clearLearning(); });
}

// MARK: application language memory and the candidate panel

void MacUserDictViewModel::forgetApp(const std::string& bundleID) {
    runtime_->forgetApp(bundleID);
    // The list is read back from the services after removing one application, whereas forgetting
    // all of them simply sets an empty list.
    appLanguageEntries.set(runtime_->appLanguageEntries());
}

void MacUserDictViewModel::forgetAllApps() {
    runtime_->forgetAllApps();
    appLanguageEntries.set({});
}

void MacUserDictViewModel::refreshCandidatePanel() { runtime_->refreshCandidatePanel(); }

}  // namespace pinloom::settings

// The voice and AI editing tab offscreen over a stand-in for the window's model: the feature's state
// beside the switch and which sections show for each combination of switch, key, permission and
// style; the key row's buttons; the microphone choices with a disconnected stored device; the
// translation pickers; and settings written back on every edit. The tab is written as
// build/settings-screenshots/voice.png for a person to look at.
#include "PinloomIME/settings/voice/QtVoiceTab.h"

#include "PinloomIME/settings/voice/QtTabStyle.h"

#include "PinloomIME/settings/tests/FakeTabServices.h"
#include "PinloomIME/settings/tests/SettingsTabTestSupport.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

namespace pinloom::settings {
namespace {

using testsupport::application;

// The model's part that the tab sees, held in plain fields; every write is recorded.
struct FakeVoiceSource final : VoiceTabSource {
    // Tests change these fields directly and then call publish(); without it the tab keeps showing
    // the earlier values.
    VoiceSettings settings;
    VoiceAPIKeyFieldState key;
    std::optional<std::string> status;
    bool testing = false;
    bool authorized = true;
    std::vector<MacAudioInputDevice> microphones;
    std::vector<MacAudioInputDevice> pluggedIn;  // what a refresh finds
    // Keeps one entry per write, so a test can show that drawing wrote nothing and count the
    // writes that edits caused.
    std::vector<VoiceSettings> writes;
    std::vector<std::string> pasted;
    int tests = 0, saves = 0, clears = 0, accessRequests = 0;

    // Notifies the tab if one is listening; the callback may be unset, and calling an empty
    // std::function would throw.
    void publish() {
        if (changed) changed();
    }
    VoiceSettings voiceSettings() const override { return settings; }
    // The new value is stored before publishing, because the tab reads the settings back while it
    // redraws.
    void setVoiceSettings(const VoiceSettings& value) override {
        writes.push_back(value);
        settings = value;
        publish();
    }
    VoiceAPIKeyFieldState apiKeyField() const override { return key; }
    void setAPIKeyInput(const std::string& text) override {
        key.updateInputText(text);
        publish();
    }
    // Absent stands for a clipboard without text, which differs from one that holds nothing but
    // spaces.
    std::optional<std::string> clipboard;
    std::optional<std::string> clipboardString() const override { return clipboard; }
    // Records the text exactly as the tab passed it, which lets a test see whether trimming was
    // done before the call.
    void applyPastedAPIKey(const std::string& text) override {
        pasted.push_back(text);
        key.applyPastedKey(text);
        publish();
    }
    std::optional<std::string> voiceTestStatus() const override { return status; }
    bool isTestingVoiceConnection() const override { return testing; }
    // This and the save, clear and access requests are counted and change nothing else; a test
    // sets the outcome itself and publishes it.
    void testVoiceConnection() override { ++tests; }
    void saveAPIKey() override { ++saves; }
    void clearAPIKey() override { ++clears; }
    bool microphoneAuthorized() const override { return authorized; }
    void requestMicrophoneAccess() override { ++accessRequests; }
    std::vector<MacAudioInputDevice> availableMicrophones() const override { return microphones; }
    // Names the first device marked as the system's default, giving "自动（跟随系统：内置麦克风）" for the
    // built-in one, and falls back to a label without a name when there is none.
    std::string defaultMicrophoneLabel() const override {
        for (const auto& device : microphones)
            if (device.isSystemDefault) return "自动（跟随系统：" + device.name + "）";
        return "自动（跟随系统默认）";
    }
    // Devices set in pluggedIn stay unseen until this runs, as with a microphone connected after
    // the tab was opened.
    void refreshMicrophones() override {
        microphones = pluggedIn;
        publish();
    }
};

struct VoiceTabFixture : ::testing::Test {
    VoiceTabFixture() { application(); }
    FakeVoiceSource source;
    bool showsAdvancedVoice = false;  // the root view's field
    // Initialised from the field above it, so the order of the two matters. It belongs to the
    // fixture and outlives a single tab, which lets a second tab pick up what the first one left.
    VoiceTabState state{showsAdvancedVoice};
    std::unique_ptr<QtVoiceTab> makeTab() { return std::make_unique<QtVoiceTab>(source, state); }
};

// Lists a picker's rows as text. A separator has no item data and is written as "—"; a row whose
// data is an empty string still counts as valid and keeps its label.
std::vector<std::string> items(QComboBox* combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i)
        out.push_back(combo->itemData(i).isValid() ? combo->itemText(i).toStdString() : "—");
    return out;
}

// One combination of model state, followed by the status text and the three sections expected for
// it.
struct StateCase {
    const char* name;
    bool enabled, storedKey, testFailed, authorized;
    MacVoiceTriggerMode trigger;
    VoiceTranscriptionMode style;
    const char* status;
    bool dictation, permission, refinement;
};

TEST_F(VoiceTabFixture, featureStateAndSectionsFollowTheModel) {
    using T = MacVoiceTriggerMode;
    using S = VoiceTranscriptionMode;
    // The status names what is still missing, in the order switch, key, connection, permission,
    // and gives the trigger and style once nothing is. Only the switch hides the dictation
    // section. The refinement row also needs the smart style, so verbatim hides it. The Mac
    // trigger names appear as PC keys: fnKey reads 右 Ctrl and rightOption reads 右 Alt.
    const StateCase cases[] = {
        {"switched off", false, true, false, true, T::rightOption, S::smart, "已关闭", false, false, false},
        {"no key", true, false, false, true, T::rightOption, S::smart, "待设置 · 添加 Gemini API Key", true, false,
         true},
        {"stored key failed", true, true, true, true, T::rightOption, S::smart, "连接失败 · 请重新测试", true, false,
         true},
        {"no permission", true, true, false, false, T::rightOption, S::smart, "待授权 · 麦克风", true, true, true},
        {"fn verbatim", true, true, false, true, T::fnKey, S::verbatim, "已配置 · 右 Ctrl · 逐字转写", true, false,
         false},
        {"option smart", true, true, false, true, T::rightOption, S::smart, "已配置 · 右 Alt · 智能转写", true, false,
         true},
        {"menu", true, true, false, true, T::menuOnly, S::smart, "已配置 · 菜单 · 智能转写", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source.settings.isEnabled = c.enabled;
        source.settings.macTriggerMode = c.trigger;
        source.settings.transcriptionMode = c.style;
        // Replaces the whole key state, so the failed flag has to be set after it or it would be
        // lost.
        source.key = VoiceAPIKeyFieldState::withStoredKey(c.storedKey);
        source.key.storedKeyTestFailed = c.testFailed;
        source.authorized = c.authorized;
        // Made after the source is filled, so these cases check the first drawing; the later tests
        // cover redrawing.
        auto tab = makeTab();
        EXPECT_EQ(tab->statusText()->text().toStdString(), c.status);
        EXPECT_EQ(tab->dictationSection()->isVisibleTo(tab.get()), c.dictation);
        EXPECT_EQ(tab->permissionRow()->isVisibleTo(tab.get()), c.permission);
        EXPECT_EQ(tab->refinementRow()->isVisibleTo(tab.get()), c.refinement);
        // Holds for the switched-off case as well, where the section around the picker is hidden.
        EXPECT_EQ(tab->triggerPicker()->currentText().toStdString(), displayName(c.trigger));
    }
}

TEST_F(VoiceTabFixture, keyRowFollowsTheStoredKeyAndTheRunningTest) {
    auto tab = makeTab();
    EXPECT_FALSE(tab->clearButton()->isVisibleTo(tab.get()));
    EXPECT_EQ(tab->keyField()->placeholderText().toStdString(), "粘贴 Gemini API Key （AIza…）");
    EXPECT_EQ(tab->keyField()->echoMode(), QLineEdit::Password);
    // With neither a typed nor a stored key there is nothing to test, and saving waits for a test
    // that succeeded.
    EXPECT_FALSE(tab->testButton()->isEnabled());
    EXPECT_FALSE(tab->saveButton()->isEnabled());
    EXPECT_FALSE(tab->statusLine()->isVisibleTo(tab.get()));

    // Typing a key through the field reaches the model and enables the test.
    tab->keyField()->setFocus();
    // Emitted by hand, as QLineEdit sends this signal for user edits and not for setText().
    tab->keyField()->textEdited("AIzaSyTyped");
    EXPECT_EQ(source.key.inputText, "AIzaSyTyped");
    EXPECT_TRUE(tab->testButton()->isEnabled());
    tab->testButton()->click();
    EXPECT_EQ(source.tests, 1);

    // The fake does not start a test by itself, so the running state is set here; while it lasts
    // the button changes its title and refuses further clicks.
    source.testing = true;
    source.publish();
    EXPECT_EQ(tab->testButton()->text().toStdString(), "测试中…");
    EXPECT_FALSE(tab->testButton()->isEnabled());

    source.testing = false;
    // The success is recorded for the same text that was typed, and this is what lets the key be
    // saved. The status line is a separate field and has to be set as well.
    source.key.markTestSucceeded("AIzaSyTyped", true);
    source.status = "✓ 测试通过，请点击「保存」生效";
    source.publish();
    EXPECT_EQ(tab->testButton()->text().toStdString(), "测试连接");
    EXPECT_TRUE(tab->saveButton()->isEnabled());
    EXPECT_TRUE(tab->statusLine()->isVisibleTo(tab.get()));
    // The success message is drawn green; the failure message further down gets the secondary
    // tone.
    EXPECT_EQ(tab->statusLine()->palette().color(QPalette::WindowText), tabstyle::toneColour(LabelTone::green));
    tab->saveButton()->click();
    EXPECT_EQ(source.saves, 1);

    source.status = "连接失败：网络不可用";
    // Replaces the typed key with a stored one: the clear button appears and the placeholder now
    // speaks of replacing the key.
    source.key = VoiceAPIKeyFieldState(12);
    source.publish();
    EXPECT_EQ(tab->statusLine()->palette().color(QPalette::WindowText), tabstyle::toneColour(LabelTone::secondary));
    EXPECT_TRUE(tab->clearButton()->isVisibleTo(tab.get()));
    EXPECT_EQ(tab->keyField()->placeholderText().toStdString(), "已保存 Gemini API Key（输入可替换）");
    tab->clearButton()->click();
    EXPECT_EQ(source.clears, 1);
}

TEST_F(VoiceTabFixture, pasteHandsOnlyTrimmedTextToTheModel) {
    auto tab = makeTab();
    // Neither a missing clipboard nor one with whitespace alone may reach the model, where it
    // would overwrite the key field with nothing.
    tab->pasteButton()->click();  // nothing on the clipboard
    source.clipboard = " \n\t ";
    tab->pasteButton()->click();
    EXPECT_TRUE(source.pasted.empty());
    source.clipboard = "  AIzaSyPasted\n";
    tab->pasteButton()->click();
    EXPECT_EQ(source.pasted, std::vector<std::string>{"AIzaSyPasted"});
}

TEST_F(VoiceTabFixture, microphoneChoicesKeepADisconnectedStoredDevice) {
    source.authorized = false;
    // Names a device that is not in the list yet, since the source starts without microphones.
    source.settings.macInputDeviceUID = "usb-mic";
    auto tab = makeTab();
    // No microphones at all: the automatic choice and the stored, disconnected one, which stays chosen.
    EXPECT_EQ(items(tab->microphonePicker()),
              (std::vector<std::string>{"自动（跟随系统默认）", "—", "已断开的指定麦克风（自动回退系统默认）"}));
    EXPECT_EQ(tab->microphonePicker()->currentText().toStdString(), "已断开的指定麦克风（自动回退系统默认）");

    source.pluggedIn = {{"built-in", "内置麦克风", true}, {"usb-mic", "USB 麦克风", false}};
    // The refresh brings in the stored device. Its placeholder row goes away and the choice moves
    // to the real row, matched by device id and not by position.
    tab->refreshMicrophonesButton()->click();
    EXPECT_EQ(items(tab->microphonePicker()),
              (std::vector<std::string>{"自动（跟随系统：内置麦克风）", "—", "内置麦克风（系统默认）", "USB 麦克风"}));
    EXPECT_EQ(tab->microphonePicker()->currentText().toStdString(), "USB 麦克风");

    // Choosing the automatic row stores the empty device id.
    tab->microphonePicker()->activated(0);
    // The write goes to the settings, so the stored usb-mic is given up for good and not just
    // deselected in the picker.
    EXPECT_EQ(source.settings.macInputDeviceUID, "");
    tab->permissionButton()->click();
    EXPECT_EQ(source.accessRequests, 1);
}

TEST_F(VoiceTabFixture, translationPickersNameEveryLanguageAndFollowTheChoice) {
    auto tab = makeTab();
    auto* languages = tab->translationPickers()->languagePicker();
    // Fixes the number of languages; adding one to the picker means changing this count too. It is
    // an ASSERT, as the checks below make little sense on an incomplete list.
    ASSERT_EQ(languages->count(), 30);
    for (int i = 0; i < languages->count(); ++i) EXPECT_FALSE(languages->itemText(i).isEmpty());
    EXPECT_EQ(languages->currentText().toStdString(), "英语");

    // Looked up by its label, so the order of the list can change without breaking the test.
    // findText() gives -1 when nothing matches, hence the check that follows.
    const int japanese = languages->findText("日语");
    ASSERT_GE(japanese, 0);
    languages->activated(japanese);
    EXPECT_EQ(source.settings.translation.language, TranslationSettings::Language::japanese);
    // The direction labels are rebuilt with the chosen language's name, so Japanese appears in
    // both one-way rows. The last row, index 2, is the one towards Chinese.
    EXPECT_EQ(items(tab->translationPickers()->directionPicker()),
              (std::vector<std::string>{"自动互译", "中文 → 日语", "日语 → 中文"}));
    tab->translationPickers()->directionPicker()->activated(2);
    EXPECT_EQ(source.settings.translation.direction, TranslationSettings::Direction::toChinese);
}

TEST_F(VoiceTabFixture, editsWriteTheSettingsAndRedrawTheSections) {
    auto tab = makeTab();
    // Switched off up front so that the later check can tell a kept value from one reset while the
    // row was hidden.
    source.settings.refineLongDictation = false;
    source.publish();
    ASSERT_TRUE(source.writes.empty());  // drawing writes nothing

    // Row 1 is verbatim and row 0 smart; the refinement row comes and goes with them.
    tab->transcriptionPicker()->activated(1);
    EXPECT_EQ(source.settings.transcriptionMode, VoiceTranscriptionMode::verbatim);
    EXPECT_FALSE(tab->refinementRow()->isVisibleTo(tab.get()));
    tab->transcriptionPicker()->activated(0);
    EXPECT_TRUE(tab->refinementRow()->isVisibleTo(tab.get()));
    EXPECT_FALSE(tab->refinementCheckBox()->isChecked());  // the stored value was kept

    // click() runs the handlers before it returns, so the stored setting and the redrawn sections
    // can be checked at once.
    tab->enableSwitch()->click();
    EXPECT_FALSE(source.settings.isEnabled);
    EXPECT_FALSE(tab->dictationSection()->isVisibleTo(tab.get()));
    EXPECT_EQ(tab->statusText()->text().toStdString(), "已关闭");
    tab->enableSwitch()->click();
    EXPECT_TRUE(tab->dictationSection()->isVisibleTo(tab.get()));

    EXPECT_FALSE(tab->advancedOptions()->isVisibleTo(tab.get()));
    tab->advancedDisclosure()->click();
    // The disclosure is remembered in the root view's field and is not a setting, so it adds
    // nothing to the writes counted below.
    EXPECT_TRUE(state.showsAdvancedVoice);
    EXPECT_TRUE(tab->advancedOptions()->isVisibleTo(tab.get()));
    tab->learningCheckBox()->click();
    EXPECT_FALSE(source.settings.voiceLearningEnabled);
    tab->manualHotwordsField()->textEdited("岚枢码,Pinloom");
    EXPECT_EQ(source.settings.manualHotwords, "岚枢码,Pinloom");
    tab->languagePicker()->activated(2);
    EXPECT_EQ(source.settings.languageHint, VoiceLanguageHint::enUS);

    // The key's keychain sync has no counterpart here: shown off, cannot be turned on, setting untouched.
    EXPECT_TRUE(source.settings.syncAPIKeyViaICloudKeychain);
    EXPECT_FALSE(tab->keychainSyncCheckBox()->isChecked());
    EXPECT_FALSE(tab->keychainSyncCheckBox()->isEnabled());
    // Two style choices, two clicks on the switch, the learning box, the hotwords and the language
    // make seven. A control that wrote twice, or a redraw that wrote back, would raise the number.
    EXPECT_EQ(source.writes.size(), 7u);

    // A new tab (after a tab switch) opens the advanced options as they were left.
    tab.reset();
    auto again = makeTab();
    EXPECT_TRUE(again->advancedOptions()->isVisibleTo(again.get()));
}

TEST(VoiceTabOverModel, controlsGoThroughTheModelAndItsChangeRule) {
    application();
    testing::TempDir dir;
    auto services = std::make_shared<testsupport::FakeTabServices>(dir.str());
    auto model = MacUserDictViewModel::make(services);
    bool showsAdvancedVoice = false;
    QtVoiceTab tab(*model, {showsAdvancedVoice});
    EXPECT_EQ(tab.statusText()->text().toStdString(), "待设置 · 添加 Gemini API Key");

    tab.enableSwitch()->click();
    // One click leads to exactly one save; the ASSERT guards the index on the next line.
    ASSERT_EQ(services->saved.size(), 1u);
    EXPECT_FALSE(services->saved[0].isEnabled);
    EXPECT_EQ(tab.statusText()->text().toStdString(), "已关闭");
    EXPECT_FALSE(tab.dictationSection()->isVisibleTo(&tab));

    services->clipboard = "  AIzaSyPasted \n";
    // The key can be pasted and tested although the feature was switched off just above.
    tab.pasteButton()->click();
    EXPECT_EQ(model->apiKeyInput(), "AIzaSyPasted");
    ASSERT_TRUE(tab.testButton()->isEnabled());
    tab.testButton()->click();
    // The click starts the test and returns, so the busy title can be seen here; the result
    // arrives when the loop is drained below.
    EXPECT_EQ(tab.testButton()->text().toStdString(), "测试中…");
    services->loop->runUntilIdle();
    EXPECT_EQ(tab.statusLine()->text().toStdString(), "✓ 测试通过，请点击「保存」生效");
    EXPECT_EQ(tab.statusLine()->palette().color(QPalette::WindowText), tabstyle::toneColour(LabelTone::green));
    ASSERT_TRUE(tab.saveButton()->isEnabled());
    tab.saveButton()->click();
    // The services receive the key on saving; pasting and testing alone kept it in the field.
    EXPECT_EQ(services->key, "AIzaSyPasted");
    EXPECT_TRUE(tab.clearButton()->isVisibleTo(&tab));
    // The field shows the stored key only as its mask.
    EXPECT_NE(model->apiKeyInput(), "AIzaSyPasted");
}

TEST_F(VoiceTabFixture, screenshot) {
    source.authorized = false;
    source.key = VoiceAPIKeyFieldState(39);
    source.status = "✓ 测试通过，请点击「保存」生效";
    source.microphones = {{"built-in", "内置麦克风", true}, {"usb", "USB 麦克风", false}};
    // Set before the tab is made, since the tab opens its advanced options from this value. With
    // permission missing and a status text present, the picture also takes in the permission row
    // and the status line.
    state.showsAdvancedVoice = true;
    auto tab = makeTab();
    EXPECT_TRUE(testsupport::writeScreenshot(*tab, "voice.png", 720));
}

}  // namespace
}  // namespace pinloom::settings

// The voice and AI editing tab drawn with Qt Widgets: the Gemini key row and its status line, the
// translation pickers, the dictation switch with the feature's state, and while dictation is on the
// trigger, microphone, permission, transcription and advanced rows. Every control writes its setting
// at once through the source; the tab redraws whenever the source reports a change. Main thread only.
#pragma once

#include "PinloomIME/settings/voice/VoiceTabSource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <memory>

namespace pinloom::settings {

// The two translation pickers over one translation setting.
class QtTranslationPickers : public QWidget {
public:
    explicit QtTranslationPickers(QWidget* parent = nullptr);
    void setSettings(const TranslationSettings& settings);
    TranslationSettings settings() const { return settings_; }
    QComboBox* languagePicker() const { return language_; }
    QComboBox* directionPicker() const { return direction_; }
    // Called with the new value after the user chose a row.
    std::function<void(const TranslationSettings&)> edited;

private:
    void fillDirections();
    TranslationSettings settings_;
    QComboBox* language_ = nullptr;
    QComboBox* direction_ = nullptr;
};

class QtVoiceTab : public QWidget {
public:
    // The tab over the settings window's view model; `model` and what `state` refers to outlive the tab.
    QtVoiceTab(MacUserDictViewModel& model, VoiceTabState state, QWidget* parent = nullptr);
    // `source` and what `state` refers to outlive the tab; the tab takes over the source's change callback.
    QtVoiceTab(VoiceTabSource& source, VoiceTabState state, QWidget* parent = nullptr);
    ~QtVoiceTab() override;

    // Reads every value from the source again.
    void refresh();

    QLabel* statusText() const { return voiceStatus_; }
    QLabel* statusLine() const { return testStatus_; }
    QLineEdit* keyField() const { return keyField_; }
    QPushButton* pasteButton() const { return paste_; }
    QPushButton* testButton() const { return test_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* clearButton() const { return clear_; }
    QtTranslationPickers* translationPickers() const { return translation_; }
    QCheckBox* enableSwitch() const { return enabled_; }
    QWidget* dictationSection() const { return dictation_; }
    QComboBox* triggerPicker() const { return trigger_; }
    QComboBox* microphonePicker() const { return microphone_; }
    QToolButton* refreshMicrophonesButton() const { return refreshMicrophones_; }
    QWidget* permissionRow() const { return permission_; }
    QPushButton* permissionButton() const { return requestAccess_; }
    QComboBox* transcriptionPicker() const { return transcription_; }
    QComboBox* languagePicker() const { return languageHint_; }
    QWidget* refinementRow() const { return refinement_; }
    QCheckBox* refinementCheckBox() const { return refine_; }
    QToolButton* advancedDisclosure() const { return advancedToggle_; }
    QWidget* advancedOptions() const { return advanced_; }
    QCheckBox* keychainSyncCheckBox() const { return keychainSync_; }
    QCheckBox* hotwordsCheckBox() const { return injectHotwords_; }
    QCheckBox* learningCheckBox() const { return learning_; }
    QCheckBox* correctionsCheckBox() const { return corrections_; }
    QCheckBox* spacingCheckBox() const { return spacing_; }
    QLineEdit* manualHotwordsField() const { return manualHotwords_; }

private:
    void build();
    void edit(const std::function<void(VoiceSettings&)>& change);
    QCheckBox* settingCheckBox(std::string_view title, bool VoiceSettings::*field, QWidget* parent);
    void paste();

    std::unique_ptr<VoiceTabSource> ownedSource_;
    VoiceTabSource& source_;
    VoiceTabState state_;
    bool refreshing_ = false;
    std::vector<PickerRow<std::string>> shownMicrophones_;

    QLineEdit* keyField_ = nullptr;
    QPushButton* paste_ = nullptr;
    QPushButton* test_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* testStatus_ = nullptr;
    QtTranslationPickers* translation_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QLabel* voiceStatus_ = nullptr;
    QWidget* dictation_ = nullptr;
    QComboBox* trigger_ = nullptr;
    QComboBox* microphone_ = nullptr;
    QToolButton* refreshMicrophones_ = nullptr;
    QWidget* permission_ = nullptr;
    QPushButton* requestAccess_ = nullptr;
    QComboBox* transcription_ = nullptr;
    QComboBox* languageHint_ = nullptr;
    QWidget* refinement_ = nullptr;
    QCheckBox* refine_ = nullptr;
    QToolButton* advancedToggle_ = nullptr;
    QWidget* advanced_ = nullptr;
    QCheckBox* keychainSync_ = nullptr;
    QCheckBox* injectHotwords_ = nullptr;
    QCheckBox* learning_ = nullptr;
    QCheckBox* corrections_ = nullptr;
    QCheckBox* spacing_ = nullptr;
    QLineEdit* manualHotwords_ = nullptr;
};

class UserDictManagerRootView;

// The voice tab's page for the settings window's root: the tab in a group box over the root's view
// model and its local state; while it is on screen, the microphone permission is read again each
// time the application becomes active, so a change made in the system's settings shows at once.
QWidget* makeVoiceTab(UserDictManagerRootView& root);

}  // namespace pinloom::settings

/*
 * Builds the voice tab's widgets once and afterwards only updates them from a source object. A
 * control's handler passes a change to edit(), which copies the source's whole settings record,
 * alters one part and stores it; the key row calls its own source methods instead. When the source
 * calls `changed`, refresh() reads the values again and writes them into the widgets, with
 * refreshing_ set so that the signals this causes do not come back as edits. The pickers store row
 * numbers as item data, because separators shift the combo indices. makeVoiceTab puts the tab in a
 * group box and updates the microphone permission when the application becomes active.
 */
#include "PinloomIME/settings/voice/QtVoiceTab.h"

#include "PinloomIME/settings/model/MacUserDictViewModel.h"
#include "PinloomIME/settings/root/UserDictManagerRootView.h"
#include "PinloomIME/settings/voice/QtTabStyle.h"
#include "platform/Unicode.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pinloom::settings {

using namespace tabstyle;

namespace {

// Adds an empty horizontal row to `parent`, which then owns it. The default spacing of -1 keeps
// the style's own spacing; zero or more replaces it, so 0 really means no gap.
QHBoxLayout* row(QVBoxLayout* parent, int spacing = -1) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) layout->setSpacing(spacing);
    parent->addLayout(layout);
    return layout;
}

// A labelled picker that is as wide as its rows.
QComboBox* picker(QHBoxLayout* layout, std::string_view title, QWidget* parent) {
    // The caption and the combo are created with `parent` directly, so hiding that widget hides
    // both. The combo is returned empty; the caller fills it and connects its signal.
    auto* caption = new QLabel(qs(title), parent);
    auto* combo = new QComboBox(parent);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    caption->setBuddy(combo);
    combo->setAccessibleName(qs(title));
    layout->addWidget(caption);
    layout->addWidget(combo);
    return combo;
}

// Rebuilds the list and stores each row's position in `rows` as its item data. With three rows and
// a divider before row 1, the combo holds row 0 at index 0, a separator at 1, row 1 at 2 and row 2
// at 3. Clearing drops the current choice, so callers run select() afterwards.
template <class Value>
void fill(QComboBox* combo, const std::vector<PickerRow<Value>>& rows) {
    combo->clear();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].dividerBefore) combo->insertSeparator(combo->count());
        combo->addItem(qs(rows[i].title), int(i));
    }
}

// The combo index of the row at `rowIndex` (separators take indices of their own).
int comboIndex(QComboBox* combo, int rowIndex) { return combo->findData(rowIndex); }

// Makes the first row holding `value` current. A value that no row holds leaves the combo with no
// current item, so the picker never shows a setting that is not the stored one. The handlers
// listen to `activated`, which Qt sends only for a user's choice, so calling this never writes a
// setting.
template <class Value>
void select(QComboBox* combo, const std::vector<PickerRow<Value>>& rows, const Value& value) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].value == value) {
            combo->setCurrentIndex(comboIndex(combo, int(i)));
            return;
        }
    combo->setCurrentIndex(-1);
}

// Turns a combo index back into the row's value; `rows` must be the list the combo was filled
// from. In the example at fill(), index 3 carries 2 and gives rows[2].value, while index 1 is a
// separator.
template <class Value>
std::optional<Value> chosen(QComboBox* combo, const std::vector<PickerRow<Value>>& rows, int index) {
    const QVariant data = combo->itemData(index);
    // Separators and index -1 carry no data. Without this check toInt() would turn the missing
    // data into 0 and pick the first row.
    if (!data.isValid()) return std::nullopt;
    const int row = data.toInt();
    // Guards the lookup in case the rows passed in are fewer than those the combo was filled with.
    if (row < 0 || size_t(row) >= rows.size()) return std::nullopt;
    return rows[size_t(row)].value;
}

}  // namespace

// Starts from a default-constructed TranslationSettings, so both lists are filled before
// setSettings() is first called. The handlers update settings_ first and then call `edited`, if it
// is set, with the complete value.
QtTranslationPickers::QtTranslationPickers(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* first = new QHBoxLayout;
    auto* second = new QHBoxLayout;
    layout->addLayout(first);
    layout->addLayout(second);
    language_ = picker(first, voicetab::languagePairPicker, this);
    direction_ = picker(second, voicetab::directionPicker, this);
    language_->setObjectName("translationLanguage");
    direction_->setObjectName("translationDirection");
    fill(language_, translationLanguageRows());
    fillDirections();
    select(language_, translationLanguageRows(), settings_.language);
    connect(language_, &QComboBox::activated, this, [this](int index) {
        if (auto language = chosen(language_, translationLanguageRows(), index)) {
            settings_.language = *language;
            // The list of directions depends on the language, so it is rebuilt before the new
            // value is reported.
            fillDirections();
            if (edited) edited(settings_);
        }
    });
    connect(direction_, &QComboBox::activated, this, [this](int index) {
        // The direction rows are computed again here instead of being kept. They match the combo's
        // items because both places that change settings_.language call fillDirections() straight
        // after.
        if (auto direction = chosen(direction_, translationDirectionRows(settings_.language), index)) {
            settings_.direction = *direction;
            if (edited) edited(settings_);
        }
    });
}

// Needs settings_.language to be up to date, since it picks the rows. The stored direction is
// selected again because filling the combo loses it.
void QtTranslationPickers::fillDirections() {
    const auto rows = translationDirectionRows(settings_.language);
    fill(direction_, rows);
    select(direction_, rows, settings_.direction);
}

void QtTranslationPickers::setSettings(const TranslationSettings& settings) {
    // The tab calls this on every refresh, so an unchanged value returns early and the direction
    // list is not rebuilt. After a user's choice settings_ already holds the new value, so the
    // refresh that follows ends here too. The index test lets a language picker without a current
    // item be selected again.
    if (settings == settings_ && language_->currentIndex() >= 0) return;
    settings_ = settings;
    select(language_, translationLanguageRows(), settings_.language);
    fillDirections();
}

// Creates and owns its source. ownedSource_ is declared before source_ in the class, so it is
// already constructed when source_ is bound to it; swapping the two members would break this.
QtVoiceTab::QtVoiceTab(MacUserDictViewModel& model, VoiceTabState state, QWidget* parent)
    : QWidget(parent),
      ownedSource_(std::make_unique<ModelVoiceTabSource>(model)),
      source_(*ownedSource_),
      state_(state) {
    build();
    // Hooked up after build() because refresh() uses the widgets without null checks. The first
    // refresh then fills in the stored values.
    source_.changed = [this] { refresh(); };
    refresh();
}

// Works over a source owned by the caller; ownedSource_ stays null.
QtVoiceTab::QtVoiceTab(VoiceTabSource& source, VoiceTabState state, QWidget* parent)
    : QWidget(parent), source_(source), state_(state) {
    build();
    source_.changed = [this] { refresh(); };
    refresh();
}

// The callback captures `this`, and a source owned by the caller lives on after the tab, so it
// must not keep calling into it.
QtVoiceTab::~QtVoiceTab() { source_.changed = nullptr; }

void QtVoiceTab::edit(const std::function<void(VoiceSettings&)>& change) {
    // Setting a check box from refresh() emits `toggled` just as a click does. If the stored
    // switch is on and the box is off, refresh() checks it, the handler arrives here and returns,
    // and nothing is written.
    if (refreshing_) return;
    // Starts from the source's current record rather than from the widgets, so the fields that
    // `change` does not touch keep their stored values.
    VoiceSettings settings = source_.voiceSettings();
    change(settings);
    source_.setVoiceSettings(settings);
}

// Binds a check box to one bool of VoiceSettings through a pointer to member. Only the writing
// direction is set up here; a new box also needs a line in refresh() to show the stored value.
QCheckBox* QtVoiceTab::settingCheckBox(std::string_view title, bool VoiceSettings::*field, QWidget* parent) {
    auto* box = new QCheckBox(qs(title), parent);
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) { edit([&](VoiceSettings& s) { s.*field = on; }); });
    return box;
}

// Hands over the clipboard's text without the white space around it. With no text, or with nothing
// but white space, it returns early and the key typed so far stays as it is.
void QtVoiceTab::paste() {
    const auto text = source_.clipboardString();
    if (!text) return;
    const std::string key = unicode::trimmed(*text);
    if (key.empty()) return;
    source_.applyPastedAPIKey(key);
}

// Runs once, from the constructors, and creates every widget that refresh() touches. Stored values
// and the visibility of the optional rows are left to refresh().
void QtVoiceTab::build() {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(6, 6, 6, 6);
    page->setSpacing(10);

    // The feature header.
    auto* title = label(voicetab::headerTitle, TextStyle::headline, std::nullopt, this);
    page->addWidget(title);
    auto* description = label(voicetab::headerDescription, TextStyle::caption, LabelTone::secondary, this);
    description->setWordWrap(true);
    page->addWidget(description);

    // Gemini and translation.
    page->addWidget(divider(this));
    auto* connectRow = row(page);
    connectRow->addWidget(label(voicetab::connectTitle, TextStyle::headline, std::nullopt, this));
    auto* help = label(voicetab::connectHelp, TextStyle::caption, LabelTone::secondary, this);
    help->setWordWrap(true);
    connectRow->addWidget(help, 1);

    auto* keyRow = row(page, 8);
    keyField_ = new QLineEdit(this);
    keyField_->setObjectName("apiKeyField");
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setClearButtonEnabled(false);
    keyField_->setMinimumWidth(260);
    keyRow->addWidget(keyField_, 1);
    // `textEdited` is sent for the user's changes but not for setText(), so the text that
    // refresh() puts in is not sent back to the source.
    connect(keyField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { source_.setAPIKeyInput(text.toStdString()); });
    paste_ = new QPushButton(qs(voicetab::pasteButton), this);
    test_ = new QPushButton(qs(voicetab::testButton), this);
    save_ = new QPushButton(qs(voicetab::saveButton), this);
    save_->setDefault(true);
    clear_ = new QPushButton(qs(voicetab::clearButton), this);
    setTone(clear_, LabelTone::orange);
    for (auto* button : {paste_, test_, save_, clear_}) {
        // In a dialog, an auto-default button becomes the default one when it takes the focus.
        // Turning this off keeps Enter on the save button, whichever of the others has the focus.
        button->setAutoDefault(false);
        keyRow->addWidget(button);
    }
    connect(paste_, &QPushButton::clicked, this, [this] { paste(); });
    connect(test_, &QPushButton::clicked, this, [this] { source_.testVoiceConnection(); });
    connect(save_, &QPushButton::clicked, this, [this] { source_.saveAPIKey(); });
    connect(clear_, &QPushButton::clicked, this, [this] { source_.clearAPIKey(); });

    testStatus_ = label("", TextStyle::caption, LabelTone::secondary, this);
    testStatus_->setObjectName("voiceTestStatus");
    testStatus_->setWordWrap(true);
    page->addWidget(testStatus_);

    page->addWidget(divider(this));
    page->addWidget(label(voicetab::translationTitle, TextStyle::headline, std::nullopt, this));
    auto* translationRow = row(page, 16);
    translation_ = new QtTranslationPickers(this);
    translationRow->addWidget(translation_);
    translationRow->addStretch(1);
    // setSettings() does not call `edited`, so a refresh cannot start another write from here.
    translation_->edited = [this](const TranslationSettings& t) { edit([&](VoiceSettings& s) { s.translation = t; }); };
    page->addWidget(label(voicetab::translationNote, TextStyle::caption, LabelTone::secondary, this));

    page->addWidget(divider(this));
    auto* switchRow = row(page);
    enabled_ = new QCheckBox(qs(voicetab::enableSwitch), this);
    enabled_->setObjectName("voiceEnabled");
    connect(enabled_, &QCheckBox::toggled, this,
            [this](bool on) { edit([&](VoiceSettings& s) { s.isEnabled = on; }); });
    switchRow->addWidget(enabled_);
    voiceStatus_ = label("", TextStyle::caption, LabelTone::secondary, this);
    voiceStatus_->setObjectName("voiceStatusText");
    switchRow->addWidget(voiceStatus_);
    switchRow->addStretch(1);

    // Dictation, only while it is switched on.
    dictation_ = new QWidget(this);
    dictation_->setObjectName("dictationSection");
    // Everything below down to the advanced group has dictation_ or one of its children as parent,
    // so a single setVisible() in refresh() hides the whole section.
    auto* section = new QVBoxLayout(dictation_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(10);
    page->addWidget(dictation_);
    section->addWidget(divider(dictation_));
    section->addWidget(label(voicetab::keysAndMicrophoneTitle, TextStyle::headline, std::nullopt, dictation_));

    auto* triggerRow = row(section);
    trigger_ = picker(triggerRow, voicetab::triggerPicker, dictation_);
    triggerRow->addStretch(1);
    const auto triggers = triggerRows();
    // Filled once, as these rows do not change while the tab lives; filling again would drop the
    // tooltip set below. That tooltip belongs to row 1 of triggerRows(), so reordering the rows
    // means changing the number. comboIndex() allows for a separator in front of it.
    fill(trigger_, triggers);
    // Fn sends no key event under X11; the tooltip names the key that takes its place.
    trigger_->setItemData(comboIndex(trigger_, 1), qs(voicetab::fnStandInHelp), Qt::ToolTipRole);
    connect(trigger_, &QComboBox::activated, this, [this](int index) {
        if (auto mode = chosen(trigger_, triggerRows(), index))
            edit([&](VoiceSettings& s) { s.macTriggerMode = *mode; });
    });

    auto* microphoneRow = row(section, 8);
    microphone_ = picker(microphoneRow, voicetab::microphonePicker, dictation_);
    refreshMicrophones_ = new QToolButton(dictation_);
    refreshMicrophones_->setAutoRaise(true);
    refreshMicrophones_->setToolTip(qs(voicetab::refreshMicrophonesHelp));
    setSymbol(refreshMicrophones_, "arrow.clockwise");
    microphoneRow->addWidget(refreshMicrophones_);
    microphoneRow->addStretch(1);
    connect(microphone_, &QComboBox::activated, this, [this](int index) {
        // Looks the index up in shownMicrophones_, the rows the combo was last filled from. A
        // freshly read device list could have changed order since then and give another device.
        if (auto uid = chosen(microphone_, shownMicrophones_, index))
            edit([&](VoiceSettings& s) { s.macInputDeviceUID = *uid; });
    });
    connect(refreshMicrophones_, &QToolButton::clicked, this, [this] { source_.refreshMicrophones(); });

    permission_ = new QWidget(dictation_);
    permission_->setObjectName("permissionRow");
    auto* permissionLayout = new QHBoxLayout(permission_);
    permissionLayout->setContentsMargins(0, 0, 0, 0);
    permissionLayout->setSpacing(10);
    auto* micSlash = new QLabel(permission_);
    setTone(micSlash, LabelTone::orange);
    setSymbol(micSlash, "mic.slash");
    permissionLayout->addWidget(micSlash);
    permissionLayout->addWidget(label(voicetab::permissionText, TextStyle::caption, LabelTone::secondary, permission_));
    permissionLayout->addStretch(1);
    requestAccess_ = new QPushButton(qs(voicetab::permissionButton), permission_);
    requestAccess_->setAutoDefault(false);
    applyStyle(requestAccess_, TextStyle::caption);
    permissionLayout->addWidget(requestAccess_);
    connect(requestAccess_, &QPushButton::clicked, this, [this] { source_.requestMicrophoneAccess(); });
    section->addWidget(permission_);

    section->addWidget(divider(dictation_));
    section->addWidget(label(voicetab::preferencesTitle, TextStyle::headline, std::nullopt, dictation_));
    auto* preferences = row(section, 14);
    auto* styleRow = new QHBoxLayout;
    auto* languageRow = new QHBoxLayout;
    preferences->addLayout(styleRow);
    preferences->addLayout(languageRow);
    preferences->addStretch(1);
    transcription_ = picker(styleRow, voicetab::transcriptionPicker, dictation_);
    languageHint_ = picker(languageRow, voicetab::languagePicker, dictation_);
    fill(transcription_, transcriptionRows());
    fill(languageHint_, languageHintRows());
    connect(transcription_, &QComboBox::activated, this, [this](int index) {
        if (auto mode = chosen(transcription_, transcriptionRows(), index))
            edit([&](VoiceSettings& s) { s.transcriptionMode = *mode; });
    });
    connect(languageHint_, &QComboBox::activated, this, [this](int index) {
        if (auto hint = chosen(languageHint_, languageHintRows(), index))
            edit([&](VoiceSettings& s) { s.languageHint = *hint; });
    });

    // Holds the check box and its note in one widget so that they appear and disappear together.
    refinement_ = new QWidget(dictation_);
    auto* refinementLayout = new QVBoxLayout(refinement_);
    refinementLayout->setContentsMargins(0, 0, 0, 0);
    refine_ = settingCheckBox(voicetab::refineCheckBox, &VoiceSettings::refineLongDictation, refinement_);
    refinementLayout->addWidget(refine_);
    auto* refineNote = label(voicetab::refineNote, TextStyle::caption, LabelTone::secondary, refinement_);
    refineNote->setWordWrap(true);
    refinementLayout->addWidget(refineNote);
    section->addWidget(refinement_);

    advancedToggle_ = new QToolButton(dictation_);
    advancedToggle_->setText(qs(voicetab::advancedTitle));
    advancedToggle_->setCheckable(true);
    advancedToggle_->setAutoRaise(true);
    advancedToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    applyStyle(advancedToggle_, TextStyle::captionMedium);
    section->addWidget(advancedToggle_);
    // The flag is a reference to the root's state, so the choice outlives this tab. When refresh()
    // itself changes the button, this handler stores the same value again and its refresh() call
    // returns at once.
    connect(advancedToggle_, &QToolButton::toggled, this, [this](bool open) {
        state_.showsAdvancedVoice = open;
        refresh();
    });

    advanced_ = new QWidget(dictation_);
    advanced_->setObjectName("advancedVoiceOptions");
    auto* advancedLayout = new QVBoxLayout(advanced_);
    advancedLayout->setContentsMargins(0, 6, 0, 0);
    advancedLayout->setSpacing(8);
    // The desktop's secret store never leaves this computer, so the key cannot travel between
    // devices; the switch is shown off and cannot be turned on, and the stored setting is left alone.
    keychainSync_ = new QCheckBox(qs(voicetab::keychainSyncCheckBox), advanced_);
    keychainSync_->setChecked(false);
    keychainSync_->setEnabled(false);
    keychainSync_->setToolTip(qs(voicetab::keychainSyncUnavailableHelp));
    advancedLayout->addWidget(keychainSync_);
    advancedLayout->addWidget(
        label(voicetab::keychainSyncUnavailableHelp, TextStyle::caption, LabelTone::secondary, advanced_));
    injectHotwords_ =
        settingCheckBox(voicetab::hotwordsCheckBox, &VoiceSettings::injectUserDictionaryHotwords, advanced_);
    advancedLayout->addWidget(injectHotwords_);
    learning_ = settingCheckBox(voicetab::learningCheckBox, &VoiceSettings::voiceLearningEnabled, advanced_);
    advancedLayout->addWidget(learning_);
    auto* learningNote = label(voicetab::learningNote, TextStyle::caption, LabelTone::secondary, advanced_);
    learningNote->setWordWrap(true);
    advancedLayout->addWidget(learningNote);
    corrections_ = settingCheckBox(voicetab::correctionsCheckBox, &VoiceSettings::autoApplyVoiceCorrections, advanced_);
    advancedLayout->addWidget(corrections_);
    spacing_ = settingCheckBox(voicetab::spacingCheckBox, &VoiceSettings::autoInsertCJKSpace, advanced_);
    advancedLayout->addWidget(spacing_);
    // Controls added to this group must be created before the loop below, which gives the caption
    // font only to children that already exist.
    manualHotwords_ = new QLineEdit(advanced_);
    manualHotwords_->setPlaceholderText(qs(voicetab::manualHotwordsPlaceholder));
    advancedLayout->addWidget(manualHotwords_);
    connect(manualHotwords_, &QLineEdit::textEdited, this,
            [this](const QString& text) { edit([&](VoiceSettings& s) { s.manualHotwords = text.toStdString(); }); });
    // The whole group reads in the caption size; its notes already are.
    for (auto* child : advanced_->findChildren<QWidget*>())
        if (!qobject_cast<QLabel*>(child)) applyStyle(child, TextStyle::captionMedium);
    section->addWidget(advanced_);
    page->addStretch(1);
}

void QtVoiceTab::refresh() {
    // A nested call has nothing to add, because the outer one is already writing the values. The
    // same flag makes edit() ignore signals sent in the meantime.
    if (refreshing_) return;
    refreshing_ = true;
    const VoiceSettings settings = source_.voiceSettings();
    const VoiceAPIKeyFieldState key = source_.apiKeyField();
    const auto status = source_.voiceTestStatus();
    const bool authorized = source_.microphoneAuthorized();
    // Decides in one place which optional rows are visible, from the settings, the stored key, the
    // test status and the permission.
    const auto sections = voiceTabSections(settings, key.hasStoredKey, status.has_value(), authorized);

    const QString keyText = QString::fromStdString(key.inputText);
    // setText() moves the cursor to the end and clears the undo history, even for equal text.
    // Skipping it lets the user type in the middle of the key while refreshes arrive.
    if (keyField_->text() != keyText) keyField_->setText(keyText);
    keyField_->setPlaceholderText(qs(apiKeyPlaceholder(key.hasStoredKey)));
    const bool testing = source_.isTestingVoiceConnection();
    test_->setText(qs(testing ? voicetab::testingButton : voicetab::testButton));
    test_->setEnabled(!testing && key.canTest());
    save_->setEnabled(key.canSave());
    clear_->setVisible(sections.showsClearKey);

    testStatus_->setVisible(sections.showsStatusLine);
    testStatus_->setText(QString::fromStdString(status.value_or("")));
    // Green needs a status that is present and counts as a success; with no status the line is
    // empty and keeps the secondary colour.
    setTone(testStatus_, status && isSuccessStatus(*status) ? LabelTone::green : LabelTone::secondary);

    translation_->setSettings(settings.translation);
    enabled_->setChecked(settings.isEnabled);
    voiceStatus_->setText(qs(voiceStatusText(settings, key, authorized)));

    dictation_->setVisible(sections.showsDictation);
    select(trigger_, triggerRows(), settings.macTriggerMode);
    const std::vector<MacAudioInputDevice> devices = source_.availableMicrophones();
    // The row list also depends on the stored device id, so a new choice can change the rows even
    // when the devices stay the same.
    auto microphones = microphoneRows(source_.defaultMicrophoneLabel(), devices, settings.macInputDeviceUID);
    // Refilling clears the combo, so it is done only when the rows differ. shownMicrophones_ is
    // replaced together with the items, which keeps the row numbers in the item data valid for the
    // handler.
    if (microphones != shownMicrophones_) {
        shownMicrophones_ = std::move(microphones);
        fill(microphone_, shownMicrophones_);
    }
    // Runs even when the list was kept, since the stored device can change on its own.
    select(microphone_, shownMicrophones_, settings.macInputDeviceUID);
    permission_->setVisible(sections.showsPermissionRow);
    select(transcription_, transcriptionRows(), settings.transcriptionMode);
    select(languageHint_, languageHintRows(), settings.languageHint);
    refinement_->setVisible(sections.showsRefinement);
    refine_->setChecked(settings.refineLongDictation);

    advancedToggle_->setChecked(state_.showsAdvancedVoice);
    advancedToggle_->setArrowType(state_.showsAdvancedVoice ? Qt::DownArrow : Qt::RightArrow);
    advanced_->setVisible(state_.showsAdvancedVoice);
    injectHotwords_->setChecked(settings.injectUserDictionaryHotwords);
    learning_->setChecked(settings.voiceLearningEnabled);
    corrections_->setChecked(settings.autoApplyVoiceCorrections);
    spacing_->setChecked(settings.autoInsertCJKSpace);
    const QString hotwords = QString::fromStdString(settings.manualHotwords);
    // Compared first for the same reason as the key field: each typed character is stored and can
    // lead to a refresh while the cursor is inside the text.
    if (manualHotwords_->text() != hotwords) manualHotwords_->setText(hotwords);
    // Every path after the flag is set must reach this line. An early return above it would leave
    // the flag on, and both refresh() and edit() would then do nothing.
    refreshing_ = false;
}

// The returned box has no parent yet, so the caller takes it over. The tab belongs to the box and
// refers to the root's view model and flag, so the root must outlive it.
QWidget* makeVoiceTab(UserDictManagerRootView& root) {
    auto* box = new QGroupBox;
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QtVoiceTab(root.viewModel(), {root.showsAdvancedVoice}, box));
    // A weak pointer keeps the connection from holding the view model alive; once the model is
    // gone, lock() gives null and the handler does nothing.
    std::weak_ptr<MacUserDictViewModel> weak = root.sharedViewModel();
    // With `box` as the context object, Qt drops the connection when the box is destroyed,
    // although the application object lives on.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, box, [weak](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        if (auto model = weak.lock()) model->micAuthStatus.set(model->runtime().microphoneAuthorization());
    });
    return box;
}

}  // namespace pinloom::settings

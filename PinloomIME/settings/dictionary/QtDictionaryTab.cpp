#include "PinloomIME/settings/dictionary/QtDictionaryTab.h"

#include "PinloomIME/settings/dictionary/DictionaryTabTexts.h"
#include "PinloomIME/settings/root/UserDictManagerRootView.h"
#include "PinloomIME/settings/voice/QtTabStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QStyle>
#include <QVBoxLayout>

namespace pinloom::settings {

using namespace tabstyle;

namespace {

// The two pictures of the sync summary, from the icon theme, or a text stand-in without one.
void setSummarySymbol(QLabel* label, const std::string& name) {
    const bool cloud = name == "icloud.and.arrow.up.fill";
    const char* icon = cloud ? "emblem-synchronizing" : "accessories-dictionary";
    QFont font = label->font();
    font.setPointSizeF((font.pointSizeF() > 0 ? font.pointSizeF() : 10) * 1.6);
    label->setFont(font);
    if (QIcon::hasThemeIcon(icon)) {
        const int side = label->fontMetrics().height();
        label->setPixmap(QIcon::fromTheme(icon).pixmap(side, side));
    } else {
        label->setText(cloud ? QStringLiteral("☁") : QStringLiteral("📖"));
    }
    label->setAccessibleName(qs(name));
    setTone(label, LabelTone::blue);
}

// The accent-coloured look of a button that is the row's main action.
void prominent(QPushButton* button) {
    button->setDefault(true);
    button->setAutoDefault(false);
    // Only the enabled look changes: a disabled button keeps the style's greyed-out colours.
    QPalette palette = button->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, toneColour(LabelTone::blue));
        palette.setColor(group, QPalette::ButtonText, Qt::white);
    }
    button->setPalette(palette);
}

}  // namespace

// MARK: the sync summary box

QtDictionarySyncBox::QtDictionarySyncBox(MacUserDictViewModel& model, QWidget* parent)
    : QGroupBox(parent), model_(model) {
    setObjectName("dictionarySyncBox");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(12);
    symbol_ = new QLabel(this);
    symbol_->setObjectName("syncSummarySymbol");
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    counts_ = label("", TextStyle::headline, std::nullopt, this);
    counts_->setObjectName("syncSummaryCounts");
    status_ = label("", TextStyle::caption, LabelTone::secondary, this);
    status_->setObjectName("syncSummaryStatus");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(counts_);
    column->addWidget(status_);
    row->addLayout(column, 1);
    setUp_ = new QPushButton(qs(dictionarytab::setUpSyncButton), this);
    setUp_->setObjectName("setUpSyncButton");
    row->addWidget(setUp_, 0, Qt::AlignVCenter);
    sync_ = new QPushButton(this);
    sync_->setObjectName("syncNowButton");
    row->addWidget(sync_, 0, Qt::AlignVCenter);

    // The way to the switch that turns iCloud sync on: the features overview holds it.
    connect(setUp_, &QPushButton::clicked, this, [this] { model_.selectedTab.set(MacSettingsTab::overview); });
    connect(sync_, &QPushButton::clicked, this, [this] {
        // The view model runs the cycle off the main loop; the click returns at once.
        model_.syncNow();
    });

    auto changed = [this] { refresh(); };
    stopObserving_ = {watch(model_.iCloudSyncEnabled, changed), watch(model_.isSyncing, changed),
                      watch(model_.statusMessage, changed), watch(model_.dictionary, changed)};
    refresh();
}

QtDictionarySyncBox::~QtDictionarySyncBox() {
    for (auto& stop : stopObserving_) stop();
}

void QtDictionarySyncBox::refresh() {
    const SyncSummaryState state = syncSummaryState(model_.iCloudSyncEnabled(), model_.isSyncing());
    if (symbol_->accessibleName() != qs(state.symbol)) setSummarySymbol(symbol_, state.symbol);
    counts_->setText(qs(syncCountsLine(model_.dictionary().counts)));
    status_->setText(qs(model_.statusMessage()));
    setUp_->setVisible(state.showsSetUpSync);
    sync_->setText(qs(state.syncButtonTitle));
    sync_->setEnabled(state.syncButtonEnabled);
}

// MARK: the tab

QtDictionaryTab::QtDictionaryTab(MacUserDictViewModel& model, bool& showBatchImport, DictionaryBackground background,
                                 QWidget* parent)
    : QWidget(parent), model_(model), showBatchImport_(showBatchImport) {
    setObjectName("dictionaryTab");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    syncBox_ = new QtDictionarySyncBox(model_, this);
    stack->addWidget(syncBox_);
    stack->addWidget(makeQuickAddBox());

    listBox_ = tabstyle::boldGroupBox({});
    listBox_->setObjectName("wordListBox");
    auto* listStack = new QVBoxLayout(listBox_);
    listStack->setContentsMargins(6, 6, 6, 6);
    listStack->setSpacing(8);
    rows_ = new QtDictionaryRows(
        model_.runtime().mainLoop(), model_.dictionary(), SettingsDictionary::Kind::words,
        [this](const SyncableUserWord& word) { model_.deleteWord(word); }, std::move(background), listBox_);
    tabstyle::plainChildren(rows_);
    listStack->addWidget(rows_);
    stack->addWidget(listBox_);

    auto changed = [this] { refresh(); };
    stopObserving_ = {
        watch(model_.newWordText, [this] { wordTextChanged(); }),
        watch(model_.newWordPinyin, changed),
        watch(model_.batchPasteText, changed),
        watch(model_.clipboardPreview, changed),
        watch(model_.autoCollectClipboard, changed),
        watch(model_.dictionary,
              [this] {
                  rows_->setOverview(model_.dictionary());
                  refresh();
              }),
    };
    refresh();
}

QtDictionaryTab::~QtDictionaryTab() {
    for (auto& stop : stopObserving_) stop();
}

QGroupBox* QtDictionaryTab::makeQuickAddBox() {
    auto* box = tabstyle::boldGroupBox(qs(dictionarytab::quickAddTitle));
    box->setObjectName("quickAddBox");
    auto* content = new QWidget(box);
    tabstyle::plainChildren(content);
    auto* outer = new QVBoxLayout(box);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(6, 6, 6, 6);
    stack->setSpacing(10);

    autoCollect_ = new QCheckBox(qs(autoCollectLabel()), content);
    autoCollect_->setObjectName("autoCollectSwitch");
    stack->addWidget(autoCollect_);
    // Stored in the view model first, then handed to the clipboard watcher, which keeps the setting.
    connect(autoCollect_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) model_.setAutoCollectClipboard(on);
    });

    previewRow_ = new QWidget(content);
    previewRow_->setObjectName("clipboardPreviewRow");
    previewRow_->setAttribute(Qt::WA_StyledBackground);
    {
        const QColor tint = toneColour(LabelTone::blue);
        previewRow_->setStyleSheet(
            QStringLiteral("QWidget#clipboardPreviewRow { background: rgba(%1, %2, %3, 26); border-radius: 8px; }")
                .arg(tint.red())
                .arg(tint.green())
                .arg(tint.blue()));
    }
    auto* previewLine = new QHBoxLayout(previewRow_);
    previewLine->setContentsMargins(8, 8, 8, 8);
    auto* clipboardSymbol = new QLabel(previewRow_);
    {
        const int side = clipboardSymbol->fontMetrics().height();
        const QIcon icon = QIcon::hasThemeIcon("edit-paste")
                               ? QIcon::fromTheme("edit-paste")
                               : clipboardSymbol->style()->standardIcon(QStyle::SP_FileIcon);
        clipboardSymbol->setPixmap(icon.pixmap(side, side));
    }
    clipboardSymbol->setAccessibleName("doc.on.clipboard");
    previewLine->addWidget(clipboardSymbol);
    preview_ = new QLabel(previewRow_);
    preview_->setObjectName("clipboardPreviewLabel");
    applyStyle(preview_, TextStyle::body);
    {
        QFont font = preview_->font();
        font.setPointSizeF((font.pointSizeF() > 0 ? font.pointSizeF() : 10) - 0.5);
        preview_->setFont(font);
    }
    previewLine->addWidget(preview_);
    previewLine->addStretch(1);
    quickAdd_ = new QPushButton(qs(dictionarytab::quickAddButton), previewRow_);
    quickAdd_->setObjectName("quickAddButton");
    prominent(quickAdd_);
    previewLine->addWidget(quickAdd_);
    stack->addWidget(previewRow_);
    connect(quickAdd_, &QPushButton::clicked, this, [this] { model_.importClipboard(); });

    auto* addLine = new QHBoxLayout;
    addLine->setSpacing(8);
    word_ = new QLineEdit(content);
    word_->setObjectName("newWordField");
    word_->setPlaceholderText(qs(dictionarytab::wordPlaceholder));
    word_->setAccessibleName(qs(dictionarytab::wordPlaceholder));
    reading_ = new QLineEdit(content);
    reading_->setObjectName("newWordReadingField");
    reading_->setPlaceholderText(qs(dictionarytab::readingPlaceholder));
    reading_->setAccessibleName(qs(dictionarytab::readingPlaceholder));
    reading_->setFixedWidth(dictionarytab::readingFieldWidth);
    fill_ = new QPushButton(qs(dictionarytab::fillFromClipboardButton), content);
    fill_->setObjectName("fillFromClipboardButton");
    add_ = new QPushButton(qs(dictionarytab::addButton), content);
    add_->setObjectName("addWordButton");
    prominent(add_);
    addLine->addWidget(word_, 1);
    addLine->addWidget(reading_);
    addLine->addWidget(fill_);
    addLine->addWidget(add_);
    stack->addLayout(addLine);
    connect(word_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.newWordText.set(text.toStdString()); });
    connect(reading_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.newWordPinyin.set(text.toStdString()); });
    connect(fill_, &QPushButton::clicked, this, [this] { model_.detectClipboard(); });
    connect(add_, &QPushButton::clicked, this, [this] { model_.addWord(); });

    batchToggle_ = new QToolButton(content);
    batchToggle_->setObjectName("batchImportDisclosure");
    batchToggle_->setText(qs(dictionarytab::batchTitle));
    batchToggle_->setCheckable(true);
    batchToggle_->setAutoRaise(true);
    batchToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    stack->addWidget(batchToggle_);
    connect(batchToggle_, &QToolButton::toggled, this, [this](bool open) {
        if (!refreshing_) setBatchExpanded(open);
    });

    batch_ = new QWidget(content);
    batch_->setObjectName("batchImportGroup");
    auto* batchStack = new QVBoxLayout(batch_);
    batchStack->setContentsMargins(0, 4, 0, 0);
    batchStack->setSpacing(8);
    batchEditor_ = new QPlainTextEdit(batch_);
    batchEditor_->setObjectName("batchEditor");
    batchEditor_->setFixedHeight(dictionarytab::batchEditorHeight);
    {
        // The body text's size in the monospaced design.
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() : 10);
        batchEditor_->setFont(mono);
        batchEditor_->setStyleSheet(QStringLiteral(
            "QPlainTextEdit#batchEditor { border: 1px solid rgba(110, 110, 115, 77); border-radius: 6px; }"));
    }
    batchStack->addWidget(batchEditor_);
    auto* hint = label(batchHint(), TextStyle::caption, LabelTone::secondary, batch_);
    hint->setObjectName("batchHint");
    batchStack->addWidget(hint, 0, Qt::AlignRight);
    auto* buttons = new QHBoxLayout;
    restore_ = new QPushButton(qs(dictionarytab::restoreButton), batch_);
    restore_->setObjectName("restoreLegacyButton");
    paste_ = new QPushButton(qs(dictionarytab::pasteButton), batch_);
    paste_->setObjectName("pasteBatchButton");
    import_ = new QPushButton(qs(dictionarytab::importButton), batch_);
    import_->setObjectName("importBatchButton");
    prominent(import_);
    buttons->addWidget(restore_);
    buttons->addStretch(1);
    buttons->addWidget(paste_);
    buttons->addWidget(import_);
    batchStack->addLayout(buttons);
    stack->addWidget(batch_);
    connect(batchEditor_, &QPlainTextEdit::textChanged, this, [this] {
        if (!refreshing_) model_.batchPasteText.set(batchEditor_->toPlainText().toStdString());
    });
    connect(restore_, &QPushButton::clicked, this, [this] { model_.restoreLegacyDictionary(); });
    connect(paste_, &QPushButton::clicked, this, [this] { pasteIntoBatch(); });
    connect(import_, &QPushButton::clicked, this, [this] { model_.importBatch(); });
    return box;
}

void QtDictionaryTab::wordTextChanged() {
    // A change of the word suggests its reading; text whose reading cannot be worked out keeps
    // what the user typed into the reading field.
    if (auto reading = suggestedReading(model_.newWordText())) model_.newWordPinyin.set(*reading);
    refresh();
}

void QtDictionaryTab::setBatchExpanded(bool expanded) {
    showBatchImport_ = expanded;
    refresh();
}

void QtDictionaryTab::pasteIntoBatch() {
    // The clipboard's text replaces the editor's whole content as it stands; without text nothing
    // changes.
    if (auto text = model_.runtime().clipboardString()) model_.batchPasteText.set(*text);
}

void QtDictionaryTab::refresh() {
    refreshing_ = true;
    autoCollect_->setChecked(model_.autoCollectClipboard());

    const auto& draft = model_.clipboardPreview();
    previewRow_->setVisible(draft.has_value());
    if (draft) preview_->setText(qs(clipboardPreviewText(*draft)));

    const QString word = QString::fromStdString(model_.newWordText());
    if (word_->text() != word) word_->setText(word);
    const QString reading = QString::fromStdString(model_.newWordPinyin());
    if (reading_->text() != reading) reading_->setText(reading);
    add_->setEnabled(canAddWord(model_.newWordText()));

    batchToggle_->setChecked(showBatchImport_);
    batchToggle_->setArrowType(showBatchImport_ ? Qt::DownArrow : Qt::RightArrow);
    batch_->setVisible(showBatchImport_);
    const QString batch = QString::fromStdString(model_.batchPasteText());
    if (batchEditor_->toPlainText() != batch) batchEditor_->setPlainText(batch);

    listBox_->setTitle(qs(wordListTitle(model_.dictionary().counts)));
    refreshing_ = false;
}

QWidget* makeDictionaryTab(UserDictManagerRootView& root) {
    return new QtDictionaryTab(root.viewModel(), root.showBatchImport);
}

}  // namespace pinloom::settings

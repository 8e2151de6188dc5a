/*
 * Builds the overview's widgets once and afterwards only rewrites them from the view model. The
 * tab's constructor lays out the rows, registers refresh() as the observer of the model fields and
 * calls it once for the first fill. Switches and buttons write to the model or call it, and the
 * observers bring the outcome back through refresh(). While refresh() runs, refreshing_ keeps the
 * checkable widgets' handlers from treating its own changes as the user's. The remembered
 * application rows are the exception to the fixed widgets: they are replaced when the list differs
 * from the one last shown.
 */
#include "PinloomIME/settings/overview/QtFeaturesOverviewTab.h"

#include "PinloomIME/settings/root/UserDictManagerRootView.h"
#include "PinloomIME/settings/voice/QtTabStyle.h"
#include "PinloomIME/settings/voice/VoiceTabTexts.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace pinloom::settings {

using namespace tabstyle;

namespace {

QColor tintColour(FeatureTint tint) {
    switch (tint) {
        case FeatureTint::blue: return QColor(0x0a, 0x84, 0xff);
        case FeatureTint::purple: return QColor(0xaf, 0x52, 0xde);
        case FeatureTint::pink: return QColor(0xff, 0x2d, 0x55);
        case FeatureTint::indigo: return QColor(0x58, 0x56, 0xd6);
    }
    return {};
}

// The white glyph drawn on each kind's tile.
QString tileGlyph(FeatureKind kind) {
    switch (kind) {
        case FeatureKind::sync: return QStringLiteral("☁");
        case FeatureKind::learning: return QStringLiteral("❞");
        case FeatureKind::voice: return QStringLiteral("∿");
        case FeatureKind::language: return QStringLiteral("▣");
    }
    return {};
}

// The tile: the kind's glyph in white, half the tile's size, on its colour's gradient in a square
// with rounded corners. It grows with the user's text size.
QPixmap tilePixmap(FeatureKind kind, const QFont& base, qreal devicePixelRatio) {
    // pointSizeF() is -1 for a font sized in pixels, so 10 stands in for the application font
    // here, and the scale below falls back to 1 for such a base font.
    const qreal defaultSize = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10;
    const qreal scale = base.pointSizeF() > 0 ? base.pointSizeF() / defaultSize : 1;
    // Adding 0.5 before the cast rounds to the nearest pixel. With an application font of 10
    // points and a base of 15, the scale is 1.5 and the tile is 48 instead of 32.
    const int size = int(overviewtab::tileSize * scale + 0.5);
    // The pixmap is allocated in device pixels, so a 32 tile at ratio 2 has 64 by 64 of them.
    // Setting the ratio before the painter opens lets all the drawing below use logical
    // coordinates from 0 to size.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined. Clearing it keeps the area outside the rounded corners
    // transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = tintColour(tint(kind));
    QLinearGradient gradient(0, 0, 0, size);
    // The gradient runs from a shade 18% brighter at the top down to the plain tint at the bottom.
    gradient.setColorAt(0, colour.lighter(118));
    gradient.setColorAt(1, colour);
    QPainterPath path;
    // The radius is a share of the size, so the corners keep their shape as the tile grows: about
    // 9 for a 32 tile.
    path.addRoundedRect(QRectF(0, 0, size, size), 0.28 * size, 0.28 * size);
    painter.fillPath(path, gradient);
    QFont font = base;
    // A pixel size replaces the base font's point size and ties the glyph to the tile: 16 for a
    // tile of 32. Qt requires a size above 0, hence the lower bound of 1.
    font.setPixelSize(std::max(1, size / 2));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, tileGlyph(kind));
    return pixmap;
}

QLabel* wrapped(QLabel* label) {
    // Hands the same label back so that the call can wrap its creation. The Minimum vertical
    // policy makes the size hint the least height, so a layout does not squeeze the wrapped lines
    // below it.
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// An identifier on one line, shortened in the middle when the row is too narrow for it.
class MiddleElidedLabel final : public QLabel {
public:
    MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        // With the Ignored policy the text's own width has no say in the layout, so a long
        // identifier cannot widen the row; the label takes the width that is left. The tooltip
        // still gives the full text.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(text);
    }
    QSize minimumSizeHint() const override {
        // The width is that of four ellipses instead of one taken from the full text; the height
        // stays QLabel's.
        return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Replaces QLabel's painting altogether. The text is shortened anew for the current width
        // at each paint, so text() keeps the whole identifier and widening the row brings the
        // hidden part back.
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, width()));
    }
};

}  // namespace

// MARK: the feature label

QtFeatureLabel::QtFeatureLabel(FeatureLabel label, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    tile_ = new QLabel(this);
    tile_->setObjectName("featureTile");
    // The tile is decoration: setLabel() puts the spoken text on the whole widget, so the tile
    // gets no name of its own.
    tile_->setAccessibleName({});
    row->addWidget(tile_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    // The three text labels start empty; setLabel() at the end of the constructor fills them.
    title_ = tabstyle::label("", TextStyle::bodyMedium, std::nullopt, this);
    title_->setObjectName("featureTitle");
    description_ = wrapped(tabstyle::label("", TextStyle::body, LabelTone::secondary, this));
    description_->setObjectName("featureDescription");
    {
        // Half a point below the body style, for example 13 to 12.5. A font sized in pixels
        // reports no positive point size, so 10 is the starting value then.
        QFont font = description_->font();
        font.setPointSizeF((font.pointSizeF() > 0 ? font.pointSizeF() : 10) - 0.5);
        description_->setFont(font);
    }
    status_ = wrapped(tabstyle::label("", TextStyle::captionMedium, LabelTone::blue, this));
    status_->setObjectName("featureStatus");
    column->addWidget(title_);
    column->addWidget(description_);
    column->addWidget(status_);
    // The stretch gives the text column all the width beside the tile.
    row->addLayout(column, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Has to come last, because setLabel() writes to the tile and the three labels without
    // checking that they exist.
    setLabel(std::move(label));
}

void QtFeatureLabel::setLabel(FeatureLabel label) {
    label_ = std::move(label);
    // The tile is drawn with the font and pixel ratio in force now. A later change of either
    // reaches it at the next setLabel().
    tile_->setPixmap(tilePixmap(label_.kind, font(), devicePixelRatioF()));
    title_->setText(qs(label_.title()));
    description_->setText(qs(label_.description()));
    // The status line depends on whether a status is given, not on its length: an empty string
    // keeps the line visible, while nullopt hides it.
    status_->setVisible(label_.status.has_value());
    status_->setText(label_.status ? qs(*label_.status) : QString());
    // One element for accessibility: the title, the description and the status in reading order.
    QString spoken = qs(label_.title()) + QStringLiteral("，") + qs(label_.description());
    if (label_.status) spoken += QStringLiteral("，") + qs(*label_.status);
    setAccessibleName(spoken);
}

// MARK: navigation rows

QtFeatureNavigationRow::QtFeatureNavigationRow(FeatureLabel label, std::function<void()> action, QWidget* parent)
    : QFrame(parent), action_(std::move(action)) {
    // Strong focus lets the row be reached by Tab as well as by a click, which keyPressEvent()
    // relies on.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new QtFeatureLabel(std::move(label), this);
    row->addWidget(label_, 1);
    auto* chevron = tabstyle::label("›", TextStyle::headline, LabelTone::secondary, this);
    chevron->setAccessibleName("chevron.right");
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    // This is a copy, not a link. Whoever calls setLabel() on the inner label must copy the name
    // again, as refresh() does for both navigation rows.
    setAccessibleName(label_->accessibleName());
}

void QtFeatureNavigationRow::click() {
    // Calling an empty std::function would throw, so a row without an action does nothing.
    if (action_) action_();
}

void QtFeatureNavigationRow::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release, and only with the pointer still over the row, so dragging off before
    // letting go cancels the click. Other buttons go on to QFrame.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        click();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void QtFeatureNavigationRow::keyPressEvent(QKeyEvent* event) {
    // Key_Return is the main key and Key_Enter the one on the keypad. Keys not listed go on to
    // QFrame.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        click();
        return;
    }
    QFrame::keyPressEvent(event);
}

// MARK: the tab

QtFeaturesOverviewTab::QtFeaturesOverviewTab(MacUserDictViewModel& model, bool& showsAppLanguageMemory,
                                             FeaturesOverviewParts parts, QWidget* parent)
    : QWidget(parent), model_(model), showsAppLanguageMemory_(showsAppLanguageMemory), parts_(std::move(parts)) {
    setObjectName("featuresOverviewTab");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QGroupBox(this);
    outer->addWidget(box);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(12);

    // The empty status is a placeholder that refresh() replaces before the constructor ends. The
    // click only sets the model's selected tab; this class does not switch pages itself.
    learning_ = new QtFeatureNavigationRow(
        {FeatureKind::learning, std::string(overviewtab::learningDetail), std::string()},
        [this] { model_.selectedTab.set(MacSettingsTab::learning); }, box);
    learning_->setObjectName("learningFeatureRow");
    stack->addWidget(learning_);
    stack->addWidget(divider(box));

    // Two cases leave the row out: no factory was given, or the factory returned null. The divider
    // is added only together with a row, so two dividers never meet here.
    if (parts_.rankingRow) {
        ranking_ = parts_.rankingRow();
        if (ranking_) {
            // From here on the box owns the row and deletes it with itself.
            ranking_->setParent(box);
            stack->addWidget(ranking_);
            stack->addWidget(divider(box));
        }
    }

    auto* languageRow = new QWidget(box);
    auto* languageLine = new QHBoxLayout(languageRow);
    languageLine->setContentsMargins(0, 0, 0, 0);
    // The nullopt status leaves this row without a status line. refresh() does not touch this
    // label again, so its text is fixed here; only the switch beside it changes.
    languageLabel_ = new QtFeatureLabel({FeatureKind::language, std::string(overviewtab::languageDetail), std::nullopt},
                                        languageRow);
    languageSwitch_ = new QCheckBox(languageRow);
    languageSwitch_->setObjectName("appLanguageMemorySwitch");
    languageSwitch_->setAccessibleName(qs(title(FeatureKind::language)));
    languageLine->addWidget(languageLabel_, 1);
    languageLine->addWidget(languageSwitch_, 0, Qt::AlignVCenter);
    stack->addWidget(languageRow);
    // toggled also fires when code calls setChecked(), so the guard is needed to keep refresh()
    // from writing the model's own value back to it.
    connect(languageSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        // The view model's rule stores the switch in the language memory.
        if (!refreshing_) model_.appLanguageMemoryEnabled.set(on);
    });
    // The group is in the layout from the start, even with the memory switched off; refresh()
    // shows or hides it with the switch.
    stack->addWidget(makeRememberedApps());
    stack->addWidget(divider(box));

    voice_ = new QtFeatureNavigationRow(
        {FeatureKind::voice, std::string(overviewtab::voiceDetail), std::string()},
        [this] { model_.selectedTab.set(MacSettingsTab::voice); }, box);
    voice_->setObjectName("voiceFeatureRow");
    stack->addWidget(voice_);
    stack->addWidget(divider(box));

    auto* syncRow = new QWidget(box);
    auto* syncLine = new QHBoxLayout(syncRow);
    syncLine->setContentsMargins(0, 0, 0, 0);
    syncLine->setSpacing(12);
    // Without a detail the label shows the default description of the sync kind; refresh() passes
    // nullopt again for the same reason.
    syncLabel_ = new QtFeatureLabel({FeatureKind::sync, std::nullopt, std::string()}, syncRow);
    syncButton_ = new QPushButton(syncRow);
    syncButton_->setObjectName("overviewSyncNowButton");
    syncSwitch_ = new QCheckBox(syncRow);
    syncSwitch_->setObjectName("iCloudSyncSwitch");
    syncSwitch_->setAccessibleName(qs(overviewtab::syncSwitchTitle));
    syncLine->addWidget(syncLabel_, 1);
    syncLine->addWidget(syncButton_, 0, Qt::AlignVCenter);
    syncLine->addWidget(syncSwitch_, 0, Qt::AlignVCenter);
    stack->addWidget(syncRow);
    stack->addStretch(1);
    // The button only asks for a sync. Its text and enabled state follow when the model's
    // isSyncing changes and refresh() runs.
    connect(syncButton_, &QPushButton::clicked, this, [this] { model_.syncNow(); });
    connect(syncSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        // The view model's rule stores the switch and starts a sync, or shows the paused notice.
        if (!refreshing_) model_.iCloudSyncEnabled.set(on);
    });

    // One callback serves all the fields, since refresh() reads the whole state again. A field
    // newly shown by refresh() needs its own watch in this list, or the tab will not follow its
    // changes.
    auto changed = [this] { refresh(); };
    stopObserving_ = {watch(model_.appLanguageMemoryEnabled, changed),
                      watch(model_.appLanguageEntries, changed),
                      watch(model_.iCloudSyncEnabled, changed),
                      watch(model_.isSyncing, changed),
                      watch(model_.lastSyncResult, changed),
                      watch(model_.dictionary, changed),
                      watch(model_.voiceLearningLedger, changed),
                      watch(model_.voiceSettings, changed),
                      watch(model_.apiKeyField, changed),
                      watch(model_.micAuthStatus, changed)};
    // Runs after every widget has been made, because refresh() uses them without null checks.
    refresh();
}

QtFeaturesOverviewTab::~QtFeaturesOverviewTab() {
    // The observers hold a pointer to this tab, and the model outlives it. They must be stopped
    // here, or a later change in the model would call refresh() on a destroyed object.
    for (auto& stop : stopObserving_) stop();
}

QWidget* QtFeaturesOverviewTab::makeRememberedApps() {
    // Made without a parent; the constructor adds the returned group to the box's layout, which
    // makes the box its parent.
    apps_ = new QWidget;
    apps_->setObjectName("rememberedAppsGroup");
    auto* stack = new QVBoxLayout(apps_);
    stack->setContentsMargins(overviewtab::rememberedAppsIndent, 0, 0, 0);
    stack->setSpacing(0);
    auto* header = new QHBoxLayout;
    appsToggle_ = new QToolButton(apps_);
    appsToggle_->setObjectName("rememberedAppsDisclosure");
    appsToggle_->setCheckable(true);
    appsToggle_->setAutoRaise(true);
    appsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    applyStyle(appsToggle_, TextStyle::captionMedium);
    header->addWidget(appsToggle_);
    header->addStretch(1);
    appsCount_ = label("", TextStyle::caption, LabelTone::secondary, apps_);
    appsCount_->setObjectName("rememberedAppsCount");
    header->addWidget(appsCount_);
    stack->addLayout(header);
    connect(appsToggle_, &QToolButton::toggled, this, [this](bool open) {
        // refresh() sets this toggle too. Without the guard its setChecked() would come back here
        // and start a second refresh() inside the first.
        if (refreshing_) return;
        // Writes through the reference to the flag kept outside the tab, so the expansion survives
        // the tab being made again. The flag is not among the watched fields, hence the direct
        // refresh().
        showsAppLanguageMemory_ = open;
        refresh();
    });

    appsContent_ = new QWidget(apps_);
    appsContent_->setObjectName("rememberedAppsContent");
    auto* content = new QVBoxLayout(appsContent_);
    content->setContentsMargins(0, 4, 0, 0);
    content->setSpacing(6);
    // The hint depends only on a constant limit, so its text is set once and refresh() just shows
    // or hides it.
    appsHint_ = wrapped(label(settings::rememberedAppsHint(), TextStyle::caption, LabelTone::secondary, appsContent_));
    appsHint_->setObjectName("rememberedAppsHint");
    content->addWidget(appsHint_);
    // The rows have a container of their own, so refresh() can hide them together and
    // rebuildAppRows() can append to its layout without disturbing the hint above or the clear
    // button below.
    appsList_ = new QWidget(appsContent_);
    auto* list = new QVBoxLayout(appsList_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(6);
    content->addWidget(appsList_);
    clearRow_ = new QWidget(appsContent_);
    auto* clearLine = new QHBoxLayout(clearRow_);
    clearLine->setContentsMargins(0, 0, 0, 0);
    clearLine->addStretch(1);
    clearApps_ = new QPushButton(qs(overviewtab::clearAppsButton), clearRow_);
    clearApps_->setObjectName("clearRememberedAppsButton");
    applyStyle(clearApps_, TextStyle::caption);
    setTone(clearApps_, LabelTone::orange);
    clearLine->addWidget(clearApps_);
    content->addWidget(clearRow_);
    stack->addWidget(appsContent_);
    // No confirmation: the memory fills again as the user switches languages.
    connect(clearApps_, &QPushButton::clicked, this, [this] { model_.forgetAllApps(); });
    return apps_;
}

QWidget* QtFeaturesOverviewTab::makeAppRow(const AppLanguagePreferenceEntry& entry) {
    // The row gets its parent here, but its place in the list comes from rebuildAppRows(), which
    // adds it to the layout.
    auto* row = new QWidget(appsList_);
    row->setObjectName("rememberedApp");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 1, 0, 1);
    line->setSpacing(8);
    // A given name function has the final word, and its result is used as it is; the name derived
    // from the identifier serves only when no function was given.
    const std::string name = parts_.applicationDisplayName ? parts_.applicationDisplayName(entry.bundleID)
                                                           : derivedApplicationName(entry.bundleID);
    auto* nameLabel = label(name, TextStyle::bodyMedium, std::nullopt, row);
    nameLabel->setObjectName("appName");
    line->addWidget(nameLabel);
    auto* identifier = new MiddleElidedLabel(qs(entry.bundleID), row);
    identifier->setObjectName("appBundleID");
    applyStyle(identifier, TextStyle::caption2Mono);
    setTone(identifier, LabelTone::secondary);
    // As the only stretched item, the identifier takes the spare width and pushes the badge and
    // the delete button to the right edge.
    line->addWidget(identifier, 1);
    auto* badge = label(languageBadge(entry.isEnglish), TextStyle::captionSemibold, std::nullopt, row);
    badge->setObjectName("appLanguageBadge");
    // Orange marks English and blue Chinese. The same colour is used for the text and, at an alpha
    // of 36 out of 255 (about 14%), for the background. The style sheet selects by object name, so
    // it must match the name set above.
    const QColor colour = toneColour(entry.isEnglish ? LabelTone::orange : LabelTone::blue);
    badge->setStyleSheet(QStringLiteral("QLabel#appLanguageBadge { color: %1; background: rgba(%2, %3, %4, 36);"
                                        " padding: 2px 6px; border-radius: 8px; }")
                             .arg(colour.name())
                             .arg(colour.red())
                             .arg(colour.green())
                             .arg(colour.blue()));
    line->addWidget(badge);
    auto* remove = new QToolButton(row);
    remove->setObjectName("forgetAppButton");
    remove->setAutoRaise(true);
    setSymbol(remove, "trash");
    line->addWidget(remove);
    // The identifier is copied into the handler. The entry is a reference into the model's list,
    // which can change while the row still exists.
    connect(remove, &QToolButton::clicked, this, [this, bundleID = entry.bundleID] { model_.forgetApp(bundleID); });
    return row;
}

void QtFeaturesOverviewTab::rebuildAppRows() {
    const auto& entries = model_.appLanguageEntries();
    // refresh() runs for changes that have nothing to do with the applications, such as the start
    // of a sync. Comparing with the last list shown keeps the existing rows then; entriesShown_
    // lets the very first call through.
    if (entriesShown_ && entries == shownEntries_) return;
    entriesShown_ = true;
    // Keeps a copy, so that the next call compares against what the rows show and not against the
    // model's current list.
    shownEntries_ = entries;
    // Deletion waits for the event loop, so the old rows are hidden at once; otherwise they would
    // stand beside the new ones until then.
    for (QWidget* row : appRows_) {
        row->hide();
        // A row's own delete button may be what is running now.
        row->deleteLater();
    }
    // Drops the pointers before the deferred deletion happens, so that appRows() hands out only
    // current rows.
    appRows_.clear();
    for (const auto& entry : entries) {
        QWidget* row = makeAppRow(entry);
        appsList_->layout()->addWidget(row);
        appRows_.push_back(row);
    }
}

void QtFeaturesOverviewTab::refresh() {
    // Set before the first setChecked() and cleared after the last one. An early return added in
    // between would have to clear it, or the switches would stop reaching the model.
    refreshing_ = true;
    const auto& counts = model_.dictionary().counts;
    learning_->featureLabel()->setLabel({FeatureKind::learning, std::string(overviewtab::learningDetail),
                                         learningSummaryText(counts, model_.voiceLearningLedger())});
    // Must follow setLabel(), which has just composed the new spoken text on the inner label.
    learning_->setAccessibleName(learning_->featureLabel()->accessibleName());

    const bool memory = model_.appLanguageMemoryEnabled();
    languageSwitch_->setChecked(memory);
    // Switching the memory off hides the whole group, but the steps below still bring its contents
    // up to date, so it is current when shown again.
    apps_->setVisible(memory);
    const auto& entries = model_.appLanguageEntries();
    // With 3 entries the title is "已记忆的应用" and the count "已记住 3 个应用". With none the title changes
    // and the count label is hidden.
    const RememberedAppsLabel appsLabel = rememberedAppsLabel(entries.size());
    appsToggle_->setText(qs(appsLabel.title));
    // The check mark, the arrow and the content's visibility all come from the one flag, so they
    // cannot disagree after a refresh.
    appsToggle_->setChecked(showsAppLanguageMemory_);
    appsToggle_->setArrowType(showsAppLanguageMemory_ ? Qt::DownArrow : Qt::RightArrow);
    appsCount_->setVisible(appsLabel.count.has_value());
    appsCount_->setText(appsLabel.count ? qs(*appsLabel.count) : QString());
    appsContent_->setVisible(showsAppLanguageMemory_);
    // The hint and the list exclude each other: an empty list shows only the hint, and a filled
    // one shows the rows with the clear button.
    appsHint_->setVisible(entries.empty());
    appsList_->setVisible(!entries.empty());
    clearRow_->setVisible(!entries.empty());
    rebuildAppRows();

    // Only authorized counts as microphone access; every other status is passed on as false.
    voice_->featureLabel()->setLabel({FeatureKind::voice, std::string(overviewtab::voiceDetail),
                                      voiceStatusText(model_.voiceSettings(), model_.apiKeyField(),
                                                      model_.micAuthStatus() == MicAuthStatus::authorized)});
    voice_->setAccessibleName(voice_->featureLabel()->accessibleName());

    syncLabel_->setLabel({FeatureKind::sync, std::nullopt, model_.syncStatusText()});
    // With sync on and one running, the button shows "同步中…" and is disabled; when idle it shows
    // "立即同步" and can be clicked. With sync off it is hidden.
    const SyncRowButton button = syncRowButton(model_.iCloudSyncEnabled(), model_.isSyncing());
    syncButton_->setVisible(button.shown);
    syncButton_->setText(qs(button.title));
    syncButton_->setEnabled(button.enabled);
    syncSwitch_->setChecked(model_.iCloudSyncEnabled());
    // From here on a toggle counts as the user's again.
    refreshing_ = false;
}

QWidget* makeFeaturesOverviewTab(UserDictManagerRootView& root, FeaturesOverviewParts parts) {
    // The page is returned without a parent, so the caller has to place it in a widget that will
    // own it. The root's flag is passed by reference, which is how the expansion is shared with
    // the root.
    return new QtFeaturesOverviewTab(root.viewModel(), root.showsAppLanguageMemory, std::move(parts));
}

}  // namespace pinloom::settings

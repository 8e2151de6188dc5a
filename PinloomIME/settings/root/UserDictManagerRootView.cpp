/*
 * Shows one settings page at a time beside a sidebar, with the view model's selectedTab deciding
 * which. A click in the sidebar only sets selectedTab; its observer runs selectedTabChanged(),
 * which marks the sidebar row, rebuilds the page through the factory in contents_ and, once the
 * view has been shown, reloads the model. A tab change made elsewhere therefore takes the same
 * path. The constructor must create the sidebar and the page holder before its first
 * selectedTabChanged(), which uses both.
 */
#include "PinloomIME/settings/root/UserDictManagerRootView.h"

#include "PinloomCore/storage/InputPreferences.h"
#include "PinloomIME/settings/dictionary/QtDictionaryTab.h"
#include "PinloomIME/settings/input/InputSettingsTab.h"
#include "PinloomIME/settings/learning/QtVoiceLearningTab.h"
#include "PinloomIME/settings/overview/QtFeaturesOverviewTab.h"
#include "PinloomIME/settings/ranking/QtRankingSettingsRow.h"
#include "PinloomIME/settings/voice/QtVoiceTab.h"
#include "PinloomIME/settings/window/ApplicationDisplayName.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace pinloom::settings {

namespace {

// Holds a row's tab as an int. Heading rows carry no value under this role, which is how the code
// tells them from tabs.
constexpr int tabRole = Qt::UserRole + 1;

// The desktop theme's nearest icon to each tab's symbol.
QIcon tabIcon(MacSettingsTab tab) {
    switch (tab) {
        case MacSettingsTab::general: return QIcon::fromTheme(QStringLiteral("input-keyboard"));
        case MacSettingsTab::dictionary: return QIcon::fromTheme(QStringLiteral("accessories-dictionary"));
        case MacSettingsTab::overview: return QIcon::fromTheme(QStringLiteral("preferences-system"));
        case MacSettingsTab::voice: return QIcon::fromTheme(QStringLiteral("audio-input-microphone"));
        case MacSettingsTab::learning: return QIcon::fromTheme(QStringLiteral("mail-message"));
    }
    // Reached only by a value outside the enumerators, which gets a null icon.
    return {};
}

// The raw value is itself the text shown. Its length is passed along, so the text need not end in
// a null character.
QString title(MacSettingsTab tab) { return QString::fromUtf8(rawValue(tab).data(), qsizetype(rawValue(tab).size())); }

}  // namespace

TabContents defaultTabContents() {
    TabContents contents;
    contents[MacSettingsTab::general] = [](UserDictManagerRootView& root) { return makeInputSettingsTab(root); };
    contents[MacSettingsTab::dictionary] = [](UserDictManagerRootView& root) { return makeDictionaryTab(root); };
    contents[MacSettingsTab::overview] = [](UserDictManagerRootView& root) {
        FeaturesOverviewParts parts;
        // Captures the root by reference, so it must not be called after the root is gone.
        parts.rankingRow = [&root] { return makeRankingSettingsRow(root); };
        parts.applicationDisplayName = [](const std::string& id) { return applicationDisplayName(id); };
        return makeFeaturesOverviewTab(root, std::move(parts));
    };
    contents[MacSettingsTab::voice] = [](UserDictManagerRootView& root) { return makeVoiceTab(root); };
    contents[MacSettingsTab::learning] = [](UserDictManagerRootView& root) { return makeVoiceLearningPage(root); };
    return contents;
}

UserDictManagerRootView::UserDictManagerRootView(std::shared_ptr<MacUserDictViewModel> viewModel, SettingsHost host,
                                                 TabContents contents, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), host_(std::move(host)), contents_(std::move(contents)) {
    // Read before the first page is built at the end of the constructor, because the page
    // factories receive this view with its public fields.
    abbreviationsEnabled = AbbreviationPreference::isEnabled();
    halfWidthPunctuationAfterAlnum = HalfWidthPunctuationAfterAlnumPreference::isEnabled();
    hasBracketCaretAccess = host_.postEventAccess ? host_.postEventAccess() : false;

    setMinimumSize(minimumContentWidth, minimumContentHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new QListWidget;
    sidebar_->setFixedWidth(sidebarWidth);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar_->setStyleSheet(
        QStringLiteral("QListWidget#settingsSidebar { padding: 8px 0px 0px 6px; }"
                       "QListWidget#settingsSidebar::item { padding: 4px 4px 4px 10px; min-height: 22px; }"));
    row->addWidget(sidebar_);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    row->addWidget(divider);
    pageHolder_ = new QVBoxLayout;
    pageHolder_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(pageHolder_, 1);

    // Filled before the signal is connected, so adding rows cannot change the selected tab.
    buildSidebar();
    connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // The current item can become null, and a heading has no tab; without the check its
        // missing value would convert to 0 and be taken for a tab.
        if (!item || !item->data(tabRole).isValid()) return;
        const auto tab = MacSettingsTab(item->data(tabRole).toInt());
        if (tab != viewModel_->selectedTab()) viewModel_->selectedTab.set(tab);
    });
    tabObserver_ = viewModel_->selectedTab.observe([this](MacSettingsTab) { selectedTabChanged(); });
    // Builds the first page, since the observer is there for later changes.
    selectedTabChanged();
}

UserDictManagerRootView::~UserDictManagerRootView() {
    // Goes first, so that no tab change during the teardown can build a new page.
    viewModel_->selectedTab.removeObserver(tabObserver_);
    // Pages observe the view model; they go while it still exists, not with this widget's children
    // after the members (the model's last owner may be this view). A replaced page waiting for its
    // deferred deletion is a child too.
    page_ = nullptr;
    // Direct children only, because each deletes its own descendants; a recursive list would
    // delete those twice. The list is a copy, so it stays valid while children leave the parent.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Each item adds itself to sidebar_, which owns it, so the order of the calls is the order on
// screen.
void UserDictManagerRootView::buildSidebar() {
    auto header = [this](const QString& text) {
        auto* item = new QListWidgetItem(text, sidebar_);
        // No flags means neither mouse nor keyboard can select a heading.
        item->setFlags(Qt::NoItemFlags);
        QFont font = item->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 0.9);
        item->setFont(font);
    };
    auto tabRow = [this](MacSettingsTab tab) {
        auto* item = new QListWidgetItem(tabIcon(tab), title(tab), sidebar_);
        item->setData(tabRole, int(tab));
    };
    header(QStringLiteral("珀键"));
    tabRow(MacSettingsTab::general);
    tabRow(MacSettingsTab::dictionary);
    header(QStringLiteral("功能与语音"));
    tabRow(MacSettingsTab::overview);
    tabRow(MacSettingsTab::voice);
    tabRow(MacSettingsTab::learning);
}

void UserDictManagerRootView::selectedTabChanged() {
    const MacSettingsTab tab = viewModel_->selectedTab();
    {
        // The model already has this tab, so marking its row must not be announced as a new
        // choice.
        const QSignalBlocker quiet(sidebar_);
        for (int i = 0; i < sidebar_->count(); ++i) {
            QListWidgetItem* item = sidebar_->item(i);
            if (item->data(tabRole).isValid() && MacSettingsTab(item->data(tabRole).toInt()) == tab) {
                sidebar_->setCurrentItem(item);
                break;
            }
        }
    }
    rebuildPage();
    // The constructor's call comes before any showing and skips this; showEvent() then makes the
    // first reload.
    if (shownOnce_) reload();
}

void UserDictManagerRootView::rebuildPage() {
    // A new scroll area for every tab: the page starts at its top and no state of the old one stays.
    if (page_) {
        pageHolder_->removeWidget(page_);
        // Deferred because the change may come from a widget on the old page whose handler is
        // still running. Until then the page remains a child of this view.
        page_->deleteLater();
    }
    const MacSettingsTab tab = viewModel_->selectedTab();
    page_ = new QScrollArea;
    page_->setObjectName(QStringLiteral("settingsPage"));
    page_->setWidgetResizable(true);
    page_->setFrameShape(QFrame::NoFrame);
    page_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    page_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* canvas = new QWidget;
    auto* centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    // The 40 covers the side margins of 20 each, which leaves the content columnWidth: 800 - 40 =
    // 760.
    column->setMaximumWidth(columnWidth + 40);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);
    auto* heading = new QLabel(title(tab));
    heading->setObjectName(QStringLiteral("settingsHeading"));
    heading->setAccessibleName(title(tab));
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.45);
    heading->setFont(font);
    stack->addWidget(heading);
    const auto factory = contents_.find(tab);
    // find() adds no entry for an unknown tab. A missing factory, an empty one, or one that
    // returns nullptr leaves a page with just its heading.
    QWidget* content = factory != contents_.end() && factory->second ? factory->second(*this) : nullptr;
    if (content) stack->addWidget(content);
    stack->addStretch(1);
    // The column takes the width first, up to its maximum, and the two stretches share the rest:
    // in 1000 pixels it gets 800, with 100 on each side.
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    // Comes after the canvas has its layout and content, as QScrollArea expects, and hands the
    // canvas to the area.
    page_->setWidget(canvas);
    pageHolder_->addWidget(page_);
}

void UserDictManagerRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        reload();
    }
}

void UserDictManagerRootView::reload() {
    ++reloadCount_;
    viewModel_->reload();
}

}  // namespace pinloom::settings

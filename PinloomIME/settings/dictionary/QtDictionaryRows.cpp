/*
 * Shows the model's list in a QListWidget and tells the model what is on screen, which is what
 * makes it load more. Each model change runs rebuild(), which clears the list for a new identity,
 * appends the new pages, places the status item and lays the items out. updateVisibility() then
 * reports rows that came or went; this can start a page request whose answer leads back to
 * rebuild(). The listed rows, the keys on screen and the number of shown pages belong to one
 * identity and have to be reset together.
 */
#include "PinloomIME/settings/dictionary/QtDictionaryRows.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace pinloom::settings {

namespace {

constexpr const char* kKeyProperty = "pinloomKey";

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

// Two points smaller than the base but never below 8: 13 gives 11, and 9 gives 8.
QFont captionFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(std::max(8.0, base.pointSizeF() - 2));
    return font;
}

QProgressBar* busyIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // An empty range makes Qt draw a busy bar without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    return bar;
}

}  // namespace

QtDictionaryRows::QtDictionaryRows(platform::MainLoop& loop, const DictionaryOverview& overview,
                                   SettingsDictionary::Kind kind, DictionaryRows::DeleteAction deleteAction,
                                   DictionaryBackground background, QWidget* parent)
    : QWidget(parent), model_(loop, overview, kind, std::move(deleteAction), std::move(background)) {
    auto* layout = new QVBoxLayout(this);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(qs(model_.placeholder()));
    search_->setClearButtonEnabled(false);
    layout->addWidget(search_);

    list_ = new QListWidget(this);
    list_->setFixedHeight(listHeight);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setObjectName("dictionaryList");
    list_->setStyleSheet("#dictionaryList { border: 1px solid palette(mid); border-radius: 8px; }");
    layout->addWidget(list_);

    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setQuery(text.toStdString()); });
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateVisibility(); });
    // Connected only now, because rebuild() needs search_ and list_. The model's first refresh ran
    // before this, so the first drawing is done by the direct call below.
    model_.onChange = [this] { rebuild(); };
    rebuild();
}

// Cuts the callback before the members are destroyed, so that the model can no longer reach
// rebuild().
QtDictionaryRows::~QtDictionaryRows() { model_.onChange = nullptr; }

void QtDictionaryRows::rebuild() {
    auto* results = model_.results();
    const std::string identity = results ? results->identity() : std::string();
    // The null test is needed besides the comparison: without results the identity is empty, which
    // also equals the initial shownIdentity_.
    if (!results || identity != shownIdentity_) {
        // Another index or search: a fresh list, with nothing on screen yet.
        list_->clear();
        // clear() has deleted this item along with the rows, so the pointers here and in listed_
        // are dropped without another delete.
        statusItem_ = nullptr;
        listed_.clear();
        // No rowDisappeared() is needed for these keys: the old results cancelled their requests
        // when they were destroyed.
        onScreen_.clear();
        indicatorOnScreen_ = false;
        shownPages_ = 0;
        shownIdentity_ = identity;
    }
    appendRows();
    setStatus();
    // The layout has to be current before updateVisibility() compares item rectangles with the
    // viewport.
    list_->doItemsLayout();
    updateVisibility();
}

// updateVisibility() does nothing while the list is hidden, so changes made in that time are
// caught up here.
void QtDictionaryRows::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    list_->doItemsLayout();
    updateVisibility();
}

// A hidden list has nothing on screen: its rows' requests stop, and ask again when shown.
void QtDictionaryRows::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    auto* results = model_.results();
    if (!results) return;
    for (const auto& key : onScreen_) results->rowDisappeared(key);
    // Emptied so that the next show counts the visible rows as newly appeared.
    onScreen_.clear();
    if (indicatorOnScreen_) results->loadingIndicatorDisappeared();
    indicatorOnScreen_ = false;
}

// Adds only the pages from shownPages_ on, so rows already listed keep their widgets. The status
// item is taken out first, because new items go to the end and it would otherwise stand among the
// rows.
void QtDictionaryRows::appendRows() {
    auto* results = model_.results();
    if (!results) return;
    const auto& pages = results->pages();
    if (statusItem_) {
        // takeItem() hands the item to the caller, which has to delete it.
        delete list_->takeItem(list_->row(statusItem_));
        statusItem_ = nullptr;
    }
    for (; shownPages_ < pages.size(); ++shownPages_) {
        const auto& page = pages[shownPages_];
        for (const auto& record : page.rows) {
            auto* item = new QListWidgetItem(list_);
            auto* row = makeRow(record, results->rowTexts(record));
            // The list does not size an item by its widget, so the row's height has to be given
            // here.
            item->setSizeHint(row->sizeHint());
            list_->setItemWidget(item, row);
            // The page offset is kept with the row because rowAppeared() finds the page by it.
            listed_.push_back({item, page.offset, record.key});
        }
    }
}

void QtDictionaryRows::setStatus() {
    if (statusItem_) {
        delete list_->takeItem(list_->row(statusItem_));
        statusItem_ = nullptr;
    }
    statusIsIndicator_ = false;
    auto* results = model_.results();
    QWidget* status = nullptr;
    if (!results) {
        status = new QWidget;
        auto* layout = new QHBoxLayout(status);
        layout->addWidget(busyIndicator(status));
        layout->addWidget(new QLabel(DictionaryRows::readingLibraryText, status));
        status->setAccessibleName(DictionaryRows::readingLibraryText);
    } else if (results->showsLoading()) {
        auto* bar = busyIndicator(nullptr);
        bar->setAccessibleName(DictionaryRows::loadingRowsLabel);
        status = bar;
        // Set only for this bar: the one shown without an index has no results that could load
        // anything.
        statusIsIndicator_ = true;
    } else if (auto message = results->emptyMessage()) {
        auto* label = secondaryLabel(qs(*message), nullptr);
        label->setFont(captionFont(label->font()));
        label->setAlignment(Qt::AlignCenter);
        status = label;
    }
    if (!status) {
        // The results need no notice here: once a page is loaded, an answer for offset 0 is no
        // longer taken.
        indicatorOnScreen_ = false;
        return;
    }
    statusItem_ = new QListWidgetItem(list_);
    statusItem_->setFlags(Qt::NoItemFlags);
    QSize hint = status->sizeHint();
    // A hint 18 pixels high becomes 24, and one of 30 stays as it is.
    statusItem_->setSizeHint(QSize(hint.width(), std::max(hint.height(), 24)));
    list_->setItemWidget(statusItem_, status);
}

// The row is made without a parent; setItemWidget() in appendRows() passes it to the list, which
// then owns it.
QWidget* QtDictionaryRows::makeRow(const SyncableUserWord& record, const DictionaryRowTexts& texts) {
    auto* row = new QWidget;
    row->setProperty(kKeyProperty, qs(record.key));
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(8);
    layout->setContentsMargins(8, 2, 8, 2);
    if (model_.kind() == SettingsDictionary::Kind::bigrams) {
        layout->addWidget(secondaryLabel(qs(texts.previousWord), row), 0, Qt::AlignVCenter);
        auto* arrow = secondaryLabel(QStringLiteral("→"), row);
        arrow->setFont(captionFont(arrow->font()));
        layout->addWidget(arrow, 0, Qt::AlignVCenter);
        auto* text = new QLabel(qs(texts.text), row);
        QFont font = text->font();
        font.setWeight(QFont::Medium);
        text->setFont(font);
        layout->addWidget(text, 0, Qt::AlignVCenter);
    } else {
        auto* text = new QLabel(qs(texts.text), row);
        QFont font = text->font();
        font.setPointSize(15);
        font.setWeight(QFont::Medium);
        text->setFont(font);
        layout->addWidget(text, 0, Qt::AlignVCenter);
        auto* reading = secondaryLabel(qs(texts.reading), row);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSize(12);
        reading->setFont(mono);
        layout->addWidget(reading, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);
    auto* count = secondaryLabel(qs(texts.useCount), row);
    QFont digits = captionFont(count->font());
    count->setFont(digits);
    layout->addWidget(count, 0, Qt::AlignVCenter);

    auto* remove = new QToolButton(row);
    remove->setAutoRaise(true);
    remove->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    remove->setToolTip(qs(texts.deleteHelp));
    remove->setAccessibleName(qs(texts.deleteHelp));
    remove->setObjectName("delete");
    // The row stays: the host's newer index restarts the list.
    connect(remove, &QToolButton::clicked, this, [this, record] {
        // The record is copied into the handler, and the results are looked up at the click, since
        // they may have been replaced or dropped by then.
        if (auto* results = model_.results()) results->deleteRow(record);
    });
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

// Compares the rows now in view with onScreen_ and reports only the difference: with a, b, c
// before and b, c, d now, a has left and d has appeared.
void QtDictionaryRows::updateVisibility() {
    auto* results = model_.results();
    // A nested call returns at once, so onScreen_ does not change halfway through a pass.
    if (updating_ || !results || !list_->isVisible()) return;
    updating_ = true;
    const QRect viewport = list_->viewport()->rect();
    auto onScreen = [&](QListWidgetItem* item) { return list_->visualItemRect(item).intersects(viewport); };

    // Rows that left the screen first, so their requests stop before new ones start.
    std::vector<const Listed*> appeared;
    std::set<std::string> now;
    for (const auto& row : listed_) {
        if (onScreen(row.item)) now.insert(row.key);
    }
    for (const auto& key : onScreen_)
        if (!now.count(key)) results->rowDisappeared(key);
    for (const auto& row : listed_)
        if (now.count(row.key) && !onScreen_.count(row.key)) appeared.push_back(&row);
    // The appeared rows have to be worked out before this move, since they depend on both the old
    // and the new set.
    onScreen_ = std::move(now);

    const bool indicator = statusItem_ && statusIsIndicator_ && onScreen(statusItem_);
    // Reports changes only. Repeating loadingIndicatorAppeared() would restart the request each
    // time, and with it the delay of a search.
    if (indicator != indicatorOnScreen_) {
        indicatorOnScreen_ = indicator;
        if (indicator) results->loadingIndicatorAppeared();
        else results->loadingIndicatorDisappeared();
    }
    // These pointers lead into listed_, which must not grow during this loop. Page answers come
    // back through the loop's post and are not appended here.
    for (const auto* row : appeared) results->rowAppeared(row->pageOffset, row->key);
    updating_ = false;
}

// Gives all rows in list order, including those scrolled out of view; the status item is not among
// them.
std::vector<std::string> QtDictionaryRows::listedKeys() const {
    std::vector<std::string> keys;
    for (const auto& row : listed_) keys.push_back(row.key);
    return keys;
}

std::string QtDictionaryRows::statusText() const {
    if (!statusItem_) return "";
    auto* widget = list_->itemWidget(statusItem_);
    // Only the message of an empty list is a plain label. The two busy states give their text
    // through the accessible name.
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    return widget ? widget->accessibleName().toStdString() : "";
}

// Gives null for a key that is not listed, which includes rows on pages not loaded yet.
QWidget* QtDictionaryRows::rowWidget(const std::string& key) const {
    for (const auto& row : listed_)
        if (row.key == key) return list_->itemWidget(row.item);
    return nullptr;
}

}  // namespace pinloom::settings

/*
 * Shows the locally kept dictations and the learning figures, and lets the user correct or delete
 * records. build() makes the fixed widgets once; refresh() copies the flag, the records and the
 * figures from the store, and redraw() fills the widgets from those copies. Actions that change
 * the store call refresh() afterwards, and so do store notifications, showing the page and the
 * application becoming active. Callbacks that may come late hold a weak reference to alive_, which
 * tells them whether the page still exists. A record opens in a dialog with a review editor, whose
 * result goes back to the store through save().
 */
#include "PinloomVoice/views/VoiceReviewHistory.h"

#include "PinloomVoice/learning/VoiceVocabulary.h"
#include "PinloomVoice/review/VoiceQualityMetrics.h"
#include "PinloomVoice/views/DeleteQuestion.h"
#include "PinloomVoice/views/VoiceReviewEditor.h"
#include "platform/Clock.h"

#include <cmath>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace pinloom {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The size is 0.85 of the label's own, so 10 points become 8.5, and the colour is the palette's
// placeholder colour, so it fits light and dark themes.
QLabel* caption(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(qs(text), parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// An expandable group: a disclosure button over content that shows only while it is open.
QToolButton* disclosure(const std::string& title, QWidget* content, QVBoxLayout* into, QWidget* parent) {
    auto* toggle = new QToolButton(parent);
    toggle->setText(qs(title));
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    content->setVisible(false);
    // With the content as context object the connection ends when the content is destroyed, so the
    // handler cannot reach a deleted widget.
    QObject::connect(toggle, &QToolButton::toggled, content, [toggle, content](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(open);
    });
    into->addWidget(toggle);
    into->addWidget(content);
    return toggle;
}

}  // namespace

// A time no calendar date stands for (a hand-edited file) shows no date.
QString VoiceReviewHistory::createdText(double created) {
    constexpr double firstDate = -62'135'596'800;  // 0001-01-01 00:00:00 UTC
    constexpr double lastDate = 253'402'300'799;  // 9999-12-31 23:59:59 UTC
    // NaN would pass both comparisons, hence the separate test for finite values. The range also
    // keeps the cast below defined: the last date times 1000 is about 2.5e14, well inside a
    // qint64.
    if (!std::isfinite(created) || created < firstDate || created > lastDate) return QString();
    // Whatever is below a millisecond is cut off, so 1.2345 seconds become 1234. The result is in
    // local time.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(created * 1000));
    const QLocale locale = QLocale::system();
    return locale.toString(at, locale.language() == QLocale::Chinese ? QStringLiteral("MMM d日 ap h:mm")
                                                                     : QStringLiteral("MMM d, h:mm ap"));
}

namespace {

void presentAsMessageBox(QWidget* parent, const VoiceReviewHistory::Alert& alert, std::function<void(bool)> answered) {
    askBeforeDeleting(parent, {alert.title, alert.message, alert.cancelTitle, alert.destructiveTitle},
                      std::move(answered));
}

// Shared by the two questions that delete dictations, switching the history off and clearing it.
constexpr const char* kKeptMessage = "已确认的热词和纠偏规则会保留。";

}  // namespace

VoiceReviewHistory::VoiceReviewHistory(const SharedStorageLocations& locations, VoiceSettings settings,
                                       std::function<void()> changed, QWidget* parent, AlertPresenter alerts,
                                       std::function<double()> now)
    : QWidget(parent),
      store_(locations),
      locations_(locations),
      settings_(std::move(settings)),
      changed_(std::move(changed)),
      alerts_(std::move(alerts)),
      now_(std::move(now)) {
    // A presenter passed by the caller gets the same alert and answer callback; without one the
    // question opens as a message box over this page.
    if (!alerts_)
        alerts_ = [this](const Alert& alert, std::function<void(bool)> answered) {
            presentAsMessageBox(this, alert, std::move(answered));
        };
    // Must come before anything that can reach refresh(), since redraw() uses the widgets without
    // checking them.
    build();
    // Saves may come from any thread of this process; the page reads the store again on its own.
    std::weak_ptr<bool> alive = alive_;
    QPointer<VoiceReviewHistory> self(this);
    // Runs on whichever thread saved, so it only checks and posts; the queued call moves the
    // refresh to the thread of qApp. The check is repeated there because the page may be destroyed
    // while the call waits.
    observer_ = VoiceReviewStore::observeChanged([alive, self] {
        if (!alive.lock()) return;
        QMetaObject::invokeMethod(
            qApp,
            [alive, self] {
                if (alive.lock() && self) self->refresh();
            },
            Qt::QueuedConnection);
    });
    // The figures depend on the current time, so they can be out of date after a spell in the
    // background even when nothing was saved.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refresh();
    });
    refresh();
}

VoiceReviewHistory::~VoiceReviewHistory() {
    // Once notifications have stopped, alive_ goes, so refreshes already queued and questions
    // still open find a dead reference and do nothing.
    VoiceReviewStore::stopObserving(observer_);
    alive_.reset();
}

double VoiceReviewHistory::currentTime() const { return now_ ? now_() : platform::Clock::shared()->wallSeconds(); }

void VoiceReviewHistory::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// Replaces all copies of the store's state and then draws. References into records_ do not last
// beyond this call, so handlers keep ids instead.
void VoiceReviewHistory::refresh() {
    enabled_ = store_.enabled();
    records_ = store_.history();
    metrics_ = store_.metrics(days_, currentTime());
    perf_ = store_.performance(days_, currentTime());
    redraw();
}

// Switching off while there are records asks first and leaves the store alone until the answer.
// Switching on, or off with an empty list, takes effect at once.
void VoiceReviewHistory::setKeeping(bool value) {
    if (!value && !records_.empty()) {
        disable_ = true;
        // enabled_ is still true here, so the checkbox goes back to on while the question is open.
        redraw();
        alerts_({"关闭并删除本机听写文字？", kKeptMessage, "关闭并删除"},
                [this, alive = std::weak_ptr<bool>(alive_)](bool yes) {
                    // The question does not block, so the page can be gone when the answer comes.
                    if (!alive.lock()) return;
                    // Both answers end the pending state. The refresh then shows what the store
                    // holds, which a cancel has left unchanged.
                    disable_ = false;
                    if (yes) store_.setEnabled(false);
                    refresh();
                });
        return;
    }
    store_.setEnabled(value);
    refresh();
}

void VoiceReviewHistory::setDays(int days) {
    days_ = days;
    refresh();
}

void VoiceReviewHistory::open(const platform::Uuid& id) {
    // An id that is no longer in the list opens nothing.
    for (const auto& record : records_)
        if (record.id == id) return openSheet(record);
}

// Can run inside the click of the very button being removed; that works because redrawList()
// deletes the old rows later and not during the call.
void VoiceReviewHistory::remove(const platform::Uuid& id) {
    store_.remove(id);
    refresh();
}

void VoiceReviewHistory::requestClear() {
    clear_ = true;
    alerts_({"清空本机听写文字？", kKeptMessage, "清空"}, [this, alive = std::weak_ptr<bool>(alive_)](bool yes) {
        if (!alive.lock()) return;
        clear_ = false;
        // An empty optional in place of an id asks for the whole list to go.
        if (yes) store_.remove(std::nullopt);
        refresh();
    });
}

void VoiceReviewHistory::resetMetrics() {
    store_.clearMetrics();
    refresh();
}

// --- drawing

void VoiceReviewHistory::build() {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(12);

    keep_ = new QCheckBox(QStringLiteral("在本机保留最近听写"), this);
    // The switch shows the store's flag; a click only asks for a change.
    connect(keep_, &QCheckBox::clicked, this, [this](bool checked) {
        setKeeping(checked);
        // The box has already flipped itself when clicked arrives, and setKeeping() may have left
        // the flag as it was, so the mark is set from enabled_. setChecked() does not emit
        // clicked, so this does not start another request.
        keep_->setChecked(enabled_);
    });
    page->addWidget(keep_);
    page->addWidget(caption(
        "仅在这台设备保存最近 50 条文字，不保存录音。事后校对只更新记录和已确认的语音热词，不会发送消息。", this));

    listGroup_ = new QWidget(this);
    auto* listGroupLayout = new QVBoxLayout(listGroup_);
    listGroupLayout->setContentsMargins(0, 0, 0, 0);
    listContent_ = new QWidget(listGroup_);
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(16, 0, 8, 0);
    // The zero only stands until the first redraw(), which writes the real count.
    listToggle_ = disclosure("最近听写（0）", listContent_, listGroupLayout, listGroup_);
    page->addWidget(listGroup_);

    auto* metricsGroup = new QWidget(this);
    auto* metricsGroupLayout = new QVBoxLayout(metricsGroup);
    metricsGroupLayout->setContentsMargins(0, 0, 0, 0);
    metricsContent_ = new QWidget(metricsGroup);
    auto* metrics = new QVBoxLayout(metricsContent_);
    metrics->setContentsMargins(16, 8, 8, 0);
    metrics->setSpacing(9);
    auto* picker = new QWidget(metricsContent_);
    picker->setAccessibleName(qs(VoiceQualityMetrics::pickerLabel));
    auto* pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    // windowButtons_ keeps the order of windows(); redrawFigures() pairs the two by index.
    for (const auto& window : VoiceQualityMetrics::windows()) {
        auto* button = new QToolButton(picker);
        button->setText(qs(window.title));
        button->setCheckable(true);
        button->setChecked(window.days == days_);
        group->addButton(button);
        pickerLayout->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, days = window.days] { setDays(days); });
        windowButtons_.push_back(button);
    }
    pickerLayout->addStretch();
    metrics->addWidget(picker);
    figures_ = new QWidget(metricsContent_);
    figuresLayout_ = new QVBoxLayout(figures_);
    figuresLayout_->setContentsMargins(0, 0, 0, 0);
    figuresLayout_->setSpacing(9);
    metrics->addWidget(figures_);
    reset_ = new QPushButton(QStringLiteral("重置统计"), metricsContent_);
    reset_->setFlat(true);
    connect(reset_, &QPushButton::clicked, this, [this] { resetMetrics(); });
    metrics->addWidget(reset_, 0, Qt::AlignLeft);
    metricsToggle_ = disclosure("学习效果", metricsContent_, metricsGroupLayout, metricsGroup);
    page->addWidget(metricsGroup);
    page->addStretch();
}

// With keeping off the whole list group is hidden, while the learning figures stay.
void VoiceReviewHistory::redraw() {
    keep_->setChecked(enabled_);
    listGroup_->setVisible(enabled_);
    listToggle_->setText(QStringLiteral("最近听写（%1）").arg(static_cast<qlonglong>(records_.size())));
    redrawList();
    redrawFigures();
}

void VoiceReviewHistory::redrawList() {
    while (auto* item = listLayout_->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // Emptied together with the rows they point into. clearButton_ stays null when there are no
    // records, so whoever uses it has to test it.
    recordButtons_.clear();
    deleteButtons_.clear();
    clearButton_ = nullptr;
    if (records_.empty()) {
        listLayout_->addWidget(caption("开启后完成的听写会显示在这里。", listContent_));
        return;
    }
    for (const auto& record : records_) {
        auto* row = new QWidget(listContent_);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        auto* openButton = new QPushButton(row);
        openButton->setFlat(true);
        openButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* texts = new QVBoxLayout(openButton);
        texts->setContentsMargins(4, 2, 4, 2);
        texts->setSpacing(3);
        auto* text = new QLabel(openButton);
        text->setWordWrap(true);
        const QString full = qs(record.text());
        text->setText(full);
        // Two lines at most: with a line spacing of 18 the label stops at 36 and the rest is cut
        // off.
        text->setMaximumHeight(2 * text->fontMetrics().lineSpacing());
        texts->addWidget(text);
        texts->addWidget(caption(createdText(record.created).toStdString(), openButton));
        // A push button's size hint looks at its own text and icon, not at a layout inside it, so
        // the height is set by hand: two text lines plus two font heights for the date and the
        // gaps. A line spacing of 18 and a height of 17 give 36 + 34 = 70.
        openButton->setMinimumHeight(2 * text->fontMetrics().lineSpacing() + 2 * text->fontMetrics().height());
        // Captures the id, not the record, as the next refresh replaces records_.
        connect(openButton, &QPushButton::clicked, this, [this, id = record.id] { open(id); });
        rowLayout->addWidget(openButton, 1);
        auto* trash = new QToolButton(row);
        trash->setIcon(QIcon::fromTheme(QStringLiteral("user-trash-symbolic"), QIcon::fromTheme("user-trash")));
        // An icon theme may have neither icon; the button then shows a word instead of nothing.
        if (trash->icon().isNull()) trash->setText(QStringLiteral("删除"));
        trash->setAccessibleName(QStringLiteral("删除听写记录"));
        trash->setToolTip(QStringLiteral("删除听写记录"));
        trash->setAutoRaise(true);
        connect(trash, &QToolButton::clicked, this, [this, id = record.id] { remove(id); });
        rowLayout->addWidget(trash);
        listLayout_->addWidget(row);
        listLayout_->addWidget(divider(listContent_));
        // Both vectors follow the order of records_, one entry per record.
        recordButtons_.push_back(openButton);
        deleteButtons_.push_back(trash);
    }
    clearButton_ = new QPushButton(QStringLiteral("清空最近听写"), listContent_);
    clearButton_->setFlat(true);
    QPalette palette = clearButton_->palette();
    palette.setColor(QPalette::ButtonText, QColor(0xd7, 0x3a, 0x2f));
    clearButton_->setPalette(palette);
    connect(clearButton_, &QPushButton::clicked, this, [this] { requestClear(); });
    listLayout_->addWidget(clearButton_, 0, Qt::AlignLeft);
}

void VoiceReviewHistory::redrawFigures() {
    // In an exclusive group, unchecking the checked button is ignored. It is the setChecked(true)
    // on the matching one that clears the old mark.
    for (size_t i = 0; i < windowButtons_.size(); ++i)
        windowButtons_[i]->setChecked(VoiceQualityMetrics::windows()[i].days == days_);
    while (auto* item = figuresLayout_->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    figureRows_.clear();
    notes_.clear();
    const auto figures = VoiceQualityMetrics::figures(metrics_, perf_);
    // Lays out one block in a grid of its own and appends the same pairs to figureRows_, which
    // ends up as one list across the blocks. The row number moves on only once the value is
    // placed, so label and value share a row.
    const auto rows = [&](const std::vector<VoiceQualityMetrics::Row>& list) {
        auto* block = new QWidget(figures_);
        auto* grid = new QGridLayout(block);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setVerticalSpacing(9);
        int line = 0;
        for (const auto& row : list) {
            grid->addWidget(new QLabel(qs(row.label), block), line, 0);
            auto* value = new QLabel(qs(row.value), block);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(value, line++, 1);
            figureRows_.emplace_back(row.label, row.value);
        }
        grid->setColumnStretch(0, 1);
        figuresLayout_->addWidget(block);
    };
    const auto note = [&](const std::string& text) {
        figuresLayout_->addWidget(caption(text, figures_));
        notes_.push_back(text);
    };
    rows(figures.corrections);
    note(figures.correctionNote);
    figuresLayout_->addWidget(divider(figures_));
    auto* heading = new QLabel(qs(figures.latencyHeading), figures_);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    figuresLayout_->addWidget(heading);
    rows(figures.latencies);
    rows(figures.refinement);
    note(figures.refinementNote);
    rows(figures.outcomes);
    note(figures.privacyNote);
}

// --- the review sheet

void VoiceReviewHistory::openSheet(const VoiceReview& record) {
    // There is at most one sheet: one that is still open is closed first, without saving.
    closeSheet();
    editing_ = record;
    sheet_ = new QDialog(this);
    sheet_->setModal(true);
    sheet_->setFixedSize(sheetWidth, sheetHeight);
    sheet_->setWindowTitle(QStringLiteral("最近听写"));
    // Esc and the close box end the dialog by themselves: the page lets go of the record as well.
    QObject::connect(sheet_, &QDialog::finished, this, [this, dialog = sheet_] {
        // An older dialog may still await deletion after a new sheet has opened; the comparison
        // keeps its signal from closing the new one.
        if (sheet_ == dialog) closeSheet();
    });
    auto* layout = new QVBoxLayout(sheet_);
    layout->setSpacing(12);
    layout->addWidget(new QLabel(QStringLiteral("校对仅用于学习，已发送的内容不会改变。"), sheet_));

    auto* results = new QScrollArea(sheet_);
    results->setWidgetResizable(true);
    results->setMaximumHeight(135);
    results->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget(results);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setSpacing(8);
    const auto addText = [&](const std::string& text) {
        auto* label = new QLabel(qs(text), body);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bodyLayout->addWidget(label);
    };
    bodyLayout->addWidget(caption(record.verbatim ? "逐字识别" : "智能整理结果", body));
    addText(record.transcript);
    // Equal texts are shown once; the second block appears only when the displayed text differs
    // from the transcript.
    if (record.transcript != record.displayed) {
        bodyLayout->addWidget(caption("上屏前的文字", body));
        addText(record.displayed);
    }
    bodyLayout->addStretch();
    results->setWidget(body);
    disclosure("查看识别结果", results, layout, sheet_);

    std::weak_ptr<bool> alive = alive_;
    // The editor owns the model, and the model holds these callbacks: one saves, one closes the
    // sheet, and the last loads the vocabulary for it. The first two test alive_ before touching
    // the page.
    auto model = std::make_unique<VoiceReviewModel>(
        record, settings_, locations_, nullptr, true, "最近听写", "保存校对",
        [this, alive](const VoiceReview& edited) {
            if (alive.lock()) save(edited);
        },
        [this, alive] {
            if (alive.lock()) closeSheet();
        },
        [](const VoiceSettings& settings, const SharedStorageLocations& locations) {
            return VoiceHotwordCatalog::loadEffectiveVocabulary(settings, locations, "", "");
        });
    sheetEditor_ = new VoiceReviewEditor(std::move(model), sheet_);
    layout->addWidget(sheetEditor_, 1);
    // Returns at once; what the user does comes back through the model's callbacks and the
    // finished signal.
    sheet_->open();
}

// The model calls from inside its own callbacks, so the sheet and the editor go once they return.
void VoiceReviewHistory::closeSheet() {
    // A save, a dismissal, Escape and opening another record all end here, and a call without a
    // sheet does no harm. The pointers are cleared at once though the widgets live on until the
    // event loop runs, so the page does not use a sheet that is going away.
    editing_.reset();
    if (!sheet_) return;
    sheet_->hide();
    sheet_->deleteLater();
    sheet_ = nullptr;
    sheetEditor_ = nullptr;
}

void VoiceReviewHistory::save(const VoiceReview& edited) {
    // Stored before the sheet closes, using the learning setting the page was created with.
    store_.save(edited, settings_.voiceLearningEnabled, true, false, false);
    closeSheet();
    refresh();
    // Called last, so the receiver finds the store and the page already up to date.
    if (changed_) changed_();
}

}  // namespace pinloom

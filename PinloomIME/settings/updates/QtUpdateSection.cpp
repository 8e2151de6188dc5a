/*
 * Builds the update row once, then only rewrites its widgets from the source. A click calls the
 * source and leaves the labels and buttons alone; a change reported by the source runs render(),
 * which takes a new snapshot, has layoutUpdateSection() turn it into texts and flags, and copies
 * those into the widgets. What is shown is therefore decided in the layout function, while this
 * code decides how it looks.
 */
#include "PinloomIME/settings/updates/QtUpdateSection.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace pinloom::settings {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The factor multiplies the point size of the font passed in, so 10 pt at 0.85 becomes 8.5 pt and
// the row follows the application's font.
QFont scaled(QFont font, double factor) {
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

}  // namespace

// The source is used without a null check, so callers must test the result of
// makeUpdateSectionSource(), which is null for a null checker.
QtUpdateSection::QtUpdateSection(std::shared_ptr<UpdateSectionSource> source, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
    setObjectName(QStringLiteral("updateSection"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(12);

    icon_ = new QLabel;
    icon_->setObjectName(QStringLiteral("updateIcon"));
    icon_->setFixedSize(24, 24);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    version_ = new QLabel;
    version_->setObjectName(QStringLiteral("updateVersionLine"));
    QFont medium = scaled(version_->font(), 0.95);
    medium.setWeight(QFont::Medium);
    version_->setFont(medium);
    first->addWidget(version_);
    daily_ = new QCheckBox(QStringLiteral("每日自动检测"));
    daily_->setObjectName(QStringLiteral("dailyAutoCheck"));
    daily_->setFont(scaled(daily_->font(), 0.85));
    first->addWidget(daily_);
    first->addStretch(1);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("updateStatusLine"));
    // A QLabel guesses the format by default; plain text makes markup characters in a status
    // message show literally.
    status_->setTextFormat(Qt::PlainText);
    status_->setFont(scaled(status_->font(), 0.85));
    status_->setForegroundRole(QPalette::PlaceholderText);
    second->addWidget(status_);
    lastCheck_ = new QLabel;
    lastCheck_->setObjectName(QStringLiteral("updateLastCheckLine"));
    lastCheck_->setFont(scaled(lastCheck_->font(), 0.85));
    QPalette tertiary = lastCheck_->palette();
    QColor faint = tertiary.color(QPalette::PlaceholderText);
    faint.setAlphaF(0.7);
    tertiary.setColor(QPalette::WindowText, faint);
    lastCheck_->setPalette(tertiary);
    second->addWidget(lastCheck_);
    second->addStretch(1);
    column->addLayout(second);
    // The widgets above were made without a parent; joining column to the row's layout makes them
    // children of this section, which then deletes them.
    row->addLayout(column);
    row->addStretch(1);

    download_ = new QPushButton;
    download_->setObjectName(QStringLiteral("updateDownloadButton"));
    download_->setDefault(true);
    row->addWidget(download_, 0, Qt::AlignVCenter);
    check_ = new QPushButton;
    check_->setObjectName(QStringLiteral("updateCheckButton"));
    row->addWidget(check_, 0, Qt::AlignVCenter);

    // The switch is not announced by the checker: after a click it keeps its own new state until
    // the next redraw reads the stored value back.
    connect(daily_, &QCheckBox::toggled, this, [this](bool on) { source_->setDailyAutoCheckEnabled(on); });
    connect(download_, &QPushButton::clicked, this, [this] {
        // The release of this very moment: the button's own may have been replaced by a check.
        if (auto release = source_->snapshot().availableRelease) source_->presentUpdateAlert(*release);
    });
    connect(check_, &QPushButton::clicked, this, [this] { source_->checkForUpdates(); });
    // The callback captures this, so the observation must end with the section. Being declared
    // after source_, observation_ is released first, while the source is still held.
    observation_ = source_->observe([this] { render(); });
    // Observers hear only of later changes, so the first drawing is done by hand.
    render();
}

void QtUpdateSection::render() {
    // Kept as a member so that layout() reports exactly what was last drawn.
    layout_ = layoutUpdateSection(source_->snapshot());
    const QStyle::StandardPixmap pixmap = layout_.highlighted ? QStyle::SP_ArrowDown : QStyle::SP_DialogApplyButton;
    icon_->setPixmap(style()->standardIcon(pixmap).pixmap(20, 20));
    // The symbol name selects no picture here; it is exposed as the accessible name, while the
    // picture comes from the widget style.
    icon_->setAccessibleName(qs(layout_.symbol));
    QPalette palette = icon_->palette();
    palette.setColor(QPalette::WindowText,
                     layout_.highlighted ? QColor(0x0a, 0x84, 0xff) : palette.color(QPalette::PlaceholderText));
    icon_->setPalette(palette);
    version_->setText(qs(layout_.versionLine));
    {
        // Without the blocker, setChecked() would emit toggled and the handler would write the
        // value back to the source in the middle of a redraw.
        const QSignalBlocker quiet(daily_);
        daily_->setChecked(layout_.dailyAutoCheck);
    }
    // An absent line is both emptied and hidden: no old text stays behind, and a hidden widget
    // takes no room in the layout, so the last check line moves left.
    status_->setText(qs(layout_.statusLine.value_or(std::string())));
    status_->setHidden(!layout_.statusLine);
    lastCheck_->setText(qs(layout_.lastCheckLine.value_or(std::string())));
    lastCheck_->setHidden(!layout_.lastCheckLine);
    download_->setText(qs(layout_.downloadTitle.value_or(std::string())));
    download_->setHidden(!layout_.downloadTitle);
    download_->setEnabled(layout_.downloadEnabled);
    check_->setText(qs(layout_.checkTitle));
    check_->setEnabled(layout_.checkEnabled);
}

}  // namespace pinloom::settings

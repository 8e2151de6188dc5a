/*
 * Draws a settings object as a row of widgets and turns clicks back into calls on it. A click
 * starts an operation on settings_, and the observer registered in the constructor calls render(),
 * which works out afresh which controls show, so the handlers set no widget themselves. The
 * constructor must create the widgets before it observes and renders, because render() uses them
 * without null checks. makeRankingSettingsRow() connects a row to the runtime behind a window.
 */
#include "PinloomIME/settings/ranking/QtRankingSettingsRow.h"

#include "PinloomIME/ranking/MacRankingSettings.h"
#include "PinloomIME/settings/root/UserDictManagerRootView.h"
#include "local-ranking/model/MacRankingAsset.h"
#include "platform/Log.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <exception>

namespace pinloom::settings {

namespace {

// Changes its own copy, so the caller's font stays as it was: 10 pt with factor 0.9 gives 9 pt.
// Needs a font sized in points, since pointSizeF() is -1 for one sized in pixels.
QFont scaled(QFont font, double factor) {
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

bool askBeforeRemoval(QWidget* parent) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("移除 Qwen3-0.6B？"));
    box.setText(QStringLiteral("移除 Qwen3-0.6B？"));
    box.setInformativeText(QStringLiteral("将释放约 639 MB，个人词库和学习记录会保留。"));
    QPushButton* remove = box.addButton(QStringLiteral("移除"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Enter and Escape both land on the cancel button, so only an explicit choice of the other one
    // returns true.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    // Blocks in a nested event loop, so other events still reach the row while the question is
    // open.
    box.exec();
    return box.clickedButton() == remove;
}

// A text button that reads as a link.
QPushButton* linkButton(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    return button;
}

}  // namespace

std::string QtRankingSettingsRow::modelPageURL() {
    // scheme://host of the download source, so the page and the file come from one place.
    const std::string source = MacRankingAsset::defaultAsset("").source;
    const size_t scheme = source.find("://");
    // Without a "://", or without a slash after the host, path is npos and substr keeps the whole
    // source.
    const size_t path = scheme == std::string::npos ? std::string::npos : source.find('/', scheme + 3);
    return source.substr(0, path) + modelPagePath;
}

QtRankingSettingsRow::QtRankingSettingsRow(std::shared_ptr<MacRankingSettings> settings, Actions actions, QString title,
                                           QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), actions_(std::move(actions)) {
    // Filled in here so that requestRemoval() can call it unchecked; an empty std::function would
    // throw. openURL gets no default and is tested where it is used.
    if (!actions_.confirmRemoval) actions_.confirmRemoval = askBeforeRemoval;
    setObjectName(QStringLiteral("rankingSettingsRow"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    // The switch, labelled with the feature's icon, title and status line.
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* icon = new QLabel;
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(22, 22));
    icon->setStyleSheet(QStringLiteral("background: rgba(52, 199, 89, 40); border-radius: 9px;"));
    top->addWidget(icon, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* heading = new QLabel(title);
    QFont medium = heading->font();
    medium.setWeight(QFont::Medium);
    heading->setFont(medium);
    text->addWidget(heading);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("rankingStatus"));
    // Keeps QLabel from guessing the format and drawing a status that looks like markup as rich
    // text.
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setFont(scaled(status_->font(), 0.9));
    status_->setForegroundRole(QPalette::PlaceholderText);
    text->addWidget(status_);
    top->addLayout(text, 1);
    toggle_ = new QCheckBox;
    toggle_->setObjectName(QStringLiteral("rankingSwitch"));
    toggle_->setAccessibleName(title);
    top->addWidget(toggle_, 0, Qt::AlignVCenter);
    stack->addLayout(top);

    // The controls under the switch, indented to the title.
    auto* controls = new QHBoxLayout;
    // 44 is the icon's width of 32 plus the spacing of 12 in the line above.
    controls->setContentsMargins(44, 0, 0, 0);
    controls->setSpacing(10);
    // Bar and cancel button share one widget so that render() shows or hides them with a single
    // call.
    progressGroup_ = new QWidget;
    auto* progressLine = new QHBoxLayout(progressGroup_);
    progressLine->setContentsMargins(0, 0, 0, 0);
    progressLine->setSpacing(10);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("rankingProgress"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progressLine->addWidget(progress_, 1);
    cancel_ = new QPushButton(QStringLiteral("取消"));
    cancel_->setObjectName(QStringLiteral("rankingCancelDownload"));
    progressLine->addWidget(cancel_);
    controls->addWidget(progressGroup_, 1);
    download_ = new QPushButton;
    download_->setObjectName(QStringLiteral("rankingDownload"));
    controls->addWidget(download_);
    licence_ = linkButton(QStringLiteral("模型与许可"));
    licence_->setObjectName(QStringLiteral("rankingModelLink"));
    controls->addWidget(licence_);
    remove_ = new QPushButton(QStringLiteral("移除本地模型…"));
    remove_->setObjectName(QStringLiteral("rankingRemoveModel"));
    controls->addWidget(remove_);
    controls->addStretch(1);
    stack->addLayout(controls);

    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        try {
            settings_->setEnabled(on);
        } catch (const std::exception& error) {
            platform::Logger("settings").error(std::string("the ranking switch could not be stored: ") + error.what());
        }
        // Runs after a failure too: the switch goes back to what the settings report, not to what
        // was clicked.
        render();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { settings_->cancelDownload(); });
    connect(download_, &QPushButton::clicked, this, [this] { settings_->download(); });
    connect(licence_, &QPushButton::clicked, this, [this] {
        if (actions_.openURL) actions_.openURL(modelPageURL());
    });
    connect(remove_, &QPushButton::clicked, this, [this] { requestRemoval(); });
    // The application coming back to the front may bring a changed system model or model file.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState) {
        // Before the first showing there is nothing to refresh; showEvent() does the first reload.
        if (shownOnce_) settings_->reload();
    });
    // The callback captures this, so its id is kept for the destructor. The render() after it
    // draws the starting state without waiting for a change.
    observer_ = settings_->observe([this] { render(); });
    render();
}

// The settings are shared and can outlive the row, which would leave them calling a destroyed
// widget.
QtRankingSettingsRow::~QtRankingSettingsRow() { settings_->removeObserver(observer_); }

void QtRankingSettingsRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    settings_->reload();
}

QString QtRankingSettingsRow::statusText() const { return status_->text(); }
// isHidden() looks at the group's own flag, so the answer holds even while the window itself is
// not shown; isVisible() would be false then.
bool QtRankingSettingsRow::showsProgress() const { return !progressGroup_->isHidden(); }
int QtRankingSettingsRow::progressValue() const { return progress_->value(); }

// The confirmation may run an event loop, as the default box does, so a second call can arrive
// before the first returns. The flag turns it away, and no second question opens.
void QtRankingSettingsRow::requestRemoval() {
    if (confirmingRemoval_) return;
    confirmingRemoval_ = true;
    const bool confirmed = actions_.confirmRemoval(this);
    confirmingRemoval_ = false;
    if (confirmed) settings_->removeModel();
}

void QtRankingSettingsRow::render() {
    const MacRankingSettings& s = *settings_;
    {
        // setChecked() would otherwise emit toggled, whose handler stores the setting and calls
        // render() again.
        const QSignalBlocker quiet(toggle_);
        toggle_->setChecked(s.enabled());
    }
    status_->setText(QString::fromStdString(s.statusText()));
    const bool downloading = s.progress().has_value();
    progressGroup_->setHidden(!downloading);
    if (downloading) progress_->setValue(*s.progress());
    // Offered only when the switch is on, the support is known and not yet available, and the
    // model is absent or has an error. An installed model without an error hides it, and so does a
    // running download.
    const bool offerDownload = !downloading && s.enabled() && s.support() &&
                               *s.support() != SentenceRankingSupport::available && (!s.installed() || s.modelError());
    download_->setText(s.installed() ? QStringLiteral("重新下载") : QStringLiteral("下载 Qwen3-0.6B（639 MB）"));
    download_->setHidden(!offerDownload);
    licence_->setHidden(!offerDownload);
    // Does not depend on the switch, so an installed model can be removed while the ranking is
    // off.
    remove_->setHidden(downloading || !s.installed());
}

QWidget* makeRankingSettingsRow(UserDictManagerRootView& root) {
    auto settings = root.viewModel().runtime().rankingSettings();
    if (!settings) return nullptr;
    // Held weakly so that the row does not keep the view model alive; once the model is gone, a
    // click on the link does nothing.
    std::weak_ptr<MacUserDictViewModel> weak = root.sharedViewModel();
    QtRankingSettingsRow::Actions actions;
    actions.openURL = [weak](const std::string& url) {
        if (auto model = weak.lock()) model->runtime().openURL(url);
    };
    return new QtRankingSettingsRow(std::move(settings), std::move(actions));
}

}  // namespace pinloom::settings

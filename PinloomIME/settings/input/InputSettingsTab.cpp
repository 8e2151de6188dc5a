#include "PinloomIME/settings/input/InputSettingsTab.h"
#include "PinloomIME/settings/voice/QtTabStyle.h"

#include "PinloomCore/storage/InputPreferences.h"
#include "PinloomIME/candidates/MacCandidateList.h"
#include "PinloomIME/panels/model/PinloomCandidatePanel.h"
#include "PinloomIME/settings/input/CandidateFontMenu.h"
#include "PinloomIME/settings/root/UserDictManagerRootView.h"
#include "PinloomIME/settings/updates/QtUpdateSection.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace pinloom::settings {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("settings");
    return log;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* secondary(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A switch with its two-line label: the title and, below it, what it does.
QCheckBox* settingSwitch(QVBoxLayout* into, const QString& name, const QString& title, const QString& detail,
                         bool value) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    auto* heading = new QLabel(title);
    QFont font = heading->font();
    font.setWeight(QFont::Medium);
    heading->setFont(font);
    text->addWidget(heading);
    text->addWidget(secondary(detail));
    line->addLayout(text, 1);
    auto* toggle = new QCheckBox;
    toggle->setObjectName(name);
    toggle->setAccessibleName(title);
    toggle->setChecked(value);
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    into->addWidget(row);
    return toggle;
}

void store(const char* what, const std::function<void()>& write) {
    try {
        write();
    } catch (const std::exception& error) {
        logger().error(std::string("the setting ") + what + " could not be stored: " + error.what());
    }
}

QString filterKeysDescription(MacCandidateFilterKeys keys) {
    return keys == MacCandidateFilterKeys::minusEquals
               ? QStringLiteral("展开候选后，按 - 切到上一类，按 = 切到下一类。↑ ↓ 移动候选行。")
               : QStringLiteral("展开候选后，按 ↑ 切到上一类，按 ↓ 切到下一类。[ ] 移动候选行。");
}

QWidget* fontRow(UserDictManagerRootView& root) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("candidateFontRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(new QLabel(QStringLiteral("候选字体")));
    auto families = root.host().fontFamilies;
    if (!families) families = [] { return QFontDatabase::families(); };
    auto* preview = new QLabel(QStringLiteral("珀键 · 岚枢码双拼"));
    preview->setObjectName(QStringLiteral("candidateFontPreview"));
    preview->setAccessibleName(QStringLiteral("候选字体预览，珀键岚枢码双拼"));
    auto storedFamily = [] {
        return platform::UserDefaults::standard()
            .string(panels::PinloomCandidatePanel::fontFamilyKey)
            .value_or(std::string());
    };
    preview->setFont(candidateFontPreviewFont(storedFamily(), families()));
    std::weak_ptr<MacUserDictViewModel> weak = root.sharedViewModel();
    auto* menu = new CandidateFontMenu(
        CandidateFontMenu::Binding{storedFamily,
                                   [preview, families, weak, storedFamily](const std::string& family) {
                                       if (family == storedFamily()) return;
                                       store("candidate font", [&] {
                                           platform::UserDefaults::standard().setString(
                                               panels::PinloomCandidatePanel::fontFamilyKey, family);
                                       });
                                       preview->setFont(candidateFontPreviewFont(family, families()));
                                       // A panel on screen takes the new font at once.
                                       if (auto model = weak.lock()) model->refreshCandidatePanel();
                                   }},
        families);
    menu->setObjectName(QStringLiteral("candidateFontMenu"));
    menu->setFixedWidth(175);
    line->addWidget(menu);
    line->addWidget(preview);
    line->addStretch(1);
    return row;
}

QWidget* filterKeysRow() {
    auto* row = new QWidget;
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(5);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("切换候选分类"));
    QFont font = title->font();
    font.setWeight(QFont::Medium);
    title->setFont(font);
    line->addWidget(title);
    auto* segments = new QWidget;
    segments->setObjectName(QStringLiteral("candidateFilterKeysPicker"));
    segments->setAccessibleName(QStringLiteral("切换候选分类"));
    segments->setFixedWidth(160);
    auto* segmentLine = new QHBoxLayout(segments);
    segmentLine->setContentsMargins(0, 0, 0, 0);
    segmentLine->setSpacing(0);
    auto* group = new QButtonGroup(segments);
    const MacCandidateFilterKeys current = MacCandidateFilterKeysSetting::current();
    auto* description = secondary(filterKeysDescription(current));
    description->setObjectName(QStringLiteral("candidateFilterKeysDescription"));
    for (auto [keys, text] : {std::pair{MacCandidateFilterKeys::minusEquals, "- / ="},
                              std::pair{MacCandidateFilterKeys::arrows, "↑ / ↓"}}) {
        auto* segment = new QToolButton;
        segment->setText(QString::fromUtf8(text));
        segment->setObjectName(keys == MacCandidateFilterKeys::arrows ? QStringLiteral("arrows")
                                                                      : QStringLiteral("minusEquals"));
        segment->setCheckable(true);
        segment->setChecked(keys == current);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(segment);
        segmentLine->addWidget(segment);
        QObject::connect(segment, &QToolButton::toggled, segment, [keys, description](bool on) {
            if (!on) return;
            store("candidate filter keys", [&] {
                platform::UserDefaults::standard().setString(MacCandidateFilterKeysSetting::key,
                                                             MacCandidateFilterKeysSetting::rawValue(keys));
            });
            description->setText(filterKeysDescription(keys));
        });
    }
    group->setExclusive(true);
    line->addWidget(segments);
    line->addStretch(1);
    stack->addLayout(line);
    stack->addWidget(description);
    return row;
}

}  // namespace

QFont candidateFontPreviewFont(const std::string& storedFamily, const QStringList& installed) {
    if (!storedFamily.empty() && installed.contains(qs(storedFamily))) {
        QFont font(qs(storedFamily));
        font.setPointSizeF(16);
        return font;
    }
    QFont font = QApplication::font();
    font.setPointSizeF(16);
    return font;
}

QWidget* makeInputSettingsTab(UserDictManagerRootView& root) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("inputSettingsTab"));
    auto* boxes = new QVBoxLayout(page);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(16);

    auto* habits = tabstyle::boldGroupBox(QStringLiteral("输入习惯与候选栏"));
    auto* habitsContent = new QWidget;
    tabstyle::plainChildren(habitsContent);
    auto* rows = new QVBoxLayout(habitsContent);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(12);
    auto* abbreviations = settingSwitch(rows, QStringLiteral("abbreviationsSwitch"), QStringLiteral("三字以上简拼"),
                                        QStringLiteral("只敲声母，如 bjdx → 北京大学"), root.abbreviationsEnabled);
    rows->addWidget(divider());
    auto* fullPinyin =
        settingSwitch(rows, QStringLiteral("fullPinyinSwitch"), QStringLiteral("输入时显示全拼"),
                      QStringLiteral("选中待删除的拼写时始终显示全拼"), FullPinyinPreviewPreference::isEnabled());
    rows->addWidget(divider());
    auto* halfWidth = settingSwitch(
        rows, QStringLiteral("halfWidthPunctuationSwitch"), QStringLiteral("数字和英文后用半角标点"),
        QStringLiteral("中文模式下也能直接打出 3.14、10:30 和 v1.0"), root.halfWidthPunctuationAfterAlnum);
    rows->addWidget(divider());
    rows->addWidget(fontRow(root));
    rows->addWidget(divider());
    rows->addWidget(filterKeysRow());
    auto* habitsLayout = new QVBoxLayout(habits);
    habitsLayout->addWidget(habitsContent);
    boxes->addWidget(habits);

    UserDictManagerRootView* owner = &root;
    QObject::connect(abbreviations, &QCheckBox::toggled, abbreviations, [owner](bool on) {
        owner->abbreviationsEnabled = on;
        store("abbreviations", [&] { AbbreviationPreference::setEnabled(on); });
    });
    QObject::connect(fullPinyin, &QCheckBox::toggled, fullPinyin, [](bool on) {
        store("full pinyin preview", [&] { FullPinyinPreviewPreference::setEnabled(on); });
    });
    QObject::connect(halfWidth, &QCheckBox::toggled, halfWidth, [owner](bool on) {
        owner->halfWidthPunctuationAfterAlnum = on;
        store("half-width punctuation", [&] { HalfWidthPunctuationAfterAlnumPreference::setEnabled(on); });
    });

    auto* access = tabstyle::boldGroupBox(QString());
    auto* accessLayout = new QVBoxLayout(access);
    auto* accessRow = new BracketCaretAccessRow(root);
    tabstyle::plainChildren(accessRow);
    accessLayout->addWidget(accessRow);
    boxes->addWidget(access);

    // A process without an update checker (the settings program on its own) has no update box.
    if (auto source = root.viewModel().runtime().updateSection()) {
        auto* updates = tabstyle::boldGroupBox(QStringLiteral("软件更新"));
        updates->setObjectName(QStringLiteral("softwareUpdateBox"));
        auto* section = new QtUpdateSection(std::move(source));
        tabstyle::plainChildren(section);
        auto* updatesBox = new QVBoxLayout(updates);
        updatesBox->addWidget(section);
        boxes->addWidget(updates);
    }
    return page;
}

BracketCaretAccessRow::BracketCaretAccessRow(UserDictManagerRootView& root, QWidget* parent)
    : QWidget(parent), root_(root) {
    setObjectName(QStringLiteral("bracketCaretAccessRow"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(4, 4, 4, 4);
    line->setSpacing(12);
    symbol_ = new QLabel;
    symbol_->setFixedSize(22, 22);
    line->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    auto* headline = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("括号光标定位 · 辅助功能"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    headline->addWidget(title);
    state_ = new QLabel;
    QFont medium = state_->font();
    medium.setWeight(QFont::Medium);
    state_->setFont(medium);
    headline->addWidget(state_);
    headline->addStretch(1);
    text->addLayout(headline);
    explanation_ = secondary(QStringLiteral(
        "在系统设置的「隐私与安全性 → 辅助功能」中启用「珀键」，以便在浏览器等编辑器中将光标移到括号内。"));
    text->addWidget(explanation_);
    line->addLayout(text, 1);
    auto* button = new QPushButton(QStringLiteral("前往授权…"));
    button->setObjectName(QStringLiteral("bracketCaretAccessButton"));
    button->setToolTip(QStringLiteral("若列表中没有「珀键」，点「+」添加 ") + qs(root.host().mainBundlePath) +
                       QStringLiteral("。"));
    connect(button, &QPushButton::clicked, this, [this] { requestAccess(); });
    line->addWidget(button, 0, Qt::AlignVCenter);
    button_ = button;
    // A permission granted in the system's settings shows as soon as the user comes back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refresh();
    });
    render();
}

std::string BracketCaretAccessRow::symbolName() const {
    return root_.hasBracketCaretAccess ? "checkmark.circle" : "accessibility";
}
QString BracketCaretAccessRow::stateText() const { return state_->text(); }
bool BracketCaretAccessRow::showsExplanation() const { return !explanation_->isHidden(); }
bool BracketCaretAccessRow::showsButton() const { return !button_->isHidden(); }

void BracketCaretAccessRow::refresh() {
    root_.hasBracketCaretAccess = root_.host().postEventAccess ? root_.host().postEventAccess() : false;
    render();
}

void BracketCaretAccessRow::requestAccess() {
    const auto& host = root_.host();
    const bool granted = host.postEventAccess && host.postEventAccess();
    if (!granted && host.requestPostEventAccess) host.requestPostEventAccess();
    refresh();
    if (!root_.hasBracketCaretAccess && host.openURL) host.openURL(accessibilitySettingsURL);
}

void BracketCaretAccessRow::render() {
    const bool granted = root_.hasBracketCaretAccess;
    const QStyle::StandardPixmap icon = granted ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxInformation;
    symbol_->setPixmap(style()->standardIcon(icon).pixmap(20, 20));
    symbol_->setAccessibleName(QString());
    state_->setText(granted ? QStringLiteral("已授权") : QStringLiteral("未授权"));
    QPalette palette = state_->palette();
    palette.setColor(QPalette::WindowText,
                     granted ? QColor(0x2e, 0x9d, 0x48) : palette.color(QPalette::PlaceholderText));
    state_->setPalette(palette);
    explanation_->setHidden(granted);
    button_->setHidden(granted);
}

}  // namespace pinloom::settings

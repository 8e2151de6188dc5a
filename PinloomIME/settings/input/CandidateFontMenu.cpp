#include "PinloomIME/settings/input/CandidateFontMenu.h"

#include <QCollator>
#include <QFontDatabase>
#include <QLocale>
#include <QSignalBlocker>

#include <algorithm>

namespace pinloom::settings {

CandidateFontMenu::CandidateFontMenu(Binding family, FamilySource families, QWidget* parent)
    : QComboBox(parent), selection_(std::move(family)), families_(std::move(families)) {
    if (!families_) families_ = [] { return QFontDatabase::families(); };
    addItem(QString::fromUtf8(systemDefaultTitle));
    setAccessibleName(QStringLiteral("候选字体"));
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connect(this, &QComboBox::activated, this, [this](int index) { choose(index); });
    update();
}

void CandidateFontMenu::update() {
    const QString family = QString::fromStdString(selection_.get ? selection_.get() : std::string());
    if (!family.isEmpty() && findText(family, Qt::MatchExactly) < 0) {
        const QSignalBlocker quiet(this);
        addItem(family);
    }
    selectCurrentFamily();
}

void CandidateFontMenu::populate() {
    const QSignalBlocker quiet(this);
    clear();
    addItem(QString::fromUtf8(systemDefaultTitle));
    QStringList families = sortedFamilies(families_());
    families.removeDuplicates();
    addItems(families);
    // A stored family that is not installed stays listed, so the menu shows what is stored.
    update();
}

void CandidateFontMenu::showPopup() {
    populate();
    QComboBox::showPopup();
}

QStringList CandidateFontMenu::sortedFamilies(QStringList families) {
    // The user's language orders the names; the POSIX locale knows no natural order, so English's
    // stands in for it there.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(families.begin(), families.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return families;
}

void CandidateFontMenu::selectCurrentFamily() {
    const QSignalBlocker quiet(this);
    const QString family = QString::fromStdString(selection_.get ? selection_.get() : std::string());
    const int index = family.isEmpty() ? -1 : findText(family, Qt::MatchExactly);
    setCurrentIndex(index > 0 ? index : 0);
}

void CandidateFontMenu::choose(int index) {
    if (!selection_.set) return;
    const QString title = itemText(index);
    selection_.set(index > 0 && !title.isEmpty() ? title.toStdString() : std::string());
}

}  // namespace pinloom::settings

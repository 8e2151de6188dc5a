// The software update row of the input settings tab: the icon, the running version with the daily
// check switch, the checker's status and the last check, and the download and check buttons. It holds
// no state: every change of the checker redraws it from a fresh snapshot. Main thread only.
#pragma once

#include "PinloomIME/settings/updates/UpdateSectionSource.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace pinloom::settings {

class QtUpdateSection final : public QWidget {
public:
    explicit QtUpdateSection(std::shared_ptr<UpdateSectionSource> source, QWidget* parent = nullptr);

    // What is drawn now.
    const UpdateSectionLayout& layout() const { return layout_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* checkButton() const { return check_; }
    QCheckBox* dailyCheckBox() const { return daily_; }

private:
    void render();

    std::shared_ptr<UpdateSectionSource> source_;
    std::shared_ptr<void> observation_;
    UpdateSectionLayout layout_;
    QLabel* icon_ = nullptr;
    QLabel* version_ = nullptr;
    QCheckBox* daily_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* lastCheck_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* check_ = nullptr;
};

}  // namespace pinloom::settings

// The on-device sentence ranking row of the features overview: the switch with the ranking's status
// line, and below it either the download's progress with its cancel button, or the download and
// model-licence link and the removal of the local model (after a confirmation). It draws the ranking
// settings and starts their operations; it keeps no state beyond the open confirmation. It reads
// availability and the model file again when first shown and whenever the application's state
// changes. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace pinloom {
class MacRankingSettings;
}

namespace pinloom::settings {

class UserDictManagerRootView;

class QtRankingSettingsRow final : public QWidget {
public:
    static constexpr const char* defaultTitle = "整句智能排序";
    static constexpr const char* modelPagePath = "/Qwen/Qwen3-0.6B-GGUF";

    struct Actions {
        // Opens a web page.
        std::function<void(const std::string& url)> openURL;
        // Asks before the model file goes; true to remove it. Default: a message box.
        std::function<bool(QWidget* parent)> confirmRemoval;
    };

    QtRankingSettingsRow(std::shared_ptr<MacRankingSettings> settings, Actions actions,
                         QString title = QString::fromUtf8(defaultTitle), QWidget* parent = nullptr);
    ~QtRankingSettingsRow() override;

    // The model's page on the model hub, on the host the model file is downloaded from.
    static std::string modelPageURL();

    // What is drawn now.
    QCheckBox* toggle() const { return toggle_; }
    QString statusText() const;
    bool showsProgress() const;
    int progressValue() const;
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* downloadButton() const { return download_; }  // "下载 Qwen3-0.6B（639 MB）" or "重新下载"
    QPushButton* licenceLink() const { return licence_; }
    QPushButton* removeButton() const { return remove_; }
    // The removal button's action: asks, then removes.
    void requestRemoval();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    std::shared_ptr<MacRankingSettings> settings_;
    Actions actions_;
    int observer_ = 0;
    bool shownOnce_ = false;
    bool confirmingRemoval_ = false;
    QCheckBox* toggle_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* progressGroup_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* licence_ = nullptr;
    QPushButton* remove_ = nullptr;
};

// The row over the window's ranking settings, for a tab to place; nullptr where the process has none.
QWidget* makeRankingSettingsRow(UserDictManagerRootView& root);

}  // namespace pinloom::settings

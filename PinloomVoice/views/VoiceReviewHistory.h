// The dictation history page of the settings window: the switch that keeps recent dictations on this
// machine, the list of kept dictations with delete one and delete all, a sheet that opens a past
// dictation in the review editor again so that learning still hears of later fixes, and the
// "学习效果" group of quality figures. Holds no data beyond a copy of the review store that it reads
// again on every showing, window activation and store change. The voice learning tab embeds it.
// Main thread only.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/review/VoiceReviewStore.h"
#include "PinloomVoice/settings/VoiceSettings.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QDialog;
class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace pinloom {

class VoiceReviewEditor;

class VoiceReviewHistory final : public QWidget {
public:
    // A question with a cancel and a destructive answer.
    struct Alert {
        std::string title;
        std::string message;
        std::string destructiveTitle;
        std::string cancelTitle = "取消";
        bool operator==(const Alert&) const = default;
    };
    // Shows the alert and returns; later calls `answered(true)` for the destructive answer.
    using AlertPresenter = std::function<void(const Alert&, std::function<void(bool)> answered)>;

    // `changed` runs after a past dictation was saved again. Without `alerts` the questions are message
    // boxes over the page; without `now` the time is the shared clock's.
    VoiceReviewHistory(const SharedStorageLocations& locations, VoiceSettings settings, std::function<void()> changed,
                       QWidget* parent = nullptr, AlertPresenter alerts = {}, std::function<double()> now = {});
    ~VoiceReviewHistory() override;

    // A record's time as the list shows it: abbreviated month, day, hour and minute in the system's
    // locale; empty for a time outside the calendar's years 1 to 9999 or not a number.
    static QString createdText(double created);

    // --- page state, mirrored from the store by refresh() ---------------------------------------------
    bool enabled() const { return enabled_; }
    const std::vector<VoiceReview>& records() const { return records_; }
    const std::optional<VoiceReview>& editing() const { return editing_; }
    int days() const { return days_; }
    const VoiceReviewStore::Metrics& metrics() const { return metrics_; }
    const VoiceReviewStore::Performance& perf() const { return perf_; }
    bool showsClearConfirmation() const { return clear_; }
    bool showsDisableConfirmation() const { return disable_; }

    // --- what the controls do ----------------------------------------------------------------------------
    // Reads the flag, the history and both window summaries of the store again and redraws.
    void refresh();
    // The keep switch's setter: turning it off with records present only asks first.
    void setKeeping(bool value);
    void setDays(int days);
    void open(const platform::Uuid& id);
    void remove(const platform::Uuid& id);
    // Asks before emptying the list.
    void requestClear();
    void resetMetrics();

    // --- what is drawn ---------------------------------------------------------------------------------
    QCheckBox* keepSwitch() const { return keep_; }
    // The list group (hidden while keeping is off), its disclosure and its clear button (null when empty).
    QWidget* listGroup() const { return listGroup_; }
    QToolButton* listDisclosure() const { return listToggle_; }
    QPushButton* clearButton() const { return clearButton_; }
    // One open and one delete button per record, newest first.
    const std::vector<QAbstractButton*>& recordButtons() const { return recordButtons_; }
    const std::vector<QAbstractButton*>& deleteButtons() const { return deleteButtons_; }
    QToolButton* metricsDisclosure() const { return metricsToggle_; }
    // The window picker's buttons, 7 then 30 days.
    const std::vector<QAbstractButton*>& windowButtons() const { return windowButtons_; }
    QPushButton* resetButton() const { return reset_; }
    // The figures as drawn, label then value, top to bottom; then the three notes.
    const std::vector<std::pair<std::string, std::string>>& figureRows() const { return figureRows_; }
    const std::vector<std::string>& notes() const { return notes_; }
    // The review sheet and its editor while a record is open, else null.
    QDialog* sheet() const { return sheet_; }
    VoiceReviewEditor* sheetEditor() const { return sheetEditor_; }

    static constexpr int sheetWidth = 550;
    static constexpr int sheetHeight = 470;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void redraw();
    void redrawList();
    void redrawFigures();
    void openSheet(const VoiceReview& record);
    void closeSheet();
    void save(const VoiceReview& edited);
    double currentTime() const;

    VoiceReviewStore store_;
    SharedStorageLocations locations_;
    VoiceSettings settings_;
    std::function<void()> changed_;
    AlertPresenter alerts_;
    std::function<double()> now_;

    bool enabled_ = false;
    std::vector<VoiceReview> records_;
    std::optional<VoiceReview> editing_;
    int days_ = 7;
    VoiceReviewStore::Metrics metrics_;
    VoiceReviewStore::Performance perf_;
    bool clear_ = false;
    bool disable_ = false;

    uint64_t observer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QCheckBox* keep_ = nullptr;
    QWidget* listGroup_ = nullptr;
    QToolButton* listToggle_ = nullptr;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    std::vector<QAbstractButton*> recordButtons_;
    std::vector<QAbstractButton*> deleteButtons_;
    QToolButton* metricsToggle_ = nullptr;
    QWidget* metricsContent_ = nullptr;
    std::vector<QAbstractButton*> windowButtons_;
    QWidget* figures_ = nullptr;
    QVBoxLayout* figuresLayout_ = nullptr;
    QPushButton* reset_ = nullptr;
    std::vector<std::pair<std::string, std::string>> figureRows_;
    std::vector<std::string> notes_;
    QDialog* sheet_ = nullptr;
    VoiceReviewEditor* sheetEditor_ = nullptr;
};

}  // namespace pinloom

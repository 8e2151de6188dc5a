// The features overview tab drawn with Qt Widgets over the settings window's view model: one list
// of the features beyond typing — voice learning, on-device ranking, the per-application
// Chinese/English memory with the remembered applications, live voice and AI editing, and iCloud
// dictionary sync — each with its icon tile, description and state, and the switch or the way to
// its tab. The tab redraws whenever one of the view model's fields it shows changes. Main thread only.
#pragma once

#include "PinloomIME/settings/model/MacUserDictViewModel.h"
#include "PinloomIME/settings/overview/FeatureLabel.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace pinloom::settings {

// A feature's label: the icon tile beside the title, the description and, when given, the status.
// Read by accessibility as one element.
class QtFeatureLabel final : public QWidget {
public:
    explicit QtFeatureLabel(FeatureLabel label, QWidget* parent = nullptr);
    void setLabel(FeatureLabel label);
    const FeatureLabel& label() const { return label_; }

    QLabel* tile() const { return tile_; }
    QLabel* titleText() const { return title_; }
    QLabel* descriptionText() const { return description_; }
    QLabel* statusText() const { return status_; }

private:
    FeatureLabel label_;
    QLabel* tile_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QLabel* status_ = nullptr;
};

// A row that leads to another tab: the label and a chevron, the whole row one click target.
class QtFeatureNavigationRow final : public QFrame {
public:
    QtFeatureNavigationRow(FeatureLabel label, std::function<void()> action, QWidget* parent = nullptr);
    QtFeatureLabel* featureLabel() const { return label_; }
    // What a click or the space and return keys do.
    void click();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QtFeatureLabel* label_ = nullptr;
    std::function<void()> action_;
};

// What the tab places that other parts of the window make.
struct FeaturesOverviewParts {
    // The on-device ranking row; without one the row and its divider are left out.
    std::function<QWidget*()> rankingRow;
    // The name shown for an application; the last part of its identifier when empty.
    std::function<std::string(const std::string& bundleIdentifier)> applicationDisplayName;
};

class QtFeaturesOverviewTab final : public QWidget {
public:
    // `model` and `showsAppLanguageMemory` (the root view's expansion of the remembered
    // applications) outlive the tab.
    QtFeaturesOverviewTab(MacUserDictViewModel& model, bool& showsAppLanguageMemory, FeaturesOverviewParts parts = {},
                          QWidget* parent = nullptr);
    ~QtFeaturesOverviewTab() override;

    QtFeatureNavigationRow* learningRow() const { return learning_; }
    QtFeatureNavigationRow* voiceRow() const { return voice_; }
    QWidget* rankingRow() const { return ranking_; }
    QtFeatureLabel* languageLabel() const { return languageLabel_; }
    QCheckBox* languageSwitch() const { return languageSwitch_; }
    QWidget* rememberedAppsGroup() const { return apps_; }
    QToolButton* rememberedAppsDisclosure() const { return appsToggle_; }
    QLabel* rememberedAppsCount() const { return appsCount_; }
    QWidget* rememberedAppsContent() const { return appsContent_; }
    QLabel* rememberedAppsHint() const { return appsHint_; }
    QPushButton* clearAppsButton() const { return clearApps_; }
    // One row per remembered application, in the list's order.
    const std::vector<QWidget*>& appRows() const { return appRows_; }
    QtFeatureLabel* syncLabel() const { return syncLabel_; }
    QPushButton* syncButton() const { return syncButton_; }
    QCheckBox* syncSwitch() const { return syncSwitch_; }

private:
    void refresh();
    void rebuildAppRows();
    QWidget* makeAppRow(const AppLanguagePreferenceEntry& entry);
    QWidget* makeRememberedApps();

    MacUserDictViewModel& model_;
    bool& showsAppLanguageMemory_;
    FeaturesOverviewParts parts_;
    std::vector<std::function<void()>> stopObserving_;
    bool refreshing_ = false;
    std::vector<AppLanguagePreferenceEntry> shownEntries_;
    bool entriesShown_ = false;

    QtFeatureNavigationRow* learning_ = nullptr;
    QWidget* ranking_ = nullptr;
    QtFeatureLabel* languageLabel_ = nullptr;
    QCheckBox* languageSwitch_ = nullptr;
    QWidget* apps_ = nullptr;
    QToolButton* appsToggle_ = nullptr;
    QLabel* appsCount_ = nullptr;
    QWidget* appsContent_ = nullptr;
    QLabel* appsHint_ = nullptr;
    QWidget* appsList_ = nullptr;
    QWidget* clearRow_ = nullptr;
    QPushButton* clearApps_ = nullptr;
    std::vector<QWidget*> appRows_;
    QtFeatureNavigationRow* voice_ = nullptr;
    QtFeatureLabel* syncLabel_ = nullptr;
    QPushButton* syncButton_ = nullptr;
    QCheckBox* syncSwitch_ = nullptr;
};

class UserDictManagerRootView;

// The features overview's page for the settings window's root, over its view model and local state.
QWidget* makeFeaturesOverviewTab(UserDictManagerRootView& root, FeaturesOverviewParts parts = {});

}  // namespace pinloom::settings

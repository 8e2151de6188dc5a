// The one settings window of the process: made, with its view model, on the first `show` and kept
// (closing only hides it), so the selected tab and the typed texts come back on the next `show`,
// which reloads the view model instead. Main thread only.
#pragma once

#include "PinloomIME/settings/root/UserDictManagerRootView.h"

#include <functional>
#include <memory>

class QWidget;

namespace pinloom::settings {

class UserDictManagerWindowController final {
public:
    static constexpr const char* windowTitle = "珀键设置";
    static constexpr int contentWidth = 824;
    static constexpr int contentHeight = 640;

    // `makeServices` is asked once, by the first `show`.
    UserDictManagerWindowController(std::function<std::shared_ptr<SettingsServices>()> makeServices, SettingsHost host,
                                    TabContents contents = defaultTabContents());
    ~UserDictManagerWindowController();
    UserDictManagerWindowController(const UserDictManagerWindowController&) = delete;
    UserDictManagerWindowController& operator=(const UserDictManagerWindowController&) = delete;

    // Makes the window on the first call and brings it forward on later ones (reloading the view
    // model); with `selectOverview` the features overview is selected first.
    void show(bool selectOverview);
    // Reloads the view model while the window is on screen.
    void reloadIfVisible();
    // The window's close: the view model lets go of what only the open window needs.
    void windowWillClose();
    // Selects the features overview tab.
    void selectFeaturesOverviewTab();

    QWidget* window() const;
    UserDictManagerRootView* rootView() const { return root_; }
    const std::shared_ptr<MacUserDictViewModel>& viewModel() const { return viewModel_; }

private:
    class Window;

    std::function<std::shared_ptr<SettingsServices>()> makeServices_;
    SettingsHost host_;
    TabContents contents_;
    std::unique_ptr<Window> window_;
    UserDictManagerRootView* root_ = nullptr;
    std::shared_ptr<MacUserDictViewModel> viewModel_;
};

}  // namespace pinloom::settings

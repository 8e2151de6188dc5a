// The settings window's content: a sidebar of the five tabs beside a scrolling page of the selected
// one, headed by its title. Every tab's page is made by the factory registered for it (see
// `defaultTabContents`), over the view model and this view's local state, which survives tab
// changes. Choosing a tab replaces the whole page, so it starts at its top, and reloads the view
// model. Main thread only.
#pragma once

#include "PinloomIME/settings/model/MacUserDictViewModel.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QListWidget;
class QScrollArea;
class QVBoxLayout;

namespace pinloom::settings {

// What the views need from the desktop beyond the view model.
struct SettingsHost {
    // Whether the input method may post keyboard events (to move the caret between brackets), and
    // asking the system for that permission.
    std::function<bool()> postEventAccess;
    std::function<void()> requestPostEventAccess;
    // Opens a link of the system's settings.
    std::function<void(const std::string&)> openURL;
    // The input method's bundle, named by the permission help.
    std::string mainBundlePath;
    // The installed font families (the font database's when empty).
    std::function<QStringList()> fontFamilies;
};

class UserDictManagerRootView;

// Makes the page of one tab; the root view owns what it returns.
using TabContentFactory = std::function<QWidget*(UserDictManagerRootView& root)>;
using TabContents = std::map<MacSettingsTab, TabContentFactory>;

// The window's pages: input settings, the personal dictionary, the features overview, voice and AI
// editing, and voice learning.
TabContents defaultTabContents();

class UserDictManagerRootView final : public QWidget {
public:
    static constexpr int minimumContentWidth = 760;
    static constexpr int minimumContentHeight = 540;
    static constexpr int sidebarWidth = 160;
    static constexpr int columnWidth = 760;

    UserDictManagerRootView(std::shared_ptr<MacUserDictViewModel> viewModel, SettingsHost host,
                            TabContents contents = defaultTabContents(), QWidget* parent = nullptr);
    ~UserDictManagerRootView() override;

    MacUserDictViewModel& viewModel() const { return *viewModel_; }
    const std::shared_ptr<MacUserDictViewModel>& sharedViewModel() const { return viewModel_; }
    const SettingsHost& host() const { return host_; }

    // Local state of the pages, read once when the view is made.
    bool showBatchImport = false;
    bool showsAdvancedVoice = false;
    bool showsAppLanguageMemory = false;
    std::string newRuleWrong;
    std::string newRuleRight;
    bool showClearLearningConfirm = false;
    bool showClearBigramsConfirm = false;
    std::optional<std::set<std::string>> knownWords;
    bool abbreviationsEnabled = true;
    bool halfWidthPunctuationAfterAlnum = true;
    bool hasBracketCaretAccess = false;

    // The sidebar and the scrolled page on screen (replaced at every tab change).
    QListWidget* sidebar() const { return sidebar_; }
    QScrollArea* page() const { return page_; }
    // How often the view asked the model to reload (on showing and at every tab change).
    int reloadCount() const { return reloadCount_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSidebar();
    void selectedTabChanged();
    void rebuildPage();
    void reload();

    std::shared_ptr<MacUserDictViewModel> viewModel_;
    SettingsHost host_;
    TabContents contents_;
    QListWidget* sidebar_ = nullptr;
    QVBoxLayout* pageHolder_ = nullptr;
    QScrollArea* page_ = nullptr;
    uint64_t tabObserver_ = 0;
    int reloadCount_ = 0;
    bool shownOnce_ = false;
};

}  // namespace pinloom::settings

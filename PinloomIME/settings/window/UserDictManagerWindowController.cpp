/*
 * Builds the settings window lazily and then reuses it: the first show creates the view model from
 * the services, then the window, then the root view inside it. A close runs from the window's
 * close event through the controller to the view model, and all of these objects stay alive. Until
 * that first show there is neither window nor view model, so the other calls do nothing or return
 * null.
 */
#include "PinloomIME/settings/window/UserDictManagerWindowController.h"

#include "PinloomIME/settings/window/SettingsMainMenu.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace pinloom::settings {

// The top-level window: its close hides it and tells the controller.
class UserDictManagerWindowController::Window final : public QWidget {
public:
    explicit Window(UserDictManagerWindowController& owner) : owner_(owner) {
        // An ordinary window: it stacks with the others and leaves the application behind it
        // reachable (only the input panels float above everything).
        setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                       Qt::WindowMaximizeButtonHint);
        // window_ owns this widget; if Qt deleted it on close, that pointer would dangle and the
        // next show would use it.
        setAttribute(Qt::WA_DeleteOnClose, false);
        setWindowTitle(QString::fromUtf8(UserDictManagerWindowController::windowTitle));
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        owner_.windowWillClose();
        event->accept();
    }

private:
    UserDictManagerWindowController& owner_;
};

UserDictManagerWindowController::UserDictManagerWindowController(
    std::function<std::shared_ptr<SettingsServices>()> makeServices, SettingsHost host, TabContents contents)
    : makeServices_(std::move(makeServices)), host_(std::move(host)), contents_(std::move(contents)) {}

// Defined here because destroying window_ needs the complete Window type.
UserDictManagerWindowController::~UserDictManagerWindowController() = default;

QWidget* UserDictManagerWindowController::window() const { return window_.get(); }

void UserDictManagerWindowController::show(bool selectOverview) {
    if (window_) {
        installMainMenuIfNeeded(*window_);
        if (selectOverview && viewModel_) viewModel_->selectedTab.set(MacSettingsTab::overview);
        window_->show();
        window_->raise();
        window_->activateWindow();
        if (viewModel_) viewModel_->reload();
        return;
    }
    viewModel_ = MacUserDictViewModel::make(makeServices_());
    if (selectOverview) viewModel_->selectedTab.set(MacSettingsTab::overview);
    window_ = std::make_unique<Window>(*this);
    installMainMenuIfNeeded(*window_);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the window its parent, so Qt deletes it with the window; root_ only
    // observes.
    root_ = new UserDictManagerRootView(viewModel_, host_, contents_);
    layout->addWidget(root_);
    window_->resize(contentWidth, contentHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the content size on the available area: 1920x1040 at (0,0) has its centre at
        // (959,519), which puts the corner at (547,199).
        window_->move(area.center() - QPoint(contentWidth / 2, contentHeight / 2));
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void UserDictManagerWindowController::reloadIfVisible() {
    // isVisible is also true for a minimized or covered window, so those reload too.
    if (window_ && window_->isVisible() && viewModel_) viewModel_->reload();
}

void UserDictManagerWindowController::windowWillClose() {
    if (viewModel_) viewModel_->windowWillClose();
}

// A call before the first show is lost, not remembered.
void UserDictManagerWindowController::selectFeaturesOverviewTab() {
    if (viewModel_) viewModel_->selectedTab.set(MacSettingsTab::overview);
}

}  // namespace pinloom::settings

// What the window and tab tests share: a view model over fake services, a tab shown offscreen, and the
// settings window's controller over fake services in a private home, counting the services it asks for.
#pragma once

#include "PinloomIME/settings/model/MacUserDictViewModel.h"
#include "PinloomIME/settings/tests/FakeSettingsServices.h"
#include "PinloomIME/settings/tests/SettingsTabTestSupport.h"
#include "PinloomIME/settings/window/UserDictManagerWindowController.h"
#include "platform/tests/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace pinloom::settings::testsupport {

// A view model made on first use over fake services on a deterministic loop.
class ViewModelRig : public ::testing::Test {
protected:
    ViewModelRig() { application(); }

    MacUserDictViewModel& viewModel() {
        if (!model) model = MacUserDictViewModel::make(services);
        return *model;
    }
    void settle() {
        QApplication::processEvents();
        services->settle();
        QApplication::processEvents();
    }
    // Shows `tab` offscreen at the given size and lets it lay itself out.
    template <class Tab>
    static std::unique_ptr<Tab> shownOffscreen(std::unique_ptr<Tab> tab, int width, int height) {
        tab->setAttribute(Qt::WA_DontShowOnScreen);
        tab->resize(width, height);
        tab->show();
        QApplication::processEvents();
        return tab;
    }

    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<testing::FakeSettingsServices> services = std::make_shared<testing::FakeSettingsServices>(*loop);
    std::shared_ptr<MacUserDictViewModel> model;
};

class WindowControllerRig : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        pinloom::testing::useUserFoldersIn(home);
        pinloom::testing::processRuntimeDirectory();
    }
    std::unique_ptr<UserDictManagerWindowController> controller() {
        return std::make_unique<UserDictManagerWindowController>(
            [this] {
                ++servicesMade;
                return services;
            },
            host);
    }
    void settle() {
        QApplication::processEvents();
        services->settle();
        QApplication::processEvents();
    }

    pinloom::testing::TempDir home;
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<testing::FakeSettingsServices> services = std::make_shared<testing::FakeSettingsServices>(*loop);
    SettingsHost host;
    int servicesMade = 0;
};

}  // namespace pinloom::settings::testsupport

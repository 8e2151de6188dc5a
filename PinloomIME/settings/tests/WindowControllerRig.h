// What the window tests share: the settings window's controller over fake services, in a private
// home, counting the services it asks for.
#pragma once

#include "PinloomIME/settings/tests/FakeSettingsServices.h"
#include "PinloomIME/settings/tests/SettingsTabTestSupport.h"
#include "PinloomIME/settings/window/UserDictManagerWindowController.h"
#include "platform/tests/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace pinloom::settings::testsupport {

class WindowControllerRig : public ::testing::Test {
protected:
    // The home folders are redirected before any test body can build a controller, so that the
    // folders it reads are the fixture's own.
    void SetUp() override {
        application();
        pinloom::testing::useUserFoldersIn(home);
        pinloom::testing::processRuntimeDirectory();
    }
    // The factory captures this, so a controller must not outlive the fixture. Each request raises
    // servicesMade yet hands out the same services object: two requests give a count of 2 and one
    // shared fake.
    std::unique_ptr<UserDictManagerWindowController> controller() {
        return std::make_unique<UserDictManagerWindowController>(
            [this] {
                ++servicesMade;
                return services;
            },
            host);
    }
    // Qt events run on both sides, since handling one may give the services work and that work may
    // post new events.
    void settle() {
        QApplication::processEvents();
        services->settle();
        QApplication::processEvents();
    }

    pinloom::testing::TempDir home;
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    // Declared after loop because its initializer dereferences loop, and members initialize in
    // declaration order.
    std::shared_ptr<testing::FakeSettingsServices> services = std::make_shared<testing::FakeSettingsServices>(*loop);
    SettingsHost host;
    int servicesMade = 0;
};

}  // namespace pinloom::settings::testsupport

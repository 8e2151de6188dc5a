// The offscreen application the view tests share, made once per process.
#pragma once

#include "platform/tests/TestSupport.h"

#include <QApplication>

#include <cstdlib>
#include <cstring>

namespace pinloom::viewtest {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "PinloomVoiceViewsTests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        testing::processRuntimeDirectory();
        // The offscreen platform says on every resize of a window that it cannot pass size hints on.
        static const QtMessageHandler standard = qInstallMessageHandler(nullptr);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message.contains("propagateSizeHints")) return;
            standard(type, context, message);
        });
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace pinloom::viewtest

// What the voice and learning tab tests share: the one offscreen application of the test program and
// the folder the screenshots are written to for a person to look at.
#pragma once

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace pinloom::settings::testsupport {

inline QApplication& application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 1;
    static char name[] = "PinloomSettingsViewsTests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Lays the widget out at `width`, lets `settle` finish what showing it started, and writes it as a
// PNG into build/settings-screenshots/.
inline bool writeScreenshot(QWidget& widget, const std::string& name, int width,
                            const std::function<void()>& settle = {}) {
    const std::filesystem::path folder = std::filesystem::path(PINLOOM_BINARY_DIR) / "settings-screenshots";
    std::filesystem::create_directories(folder);
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.resize(width, 100);
    widget.show();
    QApplication::processEvents();
    widget.resize(width, widget.sizeHint().height());
    QApplication::processEvents();
    if (settle) settle();
    widget.resize(width, widget.sizeHint().height());
    QApplication::processEvents();
    return widget.grab().save(QString::fromStdString((folder / name).string()), "PNG");
}

}  // namespace pinloom::settings::testsupport

// The installer program: installs, repairs or updates the input method in the system folder, or adds
// a newer engine release. No window of its own: modal alerts only (none at all in update mode unless
// something needs the user), one result line on standard output, the failure on standard error,
// exit status 0 or 1.
//   PinloomInstaller                                   interactive install or repair
//   PinloomInstaller --update-system VERSION BUILD     started by the update checker (--update-user
//                                                      is the same)
// PINLOOM_SYSROOT moves every system folder below another root (a test machine); the privileged
// scripts still only write their own configured folders. PINLOOM_INSTALLER_ANSWERS ("1000,1001")
// answers the alerts in order instead of a person, for scripted runs.
#include "PinloomInstaller/InstallerFlow.h"
#include "PinloomInstaller/SystemLifecycle.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace pinloom::installer;

std::string installerBundle() {
    std::error_code error;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const std::string suffix = "/Contents/MacOS/PinloomInstaller";
    if (!error && program.size() > suffix.size() &&
        program.compare(program.size() - suffix.size(), suffix.size(), suffix) == 0)
        return program.substr(0, program.size() - suffix.size());
    return std::filesystem::path(program).parent_path().string();
}

std::deque<int> scriptedAnswers() {
    std::deque<int> answers;
    const char* text = std::getenv("PINLOOM_INSTALLER_ANSWERS");
    if (!text) return answers;
    std::string all = text;
    size_t start = 0;
    while (start <= all.size()) {
        const size_t comma = all.find(',', start);
        const std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item == "1000" || item == "1001" || item == "1002") answers.push_back(std::stoi(item));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return answers;
}

bool hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return (x && *x) || (wayland && *wayland) || (platform && *platform);
}

int showAlert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
    QMessageBox alert;
    alert.setText(QString::fromStdString(title));
    alert.setInformativeText(QString::fromStdString(message));
    std::vector<QPushButton*> made;
    for (const auto& name : buttons) {
        auto* button = alert.addButton(QString::fromStdString(name), QMessageBox::AcceptRole);
        if (name == "取消") alert.setEscapeButton(button);
        made.push_back(button);
    }
    alert.raise();
    alert.activateWindow();
    alert.exec();
    for (size_t i = 0; i < made.size(); ++i)
        if (alert.clickedButton() == made[i]) return 1000 + static_cast<int>(i);
    // Closed without a button: as the cancel button where there is one.
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == "取消") return 1000 + static_cast<int>(i);
    return 1000;
}

}  // namespace

int main(int argc, char** argv) {
    InstallerEnvironment env;
    for (int i = 1; i < argc; ++i) env.arguments.emplace_back(argv[i]);
    // The application object exists before anything can fail, so every alert can be shown.
    std::unique_ptr<QApplication> application;
    if (hasDisplay()) application = std::make_unique<QApplication>(argc, argv);

    auto answers = std::make_shared<std::deque<int>>(scriptedAnswers());
    const bool display = application != nullptr;
    env.ask = [answers, display](const std::string& title, const std::string& message,
                                 const std::vector<std::string>& buttons) {
        if (!answers->empty()) {
            const int answer = answers->front();
            answers->pop_front();
            return answer;
        }
        if (display) return showAlert(title, message, buttons);
        // Nobody to ask: a question is declined, a notice has been written already.
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == "取消") return 1000 + static_cast<int>(i);
        return 1000;
    };
    env.writeOutput = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    env.writeError = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    };
    env.installerBundle = installerBundle();
    const char* sysroot = std::getenv("PINLOOM_SYSROOT");
    env.paths = sysroot && *sysroot == '/' ? SystemPaths::underSysroot(sysroot) : SystemPaths::configured();
    env.makeLifecycle = [paths = env.paths, roots = env.roots](const std::string& bundleID) {
        return makeSystemLifecycle(bundleID, paths, roots);
    };
    return runInstaller(env);
}

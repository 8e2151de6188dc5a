/*
 * Draws candidate presentations through the real panel and saves each visible result as a numbered
 * PNG. The constructor prepares Qt, the font and the folder in that order, then builds one panel
 * that later writes reuse. A write names the file, presents, and grabs the window if the scene is
 * visible.
 */
#include "PinloomIME/panels/qt/PanelScreenshots.h"

#include "PinloomIME/panels/qt/QtCandidatePanel.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace pinloom::panels::qt {

struct PanelScreenshots::State {
    // Declared first so it is destroyed last: the panel's widgets must be gone before their
    // QApplication.
    std::unique_ptr<QApplication> application;
    std::string folder;
    QtTextMeasurer measurer;
    QtScreenSource screens;
    std::unique_ptr<QtCandidatePanel> panel;
    int count = 0;
};

namespace {

// QApplication keeps references to argc and argv, so they need static lifetime.
int applicationArgc = 1;
char applicationName[] = "pinloom-panels";
char* applicationArgv[] = {applicationName, nullptr};

}  // namespace

PanelScreenshots::PanelScreenshots(std::string folder, platform::MainLoop& loop, const std::string& hanFontPath)
    : state_(std::make_unique<State>()) {
    if (!QApplication::instance()) {
        // The final 0 keeps a platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        state_->application = std::make_unique<QApplication>(applicationArgc, applicationArgv);
    }
    // Must precede the panel, whose constructor reads whether this font is loaded.
    PanelFonts::loadCandidateHanFont(hanFontPath);
    std::filesystem::create_directories(folder);
    state_->folder = std::move(folder);
    state_->panel = std::make_unique<QtCandidatePanel>(loop, std::nullopt, state_->measurer, state_->screens);
}

PanelScreenshots::~PanelScreenshots() = default;

std::optional<std::string> PanelScreenshots::write(const CandidatePresentation& presentation,
                                                   const std::string& label) {
    std::string clean;
    for (const char c : label)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') clean += c;
    char number[16];
    // Counted before drawing, so a failed write still uses up its number. A first label "a b/c"
    // gives 001-abc.png; a second "!!" gives 002.png.
    std::snprintf(number, sizeof number, "%03d", ++state_->count);
    const std::string path =
        (std::filesystem::path(state_->folder) / (std::string(number) + (clean.empty() ? "" : "-" + clean) + ".png"))
            .string();
    // A presentation without an action handler still draws; its clicks would do nothing.
    state_->panel->present(presentation);
    if (!state_->panel->model().scene().visible) return std::nullopt;
    if (!writeScreenshot(state_->panel->window(), path)) return std::nullopt;
    return path;
}

}  // namespace pinloom::panels::qt

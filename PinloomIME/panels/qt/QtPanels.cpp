/*
 * Builds the Qt panels over one text measurer and one screen source, both created on first use and
 * kept until the process exits.
 */
#include "PinloomIME/panels/qt/QtPanels.h"

#include <filesystem>

namespace pinloom::panels::qt {

void QtPanels::loadResources(const std::string& resourcesFolder) {
    // The result is dropped, so a caller is not told when the font file is missing.
    PanelFonts::loadCandidateHanFont((std::filesystem::path(resourcesFolder) / "PinloomCandidateHan.ttf").string());
}

const TextMeasurer& QtPanels::measurer() {
    static const QtTextMeasurer shared;
    return shared;
}

const ScreenSource& QtPanels::screens() {
    static const QtScreenSource shared;
    return shared;
}

std::unique_ptr<CandidatePanel> QtPanels::makeCandidatePanel(platform::MainLoop& loop) {
    return std::make_unique<QtCandidatePanel>(loop, platform::UserDefaults::standard(), measurer(), screens());
}

std::unique_ptr<ToastHUD> QtPanels::makeToastHUD(platform::MainLoop& loop, CandidatePanel& candidatePanel) {
    // For another kind of candidate panel the cast gives null and the toast gets an empty
    // function, so it has no candidate window state to ask for.
    auto* qtPanel = dynamic_cast<QtCandidatePanel*>(&candidatePanel);
    return std::make_unique<QtToastHUD>(
        loop, measurer(), screens(),
        qtPanel ? qtPanel->windowStateSource() : std::function<std::optional<CandidateWindowState>()>{});
}

std::unique_ptr<QtVoicePanel> QtPanels::makeVoicePanel(platform::MainLoop& loop, AccessibilitySettings accessibility) {
    return std::make_unique<QtVoicePanel>(loop, measurer(), screens(), std::move(accessibility));
}

Rect QtPanels::screenFrame(double x, double y) { return PinloomCandidatePanel::screenFrame({x, y}, screens()); }

}  // namespace pinloom::panels::qt

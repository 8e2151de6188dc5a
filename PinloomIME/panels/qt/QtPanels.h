// The panels for a desktop host in one place: a QApplication must exist; the text measurer and the
// screen source are shared by every panel of the process. Hand the two makers to
// `RuntimeEnvironment::makeCandidatePanel` and `makeToastHUD`; the controllers then present their
// bars through `CandidatePanel::present` and their notices through `ToastHUD::show`, with caret
// rectangles in the panels' screen coordinates (`fromQtScreen` converts a rectangle in Qt's
// top-left screen space, such as an IBus cursor location).
// Main (GUI) thread only.
#pragma once

#include "PinloomIME/panels/qt/QtCandidatePanel.h"
#include "PinloomIME/panels/qt/QtCaretPanels.h"

#include <memory>
#include <optional>
#include <string>

namespace pinloom::panels::qt {

class QtPanels {
public:
    // Loads the candidate Han font from `resourcesFolder` ("PinloomCandidateHan.ttf"), when there.
    static void loadResources(const std::string& resourcesFolder);
    static const TextMeasurer& measurer();
    static const ScreenSource& screens();

    // The candidate panel, reading its settings from the standard suite.
    static std::unique_ptr<CandidatePanel> makeCandidatePanel(platform::MainLoop& loop);
    // The toast; it stacks above `candidatePanel` when that is the Qt one, and never keeps it alive.
    static std::unique_ptr<ToastHUD> makeToastHUD(platform::MainLoop& loop, CandidatePanel& candidatePanel);
    static std::unique_ptr<QtVoicePanel> makeVoicePanel(platform::MainLoop& loop,
                                                        AccessibilitySettings accessibility = {});
    // The usable frame of the screen holding (x, y) in the panels' screen coordinates, for the
    // controllers' `screenFrame`.
    static Rect screenFrame(double x, double y);
};

}  // namespace pinloom::panels::qt

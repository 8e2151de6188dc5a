// Writes the candidate panel of a presentation as a PNG, drawn offscreen by the real Qt view, so a
// person can look at what a composition shows. Used by `pinloom-sim --screenshot DIR` after every
// key. Makes the process's QApplication (on the offscreen platform unless one is chosen) when there
// is none yet. Main thread only.
#pragma once

#include "PinloomIME/controller/ControllerEnvironment.h"
#include "platform/MainLoop.h"

#include <memory>
#include <optional>
#include <string>

namespace pinloom::panels::qt {

class PanelScreenshots {
public:
    // `folder` is created when missing; `hanFontPath` is the candidate Han font file (may be absent).
    PanelScreenshots(std::string folder, platform::MainLoop& loop, const std::string& hanFontPath);
    ~PanelScreenshots();

    // Draws `presentation` and writes it as folder/NNN-label.png (NNN counts up from 001; the label
    // keeps only letters, digits, '-' and '_'). The path written, or none when it could not be.
    std::optional<std::string> write(const CandidatePresentation& presentation, const std::string& label);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pinloom::panels::qt

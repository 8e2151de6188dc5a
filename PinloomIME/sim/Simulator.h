// The terminal simulator's model: one simulated text field connected to the input-method server,
// script tokens turned into key events and delivered, the application's own handling of the keys the
// input method let through, and the text drawing of the field, its marked text and the candidates
// after every key. The program around it only reads keys and prints.
// Main thread only.
#pragma once

#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/imk/Server.h"
#include "PinloomIME/imk/SimulatedTextClient.h"
#include "PinloomIME/sim/KeyScript.h"

#include <functional>
#include <memory>
#include <string>

namespace pinloom::sim {

class Simulator {
public:
    // `server` must make PinloomInputControllers over `services`; the field connects and is activated
    // at once, and is the frontmost application's field: a Left arrow the controller posts to it
    // arrives as a key of its own.
    Simulator(imk::Server& server, SimulatedControllerEnvironment& services,
              std::string fieldBundleIdentifier = "org.pinloom.sim");

    // Delivers one key (its down and up, or one Shift change); a key-down the input method did not
    // take is typed into the field as the application would.
    void press(const KeyToken& token, double timestamp);

    // The lines drawn after a key: the key as written (a single character in quotes), the document
    // with the marked text in ⟦ ⟧ and the caret as | (a selection in { }), the numbered candidates of
    // the visible page (the selected one in [ ]; an expanded grid with its list title, filter pills, page
    // and rows) and the mode (中 or 英).
    std::string draw(const KeyToken& token) const;
    // The document with the marked text in ⟦ ⟧ and the caret as |.
    std::string drawDocument() const;
    std::string drawCandidates() const;
    std::string drawMode() const;

    imk::SimulatedTextClient& field() { return *field_; }
    const std::shared_ptr<imk::SimulatedTextClient>& fieldPointer() const { return field_; }
    PinloomInputController* controller() const;

private:
    void typeIntoField(const imk::KeyEvent& event);

    imk::Server& server_;
    SimulatedControllerEnvironment& services_;
    std::shared_ptr<imk::SimulatedTextClient> field_;
    KeyboardState keyboard_;
};

}  // namespace pinloom::sim

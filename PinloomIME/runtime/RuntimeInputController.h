// The controller of a text field as the input method program makes it: a PinloomInputController over
// the runtime's services, entered in the runtime's table of live controllers for as long as it lives,
// so that engine changes, dictionary reloads and setting changes reach it. The server sees it as the
// field's controller and every event goes on to the PinloomInputController inside.
// Main thread only.
#pragma once

#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/imk/InputController.h"
#include "PinloomIME/runtime/RuntimeController.h"
#include "PinloomIME/runtime/RuntimeControllerEnvironment.h"

#include <memory>

namespace pinloom {

class RuntimeInputController final : public imk::InputController, public RuntimeController {
public:
    RuntimeInputController(imk::Server& server, const std::shared_ptr<imk::TextClient>& client,
                           const std::shared_ptr<RuntimeControllerEnvironment>& services);
    ~RuntimeInputController() override;

    PinloomInputController& controller() { return controller_; }

    // The field's events.
    void activateServer(const std::shared_ptr<imk::TextClient>& sender) override;
    void deactivateServer(const std::shared_ptr<imk::TextClient>& sender) override;
    bool handleEvent(const imk::KeyEvent& event, const std::shared_ptr<imk::TextClient>& client) override;
    uint64_t recognizedEvents(const std::shared_ptr<imk::TextClient>& sender) const override;

    // What the runtime asks of it.
    const platform::Uuid& candidateSessionID() const override { return controller_.candidateSessionID(); }
    bool usesInjectedSession() const override { return controller_.usesInjectedSession(); }
    MacInputSession* session() const override { return controller_.session(); }
    void swapSessionIfIdle() override { controller_.swapSessionIfIdle(); }
    void resetSentenceHistory() override;
    void refreshFromSession() override { controller_.refreshFromSession(); }
    void cancelSentenceRankingTask() override;

private:
    PinloomInputController controller_;
    // Last, so the controller leaves the runtime's table before anything of it goes.
    std::unique_ptr<ControllerRegistration> registration_;
};

}  // namespace pinloom

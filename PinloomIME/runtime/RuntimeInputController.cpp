#include "PinloomIME/runtime/RuntimeInputController.h"

namespace pinloom {

RuntimeInputController::RuntimeInputController(imk::Server& server, const std::shared_ptr<imk::TextClient>& client,
                                               const std::shared_ptr<RuntimeControllerEnvironment>& services)
    : InputController(server, client),
      controller_(server, client, services),
      registration_(services->runtime().registerController(*this)) {}

RuntimeInputController::~RuntimeInputController() { registration_.reset(); }

void RuntimeInputController::activateServer(const std::shared_ptr<imk::TextClient>& sender) {
    controller_.activateServer(sender);
}

void RuntimeInputController::deactivateServer(const std::shared_ptr<imk::TextClient>& sender) {
    controller_.deactivateServer(sender);
}

bool RuntimeInputController::handleEvent(const imk::KeyEvent& event, const std::shared_ptr<imk::TextClient>& client) {
    return controller_.handleEvent(event, client);
}

uint64_t RuntimeInputController::recognizedEvents(const std::shared_ptr<imk::TextClient>& sender) const {
    return controller_.recognizedEvents(sender);
}

void RuntimeInputController::resetSentenceHistory() { controller_.resetSentenceHistory(); }

void RuntimeInputController::cancelSentenceRankingTask() { controller_.cancelSentenceRanking(); }

}  // namespace pinloom

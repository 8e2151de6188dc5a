// The update checker's alerts as Qt message boxes. Each box is window-modal in look but shown with
// open(), so Qt's event loop, and with it the input method's key handling, keeps running while the
// user reads it. Main thread only.
#pragma once

#include "PinloomUpdates/checker/UpdateAlerts.h"

namespace pinloom {

class QtUpdateAlertPresenter final : public UpdateAlertPresenter {
public:
    void present(const UpdateAlert& alert, int closeAnswer, std::function<void(int)> answered) override;
};

}  // namespace pinloom

// The settings window's services on the desktop: the runtime's calls (through its seams), the
// stored settings, the Secret Service key store, the learning store on the shared folder, the Qt
// clipboard and folder dialog. Main loop, except the background members of SettingsServices.
#pragma once

#include "PinloomIME/settings/model/SettingsServices.h"
#include "PinloomIME/settings/root/UserDictManagerRootView.h"
#include "PinloomIME/settings/window/RuntimeSeams.h"

#include <memory>

namespace pinloom::settings {

// The services over `seams`.
std::shared_ptr<SettingsServices> makeDesktopSettingsServices(RuntimeSeams seams);

// The desktop's answers to the views' questions about the system (permission to post keys, links).
SettingsHost desktopSettingsHost(const std::string& mainBundlePath);

}  // namespace pinloom::settings

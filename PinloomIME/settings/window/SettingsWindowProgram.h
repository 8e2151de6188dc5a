// The settings window as a program of its own (the simulator's `--settings`): the window over the
// shared folder, until it is closed; with a screenshot folder, one PNG of each tab instead.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"

#include <optional>
#include <string>

namespace pinloom::settings {

// Returns the exit status.
int runSettingsWindow(const SharedStorageLocations& locations, const std::optional<std::string>& screenshotFolder);

}  // namespace pinloom::settings

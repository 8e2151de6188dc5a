// PinloomIME: the input method program. With no argument (or `--confirm-install`, or
// `--relaunch-after-update`) it takes its connection name and runs the runtime until SIGTERM; with
// `--register-system-input-source`, run as root from the installed bundle, it registers that bundle
// as an input source and exits.
#include "PinloomIME/app/ProcessEntry.h"
#include "platform/SystemInfo.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    return pinloom::runInputMethod(std::vector<std::string>(argv + 1, argv + argc),
                                   pinloom::platform::runningProgramPath().value_or(std::string()));
}

// What a diagnostics report says about where it was made: the system it runs on and the process
// that wrote it. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace pinloom::platform {

// The kernel as it names itself, "<name> <release> (<version>)"; "unknown" when it does not say.
std::string systemDescription();
// The id of this process.
int64_t currentProcessID() noexcept;

}  // namespace pinloom::platform

// What a diagnostics report says about where it was made: the system it runs on and the process
// that wrote it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pinloom::platform {

// The kernel as it names itself, "<name> <release> (<version>)"; "unknown" when it does not say.
std::string systemDescription();
// The running system's version as releases state their minimum: the C library's version as major,
// minor and patch numbers ("2.36" reads "2.36.0"); "0.0.0" when it names no numbers.
std::string systemVersion();
// The id of this process.
int64_t currentProcessID() noexcept;
// The effective user id of this process.
uint32_t effectiveUserID() noexcept;
// The absolute path of the running program's file; nullopt when the system does not say.
std::optional<std::string> runningProgramPath();

}  // namespace pinloom::platform

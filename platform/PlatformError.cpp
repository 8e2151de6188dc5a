/*
 * Builds the whole message at construction, so what() needs no later lookup.
 */
#include "platform/PlatformError.h"

#include <cstring>

namespace pinloom::platform {

static std::string describe(const std::string& what, int errorNumber) {
    if (errorNumber == 0) return what;
    // On Linux, "open x" with 2 becomes "open x: No such file or directory (errno 2)".
    return what + ": " + std::strerror(errorNumber) + " (errno " + std::to_string(errorNumber) + ")";
}

PlatformError::PlatformError(std::string what, int errorNumber)
    : std::runtime_error(describe(what, errorNumber)), errorNumber_(errorNumber) {}

}  // namespace pinloom::platform

// The one error type of the platform layer: what failed, on which path, and the system's error number.
#pragma once

#include <stdexcept>
#include <string>

namespace pinloom::platform {

class PlatformError : public std::runtime_error {
public:
    PlatformError(std::string what, int errorNumber = 0);
    // The errno of the failing call, or 0 when the failure was not a system call's.
    int errorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

}  // namespace pinloom::platform

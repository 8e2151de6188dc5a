// The one error type of the diagnostics journals: a failed system call (with its errno), journal text
// that is not UTF-8, a report file that is not JSON, or an export that cannot be serialised.
#pragma once

#include <stdexcept>
#include <string>

namespace pinloom {

class DiagnosticsError : public std::runtime_error {
public:
    enum class Kind { posix, invalidText, malformedReport, serialization };

    DiagnosticsError(Kind kind, std::string message, int errorNumber = 0)
        : std::runtime_error(std::move(message)), kind_(kind), errorNumber_(errorNumber) {}
    Kind kind() const noexcept { return kind_; }
    // The errno of a posix failure, 0 otherwise.
    int errorNumber() const noexcept { return errorNumber_; }

private:
    Kind kind_;
    int errorNumber_;
};

}  // namespace pinloom

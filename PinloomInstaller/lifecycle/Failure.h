// The installer's refusal: one optional text, the one users read. Every refusal of the installer's
// own code is a Failure with a fixed text; errors of the platform and of the release records pass
// through unchanged. Any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace pinloom::installer {

struct Failure : std::exception {
    std::optional<std::string> errorDescription;

    Failure() = default;
    explicit Failure(std::string text) : errorDescription(std::move(text)) {}
    // The text, or "" when there is none.
    const char* what() const noexcept override { return errorDescription ? errorDescription->c_str() : ""; }
    bool operator==(const Failure& other) const { return errorDescription == other.errorDescription; }
};

}  // namespace pinloom::installer

// The one error type of encoding and decoding records through the value tree and its codecs: which
// kind of failure, where in the tree it happened, and a description.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace pinloom {

class WireError : public std::runtime_error {
public:
    enum class Case {
        typeMismatch,  // a value of another kind than the type needs
        valueNotFound,  // a null where a value is required
        keyNotFound,  // a required key is missing
        dataCorrupted,  // bytes that are no valid document, or a value the type cannot take
        invalidValue,  // encoding: a value the format cannot represent
    };

    // `typeName` names the type being read, for type mismatches.
    WireError(Case errorCase, std::vector<std::string> codingPath, std::string description, std::string typeName = {});

    Case errorCase() const noexcept { return case_; }
    // Keys and array positions ("Index 2") from the root to the failing value.
    const std::vector<std::string>& codingPath() const noexcept { return codingPath_; }
    const std::string& description() const noexcept { return description_; }
    const std::string& typeName() const noexcept { return typeName_; }

private:
    Case case_;
    std::vector<std::string> codingPath_;
    std::string description_;
    std::string typeName_;
};

}  // namespace pinloom

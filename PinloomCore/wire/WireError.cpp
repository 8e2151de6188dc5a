/*
 * Builds the one-line what() text of a WireError and keeps the parts it came from for the
 * accessors.
 */
#include "PinloomCore/wire/WireError.h"

namespace pinloom {

namespace {

// An empty type name or path is left out together with its punctuation: keyNotFound with path
// {items, Index 2} and description "no id" gives "key not found at items.Index 2: no id".
std::string message(WireError::Case errorCase, const std::vector<std::string>& path, const std::string& description,
                    const std::string& typeName) {
    std::string text;
    switch (errorCase) {
        case WireError::Case::typeMismatch: text = "type mismatch"; break;
        case WireError::Case::valueNotFound: text = "value not found"; break;
        case WireError::Case::keyNotFound: text = "key not found"; break;
        case WireError::Case::dataCorrupted: text = "data corrupted"; break;
        case WireError::Case::invalidValue: text = "invalid value"; break;
    }
    if (!typeName.empty()) text += " (" + typeName + ")";
    if (!path.empty()) {
        text += " at ";
        for (size_t i = 0; i < path.size(); ++i) text += (i ? "." : "") + path[i];
    }
    return text + ": " + description;
}

}  // namespace

// The base is initialised before the members, so message() reads the arguments before the moves
// empty them.
WireError::WireError(Case errorCase, std::vector<std::string> codingPath, std::string description, std::string typeName)
    : std::runtime_error(message(errorCase, codingPath, description, typeName)),
      case_(errorCase),
      codingPath_(std::move(codingPath)),
      description_(std::move(description)),
      typeName_(std::move(typeName)) {}

}  // namespace pinloom

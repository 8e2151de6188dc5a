// The JSON codec of the value tree. The writer emits object keys in insertion order, integers as
// integers and reals with a fraction or exponent, so a tree survives a round trip unchanged. The reader
// is meant for input from other processes: it enforces WireLimits and never builds a partial tree.
#pragma once

#include <string>
#include <string_view>

#include "PinloomCore/wire/WireValue.h"

namespace pinloom {

// Throws WireError invalidValue for a non-finite real or a string that is not valid UTF-8.
std::string encodeJSON(const WireValue& value);
// Throws WireError dataCorrupted for malformed text, non-finite numbers or a limit exceeded.
WireValue decodeJSON(std::string_view text, const WireLimits& limits = {});

}  // namespace pinloom

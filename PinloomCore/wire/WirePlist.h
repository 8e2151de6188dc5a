// The property-list codec of the value tree, binary ("bplist00") and XML. The engine protocol sends
// binary property lists, which are written and read here directly because they carry every keystroke's
// reply; XML goes through libplist. The reader takes either form. Input from other processes is checked
// for structure, depth and size before any tree is built, because shared references expand and the
// library recurses without a limit.
#pragma once

#include <string>
#include <string_view>

#include "PinloomCore/wire/WireValue.h"

namespace pinloom {

enum class PlistFormat { binary, xml };

// Throws WireError invalidValue for what a property list cannot hold here: null, an integer above
// INT64_MAX, and strings that are not valid UTF-8 or contain U+0000.
std::string encodePlist(const WireValue& value, PlistFormat format = PlistFormat::binary);
// Throws WireError dataCorrupted for anything that is not a well-formed property list within the
// limits, and for dates, data and UIDs, which no record uses.
WireValue decodePlist(std::string_view bytes, const WireLimits& limits = {});

}  // namespace pinloom

// The diagnostics folder's files are read with the platform's depth-limited JSON parser.
#pragma once

#include "platform/JsonLimits.h"

namespace pinloom {

using platform::parseJsonWithinDepthLimit;

}  // namespace pinloom

// Shape-component labels of the auxiliary-code index: their UTF-8 check and the key of the order in
// which the index numbers its component sets. Shared by the index builder and reader.
#pragma once

#include <string>
#include <string_view>

namespace pinloom::auxlabels {

// Well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The key by which labels are ordered: the canonically composed form, whose UTF-8 byte order is
// Unicode scalar order.
std::string orderKey(const std::string& label);

}  // namespace pinloom::auxlabels

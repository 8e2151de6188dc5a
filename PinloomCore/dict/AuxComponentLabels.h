// Shape-component labels of the auxiliary-code index: the key of the order in which the index numbers
// its component sets. Shared by the index builder and reader.
#pragma once

#include <string>
#include <string_view>

namespace pinloom::auxlabels {

// The key by which labels are ordered: the canonically composed form, whose UTF-8 byte order is
// Unicode scalar order.
std::string orderKey(const std::string& label);

}  // namespace pinloom::auxlabels

#include "PinloomCore/dict/AuxComponentLabels.h"

#include "platform/Unicode.h"

#include <unicode/utf8.h>

namespace pinloom::auxlabels {

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    if (bytes.size() > size_t(INT32_MAX)) return false;
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string orderKey(const std::string& label) { return unicode::nfc(label); }

}  // namespace pinloom::auxlabels

#include "platform/Uuid.h"

#include <uuid/uuid.h>

namespace pinloom::platform {

Uuid Uuid::random() {
    Uuid u;
    uuid_generate_random(u.bytes.data());
    return u;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Read by hand: every request the engine gets names its session by one, and libuuid's reader takes
// a conversion call per byte. The same texts are taken: 32 hex digits of either case in groups of
// 8-4-4-4-12, joined by hyphens; the bytes in the order they are written.
std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    size_t at = 0;
    for (size_t byte = 0; byte < 16; ++byte) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at] != '-') return std::nullopt;
            ++at;
        }
        const int high = hexValue(text[at]), low = hexValue(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        u.bytes[byte] = uint8_t(high << 4 | low);
        at += 2;
    }
    return u;
}

std::string Uuid::string() const {
    char buffer[37];
    uuid_unparse_upper(bytes.data(), buffer);
    return buffer;
}

std::string makeUuidString() { return Uuid::random().string(); }

}  // namespace pinloom::platform

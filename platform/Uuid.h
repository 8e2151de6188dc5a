// Random UUIDs (libuuid), written in upper case as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pinloom::platform {

struct Uuid {
    std::array<uint8_t, 16> bytes{};

    static Uuid random();
    // Parses either case; nullopt for anything that is not a UUID.
    static std::optional<Uuid> parse(std::string_view text);
    std::string string() const;  // upper case
    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;
};

std::string makeUuidString();

}  // namespace pinloom::platform

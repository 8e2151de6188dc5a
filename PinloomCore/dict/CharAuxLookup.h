// The character auxiliary-code table "pinloom_char_aux.bin": for every ideograph of U+4E00..U+9FFF
// its one or two shape keys, two bytes per character, no header. The decoders mark and filter
// single-character candidates with it. Immutable; safe from any thread.
#pragma once

#include "platform/MappedFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pinloom {

class CharAuxLookup {
public:
    static constexpr const char* filename = "pinloom_char_aux.bin";
    static constexpr uint32_t firstScalar = 0x4E00;
    static constexpr uint32_t lastScalar = 0x9FFF;
    static constexpr int64_t byteCount = 41984;

    struct Code {
        uint8_t first = 0;
        uint8_t second = 0;  // 0 when the code has one key
        bool operator==(const Code&) const = default;
    };

    // Maps the file; throws platform::PlatformError when it cannot be read and
    // BinaryFormatError::corruptedSectionBounds("pinloom_char_aux.bin") when its size is wrong.
    static CharAuxLookup open(const std::string& path);
    // The same check over bytes already loaded.
    explicit CharAuxLookup(std::shared_ptr<const platform::MappedFile> file);

    // Absent outside U+4E00..U+9FFF and for a character without a code.
    std::optional<Code> code(uint32_t scalar) const;

    const platform::MappedFile& mappedData() const { return *file_; }

private:
    std::shared_ptr<const platform::MappedFile> file_;
};

}  // namespace pinloom

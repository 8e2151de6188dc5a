// Helpers for tests of the compiled dictionary files: the error a call throws, header patching,
// and a scratch folder.
#pragma once

#include "PinloomCore/dict/BinaryFormat.h"
#include "platform/tests/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace pinloom {
// Readable failures for comparisons of error cases (found through the variant's argument types).
inline void PrintTo(const BinaryFormatError::Case& errorCase, std::ostream* out) {
    *out << BinaryFormatError::describe(errorCase);
}
}  // namespace pinloom

namespace pinloom::testsupport {

inline BinaryFormatError::Case caught(const std::function<void()>& run) {
    try {
        run();
    } catch (const BinaryFormatError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no BinaryFormatError thrown";
    return BinaryFormatError::invalidInput{"<none>"};
}

inline std::string invalidInputMessage(const std::function<void()>& run) {
    auto error = caught(run);
    if (auto* input = std::get_if<BinaryFormatError::invalidInput>(&error)) return input->message;
    ADD_FAILURE() << "not invalidInput: " << BinaryFormatError::describe(error);
    return {};
}

inline void putU32(std::vector<uint8_t>& file, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[offset + i] = uint8_t(value >> (8 * i));
}
inline uint32_t getU32(const std::vector<uint8_t>& file, size_t offset) {
    return BinaryFormat::readU32(file.data() + offset);
}
inline uint16_t getU16(const std::vector<uint8_t>& file, size_t offset) {
    return BinaryFormat::readU16(file.data() + offset);
}

using ScratchDir = pinloom::testing::TempDir;

}  // namespace pinloom::testsupport

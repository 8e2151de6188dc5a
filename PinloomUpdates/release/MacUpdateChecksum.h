// SHA-256 digests of buffers and files, and the size-then-digest check of a downloaded archive.
// Any thread may call them; files are read in 1 MiB pieces, so memory does not grow with the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pinloom::MacUpdateChecksum {

// 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
// Throws PlatformError when the file cannot be opened or read.
std::string sha256HexOfFile(const std::string& path);
// Throws MacUpdateError sizeMismatch when the size differs (the file is then not hashed) and
// checksumMismatch when the digest differs from `expectedSHA256` (compared in lower case);
// PlatformError when the file cannot be read.
void verifyFile(const std::string& path, int64_t expectedSize, std::string_view expectedSHA256);

}  // namespace pinloom::MacUpdateChecksum

// Byte helpers of the cloud store: SHA-256, standard Base64 and the field form the PostgreSQL server
// keeps records in.
#pragma once

#include "PinloomSync/cloud/CloudService.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::cloud {

std::array<uint8_t, 32> sha256(std::string_view bytes);
std::string hex(const uint8_t* bytes, size_t size);
// Standard alphabet with "=" padding, no line breaks.
std::string base64(const std::vector<uint8_t>& bytes);
std::string base64(const uint8_t* bytes, size_t size);
// nullopt for text that is not canonical standard Base64.
std::optional<std::vector<uint8_t>> fromBase64(std::string_view text);

// A record's fields as one JSON object text: name -> {"s": text} | {"i": integer} | {"d": number} |
// {"b": base64}. Reading throws CloudServiceError(internalError) for text of any other shape.
std::string fieldsToJson(const std::map<std::string, CloudFieldValue>& fields);
std::map<std::string, CloudFieldValue> fieldsFromJson(std::string_view json);

}  // namespace pinloom::cloud

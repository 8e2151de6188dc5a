// Small codings shared by the ledger's files and the cloud records: SHA-256 digests, standard Base64
// with padding, and UUIDs in JSON. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Uuid.h"

namespace pinloom::ledger_coding {

using Sha256Digest = std::array<uint8_t, 32>;

// The SHA-256 digest of the bytes of `data`.
Sha256Digest sha256(std::string_view data);

// Standard Base64 with "=" padding and no line breaks; "" for no bytes.
std::string base64Encode(const uint8_t* data, size_t size);
std::string base64Encode(const std::vector<uint8_t>& bytes);
// Only canonical Base64 text (padding required, no white space); nullopt for anything else.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// Parses a stored document whose nesting is at most platform::kMaxJsonDepth levels; throws
// nlohmann::json::parse_error otherwise. Linear in the text even for objects of many thousand
// members (a depth-counting scan, then a plain parse).
nlohmann::json parseDocument(std::string_view text);
std::optional<nlohmann::json> parseDocumentIfValid(std::string_view text);

// JSON readers that fail with nlohmann-json's errors: a UUID must be its 36-character text, bytes must
// be Base64 text.
platform::Uuid uuidFromJson(const nlohmann::json& value, const char* key);
std::vector<uint8_t> bytesFromJson(const nlohmann::json& value, const char* key);

}  // namespace pinloom::ledger_coding

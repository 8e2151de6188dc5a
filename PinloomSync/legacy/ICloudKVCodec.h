// The shard values of the older cloud copy of the personal dictionary: "PKV2", the big-endian length
// of a JSON document, and that document compressed as an LZFSE stream. Decoded once per account by
// the legacy import into a dictionary snapshot; the format is only ever read. A pure function; any
// thread.
#pragma once

#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomSync/records/UserDictSnapshot.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace pinloom {

class ICloudKVCodec {
public:
    static constexpr size_t minimumValueSize = 9;
    static constexpr size_t maximumValueSize = 1'000'000;
    static constexpr uint32_t maximumDocumentSize = 67'108'864;  // 64 MiB

    struct CodecError : std::runtime_error {
        enum class Case {
            invalidPayload,  // size, magic, length, or a stream that is damaged or of the wrong length
            invalidDocument,  // a well-framed payload whose JSON is not the document (the parser's text)
        };
        CodecError(Case kind, const std::string& detail);
        Case kind;
    };

    // One word of the document.
    struct Entry {
        std::string pinyin;
        std::string text;
        std::map<std::string, uint32_t> deviceCounts;
        double lastUsedAt = 0;
        std::optional<double> deletedAt;
        std::optional<std::string> customKey;
        std::optional<bool> isLearned;
        bool operator==(const Entry&) const = default;

        // The record: keyed by the custom key or "pinyin:text", never used here, imported as the sum
        // of the devices' counts.
        SyncableUserWord word() const;
    };

    // The snapshot one shard value holds; throws CodecError.
    static UserDictSnapshot decode(std::span<const uint8_t> value);
};

}  // namespace pinloom

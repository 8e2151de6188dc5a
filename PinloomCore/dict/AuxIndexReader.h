// Reader of the auxiliary-code index "pinloom_aux.bin": for a syllable and a first shape key, the
// characters with their second key, frequency and shape components. Every bound is checked once at
// open; after that no look-up fails or reads outside the file. Immutable; safe from any thread.
#pragma once

#include "PinloomCore/dict/BinaryFormat.h"
#include "platform/MappedFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pinloom {

class AuxIndexReader {
public:
    static constexpr const char* filename = "pinloom_aux.bin";

    // Runs the opening checks; throws BinaryFormatError (the CRC only when verifyChecksum).
    AuxIndexReader(std::shared_ptr<const platform::MappedFile> file, bool verifyChecksum);
    AuxIndexReader(std::vector<uint8_t> data, bool verifyChecksum);
    // Maps the file; a read failure throws platform::PlatformError.
    static std::shared_ptr<const AuxIndexReader> open(const std::string& path, bool verifyChecksum);

    AuxIndexReader(const AuxIndexReader&) = delete;
    AuxIndexReader& operator=(const AuxIndexReader&) = delete;

    // The entries of one bucket as a view into the file, in file order; empty for a syllable or key
    // out of range and for an empty or damaged bucket.
    std::span<const AuxCharEntry> bucket(uint16_t syllableID, uint8_t aux1) const;
    template <class Body>
    decltype(auto) withBucket(uint16_t syllableID, uint8_t aux1, Body&& body) const {
        return std::forward<Body>(body)(bucket(syllableID, aux1));
    }

    // Without aux2: one entry per character, its most frequent code. With aux2: the entries with that
    // second key (0 selects the characters without one).
    std::vector<AuxCharEntry> lookup(uint16_t syllableID, uint8_t aux1, std::optional<uint8_t> aux2) const;
    // For every character of the syllable, the first shape key shown for it: the key of its most
    // frequent entry (the earliest key among equals), where a character listed under 'i', 'u' or 'v'
    // is not shown under 'c', 's' or 'z'.
    std::map<uint32_t, uint8_t> firstKeys(uint16_t syllableID) const;
    // The same keys in a hashed table, for looking up one character at a time.
    class FirstKeyTable {
    public:
        std::optional<uint8_t> keyOf(uint32_t scalar) const;

    private:
        friend class AuxIndexReader;
        // Open addressing over a power of two at most half full; a key of 0 marks a free slot.
        std::vector<std::pair<uint32_t, uint8_t>> slots_;
        size_t homeSlot(uint32_t scalar) const;
    };
    FirstKeyTable firstKeyTable(uint16_t syllableID) const;
    // The entry's component labels; empty for none or an unknown set.
    std::vector<std::string> components(const AuxCharEntry& entry) const;
    // Recomputes the CRC-32 of the body and compares it with the header's.
    bool verifyIntegrity() const;

    uint16_t syllableCount() const { return syllableCount_; }
    uint32_t checksumCRC32() const { return checksumCRC32_; }
    int64_t slotCount() const { return slotCount_; }
    int64_t entryCount() const { return entryCount_; }
    const std::vector<std::vector<std::string>>& componentSets() const { return componentSets_; }
    const platform::MappedFile& mappedData() const { return *file_; }

private:
    std::shared_ptr<const platform::MappedFile> file_;
    uint16_t syllableCount_ = 0;
    int64_t slotCount_ = 0;
    int64_t entryCount_ = 0;
    uint32_t checksumCRC32_ = 0;
    int64_t bucketOffsetsOffset_ = 0;
    int64_t entriesOffset_ = 0;
    std::vector<std::vector<std::string>> componentSets_;
    const AuxCharEntry* entries_ = nullptr;
};

}  // namespace pinloom

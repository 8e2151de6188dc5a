/*
 * Opens a built index, checks its header and section bounds, and answers queries by syllable and
 * first key. The constructor does the checking and copies the component sets into memory, while
 * the entries stay in the file and bucket() hands out views into it. Such a view is valid only as
 * long as the reader, or another owner of the file, lives. lookup() and the first-key table are
 * both built on bucket().
 */
#include "PinloomCore/dict/AuxIndexReader.h"

#include "PinloomCore/dict/AuxComponentLabels.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <type_traits>

namespace pinloom {

// Buckets are handed out as views into the file, so the in-memory record must be the stored one.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(AuxCharEntry) == 8 && alignof(AuxCharEntry) <= 8);
static_assert(std::is_standard_layout_v<AuxCharEntry> && std::is_trivially_copyable_v<AuxCharEntry>);
static_assert(offsetof(AuxCharEntry, unicode) == 0 && offsetof(AuxCharEntry, aux2) == 4 &&
              offsetof(AuxCharEntry, unigramFreq) == 5 && offsetof(AuxCharEntry, padding) == 6);

namespace {

[[noreturn]] void corrupted(const char* section) {
    throw BinaryFormatError(BinaryFormatError::corruptedSectionBounds{section});
}

// Label blocks must follow the offset table without gaps: the first starts right behind it, and
// each later one where the previous ended.
std::vector<std::vector<std::string>> readComponentSets(const uint8_t* data, uint64_t size, uint64_t offset,
                                                        uint64_t count, uint64_t entriesEnd) {
    static constexpr const char* section = "auxiliary components";
    std::vector<std::vector<std::string>> sets;
    if (offset == 0 && count == 0) return sets;
    if (count < 1 || count > 65535 || offset % 4 != 0 || offset < entriesEnd) corrupted(section);
    // The table has one more offset than there are sets, and its end is tested against the file
    // size before an offset is read.
    const uint64_t labelsStart = offset + 4 * (count + 1);
    if (labelsStart > size) corrupted(section);
    uint64_t start = BinaryFormat::readU32(data + offset);
    if (start != labelsStart) corrupted(section);
    sets.reserve(count);
    for (uint64_t n = 1; n <= count; ++n) {
        uint64_t end = BinaryFormat::readU32(data + offset + 4 * n);
        // Refuses an empty block as well as a backward or overlong one, so the view below stays
        // inside the file.
        if (end <= start || end > size) corrupted(section);
        std::string_view bytes(reinterpret_cast<const char*>(data + start), end - start);
        if (!unicode::isWellFormedUTF8(bytes)) corrupted(section);
        std::vector<std::string> labels;
        size_t from = 0;
        for (;;) {
            size_t nul = bytes.find('\0', from);
            std::string_view piece =
                bytes.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from);
            // A leading, doubled or trailing NUL leaves an empty piece: for an "a" followed by a
            // NUL, `from` ends up equal to the size and the remainder is empty.
            if (piece.empty()) corrupted(section);
            labels.emplace_back(piece);
            if (nul == std::string_view::npos) break;
            from = nul + 1;
        }
        sets.push_back(std::move(labels));
        start = end;
    }
    return sets;
}

}  // namespace

AuxIndexReader::AuxIndexReader(std::vector<uint8_t> data, bool verifyChecksum)
    : AuxIndexReader(platform::MappedFile::fromBytes(std::move(data)), verifyChecksum) {}

std::shared_ptr<const AuxIndexReader> AuxIndexReader::open(const std::string& path, bool verifyChecksum) {
    return std::make_shared<const AuxIndexReader>(BinaryFormat::openFile(path, platform::MappedFile::Mode::map),
                                                  verifyChecksum);
}

AuxIndexReader::AuxIndexReader(std::shared_ptr<const platform::MappedFile> file, bool verifyChecksum)
    : file_(std::move(file)) {
    const std::span<const uint8_t> bytes = file_->bytes();
    BinaryFormat::checkCommonHeader(bytes, BinaryFormat::auxMagic);
    const uint8_t* p = bytes.data();
    const uint64_t size = bytes.size();

    const uint16_t syllableCount = BinaryFormat::readU16(p + 6);
    const uint64_t slotCount = BinaryFormat::readU32(p + 8);
    const uint64_t entryCount = BinaryFormat::readU32(p + 12);
    const uint64_t bucketOffsetsOffset = BinaryFormat::readU32(p + 16);
    const uint64_t entriesOffset = BinaryFormat::readU32(p + 20);
    const uint32_t checksum = BinaryFormat::readU32(p + 24);
    const uint64_t componentSetsOffset = BinaryFormat::readU32(p + 28);
    const uint64_t componentSetCount = BinaryFormat::readU32(p + 32);

    // All sums below are of 32-bit values in 64-bit arithmetic, so none can wrap.
    if (slotCount != uint64_t(syllableCount) * 26) corrupted("slotCount");
    if (bucketOffsetsOffset % BinaryFormat::sectionAlignment != 0)
        throw BinaryFormatError(BinaryFormatError::unalignedSection{"bucketOffsets", int64_t(bucketOffsetsOffset)});
    if (entriesOffset % BinaryFormat::sectionAlignment != 0)
        throw BinaryFormatError(BinaryFormatError::unalignedSection{"entries", int64_t(entriesOffset)});
    // The bucket offsets come first and the entries after them, as the builder writes them.
    const uint64_t entriesEnd = entriesOffset + uint64_t(AuxCharEntry::byteSize) * entryCount;
    // The offset table holds one value more than there are slots, hence the extra 4 bytes: 2
    // syllables make 52 slots and 212 bytes.
    const BinaryFormat::SectionBounds sections[] = {
        {"bucketOffsets", bucketOffsetsOffset, 4 * slotCount + 4},
        {"entries", entriesOffset, uint64_t(AuxCharEntry::byteSize) * entryCount},
    };
    BinaryFormat::checkSectionLayout(bytes, sections);
    componentSets_ = readComponentSets(p, size, componentSetsOffset, componentSetCount, entriesEnd);
    // A caller can leave this out and run verifyIntegrity() later; the layout checks above run
    // either way.
    if (verifyChecksum) BinaryFormat::checkChecksum(bytes, checksum);

    syllableCount_ = syllableCount;
    slotCount_ = int64_t(slotCount);
    entryCount_ = int64_t(entryCount);
    checksumCRC32_ = checksum;
    bucketOffsetsOffset_ = int64_t(bucketOffsetsOffset);
    entriesOffset_ = int64_t(entriesOffset);
    // Mapped files start on a page and loaded bytes on an allocation boundary, and the offset is a
    // multiple of 8, so the records are suitably aligned.
    entries_ = reinterpret_cast<const AuxCharEntry*>(p + entriesOffset);
}

std::span<const AuxCharEntry> AuxIndexReader::bucket(uint16_t syllableID, uint8_t aux1) const {
    if (syllableID >= syllableCount_ || aux1 < 'a' || aux1 > 'z') return {};
    const int64_t slot = int64_t(syllableID) * 26 + (aux1 - 'a');
    const uint8_t* offsets = file_->data() + bucketOffsetsOffset_ + 4 * slot;
    const uint32_t start = BinaryFormat::readU32(offsets);
    const uint32_t end = BinaryFormat::readU32(offsets + 4);
    // Each pair of offsets is checked when it is used. Equal ones mean an empty slot; a falling
    // pair or an end past the last entry also yields an empty view instead of one outside the
    // records.
    if (end <= start || int64_t(end) > entryCount_) return {};
    return {entries_ + start, size_t(end - start)};
}

// With `aux2` given, only entries with that second key match, and 0 selects the codes of one key.
// Without it each character appears once, by its first entry, which in the builder's order is its
// most frequent.
std::vector<AuxCharEntry> AuxIndexReader::lookup(uint16_t syllableID, uint8_t aux1, std::optional<uint8_t> aux2) const {
    std::vector<AuxCharEntry> out;
    auto entries = bucket(syllableID, aux1);
    if (aux2) {
        for (const auto& entry : entries) {
            if (entry.aux2 == *aux2) out.push_back(entry);
        }
        return out;
    }
    // Buckets are short, so a linear scan for earlier occurrences beats building a set.
    for (const auto& entry : entries) {
        bool seen = false;
        for (const auto& kept : out) {
            if (kept.unicode == entry.unicode) {
                seen = true;
                break;
            }
        }
        if (!seen) out.push_back(entry);
    }
    return out;
}

std::map<uint32_t, uint8_t> AuxIndexReader::firstKeys(uint16_t syllableID) const {
    std::map<uint32_t, uint8_t> keys;
    // The loop binds to a member of the temporary table, which keeps the whole table alive until
    // the loop ends. Key 0 marks an unused slot.
    for (const auto& [scalar, key] : firstKeyTable(syllableID).slots_)
        if (key != 0) keys.emplace(scalar, key);
    return keys;
}

// Multiplies with 32-bit wraparound and keeps as many top bits as the slot count needs. The count
// is a power of two and at least 2, so the shift is at most 31. With 8 slots it is 29, and scalar
// 1 lands in slot 4.
size_t AuxIndexReader::FirstKeyTable::homeSlot(uint32_t scalar) const {
    return size_t(uint32_t(scalar * 0x9E3779B1u) >> (32 - std::countr_zero(slots_.size())));
}

std::optional<uint8_t> AuxIndexReader::FirstKeyTable::keyOf(uint32_t scalar) const {
    if (slots_.empty()) return std::nullopt;
    const size_t mask = slots_.size() - 1;
    // Probes onward from the home slot, wrapping at the end. At least half of the slots are
    // unused, so the loop meets either the character or an unused slot.
    for (size_t slot = homeSlot(scalar);; slot = (slot + 1) & mask) {
        const auto& [listed, key] = slots_[slot];
        if (key == 0) return std::nullopt;
        if (listed == scalar) return key;
    }
}

AuxIndexReader::FirstKeyTable AuxIndexReader::firstKeyTable(uint16_t syllableID) const {
    FirstKeyTable table;
    if (syllableID >= syllableCount_) return table;
    size_t entries = 0;
    for (uint8_t key = 'a'; key <= 'z'; ++key) entries += bucket(syllableID, key).size();
    if (entries == 0) return table;
    auto& slots = table.slots_;
    // Entries are counted with repeats, so their number is an upper bound on the characters: 5
    // entries give bit_ceil(10) = 16 slots.
    slots.assign(std::bit_ceil(2 * entries), {0, 0});
    std::vector<uint8_t> bestFreq(slots.size(), 0);
    const size_t mask = slots.size() - 1;
    // A character listed under c, s or z is passed over when the same syllable lists it under i, u
    // or v respectively, whatever the frequencies. It still gets a key, since i, u and v are not
    // passed over themselves.
    auto shadowedBy = [](uint8_t key) -> uint8_t {
        switch (key) {
            case 'c': return 'i';
            case 's': return 'u';
            case 'z': return 'v';
            default: return 0;
        }
    };
    for (uint8_t key = 'a'; key <= 'z'; ++key) {
        const uint8_t preferred = shadowedBy(key);
        const auto excluded = preferred ? bucket(syllableID, preferred) : std::span<const AuxCharEntry>();
        for (const auto& entry : bucket(syllableID, key)) {
            if (std::any_of(excluded.begin(), excluded.end(),
                            [&](const AuxCharEntry& e) { return e.unicode == entry.unicode; }))
                continue;
            size_t slot = table.homeSlot(entry.unicode);
            while (slots[slot].second != 0 && slots[slot].first != entry.unicode) slot = (slot + 1) & mask;
            // The first key to reach a character takes the slot, and a later one replaces it only
            // with a strictly higher frequency. With 10 under b and 10 under d, b stays; with 11
            // under d, d takes over.
            if (slots[slot].second == 0) {
                slots[slot] = {entry.unicode, key};
                bestFreq[slot] = entry.unigramFreq;
            } else if (entry.unigramFreq > bestFreq[slot]) {
                slots[slot].second = key;
                bestFreq[slot] = entry.unigramFreq;
            }
        }
    }
    return table;
}

// Numbers start at 1, so set n sits at index n - 1. Number 0 means no components, and a number
// past the table also gives an empty list.
std::vector<std::string> AuxIndexReader::components(const AuxCharEntry& entry) const {
    const uint16_t id = entry.componentSetID();
    if (id == 0 || id > componentSets_.size()) return {};
    return componentSets_[id - 1];
}

// Recomputes the checksum of the bytes behind the header, whether or not it was checked on
// opening.
bool AuxIndexReader::verifyIntegrity() const {
    return BinaryFormat::crc32(file_->bytes(), BinaryFormat::headerSize) == checksumCRC32_;
}

}  // namespace pinloom

/*
 * Validates a personal word-pair file once in the constructor, then answers look-ups from the
 * stored offsets. contextBoost takes probes from the preceding text and passes each to boost,
 * which scales the byte found by quantizedScore through the pair's hash. A failed check throws
 * from the constructor, so no reader exists over a rejected file.
 */
#include "PinloomCore/dict/UserBigramReader.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/SortedKeyTable.h"
#include "PinloomCore/dict/UserBigramHash.h"

namespace pinloom {

UserBigramReader::UserBigramReader(std::vector<uint8_t> data, bool verifyChecksum)
    : UserBigramReader(platform::MappedFile::fromBytes(std::move(data)), verifyChecksum) {}

std::shared_ptr<const UserBigramReader> UserBigramReader::open(const std::string& path, bool verifyChecksum) {
    // The sync cycle replaces this file by rename; a private copy also survives someone truncating it.
    return std::make_shared<const UserBigramReader>(BinaryFormat::openFile(path, platform::MappedFile::Mode::copy),
                                                    verifyChecksum);
}

UserBigramReader::UserBigramReader(std::shared_ptr<const platform::MappedFile> file, bool verifyChecksum)
    : file_(std::move(file)) {
    const auto bytes = file_->bytes();
    // Must come first: the reads below use fixed header offsets.
    BinaryFormat::checkCommonHeader(bytes, UserBigramFormat::magic);
    const int32_t maxBoostMilli = BinaryFormat::readI32(bytes.data() + 20);
    if (maxBoostMilli < 1) throw BinaryFormatError(BinaryFormatError::corruptedSectionBounds{"maxBoost"});
    const SortedKeyTable table = SortedKeyTable::open(bytes);
    if (verifyChecksum) BinaryFormat::checkChecksum(bytes, table.checksum);
    entryCount_ = table.count;
    // The header stores thousandths, so 1500 means a maximum boost of 1.5.
    maxBoost_ = maxBoostMilli / 1000.0;
    checksumCRC32_ = table.checksum;
    keysOffset_ = table.keysOffset;
    scoresOffset_ = table.scoresOffset;
}

std::optional<uint8_t> UserBigramReader::quantizedScore(std::string_view previous, std::string_view next) const {
    if (entryCount_ == 0 || previous.empty() || next.empty()) return std::nullopt;
    // The hash folds ASCII case, so "Hello" and "hello" find the same entry.
    return SortedKeyTable::find(file_->data(), keysOffset_, scoresOffset_, entryCount_,
                                UserBigramHash::hash(previous, next));
}

std::optional<double> UserBigramReader::boost(std::string_view previous, std::string_view next) const {
    auto score = quantizedScore(previous, next);
    // A stored 0 counts as no boost, which lets contextBoost go on to a shorter probe.
    if (!score || *score == 0) return std::nullopt;
    // A score of 51 with a maximum of 1.5 gives 51 / 255 * 1.5 = 0.3.
    return *score / 255.0 * maxBoost_;
}

std::optional<double> UserBigramReader::contextBoost(std::string_view precedingText, std::string_view candidate) const {
    if (entryCount_ == 0 || precedingText.empty() || candidate.empty()) return std::nullopt;
    for (const auto& probe : UserBigramHash::trailingContextProbes(precedingText)) {
        // The first probe with a boost wins, even if a later, shorter one would score higher.
        if (auto value = boost(probe, candidate)) return value;
    }
    return std::nullopt;
}

bool UserBigramReader::verifyIntegrity() const {
    // Hashing starts after the header, which itself holds the expected checksum. This allows a
    // later check when the reader was opened without verifyChecksum.
    return BinaryFormat::crc32(file_->bytes(), BinaryFormat::headerSize) == checksumCRC32_;
}

}  // namespace pinloom

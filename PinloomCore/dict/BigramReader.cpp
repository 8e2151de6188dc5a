#include "PinloomCore/dict/BigramReader.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/SortedKeyTable.h"

namespace pinloom {

BigramReader::BigramReader(std::vector<uint8_t> data, bool verifyChecksum)
    : BigramReader(platform::MappedFile::fromBytes(std::move(data)), verifyChecksum) {}

std::shared_ptr<const BigramReader> BigramReader::open(const std::string& path, bool verifyChecksum) {
    return std::make_shared<const BigramReader>(platform::MappedFile::open(path, platform::MappedFile::Mode::map),
                                                verifyChecksum);
}

BigramReader::BigramReader(std::shared_ptr<const platform::MappedFile> file, bool verifyChecksum)
    : file_(std::move(file)) {
    const auto bytes = file_->bytes();
    BinaryFormat::checkCommonHeader(bytes, BinaryFormat::bigramMagic);
    const int32_t floorMilli = BinaryFormat::readI32(bytes.data() + 20);
    if (floorMilli >= 0) throw BinaryFormatError(BinaryFormatError::corruptedSectionBounds{"logProbFloorMilli"});
    const SortedKeyTable table = SortedKeyTable::open(bytes);
    if (verifyChecksum) BinaryFormat::checkChecksum(bytes, table.checksum);
    entryCount_ = table.count;
    logProbFloor_ = floorMilli / 1000.0;
    checksumCRC32_ = table.checksum;
    keysOffset_ = table.keysOffset;
    scoresOffset_ = table.scoresOffset;
}

std::optional<uint8_t> BigramReader::quantizedScore(uint32_t char1, uint32_t char2) const {
    return SortedKeyTable::find(file_->data(), keysOffset_, scoresOffset_, entryCount_,
                                (uint64_t(char1) << 32) | char2);
}

std::optional<double> BigramReader::logProb(uint32_t char1, uint32_t char2) const {
    auto score = quantizedScore(char1, char2);
    if (!score) return std::nullopt;
    return BinaryFormat::dequantize(*score, logProbFloor_);
}

bool BigramReader::verifyIntegrity() const {
    return BinaryFormat::crc32(file_->bytes(), BinaryFormat::headerSize) == checksumCRC32_;
}

}  // namespace pinloom

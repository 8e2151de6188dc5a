#include "PinloomCore/dict/BigramReader.h"

#include <algorithm>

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

    const uint8_t* keys = file_->data() + keysOffset_;
    bool ascending = entryCount_ <= int64_t(UINT32_MAX);
    for (int64_t i = 0; ascending && i < entryCount_; ++i) {
        const uint64_t key = BinaryFormat::readU64(keys + 8 * i);
        if (i > 0 && key <= BinaryFormat::readU64(keys + 8 * (i - 1))) ascending = false;
        const auto first = uint32_t(key >> 32);
        if (firstChars_.empty() || firstChars_.back() != first) {
            firstChars_.push_back(first);
            firstCharStarts_.push_back(uint32_t(i));
        }
    }
    if (ascending) {
        firstCharStarts_.push_back(uint32_t(entryCount_));
    } else {
        firstChars_.clear();
        firstCharStarts_.clear();
    }
}

std::optional<uint8_t> BigramReader::quantizedScore(uint32_t char1, uint32_t char2) const {
    const uint64_t key = (uint64_t(char1) << 32) | char2;
    if (firstChars_.empty()) return SortedKeyTable::find(file_->data(), keysOffset_, scoresOffset_, entryCount_, key);
    auto found = std::lower_bound(firstChars_.begin(), firstChars_.end(), char1);
    if (found == firstChars_.end() || *found != char1) return std::nullopt;
    const size_t k = size_t(found - firstChars_.begin());
    const int64_t start = firstCharStarts_[k];
    return SortedKeyTable::find(file_->data(), keysOffset_ + 8 * start, scoresOffset_ + start,
                                int64_t(firstCharStarts_[k + 1]) - start, key);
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

/*
 * Opens a bigram file and answers pair look-ups from its mapped bytes. The constructor validates
 * the file, then scans the keys once to build a small hash table from each first character to its
 * run of keys. Look-ups take that run from the table and search only inside it, or search all keys
 * when no table was built.
 */
#include "PinloomCore/dict/BigramReader.h"

#include <algorithm>

#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/SortedKeyTable.h"

namespace pinloom {

BigramReader::BigramReader(std::vector<uint8_t> data, bool verifyChecksum)
    : BigramReader(platform::MappedFile::fromBytes(std::move(data)), verifyChecksum) {}

std::shared_ptr<const BigramReader> BigramReader::open(const std::string& path, bool verifyChecksum) {
    return std::make_shared<const BigramReader>(BinaryFormat::openFile(path, platform::MappedFile::Mode::map),
                                                verifyChecksum);
}

BigramReader::BigramReader(std::shared_ptr<const platform::MappedFile> file, bool verifyChecksum)
    : file_(std::move(file)) {
    const auto bytes = file_->bytes();
    BinaryFormat::checkCommonHeader(bytes, BinaryFormat::bigramMagic);
    // The header check above guarantees 64 bytes, so this read stays in bounds.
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
    // Run positions are held in 32 bits, so a larger table goes without the index.
    bool ascending = entryCount_ <= int64_t(UINT32_MAX);
    std::vector<FirstCharKeys> runs;
    for (int64_t i = 0; ascending && i < entryCount_; ++i) {
        const uint64_t key = BinaryFormat::readU64(keys + 8 * i);
        if (i > 0 && key <= BinaryFormat::readU64(keys + 8 * (i - 1))) ascending = false;
        const auto first = uint32_t(key >> 32);
        // Keys (A,B), (A,C), (D,E) give the runs A = 0 to 2 and D = 2 to 3, ends exclusive.
        if (runs.empty() || runs.back().scalar != first) runs.push_back({first, uint32_t(i), 0});
        runs.back().end = uint32_t(i + 1);
    }
    // Leaving the table empty makes keysOf hand out the full key range.
    if (!ascending || runs.empty()) return;
    size_t bits = 4;
    while ((size_t(1) << bits) < 2 * runs.size()) ++bits;
    // 100 runs need 256 slots, so bits is 8 and the shift 24.
    firstCharShift_ = 32 - bits;
    firstChars_.assign(size_t(1) << bits, FirstCharKeys{});
    const size_t mask = firstChars_.size() - 1;
    for (const FirstCharKeys& run : runs) {
        size_t slot = firstCharSlot(run.scalar);
        while (firstChars_[slot].end != 0) slot = (slot + 1) & mask;
        // Each run has a distinct scalar because the keys ascend, so no slot is written twice.
        firstChars_[slot] = run;
    }
}

// The product wraps at 32 bits and its top bits pick the slot. Valid only once the table is built;
// keysOf returns before calling it otherwise.
size_t BigramReader::firstCharSlot(uint32_t scalar) const {
    return size_t(uint32_t(scalar * 0x9E3779B1u) >> firstCharShift_);
}

BigramReader::KeyRange BigramReader::keysOf(uint32_t char1) const {
    if (firstChars_.empty()) return {0, entryCount_};
    const size_t mask = firstChars_.size() - 1;
    for (size_t slot = firstCharSlot(char1);; slot = (slot + 1) & mask) {
        const FirstCharKeys& run = firstChars_[slot];
        if (run.end == 0) return {};  // the table is never full, so a free slot ends the probe
        if (run.scalar == char1) return {int64_t(run.start), int64_t(run.end) - int64_t(run.start)};
    }
}

std::optional<uint8_t> BigramReader::quantizedScore(uint32_t char1, uint32_t char2) const {
    const KeyRange range = keysOf(char1);
    if (range.count == 0) return std::nullopt;
    // Keys take 8 bytes and scores one, so a run starting at entry 2 moves the offsets by 16 and
    // 2.
    return SortedKeyTable::find(file_->data(), keysOffset_ + 8 * range.start, scoresOffset_ + range.start, range.count,
                                (uint64_t(char1) << 32) | char2);
}

void BigramReader::quantizedScores(uint32_t char1, std::span<const char32_t> seconds,
                                   std::span<std::optional<uint8_t>> scores) const {
    const KeyRange range = keysOf(char1);
    // Stops at the shorter span; any scores beyond it keep their old values.
    for (size_t i = 0; i < seconds.size() && i < scores.size(); ++i) {
        scores[i] = range.count == 0 ? std::nullopt
                                     : SortedKeyTable::find(file_->data(), keysOffset_ + 8 * range.start,
                                                            scoresOffset_ + range.start, range.count,
                                                            (uint64_t(char1) << 32) | uint32_t(seconds[i]));
    }
}

// A stored score of 0 yields the floor, whereas an absent pair yields nullopt. With a floor of
// -12, score 51 gives -9.6.
std::optional<double> BigramReader::logProb(uint32_t char1, uint32_t char2) const {
    auto score = quantizedScore(char1, char2);
    if (!score) return std::nullopt;
    return BinaryFormat::dequantize(*score, logProbFloor_);
}

// Lets a caller that opened without the checksum test run it later, with a bool instead of an
// exception.
bool BigramReader::verifyIntegrity() const {
    return BinaryFormat::crc32(file_->bytes(), BinaryFormat::headerSize) == checksumCRC32_;
}

}  // namespace pinloom

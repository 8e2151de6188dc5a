/*
 * Builds and decodes a fixed-size table of top characters per initial key. build drops ineligible
 * words, keeps one record per character and initial, ranks each group and writes 26 zero-padded
 * blocks; entries finds its block by arithmetic and decodes records until the padding. A record
 * stores the second key byte rather than the syllable ID, so reading looks the ID up again in the
 * scheme. The constructor's size check is what lets entries read without bounds tests.
 */
#include "PinloomCore/dict/InitialTopCharTable.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <map>

namespace pinloom {

InitialTopCharTable InitialTopCharTable::open(const std::string& path) {
    return InitialTopCharTable(BinaryFormat::openFile(path, platform::MappedFile::Mode::map));
}

InitialTopCharTable::InitialTopCharTable(std::shared_ptr<const platform::MappedFile> file) : file_(std::move(file)) {
    // The last byte entries can touch, in record 14 of key 'z', is at 2250 + 84 + 5 = 2339, so
    // exactly 2,340 bytes cover every read.
    if (!file_ || file_->size() != size_t(byteCount))
        throw BinaryFormatError(BinaryFormatError::corruptedSectionBounds{filename});
}

std::vector<InitialTopCharTable::Entry> InitialTopCharTable::entries(uint8_t initialKey) const {
    std::vector<Entry> out;
    if (initialKey < 'a' || initialKey > 'z') return out;
    const uint8_t* block = file_->data() + size_t(initialKey - 'a') * blockSize;
    for (int i = 0; i < recordsPerKey; ++i) {
        const uint8_t* record = block + i * recordSize;
        const uint32_t scalar = BinaryFormat::readU32(record);
        // Scalar 0 is the padding build writes after the last record, so it ends the block, while
        // an invalid record below is skipped on its own.
        if (scalar == 0) break;
        if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) continue;
        const uint8_t second = record[4];
        if (second < 'a' || second > 'z') continue;
        auto id = PinloomSchema::syllableID(initialKey, second);
        if (!id) continue;
        out.push_back(Entry{char32_t(scalar), *id, record[5]});
    }
    return out;
}

InitialTopCharTable::BuildResult InitialTopCharTable::build(const std::vector<DATInputWord>& words) {
    std::map<char32_t, Entry> perInitial[26];
    const int syllableCount = PinloomSchema::syllableCount();
    for (const auto& word : words) {
        if (word.syllables.size() != 1 || word.syllables[0] >= syllableCount) continue;
        const auto scalars = unicode::scalars(word.word);
        if (scalars.size() != 1 || !unicode::isIdeographic(scalars[0])) continue;
        const PinloomSyllableInfo* info = PinloomSchema::info(word.syllables[0]);
        if (info == nullptr || info->firstKey < 'a' || info->firstKey > 'z') continue;
        Entry candidate{scalars[0], word.syllables[0], word.freq};
        // A character with several readings under one initial is kept once, with the higher
        // frequency or, on a tie, the smaller syllable ID, whatever the input order. Readings
        // under different initials each get a record.
        auto [it, inserted] = perInitial[info->firstKey - 'a'].try_emplace(scalars[0], candidate);
        if (!inserted) {
            const Entry& kept = it->second;
            if (candidate.frequency > kept.frequency ||
                (candidate.frequency == kept.frequency && candidate.syllableID < kept.syllableID))
                it->second = candidate;
        }
    }

    BuildResult result;
    result.data.reserve(byteCount);
    for (const auto& map : perInitial) {
        std::vector<Entry> ranked;
        ranked.reserve(map.size());
        for (const auto& [scalar, entry] : map) ranked.push_back(entry);
        std::sort(ranked.begin(), ranked.end(), [](const Entry& a, const Entry& b) {
            if (a.frequency != b.frequency) return a.frequency > b.frequency;
            // Scalars are unique within one map, so this tie-break leaves no equal elements and
            // the output does not depend on std::sort being unstable.
            return a.scalar < b.scalar;
        });
        const size_t written = std::min<size_t>(ranked.size(), recordsPerKey);
        for (size_t i = 0; i < written; ++i) {
            BinaryFormat::appendU32(result.data, uint32_t(ranked[i].scalar));
            result.data.push_back(PinloomSchema::info(ranked[i].syllableID)->secondKey);
            result.data.push_back(ranked[i].frequency);
        }
        // With 4 records written this adds 11 * 6 = 66 zero bytes; without them the following
        // blocks would not start at multiples of 90.
        result.data.resize(result.data.size() + (recordsPerKey - written) * recordSize, 0);
        result.entryCount += int64_t(written);
    }
    return result;
}

}  // namespace pinloom

#include "PinloomCore/dict/DATReader.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/PersonalReadingPath.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pinloom {

namespace {

using namespace BinaryFormat;

constexpr int64_t usageRecordSize = 16;
// States are signed 32-bit, so a trie with more slots cannot be addressed.
constexpr uint32_t maximumNodeCount = uint32_t(std::numeric_limits<int32_t>::max());

}  // namespace

double DATWordHit::logProb() const { return dequantize(freq, defaultLogProbFloor); }

std::shared_ptr<const DATReader> DATReader::open(const std::string& path, bool verifyChecksum,
                                                 platform::MappedFile::Mode mode) {
    return open(openFile(path, mode), verifyChecksum);
}

std::shared_ptr<const DATReader> DATReader::open(std::shared_ptr<const platform::MappedFile> file,
                                                 bool verifyChecksum) {
    return std::shared_ptr<const DATReader>(
        new DATReader(std::move(file), verifyChecksum, std::make_shared<const Exclusions>()));
}

std::shared_ptr<const DATReader> DATReader::fromBytes(std::vector<uint8_t> bytes, bool verifyChecksum) {
    return open(platform::MappedFile::fromBytes(std::move(bytes)), verifyChecksum);
}

DATReader::DATReader(std::shared_ptr<const platform::MappedFile> file, bool verifyChecksum,
                     std::shared_ptr<const Exclusions> excluded)
    : file_(std::move(file)), excluded_(std::move(excluded)) {
    auto data = file_->bytes();
    checkCommonHeader(data, datMagic);
    const uint8_t* h = data.data();
    syllableCount_ = readU16(h + 6);
    uint32_t nodes = readU32(h + 8);
    if (nodes == 0 || nodes > maximumNodeCount)
        throw BinaryFormatError(BinaryFormatError::corruptedSectionBounds{"nodes"});
    nodeCount_ = nodes;
    bucketCount_ = readU32(h + 12);
    entryCount_ = readU32(h + 16);
    utf8PoolSize_ = readU32(h + 20);
    baseOffset_ = readU32(h + 24);
    checkOffset_ = readU32(h + 28);
    bucketOffsetsOffset_ = readU32(h + 32);
    entriesOffset_ = readU32(h + 36);
    utf8PoolOffset_ = readU32(h + 40);
    checksumCRC32_ = readU32(h + 44);
    usageOffset_ = readU32(h + 48);

    // Every length from 32-bit counts, in 64-bit so nothing wraps; the sections lie in the order the
    // builder writes them, the usage records last and only when there are any.
    const SectionBounds sections[] = {
        {"base", uint64_t(baseOffset_), uint64_t(nodeCount_) * 4},
        {"check", uint64_t(checkOffset_), uint64_t(nodeCount_) * 4},
        {"bucketOffsets", uint64_t(bucketOffsetsOffset_), uint64_t(bucketCount_) * 4 + 4},
        {"entries", uint64_t(entriesOffset_), uint64_t(entryCount_) * DATWordEntry::byteSize},
        {"utf8Pool", uint64_t(utf8PoolOffset_), uint64_t(utf8PoolSize_)},
        {"usage", uint64_t(usageOffset_), uint64_t(entryCount_) * usageRecordSize},
    };
    checkSectionLayout(data, std::span(sections).first(usageOffset_ != 0 ? 6 : 5));
    if (verifyChecksum) checkChecksum(data, checksumCRC32_);
    bytes_ = h;
}

int32_t DATReader::baseAt(int64_t slot) const { return readI32(bytes_ + baseOffset_ + slot * 4); }
int32_t DATReader::checkAt(int64_t slot) const { return readI32(bytes_ + checkOffset_ + slot * 4); }
uint32_t DATReader::bucketOffsetAt(int64_t index) const { return readU32(bytes_ + bucketOffsetsOffset_ + index * 4); }

std::optional<int32_t> DATReader::step(int32_t state, uint16_t syllableID) const {
    if (state < 0 || state >= nodeCount_ || syllableID >= syllableCount_) return std::nullopt;
    int32_t base = baseAt(state);
    if (base < 1) return std::nullopt;
    int64_t target = int64_t(base) + syllableID + 1;
    if (target >= nodeCount_ || checkAt(target) != state) return std::nullopt;
    return int32_t(target);
}

std::optional<int32_t> DATReader::state(std::span<const uint16_t> path) const {
    if (path.empty()) return std::nullopt;
    int32_t current = 0;
    for (uint16_t id : path) {
        auto next = step(current, id);
        if (!next) return std::nullopt;
        current = *next;
    }
    return current;
}

std::optional<int64_t> DATReader::bucketIndex(int32_t state) const {
    if (state < 0 || state >= nodeCount_ || bucketCount_ == 0) return std::nullopt;
    int32_t end = baseAt(state);
    if (end < 1 || end >= nodeCount_ || checkAt(end) != state) return std::nullopt;
    int32_t value = baseAt(end);
    if (value >= 0) return std::nullopt;
    int64_t bucket = ~int64_t(value);
    if (bucket >= bucketCount_) return std::nullopt;
    return bucket;
}

struct DATReader::WordRef {
    int64_t index;  // in the entries
    uint16_t syllableID;
    uint8_t freq;
    std::string_view text;
    uint32_t sequence;  // the place among the entries gathered for one look-up
};

void DATReader::wordRefs(int32_t state, int limit, uint16_t syllableID, std::vector<WordRef>& out,
                         std::forward_list<std::string>& repaired) const {
    auto bucket = bucketIndex(state);
    if (!bucket || limit < 1) return;
    int64_t start = bucketOffsetAt(*bucket);
    int64_t end = bucketOffsetAt(*bucket + 1);
    if (end < start || end > entryCount_) return;
    int64_t take = std::min<int64_t>(end - start, limit);

    const std::set<std::string>* hidden = nullptr;
    if (auto it = excluded_->find(state); it != excluded_->end()) hidden = &it->second;
    int64_t scanEnd = hidden ? end : start + take;
    if (out.empty()) out.reserve(static_cast<size_t>(take));
    int64_t taken = 0;
    for (int64_t i = start; i < scanEnd && taken < take; ++i) {
        DATWordEntry entry = DATWordEntry::read(bytes_ + entriesOffset_ + i * DATWordEntry::byteSize);
        if (int64_t(entry.utf8Offset) + entry.utf8Length > utf8PoolSize_) continue;
        const uint8_t* bytes = bytes_ + utf8PoolOffset_ + entry.utf8Offset;
        std::string_view text(reinterpret_cast<const char*>(bytes), entry.utf8Length);
        if (!unicode::isWellFormedUTF8(text)) text = repaired.emplace_front(decodeUTF8Lossy(bytes, entry.utf8Length));
        if (hidden && hidden->contains(std::string(text))) continue;
        out.push_back({i, syllableID, entry.freq, text, static_cast<uint32_t>(out.size())});
        ++taken;
    }
}

DATWordHit DATReader::hitAt(const WordRef& ref) const {
    DATWordEntry entry = DATWordEntry::read(bytes_ + entriesOffset_ + ref.index * DATWordEntry::byteSize);
    std::optional<CandidateUsage> usage;
    if (usageOffset_ != 0) {
        const uint8_t* record = bytes_ + usageOffset_ + ref.index * usageRecordSize;
        usage = CandidateUsage{readU64(record), readF64(record + 8)};
    }
    return DATWordHit{std::string(ref.text), entry.freq, entry.charCount, entry.flags, usage};
}

std::vector<DATWordHit> DATReader::words(int32_t state, int limit) const {
    std::vector<WordRef> refs;
    std::forward_list<std::string> repaired;
    wordRefs(state, limit, 0, refs, repaired);
    std::vector<DATWordHit> hits;
    hits.reserve(refs.size());
    for (const WordRef& ref : refs) hits.push_back(hitAt(ref));
    return hits;
}

bool DATReader::holdsWord(int32_t state, std::string_view text) const {
    // A text repaired on reading is well-formed, so an ill-formed one is never listed.
    if (!unicode::isWellFormedUTF8(text)) return false;
    // A repaired text holds U+FFFD. Any other text is listed only as the same stored bytes, which are
    // then well-formed too: no other entry needs checking or repairing.
    if (text.find("\xEF\xBF\xBD") != std::string_view::npos) {
        const auto hits = words(state, std::numeric_limits<int>::max());
        return std::any_of(hits.begin(), hits.end(), [&](const DATWordHit& hit) { return hit.word == text; });
    }
    auto bucket = bucketIndex(state);
    if (!bucket) return false;
    const int64_t start = bucketOffsetAt(*bucket);
    const int64_t end = bucketOffsetAt(*bucket + 1);
    if (end < start || end > entryCount_) return false;
    for (int64_t i = start; i < end; ++i) {
        const DATWordEntry entry = DATWordEntry::read(bytes_ + entriesOffset_ + i * DATWordEntry::byteSize);
        if (entry.utf8Length != text.size() || int64_t(entry.utf8Offset) + entry.utf8Length > utf8PoolSize_) continue;
        if (std::memcmp(bytes_ + utf8PoolOffset_ + entry.utf8Offset, text.data(), text.size()) != 0) continue;
        const auto hidden = excluded_->find(state);
        return hidden == excluded_->end() || !hidden->second.contains(std::string(text));
    }
    return false;
}

std::vector<DATWordHit> DATReader::lookup(std::span<const uint16_t> path, int limit) const {
    auto target = state(path);
    if (!target) return {};
    return words(*target, limit);
}

std::vector<DATPrefixMatch> DATReader::prefixMatches(int32_t state, uint8_t nextInitialKey, int limit) const {
    std::vector<DATPrefixMatch> matches;
    if (limit < 1 || !PinloomSchema::isLowercaseLetter(nextInitialKey)) return matches;
    // The words are ranked in place; only the `limit` kept are copied out.
    std::vector<WordRef> refs;
    std::forward_list<std::string> repaired;
    for (uint8_t second : PinloomSchema::validFinals(nextInitialKey)) {
        if (!PinloomSchema::isLowercaseLetter(second)) continue;
        auto id = PinloomSchema::syllableID(nextInitialKey, second);
        if (!id) continue;
        auto target = step(state, *id);
        if (!target) continue;
        wordRefs(*target, limit, *id, refs, repaired);
    }
    // Equal words keep their gathering order, so only the kept head needs sorting.
    auto ranksBefore = [](const WordRef& a, const WordRef& b) {
        if (a.freq != b.freq) return a.freq > b.freq;
        if (a.text != b.text) return a.text < b.text;  // byte order of UTF-8 is scalar order
        return a.sequence < b.sequence;
    };
    if (refs.size() > size_t(limit)) {
        std::partial_sort(refs.begin(), refs.begin() + limit, refs.end(), ranksBefore);
        refs.resize(size_t(limit));
    } else {
        std::sort(refs.begin(), refs.end(), ranksBefore);
    }
    matches.reserve(refs.size());
    for (const WordRef& ref : refs) matches.push_back(DATPrefixMatch{ref.syllableID, hitAt(ref)});
    return matches;
}

std::vector<DATPrefixMatch> DATReader::prefixMatches(std::span<const uint16_t> path, uint8_t nextInitialKey,
                                                     int limit) const {
    auto target = state(path);
    if (!target) return {};
    return prefixMatches(*target, nextInitialKey, limit);
}

bool DATReader::verifyIntegrity() const { return crc32(file_->bytes(), headerSize) == checksumCRC32_; }

std::shared_ptr<const DATReader> DATReader::excludingUserWords(
    const std::map<std::string, std::set<std::string>>& wordsByReading) const {
    Exclusions combined = *excluded_;
    for (const auto& [reading, texts] : wordsByReading) {
        auto path = UserDictCompiler::indexPath(reading);
        if (!path) continue;
        auto target = state(*path);
        if (!target) continue;
        combined[*target].insert(texts.begin(), texts.end());
    }
    // Readings that reach a state but hide nothing leave an empty set; drop them so that equality
    // means "nothing new is hidden".
    std::erase_if(combined, [](const auto& item) { return item.second.empty(); });
    if (combined == *excluded_) return shared_from_this();
    try {
        return std::shared_ptr<const DATReader>(
            new DATReader(file_, false, std::make_shared<const Exclusions>(std::move(combined))));
    } catch (const BinaryFormatError&) {
        return shared_from_this();
    }
}

}  // namespace pinloom

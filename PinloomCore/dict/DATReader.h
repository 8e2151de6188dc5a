// Reader of a "PDAT" word trie (the main dictionary and the personal dictionary): a double array
// whose edges are syllable IDs and whose word-end states point to buckets of words. Every section is
// validated once at opening; afterwards no look-up fails or reads outside the file, and bad states,
// IDs or references answer nothing. Immutable and shared between threads; look-ups work on the
// mapped bytes without copying them.
#pragma once

#include "PinloomCore/dict/CandidateUsage.h"
#include "platform/MappedFile.h"

#include <cstdint>
#include <forward_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

struct DATWordHit {
    std::string word;
    uint8_t freq = 0;
    uint8_t charCount = 0;
    uint8_t flags = 0;
    std::optional<CandidateUsage> usage;  // absent when the file has no usage section
    bool operator==(const DATWordHit&) const = default;

    double logProb() const;
};

struct DATPrefixMatch {
    uint16_t syllableID = 0;
    DATWordHit hit;
    bool operator==(const DATPrefixMatch&) const = default;
};

class DATReader final : public std::enable_shared_from_this<DATReader> {
public:
    // Texts hidden per state.
    using Exclusions = std::map<int32_t, std::set<std::string>>;

    // Opens a file; PlatformError when it cannot be read, BinaryFormatError when it is no valid trie
    // (fileTooLarge for a copy past the cap). Files that another process may rewrite in place (the
    // personal dictionary) must be opened with Mode::copy: a mapping of a file truncated under it
    // faults on the next look-up.
    static std::shared_ptr<const DATReader> open(const std::string& path, bool verifyChecksum,
                                                 platform::MappedFile::Mode mode);
    // Opens bytes already in memory; throws BinaryFormatError.
    static std::shared_ptr<const DATReader> open(std::shared_ptr<const platform::MappedFile> file, bool verifyChecksum);
    static std::shared_ptr<const DATReader> fromBytes(std::vector<uint8_t> bytes, bool verifyChecksum);

    DATReader(const DATReader&) = delete;
    DATReader& operator=(const DATReader&) = delete;

    uint16_t syllableCount() const { return syllableCount_; }
    int64_t nodeCount() const { return nodeCount_; }
    int64_t bucketCount() const { return bucketCount_; }
    int64_t entryCount() const { return entryCount_; }
    int64_t utf8PoolSize() const { return utf8PoolSize_; }
    uint32_t checksumCRC32() const { return checksumCRC32_; }
    bool hasUsage() const { return usageOffset_ != 0; }
    const Exclusions& excludedWords() const { return *excluded_; }
    std::span<const uint8_t> mappedData() const { return file_->bytes(); }

    // One transition from `state` along a syllable ID.
    std::optional<int32_t> step(int32_t state, uint16_t syllableID) const;
    // The state a whole syllable path leads to from the root; absent for the empty path.
    std::optional<int32_t> state(std::span<const uint16_t> path) const;
    // The word bucket of a state.
    std::optional<int64_t> bucketIndex(int32_t state) const;
    // Up to `limit` words stored at a state, in stored order, hidden texts skipped.
    std::vector<DATWordHit> words(int32_t state, int limit) const;
    std::vector<DATWordHit> lookup(std::span<const uint16_t> path, int limit) const;
    // Whether `words(state, …)` with no limit would list `text`: the stored texts are compared in
    // place, and none is copied.
    bool holdsWord(int32_t state, std::string_view text) const;
    // Words one syllable deeper whose syllable's first key is `nextInitialKey`, best first.
    std::vector<DATPrefixMatch> prefixMatches(int32_t state, uint8_t nextInitialKey, int limit) const;
    std::vector<DATPrefixMatch> prefixMatches(std::span<const uint16_t> path, uint8_t nextInitialKey, int limit) const;
    // Recomputes the CRC-32 of the body and compares it with the header's.
    bool verifyIntegrity() const;
    // A reader over the same bytes that hides the given texts of each reading (reading -> texts).
    // Returns this reader when nothing new is hidden.
    std::shared_ptr<const DATReader> excludingUserWords(
        const std::map<std::string, std::set<std::string>>& wordsByReading) const;

private:
    DATReader(std::shared_ptr<const platform::MappedFile> file, bool verifyChecksum,
              std::shared_ptr<const Exclusions> excluded);

    struct WordRef;
    // The entries `words` returns for a state, in its order, each tagged with `syllableID`; texts are
    // read in place, and a text that needs repair is kept in `repaired` (which allocates nothing
    // until one does).
    void wordRefs(int32_t state, int limit, uint16_t syllableID, std::vector<WordRef>& out,
                  std::forward_list<std::string>& repaired) const;
    DATWordHit hitAt(const WordRef& ref) const;

    int32_t baseAt(int64_t slot) const;
    int32_t checkAt(int64_t slot) const;
    uint32_t bucketOffsetAt(int64_t index) const;

    std::shared_ptr<const platform::MappedFile> file_;
    std::shared_ptr<const Exclusions> excluded_;
    const uint8_t* bytes_ = nullptr;
    uint16_t syllableCount_ = 0;
    int64_t nodeCount_ = 0;
    int64_t bucketCount_ = 0;
    int64_t entryCount_ = 0;
    int64_t utf8PoolSize_ = 0;
    uint32_t checksumCRC32_ = 0;
    int64_t baseOffset_ = 0;
    int64_t checkOffset_ = 0;
    int64_t bucketOffsetsOffset_ = 0;
    int64_t entriesOffset_ = 0;
    int64_t utf8PoolOffset_ = 0;
    int64_t usageOffset_ = 0;
};

}  // namespace pinloom

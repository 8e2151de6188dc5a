#include "PinloomCore/dict/DATBuilder.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <compare>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_map>

namespace pinloom::DATBuilder {

namespace {

using namespace BinaryFormat;

constexpr uint64_t maxU32 = std::numeric_limits<uint32_t>::max();
constexpr uint64_t maxI32 = uint64_t(std::numeric_limits<int32_t>::max());

struct MergedWord {
    uint8_t freq = 0;
    uint8_t flags = 0;
    std::optional<CandidateUsage> usage;
};

// Path -> text -> merged values; the map order is the bucket order (a path before its extensions).
using Buckets = std::map<std::vector<uint16_t>, std::map<std::string, MergedWord>>;

struct TrieNode {
    std::map<int32_t, size_t> children;  // edge code -> node index, ascending
    std::optional<int32_t> bucketIndex;
};

[[noreturn]] void invalid(std::string message) {
    throw BinaryFormatError(BinaryFormatError::invalidInput{std::move(message)});
}

std::string escapedBytes(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Usage order by count, then last use. Ties the plain order leaves open (0.0 and -0.0, NaN) fall
// back to the IEEE total order so that the kept usage never depends on the input order.
bool usageBefore(const CandidateUsage& a, const CandidateUsage& b) {
    if (a.count != b.count) return a.count < b.count;
    return std::strong_order(a.lastUsedAt, b.lastUsedAt) < 0;
}

Buckets merge(const std::vector<DATInputWord>& words, uint16_t syllableCount, bool& anyUsage) {
    Buckets buckets;
    anyUsage = false;
    for (const auto& input : words) {
        if (input.usage) anyUsage = true;
        if (input.syllables.empty() || input.word.empty()) continue;
        for (uint16_t id : input.syllables)
            if (id >= syllableCount)
                invalid("SyllableID " + std::to_string(id) + " out of range 0..<" + std::to_string(syllableCount));
        if (input.word.size() > maxWordBytes)
            invalid("Word UTF-8 length " + std::to_string(input.word.size()) + " exceeds " +
                    std::to_string(maxWordBytes) + " bytes: " + input.word);
        // Readers replace ill-formed bytes, so such a word could never be found as given.
        if (!unicode::isWellFormedUTF8(input.word)) invalid("Word is not valid UTF-8: " + escapedBytes(input.word));
        auto& texts = buckets[input.syllables];
        auto [it, inserted] = texts.try_emplace(input.word, MergedWord{input.freq, input.flags, input.usage});
        if (inserted) continue;
        MergedWord& kept = it->second;
        kept.freq = std::max(kept.freq, input.freq);
        kept.flags |= input.flags;
        if (input.usage && (!kept.usage || usageBefore(*kept.usage, *input.usage))) kept.usage = input.usage;
    }
    return buckets;
}

void grow(std::vector<int32_t>& base, std::vector<int32_t>& check, int64_t needed) {
    if (needed < int64_t(base.size())) return;
    size_t length = size_t(std::max<int64_t>(int64_t(base.size()) * 2, needed + 1));
    base.resize(length, 0);
    check.resize(length, -1);
}

struct Placer {
    const std::vector<TrieNode>& nodes;
    std::vector<int32_t> base{0};
    std::vector<int32_t> check{-2};  // the root is taken
    int64_t nextCheckPos = 1;

    // Places the node's block of codes; returns its base.
    int64_t placeBlock(const TrieNode& node, int64_t slot) {
        std::vector<int32_t> codes;
        codes.reserve(node.children.size() + 1);
        if (node.bucketIndex) codes.push_back(0);
        for (const auto& [code, child] : node.children) codes.push_back(code);
        int64_t first = codes.front(), last = codes.back(), span = last - first;

        int64_t pos = std::max(first + 1, nextCheckPos);
        int64_t nonzero = 0;
        bool seenFree = false;
        int64_t begin = 0;
        for (;;) {
            grow(base, check, pos + span);
            if (check[size_t(pos)] != -1) {
                ++nonzero;
                ++pos;
                continue;
            }
            if (!seenFree) nextCheckPos = pos;
            begin = pos - first;
            if (begin <= 0) {
                ++pos;
                seenFree = true;
                continue;
            }
            grow(base, check, begin + last);
            bool allFree =
                std::all_of(codes.begin(), codes.end(), [&](int32_t c) { return check[size_t(begin + c)] == -1; });
            if (allFree) break;
            ++pos;
            seenFree = true;
        }
        // Mostly-full stretches are skipped by later searches.
        if (nextCheckPos < pos && double(nonzero) / double(pos - nextCheckPos + 1) >= 0.95) nextCheckPos = pos;

        base[size_t(slot)] = int32_t(begin);
        for (int32_t c : codes) check[size_t(begin + c)] = int32_t(slot);
        if (node.bucketIndex) base[size_t(begin)] = -(*node.bucketIndex + 1);
        return begin;
    }

    // Depth first: a node's whole block is placed before any of its children's, and each child's
    // subtree before its next sibling. An explicit stack keeps long paths off the call stack.
    void placeAll() {
        std::vector<std::pair<size_t, int64_t>> stack{{0, 0}};
        while (!stack.empty()) {
            auto [index, slot] = stack.back();
            stack.pop_back();
            const TrieNode& node = nodes[index];
            int64_t begin = placeBlock(node, slot);
            for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
                stack.emplace_back(it->second, begin + it->first);
        }
    }
};

}  // namespace

std::optional<std::string> formatLimitViolation(uint64_t nodeCount, uint64_t bucketCount, uint64_t entryCount,
                                                uint64_t poolBytes) {
    if (nodeCount > maxI32)
        return "Trie needs " + std::to_string(nodeCount) + " slots, more than the format's limit of " +
               std::to_string(maxI32);
    if (bucketCount > maxI32)
        return "Trie has " + std::to_string(bucketCount) + " distinct paths, more than the format's limit of " +
               std::to_string(maxI32);
    if (entryCount > maxU32)
        return "Trie has " + std::to_string(entryCount) + " words, more than the format's limit of " +
               std::to_string(maxU32);
    if (poolBytes > maxU32)
        return "Word texts take " + std::to_string(poolBytes) + " bytes, more than the format's limit of " +
               std::to_string(maxU32);
    // Every section offset is stored as a 32-bit value.
    uint64_t offset = uint64_t(headerSize);
    offset += uint64_t(alignUp(int64_t(nodeCount * 4), sectionAlignment));  // check
    offset += uint64_t(alignUp(int64_t(nodeCount * 4), sectionAlignment));  // bucket offsets
    offset += uint64_t(alignUp(int64_t(bucketCount * 4 + 4), sectionAlignment));  // entries
    offset += entryCount * DATWordEntry::byteSize;  // pool
    offset += uint64_t(alignUp(int64_t(poolBytes), sectionAlignment));  // usage
    if (offset > maxU32)
        return "Trie file would need section offsets up to " + std::to_string(offset) +
               ", beyond the format's 32-bit offsets";
    return std::nullopt;
}

DATBuildResult build(const std::vector<DATInputWord>& words, uint16_t syllableCount) {
    bool anyUsage = false;
    Buckets buckets = merge(words, syllableCount, anyUsage);

    std::vector<uint32_t> bucketOffsets;
    std::vector<uint8_t> entries, pool, usage;
    std::unordered_map<std::string, uint32_t> poolOffsets;
    std::vector<TrieNode> nodes(1);
    uint64_t entryCount = 0;
    for (const auto& [path, texts] : buckets) entryCount += texts.size();
    if (auto violation = formatLimitViolation(1, buckets.size(), entryCount, 0)) invalid(*violation);
    bool writeUsage = anyUsage && entryCount > 0;

    int32_t bucketNumber = 0;
    for (const auto& [path, texts] : buckets) {
        bucketOffsets.push_back(uint32_t(entries.size() / DATWordEntry::byteSize));
        std::vector<std::pair<const std::string*, const MergedWord*>> sorted;
        sorted.reserve(texts.size());
        for (const auto& [text, merged] : texts) sorted.emplace_back(&text, &merged);
        // The text map is already in ascending byte order, which is scalar order; a stable sort by
        // frequency keeps it among equal frequencies.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second->freq > b.second->freq; });
        for (const auto& [text, merged] : sorted) {
            if (writeUsage) {
                CandidateUsage u = merged->usage.value_or(CandidateUsage{});
                appendU64(usage, u.count);
                appendF64(usage, u.lastUsedAt);
            }
            auto [it, inserted] = poolOffsets.try_emplace(*text, uint32_t(pool.size()));
            if (inserted) {
                if (pool.size() + text->size() > maxU32)
                    invalid(*formatLimitViolation(1, 0, 0, pool.size() + text->size()));
                pool.insert(pool.end(), text->begin(), text->end());
            }
            size_t scalars = unicode::scalars(*text).size();
            DATWordEntry{it->second, uint8_t(text->size()), merged->freq, uint8_t(std::min<size_t>(scalars, 255)),
                         merged->flags}
                .append(entries);
        }
        size_t node = 0;
        for (uint16_t id : path) {
            int32_t code = int32_t(id) + 1;
            auto found = nodes[node].children.find(code);
            if (found == nodes[node].children.end()) {
                nodes.emplace_back();
                found = nodes[node].children.emplace(code, nodes.size() - 1).first;
            }
            node = found->second;
        }
        nodes[node].bucketIndex = bucketNumber++;
    }
    bucketOffsets.push_back(uint32_t(entryCount));

    Placer placer{nodes};
    if (!buckets.empty()) placer.placeAll();
    std::vector<int32_t>& base = placer.base;
    std::vector<int32_t>& check = placer.check;
    size_t nodeCount = check.size();
    while (nodeCount > 1 && check[nodeCount - 1] == -1) --nodeCount;
    base.resize(nodeCount);
    check.resize(nodeCount);
    if (auto violation = formatLimitViolation(nodeCount, buckets.size(), entryCount, pool.size())) invalid(*violation);

    std::vector<uint8_t> body;
    auto fileOffset = [&body] { return uint32_t(body.size() + headerSize); };
    uint32_t baseOffset = fileOffset();
    for (int32_t v : base) appendI32(body, v);
    appendPadding(body, sectionAlignment);
    uint32_t checkOffset = fileOffset();
    for (int32_t v : check) appendI32(body, v);
    appendPadding(body, sectionAlignment);
    uint32_t bucketOffsetsOffset = fileOffset();
    for (uint32_t v : bucketOffsets) appendU32(body, v);
    appendPadding(body, sectionAlignment);
    uint32_t entriesOffset = fileOffset();
    body.insert(body.end(), entries.begin(), entries.end());
    appendPadding(body, sectionAlignment);
    uint32_t poolOffset = fileOffset();
    body.insert(body.end(), pool.begin(), pool.end());
    appendPadding(body, sectionAlignment);
    uint32_t usageOffset = 0;
    if (writeUsage) {
        usageOffset = fileOffset();
        body.insert(body.end(), usage.begin(), usage.end());
    }
    uint32_t crc = crc32(body);

    DATBuildResult result;
    auto& out = result.data;
    out.reserve(body.size() + headerSize);
    appendU32(out, datMagic);
    appendU16(out, formatVersion);
    appendU16(out, syllableCount);
    appendU32(out, uint32_t(nodeCount));
    appendU32(out, uint32_t(buckets.size()));
    appendU32(out, uint32_t(entryCount));
    appendU32(out, uint32_t(pool.size()));
    appendU32(out, baseOffset);
    appendU32(out, checkOffset);
    appendU32(out, bucketOffsetsOffset);
    appendU32(out, entriesOffset);
    appendU32(out, poolOffset);
    appendU32(out, crc);
    appendU32(out, usageOffset);
    for (int i = 0; i < 3; ++i) appendU32(out, 0);
    out.insert(out.end(), body.begin(), body.end());

    result.stats = DATBuildStats{int64_t(nodeCount),   int64_t(buckets.size()), int64_t(entryCount),
                                 int64_t(pool.size()), int64_t(out.size()),     crc};
    return result;
}

}  // namespace pinloom::DATBuilder

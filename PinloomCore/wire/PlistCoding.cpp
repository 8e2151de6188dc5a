/*
 * Reads property list nodes as arrays, maps, records with known fields and single-key cases, and
 * reports a wrong shape as a type mismatch at its coding path. The readers address members by
 * position and share two rules: a repeated key counts at its last occurrence, and skip() is called
 * on each value they pass over.
 */
#include "PinloomCore/wire/PlistCoding.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <numeric>

namespace pinloom {

// Callers rely on this not returning: plistArray and plistDictionary would otherwise hand back a
// node of the wrong kind.
void throwTypeMismatch(const CodingPath& path, std::string_view typeName, const PlistNode& found) {
    throwWireError(WireError::Case::typeMismatch, path,
                   "Expected to decode " + std::string(typeName) + " but found " +
                       std::string(WireValue::kindName(found.kind())) + " instead.",
                   std::string(typeName));
}

const PlistNode& plistArray(const PlistNode& n, const CodingPath& path) {
    if (n.kind() != WireValue::Kind::array) throwTypeMismatch(path, "Array", n);
    return n;
}

const PlistNode& plistDictionary(const PlistNode& n, const CodingPath& path) {
    if (n.kind() != WireValue::Kind::object) throwTypeMismatch(path, "Dictionary", n);
    return n;
}

// The returned keys and positions run in parallel, in member order. Keys a, b, a give {b, a} with
// positions {1, 2}, and member 0 is skipped.
std::vector<std::string> plistMapKeys(const PlistNode& dictionary, std::vector<size_t>& positions) {
    const size_t count = dictionary.count();
    std::vector<std::string> keys;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) keys.push_back(dictionary.keyAt(i).string());
    // Earlier occurrences of a key give way to its last one, as in the tree.
    std::vector<bool> keep(count, true);
    bool duplicates = false;
    // Comparing every pair needs no extra index for small maps; larger ones are sorted to avoid
    // quadratic work.
    if (count <= 32) {
        for (size_t i = 0; i < count; ++i)
            for (size_t j = i + 1; j < count; ++j)
                if (keys[i] == keys[j]) {
                    keep[i] = false;
                    duplicates = true;
                    break;
                }
    } else {
        std::vector<size_t> order(count);
        std::iota(order.begin(), order.end(), size_t(0));
        // The sort must be stable: equal keys then stay in member order, so the last of each run
        // is the last occurrence and the only one kept.
        std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
        for (size_t i = 0; i + 1 < count; ++i)
            if (keys[order[i]] == keys[order[i + 1]]) {
                keep[order[i]] = false;
                duplicates = true;
            }
    }
    positions.clear();
    if (!duplicates) {
        positions.resize(count);
        std::iota(positions.begin(), positions.end(), size_t(0));
        return keys;
    }
    std::vector<std::string> kept;
    for (size_t i = 0; i < count; ++i) {
        if (!keep[i]) {
            dictionary.valueAt(i).skip();
            continue;
        }
        kept.push_back(std::move(keys[i]));
        positions.push_back(i);
    }
    return kept;
}

PlistRecordReader::PlistRecordReader(const PlistNode& node, const CodingPath& path,
                                     std::span<const std::string_view> keys)
    : dictionary_(plistDictionary(node, path)), path_(path), keys_(keys) {
    // Bounds the writes to positions_ below, but only in builds with assertions on.
    assert(keys.size() <= maximumFields);
    positions_.fill(absent);
    const size_t count = dictionary_.count();
    // Records are usually read as they were written, so each key is tried first as the field after
    // the one before it.
    size_t expected = 0;
    uint32_t passed = 0;  // members whose values no field reads
    for (size_t m = 0; m < count; ++m) {
        const size_t field = dictionary_.fieldOf(m, keys, expected);
        if (field == keys.size()) {
            ++passed;
            continue;
        }
        // The earlier value of a repeated field loses its place and counts as passed over. For
        // fields a, b and members a, x, b, a, passed ends at 2.
        if (positions_[field] != absent) ++passed;
        positions_[field] = uint32_t(m);
        expected = field + 1;
    }
    // Without strays or repeats the second pass is spared. It cannot be merged into the first,
    // because only the end of that pass shows which occurrence won.
    if (passed == 0) return;
    for (size_t m = 0; m < count; ++m) {
        const size_t field = dictionary_.fieldOf(m, keys, 0);
        if (field == keys.size() || positions_[field] != uint32_t(m)) dictionary_.valueAt(m).skip();
    }
}

PlistCase readPlistCase(const PlistNode& node, const CodingPath& path, std::string_view typeName,
                        std::span<const std::string_view> caseNames) {
    // Each case owns one bit of seen, and shifting a 64-bit value by 64 or more is undefined.
    assert(caseNames.size() <= 64);
    if (node.kind() != WireValue::Kind::object) throwTypeMismatch(path, typeName, node);
    uint64_t seen = 0;
    size_t index = 0, position = 0;
    for (size_t m = 0; m < node.count(); ++m) {
        const size_t i = node.fieldOf(m, caseNames, 0);
        // Unknown keys are not counted, so they may stand beside the case key.
        if (i == caseNames.size()) continue;
        seen |= uint64_t(1) << i;
        index = i;
        position = m;
    }
    // A case key given twice is one key, read at its last occurrence; two case keys are too many.
    if (std::popcount(seen) != 1)
        throwWireError(WireError::Case::typeMismatch, path, "Invalid number of keys found, expected one.",
                       std::string(typeName));
    // With one case seen, position is its last occurrence, so this loop covers unknown keys and
    // earlier repeats alike.
    for (size_t m = 0; m < node.count(); ++m)
        if (m != position) node.valueAt(m).skip();
    PlistNode payload = node.valueAt(position);
    // The path is extended by the case name, so a payload that is not a dictionary is reported at
    // the case and not at its parent.
    plistDictionary(payload, path.key(caseNames[index]));
    return {index, payload};
}

}  // namespace pinloom

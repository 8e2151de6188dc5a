/*
 * Turns auxiliary-code entries into two binary tables. The index build merges entries with equal
 * keys in an ordered map, numbers the distinct component sets, sorts the entries of each slot, and
 * lays out bucket offsets, entries and component sets behind a header that is put together last.
 * Ordered containers and full tie-breaks keep its bytes independent of input order. AuxIndexReader
 * relies on this exact layout, so a change to it needs the matching change there. The character
 * table is made separately, by picking one best code per character.
 */
#include "PinloomCore/dict/AuxIndexBuilder.h"

#include "PinloomCore/dict/AuxComponentLabels.h"
#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/CharAuxLookup.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <tuple>

namespace pinloom {

namespace AuxIndexBuilder {

namespace {

// Set numbers are 16-bit and 0 means no components, which leaves 1 to 65535.
constexpr int64_t kMaxComponentSets = 65535;
constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// Entries with the same key are one file entry: they merge instead of competing.
struct DedupKey {
    int64_t slot = 0;
    uint32_t unicode = 0;
    uint8_t aux2 = 0;
    auto operator<=>(const DedupKey&) const = default;
};

struct Merged {
    uint8_t freq = 0;
    std::set<std::string> components;
};

[[noreturn]] void fail(std::string message) {
    throw BinaryFormatError(BinaryFormatError::invalidInput{std::move(message)});
}

bool isLowercaseLetter(uint8_t byte) { return byte >= 'a' && byte <= 'z'; }

// Runs before the slot is computed, since `aux1 - 'a'` stays within 0 to 25 only for a lowercase
// letter. An empty label or one holding a NUL is refused because the labels of a set are stored
// joined by NULs and could not be split again.
void validate(const AuxInputEntry& entry, uint16_t syllableCount) {
    if (entry.syllableID >= syllableCount) fail("Aux SyllableID " + std::to_string(entry.syllableID) + " out of range");
    if (!isLowercaseLetter(entry.aux1)) fail("Aux1 must be lowercase ASCII a-z, got " + std::to_string(entry.aux1));
    if (entry.aux2 != 0 && !isLowercaseLetter(entry.aux2))
        fail("Aux2 must be 0 or lowercase ASCII a-z, got " + std::to_string(entry.aux2));
    for (const auto& label : entry.components) {
        if (label.empty() || label.find('\0') != std::string::npos)
            fail("Auxiliary component labels must be nonempty and cannot contain NULs");
    }
    // The reader refuses a component table that is not UTF-8, so such a label cannot be stored.
    for (const auto& label : entry.components) {
        if (!unicode::isWellFormedUTF8(label)) fail("Auxiliary component labels must be valid UTF-8");
    }
}

}  // namespace

AuxBuildResult build(const std::vector<AuxInputEntry>& entries, uint16_t syllableCount) {
    const int64_t slotCount = int64_t(syllableCount) * 26;

    std::map<DedupKey, Merged> merged;
    for (const auto& entry : entries) {
        validate(entry, syllableCount);
        // The slot is the syllable times 26 plus the first key's place in the alphabet: syllable 3
        // with 'c' is 3 * 26 + 2 = 80.
        DedupKey key{int64_t(entry.syllableID) * 26 + (entry.aux1 - 'a'), entry.unicode, entry.aux2};
        auto [it, inserted] = merged.try_emplace(key, Merged{entry.unigramFreq, entry.components});
        if (!inserted) {
            // Maximum and union give the same result in whatever order duplicates come:
            // frequencies 10 and 30 leave 30.
            it->second.freq = std::max(it->second.freq, entry.unigramFreq);
            it->second.components.insert(entry.components.begin(), entry.components.end());
        }
    }

    // Component sets, numbered from 1 in the order of their sorted label lists. Labels compare by
    // their composed forms (computed once per label), then by their bytes so distinct labels never tie.
    std::set<std::set<std::string>> distinctSets;
    std::map<std::string, std::string> keyOfLabel;
    for (const auto& [key, value] : merged) {
        if (value.components.empty()) continue;
        distinctSets.insert(value.components);
        for (const auto& label : value.components) {
            if (!keyOfLabel.contains(label)) keyOfLabel.emplace(label, auxlabels::orderKey(label));
        }
    }
    if (int64_t(distinctSets.size()) > kMaxComponentSets) fail("Too many auxiliary component sets");
    using OrderedLabel = std::pair<const std::string*, const std::string*>;  // order key, label
    auto labelLess = [](const OrderedLabel& a, const OrderedLabel& b) {
        return std::tie(*a.first, *a.second) < std::tie(*b.first, *b.second);
    };
    // The pairs point into `keyOfLabel` and `distinctSets`. Both are node-based and stay unchanged
    // from here on, so the pointers hold.
    std::vector<std::pair<std::vector<OrderedLabel>, const std::set<std::string>*>> ordered;
    ordered.reserve(distinctSets.size());
    for (const auto& set : distinctSets) {
        std::vector<OrderedLabel> labels;
        for (const auto& label : set) labels.emplace_back(&keyOfLabel.at(label), &label);
        std::sort(labels.begin(), labels.end(), labelLess);
        ordered.emplace_back(std::move(labels), &set);
    }
    // A list that is a prefix of another comes first, so {A} gets a lower number than {A, B}.
    std::sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(), labelLess);
    });
    std::vector<std::vector<std::string>> orderedSets;
    std::map<std::set<std::string>, uint16_t> setIDs;
    for (const auto& [labels, set] : ordered) {
        std::vector<std::string> names;
        for (const auto& label : labels) names.push_back(*label.second);
        orderedSets.push_back(std::move(names));
        // The size after the push is the number, so the first set is 1.
        setIDs.emplace(*set, uint16_t(orderedSets.size()));
    }

    std::vector<std::vector<AuxCharEntry>> buckets(static_cast<size_t>(slotCount));
    for (const auto& [key, value] : merged) {
        uint16_t setID = value.components.empty() ? 0 : setIDs.at(value.components);
        buckets[static_cast<size_t>(key.slot)].push_back(AuxCharEntry{key.unicode, key.aux2, value.freq, setID});
    }
    for (auto& bucket : buckets) {
        // Most frequent first. Within a slot no two entries share both character and second key,
        // so there are no ties for the unstable sort to settle at random. The reader's lookup()
        // depends on this order when it keeps the first entry of each character.
        std::sort(bucket.begin(), bucket.end(), [](const AuxCharEntry& a, const AuxCharEntry& b) {
            return std::tuple(-int(a.unigramFreq), a.unicode, a.aux2) <
                   std::tuple(-int(b.unigramFreq), b.unicode, b.aux2);
        });
    }

    if (merged.size() > kMaxU32) fail("Auxiliary index holds too many entries for the format");

    std::vector<uint8_t> body;
    int64_t nonEmptySlots = 0;
    uint32_t written = 0;
    // Each slot stores the index of its first entry, and one more value after the loop closes the
    // last slot. Slots of 2, 0 and 3 entries give 0, 2, 2, 5, so an empty slot shows as two equal
    // neighbours.
    for (const auto& bucket : buckets) {
        BinaryFormat::appendU32(body, written);
        if (!bucket.empty()) ++nonEmptySlots;
        written += static_cast<uint32_t>(bucket.size());
    }
    BinaryFormat::appendU32(body, written);
    BinaryFormat::appendPadding(body, BinaryFormat::sectionAlignment);

    // Stored offsets count from the start of the file, while `body` begins after the header.
    const uint64_t entriesOffset = body.size() + BinaryFormat::headerSize;
    body.reserve(body.size() + size_t(written) * AuxCharEntry::byteSize);
    for (const auto& bucket : buckets) {
        for (const auto& entry : bucket) entry.append(body);
    }
    BinaryFormat::appendPadding(body, BinaryFormat::sectionAlignment);

    // Stays 0, together with a count of 0, when no entry has components; the reader takes that
    // pair as no section.
    uint64_t componentSetsOffset = 0;
    if (!orderedSets.empty()) {
        componentSetsOffset = body.size() + BinaryFormat::headerSize;
        std::vector<std::string> joined;
        joined.reserve(orderedSets.size());
        for (const auto& labels : orderedSets) {
            std::string bytes;
            for (size_t i = 0; i < labels.size(); ++i) {
                if (i > 0) bytes.push_back('\0');
                bytes += labels[i];
            }
            joined.push_back(std::move(bytes));
        }
        // One offset per set and a closing one precede the label bytes. With the section at 1000
        // and two sets of 3 and 5 bytes, the table takes 12 bytes and holds 1012, 1015 and 1020.
        uint64_t position = componentSetsOffset + 4 * (uint64_t(orderedSets.size()) + 1);
        uint64_t end = position;
        for (const auto& bytes : joined) end += bytes.size();
        // Tested before the offsets are narrowed to 32 bits, where a larger value would wrap.
        if (end > kMaxU32) fail("Auxiliary component sets exceed the 4 GiB limit of the format");
        BinaryFormat::appendU32(body, static_cast<uint32_t>(position));
        for (const auto& bytes : joined) {
            position += bytes.size();
            BinaryFormat::appendU32(body, static_cast<uint32_t>(position));
        }
        for (const auto& bytes : joined) body.insert(body.end(), bytes.begin(), bytes.end());
        BinaryFormat::appendPadding(body, BinaryFormat::sectionAlignment);
    }
    if (body.size() + BinaryFormat::headerSize > kMaxU32) fail("Auxiliary index exceeds the 4 GiB limit of the format");

    // Covers the body alone, since the header holds the checksum itself.
    const uint32_t checksum = BinaryFormat::crc32(body);
    std::vector<uint8_t> file;
    file.reserve(BinaryFormat::headerSize + body.size());
    BinaryFormat::appendU32(file, BinaryFormat::auxMagic);
    BinaryFormat::appendU16(file, BinaryFormat::formatVersion);
    BinaryFormat::appendU16(file, syllableCount);
    BinaryFormat::appendU32(file, static_cast<uint32_t>(slotCount));
    BinaryFormat::appendU32(file, written);
    BinaryFormat::appendU32(file, BinaryFormat::headerSize);
    BinaryFormat::appendU32(file, static_cast<uint32_t>(entriesOffset));
    BinaryFormat::appendU32(file, checksum);
    BinaryFormat::appendU32(file, static_cast<uint32_t>(componentSetsOffset));
    BinaryFormat::appendU32(file, static_cast<uint32_t>(orderedSets.size()));
    // The fields so far fill 36 bytes, in the order and at the positions the reader's constructor
    // expects; the rest of the header is zero.
    file.resize(BinaryFormat::headerSize, 0);
    file.insert(file.end(), body.begin(), body.end());

    AuxBuildStats stats{syllableCount, slotCount, nonEmptySlots, int64_t(written), int64_t(file.size()), checksum};
    return {std::move(file), stats};
}

CharacterLookupBuildResult buildCharacterLookup(const std::vector<AuxInputEntry>& entries) {
    // The first rule that separates two codes of one character decides; on a full tie the first stays.
    auto disfavoured = [](uint8_t key) { return key == 'c' || key == 's' || key == 'z'; };
    // Frequency decides first, then having a second key, then a first key other than c, s or z,
    // then alphabetical order. At equal frequency, 'c' with 'a' beats a lone 'i' but loses to 'i'
    // with 'a'. A full tie means equal keys, so the written bytes are the same whichever stays.
    auto better = [&](const AuxInputEntry& candidate, const AuxInputEntry& chosen) {
        if (candidate.unigramFreq != chosen.unigramFreq) return candidate.unigramFreq > chosen.unigramFreq;
        if ((candidate.aux2 != 0) != (chosen.aux2 != 0)) return candidate.aux2 != 0;
        if (disfavoured(candidate.aux1) != disfavoured(chosen.aux1)) return !disfavoured(candidate.aux1);
        return std::pair(candidate.aux1, candidate.aux2) < std::pair(chosen.aux1, chosen.aux2);
    };

    std::vector<const AuxInputEntry*> chosen(CharAuxLookup::byteCount / 2, nullptr);
    for (const auto& entry : entries) {
        if (entry.unicode < CharAuxLookup::firstScalar || entry.unicode > CharAuxLookup::lastScalar) continue;
        auto& slot = chosen[entry.unicode - CharAuxLookup::firstScalar];
        if (slot == nullptr || better(entry, *slot)) slot = &entry;
    }

    CharacterLookupBuildResult result;
    result.data.assign(CharAuxLookup::byteCount, 0);
    for (size_t i = 0; i < chosen.size(); ++i) {
        // A character without a code keeps two zero bytes.
        if (chosen[i] == nullptr) continue;
        result.data[i * 2] = chosen[i]->aux1;
        result.data[i * 2 + 1] = chosen[i]->aux2;
        ++result.entryCount;
    }
    return result;
}

}  // namespace AuxIndexBuilder

}  // namespace pinloom

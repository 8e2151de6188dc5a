#include "PinloomCore/wire/PlistScan.h"

#include <atomic>

#include "PinloomCore/wire/PlistTrailer.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// Lists with more objects than this are left to the general reader, which needs less memory per object.
constexpr uint64_t maximumScannedObjects = 1u << 20;

// Per-object states kept from one list to the next on a thread, up to this many objects.
constexpr size_t keptStates = 1u << 16;

}  // namespace

PlistFieldKeys::PlistFieldKeys(std::span<const std::string_view> keys) : keys_(keys) {
    static std::atomic<uint16_t> tables{0};
    const uint16_t tag = ++tables;
    tag_ = tag <= 0xFF && keys.size() <= 0xFF ? tag : 0;
}

size_t PlistFieldKeys::find(std::string_view text) const {
    for (size_t k = 0; k < keys_.size(); ++k)
        if (keys_[k] == text) return k;
    return keys_.size();
}

void BinaryPlistScanner::miss() { throw Miss{}; }

BinaryPlistScanner::BinaryPlistScanner(std::string_view bytes, const WireLimits& limits)
    : data_(reinterpret_cast<const uint8_t*>(bytes.data())), limits_(limits) {
    if (bytes.size() > limits.maxBytes || bytes.size() > std::numeric_limits<uint32_t>::max()) miss();
    if (!bytes.starts_with("bplist00") || bytes.size() < 8 + 32) miss();
    const auto trailer = readBinaryPlistTrailer(data_, bytes.size());
    if (!trailer || trailer->objectCount > maximumScannedObjects) miss();
    offsetSize_ = trailer->offsetSize;
    refSize_ = trailer->refSize;
    objectCount_ = trailer->objectCount;
    tableOffset_ = trailer->tableOffset;
    top_ = uint32_t(trailer->top);
    refLog_ = uint8_t(refSize_ == 1 ? 0 : refSize_ == 2 ? 1 : refSize_ == 4 ? 2 : 3);
    refShift_ = uint8_t(64 - 8 * refSize_);
    offsetShift_ = uint8_t(64 - 8 * offsetSize_);
    offsets_ = data_ + tableOffset_;
    SpareStates& spare = spareStates();
    states_.swap(spare.states);
    list_ = uint16_t(spare.lastList + 1);
    if (list_ == 0) {
        // Once in 65,535 lists the numbers come round again: the kept states are wiped.
        std::fill(states_.begin(), states_.end(), ObjectState{});
        list_ = 1;
    }
    if (states_.size() < objectCount_) states_.resize(size_t(objectCount_));
}

BinaryPlistScanner::~BinaryPlistScanner() {
    SpareStates& spare = spareStates();
    spare.lastList = list_;
    if (states_.capacity() <= keptStates) spare.states.swap(states_);
}

BinaryPlistScanner::SpareStates& BinaryPlistScanner::spareStates() {
    static thread_local SpareStates spare;
    return spare;
}

double BinaryPlistScanner::otherReal(const Value& v) const {
    const uint8_t marker = data_[v.offset];
    if ((marker >> 4) == 0x1) return double(integer(v));
    if (marker != 0x22 && marker != 0x23) miss();
    const uint8_t* p = data_ + v.offset + 1;
    if (marker == 0x22) {
        if (available(v.offset + 1) < 4) miss();
        const uint32_t bits = uint32_t(bigEndian(p, 4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return double(f);
    }
    if (available(v.offset + 1) < 8) miss();
    const uint64_t bits = bigEndian(p, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

uint64_t BinaryPlistScanner::longCount(uint64_t& position) const {
    if (available(position) < 1) miss();
    const uint8_t marker = data_[position];
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) miss();
    const size_t width = size_t(1) << (marker & 0x0F);
    if (available(position + 1) < width) miss();
    const uint64_t count = bigEndian(data_ + position + 1, width);
    position += 1 + width;
    return count;
}

void BinaryPlistScanner::checkBytes(uint32_t object, const char* text, size_t count) {
    // Eight bytes at a time: none at or above 0x80 and none zero is ASCII without U+0000.
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    size_t i = 0;
    bool plain = true;
    for (; plain && i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        plain = (word & highs) == 0 && ((word - ones) & ~word & highs) == 0;
    }
    for (; plain && i < count; ++i) plain = text[i] != 0 && uint8_t(text[i]) < 0x80;
    if (!plain) {
        // Bytes taken as UTF-8, as the general reader takes them.
        if (std::memchr(text, 0, count) || !unicode::isWellFormedUTF8({text, count})) miss();
    }
    stateOf(object).checked = 1;
}

namespace {

// Big-endian UTF-16 as UTF-8 into `o`, which has room for three bytes a unit; misses for U+0000 and
// a lone surrogate. Returns the end of what was written.
[[gnu::always_inline]] inline char* utf8FromUTF16(const uint8_t* p, uint64_t count, char* o) {
    const uint8_t* const end = p + 2 * count;
    while (p != end) {
        char32_t scalar = char32_t(p[0] << 8 | p[1]);
        p += 2;
        // Ideographs first: three bytes from U+0800 up, surrogates apart.
        if (scalar >= 0x800 && uint16_t(scalar - 0xD800) >= 0x800) {
            o[0] = char(0xE0 | (scalar >> 12));
            o[1] = char(0x80 | ((scalar >> 6) & 0x3F));
            o[2] = char(0x80 | (scalar & 0x3F));
            o += 3;
            continue;
        }
        if (scalar < 0x80) {
            if (scalar == 0) BinaryPlistScanner::miss();
            *o++ = char(scalar);
        } else if (scalar < 0x800) {
            *o++ = char(0xC0 | (scalar >> 6));
            *o++ = char(0x80 | (scalar & 0x3F));
        } else {
            // A high surrogate and a low one make one scalar; either alone is refused.
            if (scalar > 0xDBFF || p == end) BinaryPlistScanner::miss();
            const char32_t low = char32_t(p[0] << 8 | p[1]);
            if (low < 0xDC00 || low > 0xDFFF) BinaryPlistScanner::miss();
            p += 2;
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
            *o++ = char(0xF0 | (scalar >> 18));
            *o++ = char(0x80 | ((scalar >> 12) & 0x3F));
            *o++ = char(0x80 | ((scalar >> 6) & 0x3F));
            *o++ = char(0x80 | (scalar & 0x3F));
        }
    }
    return o;
}

}  // namespace

void BinaryPlistScanner::utf16String(const Value& v, std::string& out) const {
    const uint8_t marker = data_[v.offset];
    uint64_t position = v.offset + 1;
    const uint64_t count = (marker & 0x0F) == 0x0F ? longCount(position) : (marker & 0x0F);
    if (available(position) / 2 < count) miss();
    const uint8_t* p = data_ + position;
    // Candidate texts are a few characters: converted on the stack and copied once.
    char buffer[384];
    if (count * 3 <= sizeof buffer) {
        replace(out, buffer, size_t(utf8FromUTF16(p, count, buffer) - buffer));
        return;
    }
    out.resize(size_t(count) * 3);
    out.resize(size_t(utf8FromUTF16(p, count, out.data()) - out.data()));
}

size_t BinaryPlistScanner::matchKey(uint32_t object, uint32_t depth, const PlistFieldKeys& keys) {
    const Value key = reach(object, depth);
    const uint8_t marker = data_[key.offset];
    size_t field = keys.keys().size();
    if ((marker >> 4) == 0x5) {
        uint64_t position = key.offset + 1;
        const uint64_t count = (marker & 0x0F) == 0x0F ? longCount(position) : (marker & 0x0F);
        if (available(position) < count) miss();
        const auto* text = reinterpret_cast<const char*>(data_ + position);
        if (!checked(object)) checkBytes(object, text, size_t(count));
        field = keys.find({text, size_t(count)});
    } else if ((marker >> 4) == 0x6) {
        std::string text;
        utf16String(key, text);
        field = keys.find(text);
    }
    if (field >= keys.keys().size()) miss();
    if (keys.tag() != 0) {
        ObjectState& memo = stateOf(object);
        memo.second = memo.first;
        memo.first = uint16_t(keys.tag() << 8 | field);
    }
    return field;
}

}  // namespace pinloom

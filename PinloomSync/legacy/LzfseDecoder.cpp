/*
 * Decompresses an LZFSE stream, a chain of blocks that each open with a four-byte magic, until the
 * end block. Raw blocks are copied, LZVN blocks are run opcode by opcode, and FSE blocks have
 * their literals decoded first and then their literal-match-distance triples. The blocks append to
 * one shared Output, which enforces the capacity and lets a match reach back into earlier blocks.
 * Damage that is detected ends in an LzfseError, and no partial output is returned.
 */
#include "PinloomSync/legacy/LzfseDecoder.h"

#include <array>
#include <bit>
#include <string>

namespace pinloom::legacy {

namespace {

// The magics are the four characters as le32 reads them, the first in the lowest byte: 62 76 78 24
// is "bvx$".
constexpr uint32_t kEndMagic = 0x24787662;  // "bvx$"
constexpr uint32_t kRawMagic = 0x2d787662;  // "bvx-"
constexpr uint32_t kV1Magic = 0x31787662;  // "bvx1": FSE-coded, plain frequency tables
constexpr uint32_t kV2Magic = 0x32787662;  // "bvx2": FSE-coded, packed frequency tables
constexpr uint32_t kLzvnMagic = 0x6e787662;  // "bvxn"

constexpr int kLSymbols = 20, kMSymbols = 20, kDSymbols = 64, kLiteralSymbols = 256;
constexpr int kLStates = 64, kMStates = 64, kDStates = 256, kLiteralStates = 1024;
constexpr uint32_t kMatchesPerBlock = 10000;
constexpr uint32_t kLiteralsPerBlock = 4 * kMatchesPerBlock;
// 50 bytes of fields and 360 frequencies of two bytes make 770; two bytes of padding complete it.
constexpr size_t kV1HeaderSize = 772;  // the plain header as stored, padding included
constexpr size_t kV2FixedHeaderSize = 32;

// A value is its symbol's base plus that many extra bits. Symbol 17 has base 20 and 3 bits and so
// covers 20 to 27; symbol 18 goes on at 28. The M and D tables work the same way.
constexpr std::array<uint8_t, kLSymbols> kLExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<int32_t, kLSymbols> kLBase{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr std::array<uint8_t, kMSymbols> kMExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<int32_t, kMSymbols> kMBase{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
constexpr std::array<uint8_t, kDSymbols> kDExtraBits{0,  0,  0,  0,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,
                                                     4,  4,  4,  4,  5,  5,  5,  5,  6,  6,  6,  6,  7,  7,  7,  7,
                                                     8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 11, 11, 11, 11,
                                                     12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15};
constexpr std::array<int32_t, kDSymbols> kDBase{
    0,     1,     2,     3,     4,     6,     8,     10,     12,     16,     20,     24,    28,
    36,    44,    52,    60,    76,    92,    108,   124,    156,    188,    220,    252,   316,
    380,   444,   508,   636,   764,   892,   1020,  1276,   1532,   1788,   2044,   2556,  3068,
    3580,  4092,  5116,  6140,  7164,  8188,  10236, 12284,  14332,  16380,  20476,  24572, 28668,
    32764, 40956, 49148, 57340, 65532, 81916, 98300, 114684, 131068, 163836, 196604, 229372};

[[noreturn]] void fail(const std::string& what) { throw LzfseError(what); }

uint32_t le32(std::span<const uint8_t> s, size_t at) {
    // `at > s.size()` is tested first because the subtraction would wrap otherwise.
    if (at > s.size() || s.size() - at < 4) fail("the stream ends inside a block header");
    return uint32_t(s[at]) | uint32_t(s[at + 1]) << 8 | uint32_t(s[at + 2]) << 16 | uint32_t(s[at + 3]) << 24;
}

uint16_t le16(std::span<const uint8_t> s, size_t at) {
    if (at > s.size() || s.size() - at < 2) fail("the stream ends inside a block header");
    return uint16_t(s[at] | s[at + 1] << 8);
}

uint64_t le64(std::span<const uint8_t> s, size_t at) { return uint64_t(le32(s, at)) | uint64_t(le32(s, at + 4)) << 32; }

uint64_t field(uint64_t v, int offset, int bits) { return (v >> offset) & ((uint64_t(1) << bits) - 1); }

// Shifting a 64-bit value by 64 is undefined, hence the separate case.
uint64_t lowBits(uint64_t v, int n) { return n >= 64 ? v : v & ((uint64_t(1) << n) - 1); }

// The decoded output; every write checks the capacity.
class Output {
public:
    // Reserves at most 1 MiB, so a large capacity costs memory only as data really arrives.
    explicit Output(size_t capacity) : capacity_(capacity) { bytes_.reserve(std::min<size_t>(capacity, 1 << 20)); }
    size_t size() const { return bytes_.size(); }
    void append(std::span<const uint8_t> data) {
        room(data.size());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    // Copies `length` bytes from `distance` back, byte by byte so an overlapping copy repeats.
    void copyMatch(size_t distance, size_t length) {
        if (length == 0) return;
        if (distance == 0 || distance > bytes_.size()) fail("a match reaches before the start of the output");
        room(length);
        size_t from = bytes_.size() - distance;
        // With "ab" written, distance 2 and length 5 append "ababa". Indexing afresh each time
        // matters, since push_back may move the buffer.
        for (size_t i = 0; i < length; ++i) bytes_.push_back(bytes_[from + i]);
    }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    void room(size_t n) {
        // The size never exceeds the capacity, so the subtraction cannot wrap; adding `n` to the
        // size instead could overflow.
        if (n > capacity_ - bytes_.size()) fail("the stream holds more bytes than expected");
    }
    size_t capacity_;
    std::vector<uint8_t> bytes_;
};

// ---- LZVN blocks ---------------------------------------------------------------------------------

void decodeLzvn(std::span<const uint8_t> p, uint32_t rawBytes, Output& out) {
    // `out` may already hold earlier blocks, so this block's own length is counted from here.
    const size_t start = out.size();
    size_t pos = 0;
    size_t d = 0;  // the previous distance; none at the start of a block
    for (;;) {
        if (pos >= p.size()) fail("an LZVN block ends without its end mark");
        const uint8_t op = p[pos];
        size_t opLength = 1, literals = 0, match = 0;
        bool hasMatch = true;
        // An opcode's bytes, its literal and at least the next opcode must lie inside the block.
        auto need = [&](size_t n) {
            if (p.size() - pos <= n) fail("an LZVN block is truncated");
        };
        if (op == 0x06) {
            // The end mark takes eight bytes in all, and the check after the loop demands that the
            // block stops right behind them.
            if (p.size() - pos < 8) fail("an LZVN block is truncated");
            pos += 8;
            break;
        }
        if (op == 0x0e || op == 0x16) {
            need(1);
            pos += 1;
            continue;
        }
        if ((op >= 0x70 && op <= 0x7f) || (op >= 0xd0 && op <= 0xdf) || op == 0x1e || op == 0x26 || op == 0x2e ||
            op == 0x36 || op == 0x3e)
            fail("an LZVN block holds an undefined opcode");
        if (op == 0xe0) {
            need(2);
            // The long form continues where the short one stops: 0xe1 to 0xef carry 1 to 15
            // literals, this one 16 to 271. The two match-only forms below divide the lengths
            // likewise and reuse the previous distance.
            literals = p[pos + 1] + 16u;
            opLength = 2;
            hasMatch = false;
        } else if (op > 0xe0 && op <= 0xef) {
            literals = op & 0x0f;
            hasMatch = false;
        } else if (op == 0xf0) {
            need(2);
            match = p[pos + 1] + 16u;
            opLength = 2;
        } else if (op > 0xf0) {
            match = op & 0x0f;
        } else if (op >= 0xa0 && op <= 0xbf) {
            // This range must be tested before the low three bits are, since 0xa7 also ends in 7.
            // For A9 16 00 the literal count is 1, the 16-bit value is 22, the match length is (1
            // << 2 | 2) + 3 = 9 and the distance is 22 >> 2 = 5.
            need(3);
            literals = (op >> 3) & 3;
            const uint32_t bytes = p[pos + 1] | uint32_t(p[pos + 2]) << 8;
            match = (((op & 7u) << 2) | (bytes & 3u)) + 3;
            d = bytes >> 2;
            opLength = 3;
        } else if ((op & 7) == 7) {
            need(3);
            literals = op >> 6;
            match = ((op >> 3) & 7u) + 3;
            d = p[pos + 1] | size_t(p[pos + 2]) << 8;
            opLength = 3;
        } else if ((op & 7) == 6) {
            // Leaves `d` alone, so the match repeats the previous distance: 0x46 is one literal
            // and a match of 3. At the start of a block `d` is 0, which copyMatch refuses.
            literals = op >> 6;
            match = ((op >> 3) & 7u) + 3;
        } else {
            need(2);
            literals = op >> 6;
            match = ((op >> 3) & 7u) + 3;
            // Three bits of the opcode are the high part of the distance: 4A 10 is one literal, a
            // match of 4 and distance 2 * 256 + 16 = 528.
            d = size_t(op & 7) << 8 | p[pos + 1];
            opLength = 2;
        }
        need(opLength + literals);
        pos += opLength;
        // Literals go out before the match, which may copy the very bytes just written.
        out.append(p.subspan(pos, literals));
        pos += literals;
        if (hasMatch) out.copyMatch(d, match);
        // Checked after every opcode so that an overlong block stops early; too few bytes can only
        // be known after the end mark.
        if (out.size() - start > rawBytes) fail("an LZVN block holds more bytes than its header says");
    }
    if (pos != p.size()) fail("an LZVN block has bytes after its end mark");
    if (out.size() - start != rawBytes) fail("an LZVN block holds fewer bytes than its header says");
}

// ---- FSE-coded blocks -----------------------------------------------------------------------------

struct BlockHeader {
    // Both stored header forms are unpacked into this one, so the block decoder need not know
    // which it was.
    uint32_t literalCount = 0, matchCount = 0, literalPayload = 0, lmdPayload = 0;
    int32_t literalBits = 0, lmdBits = 0;
    std::array<uint16_t, 4> literalState{};
    uint16_t lState = 0, mState = 0, dState = 0;
    // L, M, D and literal frequencies, in that order.
    std::array<uint16_t, kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols> freq{};
};

// One frequency of the packed tables from the low bits of `bits`, and how many bits it took.
std::pair<uint16_t, int> packedFrequency(uint32_t bits) {
    // A prefix code looked up by its low five bits, although a code may be as short as two. The -1
    // values mark the two long forms, whose value comes from further bits: 8 to 23 in 8 bits and
    // 24 to 1047 in 14. For the byte 0x37 the index is 23, the length 8 and the value 8 + 3 = 11.
    static constexpr int8_t nbits[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                         2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
    static constexpr int8_t values[32] = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                          0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
    const uint32_t b = bits & 31;
    const int n = nbits[b];
    if (n == 8) return {uint16_t(8 + ((bits >> 4) & 0xf)), n};
    if (n == 14) return {uint16_t(24 + ((bits >> 4) & 0x3ff)), n};
    return {uint16_t(values[b]), n};
}

BlockHeader readV1Header(std::span<const uint8_t> s, size_t at) {
    if (s.size() - at < kV1HeaderSize) fail("the stream ends inside a block header");
    BlockHeader h;
    h.literalCount = le32(s, at + 12);
    h.matchCount = le32(s, at + 16);
    h.literalPayload = le32(s, at + 20);
    h.lmdPayload = le32(s, at + 24);
    // Kept signed, as the stored count is zero or negative; BackwardBits checks its range.
    h.literalBits = int32_t(le32(s, at + 28));
    for (int i = 0; i < 4; ++i) h.literalState[i] = le16(s, at + 32 + 2 * i);
    h.lmdBits = int32_t(le32(s, at + 40));
    h.lState = le16(s, at + 44);
    h.mState = le16(s, at + 46);
    h.dState = le16(s, at + 48);
    for (size_t i = 0; i < h.freq.size(); ++i) h.freq[i] = le16(s, at + 50 + 2 * i);
    return h;
}

// The packed header; `size` receives its stored length.
BlockHeader readV2Header(std::span<const uint8_t> s, size_t at, size_t& size) {
    if (s.size() - at < kV2FixedHeaderSize) fail("the stream ends inside a block header");
    const uint64_t v0 = le64(s, at + 8), v1 = le64(s, at + 16), v2 = le64(s, at + 24);
    BlockHeader h;
    h.literalCount = uint32_t(field(v0, 0, 20));
    h.literalPayload = uint32_t(field(v0, 20, 20));
    h.matchCount = uint32_t(field(v0, 40, 20));
    // The three bits hold the count plus 7, so a stored 4 means -3.
    h.literalBits = int32_t(field(v0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i) h.literalState[i] = uint16_t(field(v1, 10 * i, 10));
    h.lmdPayload = uint32_t(field(v1, 40, 20));
    h.lmdBits = int32_t(field(v1, 60, 3)) - 7;
    size = size_t(field(v2, 0, 32));
    h.lState = uint16_t(field(v2, 32, 10));
    h.mState = uint16_t(field(v2, 42, 10));
    h.dState = uint16_t(field(v2, 52, 10));
    // The stored size includes the 32 fixed bytes; whatever follows them is the packed tables.
    if (size < kV2FixedHeaderSize || size > s.size() - at) fail("a block header is truncated");

    size_t pos = at + kV2FixedHeaderSize;
    const size_t end = at + size;
    // All frequencies stay zero then, which leaves no usable state, so such a block can decode
    // only without literals and matches.
    if (pos == end) return h;  // the tables were left out
    uint32_t accum = 0;
    int accumBits = 0;
    for (auto& f : h.freq) {
        // Keeps at least 25 bits ready while bytes remain, enough for the longest code of 14.
        while (pos < end && accumBits + 8 <= 32) {
            accum |= uint32_t(s[pos++]) << accumBits;
            accumBits += 8;
        }
        auto [value, n] = packedFrequency(accum);
        // Past the last byte the missing bits read as zeros, so a code may seem longer than the
        // bits really left.
        if (n > accumBits) fail("a block's frequency tables are truncated");
        f = value;
        accum >>= n;
        accumBits -= n;
    }
    // Less than one byte of padding may remain, and every table byte must have been taken in.
    if (accumBits >= 8 || pos != end) fail("a block's frequency tables do not fill its header");
    return h;
}

// A bit stream read backwards from the end of its bytes, as the encoder wrote it forwards.
class BackwardBits {
public:
    // `end` is one past the stream's last byte; reads never go below `floor`; `bits` is the count of
    // unused bits the encoder left in its last word (-7 to 0).
    BackwardBits(std::span<const uint8_t> s, size_t floor, size_t end, int32_t bits) : s_(s), floor_(floor) {
        if (bits < -7 || bits > 0) fail("a block's bit count is out of range");
        // With unused bits the first word is eight bytes, of which 64 + bits count (-3 gives 61);
        // with none it is seven bytes and 56 bits.
        const size_t take = bits != 0 ? 8 : 7;
        if (end > s.size() || end < floor || end - floor < take) fail("a bit stream is shorter than its first word");
        pos_ = end - take;
        for (size_t i = 0; i < take; ++i) accum_ |= uint64_t(s[pos_ + i]) << (8 * i);
        accumBits_ = bits + (bits != 0 ? 64 : 56);
        // Bits above accumBits_ must be zero: pull returns everything above its cut, so a stray
        // bit there would corrupt the first value.
        if (accumBits_ < 64 && (accum_ >> accumBits_) != 0) fail("a bit stream does not start as its encoder ends");
    }
    // Tops the accumulator up to at least 56 bits.
    void refill() {
        // Whole bytes only, up to 63 bits: with 41 bits left, 22 rounds down to 16, so two bytes
        // come in and 57 bits are held.
        const int nbits = (63 - accumBits_) & ~7;
        const size_t nbytes = size_t(nbits) / 8;
        if (pos_ - floor_ < nbytes) fail("a bit stream reads past its start");
        if (nbytes == 0) return;
        pos_ -= nbytes;
        uint64_t incoming = 0;
        for (size_t i = 0; i < nbytes; ++i) incoming |= uint64_t(s_[pos_ + i]) << (8 * i);
        // The new bytes lie earlier in the stream and are read later, so they go in below the bits
        // still held.
        accum_ = (accum_ << nbits) | incoming;
        accumBits_ += nbits;
    }
    // Takes the top `n` bits, the ones written last. Zero bits give 0, which symbols that fill
    // their whole table rely on.
    uint64_t pull(int n) {
        if (n > accumBits_) fail("a bit stream runs dry");
        accumBits_ -= n;
        const uint64_t result = accum_ >> accumBits_;
        accum_ = lowBits(accum_, accumBits_);
        return result;
    }

private:
    std::span<const uint8_t> s_;
    size_t floor_;
    size_t pos_ = 0;
    uint64_t accum_ = 0;
    int accumBits_ = 0;
};

// One state of the literal coder: it yields `symbol`, and the next state is `delta` plus `k` bits
// from the stream.
struct SymbolEntry {
    int k = 0;
    uint8_t symbol = 0;
    int delta = 0;
};

// As SymbolEntry, but the bits for the next state and the value's extra bits are pulled together,
// totalBits in all, with the value in the low valueBits.
struct ValueEntry {
    int totalBits = 0;
    int valueBits = 0;
    int delta = 0;
    int32_t base = 0;
};

// Fills one table entry per state of every symbol, in symbol order; returns how many states have an
// entry (a state beyond them is damage).
template <typename Fill>
size_t buildTable(int states, std::span<const uint16_t> freq, Fill fill) {
    // Gives each symbol as many states as its frequency, and sizes their bit counts so that their
    // next states cover the whole table once. With 64 states and a frequency of 3, k is 5 and j0
    // is 1: the first state reads 5 bits and leads to 32-63, the other two read 4 bits and lead to
    // 0-15 and 16-31. The number of states must be a power of two.
    const int stateClz = std::countl_zero(uint32_t(states));
    size_t filled = 0;
    for (size_t symbol = 0; symbol < freq.size(); ++symbol) {
        const int f = freq[symbol];
        if (f == 0) continue;
        // Tested before filling, as `fill` writes to the table at `filled` without a check of its
        // own.
        if (filled + size_t(f) > size_t(states)) fail("a block's frequencies exceed its states");
        const int k = std::countl_zero(uint32_t(f)) - stateClz;
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j) {
            if (j < j0) fill(filled++, symbol, k, ((f + j) << k) - states);
            else fill(filled++, symbol, k - 1, (j - j0) << (k - 1));
        }
    }
    return filled;
}

struct ValueTable {
    std::vector<ValueEntry> entries;
    size_t filled = 0;
    ValueTable(int states, std::span<const uint16_t> freq, std::span<const uint8_t> extra,
               std::span<const int32_t> base)
        : entries(size_t(states)) {
        filled = buildTable(states, freq, [&](size_t i, size_t symbol, int k, int delta) {
            entries[i] = {k + extra[symbol], extra[symbol], delta, base[symbol]};
        });
    }
    int32_t decode(int& state, BackwardBits& in) const {
        // The frequencies may add up to less than the table size, and the entries beyond them are
        // blank.
        if (state < 0 || size_t(state) >= filled) fail("a block's coder reaches an unused state");
        const ValueEntry& e = entries[size_t(state)];
        const uint64_t bits = in.pull(e.totalBits);
        // High bits move the state and low bits complete the value. With base 20, 3 value bits and
        // 5 bits 10110 pulled, the state becomes delta + 2 and the value 20 + 6 = 26.
        state = e.delta + int(bits >> e.valueBits);
        return e.base + int32_t(lowBits(bits, e.valueBits));
    }
};

void decodeFseBlock(std::span<const uint8_t> s, size_t at, size_t headerSize, const BlockHeader& h, Output& out) {
    // These limits also bound the literal buffer allocated below, before anything is decoded.
    if (h.literalCount > kLiteralsPerBlock || h.matchCount > kMatchesPerBlock)
        fail("a block holds more literals or matches than a block may");
    for (auto state : h.literalState)
        if (state >= kLiteralStates) fail("a block's start state is out of range");
    if (h.lState >= kLStates || h.mState >= kMStates || h.dState >= kDStates)
        fail("a block's start state is out of range");
    const size_t payloadStart = at + headerSize;
    // Added in 64 bits, since two large 32-bit sizes would wrap and pass.
    if (uint64_t(h.literalPayload) + h.lmdPayload > s.size() - payloadStart) fail("a block's payload is truncated");

    const std::span<const uint16_t> freq(h.freq);
    const auto lFreq = freq.subspan(0, kLSymbols);
    const auto mFreq = freq.subspan(kLSymbols, kMSymbols);
    const auto dFreq = freq.subspan(kLSymbols + kMSymbols, kDSymbols);
    const auto literalFreq = freq.subspan(kLSymbols + kMSymbols + kDSymbols, kLiteralSymbols);

    std::vector<SymbolEntry> literalTable(kLiteralStates);
    const size_t literalFilled =
        buildTable(kLiteralStates, literalFreq, [&](size_t i, size_t symbol, int k, int delta) {
            literalTable[i] = {k, uint8_t(symbol), delta};
        });
    const ValueTable lTable(kLStates, lFreq, kLExtraBits, kLBase);
    const ValueTable mTable(kMStates, mFreq, kMExtraBits, kMBase);
    const ValueTable dTable(kDStates, dFreq, kDExtraBits, kDBase);

    // The literals come in groups of four from four interleaved coders.
    const size_t literalEnd = payloadStart + h.literalPayload;
    // Rounded up to whole groups: 10 literals are decoded as 12.
    std::vector<uint8_t> literals((h.literalCount + 3) / 4 * 4);
    {
        // The floor is 0 and not payloadStart because refill loads bytes ahead of need and, near
        // the end of the literals, may take in some that lie before the payload.
        BackwardBits in(s, 0, literalEnd, h.literalBits);
        std::array<int, 4> state{h.literalState[0], h.literalState[1], h.literalState[2], h.literalState[3]};
        for (size_t i = 0; i < literals.size(); i += 4) {
            // One refill serves all four lanes: a literal takes at most 10 bits, 40 together, and
            // at least 56 are held.
            in.refill();
            for (int lane = 0; lane < 4; ++lane) {
                if (size_t(state[lane]) >= literalFilled) fail("a block's coder reaches an unused state");
                const SymbolEntry& e = literalTable[size_t(state[lane])];
                literals[i + lane] = e.symbol;
                state[lane] = e.delta + int(in.pull(e.k));
            }
        }
    }

    // The match stream's first word must lie inside its own payload.
    if (h.lmdPayload < (h.lmdBits != 0 ? 8u : 7u)) fail("a bit stream is shorter than its first word");
    // The match stream lies right behind the literals and is likewise read from its end.
    BackwardBits in(s, 0, literalEnd + h.lmdPayload, h.lmdBits);
    int lState = h.lState, mState = h.mState, dState = h.dState;
    int64_t d = -1;  // no distance to repeat before the first match
    size_t literal = 0;
    for (uint32_t i = 0; i < h.matchCount; ++i) {
        // Enough for the whole triple, whose worst case is 14 bits for L, 17 for M and 23 for D,
        // 54 in all. The three must be decoded in this order, as they share one stream.
        in.refill();
        const int32_t l = lTable.decode(lState, in);
        const int32_t m = mTable.decode(mState, in);
        const int32_t newD = dTable.decode(dState, in);
        // A decoded distance of 0 means the previous one again.
        if (newD != 0) d = newD;
        if (size_t(l) > literals.size() - literal) fail("a block uses more literals than it holds");
        out.append(std::span<const uint8_t>(literals).subspan(literal, size_t(l)));
        literal += size_t(l);
        // A match length of 0 is valid and leaves just the literals, so a distance is demanded
        // only here.
        if (m > 0) {
            if (d <= 0) fail("a match has no distance");
            out.copyMatch(size_t(d), size_t(m));
        }
    }
}

}  // namespace

std::vector<uint8_t> lzfseDecode(std::span<const uint8_t> s, size_t capacity) {
    Output out(capacity);
    size_t pos = 0;
    for (;;) {
        // `pos` never passes the end of `s`, so the subtraction cannot wrap; an empty input fails
        // here.
        if (s.size() - pos < 4) fail("the stream ends without its end block");
        const uint32_t magic = le32(s, pos);
        switch (magic) {
            // The only way out without an error; bytes after the end block are not looked at.
            case kEndMagic: return out.take();
            case kRawMagic: {
                const uint32_t n = le32(s, pos + 4);
                // le32 has already proved that these eight bytes exist, so `pos` stays inside the
                // stream.
                pos += 8;
                if (n > s.size() - pos) fail("a raw block is truncated");
                out.append(s.subspan(pos, n));
                pos += n;
                break;
            }
            case kLzvnMagic: {
                const uint32_t raw = le32(s, pos + 4);
                const uint32_t payload = le32(s, pos + 8);
                pos += 12;
                if (payload > s.size() - pos) fail("an LZVN block is truncated");
                decodeLzvn(s.subspan(pos, payload), raw, out);
                pos += payload;
                break;
            }
            case kV1Magic:
            case kV2Magic: {
                // Right for the plain form; readV2Header replaces it with the stored length of the
                // packed one.
                size_t headerSize = kV1HeaderSize;
                BlockHeader header = magic == kV1Magic ? readV1Header(s, pos) : readV2Header(s, pos, headerSize);
                decodeFseBlock(s, pos, headerSize, header, out);
                // decodeFseBlock has checked both payload sizes against the stream, so this step
                // cannot pass its end.
                pos += headerSize + size_t(header.literalPayload) + header.lmdPayload;
                break;
            }
            default: fail("the stream holds a block of an unknown kind");
        }
    }
}

}  // namespace pinloom::legacy

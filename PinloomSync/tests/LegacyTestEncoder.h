// A test-side writer of the legacy payloads: LZFSE streams made of raw blocks and LZVN blocks (a
// greedy matcher over every opcode form), and the PKV2 framing around them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::testing {

inline void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

inline void rawBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
    putLe32(out, 0x2d787662);
    putLe32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

inline void endBlock(std::vector<uint8_t>& out) { putLe32(out, 0x24787662); }

// An LZVN payload for `data`, ending with its end mark. `history` bytes before `data` (the output of
// earlier blocks) may be matched too.
inline std::vector<uint8_t> lzvnPayload(const std::vector<uint8_t>& all, size_t begin) {
    std::vector<uint8_t> p;
    size_t pos = begin, literalStart = begin, previousD = 0;
    auto flushLiterals = [&](size_t end) {
        while (end - literalStart > 0) {
            size_t n = std::min<size_t>(end - literalStart, 271);
            if (n >= 16) {
                p.push_back(0xe0);
                p.push_back(uint8_t(n - 16));
            } else {
                p.push_back(uint8_t(0xe0 | n));
            }
            p.insert(p.end(), all.begin() + long(literalStart), all.begin() + long(literalStart + n));
            literalStart += n;
        }
    };
    auto emitMatch = [&](size_t d, size_t m) {
        // Up to three pending literals ride in the match opcode; more go first on their own.
        if (pos - literalStart > 3) flushLiterals(pos);
        const size_t pending = pos - literalStart;
        // The short forms hold fewer match bytes the more literals they carry.
        static constexpr size_t kShortLimits[4] = {10, 8, 6, 4};
        const size_t shortLimit = kShortLimits[pending];
        size_t first = 0;
        if (d == previousD && pending == 0) {
            first = std::min<size_t>(m, 15);
            p.push_back(uint8_t(0xf0 | first));  // match only, previous distance
        } else if (d == previousD) {
            first = std::min(m, shortLimit);
            p.push_back(uint8_t(pending << 6 | (first - 3) << 3 | 6));  // previous distance
        } else if (d < 1536 && m <= shortLimit) {  // distance bits 6 and 7 would be other opcodes
            first = m;
            p.push_back(uint8_t(pending << 6 | (first - 3) << 3 | (d >> 8)));
            p.push_back(uint8_t(d));
        } else if (d < 16384) {
            first = std::min<size_t>(m, 34);
            const uint32_t bytes = uint32_t(d << 2 | ((first - 3) & 3));
            p.push_back(uint8_t(0xa0 | pending << 3 | (first - 3) >> 2));
            p.push_back(uint8_t(bytes));
            p.push_back(uint8_t(bytes >> 8));
        } else {
            first = std::min(m, shortLimit);
            p.push_back(uint8_t(pending << 6 | (first - 3) << 3 | 7));
            p.push_back(uint8_t(d));
            p.push_back(uint8_t(d >> 8));
        }
        p.insert(p.end(), all.begin() + long(literalStart), all.begin() + long(pos));
        literalStart = pos = pos + first;
        previousD = d;
        for (size_t left = m - first; left > 0;) {
            const size_t n = std::min<size_t>(left, 271);
            if (n >= 16) {
                p.push_back(0xf0);
                p.push_back(uint8_t(n - 16));
            } else {
                p.push_back(uint8_t(0xf0 | n));
            }
            left -= n;
            literalStart = pos = pos + n;
        }
    };
    while (pos < all.size()) {
        size_t bestLength = 0, bestD = 0;
        if (previousD && pos >= previousD) {
            size_t n = 0;
            while (pos + n < all.size() && all[pos + n] == all[pos + n - previousD] && n < 400) ++n;
            if (n >= 3) bestLength = n, bestD = previousD;
        }
        for (size_t d = 1; d <= std::min<size_t>(pos, 65535) && bestLength < 32; d += (d < 64 ? 1 : 97)) {
            size_t n = 0;
            while (pos + n < all.size() && all[pos + n] == all[pos + n - d] && n < 400) ++n;
            if (n > bestLength + 1 && n >= 3) bestLength = n, bestD = d;
        }
        if (bestLength >= 3) {
            emitMatch(bestD, bestLength);
        } else {
            ++pos;
        }
    }
    flushLiterals(pos);
    p.push_back(0x06);
    p.insert(p.end(), 7, 0);
    return p;
}

inline void lzvnBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& all, size_t begin) {
    auto payload = lzvnPayload(all, begin);
    putLe32(out, 0x6e787662);
    putLe32(out, uint32_t(all.size() - begin));
    putLe32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// A stream of one LZVN block, or of a raw block then an LZVN block that may match into it.
inline std::vector<uint8_t> lzvnStream(const std::vector<uint8_t>& data, size_t rawPrefix = 0) {
    std::vector<uint8_t> out;
    if (rawPrefix > 0) rawBlock(out, std::vector<uint8_t>(data.begin(), data.begin() + long(rawPrefix)));
    lzvnBlock(out, data, rawPrefix);
    endBlock(out);
    return out;
}

inline std::vector<uint8_t> rawStream(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    rawBlock(out, data);
    endBlock(out);
    return out;
}

// "PKV2", the big-endian length, then the stream.
inline std::vector<uint8_t> pkv2(uint32_t length, const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> out{
        'P', 'K', 'V', '2', uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// A stream of one FSE-coded block whose coders each have a single symbol, so no symbol costs a bit and
// the block can be written by hand: four literals "aaaa" and one triple L=4, M=0, D=1. `packed` picks
// the packed header form (zero frequencies in 2 bits, the others in 14) over the plain one.
inline std::vector<uint8_t> singleSymbolFseStream(bool packed) {
    std::vector<uint16_t> frequencies(360, 0);
    frequencies[4] = 64;  // L = 4
    frequencies[20 + 0] = 64;  // M = 0
    frequencies[40 + 1] = 256;  // D = 1
    frequencies[104 + 'a'] = 1024;
    std::vector<uint8_t> out;
    if (!packed) {
        putLe32(out, 0x31787662);
        for (uint32_t v : {4u, 14u, 4u, 1u, 7u, 7u, 0u}) putLe32(out, v);  // through the literal bits
        out.insert(out.end(), 8, 0);  // literal states
        putLe32(out, 0);  // match bits
        out.insert(out.end(), 6, 0);  // L, M, D states
        for (uint16_t f : frequencies) out.push_back(uint8_t(f)), out.push_back(uint8_t(f >> 8));
        out.resize(772, 0);
    } else {
        std::vector<uint8_t> table;
        uint64_t accum = 0;
        int bits = 0;
        for (uint16_t f : frequencies) {
            const uint64_t code = f == 0 ? 0 : (0x0f | uint64_t(f - 24) << 4);
            accum |= code << bits;
            bits += f == 0 ? 2 : 14;
            while (bits >= 8) table.push_back(uint8_t(accum)), accum >>= 8, bits -= 8;
        }
        putLe32(out, 0x32787662);
        putLe32(out, 4);
        auto put64 = [&](uint64_t v) {
            for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
        };
        put64(4 | uint64_t(7) << 20 | uint64_t(1) << 40 | uint64_t(7) << 60);  // literals, payload, matches, bits
        put64(uint64_t(7) << 40 | uint64_t(7) << 60);  // states, match payload, bits
        put64(32 + table.size());  // header size, states
        out.insert(out.end(), table.begin(), table.end());
    }
    out.insert(out.end(), 14, 0);  // both bit streams: 7 bytes each, all zero
    endBlock(out);
    return out;
}

}  // namespace pinloom::testing

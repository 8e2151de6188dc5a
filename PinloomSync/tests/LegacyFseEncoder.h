// A test-side writer of FSE-coded blocks. It runs the decoder's coders backwards: for each symbol to
// come, the one state of that symbol whose successor range holds the next state, and the bits that
// select it. The result is a packed-header block that the decoder must read back exactly.
#pragma once

#include "PinloomSync/tests/LegacyTestEncoder.h"

#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace pinloom::testing {

struct FseTriple {
    uint32_t l = 0, m = 0, d = 0;  // d 0 repeats the previous distance
};

namespace fse_detail {

struct Entry {
    int symbol = 0;
    int k = 0;  // bits read after this state
    int delta = 0;  // the successor range starts here
};

// The decoder's state table for `freq`, one entry per state in symbol order.
inline std::vector<Entry> table(int states, const std::vector<uint16_t>& freq) {
    std::vector<Entry> t;
    const int stateClz = std::countl_zero(uint32_t(states));
    for (size_t s = 0; s < freq.size(); ++s) {
        const int f = freq[s];
        if (f == 0) continue;
        const int k = std::countl_zero(uint32_t(f)) - stateClz;
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j)
            t.push_back(j < j0 ? Entry{int(s), k, ((f + j) << k) - states} : Entry{int(s), k - 1, (j - j0) << (k - 1)});
    }
    return t;
}

// Frequencies over `states` in proportion to `counts`, every used symbol at least 1.
inline std::vector<uint16_t> normalized(const std::vector<uint32_t>& counts, int states) {
    std::vector<uint16_t> freq(counts.size(), 0);
    uint64_t total = 0;
    for (auto c : counts) total += c;
    if (total == 0) return freq;
    int sum = 0;
    size_t largest = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) continue;
        freq[i] = uint16_t(std::max<uint64_t>(1, uint64_t(counts[i]) * uint64_t(states) / total));
        sum += freq[i];
        if (counts[i] > counts[largest]) largest = i;
    }
    while (sum > states) {
        for (size_t i = 0; i < freq.size() && sum > states; ++i)
            if (freq[i] > 1) --freq[i], --sum;
    }
    freq[largest] = uint16_t(freq[largest] + (states - sum));
    return freq;
}

// The states that emit `symbols` in order, and the bits read after each (the last reads zeros).
inline void walkBackwards(const std::vector<Entry>& t, const std::vector<int>& symbols, std::vector<int>& states,
                          std::vector<uint32_t>& bits) {
    const size_t n = symbols.size();
    states.assign(n, 0);
    bits.assign(n, 0);
    if (n == 0) return;
    int next = -1;
    for (size_t i = n; i-- > 0;) {
        int found = -1;
        for (size_t s = 0; s < t.size(); ++s) {
            if (t[s].symbol != symbols[i]) continue;
            if (next < 0 || (next >= t[s].delta && next < t[s].delta + (1 << t[s].k))) {
                found = int(s);
                break;
            }
        }
        if (found < 0) throw std::logic_error("no state leads on");
        states[i] = found;
        bits[i] = next < 0 ? 0 : uint32_t(next - t[size_t(found)].delta);
        next = found;
    }
}

// Pulled values, first pulled first, into a stream the decoder reads from its end; `unused` gets the
// count of unused top bits as the header stores it (-7 to 0).
inline std::vector<uint8_t> backwardStream(const std::vector<std::pair<uint32_t, int>>& pulls, int& unused) {
    std::vector<bool> msbFirst;
    for (auto [value, n] : pulls)
        for (int b = n - 1; b >= 0; --b) msbFirst.push_back((value >> b) & 1);
    const size_t used = msbFirst.size();
    const size_t bytes = std::max<size_t>(8, (used + 7) / 8);
    // Unused top bits only when the bits fill the stream's last byte partly; a short stream is padded
    // with zeros below instead.
    unused = bytes == (used + 7) / 8 ? -int(bytes * 8 - used) : 0;
    const size_t valid = bytes * 8 - size_t(-unused);
    std::vector<uint8_t> out(bytes, 0);
    // Bit `valid - 1` of the little-endian integer over `out` is the first bit pulled.
    for (size_t i = 0; i < used; ++i) {
        const size_t bit = valid - 1 - i;
        if (msbFirst[i]) out[bit / 8] |= uint8_t(1 << (bit % 8));
    }
    return out;
}

inline int symbolOf(uint32_t value, const uint8_t* extra, const int32_t* base, int count) {
    for (int s = count - 1; s >= 0; --s)
        if (value >= uint32_t(base[s])) {
            if (value - uint32_t(base[s]) >= (1u << extra[s])) throw std::logic_error("value out of range");
            return s;
        }
    throw std::logic_error("value out of range");
}

inline void packFrequency(uint16_t v, uint64_t& accum, int& bits, std::vector<uint8_t>& out) {
    static constexpr int8_t nbits[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                         2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
    static constexpr int8_t values[32] = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                          0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
    uint64_t code = 0;
    int n = 0;
    if (v >= 24) {
        code = 0x0f | uint64_t(v - 24) << 4, n = 14;
    } else if (v >= 8) {
        code = 0x07 | uint64_t(v - 8) << 4, n = 8;
    } else {
        for (int b = 0; b < 32; ++b)
            if (nbits[b] <= 5 && values[b] == v) {
                code = uint64_t(b) & ((1u << nbits[b]) - 1), n = nbits[b];
                break;
            }
    }
    accum |= code << bits;
    bits += n;
    while (bits >= 8) out.push_back(uint8_t(accum)), accum >>= 8, bits -= 8;
}

}  // namespace fse_detail

// One packed-header FSE block for `literals` and `triples` (the literal count is padded to a multiple
// of four, as the decoder reads them in fours).
inline std::vector<uint8_t> fseBlock(std::vector<uint8_t> literals, const std::vector<FseTriple>& triples,
                                     uint32_t rawBytes) {
    using namespace fse_detail;
    static constexpr uint8_t lExtra[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
    static constexpr int32_t lBase[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
    static constexpr uint8_t mExtra[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
    static constexpr int32_t mBase[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
    static constexpr uint8_t dExtra[64] = {0,  0,  0,  0,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,
                                           4,  4,  4,  4,  5,  5,  5,  5,  6,  6,  6,  6,  7,  7,  7,  7,
                                           8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 11, 11, 11, 11,
                                           12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15};
    static constexpr int32_t dBase[64] = {
        0,     1,     2,     3,     4,     6,     8,     10,     12,     16,     20,     24,    28,
        36,    44,    52,    60,    76,    92,    108,   124,    156,    188,    220,    252,   316,
        380,   444,   508,   636,   764,   892,   1020,  1276,   1532,   1788,   2044,   2556,  3068,
        3580,  4092,  5116,  6140,  7164,  8188,  10236, 12284,  14332,  16380,  20476,  24572, 28668,
        32764, 40956, 49148, 57340, 65532, 81916, 98300, 114684, 131068, 163836, 196604, 229372};

    while (literals.size() % 4) literals.push_back(0);
    // Symbols and extra bits of each triple.
    std::vector<int> lSym, mSym, dSym;
    for (const auto& t : triples) {
        lSym.push_back(symbolOf(t.l, lExtra, lBase, 20));
        mSym.push_back(symbolOf(t.m, mExtra, mBase, 20));
        dSym.push_back(symbolOf(t.d, dExtra, dBase, 64));
    }
    auto countsOf = [](const std::vector<int>& symbols, size_t n) {
        std::vector<uint32_t> counts(n, 0);
        for (int s : symbols) ++counts[size_t(s)];
        return counts;
    };
    std::vector<uint32_t> literalCounts(256, 0);
    for (auto b : literals) ++literalCounts[b];
    const auto lFreq = normalized(countsOf(lSym, 20), 64), mFreq = normalized(countsOf(mSym, 20), 64);
    const auto dFreq = normalized(countsOf(dSym, 64), 256), literalFreq = normalized(literalCounts, 1024);

    // Literals: four interleaved coders, each pulling after every literal of its lane.
    const auto literalTable = table(1024, literalFreq);
    std::array<std::vector<int>, 4> laneStates;
    std::array<std::vector<uint32_t>, 4> laneBits;
    for (int lane = 0; lane < 4; ++lane) {
        std::vector<int> symbols;
        for (size_t i = size_t(lane); i < literals.size(); i += 4) symbols.push_back(literals[i]);
        walkBackwards(literalTable, symbols, laneStates[size_t(lane)], laneBits[size_t(lane)]);
    }
    std::vector<std::pair<uint32_t, int>> literalPulls;
    for (size_t g = 0; g < literals.size() / 4; ++g)
        for (int lane = 0; lane < 4; ++lane) {
            const auto& e = literalTable[size_t(laneStates[size_t(lane)][g])];
            literalPulls.emplace_back(laneBits[size_t(lane)][g], e.k);
        }
    int literalUnused = 0;
    auto literalPayload = backwardStream(literalPulls, literalUnused);

    // Triples: the L, M and D coders in turn, each pull carrying the state bits above the extra bits.
    const auto lTable = table(64, lFreq), mTable = table(64, mFreq), dTable = table(256, dFreq);
    std::vector<int> lStates, mStates, dStates;
    std::vector<uint32_t> lBits, mBits, dBits;
    walkBackwards(lTable, lSym, lStates, lBits);
    walkBackwards(mTable, mSym, mStates, mBits);
    walkBackwards(dTable, dSym, dStates, dBits);
    std::vector<std::pair<uint32_t, int>> lmdPulls;
    for (size_t i = 0; i < triples.size(); ++i) {
        auto pull = [&](const std::vector<Entry>& t, int state, uint32_t stateBits, uint32_t value, int symbol,
                        const uint8_t* extra, const int32_t* base) {
            const int e = extra[symbol];
            lmdPulls.emplace_back(stateBits << e | (value - uint32_t(base[symbol])), t[size_t(state)].k + e);
        };
        pull(lTable, lStates[i], lBits[i], triples[i].l, lSym[i], lExtra, lBase);
        pull(mTable, mStates[i], mBits[i], triples[i].m, mSym[i], mExtra, mBase);
        pull(dTable, dStates[i], dBits[i], triples[i].d, dSym[i], dExtra, dBase);
    }
    int lmdUnused = 0;
    auto lmdPayload = backwardStream(lmdPulls, lmdUnused);

    std::vector<uint8_t> table;
    uint64_t accum = 0;
    int bits = 0;
    for (const auto* f : {&lFreq, &mFreq, &dFreq, &literalFreq})
        for (uint16_t v : *f) packFrequency(v, accum, bits, table);
    if (bits > 0) table.push_back(uint8_t(accum));

    auto first = [](const std::vector<int>& states) { return states.empty() ? 0 : states.front(); };
    std::vector<uint8_t> out;
    putLe32(out, 0x32787662);
    putLe32(out, rawBytes);
    auto put64 = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    put64(uint64_t(literals.size()) | uint64_t(literalPayload.size()) << 20 | uint64_t(triples.size()) << 40 |
          uint64_t(literalUnused + 7) << 60);
    put64(uint64_t(first(laneStates[0])) | uint64_t(first(laneStates[1])) << 10 | uint64_t(first(laneStates[2])) << 20 |
          uint64_t(first(laneStates[3])) << 30 | uint64_t(lmdPayload.size()) << 40 | uint64_t(lmdUnused + 7) << 60);
    put64(uint64_t(32 + table.size()) | uint64_t(first(lStates)) << 32 | uint64_t(first(mStates)) << 42 |
          uint64_t(first(dStates)) << 52);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), literalPayload.begin(), literalPayload.end());
    out.insert(out.end(), lmdPayload.begin(), lmdPayload.end());
    return out;
}

// A greedy LZ parse of `data` into literals and triples within the format's limits, as one block.
inline std::vector<uint8_t> fseStream(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> literals;
    std::vector<FseTriple> triples;
    size_t pos = 0, literalStart = 0;
    uint32_t previousD = 0;
    while (pos < data.size()) {
        size_t best = 0, bestD = 0;
        for (size_t d = 1; d <= std::min<size_t>(pos, 20000); d += (d < 32 ? 1 : 61)) {
            size_t n = 0;
            while (pos + n < data.size() && data[pos + n] == data[pos + n - d] && n < 2359) ++n;
            if (n > best) best = n, bestD = d;
        }
        if (best >= 4 && pos - literalStart <= 315) {
            literals.insert(literals.end(), data.begin() + long(literalStart), data.begin() + long(pos));
            const uint32_t d = uint32_t(bestD);
            triples.push_back({uint32_t(pos - literalStart), uint32_t(best), d == previousD ? 0 : d});
            previousD = d;
            pos += best;
            literalStart = pos;
        } else {
            ++pos;
        }
    }
    // Trailing literals ride in triples without a match.
    while (literalStart < data.size()) {
        const size_t n = std::min<size_t>(data.size() - literalStart, 315);
        literals.insert(literals.end(), data.begin() + long(literalStart), data.begin() + long(literalStart + n));
        triples.push_back({uint32_t(n), 0, previousD == 0 ? 1u : 0u});
        if (previousD == 0) previousD = 1;
        literalStart += n;
    }
    auto out = fseBlock(literals, triples, uint32_t(data.size()));
    endBlock(out);
    return out;
}

}  // namespace pinloom::testing

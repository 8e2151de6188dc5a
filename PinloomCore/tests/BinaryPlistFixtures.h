// Hand-built binary property lists for tests of the readers: objects are given as their encoded
// bytes, so a test can write lists no writer of ours would (cycles, shared-reference bombs, bad
// references).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pinloom::testing {

// A binary property list of the given objects (already encoded), with 2-byte references and
// `top` as the root object.
inline std::string binaryPlist(const std::vector<std::string>& objects, uint64_t top = 0) {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    const uint64_t table = out.size();
    auto be = [&out](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
    };
    for (auto o : offsets) be(o, 8);
    out += std::string(6, '\0');
    out += char(8);
    out += char(2);
    be(objects.size(), 8);
    be(top, 8);
    be(table, 8);
    return out;
}

// An array object (at most 15 members) of 2-byte references.
inline std::string arrayOf(const std::vector<uint16_t>& refs) {
    std::string o(1, char(0xA0 | refs.size()));
    for (auto r : refs) {
        o += char(r >> 8);
        o += char(r & 0xFF);
    }
    return o;
}

}  // namespace pinloom::testing

// What the tests of the message codecs share: the output of a cross-check tool, what a reader made of
// some bytes, and messages damaged for fuzzing the readers.
#pragma once

#include "PinloomCore/wire/WireCoding.h"
#include "PinloomCore/wire/WireError.h"
#include "PinloomCore/wire/WirePlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pinloom::testing {

// Runs a shell command and returns its standard output; a command that does not exit with 0 fails the test.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

// What a reader made of some bytes: the value written out again, or its error in full (case, type,
// path and description), so that two readers can be compared on any input.
template <class T, class Read>
std::string outcomeOf(Read read) {
    try {
        return "value " + encodePlist(toWire(T(read())));
    } catch (const WireError& e) {
        return std::string("error ") + e.what();
    }
}

// Damages a message the ways a broken pipe or a hostile writer might: one to four edits, each a byte
// replaced (at random, or by one of `interesting`), a bit flipped, a run cut out or repeated, the
// message cut short, or, with `hitTail`, a byte of its last 32 replaced (a binary list's trailer, whose
// offsets steer every read). The same seed gives the same damage.
class ByteDamager {
public:
    ByteDamager(uint32_t seed, std::vector<uint8_t> interesting, bool hitTail)
        : rng_(seed), interesting_(std::move(interesting)), hitTail_(hitTail) {}

    std::string operator()(std::string bytes) {
        for (size_t edits = 1 + below(4); edits > 0 && !bytes.empty(); --edits) {
            const size_t at = below(bytes.size());
            switch (below(hitTail_ ? 7 : 6)) {
                case 0: bytes[at] = char(below(256)); break;
                case 1: bytes[at] = char(interesting_[below(interesting_.size())]); break;
                case 2: bytes[at] = char(bytes[at] ^ (1 << below(8))); break;
                case 3: bytes.erase(at, 1 + below(8)); break;
                case 4: bytes.insert(at, bytes.substr(below(bytes.size()), 1 + below(16))); break;
                case 5: bytes.resize(at); break;
                default: bytes[bytes.size() - 1 - below(std::min<size_t>(32, bytes.size()))] = char(below(256));
            }
        }
        return bytes;
    }

    // A number below `n`, from the same sequence.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_;
    std::vector<uint8_t> interesting_;
    bool hitTail_;
};

}  // namespace pinloom::testing

// Seeded damage for the readers of what the speech and text services send: a few random edits of a
// real message, each one a flipped byte, an inserted special text, a cut, a truncation or a repeated
// piece of the message itself.
#pragma once

#include <random>
#include <span>
#include <string>

namespace pinloom::testing {

inline std::string mutatedJSON(std::string bytes, std::mt19937& random, std::span<const std::string> specials) {
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const std::size_t at = random() % bytes.size();
        switch (random() % 5) {
            case 0: bytes[at] = static_cast<char>(random()); break;
            case 1: bytes.insert(at, specials[random() % specials.size()]); break;
            case 2: bytes.erase(at, 1 + random() % 8); break;
            case 3: bytes.resize(at); break;
            case 4: bytes.insert(at, bytes.substr(random() % bytes.size(), 1 + random() % 16)); break;
        }
    }
    return bytes;
}

}  // namespace pinloom::testing

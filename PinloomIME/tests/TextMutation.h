// Random small edits of a stored text for the fuzz tests of its readers: a byte replaced by any byte
// or by one of the format's special characters, a short run deleted, or a few special characters
// inserted; one to five edits each time.
#pragma once

#include <random>
#include <span>
#include <string>

namespace pinloom::testing {

inline std::string mutatedText(std::string text, std::span<const char> specials, std::mt19937& random) {
    for (int edit = 0, edits = 1 + int(random() % 5); edit < edits && !text.empty(); ++edit) {
        const size_t at = random() % text.size();
        switch (random() % 4) {
            case 0: text[at] = char(random()); break;
            case 1: text[at] = specials[random() % specials.size()]; break;
            case 2: text.erase(at, 1 + random() % 6); break;
            case 3: text.insert(at, std::string(1 + random() % 3, specials[random() % specials.size()])); break;
        }
    }
    return text;
}

}  // namespace pinloom::testing

// The evaluation phrases the key benchmarks type: the build's development set, lines `text<TAB>keys`.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pinloom::bench {

inline const std::filesystem::path devSet = std::filesystem::path(PINLOOM_BINARY_DIR) / "resources/devset.tsv";

// The keys of every phrase typed with plain keys (letters and ';' only), in the set's order.
inline std::vector<std::string> plainDevSetKeys() {
    std::vector<std::string> phrases;
    std::ifstream in(devSet);
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string keys = line.substr(tab + 1);
        if (!keys.empty() &&
            std::all_of(keys.begin(), keys.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == ';'; }))
            phrases.push_back(keys);
    }
    return phrases;
}

}  // namespace pinloom::bench

// What the session benchmarks share: the realistic dictionaries of the build tree (or the folder given
// with --dictionaries), the key sequences of the evaluation phrases, a plain session over them, and a
// main that takes the folder option before handing the rest to Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/session/InputSession.h"

namespace pinloom::bench {

inline std::string dictionaryDir = std::string(PINLOOM_BINARY_DIR) + "/resources";

struct Corpus {
    std::shared_ptr<const DictionaryBundle> bundle;
    std::vector<std::string> keys;  // key sequences of the evaluation phrases
};

inline const Corpus& corpus() {
    static const Corpus loaded = [] {
        Corpus c;
        c.bundle = DictionaryBundle::open(dictionaryDir, std::nullopt, std::nullopt, false);
        std::ifstream dev(dictionaryDir + "/devset.tsv");
        std::string line;
        while (std::getline(dev, line)) {
            const auto tab = line.find('\t');
            if (tab != std::string::npos) c.keys.push_back(line.substr(tab + 1));
        }
        return c;
    }();
    return loaded;
}

inline std::unique_ptr<InputSession> makeSession() {
    return std::make_unique<InputSession>(corpus().bundle, KeyboardLayoutModel::standardQWERTY(),
                                          ScoringConfig::defaultConfig(), nullptr, nullptr, UserDictOverlay(512), false,
                                          nullptr);
}

enum class TextResources { notRead, fromDictionaries };

// Takes --dictionaries DIR out of the arguments, checks the folder holds a main dictionary, and runs the
// benchmarks. With `fromDictionaries` the sessions also read the English list and emoji keywords there.
inline int runSessionBenchmarks(int argc, char** argv, const char* program,
                                TextResources text = TextResources::notRead) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--dictionaries") == 0) {
            dictionaryDir = argv[i + 1];
            for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    }
    if (!std::filesystem::exists(dictionaryDir + "/" + DictionaryBundle::mainDATFilename)) {
        std::fprintf(stderr, "%s: no dictionaries in %s (build the resources first)\n", program, dictionaryDir.c_str());
        return 1;
    }
    if (text == TextResources::fromDictionaries) CoreResources::setDirectory(dictionaryDir);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace pinloom::bench

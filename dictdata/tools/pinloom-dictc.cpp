// Compiles the engine's dictionary resources from the open data installed by scripts/setup.
// Usage: pinloom-dictc --output DIR --SOURCE PATH ... (see --help)
#include "dictdata/DictDataError.h"
#include "dictdata/DictionaryCompiler.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <map>

using namespace pinloom::dictdata;

// Returns 0 on success or for --help, 2 for a wrong command line and 1 when compiling or writing
// throws.
int main(int argc, char** argv) {
    CompilerSources s;
    std::string output;
    // Each option points at the string it fills, so a new source needs only a field and an entry
    // here. The map also supplies the usage text, in sorted order.
    const std::map<std::string, std::string*> options = {
        {"--output", &output},
        {"--pinyin-dictionary", &s.pinyinDictionary},
        {"--open-gram-model", &s.openGramModel},
        {"--open-gram-dictionary", &s.openGramDictionary},
        {"--libime-model", &s.libimeModel},
        {"--word-counts", &s.wordCounts},
        {"--decompositions", &s.decompositions},
        {"--unihan-readings", &s.unihanReadings},
        {"--equivalent-ideographs", &s.equivalentIdeographs},
        {"--scowl", &s.scowlDirectory},
        {"--english-frequencies", &s.englishFrequencies},
        {"--emoji-data", &s.emojiData},
        {"--help-pages", &s.helpPages},
        {"--manual-pages", &s.manualPages},
        {"--guide-text", &s.guideText},
        {"--catalogues", &s.catalogues},
    };
    for (int i = 1; i < argc; ++i) {
        auto it = options.find(argv[i]);
        // --help is not in the map, so it lands here like an unknown option and differs only in
        // the exit code. A known option in last place has no value and ends here too.
        if (it == options.end() || i + 1 >= argc) {
            std::cerr << "usage: pinloom-dictc --output DIR";
            for (const auto& [name, target] : options) {
                if (name != "--output") std::cerr << " " << name << " PATH";
            }
            std::cerr << "\n";
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
        *it->second = argv[++i];
    }
    // Sources left out are not checked here; they reach compileSources as empty strings.
    if (output.empty()) {
        std::cerr << "pinloom-dictc: --output is required\n";
        return 2;
    }
    try {
        auto start = std::chrono::steady_clock::now();
        CompiledData data = compileSources(s);
        // The report follows the writing, so a failed write prints only the error.
        writeResources(data, output);
        printReport(data.report, std::cout);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::cout << "compiled in " << ms.count() / 1000.0 << " s\n";
    } catch (const std::exception& e) {
        std::cerr << "pinloom-dictc: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

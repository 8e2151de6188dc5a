// Prints every candidate list of an input session after every key, scores to full precision, so that
// two builds can be compared byte for byte (scripts/golden records and compares the output).
//   pinloom-golden DIRECTORY FILE [--lines N] [--learn] [--full]
// FILE holds lines "text<TAB>keys". Each line's keys are typed one by one; after each key the bar's
// whole list, its A-track and B-track lists are printed. Without --learn the composition is cleared
// after each line; with --learn the first candidate is committed instead, so the personal overlay
// grows and later lines run over learned words and pairs. With --full the whole snapshot is printed
// after each key instead, as the engine encodes it (every field of every item).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/model/CandidateModelCoding.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/wire/WireJSON.h"

using namespace pinloom;

namespace {

void printList(const char* name, const std::vector<CandidateItem>& items) {
    std::printf(" %s %zu\n", name, items.size());
    for (const auto& item : items) {
        std::printf("  %s|%s|%.17g|%d|%d|%d|%s", item.id.c_str(), item.text.c_str(), item.score,
                    item.consumedSyllableCount, item.consumesTrailingAux ? 1 : 0, item.isSpatialCorrection ? 1 : 0,
                    item.pinyin.c_str());
        for (const auto& segment : item.composedSegments)
            std::printf("|%s:%s", segment.text.c_str(), segment.pinyin.c_str());
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> positional;
        long maxLines = 500;
        bool learn = false;
        bool full = false;
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "--lines" && i + 1 < argc) maxLines = std::stol(argv[++i]);
            else if (arg == "--learn") learn = true;
            else if (arg == "--full") full = true;
            else positional.push_back(arg);
        }
        if (positional.size() != 2)
            throw std::runtime_error("usage: pinloom-golden DIRECTORY FILE [--lines N] [--learn] [--full]");
        auto bundle = DictionaryBundle::open(positional[0], std::nullopt, std::nullopt, false);
        InputSession session(bundle, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(), nullptr,
                             nullptr, UserDictOverlay(512), false, nullptr);
        std::ifstream input(positional[1]);
        if (!input) throw std::runtime_error("cannot read " + positional[1]);
        std::string line;
        long count = 0;
        while (count < maxLines && std::getline(input, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto tab = line.find('\t');
            if (line.empty() || tab == std::string::npos) continue;
            ++count;
            const std::string keys = line.substr(tab + 1);
            if (!learn) session.reset();
            std::printf("line %ld %s\n", count, line.c_str());
            for (char c : keys) {
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
                session.handleTap(session.hardwareTap(c));
                const auto& bar = session.currentSnapshot();
                if (full) {
                    std::printf("key %c %s\n", c, encodeJSON(toWire(bar)).c_str());
                    continue;
                }
                std::printf("key %c composing %s\n", c, bar.composingText.c_str());
                printList("all", bar.allCandidates);
                printList("a", bar.aTrackCandidates);
                printList("b", bar.bTrackCandidates);
            }
            if (learn) {
                if (auto result = session.commitTopCandidate(); result && result->committedText) {
                    std::printf("commit %s\n", result->committedText->c_str());
                }
                session.reset();
            }
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pinloom-golden: %s\n", error.what());
        return 1;
    }
}

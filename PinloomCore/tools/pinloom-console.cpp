// The engine's developer console: drives one input session over a dictionary folder.
//   pinloom-console DIRECTORY [--user-dict FILE] [--shared FOLDER] [--context TEXT] [--quiet]
//   pinloom-console DIRECTORY --eval FILE [--user-dict FILE] [--verbose]
// Keys come from standard input, one character at a time: letters are taps (an upper-case letter keeps
// its case), a digit 1-9 chooses that candidate of the first screen, a space commits the first
// candidate, '<' (or DEL / backspace) takes back the last key, '!' clears the composition. After every
// key the bar is printed (with --quiet only at the end of each input line).
// With --shared, the session learns like the engine's: commits go to the change queues of that
// shared folder, pending changes there are replayed at start, and its "user_dict.bin" (with the word
// pairs beside it) is the personal dictionary unless --user-dict names another.
// With --eval, FILE holds lines "text<TAB>keys"; each line's keys are typed into an empty composition,
// and the first candidate is checked against the text. The last line printed is
//   top1=<hits>/<lines> top5=<hits>/<lines> us_per_key_mean=<x> us_per_key_p99=<y>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "platform/Unicode.h"

using namespace pinloom;

namespace {

struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string directory;
    std::optional<std::string> userDict;
    std::optional<std::string> shared;
    std::optional<std::string> context;
    std::optional<std::string> evalFile;
    bool quiet = false;
    bool verbose = false;
};

Options parse(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw ToolError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--user-dict") options.userDict = value();
        else if (arg == "--shared") options.shared = value();
        else if (arg == "--context") options.context = value();
        else if (arg == "--eval") options.evalFile = value();
        else if (arg == "--quiet") options.quiet = true;
        else if (arg == "--verbose") options.verbose = true;
        else if (arg.starts_with("--")) throw ToolError("unknown option " + arg);
        else positional.push_back(arg);
    }
    if (positional.size() != 1) {
        throw ToolError(
            "usage: pinloom-console DIRECTORY [--user-dict FILE] [--shared FOLDER] [--context TEXT] [--quiet] | "
            "DIRECTORY --eval FILE [--verbose]");
    }
    options.directory = positional[0];
    return options;
}

std::string keyText(uint8_t key) { return std::string(1, char(key)); }

std::string stateText(const EngineState& state) {
    if (state.isNormal()) return "normal";
    if (const auto* a = state.as<EngineState::Ambiguous>()) return "ambiguous(" + keyText(a->aux1) + ")";
    const auto* l = state.as<EngineState::LockedAux>();
    return "lockedAux(" + keyText(l->aux1) + (l->aux2 ? "," + keyText(*l->aux2) : std::string()) + ")";
}

void printSnapshot(const CandidateBarSnapshot& bar) {
    std::cout << "state: " << stateText(bar.state) << "\n";
    std::cout << "composing: " << bar.composingText << "\n";
    if (auto title = bar.choiceListTitle()) std::cout << "title: " << *title << "\n";
    for (size_t i = 0; i < bar.firstScreenSlots.size(); ++i) {
        const auto& item = bar.firstScreenSlots[i];
        std::cout << " " << (i + 1) << ". " << item.displayText();
        if (auto badge = item.candidateBadge()) std::cout << " [" << *badge << "]";
        if (auto hold = item.holdTitle()) std::cout << " {" << *hold << "}";
        std::cout << "  (" << item.id << ")\n";
    }
    if (bar.allCandidates.size() > bar.firstScreenSlots.size()) {
        std::cout << " +" << (bar.allCandidates.size() - bar.firstScreenSlots.size()) << " more\n";
    }
}

int runInteractive(InputSession& session, const Options& options) {
    std::string line;
    while (std::getline(std::cin, line)) {
        for (char c : line) {
            const auto byte = uint8_t(c);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                session.handleTap(session.hardwareTap(c));
            } else if (c >= '1' && c <= '9') {
                const auto& slots = session.currentSnapshot().firstScreenSlots;
                const size_t index = size_t(c - '1');
                if (index < slots.size()) {
                    auto result = session.selectCandidate(slots[index]);
                    if (result.committedText) std::cout << "commit: " << *result.committedText << "\n";
                }
            } else if (c == ' ') {
                if (auto result = session.commitTopCandidate(); result && result->committedText) {
                    std::cout << "commit: " << *result->committedText << "\n";
                }
            } else if (c == '<' || byte == 0x7F || byte == 0x08) {
                if (session.handleBackspace().as<BackspaceAction::DeleteBackwardInHost>()) {
                    std::cout << "backspace: in the client\n";
                }
            } else if (c == '!') {
                session.reset();
            } else {
                continue;
            }
            if (!options.quiet) printSnapshot(session.currentSnapshot());
        }
        if (options.quiet) printSnapshot(session.currentSnapshot());
        std::cout.flush();
    }
    return 0;
}

int runEvaluation(InputSession& session, const Options& options) {
    std::ifstream input(*options.evalFile);
    if (!input) throw ToolError("cannot read " + *options.evalFile);
    int64_t lines = 0;
    int64_t top1 = 0;
    int64_t top5 = 0;
    std::vector<double> perKey;
    std::string line;
    while (std::getline(input, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto tab = line.find('\t');
        if (line.empty() || tab == std::string::npos) continue;
        const std::string text = line.substr(0, tab);
        const std::string keys = line.substr(tab + 1);
        session.reset();
        for (char c : keys) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
            const KeyTapEvent tap = session.hardwareTap(c);
            const auto start = std::chrono::steady_clock::now();
            session.handleTap(tap);
            const auto end = std::chrono::steady_clock::now();
            perKey.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        ++lines;
        const auto& slots = session.currentSnapshot().firstScreenSlots;
        const bool hit1 = !slots.empty() && slots.front().text == text;
        const bool hit5 = std::any_of(slots.begin(), slots.begin() + std::min<size_t>(slots.size(), 5),
                                      [&](const CandidateItem& item) { return item.text == text; });
        top1 += hit1 ? 1 : 0;
        top5 += hit5 ? 1 : 0;
        if (options.verbose && !hit1) {
            std::cout << "miss: " << text << "\t" << keys << "\t" << (slots.empty() ? "" : slots.front().text) << "\n";
        }
    }
    session.reset();
    double mean = 0;
    double p99 = 0;
    if (!perKey.empty()) {
        for (double t : perKey) mean += t;
        mean /= double(perKey.size());
        std::sort(perKey.begin(), perKey.end());
        const size_t rank = size_t(std::ceil(0.99 * double(perKey.size())));
        p99 = perKey[std::min(perKey.size(), std::max<size_t>(rank, 1)) - 1];
    }
    char summary[256];
    std::snprintf(summary, sizeof summary, "top1=%lld/%lld top5=%lld/%lld us_per_key_mean=%.2f us_per_key_p99=%.2f",
                  (long long)top1, (long long)lines, (long long)top5, (long long)lines, mean, p99);
    std::cout << summary << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        // The English list and the emoji keywords sit beside the compiled dictionaries.
        CoreResources::setDirectory(options.directory);
        std::shared_ptr<DeltaLog> words;
        std::shared_ptr<DeltaLog> pairs;
        std::shared_ptr<DateTimeFormatUsageStore> usage;
        std::optional<std::string> userDict = options.userDict;
        if (options.shared) {
            const SharedStorageLocations locations(*options.shared);
            words = std::make_shared<DeltaLog>(locations.deltaLogURL());
            pairs = std::make_shared<DeltaLog>(locations.bigramDeltaLogURL());
            usage = std::make_shared<DateTimeFormatUsageStore>(locations.dateTimeFormatUsageURL());
            if (!userDict) userDict = locations.userDictURL();
        }
        auto bundle = DictionaryBundle::open(options.directory, userDict, std::nullopt, false);
        InputSession session(bundle, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(), words,
                             pairs, UserDictOverlay(512), false, usage);
        if (options.context) session.setPrecedingContext(*options.context);
        return options.evalFile ? runEvaluation(session, options) : runInteractive(session, options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pinloom-console: %s\n", error.what());
        return 1;
    }
}

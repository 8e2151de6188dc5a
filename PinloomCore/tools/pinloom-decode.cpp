// Decodes a double-pinyin key sequence against a dictionary folder and prints the ranked sentences
// with their scores, for tests and for tuning the decoder.
//   pinloom-decode DIRECTORY KEYS [--limit N] [--context TEXT] [--user-dict FILE] [--user-bigram FILE]
// The folder is a dictionary bundle's (pinloom_dat.bin, pinloom_aux.bin, pinloom_bigram.bin and the
// optional character tables); the personal files are optional.
// Keys are typed as on a physical keyboard: pairs of letters are syllables; an odd last letter is a
// pending initial.
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/sentence/ATrackDecoder.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"
#include "platform/Unicode.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pinloom;

namespace {

// Turns a string of typed letters into ranked sentences: each pair of letters becomes a lattice of
// possible syllables, a letter left over becomes a list of scored keys, and the decoder ranks
// sentences over both. Control runs from main through parse, which checks the arguments before a
// dictionary is opened, to run, which builds the input and prints one line per candidate. A
// ToolError reports bad arguments or a pair that is no syllable and ends the program with status
// 2; other standard exceptions end it with status 1.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string directory;
    std::string keys;
    int64_t limit = 12;
    std::optional<std::string> context;
    std::optional<std::string> userDict;
    std::optional<std::string> userBigram;
};

Options parse(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i onto the value, so the loop does not read it as an argument of its own. The next
        // argument is taken whatever it looks like: "--context --limit" makes "--limit" the
        // context.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw ToolError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--limit") {
            std::string text = value();
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), options.limit);
            // from_chars stops at the first character it cannot use, so "12x" yields 12 with end
            // before the x; comparing end with the end of the text refuses it.
            if (ec != std::errc() || end != text.data() + text.size() || options.limit < 1) {
                throw ToolError("--limit needs a positive whole number, got " + text);
            }
        } else if (arg == "--context") {
            options.context = value();
        } else if (arg == "--user-dict") {
            options.userDict = value();
        } else if (arg == "--user-bigram") {
            options.userBigram = value();
        } else if (arg.starts_with("--")) {
            throw ToolError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        throw ToolError(
            "usage: pinloom-decode DIRECTORY KEYS [--limit N] [--context TEXT] [--user-dict FILE] [--user-bigram "
            "FILE]");
    options.directory = positional[0];
    // Lower-casing comes before the letter check, so "NiHk" is accepted and decoded as "nihk".
    options.keys = unicode::lowercased(positional[1]);
    if (options.keys.empty()) throw ToolError("no keys given");
    for (char c : options.keys) {
        if (c < 'a' || c > 'z') throw ToolError(std::string("keys must be letters a to z, got '") + c + "'");
    }
    return options;
}

std::string segmentsText(const ATrackCandidate& candidate) {
    std::string out;
    for (const auto& s : candidate.segments) {
        if (!out.empty()) out += ' ';
        out += s.text;
    }
    return out;
}

int run(const Options& options) {
    auto bundle = DictionaryBundle::open(options.directory, options.userDict, options.userBigram, true);
    const auto& layout = KeyboardLayoutModel::standardQWERTY();
    const auto& params = ScoringConfig::defaultConfig().spatial;
    SpatialErrorCorrector corrector(layout, params, bundle->mainDAT().get(), {});
    // Puts the touch on the centre of the key, so the typed letter itself carries no offset into
    // the corrector.
    auto tap = [&](char key) {
        return KeyTapEvent(uint8_t(key), layout.center(uint8_t(key)).value_or(KeyPoint{}), 0, true, false);
    };
    std::vector<SyllableLattice> lattices;
    // Steps over whole pairs only: "nihkw" gives "ni" and "hk", and the loop ends with i at 4,
    // leaving "w" for the trailing keys.
    for (size_t i = 0; i + 1 < options.keys.size(); i += 2) {
        auto lattice = corrector.syllableCandidates(tap(options.keys[i]), tap(options.keys[i + 1]));
        if (lattice.empty()) throw ToolError("\"" + options.keys.substr(i, 2) + "\" is no syllable");
        lattices.push_back(std::move(lattice));
    }
    std::vector<ScoredKeyCandidate> trailing;
    if (options.keys.size() % 2 == 1) trailing = corrector.keys(tap(options.keys.back()), std::nullopt);

    ATrackDecoder decoder(*bundle, params);
    std::optional<std::string_view> context;
    // The view borrows the string inside options, which the caller keeps alive until run returns.
    if (options.context) context = *options.context;
    auto candidates = decoder.decode(lattices, trailing, {}, context, nullptr, options.limit);
    if (candidates.empty()) {
        std::printf("no candidates\n");
        return 0;
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        std::printf("%zu\t%.4f\t%s\tsyllables=%lld%s%s\t%s\n", i + 1, c.score, c.text.c_str(),
                    static_cast<long long>(c.consumedSyllableCount), c.consumesTrailingInitial ? "+initial" : "",
                    c.isSpatialCorrection ? " corrected" : "", segmentsText(c).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const ToolError& e) {
        std::fprintf(stderr, "pinloom-decode: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pinloom-decode: %s\n", e.what());
        return 1;
    }
}

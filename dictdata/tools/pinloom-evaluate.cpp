// Measures the sentence decoder over an evaluation set (lines `text<TAB>keys`, keys in pairs):
// how often the expected text is the first candidate and among the first five, and the decoding
// time. The composition is typed key by key, as a user would: after every key the whole input so far
// is decoded (a pending initial after an odd key), and the time of all those decodes divided by the
// number of keys is the phrase's time per key. The last line reads
//   top1=<hits>/<lines> top5=<hits>/<lines> us_per_key_mean=<x> us_per_key_p99=<y>
// With --misses FILE every line whose first candidate is wrong is written out with the expected
// text's own best path through the same scoring (forced along the expected characters), for error
// analysis: expected, first candidate, both scores, both segmentations, and the rank the expected
// words hold inside their spans.
//   pinloom-evaluate DICTIONARY_DIRECTORY EVALUATION_SET [--misses FILE] [--final-only]
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/sentence/ATrackDecoder.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pinloom;

namespace {

// One row of the evaluation set. After readSet, keys is never empty, has an even length and holds
// only a-z; text is not checked against it.
struct Line {
    std::string text;
    std::string keys;
};

// One bad row rejects the whole set, with its row number in the message. Empty rows are skipped
// but still counted, so the number matches the file.
std::vector<Line> readSet(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<Line> lines;
    std::string row;
    size_t number = 0;
    while (std::getline(in, row)) {
        ++number;
        if (row.empty()) continue;
        size_t tab = row.find('\t');
        // Without a tab the whole row becomes the text and the keys stay empty, which the check
        // below refuses.
        Line line{row.substr(0, tab), tab == std::string::npos ? std::string() : row.substr(tab + 1)};
        // The test for empty keys is needed because all_of is true for an empty range. A carriage
        // return at the end of a row is refused as well, since it is no letter.
        bool letters = !line.keys.empty() &&
                       std::all_of(line.keys.begin(), line.keys.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        if (!letters || line.keys.size() % 2 != 0)
            throw std::runtime_error(path + ":" + std::to_string(number) + ": expected text<TAB>keys (pairs of a-z)");
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string segmentsText(const std::vector<ATrackSegment>& segments) {
    std::string out;
    for (const auto& s : segments) out += (out.empty() ? "" : " ") + s.text;
    return out;
}

// Turns key strings into taps, taps into syllable lattices and lattices into candidates. decode
// gives the decoder a free choice, while forced holds it to a given text, and both start from the
// same lattices.
class Evaluator {
public:
    explicit Evaluator(const std::string& directory)
        : bundle_(DictionaryBundle::open(directory, std::nullopt, std::nullopt, true)),
          layout_(KeyboardLayoutModel::standardQWERTY()),
          params_(ScoringConfig::defaultConfig().spatial),
          corrector_(layout_, params_, bundle_->mainDAT().get(), {}),
          decoder_(*bundle_, params_) {}

    // One lattice for each complete pair. An odd last key is left out, so "ynh" gives only the
    // lattice of yn and decode handles the h.
    std::vector<SyllableLattice> lattices(std::string_view keys) const {
        std::vector<SyllableLattice> out;
        for (size_t i = 0; i + 1 < keys.size(); i += 2) {
            auto lattice = corrector_.syllableCandidates(tap(keys[i]), tap(keys[i + 1]));
            // A pair without any syllable ends the whole run through the handler in main, not just
            // this line.
            if (lattice.empty()) throw std::runtime_error("\"" + std::string(keys.substr(i, 2)) + "\" is no syllable");
            out.push_back(std::move(lattice));
        }
        return out;
    }

    std::vector<ATrackCandidate> decode(std::string_view keys, int64_t limit) const {
        auto l = lattices(keys);
        std::vector<ScoredKeyCandidate> trailing;
        if (keys.size() % 2 == 1) trailing = corrector_.keys(tap(keys.back()), std::nullopt);
        // A single key has no complete pair yet, so there is nothing to decode and the result is
        // empty.
        if (l.empty()) return {};
        return decoder_.decode(l, trailing, {}, std::nullopt, nullptr, limit);
    }

    // The best path that spells exactly `text`, and the rank each chosen word holds in its span.
    struct Forced {
        std::optional<BeamPath> path;
        std::vector<int64_t> ranks;
    };
    // Works forward over the characters: best[i] is the highest-scoring path that spells the first
    // i of them, and each word found from i extends it to i + j. Every step moves ahead by at
    // least one character, so best[i] and ranks[i] are final when the loop reaches i.
    Forced forced(const std::string& text, std::string_view keys) const {
        auto l = lattices(keys);
        auto scalars = unicode::scalars(text);
        const size_t n = l.size();
        Forced result;
        // Each character needs exactly one syllable; with unequal counts the result has no path
        // and no ranks.
        if (scalars.size() != n) return result;
        std::vector<std::optional<BeamPath>> best(n + 1);
        std::vector<std::vector<int64_t>> ranks(n + 1);
        best[0] = BeamPath::root();
        for (size_t i = 0; i < n; ++i) {
            // No chain of words ends at this position, so nothing can continue from it.
            if (!best[i]) continue;
            // Words span up to six syllables, cut at the end of the input: with n = 8 and i = 5, j
            // stops at 3.
            for (size_t j = 1; j <= std::min<size_t>(6, n - i); ++j) {
                std::vector<char32_t> piece(scalars.begin() + long(i), scalars.begin() + long(i + j));
                const std::string want = unicode::fromScalars(piece);
                auto matches =
                    decoder_.lookupSpan(std::span<const SyllableLattice>(l).subspan(i, j), {}, 400, {}, 0).matches;
                for (size_t m = 0; m < matches.size(); ++m) {
                    // Spatial corrections are passed over even when the text is right, so the path
                    // uses only words that fit the keys as typed.
                    if (matches[m].word != want || matches[m].isSpatialCorrection) continue;
                    BeamPath next = decoder_.appending(matches[m], *best[i], {}, nullptr);
                    // On equal scores the earlier path stays, which is the one with the longer
                    // last word, because i rises.
                    if (!best[i + j] || next.score > best[i + j]->score) {
                        best[i + j] = next;
                        ranks[i + j] = ranks[i];
                        // m counts from zero and ranks from one, so the first match is stored as
                        // 1.
                        ranks[i + j].push_back(int64_t(m) + 1);
                    }
                    // Only the first usable match of a span counts, whether or not it improved the
                    // path.
                    break;
                }
            }
        }
        result.path = best[n];
        result.ranks = ranks[n];
        return result;
    }

private:
    // Each tap lands on the centre of its key, so the evaluation types without any aiming error.
    KeyTapEvent tap(char key) const {
        return KeyTapEvent(uint8_t(key), layout_.center(uint8_t(key)).value_or(KeyPoint{}), 0, true, false);
    }

    // The order of these members matters: they are initialized as declared, and corrector_ and
    // decoder_ are built from the ones above them. corrector_ also gets a raw pointer obtained
    // through bundle_, which is destroyed last.
    std::shared_ptr<const DictionaryBundle> bundle_;
    KeyboardLayoutModel layout_;
    SpatialScoringParameters params_;
    SpatialErrorCorrector corrector_;
    ATrackDecoder decoder_;
};

int run(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string missesPath;
    bool finalOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // --misses as the last argument has no file name, so it falls through to the unknown
        // option error.
        if (arg == "--misses" && i + 1 < argc) missesPath = argv[++i];
        else if (arg == "--final-only") finalOnly = true;
        else if (arg.starts_with("--")) throw std::invalid_argument("unknown option " + arg);
        else positional.push_back(arg);
    }
    if (positional.size() != 2)
        throw std::invalid_argument(
            "usage: pinloom-evaluate DICTIONARY_DIRECTORY EVALUATION_SET [--misses FILE] [--final-only]");
    Evaluator evaluator(positional[0]);
    auto lines = readSet(positional[1]);
    // Opened before the first decode, so a path that cannot be written fails at once and not after
    // a long run.
    std::ofstream misses;
    if (!missesPath.empty()) {
        misses.open(missesPath);
        if (!misses) throw std::runtime_error("cannot write " + missesPath);
        misses << "expected\tfirst\texpected_score\tfirst_score\texpected_segments\tfirst_segments\texpected_"
                  "ranks\trank\n";
    }
    int64_t top1 = 0, top5 = 0;
    std::vector<double> perKey;
    perKey.reserve(lines.size());
    for (const auto& line : lines) {
        using clock = std::chrono::steady_clock;
        auto start = clock::now();
        if (!finalOnly) {
            // Stops one key short, because the full input is decoded below in either mode: four
            // keys give prefixes of 1, 2 and 3, then the whole.
            for (size_t k = 1; k < line.keys.size(); ++k) evaluator.decode(std::string_view(line.keys).substr(0, k), 5);
        }
        auto candidates = evaluator.decode(line.keys, 5);
        double us = std::chrono::duration<double, std::micro>(clock::now() - start).count();
        // Divided by all the keys even with --final-only, so the two modes give different figures
        // for the same line.
        perKey.push_back(us / double(line.keys.size()));
        // Stays 0 when the expected text is not among the returned candidates, and the misses file
        // shows that 0.
        int64_t rank = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i].text == line.text) {
                rank = int64_t(i) + 1;
                break;
            }
        }
        if (rank == 1) ++top1;
        if (rank >= 1 && rank <= 5) ++top5;
        if (rank != 1 && misses.is_open()) {
            // Runs after the clock was read, so the error analysis does not add to the measured
            // time.
            auto f = evaluator.forced(line.text, line.keys);
            const ATrackCandidate* first = candidates.empty() ? nullptr : &candidates[0];
            std::string ranks;
            for (auto r : f.ranks) ranks += (ranks.empty() ? "" : ",") + std::to_string(r);
            char buffer[64];
            misses << line.text << '\t' << (first ? first->text : "") << '\t';
            // The buffer is used twice, so the expected score must be written out before the first
            // candidate's score replaces it. Without a path the column says none, while a missing
            // first candidate gives 0.0000.
            if (f.path) std::snprintf(buffer, sizeof buffer, "%.4f", f.path->score);
            misses << (f.path ? buffer : "none") << '\t';
            std::snprintf(buffer, sizeof buffer, "%.4f", first ? first->score : 0.0);
            misses << buffer << '\t' << (f.path ? segmentsText(f.path->segments) : "") << '\t'
                   << (first ? segmentsText(first->segments) : "") << '\t' << ranks << '\t' << rank << '\n';
        }
    }
    std::vector<double> sorted = perKey;
    std::sort(sorted.begin(), sorted.end());
    // A mean over lines, not keys: a short phrase weighs as much as a long one.
    double mean = 0;
    for (double v : perKey) mean += v;
    mean = perKey.empty() ? 0 : mean / double(perKey.size());
    // The index is cut to a whole number: 150 lines give 148.5, so entry 148, the 149th smallest
    // time. With one line it is entry 0.
    double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
    std::printf("timing: %s\n", finalOnly ? "one decode of the whole input per line, divided by its keys"
                                          : "every prefix decoded as typed, total divided by the keys");
    std::printf("top1=%lld/%zu top5=%lld/%zu us_per_key_mean=%.1f us_per_key_p99=%.1f\n", (long long)top1, lines.size(),
                (long long)top5, lines.size(), mean, p99);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::invalid_argument& e) {
        // This handler has to come first, since invalid_argument is also a std::exception and
        // would otherwise return 1 instead of 2.
        std::fprintf(stderr, "pinloom-evaluate: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pinloom-evaluate: %s\n", e.what());
        return 1;
    }
}

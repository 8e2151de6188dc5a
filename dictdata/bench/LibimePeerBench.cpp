// Types the evaluation set into libime's pinyin engine (Debian's libimepinyin-dev, a different engine
// with its own dictionary and language model) and into our sentence decoder, key by key, and reports
// both side by side on the same lines. libime reads our key scheme through a custom shuangpin
// profile written from the scheme's syllable table; the program checks that libime's table then
// reads every one of our two-key codes as the same syllable before it measures anything.
//   pinloom-peer-bench DICTIONARY_DIRECTORY EVALUATION_SET [--profile-out FILE] [--limit N]
//                      [--nbest N] [--lines FILE]
// --nbest: libime's number of whole sentences (default 1, its own default); --lines: writes
// expected, libime's first candidate and ours for every line.
// libime's data: /usr/share/libime/sc.dict (libime-data) and the zh_CN.lm model
// (libime-data-language-model); build with -DPINLOOM_PEER_BENCH=ON after
// `apt-get install libimepinyin-dev libimecore-dev libfcitx5utils-dev libboost-dev`.
// Per line, time per key = the time of all the key-by-key updates divided by the keys; the figures
// are the mean over lines and the 99th percentile.
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/sentence/ATrackDecoder.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"

#include <libime/core/userlanguagemodel.h>
#include <libime/pinyin/pinyincontext.h>
#include <libime/pinyin/pinyindictionary.h>
#include <libime/pinyin/pinyinime.h>
#include <libime/pinyin/shuangpinprofile.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pinloom;

namespace {

constexpr const char* kLibimeDictionary = "/usr/share/libime/sc.dict";

std::string libimeModelPath() {
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib")) {
        auto candidate = entry.path() / "libime" / "zh_CN.lm";
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    }
    throw std::runtime_error("libime's language model zh_CN.lm not found (install libime-data-language-model)");
}

struct Line {
    std::string text;
    std::string keys;
};

std::vector<Line> readSet(const std::string& path, size_t limit) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<Line> lines;
    std::string row;
    while (std::getline(in, row) && lines.size() < limit) {
        size_t tab = row.find('\t');
        if (tab == std::string::npos) continue;
        Line line{row.substr(0, tab), row.substr(tab + 1)};
        if (line.keys.empty() || line.keys.size() % 2 != 0 ||
            !std::all_of(line.keys.begin(), line.keys.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            throw std::runtime_error(path + ": expected text<TAB>keys (pairs of a-z), got: " + row);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Splits a full-pinyin spelling into initial and final ("zhong" -> "zh", "ong"; "ang" -> "", "ang").
std::pair<std::string, std::string> splitSyllable(const std::string& spelling) {
    for (const char* two : {"zh", "ch", "sh"}) {
        if (spelling.rfind(two, 0) == 0) return {two, spelling.substr(2)};
    }
    if (!spelling.empty() && std::string("aeo").find(spelling[0]) == std::string::npos)
        return {spelling.substr(0, 1), spelling.substr(1)};
    return {"", spelling};
}

// The profile text: the keys of zh/ch/sh and of every final, as the scheme's table uses them, and
// the syllables that do not follow those keys (the zero-initial ones, and finals whose key depends on
// the initial) listed one by one.
std::string profileText() {
    std::map<std::string, std::map<char, int>> finalKeys;  // final -> key -> syllables using it
    std::map<std::string, char> initialKeys;
    for (const auto& s : PinloomSchema::allSyllables()) {
        auto [initial, final] = splitSyllable(s.fullPinyin);
        if (initial.empty()) continue;
        initialKeys[initial] = char(s.code[0]);
        ++finalKeys[final][char(s.code[1])];
    }
    std::map<std::string, char> finalKey;
    for (const auto& [final, keys] : finalKeys) {
        auto best = std::max_element(keys.begin(), keys.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        finalKey[final] = best->first;
    }
    // libime spells lue and nue as lve and nve: the same key.
    if (finalKey.count("ue")) finalKey["ve"] = finalKey["ue"];
    std::ostringstream out;
    out << "[方案]\n方案名称=Pinloom\n\n[零声母标识]\n=*\n\n[声母]\n";
    for (const auto& [initial, key] : initialKeys) {
        if (initial.size() > 1 || initial[0] != key) out << initial << "=" << char(std::toupper(key)) << "\n";
    }
    out << "\n[韵母]\n";
    for (const auto& [final, key] : finalKey) {
        if (final.size() > 1 || final[0] != key) out << final << "=" << char(std::toupper(key)) << "\n";
    }
    out << "\n[音节]\n";
    for (const auto& s : PinloomSchema::allSyllables()) {
        auto [initial, final] = splitSyllable(s.fullPinyin);
        bool regular =
            !initial.empty() && initialKeys[initial] == char(s.code[0]) && finalKey[final] == char(s.code[1]);
        if (s.fullPinyin == "lue" || s.fullPinyin == "nue") regular = true;  // read through ve
        if (!regular) out << s.fullPinyin << "=" << s.code << "\n";
    }
    return out.str();
}

// Every two-key code of the scheme must read as its syllable in libime's table; returns the faults.
// Syllables libime does not have at all (bia, cei, sei) are only noted in `unknown`.
std::vector<std::string> checkProfile(const libime::ShuangpinProfile& profile, std::vector<std::string>& unknown) {
    std::vector<std::string> faults;
    const auto& table = profile.table();
    for (const auto& s : PinloomSchema::allSyllables()) {
        auto it = table.find(s.code);
        bool found = false;
        std::string seen;
        if (it != table.end()) {
            for (const auto& [syllable, flags] : it->second) {
                std::string spelling = syllable.toString();
                seen += " " + spelling;
                // libime spells lue/nue as lve/nve.
                std::string ours = s.fullPinyin;
                if (ours == "lue" || ours == "nue") ours = ours.substr(0, 1) + "ve";
                if (flags == libime::PinyinFuzzyFlags(libime::PinyinFuzzyFlag::None) && spelling == ours) found = true;
            }
        }
        if (seen.empty()) unknown.push_back(s.fullPinyin);
        else if (!found) faults.push_back(s.code + " should read " + s.fullPinyin + ", libime reads:" + seen);
    }
    return faults;
}

struct Tally {
    int64_t top1 = 0;
    int64_t top5 = 0;
    std::vector<double> perKey;

    void add(const std::vector<std::string>& candidates, const std::string& expected, double us, size_t keys) {
        auto at = std::find(candidates.begin(), candidates.end(), expected);
        size_t rank = size_t(at - candidates.begin());
        if (rank == 0) ++top1;
        if (rank < 5) ++top5;
        perKey.push_back(us / double(keys));
    }
    std::string line(size_t lines) const {
        std::vector<double> sorted = perKey;
        std::sort(sorted.begin(), sorted.end());
        double mean = 0;
        for (double v : perKey) mean += v;
        mean = perKey.empty() ? 0 : mean / double(perKey.size());
        double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "top1=%lld/%zu top5=%lld/%zu us_per_key_mean=%.1f us_per_key_p99=%.1f",
                      (long long)top1, lines, (long long)top5, lines, mean, p99);
        return buffer;
    }
};

class OurDecoder {
public:
    explicit OurDecoder(const std::string& directory)
        : bundle_(DictionaryBundle::open(directory, std::nullopt, std::nullopt, true)),
          layout_(KeyboardLayoutModel::standardQWERTY()),
          params_(ScoringConfig::defaultConfig().spatial),
          corrector_(layout_, params_, bundle_->mainDAT().get(), {}),
          decoder_(*bundle_, params_) {}

    // Decodes the input after each key; the candidates after the last one.
    std::vector<std::string> type(const std::string& keys) const {
        std::vector<SyllableLattice> lattices;
        std::vector<ATrackCandidate> candidates;
        for (size_t k = 1; k <= keys.size(); ++k) {
            std::vector<ScoredKeyCandidate> trailing;
            if (k % 2 == 0) {
                lattices.push_back(corrector_.syllableCandidates(tap(keys[k - 2]), tap(keys[k - 1])));
                if (lattices.back().empty())
                    throw std::runtime_error("\"" + keys.substr(k - 2, 2) + "\" is no syllable");
            } else {
                trailing = corrector_.keys(tap(keys[k - 1]), std::nullopt);
            }
            if (lattices.empty()) continue;
            candidates = decoder_.decode(lattices, trailing, {}, std::nullopt, nullptr, 5);
        }
        std::vector<std::string> texts;
        for (const auto& c : candidates) texts.push_back(c.text);
        return texts;
    }

private:
    KeyTapEvent tap(char key) const {
        return KeyTapEvent(uint8_t(key), layout_.center(uint8_t(key)).value_or(KeyPoint{}), 0, true, false);
    }
    std::shared_ptr<const DictionaryBundle> bundle_;
    KeyboardLayoutModel layout_;
    SpatialScoringParameters params_;
    SpatialErrorCorrector corrector_;
    ATrackDecoder decoder_;
};

int run(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string profileOut;
    size_t limit = SIZE_MAX;
    size_t nbest = 1;
    std::string linesOut;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--profile-out" && i + 1 < argc) {
            profileOut = argv[++i];
        } else if (arg == "--limit" && i + 1 < argc) {
            std::string v = argv[++i];
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), limit);
            if (ec != std::errc() || end != v.data() + v.size()) throw std::invalid_argument("--limit needs a number");
        } else if (arg == "--nbest" && i + 1 < argc) {
            std::string v = argv[++i];
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), nbest);
            if (ec != std::errc() || end != v.data() + v.size() || nbest < 1)
                throw std::invalid_argument("--nbest needs a positive number");
        } else if (arg == "--lines" && i + 1 < argc) {
            linesOut = argv[++i];
        } else if (arg.starts_with("--")) {
            throw std::invalid_argument("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        throw std::invalid_argument(
            "usage: pinloom-peer-bench DICTIONARY_DIRECTORY EVALUATION_SET [--profile-out FILE] [--limit N]");
    auto lines = readSet(positional[1], limit);

    const std::string text = profileText();
    if (!profileOut.empty()) std::ofstream(profileOut) << text;
    std::istringstream profileStream(text);
    auto profile = std::make_shared<libime::ShuangpinProfile>(profileStream);
    std::vector<std::string> unknown;
    auto faults = checkProfile(*profile, unknown);
    std::string unknownList;
    for (const auto& u : unknown) unknownList += " " + u;
    if (!unknown.empty()) std::printf("syllables of the scheme libime does not have:%s\n", unknownList.c_str());
    for (const auto& f : faults) std::fprintf(stderr, "profile: %s\n", f.c_str());
    if (!faults.empty()) throw std::runtime_error("the shuangpin profile does not match the key scheme");

    auto dictionary = std::make_unique<libime::PinyinDictionary>();
    dictionary->load(libime::PinyinDictionary::SystemDict, kLibimeDictionary, libime::PinyinDictFormat::Binary);
    auto model = std::make_unique<libime::UserLanguageModel>(libimeModelPath().c_str());
    libime::PinyinIME ime(std::move(dictionary), std::move(model));
    ime.setShuangpinProfile(profile);
    ime.setFuzzyFlags(libime::PinyinFuzzyFlag::PartialSp);
    ime.setNBest(nbest);
    libime::PinyinContext context(&ime);
    context.setUseShuangpin(true);

    OurDecoder ours(positional[0]);
    std::ofstream perLine;
    if (!linesOut.empty()) {
        perLine.open(linesOut);
        if (!perLine) throw std::runtime_error("cannot write " + linesOut);
    }
    Tally peerTally, ourTally;
    using clock = std::chrono::steady_clock;
    for (const auto& line : lines) {
        context.clear();
        auto start = clock::now();
        for (char key : line.keys) context.type(std::string_view(&key, 1));
        double us = std::chrono::duration<double, std::micro>(clock::now() - start).count();
        std::vector<std::string> peer;
        for (const auto& c : context.candidates()) {
            if (peer.size() >= 5) break;
            peer.push_back(c.toString());
        }
        peerTally.add(peer, line.text, us, line.keys.size());

        start = clock::now();
        auto mine = ours.type(line.keys);
        us = std::chrono::duration<double, std::micro>(clock::now() - start).count();
        ourTally.add(mine, line.text, us, line.keys.size());
        if (perLine.is_open())
            perLine << line.text << '\t' << (peer.empty() ? "" : peer[0]) << '\t' << (mine.empty() ? "" : mine[0])
                    << '\n';
    }
    std::printf("timing: every key typed in turn, the time of all the updates of a line divided by its keys\n");
    std::printf("libime: %s\n", peerTally.line(lines.size()).c_str());
    std::printf("pinloom: %s\n", ourTally.line(lines.size()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "pinloom-peer-bench: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pinloom-peer-bench: %s\n", e.what());
        return 1;
    }
}

/*
 * Cuts the text of HTML pages into runs of Han characters and collects those of allowed length in
 * a set, so a run repeated on many pages counts once. Sampling then orders the runs by hash and
 * keeps those the word list can read, together with their keys. It sees only the runs gathered so
 * far, so pages have to be added first.
 */
#include "dictdata/DevSet.h"

#include "dictdata/SystemWords.h"
#include "dictdata/WordList.h"
#include "platform/Unicode.h"

#include <algorithm>

namespace pinloom::dictdata {

namespace {

uint64_t fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

}  // namespace

void DevSetBuilder::addPage(std::string_view html) {
    std::vector<char32_t> run;
    auto flush = [&] {
        if (run.size() >= kDevPhraseMinChars && run.size() <= kDevPhraseMaxChars)
            runs_.insert(unicode::fromScalars(run));
        run.clear();
    };
    bool inTag = false;
    for (char32_t c : unicode::scalars(html)) {
        if (inTag) {
            if (c == '>') inTag = false;
            continue;
        }
        if (c == '<') {
            // A tag ends the run: 中文<b>输入 gives two runs of two characters, both too short to
            // keep.
            flush();
            inTag = true;
            continue;
        }
        if (unicode::isHan(c)) run.push_back(c);
        else flush();
    }
    flush();
}

std::vector<DevPhrase> DevSetBuilder::sample(const SystemWords& words, size_t count) const {
    std::vector<std::pair<uint64_t, const std::string*>> byHash;
    byHash.reserve(runs_.size());
    for (const auto& r : runs_) byHash.emplace_back(fnv1a(r), &r);
    // Equal hashes fall back to the text, which makes the order total.
    std::sort(byHash.begin(), byHash.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    std::vector<DevPhrase> out;
    for (const auto& [hash, text] : byHash) {
        if (out.size() >= count) break;
        auto path = words.segmentReading(*text);
        // An unreadable run uses up no place, so the result falls short of `count` only when the
        // runs give out.
        if (!path) continue;
        out.push_back({*text, keySequence(*path)});
    }
    std::sort(out.begin(), out.end(), [](const DevPhrase& a, const DevPhrase& b) { return a.text < b.text; });
    return out;
}

std::string devSetTSV(const std::vector<DevPhrase>& phrases) {
    std::string out;
    for (const auto& p : phrases) out += p.text + '\t' + p.keys + '\n';
    return out;
}

}  // namespace pinloom::dictdata

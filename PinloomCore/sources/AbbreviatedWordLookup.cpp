#include "PinloomCore/sources/AbbreviatedWordLookup.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace pinloom::AbbreviatedWordLookup {

namespace {

constexpr int minimumInitials = 3;
// Trie transitions one search may take. The compiled dictionary needs under 8,000 for any run of
// one key; a dictionary dense in long words of one initial can need millions for twelve keys, so
// the walk stops there and keeps what it found.
constexpr int64_t maximumTrieSteps = 100000;

// One way of reading the keys at a position: a syllable typed by its first key or by both.
struct Step {
    const PinloomSyllableInfo* syllable = nullptr;
    int keyCount = 1;
    size_t position = 0;  // where the step's keys begin
};

size_t scalarCount(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

class Search {
public:
    explicit Search(std::span<const uint8_t> keys) : keys_(keys), n_(keys.size()) { buildSteps(); }

    // Depth-first over one trie. Every trie state is one syllable sequence, so a state and a key
    // offset fix the initial count and the reading of everything found below them: a second visit of
    // the same pair (reached through a different mix of one- and two-key steps) could only offer words
    // already held with the same score and reading, which never replace them. Skipping such visits
    // keeps long runs of one initial from revisiting a subtree once per way of spelling its path.
    void searchTrie(const DATReader& dat) {
        visited_.clear();
        stepsLeft_ = maximumTrieSteps;
        visit(dat, 0, 0, 0);
    }

    // The overlay's personal words whose readings the keys can spell with at least three initials.
    void matchOverlay(const UserDictOverlay& overlay) {
        for (const auto& [reading, entries] : overlay.wordsByPinyin) {
            const size_t length = reading.size();
            if (length % 2 != 0 || length < n_ + minimumInitials || n_ < length / 2) continue;
            visited_.clear();
            match(reading, entries, 0);
        }
    }

    std::vector<CandidateItem> ranked() && {
        std::vector<CandidateItem> out;
        out.reserve(results_.size());
        for (auto& [word, item] : results_) out.push_back(std::move(item));
        std::stable_sort(out.begin(), out.end(), [](const CandidateItem& a, const CandidateItem& b) {
            if (a.score != b.score) return a.score > b.score;
            return a.text < b.text;
        });
        return out;
    }

private:
    void buildSteps() {
        const auto& byInitial = syllablesByInitial();
        const auto& all = PinloomSchema::allSyllables();
        steps_.resize(n_);
        for (size_t p = 0; p < n_; ++p) {
            if (auto it = byInitial.find(keys_[p]); it != byInitial.end())
                for (const auto& info : it->second) steps_[p].push_back({&info, 1, p});
            if (n_ >= 5 && p + 1 < n_ && PinloomSchema::isLowercaseLetter(keys_[p]) &&
                PinloomSchema::isLowercaseLetter(keys_[p + 1])) {
                auto id = PinloomSchema::syllableID(keys_[p], keys_[p + 1]);
                if (id && *id < all.size()) steps_[p].push_back({&all[*id], 2, p});
            }
        }
    }

    void visit(const DATReader& dat, int32_t state, size_t offset, size_t initials) {
        if (initials + (n_ - offset) < size_t(minimumInitials)) return;
        if (!visited_.insert((uint64_t(uint32_t(state)) << 32) | uint64_t(offset)).second) return;
        if (offset == n_) {
            for (const auto& hit : dat.words(state, INT32_MAX)) add(hit.word, -12.0 * (1.0 - hit.freq / 255.0));
            return;
        }
        for (const Step& step : steps_[offset]) {
            if (stepsLeft_-- <= 0) return;
            auto next = dat.step(state, step.syllable->id);
            if (!next) continue;
            path_.push_back(step);
            visit(dat, *next, offset + step.keyCount, initials + (step.keyCount == 1 ? 1 : 0));
            path_.pop_back();
        }
    }

    // As for the tries, a reading's (covered syllables, key offset) pair is explored once.
    void match(const std::string& reading, const std::vector<OverlayWordEntry>& entries, size_t offset) {
        const size_t covered = path_.size();
        if (2 * covered == reading.size()) {
            if (offset == n_)
                for (const auto& entry : entries) add(entry.word, entry.logProb);
            return;
        }
        const size_t remaining = reading.size() / 2 - covered, left = n_ - offset;
        if (left < remaining || left > 2 * remaining) return;
        if (!visited_.insert((uint64_t(covered) << 32) | uint64_t(offset)).second) return;
        const uint8_t first = uint8_t(reading[2 * covered]), second = uint8_t(reading[2 * covered + 1]);
        for (const Step& step : steps_[offset]) {
            if (step.syllable->firstKey != first || step.syllable->secondKey != second) continue;
            path_.push_back(step);
            match(reading, entries, offset + step.keyCount);
            path_.pop_back();
        }
    }

    void add(const std::string& word, double score) {
        if (scalarCount(word) != path_.size()) return;
        std::string reading;
        reading.reserve(2 * path_.size());
        for (const Step& step : path_) reading += step.syllable->code;
        auto it = results_.find(word);
        if (it != results_.end()) {
            const CandidateItem& stored = it->second;
            if (stored.score > score) return;
            if (stored.score == score && !(reading < stored.pinyin)) return;
        }
        CandidateItem item;
        item.id = "abbreviation:" + word;
        item.text = word;
        item.track = CandidateTrack::abbreviation();
        item.score = score;
        item.consumedSyllableCount = 0;
        item.consumesTrailingAux = false;
        item.auxBadge = "简";
        item.isSpatialCorrection = false;
        item.pinyin = std::move(reading);
        std::vector<int> pairOffsets;
        for (const Step& step : path_)
            if (step.keyCount == 2) pairOffsets.push_back(int(step.position));
        item.abbreviationPairOffsets = std::move(pairOffsets);
        results_.insert_or_assign(word, std::move(item));
    }

    std::span<const uint8_t> keys_;
    size_t n_;
    std::vector<std::vector<Step>> steps_;
    std::vector<Step> path_;
    std::unordered_set<uint64_t> visited_;
    int64_t stepsLeft_ = 0;
    std::map<std::string, CandidateItem> results_;
};

}  // namespace

const std::map<uint8_t, std::vector<PinloomSyllableInfo>>& syllablesByInitial() {
    static const auto table = [] {
        std::map<uint8_t, std::vector<PinloomSyllableInfo>> out;
        for (const auto& info : PinloomSchema::allSyllables()) out[info.firstKey].push_back(info);
        return out;
    }();
    return table;
}

std::vector<CandidateItem> candidates(std::span<const uint8_t> keys, const DictionaryBundle& bundle,
                                      const UserDictOverlay& overlay) {
    if (keys.size() < size_t(minimumInitials)) return {};
    Search search(keys);
    if (bundle.mainDAT()) search.searchTrie(*bundle.mainDAT());
    if (bundle.userDAT()) search.searchTrie(*bundle.userDAT());
    search.matchOverlay(overlay);
    return std::move(search).ranked();
}

}  // namespace pinloom::AbbreviatedWordLookup

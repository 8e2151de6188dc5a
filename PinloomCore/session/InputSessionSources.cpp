// Candidates that do not come from decoding complete syllables: the characters of a lone initial key,
// completions of a syllable still being typed, personal aliases of a key sequence, and words typed by
// their initials.
#include <algorithm>
#include <iterator>
#include <limits>

#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/model/ScoreOrder.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/sources/AbbreviatedWordLookup.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

double quantizedLogProb(uint8_t freq) { return -12.0 * (1.0 - double(freq) / 255.0); }

bool textBefore(const std::string& a, const std::string& b) { return unicode::scalars(a) < unicode::scalars(b); }

// Usage order of personal words: count, then later use, then word.
bool usageBefore(const std::pair<std::string, CandidateUsage>& a, const std::pair<std::string, CandidateUsage>& b) {
    if (a.second.count != b.second.count) return a.second.count > b.second.count;
    const double ta = std::isnan(a.second.lastUsedAt) ? -std::numeric_limits<double>::infinity() : a.second.lastUsedAt;
    const double tb = std::isnan(b.second.lastUsedAt) ? -std::numeric_limits<double>::infinity() : b.second.lastUsedAt;
    if (ta != tb) return ta > tb;
    return textBefore(a.first, b.first);
}

}  // namespace

// Every composition starts with a lone key, and its characters depend only on the key, the keys read
// in its place and the dictionaries; only their usage ranking follows the personal data.
struct InputSession::LoneKeyCache {
    struct Entry {
        std::vector<CandidateItem> exact;      // the key's own characters
        std::vector<CandidateItem> corrected;  // those of the keys read in its place
    };
    std::shared_ptr<const DictionaryBundle> bundle;
    std::map<std::vector<uint8_t>, Entry> byKeys;  // by the key, then the keys read in its place
};

std::vector<CandidateItem> InputSession::decodeSingleInitialPrefixes(const KeyTapEvent& tap) {
    const auto alternatives = spatialCorrector_->auxiliaryAlternatives(tap);
    std::vector<uint8_t> keys{tap.exactKey};
    keys.insert(keys.end(), alternatives.begin(), alternatives.end());
    if (!loneKeyCache_) loneKeyCache_ = std::make_shared<LoneKeyCache>();
    auto& cache = *loneKeyCache_;
    if (cache.bundle != bundle_) {
        cache.byKeys.clear();
        cache.bundle = bundle_;
    }
    auto found = cache.byKeys.find(keys);
    if (found == cache.byKeys.end()) {
        // Room for every letter with its neighbours; a layout that reads keys otherwise starts over.
        if (cache.byKeys.size() >= 256) cache.byKeys.clear();
        LoneKeyCache::Entry entry;
        loneKeyCharacters(tap.exactKey, keys, entry.exact, entry.corrected);
        found = cache.byKeys.emplace(keys, std::move(entry)).first;
    }
    auto result = rankByUsage(found->second.exact, true, std::nullopt);
    auto corrected = rankByUsage(found->second.corrected, true, std::nullopt);
    result.insert(result.end(), std::make_move_iterator(corrected.begin()), std::make_move_iterator(corrected.end()));
    return result;
}

void InputSession::loneKeyCharacters(uint8_t exactKey, const std::vector<uint8_t>& keys,
                                     std::vector<CandidateItem>& exactItems,
                                     std::vector<CandidateItem>& correctedItems) {
    std::map<std::string, std::vector<uint16_t>> exactMap;
    if (keys.size() > 1) exactMap = exactWords({}, exactKey);
    std::set<std::string> seen;
    const auto& trie = bundle_->mainDAT();
    for (size_t keyIndex = 0; keyIndex < keys.size(); ++keyIndex) {
        const uint8_t key = keys[keyIndex];
        if (!PinloomSchema::isLowercaseLetter(key) || !trie) continue;
        std::vector<std::pair<uint16_t, DATWordHit>> hits;
        for (uint8_t final : PinloomSchema::validFinals(key)) {
            auto id = PinloomSchema::syllableID(key, final);
            if (!id) continue;
            const uint16_t path[1] = {*id};
            auto words = trie->lookup(path, 1);
            if (!words.empty()) hits.push_back({*id, std::move(words.front())});
        }
        std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
            if (a.second.freq != b.second.freq) return a.second.freq > b.second.freq;
            return a.first < b.first;
        });
        if (hits.size() > 24) hits.resize(24);
        for (const auto& [syllable, hit] : hits) {
            if (!seen.insert(hit.word).second) continue;
            uint16_t readingID = syllable;
            std::map<int, uint8_t> subs;
            if (keyIndex > 0) {
                if (auto exact = exactMap.find(hit.word); exact != exactMap.end() && !exact->second.empty()) {
                    readingID = exact->second.front();
                } else {
                    subs[0] = key;
                }
            }
            const auto* info = PinloomSchema::info(readingID);
            std::string code = info != nullptr ? info->code : std::string();
            CandidateItem item("init:" + hit.word, hit.word, CandidateTrack::aTrack(), quantizedLogProb(hit.freq), 0,
                               true, std::nullopt, auxHint(hit.word, readingID), !subs.empty(), std::move(code), subs,
                               subs);
            (keyIndex == 0 ? exactItems : correctedItems).push_back(std::move(item));
        }
    }
}

std::vector<CandidateItem> InputSession::hardwareCompletions(const std::vector<CandidateItem>& chosen,
                                                             std::string_view raw) {
    const int64_t room = int64_t(std::max(0, arbiter_.firstScreenCapacity)) - int64_t(chosen.size());
    if (room <= 0 || raw.empty()) return {};
    if (!composition_.trailingExtraTaps.empty() || composition_.secondAuxiliaryTap ||
        (composition_.pendingInitialTap && !composition_.pendingInitialTap->isHardwareKey))
        return {};
    if (composition_.state.as<EngineState::LockedAux>()) return {};
    std::vector<uint16_t> ids;
    std::string prefixCode;
    for (const auto& s : composition_.syllables) {
        if (!s.firstTap.isHardwareKey || !s.secondTap.isHardwareKey || !s.exactSyllableID) return {};
        ids.push_back(*s.exactSyllableID);
        prefixCode += s.exactCode();
    }
    std::optional<uint8_t> trailing;
    if (composition_.pendingInitialTap) trailing = composition_.pendingInitialTap->exactKey;
    std::set<std::string> excluded;
    for (const auto& item : chosen) excluded.insert(item.text);

    struct Offer {
        double score;
        std::string reading;
    };
    std::map<std::string, Offer> kept;
    auto offer = [&](const std::string& word, double score, const std::string& reading) {
        if (excluded.contains(word) || characterCount(word) != int64_t(ids.size()) + 1) return;
        auto found = kept.find(word);
        if (found == kept.end()) {
            kept.emplace(word, Offer{score, reading});
        } else if (scoreRanksBefore(score, found->second.score) ||
                   (scoreTies(score, found->second.score) && reading < found->second.reading)) {
            found->second = Offer{score, reading};
        }
    };
    for (const auto* trie : {bundle_->mainDAT().get(), bundle_->userDAT().get()}) {
        if (trie == nullptr) continue;
        auto state = trie->state(ids);
        if (!state) continue;
        for (const auto& info : PinloomSchema::allSyllables()) {
            if (trailing && info.firstKey != *trailing) continue;
            auto child = trie->step(*state, info.id);
            if (!child) continue;
            for (const auto& hit : trie->words(*child, 5)) offer(hit.word, quantizedLogProb(hit.freq), prefixCode + info.code);
        }
    }
    for (const auto& [reading, entries] : overlay().wordsByPinyin) {
        if (!reading.starts_with(raw) || reading.size() != 2 * ids.size() + 2) continue;
        for (const auto& entry : entries) offer(entry.word, entry.logProb, reading);
    }
    std::vector<CandidateItem> items;
    for (const auto& [word, o] : kept) {
        items.emplace_back("completion:" + word, word, CandidateTrack::aTrack(), o.score, int(ids.size()),
                           composition_.pendingInitialTap.has_value(),
                           composition_.pendingInitialTap ? std::nullopt : std::optional<std::string>("补"),
                           std::nullopt, false, o.reading);
    }
    std::stable_sort(items.begin(), items.end(), [](const CandidateItem& a, const CandidateItem& b) {
        if (!scoreTies(a.score, b.score)) return scoreRanksBefore(a.score, b.score);
        return textBefore(a.text, b.text);
    });
    items = rankByUsage(std::move(items), true, std::nullopt);
    if (int64_t(items.size()) > room) items.resize(size_t(room));
    return items;
}

std::vector<CandidateItem> InputSession::userAliases(std::string_view keys) {
    const std::string reading = "@raw:" + std::string(keys);
    std::vector<std::pair<std::string, CandidateUsage>> words;
    for (auto& [word, u] : usage(reading)) {
        if (EnglishLexicon::hasMinimumLetters(word) || !EnglishLexicon::isAlphabeticText(word)) words.push_back({word, u});
    }
    std::stable_sort(words.begin(), words.end(), usageBefore);
    std::vector<CandidateItem> items;
    for (const auto& [word, u] : words) {
        const auto track =
            EnglishLexicon::isAlphabeticText(word) ? CandidateTrack::english() : CandidateTrack::learnedCode();
        items.emplace_back("raw:" + std::string(keys) + ":" + word, word, track, 0, 0, false, std::nullopt,
                           std::nullopt, false, reading);
    }
    return items;
}

std::vector<CandidateItem> InputSession::abbreviationCandidates(std::string_view rawKeys) {
    const std::span<const uint8_t> keys(reinterpret_cast<const uint8_t*>(rawKeys.data()), rawKeys.size());
    return AbbreviatedWordLookup::candidates(keys, *bundle_, overlay());
}

}  // namespace pinloom

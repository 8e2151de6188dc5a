// Segment candidates: a Chinese word or phrase for the first few syllables, an English word for the
// first few letters, or the first two letters kept as typed. Choosing one holds it and leaves the rest
// of the keys composed. Phrase decodes of a prefix are kept between refreshes and reused while the
// prefix's syllables, the decoder, the context and the personal overlay stay the same (the overlay
// through the session's count of its changes), so typing one more key decodes at most the prefixes
// that key made new instead of every prefix again.
#include "PinloomCore/session/bar/SegmentSource.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/bar/BarItems.h"

namespace pinloom::bar {

struct SegmentPhraseCache {
    struct Entry {
        std::vector<SyllableLattice> lattices;  // the prefix's lattices the results were decoded from
        std::vector<ATrackCandidate> results;
    };
    std::shared_ptr<const ATrackDecoder> decoder;
    std::vector<std::string> probes;
    uint64_t overlayChanges = 0;  // the session's count of overlay changes the results were decoded with
    std::map<size_t, Entry> byPrefix;  // by syllable count
    int64_t decodes = 0;
    // Prefixes of one composition share their leading beam rows.
    ATrackDecoder::DecodeCache rows;
};

// Every key asks again for the English words of the key prefixes the keys before it asked for; the
// words depend only on the prefix, the personal words and the word list.
struct EnglishSegmentCache {
    struct Entry {
        std::string prefix;
        std::string typedPrefix;
        std::vector<CandidateItem> words;
    };
    std::shared_ptr<const DictionaryBundle> bundle;
    uint64_t overlayChanges = 0;  // the session's count of overlay changes the words were found with
    uint64_t resourceGeneration = 0;
    std::vector<std::optional<Entry>> byLength;  // by prefix length
};

namespace {

constexpr size_t maximumSegmentKeys = 128;

bool isLetter(char c) { return c >= 'a' && c <= 'z'; }

// The scheme's valid letter pairs, read once: the segment walk asks for every pair of every key.
const std::array<std::array<bool, 26>, 26>& validPairs() {
    static const auto table = [] {
        std::array<std::array<bool, 26>, 26> pairs{};
        for (int a = 0; a < 26; ++a)
            for (int b = 0; b < 26; ++b) pairs[a][b] = PinloomSchema::isValidPair(uint8_t('a' + a), uint8_t('a' + b));
        return pairs;
    }();
    return table;
}

bool isValidPair(std::string_view keys, size_t at) {
    return at + 1 < keys.size() && isLetter(keys[at]) && isLetter(keys[at + 1]) &&
           validPairs()[keys[at] - 'a'][keys[at + 1] - 'a'];
}

// The first `count` characters of the typed text. Keys are one byte each, but typed text that was not
// ASCII was read with its ill-formed bytes repaired, so its characters may be longer; a cut by bytes
// could leave half of one.
std::string_view leadingCharacters(std::string_view text, size_t count) {
    size_t end = 0;
    for (size_t taken = 0; taken < count && end < text.size(); ++taken) {
        ++end;
        while (end < text.size() && (uint8_t(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

double quantizedLogProb(uint8_t freq) { return -12.0 * (1.0 - double(freq) / 255.0); }

CandidateItem chineseSegment(std::string_view keys, std::string_view typed, size_t syllables, const std::string& text,
                             double score, std::vector<ComposedCandidateSegment> composed = {}) {
    const std::string prefix(keys.substr(0, 2 * syllables));
    return CandidateItem("segment:" + prefix + ":" + text, text, CandidateTrack::aTrack(), score, int(syllables), false,
                         std::nullopt, std::nullopt, false, prefix, {}, std::nullopt,
                         std::string(leadingCharacters(typed, 2 * syllables)), {}, std::nullopt, std::move(composed));
}

// The sentence decoder's results over a prefix of the syllables, decoded once per distinct input.
const std::vector<ATrackCandidate>& segmentPhrases(const BarContext& context,
                                                   const std::vector<SyllableLattice>& prefix,
                                                   const std::vector<std::string>& probes, int limit) {
    if (!context.segmentPhraseCache) context.segmentPhraseCache = std::make_shared<SegmentPhraseCache>();
    auto& cache = *context.segmentPhraseCache;
    if (cache.decoder != context.aDecoder || cache.probes != probes || cache.overlayChanges != context.overlayChanges) {
        cache.byPrefix.clear();
        cache.rows.clear();
        cache.decoder = context.aDecoder;
        cache.probes = probes;
        cache.overlayChanges = context.overlayChanges;
    }
    auto& entry = cache.byPrefix[prefix.size()];
    if (entry.lattices != prefix) {
        // Under the bar's own context the bar's decode cache already holds the beam rows over the prefix,
        // as the bar decoded the whole input first; either cache gives the same results.
        ATrackDecoder::DecodeCache* rows = probes == context.precedingContextProbes ? context.decodeCache : &cache.rows;
        entry.results = context.aDecoder
                            ->decodeFullSyllables(prefix, context.overlay.wordsByPinyin, probes, context.overlayPairs,
                                                  limit, nullptr, rows)
                            .candidates;
        entry.lattices = prefix;
        ++cache.decodes;
    }
    return entry.results;
}

// The English segment words of a key prefix, found once per distinct input.
const std::vector<CandidateItem>& keptEnglishSegments(const BarContext& context, const std::string& prefix,
                                                      const std::string& typedPrefix) {
    if (!context.englishSegmentCache) context.englishSegmentCache = std::make_shared<EnglishSegmentCache>();
    auto& cache = *context.englishSegmentCache;
    const uint64_t generation = CoreResources::generation();
    if (cache.bundle != context.bundle || cache.overlayChanges != context.overlayChanges ||
        cache.resourceGeneration != generation) {
        cache.byLength.clear();
        cache.bundle = context.bundle;
        cache.overlayChanges = context.overlayChanges;
        cache.resourceGeneration = generation;
    }
    if (cache.byLength.size() <= prefix.size()) cache.byLength.resize(prefix.size() + 1);
    auto& entry = cache.byLength[prefix.size()];
    if (!entry || entry->prefix != prefix || entry->typedPrefix != typedPrefix) {
        entry = EnglishSegmentCache::Entry{prefix, typedPrefix, context.services.englishSegments(prefix, typedPrefix)};
    }
    return entry->words;
}

}  // namespace

std::vector<CandidateItem> segmentCandidates(const BarContext& context, std::string_view keys, std::string_view typed,
                                             const std::vector<SyllableLattice>& lattices, bool hasWholeChineseMatch,
                                             bool hasAuxiliaryMatches, bool hasWholeEnglishMatch,
                                             bool isTypedAuxiliaryPair) {
    const size_t n = keys.size();
    if (n < 3 || n > maximumSegmentKeys) return {};
    const int limit = int(context.capacity());

    // The end of the unbroken run of valid pairs from the start; a pair ending at n is never checked.
    size_t longest = 0;
    for (size_t end = 2; end < n && isValidPair(keys, end - 2); end += 2) longest = end;
    const bool anyFlag = hasWholeChineseMatch || hasAuxiliaryMatches || hasWholeEnglishMatch || isTypedAuxiliaryPair;
    const std::vector<std::string> noProbes;
    const auto& probes = context.hasHeldSegments() ? noProbes : context.precedingContextProbes;

    std::vector<CandidateItem> chinese;
    std::vector<CandidateItem> shorter;
    std::set<std::string> shorterIDs;
    std::vector<uint16_t> path;
    for (size_t m = 1; 2 * m < n && isValidPair(keys, 2 * m - 2); ++m) {
        path.push_back(*PinloomSchema::syllableID(uint8_t(keys[2 * m - 2]), uint8_t(keys[2 * m - 1])));
        const std::string_view rest = keys.substr(2 * m);
        const std::string_view typedRest = typed.substr(leadingCharacters(typed, 2 * m).size());
        const bool tail = 2 * m == longest && 2 * m > 3 && !anyFlag && rest.size() >= 2 && rest.size() <= 4;

        bool make = true;
        if (context.hasHeldSegments()) {
            make = true;
        } else if (!context.services.englishSegments(rest, std::nullopt).empty()) {
            make = true;
        } else if (hasWholeEnglishMatch) {
            make = tail;
        } else if (rest.size() != 2 || hasAuxiliaryMatches) {
            make = tail;
        } else if (typedRest != rest) {
            make = true;
        } else if (EnglishLexicon::isCommonShortAcronym(rest)) {
            make = true;
        } else if (isTypedAuxiliaryPair) {
            make = tail;
        } else if (isValidPair(rest, 0)) {
            make = tail;
        }
        if (!make) continue;

        // Words of exactly m characters from the main trie, the personal trie and the overlay.
        std::vector<CandidateItem> items;
        std::set<std::string> texts;
        auto offer = [&](const std::string& word, double score) {
            if (characterCount(word) != int64_t(m) || !texts.insert(word).second) return;
            items.push_back(chineseSegment(keys, typed, m, word, score));
        };
        for (const auto* trie : {context.bundle->mainDAT().get(), context.bundle->userDAT().get()}) {
            if (trie == nullptr) continue;
            if (auto state = trie->state(path)) {
                for (const auto& hit : trie->words(*state, limit)) offer(hit.word, quantizedLogProb(hit.freq));
            }
        }
        if (auto entries = context.overlay.wordsByPinyin.find(std::string(keys.substr(0, 2 * m)));
            entries != context.overlay.wordsByPinyin.end()) {
            for (const auto& entry : entries->second) offer(entry.word, entry.logProb);
        }

        // Phrases from the sentence decoder over the prefix.
        if (m >= 2 && lattices.size() >= m && (tail || items.empty())) {
            const std::vector<SyllableLattice> prefix(lattices.begin(), lattices.begin() + std::ptrdiff_t(m));
            for (const auto& result : segmentPhrases(context, prefix, probes, limit)) {
                if (result.isSpatialCorrection) continue;
                const auto c = size_t(std::max<int64_t>(result.consumedSyllableCount, 0));
                if (c == m) {
                    if (!texts.insert(result.text).second) continue;
                    items.push_back(chineseSegment(keys, typed, m, result.text, result.score,
                                                   mapComposedSegments(result.segments)));
                } else if (c > 0 && c < m && tail) {
                    auto item =
                        chineseSegment(keys, typed, c, result.text, result.score, mapComposedSegments(result.segments));
                    if (shorterIDs.insert(item.id).second) shorter.push_back(std::move(item));
                }
            }
        }
        const std::string firstPair(keys.substr(0, 2));
        auto ranked = context.services.rankByUsage(std::move(items), true,
                                                   m == 1 ? std::optional<std::string_view>(firstPair) : std::nullopt);
        chinese.insert(chinese.end(), std::make_move_iterator(ranked.begin()), std::make_move_iterator(ranked.end()));
    }
    {
        std::set<std::string> ids;
        for (const auto& item : chinese) ids.insert(item.id);
        for (auto& item : shorter) {
            if (!ids.contains(item.id)) chinese.push_back(std::move(item));
        }
    }

    // English words for the first p letters: p = n - 1 always, a shorter p only before a syllable.
    std::vector<CandidateItem> primary;
    std::vector<CandidateItem> secondary;
    for (size_t p = n - 1; p >= 3; --p) {
        if (p != n - 1 && !isValidPair(keys, p)) continue;
        const std::string prefix(keys.substr(0, p));
        const std::string typedPrefix(leadingCharacters(typed, p));
        const auto& words = keptEnglishSegments(context, prefix, typedPrefix);
        for (size_t i = 0; i < words.size(); ++i) {
            const auto& word = words[i];
            CandidateItem item("segment-en:" + prefix + ":" + word.text, word.text, CandidateTrack::english(),
                               word.score, 0, false, std::nullopt, std::nullopt, false, word.pinyin, {}, std::nullopt,
                               typedPrefix);
            (i == 0 ? primary : secondary).push_back(std::move(item));
        }
    }

    // The first two letters kept as typed, after a held segment.
    if (context.hasHeldSegments() && (n == 3 || isValidPair(keys, 2))) {
        const std::string firstTyped(leadingCharacters(typed, 2));
        if (firstTyped != keys.substr(0, 2) || !isValidPair(keys, 0)) {
            primary.emplace_back("segment-raw:" + firstTyped, firstTyped, CandidateTrack::rawInput(), 0, 0, false,
                                 std::nullopt, std::nullopt, false, std::string(), std::map<int, uint8_t>{},
                                 std::nullopt, firstTyped);
        }
    }

    primary.insert(primary.end(), std::make_move_iterator(chinese.begin()), std::make_move_iterator(chinese.end()));
    primary.insert(primary.end(), std::make_move_iterator(secondary.begin()), std::make_move_iterator(secondary.end()));
    return primary;
}

void addSegments(const BarContext& context, BarDraft& draft) {
    const Composition& composition = context.composition;
    const size_t syllableCount = composition.syllables.size();
    const size_t capacity = context.capacity();
    auto& all = draft.all;
    auto segments = segmentCandidates(context, draft.raw, draft.typed, draft.lattices, draft.hasWholeChineseMatch,
                                      !draft.bItems.empty(), draft.hasWholeEnglishMatch,
                                      draft.isOpenPair && composition.trailingExtraTaps.empty() && syllableCount < 3);
    if (segments.empty()) return;
    std::set<std::string> segmentTexts;
    for (const auto& s : segments) segmentTexts.insert(s.text);
    auto removable = [&](const CandidateItem& item) {
        if (!item.track.is<CandidateTrack::ATrack>() || !segmentTexts.contains(item.text)) return false;
        const bool whole = composition.trailingExtraTaps.empty() &&
                           size_t(item.consumedSyllableCount) == syllableCount &&
                           (!composition.pendingInitialTap || item.consumesTrailingAux);
        return !whole;
    };
    std::erase_if(all, removable);
    std::erase_if(draft.aList, removable);
    for (const auto& s : segments) {
        if (s.track.is<CandidateTrack::ATrack>()) draft.aList.push_back(s);
    }
    size_t headIndex = 0;
    if (!all.empty()) {
        const auto& first = all.front();
        const auto& t = first.track;
        if (t.is<CandidateTrack::EnglishGroup>() || t.is<CandidateTrack::Abbreviation>() ||
            t.is<CandidateTrack::English>() || t.is<CandidateTrack::RawInput>() ||
            t.is<CandidateTrack::LearnedCode>() ||
            ((t.is<CandidateTrack::ATrack>() || t.is<CandidateTrack::BTrack>()) && context.consumesWholeInput(first))) {
            headIndex = 1;
        }
    }
    const bool hasCapsule = std::any_of(
        all.begin(), all.end(), [](const CandidateItem& item) { return item.track.is<CandidateTrack::AuxCapsule>(); });
    const size_t reserve = hasCapsule ? 2 : 1;
    size_t count = 1;
    if (!context.hasHeldSegments()) {
        const int64_t room = int64_t(capacity) - int64_t(headIndex) - int64_t(reserve);
        count = size_t(std::clamp<int64_t>(room, 0, int64_t(segments.size())));
    }
    count = std::min(count, segments.size());
    const size_t at = std::min(headIndex, all.size());
    // The A list has its copies; the full list takes the segments themselves.
    all.insert(all.begin() + at, std::make_move_iterator(segments.begin()),
               std::make_move_iterator(segments.begin() + count));
    all.insert(all.end(), std::make_move_iterator(segments.begin() + count), std::make_move_iterator(segments.end()));
}

int64_t segmentPhraseDecodeCount(const SegmentPhraseCache* cache) { return cache != nullptr ? cache->decodes : 0; }

}  // namespace pinloom::bar

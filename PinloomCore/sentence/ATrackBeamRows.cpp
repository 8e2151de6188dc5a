// The beam rows of the A-track decoder: each row extends the rows before it by the words of the
// spans that end at its syllable, keeping the best paths; a decode cache keeps the rows of an input
// that only grew. Also the plain beam pruning and the decode cache's own bookkeeping.
#include "PinloomCore/sentence/ATrackBeamRows.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "PinloomCore/model/ScoreOrder.h"
#include "PinloomCore/sentence/ATrackJoin.h"
#include "PinloomCore/sentence/ATrackTextIndex.h"

namespace pinloom {

namespace {

using Limits = ATrackDecodingLimits;
constexpr size_t kCachedPairSlots = size_t(1) << 13;  // the pair score slots of a decode cache

bool pathRanksBefore(const BeamPath& a, const BeamPath& b) {
    if (scoreRanksBefore(a.score, b.score)) return true;
    if (scoreRanksBefore(b.score, a.score)) return false;
    return a.text < b.text;
}

}  // namespace

// The extensions a row keeps while its spans are offered, built into paths only once the row is done.
struct ATrackDecoder::PendingRow {
    struct Entry {
        uint64_t textHash;  // the polynomial hash of the text, base then word
        size_t hash;  // the same, spread
        double score;
        bool correction;
        bool strong;
        const BeamPath* base;
        const SpanMatch* match;
        std::optional<char32_t> last;  // the last scalar of the match's word
    };
    std::vector<Entry> kept;  // best first after each step
    std::vector<Entry> next;  // the next step's list
    TextIndex index;  // the next step's texts
    // A step's working lists, kept here so their storage is reused: per match its last scalar, text
    // hash and hash power; the matches' distinct first characters and each match's; the pair scores
    // and terms by base last character and first character or match.
    std::vector<std::optional<char32_t>> lasts;
    std::vector<uint64_t> wordHashes;
    std::vector<uint64_t> wordPowers;
    std::vector<char32_t> firstChars;
    std::vector<size_t> firstCharOf;
    std::vector<std::optional<uint8_t>> pairScores;
    std::vector<double> terms;
    std::vector<uint8_t> found;

    static int compareText(const Entry& a, const Entry& b) {
        return compareJoined(a.base->text, a.match->word, b.base->text, b.match->word);
    }
    static bool sameText(const Entry& a, const Entry& b) {
        return a.base->text.size() + a.match->word.size() == b.base->text.size() + b.match->word.size() &&
               compareText(a, b) == 0;
    }
    void clear() { kept.clear(); }
    // The kept extensions as paths, best first, and their keys.
    void build(std::vector<BeamPath>& out, RowKeys& keys) const {
        out.clear();
        out.reserve(kept.size());
        keys.textHashes.clear();
        keys.textHashes.reserve(kept.size());
        for (const Entry& entry : kept) {
            out.push_back(extendedPath(*entry.match, *entry.base, entry.score, entry.strong, entry.last));
            keys.textHashes.push_back(entry.textHash);
        }
        distinctLastScalars(out, keys.lastChars, keys.lastCharOf);
    }
};

void ATrackDecoder::extendBeam(PendingRow& target, const std::vector<BeamPath>& bases, const RowKeys& baseKeys,
                               std::span<const SpanMatch> matches, int64_t width,
                               const std::vector<std::string>& contextProbes, const ATrackPairOverlay* userOverlay,
                               DecodeCache* cache) const {
    using Entry = PendingRow::Entry;
    auto& lasts = target.lasts;
    auto& wordHashes = target.wordHashes;
    auto& wordPowers = target.wordPowers;
    lasts.clear();
    wordHashes.clear();
    wordPowers.clear();
    for (const auto& match : matches) {
        lasts.push_back(lastScalar(match.word));
        wordHashes.push_back(partHash(match.word));
        wordPowers.push_back(partPower(match.word.size()));
    }

    std::vector<Entry>& kept = target.next;
    kept.clear();
    const size_t offered = target.kept.size() + bases.size() * matches.size();
    kept.reserve(offered);
    TextIndex& index = target.index;
    index.reset(offered);
    // Runs once per extension, so it is inlined into both loops that offer.
    auto offer = [&](const Entry& entry) __attribute__((always_inline)) {
        auto [position, inserted] = index.findHashed(
            entry.hash, kept.size(), [&](size_t recorded) { return PendingRow::sameText(kept[recorded], entry); });
        if (inserted) {
            kept.push_back(entry);
            return;
        }
        Entry& old = kept[position];
        bool replace;
        if (old.correction == entry.correction) {
            replace = entry.score > old.score;
        } else {
            replace = !entry.correction;  // exact readings preferred
        }
        if (replace) old = entry;
    };
    // The extensions kept so far come first, as their texts were offered first.
    for (const Entry& entry : target.kept) offer(entry);
    const bool personalPairs = hasPersonalPairs(userOverlay);
    // Pair scores looked up once per distinct last character of the bases and first character of the matches.
    const std::vector<char32_t>& lastChars = baseKeys.lastChars;
    const std::vector<size_t>& lastCharOf = baseKeys.lastCharOf;
    auto& firstChars = target.firstChars;
    auto& firstCharOf = target.firstCharOf;
    distinctFirstScalars(
        matches, [](const SpanMatch& match) -> std::string_view { return match.word; }, firstChars, firstCharOf);
    const size_t firstCount = firstChars.size();
    auto& pairScores = target.pairScores;
    pairScores.assign(lastChars.size() * firstCount, std::nullopt);
    if (bundle_.bigram) {
        for (size_t c = 0; c < lastChars.size(); ++c) {
            pairScoresAfter(lastChars[c], firstChars, std::span(pairScores).subspan(c * firstCount, firstCount), cache);
        }
    }
    // The pair terms of the joins of a base with a last character, by that character and match: a
    // word without a first character is scored as an absent pair.
    auto& terms = target.terms;
    auto& found = target.found;
    terms.resize(lastChars.size() * matches.size());
    found.resize(terms.size());
    for (size_t c = 0; c < lastChars.size(); ++c) {
        for (size_t m = 0; m < matches.size(); ++m) {
            const std::optional<uint8_t> q =
                firstCharOf[m] != kNoScalar ? pairScores[c * firstCount + firstCharOf[m]] : std::nullopt;
            const PairTerm pair = pairTerm(q, true);
            terms[c * matches.size() + m] = pair.term;
            found[c * matches.size() + m] = pair.found;
        }
    }
    for (size_t b = 0; b < bases.size(); ++b) {
        const auto& base = bases[b];
        const uint64_t baseHash = baseKeys.textHashes[b];
        const size_t row = base.lastScalar ? lastCharOf[b] * matches.size() : 0;
        for (size_t m = 0; m < matches.size(); ++m) {
            const auto& match = matches[m];
            const PairTerm pair =
                base.lastScalar ? PairTerm{terms[row + m], static_cast<bool>(found[row + m])} : PairTerm{};
            const JoinScore join = termJoinScore(match, base, pair, contextProbes, userOverlay, personalPairs);
            const uint64_t textHash = baseHash * wordPowers[m] + wordHashes[m];
            offer({textHash, spreadHash(textHash), join.score, base.isSpatialCorrection || match.isSpatialCorrection,
                   join.strong, &base, &match, lasts[m]});
        }
    }

    // Texts are distinct, so the order is total: the kept head is selected first and only it is sorted.
    const size_t keep = std::min(kept.size(), width < 0 ? size_t(0) : static_cast<size_t>(width));
    auto ranksBefore = [&](const Entry& a, const Entry& b) {
        if (scoreRanksBefore(a.score, b.score)) return true;
        if (scoreRanksBefore(b.score, a.score)) return false;
        return PendingRow::compareText(a, b) < 0;
    };
    const auto head = kept.begin() + static_cast<std::ptrdiff_t>(keep);
    if (head != kept.end()) std::nth_element(kept.begin(), head, kept.end(), ranksBefore);
    std::sort(kept.begin(), head, ranksBefore);
    kept.resize(keep);
    std::swap(target.kept, target.next);
}

std::vector<BeamPath> ATrackDecoder::pruneBeam(const std::vector<BeamPath>& paths, int64_t width, bool preferExact) {
    return pruneBeam(std::vector<BeamPath>(paths), width, preferExact);
}

// Moves the kept paths instead of copying them; the result is that of the copying form.
std::vector<BeamPath> ATrackDecoder::pruneBeam(std::vector<BeamPath>&& paths, int64_t width, bool preferExact) {
    std::vector<BeamPath> kept;
    kept.reserve(paths.size());
    std::unordered_map<std::string, size_t> index;
    index.reserve(paths.size());
    for (auto& path : paths) {
        auto it = index.find(path.text);
        if (it == index.end()) {
            index.emplace(path.text, kept.size());
            kept.push_back(std::move(path));
            continue;
        }
        BeamPath& old = kept[it->second];
        bool replace;
        if (old.isSpatialCorrection == path.isSpatialCorrection) {
            replace = path.score > old.score;
        } else if (preferExact || path.score == old.score) {
            replace = !path.isSpatialCorrection;
        } else {
            replace = path.score > old.score;
        }
        if (replace) old = std::move(path);
    }
    std::sort(kept.begin(), kept.end(), pathRanksBefore);
    const size_t keep = width < 0 ? 0 : static_cast<size_t>(width);
    if (kept.size() > keep) kept.resize(keep);
    return kept;
}

void ATrackDecoder::DecodeCache::clear() {
    decoder_ = nullptr;
    overlayWords_ = nullptr;
    userOverlay_ = nullptr;
    probes_.clear();
    lattices_.clear();
    rows_.clear();
    rowKeys_.clear();
    validRows_ = 0;
    spans_.clear();
    pairTable_ = nullptr;
    pairScores_.clear();
}

void ATrackDecoder::DecodeCache::pairScores(const ATrackBigramTable& table, char32_t first,
                                            std::span<const char32_t> seconds,
                                            std::span<std::optional<uint8_t>> scores) {
    // A direct-mapped table: a pair whose slot another pair took is looked up again.
    if (&table != pairTable_ || pairScores_.empty()) {
        pairScores_.assign(kCachedPairSlots, PairSlot{});
        pairTable_ = &table;
    }
    auto slotOf = [&](uint64_t key) -> PairSlot& {
        return pairScores_[static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 51)];
    };
    missedSeconds_.clear();
    missedAt_.clear();
    for (size_t i = 0; i < seconds.size(); ++i) {
        const uint64_t key = (static_cast<uint64_t>(first) << 32) | seconds[i];
        const PairSlot& slot = slotOf(key);
        if (slot.used && slot.key == key) {
            scores[i] = slot.score < 0 ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(slot.score));
        } else {
            missedSeconds_.push_back(seconds[i]);
            missedAt_.push_back(i);
        }
    }
    if (missedSeconds_.empty()) return;
    missedScores_.resize(missedSeconds_.size());
    table.quantizedScores(first, missedSeconds_, missedScores_);
    for (size_t j = 0; j < missedSeconds_.size(); ++j) {
        const auto q = missedScores_[j];
        scores[missedAt_[j]] = q;
        const uint64_t key = (static_cast<uint64_t>(first) << 32) | missedSeconds_[j];
        slotOf(key) = {key, static_cast<int16_t>(q ? *q : -1), true};
    }
}

void ATrackDecoder::pairScoresAfter(char32_t first, std::span<const char32_t> seconds,
                                    std::span<std::optional<uint8_t>> scores, DecodeCache* cache) const {
    if (cache) {
        cache->pairScores(*bundle_.bigram, first, seconds, scores);
    } else {
        bundle_.bigram->quantizedScores(first, seconds, scores);
    }
}

size_t ATrackDecoder::DecodeCache::prepare(const ATrackDecoder* decoder, const OverlayWords* overlayWords,
                                           const ATrackPairOverlay* userOverlay, const std::vector<std::string>& probes,
                                           std::span<const SyllableLattice> lattices) {
    if (decoder != decoder_ || overlayWords != overlayWords_ || userOverlay != userOverlay_ || probes != probes_) {
        // The pair scores are the decoder's table's alone, so a new context or personal data keeps them.
        const bool keepsPairs = decoder == decoder_;
        std::vector<PairSlot> pairScores;
        if (keepsPairs) pairScores.swap(pairScores_);
        const ATrackBigramTable* pairTable = pairTable_;
        clear();
        if (keepsPairs) {
            pairScores_.swap(pairScores);
            pairTable_ = pairTable;
        }
        decoder_ = decoder;
        overlayWords_ = overlayWords;
        userOverlay_ = userOverlay;
        probes_ = probes;
    }
    size_t common = 0;
    while (common < lattices.size() && common < lattices_.size() && lattices[common] == lattices_[common]) ++common;
    // A prefix of the kept input keeps everything; otherwise what follows the first change goes.
    if (common < lattices.size()) {
        lattices_.resize(common);
        lattices_.insert(lattices_.end(), lattices.begin() + static_cast<std::ptrdiff_t>(common), lattices.end());
        validRows_ = std::min(validRows_, common);
        std::erase_if(spans_,
                      [&](const auto& entry) { return std::get<0>(entry.first) + std::get<1>(entry.first) > common; });
    }
    return common;
}

ATrackDecoder::BeamRows ATrackDecoder::fillBeamRows(std::span<const SyllableLattice> syllableLattices,
                                                    const OverlayWords& overlayWords,
                                                    const std::vector<std::string>& contextProbes,
                                                    const ATrackPairOverlay* userOverlay, int64_t leadingLimit,
                                                    int64_t finalWidth, const std::vector<SpanMatch>* completeSpan,
                                                    DecodeCache* cache) const {
    const size_t n = syllableLattices.size();
    BeamRows out;
    const int64_t w = width();
    size_t common = 0;
    if (cache) common = cache->prepare(this, &overlayWords, userOverlay, contextProbes, syllableLattices);
    auto& rows = cache ? cache->rows_ : out.ownRows;
    auto& rowKeys = cache ? cache->rowKeys_ : out.ownRowKeys;
    if (cache) {
        out.sharedRows = &cache->rows_;
        out.sharedRowKeys = &cache->rowKeys_;
    }
    std::vector<BeamPath>& last = out.last;

    // Without a cache a row's span words stay here until the row is built, as its extensions point into them.
    std::deque<std::vector<SpanMatch>> scratch;
    auto spanWords = [&](size_t i, size_t j, int64_t maxPerSpan) -> const std::vector<SpanMatch>& {
        auto lookup = [&] {
            return spanLookup_.lookup(syllableLattices.subspan(i, j), overlayWords, maxPerSpan, {}, 0).matches;
        };
        if (!cache) return scratch.emplace_back(lookup());
        auto [it, inserted] = cache->spans_.try_emplace({i, j, maxPerSpan});
        if (inserted) it->second = lookup();
        return it->second;
    };
    // The cache's words and `completeSpan` outlive the call; words looked up for this call alone are copied.
    auto keepLeadingSingles = [&](const std::vector<SpanMatch>& words) {
        if (cache || &words == completeSpan) {
            out.sharedLeadingSingles = &words;
            return;
        }
        out.ownLeadingSingles = words;
        out.sharedLeadingSingles = nullptr;
    };

    // The beam over all syllables is the row a longer input would keep for them when it is pruned to
    // the same width and reads the whole input with the same words; it is then kept as that row.
    bool lastIsRow = false;
    if (cache && n >= 2 && finalWidth == w) {
        lastIsRow = true;
        if (completeSpan) {
            const auto& own = spanWords(0, n, w);
            const size_t use = std::min(completeSpan->size(), static_cast<size_t>(std::max<int64_t>(w, 0)));
            lastIsRow = own.size() == use && std::equal(own.begin(), own.end(), completeSpan->begin());
        }
    }
    const size_t rowCount = lastIsRow ? n : (n == 0 ? 0 : n - 1);  // rows computed as a longer input would
    size_t reusable = cache ? std::min({cache->validRows_, common, rowCount}) : 0;
    if (rows.size() < rowCount + 1) rows.resize(rowCount + 1);
    if (rowKeys.size() < rows.size()) rowKeys.resize(rows.size());
    if (reusable == 0) {
        rows[0] = {BeamPath::root()};
        rowKeys[0].textHashes = {partHash(rows[0][0].text)};
        distinctLastScalars(rows[0], rowKeys[0].lastChars, rowKeys[0].lastCharOf);
    }
    // Rows are reused only when there are two syllables or more, so the first alone is not the whole input.
    if (reusable >= 1) keepLeadingSingles(spanWords(0, 1, std::max(w, leadingLimit)));

    // The pending row's lists and index keep their storage from one decode to the next on a thread.
    thread_local PendingRow pending;
    RowKeys lastKeys;
    for (size_t l = reusable + 1; l <= n; ++l) {
        const bool isLast = l == n && !lastIsRow;
        std::vector<BeamPath>& target = isLast ? last : rows[l];
        pending.clear();
        scratch.clear();
        for (size_t i = l > Limits::maxWordSyllables ? l - Limits::maxWordSyllables : 0; i < l; ++i) {
            if (rows[i].empty()) continue;
            const size_t j = l - i;
            const bool whole = i == 0 && isLast;
            const int64_t spanLimit = whole ? finalWidth : w;
            const std::vector<SpanMatch>* matches = nullptr;
            if (whole && completeSpan) {
                matches = completeSpan;
            } else {
                const int64_t maxPerSpan = (i == 0 && j == 1) ? std::max(spanLimit, leadingLimit) : spanLimit;
                matches = &spanWords(i, j, maxPerSpan);
            }
            if (i == 0 && j == 1) keepLeadingSingles(*matches);
            if (matches->empty()) continue;
            const size_t use = std::min(matches->size(), static_cast<size_t>(std::max<int64_t>(spanLimit, 0)));
            extendBeam(pending, rows[i], rowKeys[i], std::span<const SpanMatch>(*matches).first(use),
                       isLast ? finalWidth : w, contextProbes, userOverlay, cache);
        }
        pending.build(target, isLast ? lastKeys : rowKeys[l]);
        if (cache && !isLast) cache->validRows_ = l;
    }
    if (lastIsRow) last = rows[n];
    return out;
}

ATrackDecoder::BeamHistory ATrackDecoder::buildBeamHistory(std::span<const SyllableLattice> syllableLattices,
                                                           const OverlayWords& overlayWords,
                                                           const std::vector<std::string>& contextProbes,
                                                           const ATrackPairOverlay* userOverlay, int64_t leadingLimit,
                                                           int64_t finalWidth,
                                                           const std::vector<SpanMatch>* completeSpan) const {
    const size_t n = syllableLattices.size();
    BeamHistory history;
    BeamRows filled = fillBeamRows(syllableLattices, overlayWords, contextProbes, userOverlay, leadingLimit, finalWidth,
                                   completeSpan, nullptr);
    history.leadingSingles =
        filled.sharedLeadingSingles ? *filled.sharedLeadingSingles : std::move(filled.ownLeadingSingles);
    std::vector<std::vector<BeamPath>> rows = std::move(filled.ownRows);
    rows.resize(std::max<size_t>(n, 1));
    if (n > 0) rows.push_back(std::move(filled.last));
    history.beams = std::move(rows);
    return history;
}

}  // namespace pinloom

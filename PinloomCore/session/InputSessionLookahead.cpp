// Sentence and length look-ahead. The session decides on its own thread whether a look-up makes
// sense and hands out a function over copies of its state; the function runs later on a background
// thread, extends the shared sentence beam or reads the dictionaries, weighs the result with a
// private scratch session and stores it in a cache the session checks candidates against.
#include "PinloomCore/session/InputSession.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "PinloomCore/bar/CandidateFilter.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/personal/UserDictCompiler.h"
#include "PinloomCore/ranking/SentenceRanking.h"
#include "PinloomCore/sentence/ATrackReaders.h"
#include "PinloomCore/session/SentenceCache.h"
#include "PinloomCore/session/SessionBarServices.h"
#include "PinloomCore/session/bar/BarItems.h"
#include "PinloomCore/session/bar/LengthSource.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// The syllable IDs the exact keys of the tokens spell; tokens without one are left out, so such a
// token makes the list differ from any parsed reading of the same keys.
std::vector<uint16_t> exactIDs(const std::vector<SyllableToken>& tokens, size_t count) {
    std::vector<uint16_t> ids;
    ids.reserve(std::min(count, tokens.size()));
    for (size_t i = 0; i < tokens.size() && i < count; ++i) {
        if (tokens[i].exactSyllableID) ids.push_back(*tokens[i].exactSyllableID);
    }
    return ids;
}

// An empty result means that the token has no reading that matches its keys exactly;
// sentenceLookup gives up in that case.
SyllableLattice exactLattice(const SyllableToken& token) {
    SyllableLattice lattice;
    for (const auto& candidate : token.spatialCandidates) {
        if (candidate.isExactMatch) lattice.push_back(candidate);
    }
    return lattice;
}

// A session of its own for one look-up run, over the same dictionaries, overlay and context, so
// weighting and usage ranking never touch the live session from another thread.
std::unique_ptr<InputSession> scratchSession(const std::shared_ptr<const DictionaryBundle>& bundle,
                                             const ScoringConfig& config, const UserDictOverlay& overlay,
                                             const std::string& context, bool hasRankingContext) {
    auto scratch = std::make_unique<InputSession>(bundle, KeyboardLayoutModel::standardQWERTY(), config, nullptr,
                                                  nullptr, overlay, false, nullptr);
    scratch->setPrecedingContext(context);
    if (hasRankingContext) scratch->setHasRankingContext(true);
    return scratch;
}

// Counts characters as a reader sees them, not bytes, so the result can be compared with a number
// of syllables.
int64_t characterCount(std::string_view text) { return int64_t(unicode::graphemes(text).size()); }

CandidateItem beamItem(const ATrackCandidate& candidate, const std::string& rawPrefix, int64_t end,
                       std::vector<ComposedCandidateSegment> segments) {
    CandidateItem item;
    // The id depends only on the keys and the text, so a later run that finds the same sentence
    // gives it the same id.
    item.id = "beam:" + rawPrefix + ":" + candidate.text;
    item.text = candidate.text;
    item.track = CandidateTrack::aTrack();
    item.score = candidate.score;
    item.consumedSyllableCount = int(end);
    item.pinyin = rawPrefix;
    item.composedSegments = std::move(segments);
    return item;
}

// Everything the sentence look-up function works from, copied when the look-up was decided.
struct SentenceLookupState {
    std::vector<uint16_t> ids;
    // The beam and the cache are the parts shared with the session and changed by the run. The
    // dictionaries and the decoder are reached through pointers to const, and the rest is held by
    // value, so typing on does not alter what a run works from.
    std::shared_ptr<ATrackDecoder::SentenceBeam> beam;
    std::shared_ptr<const ATrackDecoder> decoder;
    std::vector<SyllableLattice> lattices;
    std::string context;
    UserDictOverlay overlay;
    std::string raw;  // lower-cased
    std::shared_ptr<const DictionaryBundle> bundle;
    ScoringConfig config;
    bool hasRankingContext = false;
    CandidateBarSnapshot snapshot;
    bool continuing = false;
    std::shared_ptr<SentenceCache> cache;
};

// Builds the choices for the first end syllables of the input. Candidates from the bar may come
// first, then sentences from the beam, with duplicates removed by text. An empty result means that
// the range was wrong, nothing was found or a stop was requested.
std::optional<SentenceBatch> runSentenceLookup(const SentenceLookupState& s, int64_t end,
                                               const ATrackDecoder::SentenceBeam::PreferredPrefixes& preferred,
                                               const std::stop_token& stop) {
    const int64_t count = int64_t(s.ids.size());
    if (end < 1 || end > count || stop.stop_requested()) return std::nullopt;
    const auto sentences = s.beam->expand(*s.decoder, s.lattices, end, preferred, s.context, s.overlay, stop);
    // The stop is tested again after the expansion, so a cancelled run doesn't go on to build a
    // scratch session.
    if (sentences.empty() || stop.stop_requested()) return std::nullopt;

    // Each syllable has two keys, so end = 3 takes the first six letters.
    const std::string rawPrefix = s.raw.substr(0, size_t(2 * end));
    auto scratch = scratchSession(s.bundle, s.config, s.overlay, s.context, s.hasRankingContext);

    // The bar's own whole-input sentences of exactly these keys.
    std::vector<CandidateItem> existing;
    // Only a run over the whole input can meet sentences already on the bar. The conditions demand
    // the same keys, all syllables used and one character per syllable, so a four-syllable input
    // admits only texts of four characters.
    if (end == count) {
        for (const auto& item : s.snapshot.allCandidates) {
            if (item.track.is<CandidateTrack::ATrack>() && !item.isSpatialCorrection && !item.consumesTrailingAux &&
                item.pinyin == rawPrefix && !item.segmentInput && item.consumedSyllableCount == end &&
                characterCount(item.text) == end) {
                existing.push_back(item);
            }
        }
    }

    // A run over part of the input keeps this limit and gets no seeds, so its choices come from
    // the beam alone.
    size_t limit = 12;
    std::vector<CandidateItem> seeds;
    bool fillFromExisting = false;
    auto firstOf = [](std::vector<CandidateItem> items, size_t n) {
        if (items.size() > n) items.resize(n);
        return items;
    };
    // The full input gets these sizes. From 5 syllables on there are 24 places with up to 12
    // seeds, and leftover places are filled from existing. With 4 syllables there are 12 places
    // and up to 8 seeds. Below 4 there are 24 places and 20 seeds when continuing, or 8 places and
    // 4 seeds otherwise. At least four places are thus always left for sentences from the beam.
    if (end == count && end >= 5) {
        limit = 24;
        seeds = firstOf(sentenceAlternatives(s.snapshot, s.continuing, false), 12);
        fillFromExisting = true;
    } else if (end == count && s.continuing) {
        limit = end == 4 ? 12 : 24;
        seeds = firstOf(sentenceAlternatives(s.snapshot, true, false), limit - 4);
    } else if (end == count) {
        limit = end == 4 ? 12 : 8;
        seeds = firstOf(existing, limit - 4);
    }

    std::vector<CandidateItem> result;
    std::unordered_set<std::string> seen;
    // Seeds go in first, so they keep their order ahead of the beam, and a beam sentence with the
    // same text is then skipped.
    for (const auto& seed : seeds) {
        if (result.size() >= limit) break;
        if (seen.insert(seed.text).second) result.push_back(seed);
    }
    for (const auto& sentence : sentences) {
        if (result.size() >= limit) break;
        if (!seen.insert(sentence.text).second) continue;
        auto same = std::find_if(existing.begin(), existing.end(),
                                 [&](const CandidateItem& item) { return item.text == sentence.text; });
        // If the bar already has this sentence, its own item is used, so the choice keeps the id
        // and score it has on the bar.
        if (same != existing.end()) {
            result.push_back(*same);
            continue;
        }
        auto segments = bar::mapComposedSegments(sentence.segments);
        // A sentence of several segments is dropped when some of them could not be mapped, since
        // the item would then describe only part of its text.
        if (sentence.segments.size() >= 2 && segments.size() != sentence.segments.size()) continue;
        result.push_back(beamItem(sentence, rawPrefix, end, std::move(segments)));
    }
    if (fillFromExisting) {
        for (const auto& item : existing) {
            if (result.size() >= limit) break;
            if (seen.insert(item.text).second) result.push_back(item);
        }
    }

    SentenceBatch batch{rawPrefix, std::move(result), {}};
    // The weights belong to this exact list, so choices must not change after this step.
    batch.weights = SessionBarServices(*scratch).personalRankingWeights(batch.choices);
    if (stop.stop_requested()) return std::nullopt;
    // Only a batch for the whole input goes into the cache. Batches for shorter prefixes are just
    // returned to the caller. The stop test above keeps a cancelled run from overwriting what is
    // stored.
    if (end == count) s.cache->store(batch);
    return batch;
}

// Everything the length look-up function works from.
struct LengthLookupState {
    std::shared_ptr<LengthCache> cache;
    // The number of syllables asked for, which is also the key of the page in the cache.
    int64_t n = 0;
    std::shared_ptr<const DictionaryBundle> bundle;
    ScoringConfig config;
    UserDictOverlay overlay;
    std::string context;
    bool hasRankingContext = false;
    CandidateBarSnapshot snapshot;
    std::vector<uint16_t> path;
    std::string code;
    std::vector<SyllableLattice> lattices;
    // Taken from the live session when the look-up is decided: true if its learning has a word
    // queue.
    bool canDelete = false;
};

}  // namespace

// Decides on the session's thread whether sentences are worth looking up, and returns nothing if
// not. The input needs at least three syllables, a first candidate that covers all of them, and
// keys that spell each syllable exactly.
std::optional<InputSession::SentenceLookupFunction> InputSession::sentenceLookup(bool continuing) {
    CandidateBarSnapshot snapshot = currentSnapshot_;
    const std::string raw = unicode::lowercased(snapshot.rawInputText);
    if (rankingSkip(snapshot, continuing, false)) return std::nullopt;
    if (!allowsSentenceRanking(continuing)) return std::nullopt;
    if (composition_.syllables.size() < 3) return std::nullopt;
    if (snapshot.firstScreenSlots.empty()) return std::nullopt;
    const auto& first = snapshot.firstScreenSlots.front();
    if (size_t(first.consumedSyllableCount) != composition_.syllables.size() || first.segmentInput) return std::nullopt;
    auto ids = UserDictCompiler::parsePinloomSyllableSequence(raw);
    // The raw text must parse to the very syllables the exact keys gave, one by one, so the beam
    // and the bar speak of the same reading.
    if (!ids || *ids != exactIDs(composition_.syllables, composition_.syllables.size())) return std::nullopt;

    std::vector<SyllableLattice> lattices;
    lattices.reserve(composition_.syllables.size());
    for (const auto& token : composition_.syllables) {
        lattices.push_back(exactLattice(token));
        if (lattices.back().empty()) return std::nullopt;
    }
    // Beam and cache are made on first use and then kept, so later look-ups can build on the same
    // beam. The state shares ownership, which keeps both alive while a background run still uses
    // them.
    if (!sentenceBeam_) sentenceBeam_ = std::make_shared<ATrackDecoder::SentenceBeam>();
    if (!sentenceCache_) sentenceCache_ = std::make_shared<SentenceCache>();

    // The snapshot is moved away here, so the reference first must not be used after this point.
    // The context is the text before the caret followed by the text of the held segments, since
    // these will stand before the new sentence.
    auto state = std::make_shared<const SentenceLookupState>(SentenceLookupState{
        std::move(*ids), sentenceBeam_, aDecoder_, std::move(lattices), precedingContext_.value_or("") + selectedText(),
        overlay(), raw, bundle_, config_, hasRankingContext_, std::move(snapshot), continuing, sentenceCache_});
    return SentenceLookupFunction(
        [state](int64_t end, const ATrackDecoder::SentenceBeam::PreferredPrefixes& preferred, std::stop_token stop) {
            return runSentenceLookup(*state, end, preferred, stop);
        });
}

// Prepares the list of candidates that use exactly this many syllables. It has no minimum of three
// and does not look at the first slot, but the prefix must still parse to the syllables of the
// exact keys.
std::optional<InputSession::LengthLookupFunction> InputSession::lengthLookup(int64_t syllableCount) {
    CandidateBarSnapshot snapshot = currentSnapshot_;
    // The upper bound guards the conversion to int on the next step.
    if (syllableCount < 1 || syllableCount > std::numeric_limits<int>::max()) return std::nullopt;
    auto code = lengthPrefix(snapshot, int(syllableCount));
    if (!code) return std::nullopt;
    if (!restoredUndoCandidates_.empty()) return std::nullopt;
    auto path = UserDictCompiler::parsePinloomSyllableSequence(*code);
    if (!path || *path != exactIDs(composition_.syllables, size_t(syllableCount))) return std::nullopt;
    if (!lengthCache_) lengthCache_ = std::make_shared<LengthCache>();

    std::vector<SyllableLattice> lattices;
    for (size_t i = 0; i < size_t(syllableCount) && i < composition_.syllables.size(); ++i) {
        lattices.push_back(exactLattice(composition_.syllables[i]));
    }
    auto state = std::make_shared<const LengthLookupState>(
        LengthLookupState{lengthCache_, syllableCount, bundle_, config_, overlay(),
                          precedingContext_.value_or("") + selectedText(), hasRankingContext_, std::move(snapshot),
                          std::move(*path), std::move(*code), std::move(lattices), learning_.hasWordQueue()});
    return LengthLookupFunction([state]() -> std::optional<LengthCandidates> {
        // A page already stored is returned at once, so calling the function again for the same
        // length costs no second dictionary read.
        if (auto cached = state->cache->page(state->n)) return cached;
        auto scratch =
            scratchSession(state->bundle, state->config, state->overlay, state->context, state->hasRankingContext);
        SessionBarServices services(*scratch, scratch->composition_.state);
        auto page = bar::lengthCandidates(scratch->barContext(services), state->snapshot, state->path, state->code,
                                          state->lattices, state->canDelete);
        {
            // The page is built before the lock is taken, so the session can search the cache
            // while the slow part runs. Two runs for one length may both build it, and the later
            // one replaces the earlier.
            std::lock_guard guard(state->cache->lock);
            state->cache->pages[state->n] = page;
        }
        return page;
    });
}

// Accepts a candidate from three sources: the bar, the stored sentence batch and the length page.
// Look-ups add candidates that never enter the bar's own list, so checking the bar alone would
// reject a valid choice.
bool InputSession::containsCandidate(const CandidateItem& item) const {
    const auto& bar = currentSnapshot_.allCandidates;
    if (std::find(bar.begin(), bar.end(), item) != bar.end()) return true;
    if (sentenceCache_) {
        // The background run writes this batch, so it is read under the cache's lock, which is
        // held until the search in choices ends.
        std::lock_guard guard(sentenceCache_->lock);
        if (sentenceCache_->final) {
            const auto& choices = sentenceCache_->final->choices;
            if (std::find(choices.begin(), choices.end(), item) != choices.end()) return true;
        }
    }
    if (lengthCache_) {
        // Pages are kept by syllable count, so only the page for the item's own length can contain
        // it.
        if (auto page = lengthCache_->page(item.consumedSyllableCount)) {
            if (std::find(page->items.begin(), page->items.end(), item) != page->items.end()) return true;
        }
    }
    return false;
}

}  // namespace pinloom

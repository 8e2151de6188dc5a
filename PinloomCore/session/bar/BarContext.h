// What the candidate bar's sources read while one bar is built: the composition, the held segments'
// texts, the dictionaries and decoders, the personal overlay and the options, and the few session
// operations they share (usage ranking, the words under exact syllables, the composing text). The
// session builds one for each refresh; it is valid only while that call runs, on the session's thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/bar/CandidateArbiter.h"
#include "PinloomCore/dict/CandidateUsage.h"
#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/model/EngineState.h"
#include "PinloomCore/personal/UserDictOverlay.h"
#include "PinloomCore/sentence/ATrackDecoder.h"
#include "PinloomCore/session/Composition.h"
#include "PinloomCore/sources/BTrackDecoder.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"

namespace pinloom {

class DictionaryBundle;

namespace bar {

struct LoneKeyCache;
struct SegmentPhraseCache;
struct EnglishSegmentCache;

// The session's operations that several sources use. They keep the session's caches (usage by
// reading, first auxiliary keys), so the sources ask the session instead of doing them again.
class BarServices {
public:
    virtual ~BarServices() = default;
    virtual std::vector<CandidateItem> rankByUsage(std::vector<CandidateItem> items, bool preferLongerMatches,
                                                   std::optional<std::string_view> recentExactReading) = 0;
    virtual std::map<std::string, CandidateUsage> usage(std::string_view reading) = 0;
    virtual double contextBigramBoost(std::string_view text) const = 0;
    virtual size_t usageInsertionIndex(const CandidateItem& item, const std::vector<CandidateItem>& slice,
                                       const std::vector<CandidateItem>& comparing) = 0;
    virtual void rankFoldedPreviews(std::vector<CandidateItem>& items) = 0;
    virtual std::map<std::string, std::vector<uint16_t>> exactWords(const std::vector<uint16_t>& prefix,
                                                                    std::optional<uint8_t> trailing) const = 0;
    virtual std::optional<std::string> auxHint(std::string_view text, std::optional<uint16_t> reading) = 0;
    virtual std::vector<CandidateItem> mapATrack(std::vector<ATrackCandidate> candidates) = 0;
    virtual std::string formatComposition(const CandidateItem* candidate, std::string_view rawInput) const = 0;
    virtual std::vector<CandidateItem> englishCandidates(std::string_view query, bool includingCompletions,
                                                         bool includeSystemMatches,
                                                         std::optional<std::string_view> typedSpelling) = 0;
    virtual std::vector<CandidateItem> englishSegments(std::string_view prefix,
                                                       std::optional<std::string_view> typedInput) = 0;
    virtual std::map<std::string, double> personalRankingWeights(const std::vector<CandidateItem>& alternatives) = 0;
    // The automatic lock of an open auxiliary pair: the one change a bar makes to the composition.
    virtual void settleState(EngineState state) = 0;
};

// The item covers every syllable of the composition and the keys after them.
bool consumesWholeInput(const Composition& composition, const CandidateItem& item);

struct BarContext {
    const Composition& composition;
    // The texts of the held segments, in order; empty when none is held.
    std::vector<std::string> selectedTexts;
    const std::shared_ptr<const DictionaryBundle>& bundle;
    const UserDictOverlay& overlay;
    // The overlay's word pairs as the sentence decoder reads them.
    const ATrackPairOverlay* overlayPairs;
    // The session's count of in-place overlay changes: kept results are dropped when it moves.
    uint64_t overlayChanges;
    const std::optional<std::string>& precedingContext;
    const std::vector<std::string>& precedingContextProbes;
    const std::shared_ptr<const ATrackDecoder>& aDecoder;
    // The beam rows the bar's decodes over a growing composition reuse.
    ATrackDecoder::DecodeCache* decodeCache;
    const BTrackDecoder& bDecoder;
    const SpatialErrorCorrector& spatialCorrector;
    const CandidateArbiter& arbiter;
    bool abbreviationsEnabled;
    // Results the sources keep between bars, owned by the session and made on first use.
    std::shared_ptr<LoneKeyCache>& loneKeyCache;
    std::shared_ptr<SegmentPhraseCache>& segmentPhraseCache;
    std::shared_ptr<EnglishSegmentCache>& englishSegmentCache;
    BarServices& services;

    bool hasHeldSegments() const { return !selectedTexts.empty(); }
    // The held segments' texts joined, as the composing text begins.
    std::string selectedText() const;
    // Slots of the first screen.
    size_t capacity() const { return size_t(std::max(0, arbiter.firstScreenCapacity)); }
    bool consumesWholeInput(const CandidateItem& item) const { return bar::consumesWholeInput(composition, item); }
    // Two auxiliary keys were typed and the user has not settled them.
    bool isOpenPair() const;
};

}  // namespace bar
}  // namespace pinloom

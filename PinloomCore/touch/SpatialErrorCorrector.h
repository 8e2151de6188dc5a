// Which keys a tap may have meant and which syllables a tap pair may have meant, with log-domain
// scores. A touch tap is a 2-D Gaussian around each key centre (shifted by calibrated offsets), and the
// final key's hitbox grows with how likely that final is after the typed initial. A physical-keyboard
// tap is never corrected: it is its own key with score 0. A plain value, immutable after construction.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/model/ScoredSyllableCandidate.h"
#include "PinloomCore/model/ScoringConfig.h"
#include "PinloomCore/scheme/KeyboardLayoutModel.h"
#include "PinloomCore/touch/TouchKeyOffset.h"

namespace pinloom {

class DATReader;

class SpatialErrorCorrector {
public:
    // The quantized frequency (0-255) of the first word the main dictionary stores under the
    // one-syllable reading, or nothing when that reading holds no word.
    using SyllableWordFrequency = std::function<std::optional<uint8_t>(uint16_t syllableID)>;

    // An empty `wordFrequency` stands for a missing dictionary: every syllable weighs the same.
    SpatialErrorCorrector(KeyboardLayoutModel layout, SpatialScoringParameters params,
                          const SyllableWordFrequency& wordFrequency, TouchKeyOffsets touchOffsets);
    // Weighs the transitions by the main dictionary's words (absent: no dictionary).
    SpatialErrorCorrector(KeyboardLayoutModel layout, SpatialScoringParameters params, const DATReader* datReader,
                          TouchKeyOffsets touchOffsets);

    const KeyboardLayoutModel& layout() const { return layout_; }
    const SpatialScoringParameters& params() const { return params_; }
    const TouchKeyOffsets& touchOffsets() const { return touchOffsets_; }
    // Entry (i * 26 + f): probability of final key f after initial key i.
    const std::array<double, 676>& transitionTable() const { return transitionTable_; }

    std::vector<ScoredKeyCandidate> keys(const KeyTapEvent& tap, std::optional<uint8_t> afterInitial) const;
    // The touch model proper: at most `topK` keys, best first, equal scores by key byte.
    std::vector<ScoredKeyCandidate> topKeys(KeyPoint point, uint8_t exactKey,
                                            std::optional<uint8_t> afterInitial) const;
    // Every syllable reachable from the two taps' key candidates, best first, equal scores by id.
    std::vector<ScoredSyllableCandidate> syllableCandidates(const KeyTapEvent& first, const KeyTapEvent& second) const;
    std::vector<ScoredSyllableCandidate> syllableCandidates(KeyPoint firstPoint, uint8_t firstExactKey,
                                                            KeyPoint secondPoint, uint8_t secondExactKey) const;
    // At most two other keys near an auxiliary-code touch tap, nearest first.
    std::vector<uint8_t> auxiliaryAlternatives(const KeyTapEvent& tap) const;

    double transitionProbability(uint8_t initial, uint8_t final) const;
    double dynamicHitboxScale(uint8_t key, std::optional<uint8_t> afterInitial) const;
    std::map<uint8_t, double> dynamicHitboxMap(std::optional<uint8_t> afterInitial) const;
    std::optional<uint8_t> resolveDynamicKey(KeyPoint point, std::optional<uint8_t> afterInitial) const;

    // English input: hitboxes grow with the next-letter probabilities of the typed prefix.
    double englishDynamicHitboxScale(uint8_t key, const std::map<uint8_t, double>& nextLetterProbabilities) const;
    std::map<uint8_t, double> englishDynamicHitboxMap(const std::map<uint8_t, double>& nextLetterProbabilities) const;
    std::optional<uint8_t> resolveEnglishKey(KeyPoint point,
                                             const std::map<uint8_t, double>& nextLetterProbabilities) const;
    // The same after a typed English prefix: the next-letter probabilities of the English word list,
    // with `extraWords` (the personal English words on show) weighed in.
    std::map<uint8_t, double> englishDynamicHitboxMap(std::string_view afterPrefix,
                                                      const std::vector<std::string>& extraWords) const;
    std::optional<uint8_t> resolveEnglishKey(KeyPoint point, std::string_view afterPrefix,
                                             const std::vector<std::string>& extraWords) const;

private:
    static std::array<double, 676> buildTransitionTable(const SyllableWordFrequency& wordFrequency);
    bool passesSplitSide(const KeyGeometry& key, double referenceX) const;
    KeyPoint effectiveCenter(const KeyGeometry& key) const;
    template <typename ScaleOf>
    std::optional<uint8_t> resolveKey(KeyPoint point, const ScaleOf& scaleOf) const;

    KeyboardLayoutModel layout_;
    SpatialScoringParameters params_;
    TouchKeyOffsets touchOffsets_;
    std::array<double, 676> transitionTable_{};
};

}  // namespace pinloom

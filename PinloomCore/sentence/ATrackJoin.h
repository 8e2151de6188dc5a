// Extending a beam path by a span word: the pair term and score of the join and the extended path.
// The beam rows and the trailing-initial decode both run them for every extension, so they are inline
// here. Internal to the A-track decoder's units.
#pragma once

#include <optional>
#include <string_view>

#include "PinloomCore/sentence/ATrackDecoder.h"
#include "platform/Unicode.h"

namespace pinloom {

// The first and last characters of a text, none for an empty one.
inline std::optional<char32_t> firstScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return unicode::firstScalar(text);
}

inline std::optional<char32_t> lastScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return unicode::lastScalar(text);
}

inline ATrackDecoder::PairTerm ATrackDecoder::pairTerm(std::optional<uint8_t> q, bool pathHasLast) const {
    if (!pathHasLast) return {};
    if (!q) return {missingPairTerm_, false};
    return {(1.0 - static_cast<double>(*q) / 255.0) * pairFloor_, true};
}

inline ATrackDecoder::JoinScore ATrackDecoder::termJoinScore(const SpanMatch& match, const BeamPath& path,
                                                             PairTerm pair,
                                                             const std::vector<std::string>& contextProbes,
                                                             const ATrackPairOverlay* userOverlay,
                                                             bool personalPairs) const {
    double boost = 0;
    if (!personalPairs) {
        // Nothing personal to find: no boost.
    } else if (path.text.empty()) {
        boost = preCaretBigramBoost(contextProbes, match.word, userOverlay);
    } else if (path.lastSegment) {
        boost = personalBigramBoost(*path.lastSegment, match.word, userOverlay);
    }
    const bool strong =
        (pair.found && pair.term >= ATrackDecodingLimits::strongPairFloor) || (!path.text.empty() && boost > 0);
    return {path.score + match.score + pair.term * params_.bigramLMWeight + boost, strong};
}

// `path` extended by `match`, scored `score`; `last` is the last character of the match's word.
inline BeamPath extendedPath(const SpanMatch& match, const BeamPath& path, double score, bool strong,
                             std::optional<char32_t> last) {
    BeamPath next;
    next.text.reserve(path.text.size() + match.word.size());
    next.text = path.text;
    next.text += match.word;
    next.syllables.reserve(path.syllables.size() + match.syllables.size());
    next.syllables = path.syllables;
    next.syllables.insert(next.syllables.end(), match.syllables.begin(), match.syllables.end());
    next.segments.reserve(path.segments.size() + 1);
    next.segments = path.segments;
    next.segments.push_back({match.word, match.syllables});
    next.lastScalar = last ? last : path.lastScalar;
    next.lastSegment = match.word;
    next.score = score;
    next.isSpatialCorrection = path.isSpatialCorrection || match.isSpatialCorrection;
    next.containsMultiSyllableWord = path.containsMultiSyllableWord || match.syllables.size() >= 2;
    next.hasStrongBigram = path.hasStrongBigram || strong;
    next.allUserSegments = path.allUserSegments && match.isUserWord;
    return next;
}

}  // namespace pinloom

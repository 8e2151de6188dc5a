// English hit areas after a typed prefix: the English word list says how likely each next letter is.
#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"

namespace pinloom {

std::map<uint8_t, double> SpatialErrorCorrector::englishDynamicHitboxMap(
    std::string_view afterPrefix, const std::vector<std::string>& extraWords) const {
    return englishDynamicHitboxMap(EnglishLexicon::nextLetterProbabilities(afterPrefix, extraWords));
}

std::optional<uint8_t> SpatialErrorCorrector::resolveEnglishKey(KeyPoint point, std::string_view afterPrefix,
                                                                const std::vector<std::string>& extraWords) const {
    return resolveEnglishKey(point, EnglishLexicon::nextLetterProbabilities(afterPrefix, extraWords));
}

}  // namespace pinloom

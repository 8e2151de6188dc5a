// The recognition hints of one dictation: gathered once from the manual hotword text, the learned
// terms, the pending reviews and the dictionary caches, then ordered for the text around the caret
// into at most 1000 terms. The dictation setup, the review editor and the history page use it; the
// dictionary sync and the learning store parse the manual hotword text with it.
#pragma once
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pinloom::VoiceHotwordCatalog {

// Room of each tier in the first pass; together the overall limit of 1000 terms.
inline constexpr size_t contextualQuota = 150;
inline constexpr size_t correctionsQuota = 350;
inline constexpr size_t manualQuota = 150;
inline constexpr size_t dictionaryQuota = 250;
inline constexpr size_t frequentQuota = 100;
inline constexpr size_t vocabularyLimit = 1000;
// The context, and the recently dictated text, count with their last 128 characters.
inline constexpr size_t contextCharacters = 128;
// A manual hotword longer than this is not a hotword.
inline constexpr size_t manualTermCharacters = 48;

struct Vocabulary {
    std::vector<std::string> manual;  // pinned learned terms, then the manual hotwords
    std::vector<std::string> corrections;  // pending review replacements, then learned correction terms
    std::vector<std::string> dictionary;  // dictionary terms, when dictionary hotwords are on
    std::vector<std::string> frequent;
    std::set<std::string> pool;  // the dictionary terms as a set
    std::map<std::string, std::vector<std::string>> links;  // previous word → following words
    std::vector<std::string> recent;
    bool includeRecentContext = false;

    // The terms ordered for this context: contextual matches first, then corrections, manual,
    // dictionary and frequent terms, each tier within its quota before the later tiers' leftovers.
    // At most 1000, no duplicates, no empty string. Pure.
    std::vector<std::string> ranked(const std::string& context, const std::string& recentContext) const;

    bool operator==(const Vocabulary&) const = default;
};

// Gathers the vocabulary from the caches in `locations`; whatever cannot be read counts as empty.
// Reads files only and takes no lock; run it off the interface thread. Never throws.
Vocabulary prepareVocabulary(const VoiceSettings& settings, const SharedStorageLocations& locations);

// The terms of a manual hotword text, split at line breaks, commas, enumeration commas and
// semicolons (ASCII and full-width), trimmed, in canonical composed form, at most 48 characters
// each, first occurrence kept, at most 1000.
std::vector<std::string> parseManualTerms(const std::string& text);

// The manual terms, then (with `includeUser`) the trimmed dictionary terms, without duplicates or
// empty strings, at most `limit`.
std::vector<std::string> mergedTerms(const std::string& manualRaw, const std::vector<std::string>& userDictionaryTerms,
                                     bool includeUser, size_t limit);

// prepareVocabulary followed by ranked.
std::vector<std::string> loadEffectiveVocabulary(const VoiceSettings& settings, const SharedStorageLocations& locations,
                                                 const std::string& context, const std::string& recentContext);

}  // namespace pinloom::VoiceHotwordCatalog

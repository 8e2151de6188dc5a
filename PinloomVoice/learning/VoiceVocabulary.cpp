/*
 * Works in two stages: prepareVocabulary reads the caches and the waiting review events into one
 * snapshot, and Vocabulary::ranked orders that snapshot for a context without touching a file, so
 * one snapshot can serve many contexts. The read helpers turn a missing or malformed file into an
 * empty value, so a bad cache costs its own terms and nothing else. Ranking first collects
 * contextual matches, then fills the result from five tiers in two passes. Manual text goes
 * through parseManualTerms on each path.
 */
#include "PinloomVoice/learning/VoiceVocabulary.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "PinloomVoice/feedback/VoiceLearningQueue.h"
#include "PinloomVoice/learning/VoiceLearningStore.h"
#include "platform/JsonLimits.h"
#include "platform/MappedFile.h"
#include "platform/Unicode.h"

namespace pinloom::VoiceHotwordCatalog {

namespace {

// Callers cannot tell a missing file from a damaged one: both come back as none.
std::optional<nlohmann::json> readJson(const std::string& path) {
    try {
        return platform::parseJsonWithinDepthLimit(platform::readFileBytes(path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A JSON array of strings; anything else is an empty list.
std::vector<std::string> readStrings(const std::string& path) {
    const auto value = readJson(path);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> result;
    result.reserve(value->size());
    for (const auto& item : *value) {
        if (!item.is_string()) return {};
        result.push_back(item.get<std::string>());
    }
    return result;
}

// All or nothing: one value that is not an array of strings makes the conversion throw, so {"a":
// ["b"], "c": 1} gives no links at all.
std::map<std::string, std::vector<std::string>> readLinks(const std::string& path) {
    const auto value = readJson(path);
    if (!value || !value->is_object()) return {};
    try {
        return value->get<std::map<std::string, std::vector<std::string>>>();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<VoiceLearnedHotwordsCache> readCache(const std::string& path) {
    const auto value = readJson(path);
    if (!value) return std::nullopt;
    try {
        return value->get<VoiceLearnedHotwordsCache>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The last `count` characters of `text`, lower-cased.
std::string tailLowercased(const std::string& text, size_t count) {
    if (text.empty()) return {};
    const auto characters = unicode::graphemes(text);
    std::string tail;
    // Counts whole graphemes, so a combined character is never cut in half. With 130 characters
    // and a count of 128 it starts at index 2; the comparison keeps the unsigned subtraction from
    // wrapping for shorter text.
    for (size_t i = characters.size() > count ? characters.size() - count : 0; i < characters.size(); ++i)
        tail += characters[i];
    return unicode::lowercased(tail);
}

// The candidates found in `text` by their last occurrence: later occurrence first, then the longer
// term, then the greater term.
std::vector<std::string> matches(const std::string& text, const std::set<std::string>& candidates) {
    if (text.empty()) return {};
    // `term` points into `candidates`, so the result carries the original spelling, not the
    // lower-cased needle.
    struct Found {
        size_t position;
        size_t length;
        const std::string* term;
    };
    std::vector<Found> found;
    for (const auto& term : candidates) {
        if (term.empty()) continue;
        const std::string needle = unicode::lowercased(term);
        if (needle.empty()) continue;
        // `text` must already be lower-cased, as tailLowercased leaves it. The position is a byte
        // offset: in "pin board pin", "pin" is found at 10 and "board" at 4, so "pin" comes first.
        const size_t position = text.rfind(needle);
        if (position == std::string::npos) continue;
        found.push_back({position, unicode::graphemeCount(term), &term});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.position != b.position) return a.position > b.position;
        // Terms starting at the same place put the more specific one first: in "new york", "new
        // york" goes before "new".
        if (a.length != b.length) return a.length > b.length;
        // Candidates are distinct, so this last comparison leaves no ties and the order is the
        // same on every run, even for "Pin" and "pin", which share a needle.
        return *a.term > *b.term;
    });
    std::vector<std::string> result;
    result.reserve(found.size());
    for (const auto& f : found) result.push_back(*f.term);
    return result;
}

// Drops only the ASCII space and the ideographic space U+3000; tabs and line breaks stay.
std::string withoutSpaces(const std::string& text) {
    std::string result;
    for (const auto& character : unicode::graphemes(text))
        if (character != " " && character != "\u3000") result += character;
    return result;
}

}  // namespace

std::vector<std::string> parseManualTerms(const std::string& text) {
    static const std::vector<std::string> separators = {"\n", "\r", ",", "，", "、", ";", "；"};
    std::vector<std::string> pieces;
    std::string current;
    // Walks byte by byte but compares whole separators. In UTF-8 a multi-byte separator cannot
    // match from the middle of another character, so copying single bytes keeps the other
    // characters intact.
    for (size_t i = 0; i < text.size();) {
        bool split = false;
        for (const auto& separator : separators) {
            if (text.compare(i, separator.size(), separator) == 0) {
                pieces.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it must be cleared before the
                // next piece is collected.
                current.clear();
                i += separator.size();
                split = true;
                break;
            }
        }
        if (!split) current += text[i++];
    }
    pieces.push_back(std::move(current));

    std::vector<std::string> terms;
    std::unordered_set<std::string> seen;
    for (const auto& piece : pieces) {
        // Two spellings of one text are one hotword, as they are one record when synchronised.
        std::string term = unicode::nfc(unicode::trimmed(piece));
        // Length is measured after trimming and composing, and a term that is too long is dropped,
        // not shortened. Empty pieces, such as the one between "\r" and "\n", end here too.
        if (term.empty() || unicode::graphemeCount(term) > manualTermCharacters) continue;
        if (!seen.insert(term).second) continue;
        terms.push_back(std::move(term));
        // Counts accepted terms only, so empty, overlong or repeated pieces use up no room.
        if (terms.size() == vocabularyLimit) break;
    }
    return terms;
}

std::vector<std::string> mergedTerms(const std::string& manualRaw, const std::vector<std::string>& userDictionaryTerms,
                                     bool includeUser, size_t limit) {
    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    // Manual terms are taken first, so the limit cuts dictionary terms before them: manual "a, b"
    // with dictionary b, c, d and a limit of 3 gives a, b, c.
    const auto take = [&](std::string term) {
        if (result.size() >= limit || term.empty() || !seen.insert(term).second) return;
        result.push_back(std::move(term));
    };
    for (auto& term : parseManualTerms(manualRaw)) take(std::move(term));
    if (includeUser)
        for (const auto& term : userDictionaryTerms) take(unicode::trimmed(term));
    return result;
}

Vocabulary prepareVocabulary(const VoiceSettings& settings, const SharedStorageLocations& locations) {
    const std::string& base = locations.baseDirectory();
    const bool learning = settings.voiceLearningEnabled;
    VoiceLearnedHotwordsCache cache;
    // With learning off the cache stays empty, so pins, learned corrections and also the list of
    // deleted terms have no effect.
    if (learning) {
        if (auto stored = readCache(base + "/voice_learned_hotwords.json")) cache = std::move(*stored);
    }

    Vocabulary vocabulary;
    // Pins go in front, so they are the first to use the manual tier's quota in ranked.
    if (cache.pinned) vocabulary.manual = *cache.pinned;
    for (auto& term : parseManualTerms(settings.manualHotwords)) vocabulary.manual.push_back(std::move(term));
    std::set<std::string> deleted;
    if (cache.deletedTerms) deleted.insert(cache.deletedTerms->begin(), cache.deletedTerms->end());

    std::vector<std::string> pendingTerms;
    if (learning) {
        // Keyed by feedback id, so when several queued events carry the same review, the one read
        // last replaces the earlier ones.
        std::map<platform::Uuid, VoiceFeedback> reviews;
        for (const auto& event : VoiceLearningQueue(locations).read(false))
            if (const auto* review = std::get_if<VoiceLearningEvent::Review>(&event.value))
                reviews[review->feedback.id] = review->feedback;
        std::vector<const VoiceFeedback*> newestFirst;
        for (const auto& [id, feedback] : reviews) newestFirst.push_back(&feedback);
        // Equal timestamps keep the map's id order, which makes the result repeatable. The
        // pointers stay valid because `reviews` is not changed after this.
        std::stable_sort(newestFirst.begin(), newestFirst.end(),
                         [](const auto* a, const auto* b) { return a->timestamp > b->timestamp; });
        for (const auto* feedback : newestFirst) {
            std::vector<std::string> replacements;
            for (const auto& fix : feedback->fixes) replacements.push_back(fix.replacement);
            // Sorted within one review only: a review at time 20 with b and a, and one at time 10
            // with c, give a, b, c.
            std::sort(replacements.begin(), replacements.end());
            pendingTerms.insert(pendingTerms.end(), replacements.begin(), replacements.end());
        }
    }

    const std::set<std::string> manualSet(vocabulary.manual.begin(), vocabulary.manual.end());
    // ranked fills corrections before manual terms, so a manual term left among the corrections
    // would use their quota instead of its own. Deletion does not apply to the manual list itself.
    const auto keep = [&](const std::string& term) { return !manualSet.count(term) && !deleted.count(term); };
    for (const auto& term : pendingTerms)
        if (keep(term)) vocabulary.corrections.push_back(term);
    for (const auto& term : cache.correctionTerms)
        if (keep(term)) vocabulary.corrections.push_back(term);

    if (settings.injectUserDictionaryHotwords) {
        for (auto& term : readStrings(base + "/voice_hotwords.json"))
            if (!deleted.count(term)) vocabulary.dictionary.push_back(std::move(term));
    }
    vocabulary.frequent = readStrings(base + "/voice_frequent.json");
    vocabulary.pool.insert(vocabulary.dictionary.begin(), vocabulary.dictionary.end());
    // ranked uses links and recent terms only for words in the pool, so with an empty pool these
    // two reads are spared.
    if (!vocabulary.pool.empty()) {
        vocabulary.links = readLinks(base + "/voice_links.json");
        vocabulary.recent = readStrings(base + "/voice_recent.json");
    }
    vocabulary.includeRecentContext = learning;
    return vocabulary;
}

std::vector<std::string> Vocabulary::ranked(const std::string& context, const std::string& recentContext) const {
    const std::string ctx = tailLowercased(context, contextCharacters);
    const std::string recentCtx =
        includeRecentContext ? tailLowercased(recentContext, contextCharacters) : std::string();

    std::set<std::string> candidates(dictionary.begin(), dictionary.end());
    candidates.insert(manual.begin(), manual.end());
    candidates.insert(corrections.begin(), corrections.end());

    // The contextual list is built from strongest to weakest: matches near the caret, followers of
    // the preceding word, matches in recent dictation, then recent terms. It may repeat a term;
    // `fill` keeps the first occurrence.
    std::vector<std::string> contextual = matches(ctx, candidates);
    if (!pool.empty()) {
        const std::string squeezed = withoutSpaces(ctx);
        std::vector<std::pair<size_t, const std::string*>> keys;
        for (const auto& [key, followers] : links)
            if (!key.empty() && squeezed.ends_with(key)) keys.emplace_back(unicode::graphemeCount(key), &key);
        // The longest key is the most specific: for text ending in "new york", squeezed to
        // "newyork", the followers of "newyork" come before those of "york".
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [length, key] : keys)
            for (const auto& follower : links.at(*key))
                if (pool.count(follower)) contextual.push_back(follower);
    }
    for (auto& term : matches(recentCtx, candidates)) contextual.push_back(std::move(term));
    if (!pool.empty())
        for (const auto& term : recent)
            if (pool.count(term)) contextual.push_back(term);

    std::vector<std::string> frequentInPool;
    for (const auto& term : frequent)
        if (pool.count(term)) frequentInPool.push_back(term);

    struct Tier {
        const std::vector<std::string>* terms;
        size_t quota;
        size_t next = 0;  // where this tier's waiting terms begin
    };
    Tier tiers[] = {{&contextual, contextualQuota},
                    {&corrections, correctionsQuota},
                    {&manual, manualQuota},
                    {&dictionary, dictionaryQuota},
                    {&frequentInPool, frequentQuota}};

    std::vector<std::string> result;
    std::unordered_set<std::string> taken;
    const auto fill = [&](Tier& tier, size_t limit) {
        auto& terms = *tier.terms;
        while (tier.next < terms.size() && result.size() < limit) {
            const std::string& term = terms[tier.next++];
            // `next` has already moved on, so a duplicate is passed over for good and costs none
            // of the tier's quota.
            if (term.empty() || !taken.insert(term).second) continue;
            result.push_back(term);
        }
    };
    // The limit starts from the current size, so a short tier does not enlarge the next one's
    // share: 40 contextual terms and 400 distinct new corrections give 40, then 350.
    for (auto& tier : tiers) fill(tier, std::min(vocabularyLimit, result.size() + tier.quota));
    // Each tier resumes at its `next`, so room left by short tiers goes to leftovers in tier
    // order; in that example the remaining 50 corrections follow here, after the first-pass terms
    // of all tiers.
    for (auto& tier : tiers) fill(tier, vocabularyLimit);
    return result;
}

std::vector<std::string> loadEffectiveVocabulary(const VoiceSettings& settings, const SharedStorageLocations& locations,
                                                 const std::string& context, const std::string& recentContext) {
    // Reads the files again on each call; to rank several contexts, keep one prepareVocabulary
    // result and call ranked on it.
    return prepareVocabulary(settings, locations).ranked(context, recentContext);
}

}  // namespace pinloom::VoiceHotwordCatalog

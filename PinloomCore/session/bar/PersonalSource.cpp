/*
 * Adds personal and predicted words to the bar's draft: words one character longer than the
 * syllables typed on a hardware keyboard, and words learned for the exact raw keys. Completions
 * are computed against the draft as it stands, which supplies both the texts to leave out and the
 * room left, and are then appended to its two lists. Learned aliases split by track: codes go to
 * the front of the bar, while English words are set aside in the draft for the English matches.
 * Both kinds depend on usage data for their order.
 */
#include "PinloomCore/session/bar/PersonalSource.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>

#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/model/ScoreOrder.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/bar/BarFilters.h"
#include "platform/Unicode.h"

namespace pinloom::bar {

namespace {

double quantizedLogProb(uint8_t freq) { return -12.0 * (1.0 - double(freq) / 255.0); }

bool textBefore(const std::string& a, const std::string& b) { return unicode::scalars(a) < unicode::scalars(b); }

// Usage order of personal words: count, then later use, then word.
bool usageBefore(const std::pair<std::string, CandidateUsage>& a, const std::pair<std::string, CandidateUsage>& b) {
    if (a.second.count != b.second.count) return a.second.count > b.second.count;
    // A NaN time is treated as the oldest possible use, since comparing it directly would leave
    // the sort without a consistent order.
    const double ta = std::isnan(a.second.lastUsedAt) ? -std::numeric_limits<double>::infinity() : a.second.lastUsedAt;
    const double tb = std::isnan(b.second.lastUsedAt) ? -std::numeric_limits<double>::infinity() : b.second.lastUsedAt;
    if (ta != tb) return ta > tb;
    return textBefore(a.first, b.first);
}

}  // namespace

std::vector<CandidateItem> hardwareCompletions(const BarContext& context, const std::vector<CandidateItem>& chosen,
                                               std::string_view raw) {
    const Composition& composition = context.composition;
    // The subtraction is signed because the chosen items may already exceed the capacity; an
    // unsigned result would wrap round to a huge room.
    const int64_t room = int64_t(context.capacity()) - int64_t(chosen.size());
    if (room <= 0 || raw.empty()) return {};
    // Completions extend a plain run of syllables, so leftover taps, a second auxiliary key or a
    // pending key that is not from a hardware keyboard rule them out.
    if (!composition.trailingExtraTaps.empty() || composition.secondAuxiliaryTap ||
        (composition.pendingInitialTap && !composition.pendingInitialTap->isHardwareKey))
        return {};
    if (composition.state.as<EngineState::LockedAux>()) return {};
    std::vector<uint16_t> ids;
    std::string prefixCode;
    for (const auto& s : composition.syllables) {
        // One syllable without an exact reading ends the whole attempt, because the dictionary
        // walk needs an ID for every step and the prefix code must match the keys.
        if (!s.firstTap.isHardwareKey || !s.secondTap.isHardwareKey || !s.exactSyllableID) return {};
        ids.push_back(*s.exactSyllableID);
        prefixCode += s.exactCode();
    }
    std::optional<uint8_t> trailing;
    if (composition.pendingInitialTap) trailing = composition.pendingInitialTap->exactKey;
    std::set<std::string> excluded;
    for (const auto& item : chosen) excluded.insert(item.text);

    struct Offer {
        double score;
        std::string reading;
    };
    std::map<std::string, Offer> kept;
    auto offer = [&](const std::string& word, double score, const std::string& reading) {
        // With two complete syllables only words of three characters pass, whichever source they
        // come from.
        if (excluded.contains(word) || characterCount(word) != int64_t(ids.size()) + 1) return;
        auto found = kept.find(word);
        if (found == kept.end()) {
            kept.emplace(word, Offer{score, reading});
        } else if (scoreRanksBefore(score, found->second.score) ||
                   (scoreTies(score, found->second.score) && reading < found->second.reading)) {
            found->second = Offer{score, reading};
        }
    };
    for (const auto* trie : {context.bundle->mainDAT().get(), context.bundle->userDAT().get()}) {
        if (trie == nullptr) continue;
        auto state = trie->state(ids);
        if (!state) continue;
        // From the state of the typed syllables each possible next syllable is tried, limited to
        // those starting with the pending key if there is one. Taking at most five words per
        // syllable keeps a common one from filling the list.
        for (const auto& info : PinloomSchema::allSyllables()) {
            if (trailing && info.firstKey != *trailing) continue;
            auto child = trie->step(*state, info.id);
            if (!child) continue;
            for (const auto& hit : trie->words(*child, 5))
                offer(hit.word, quantizedLogProb(hit.freq), prefixCode + info.code);
        }
    }
    for (const auto& [reading, entries] : context.overlay.wordsByPinyin) {
        // Readings spell each syllable with two characters, so two complete syllables call for a
        // reading of six. The prefix test uses all the raw keys and so covers a pending key as
        // well.
        if (!reading.starts_with(raw) || reading.size() != 2 * ids.size() + 2) continue;
        for (const auto& entry : entries) offer(entry.word, entry.logProb, reading);
    }
    std::vector<CandidateItem> items;
    for (const auto& [word, o] : kept) {
        // The consumed count covers just the complete syllables. A pending key is reported by the
        // flag after it, and the badge appears only when no such key has been typed.
        items.emplace_back("completion:" + word, word, CandidateTrack::aTrack(), o.score, int(ids.size()),
                           composition.pendingInitialTap.has_value(),
                           composition.pendingInitialTap ? std::nullopt : std::optional<std::string>("补"),
                           std::nullopt, false, o.reading);
    }
    std::stable_sort(items.begin(), items.end(), [](const CandidateItem& a, const CandidateItem& b) {
        if (!scoreTies(a.score, b.score)) return scoreRanksBefore(a.score, b.score);
        return textBefore(a.text, b.text);
    });
    items = context.services.rankByUsage(std::move(items), true, std::nullopt);
    // The cut follows the usage ranking, so a word of low dictionary score that is often chosen
    // can still get a place.
    if (int64_t(items.size()) > room) items.resize(size_t(room));
    return items;
}

std::vector<CandidateItem> userAliases(const BarContext& context, std::string_view keys) {
    const std::string reading = "@raw:" + std::string(keys);
    std::vector<std::pair<std::string, CandidateUsage>> words;
    for (auto& [word, u] : context.services.usage(reading)) {
        // Purely alphabetic words must reach the minimum length; a word with any other character
        // in it is kept however short it is.
        if (EnglishLexicon::hasMinimumLetters(word) || !EnglishLexicon::isAlphabeticText(word))
            words.push_back({word, u});
    }
    std::stable_sort(words.begin(), words.end(), usageBefore);
    std::vector<CandidateItem> items;
    for (const auto& [word, u] : words) {
        // The track chosen here decides the route in `addAliases`: alphabetic words are handed on
        // as English, the rest are merged into the bar as learned codes.
        const auto track =
            EnglishLexicon::isAlphabeticText(word) ? CandidateTrack::english() : CandidateTrack::learnedCode();
        items.emplace_back("raw:" + std::string(keys) + ":" + word, word, track, 0, 0, false, std::nullopt,
                           std::nullopt, false, reading);
    }
    return items;
}

void addCompletions(const BarContext& context, BarDraft& draft) {
    auto completions = hardwareCompletions(context, draft.all, draft.raw);
    // The first insertion copies and the second moves. Swapping them would put emptied items into
    // `all`.
    draft.all.insert(draft.all.end(), completions.begin(), completions.end());
    draft.aList.insert(draft.aList.end(), std::make_move_iterator(completions.begin()),
                       std::make_move_iterator(completions.end()));
}

void addAliases(const BarContext& context, BarDraft& draft) {
    auto& all = draft.all;
    auto aliases = userAliases(context, draft.raw);
    std::vector<CandidateItem> learned;
    for (const auto& alias : aliases) {
        if (alias.track.is<CandidateTrack::LearnedCode>()) learned.push_back(alias);
        if (alias.track.is<CandidateTrack::English>()) draft.englishAliases.push_back(alias);
    }
    // The English aliases have been handed over by this point; with no learned codes the bar's
    // order stays untouched.
    if (learned.empty()) return;
    std::set<std::string> learnedTexts;
    for (const auto& item : learned) learnedTexts.insert(item.text);
    std::vector<CandidateItem> merged = learned;
    for (auto& item : all) {
        // A candidate with the same text as a learned code is dropped in favour of the learned
        // item, so the text does not show twice.
        if (!learnedTexts.contains(item.text)) merged.push_back(std::move(item));
    }
    all = std::move(merged);
    std::set<std::string> mixedIDs;
    for (const auto& item : learned) {
        bool letter = false;
        bool nonASCII = false;
        for (char c : item.text) {
            const auto b = uint8_t(c);
            // Setting bit 0x20 folds ASCII capitals, and bytes from 0x80 up stay above "z". "T恤"
            // therefore counts as mixed, while "c++" has no byte outside ASCII and does not.
            letter = letter || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
            nonASCII = nonASCII || b >= 0x80;
        }
        if (letter && nonASCII) mixedIDs.insert(item.id);
    }
    // Without a mixed word the learned codes simply stay in front, in their usage order.
    if (mixedIDs.empty()) return;
    std::vector<size_t> positions;
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& item = all[i];
        // Mixed words compete on usage with ordinary candidates that consume the whole input.
        // Corrected items, B-track items and partial matches are left out of the positions, so
        // they are not offered for reordering.
        if (mixedIDs.contains(item.id) || (!item.isSpatialCorrection && !item.track.is<CandidateTrack::BTrack>() &&
                                           context.consumesWholeInput(item))) {
            positions.push_back(i);
        }
    }
    reorderByUsage(context, all, positions);
}

}  // namespace pinloom::bar

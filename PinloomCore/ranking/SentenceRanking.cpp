/*
 * Decides whether a snapshot's top sentence may be re-ranked, picks the candidates to choose
 * among, and writes a choice into a new snapshot. rankingSkip is the gate: sentenceAlternatives
 * yields nothing unless it passes, and promotingSentence works out those alternatives again from
 * the same snapshot, so passing it other continuing or hasContext values can get a choice refused.
 * limitingDisplayedSentences stands apart and trims surplus whole-input sentences. The functions
 * share no state and leave the snapshot they receive unchanged. Throughout, a syllable is two
 * letters of input or pinyin and one grapheme of text.
 */
#include "PinloomCore/ranking/SentenceRanking.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <limits>
#include <set>

namespace pinloom {

namespace {

bool isATrack(const CandidateItem& item) { return item.track.is<CandidateTrack::ATrack>(); }

// Counts bytes, which equals letters only for ASCII text; the comparisons with 2 * n rest on that.
int64_t length(const std::string& text) { return static_cast<int64_t>(text.size()); }

int64_t characterCount(const std::string& text) { return static_cast<int64_t>(unicode::graphemeCount(text)); }

// An a-track item that covers the whole input as one sentence of four or more syllables.
bool isWholeInputSentence(const CandidateItem& item) {
    return isATrack(item) && !item.segmentInput && !item.consumesTrailingAux && item.consumedSyllableCount >= 4;
}

// The first index whose element equals `item` (all fields).
std::optional<size_t> indexOf(const std::vector<CandidateItem>& list, const CandidateItem& item) {
    auto found = std::find(list.begin(), list.end(), item);
    if (found == list.end()) return std::nullopt;
    return static_cast<size_t>(found - list.begin());
}

// The size test has to come first, because std::equal reads as many elements of characters as
// prefix holds.
bool startsWithCharacters(const std::vector<std::string>& characters, const std::vector<std::string>& prefix) {
    return prefix.size() <= characters.size() && std::equal(prefix.begin(), prefix.end(), characters.begin());
}

std::string firstCharacters(const std::string& text, size_t count) {
    auto characters = unicode::graphemes(text);
    std::string out;
    for (size_t i = 0; i < std::min(count, characters.size()); ++i) out += characters[i];
    return out;
}

bool isLineBreak(char32_t scalar) {
    switch (scalar) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029: return true;
        default: return false;
    }
}

}  // namespace

// From four syllables on, three sentences are shown; below that the largest int stands for no
// limit.
int sentenceDisplayLimit(int syllableCount) { return syllableCount < 4 ? std::numeric_limits<int>::max() : 3; }

// Walks back from the caret over at most 64 graphemes, and whichever comes first decides: a letter
// gives true, a line break false. Digits, spaces and punctuation are passed over, so "ab, " has
// context through the b, while "ab" followed by a newline has none.
bool hasRankingContext(const std::optional<std::string>& textBeforeCaret) {
    if (!textBeforeCaret) return false;
    auto characters = unicode::graphemes(*textBeforeCaret);
    // The comparison keeps the unsigned subtraction from wrapping on short text. With 100
    // graphemes, first is 36.
    const size_t first = characters.size() > 64 ? characters.size() - 64 : 0;
    for (size_t i = characters.size(); i > first; --i) {
        auto scalars = unicode::scalars(characters[i - 1]);
        if (scalars.empty()) continue;
        if (isLineBreak(scalars.front())) return false;
        if (unicode::isLetter(scalars.front())) return true;
    }
    return false;
}

// The order of the tests settles which reason is reported: three letters are incomplete rather
// than tooShort, two are tooShort, and four without context give noContext. A continuing input
// skips both minimum-length tests, so there a single two-letter syllable can pass.
std::optional<RankingSkip> rankingSkip(const CandidateBarSnapshot& snapshot, bool continuing, bool hasContext) {
    if (!snapshot.state.isNormal() || snapshot.choiceGroup || snapshot.isSwipeResult)
        return RankingSkip::unsupportedInput;
    const int64_t rawLength = length(snapshot.rawInputText);
    if (rawLength % 2 != 0) return RankingSkip::incomplete;
    if (!continuing) {
        if (rawLength < 4) return RankingSkip::tooShort;
        if (rawLength == 4 && !hasContext) return RankingSkip::noContext;
    }

    if (snapshot.firstScreenSlots.empty()) return RankingSkip::noFullMatch;
    const CandidateItem& top = snapshot.firstScreenSlots.front();
    const int64_t n = top.consumedSyllableCount;
    // The top item must hold one grapheme and two pinyin bytes per syllable: three syllables need
    // three graphemes and six bytes. Later code relies on this when it derives lengths from n.
    if (!isATrack(top) || n < 1 || n > 32 || top.consumesTrailingAux || characterCount(top.text) != n ||
        length(top.pinyin) != 2 * n)
        return RankingSkip::noFullMatch;

    const std::string raw = unicode::lowercased(snapshot.rawInputText);
    // While continuing, the top item may cover just the start of the input: raw "abcdefgh" accepts
    // the pinyin "abcdef". A spatial correction differs from the typed letters, so no prefix can
    // be compared and its pinyin must match the whole input in length instead.
    if (continuing) {
        if (top.isSpatialCorrection) {
            if (top.segmentInput || rawLength != length(top.pinyin)) return RankingSkip::noFullMatch;
        } else {
            if (!raw.starts_with(top.pinyin)) return RankingSkip::noFullMatch;
            if (top.segmentInput && unicode::lowercased(*top.segmentInput) != top.pinyin)
                return RankingSkip::noFullMatch;
        }
    } else {
        // Otherwise the top item must cover the whole input with nothing selected before it. Its
        // pinyin is compared with lowercased input, so it has to be lowercase itself.
        if (!snapshot.selectedSegments.empty() || top.segmentInput || rawLength != length(top.pinyin))
            return RankingSkip::noFullMatch;
        if (!top.isSpatialCorrection && top.pinyin != raw) return RankingSkip::noFullMatch;
    }
    return std::nullopt;
}

bool canRankSentence(const CandidateBarSnapshot& snapshot, bool continuing, bool hasContext) {
    return !rankingSkip(snapshot, continuing, hasContext).has_value();
}

// Returns at least two candidates with distinct texts, or none, since a single one leaves nothing
// to rank. Candidates are taken in the order of allCandidates; only the long-input branch regroups
// them.
std::vector<CandidateItem> sentenceAlternatives(const CandidateBarSnapshot& snapshot, bool continuing,
                                                bool hasContext) {
    if (rankingSkip(snapshot, continuing, hasContext) || snapshot.firstScreenSlots.empty()) return {};
    const CandidateItem& top = snapshot.firstScreenSlots.front();
    const int64_t n = top.consumedSyllableCount;
    const std::string raw = unicode::lowercased(snapshot.rawInputText);
    std::set<std::string> seen;

    if (n >= 5 && !top.segmentInput && length(snapshot.rawInputText) == 2 * n) {
        // A long input: exact readings first, then up to four spatial corrections.
        std::vector<CandidateItem> exact, spatial;
        for (const auto& item : snapshot.allCandidates) {
            // Both quotas must be full before the walk may stop, as exact readings and corrections
            // can come in any order.
            if (exact.size() >= 8 && spatial.size() >= 4) break;
            const bool qualifies = isATrack(item) && !item.segmentInput && item.consumedSyllableCount == n &&
                                   !item.consumesTrailingAux && characterCount(item.text) == n &&
                                   length(item.pinyin) == 2 * n;
            if (!qualifies) continue;
            if (item.isSpatialCorrection) {
                // The insert into seen stands last, so an item turned away by a full quota or a
                // different pinyin does not claim its text. The set serves both groups: a
                // correction met first shuts out a later exact reading with the same text.
                if (spatial.size() < 4 && seen.insert(item.text).second) spatial.push_back(item);
            } else if (exact.size() < 8 && item.pinyin == raw && seen.insert(item.text).second) {
                exact.push_back(item);
            }
        }
        exact.insert(exact.end(), spatial.begin(), spatial.end());
        if (exact.size() < 2) return {};
        return exact;
    }

    // Short continuing inputs, of one to three syllables, get a wider choice of 24.
    const size_t limit = continuing && n < 4 ? 24 : 8;
    const std::string& target = top.isSpatialCorrection ? raw : top.pinyin;
    // Anchored means that the top item itself must be among the results and lead them. The
    // exception is a corrected top item on an input that is not continuing: there only exact
    // readings of the typed letters qualify, so that item is left out.
    const bool anchored = !(top.isSpatialCorrection && !continuing);
    std::vector<CandidateItem> taken;
    for (const auto& item : snapshot.allCandidates) {
        if (taken.size() >= limit) break;
        if (!isATrack(item) || item.segmentInput != top.segmentInput) continue;
        // The id test lets the top item in even when it is a spatial correction, which the second
        // test excludes.
        const bool matches = (anchored && item.id == top.id) || (!item.isSpatialCorrection && item.pinyin == target);
        if (!matches || item.consumesTrailingAux || item.consumedSyllableCount != n || characterCount(item.text) != n)
            continue;
        if (!seen.insert(item.text).second) continue;
        taken.push_back(item);
    }
    if (taken.size() < 2) return {};
    // An earlier match in allCandidates, or an entry with the top item's id but other fields,
    // empties the result.
    if (anchored && !(taken.front() == top)) return {};
    return taken;
}

namespace {

// Puts the chosen sentences into the slots that known items occupy in a list, leaving unrelated
// items in their relative order. It holds references, so chosen and knownIDs must outlive it.
struct Promotion {
    const std::vector<CandidateItem>& chosen;
    const std::set<std::string>& knownIDs;
    bool wholeInput;
    int n;

    std::vector<CandidateItem> apply(const std::vector<CandidateItem>& list) const {
        std::vector<CandidateItem> out;
        // For a whole input, known items that were not chosen disappear. With A, B and C known and
        // C, A chosen, the list A, x, B, C becomes C, x, A if x does not compete.
        if (wholeInput) {
            size_t next = 0;
            for (const auto& item : list) {
                if (knownIDs.count(item.id)) {
                    if (next < chosen.size()) out.push_back(chosen[next++]);
                    continue;  // once the chosen sentences are placed, other offered ones go
                }
                // Unknown sentences of four or more syllables go too if they have n syllables or
                // are composed of two or more segments. A single-segment one of another length
                // stays.
                const bool competing = isATrack(item) && !item.segmentInput && !item.consumesTrailingAux &&
                                       item.consumedSyllableCount >= 4 &&
                                       (item.consumedSyllableCount == n || item.composedSegments.size() >= 2);
                if (!competing) out.push_back(item);
            }
            for (; next < chosen.size(); ++next) out.push_back(chosen[next]);
            return out;
        }
        std::set<std::string> chosenIDs;
        for (const auto& item : chosen) chosenIDs.insert(item.id);
        // For a partial input no known item is lost: the chosen ones lead and the others follow in
        // list order. With A, B and C known and C chosen, A, x, B, C becomes C, x, A, B.
        std::vector<CandidateItem> ordered = chosen;
        for (const auto& item : list)
            if (knownIDs.count(item.id) && !chosenIDs.count(item.id)) ordered.push_back(item);
        size_t next = 0;
        for (const auto& item : list) {
            if (knownIDs.count(item.id) && next < ordered.size()) out.push_back(ordered[next++]);
            else out.push_back(item);
        }
        // A chosen item may be absent from this list, for example one from a batch, which leaves
        // more items than slots; the remainder goes to the end.
        for (; next < ordered.size(); ++next) out.push_back(ordered[next]);
        return out;
    }
};

// Moves the prefix candidate to stand right after the sentence when it stands later.
void movePrefixAfterSentence(std::vector<CandidateItem>& list, const std::optional<CandidateItem>& prefix,
                             const CandidateItem& sentence) {
    if (!prefix) return;
    auto prefixIndex = indexOf(list, *prefix);
    auto sentenceIndex = indexOf(list, sentence);
    // A prefix already right after the sentence, or before it, stays put. Past this test it stands
    // later, so erasing it does not shift the sentence and the insertion index holds.
    if (!prefixIndex || !sentenceIndex || *prefixIndex <= *sentenceIndex + 1) return;
    CandidateItem moved = std::move(list[*prefixIndex]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*prefixIndex));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(*sentenceIndex + 1), std::move(moved));
}

// Rebuilds the composing text with the sentence's own substitution hints. Selected segments are
// copied first and as many graphemes skipped; positions then count the remaining characters except
// apostrophes. For "ab'cd" with no segments and key x at position 2, the result is "ab'c(x)d".
std::string rebuiltComposingText(const CandidateBarSnapshot& snapshot, const CandidateItem& sentence) {
    const std::string stripped = removingSpatialHints(snapshot.composingText);
    std::string prefix;
    for (const auto& segment : snapshot.selectedSegments) prefix += segment;
    std::string out = prefix;
    const auto characters = unicode::graphemes(stripped);
    const size_t skip = unicode::graphemeCount(prefix);
    int position = 0;
    for (size_t i = skip; i < characters.size(); ++i) {
        out += characters[i];
        if (characters[i] == "'") continue;
        if (auto key = sentence.substitutedInputKeys.find(position); key != sentence.substitutedInputKeys.end())
            out += "(" + unicode::fromScalar(key->second) + ")";
        ++position;
    }
    return out;
}

}  // namespace

// Returns nullopt when the choice does not fit this snapshot, or when a partial input would keep
// its order. Otherwise the result is a changed copy.
std::optional<CandidateBarSnapshot> promotingSentence(const CandidateBarSnapshot& snapshot,
                                                      const CandidateItem& sentence,
                                                      const std::vector<CandidateItem>& alternatives, bool continuing,
                                                      const std::optional<SentenceBatch>& batch, bool hasContext) {
    const std::vector<CandidateItem> offered = sentenceAlternatives(snapshot, continuing, hasContext);
    const std::string raw = unicode::lowercased(snapshot.rawInputText);
    if (batch) {
        // A look-ahead batch never counts the text before the caret.
        if (rankingSkip(snapshot, continuing, false) || batch->raw != raw) return std::nullopt;
    }
    // Without a batch, a failed gate leaves this list empty, and the membership test below then
    // refuses the sentence.
    const std::vector<CandidateItem>& base = batch ? batch->choices : offered;

    std::vector<CandidateItem> chosen{sentence};
    chosen.insert(chosen.end(), alternatives.begin(), alternatives.end());
    const int n = sentence.consumedSyllableCount;
    const bool wholeInput =
        n >= 4 && !sentence.segmentInput && length(snapshot.rawInputText) == 2 * static_cast<int64_t>(n);

    // A whole input takes the sentence plus at most two alternatives.
    if (wholeInput) {
        if (chosen.size() > static_cast<size_t>(sentenceDisplayLimit(n))) return std::nullopt;
    } else if (base.size() < chosen.size()) {
        return std::nullopt;
    }
    std::set<std::string> chosenIDs;
    // Refuses a repeated id and any item that does not equal an entry of the base list in full, so
    // an outdated copy cannot enter the snapshot.
    for (const auto& item : chosen)
        if (!chosenIDs.insert(item.id).second || !indexOf(base, item)) return std::nullopt;

    // Looks for the longest shorter candidate, of two to four syllables, that begins the sentence
    // in both text and pinyin. For k = 2 its pinyin must equal the sentence's first four letters.
    // Among equal lengths the first wins, because k must exceed best.
    std::optional<CandidateItem> prefix;
    if (continuing && n >= 3 && !sentence.isSpatialCorrection) {
        const auto sentenceCharacters = unicode::graphemes(sentence.text);
        int best = 0;
        for (const auto& item : snapshot.allCandidates) {
            const int k = item.consumedSyllableCount;
            if (k < 2 || k > 4 || k >= n || k <= best) continue;
            if (!isATrack(item) || item.consumesTrailingAux || item.isSpatialCorrection) continue;
            const auto characters = unicode::graphemes(item.text);
            if (characters.size() != static_cast<size_t>(k) || !startsWithCharacters(sentenceCharacters, characters))
                continue;
            if (item.pinyin != firstCharacters(sentence.pinyin, static_cast<size_t>(2 * k))) continue;
            if (item.segmentInput && unicode::lowercased(*item.segmentInput) != item.pinyin) continue;
            prefix = item;
            best = k;
        }
    }

    std::set<std::string> knownIDs;
    for (const auto& item : offered) knownIDs.insert(item.id);
    for (const auto& item : base) knownIDs.insert(item.id);
    // The current top item counts as known even if a batch lacks it, so its slot can go to the
    // chosen sentence.
    if (!snapshot.firstScreenSlots.empty()) knownIDs.insert(snapshot.firstScreenSlots.front().id);

    const Promotion promotion{chosen, knownIDs, wholeInput, n};
    std::vector<CandidateItem> all = promotion.apply(snapshot.allCandidates);
    movePrefixAfterSentence(all, prefix, sentence);
    // A whole input goes on even with an unchanged list, as the other fields are still refreshed
    // below.
    if (!wholeInput && all == snapshot.allCandidates) return std::nullopt;

    CandidateBarSnapshot result = snapshot;
    // Hints depend on the substituted keys alone, so the text is rebuilt only if they differ from
    // those of the former top item.
    const bool keepsComposingText =
        !snapshot.firstScreenSlots.empty() &&
        snapshot.firstScreenSlots.front().substitutedInputKeys == sentence.substitutedInputKeys;
    if (!keepsComposingText) result.composingText = rebuiltComposingText(snapshot, sentence);
    // The first screen keeps its size unless the new list is shorter.
    const size_t k = std::min(snapshot.firstScreenSlots.size(), all.size());
    result.firstScreenSlots.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k));
    result.aTrackCandidates = promotion.apply(snapshot.aTrackCandidates);
    movePrefixAfterSentence(result.aTrackCandidates, prefix, sentence);
    // Moved last, because the first screen is copied from this list above.
    result.allCandidates = std::move(all);
    return result;
}

// Acts from eight letters on, and only if some whole-input sentence is composed of two or more
// segments. Any other snapshot comes back as it was.
CandidateBarSnapshot limitingDisplayedSentences(const CandidateBarSnapshot& snapshot) {
    const int64_t rawLength = length(snapshot.rawInputText);
    if (rawLength <= 7 || snapshot.isSwipeResult ||
        (snapshot.choiceGroup && *snapshot.choiceGroup != CandidateChoiceGroup::chinese))
        return snapshot;

    const CandidateItem* first = nullptr;
    const CandidateItem* composed = nullptr;
    for (const auto& item : snapshot.allCandidates) {
        if (!isWholeInputSentence(item)) continue;
        if (!first) first = &item;
        if (!composed && item.composedSegments.size() >= 2) composed = &item;
    }
    if (!first || !composed) return snapshot;
    // The full length is the larger count of the first whole-input sentence and the first composed
    // one, which may be the same item.
    const int full = std::max(first->consumedSyllableCount, composed->consumedSyllableCount);
    // At least eight letters give four or more syllables here, so the limit is three. The clamp
    // keeps a huge length from overflowing the int.
    const auto limit = static_cast<size_t>(
        sentenceDisplayLimit(static_cast<int>(std::min<int64_t>(rawLength / 2, std::numeric_limits<int>::max()))));

    // Visits the items that stay, in order; true when one goes. Usually none goes, so the first walk
    // copies nothing.
    const auto visitKept = [&](auto&& visit) {
        // The count starts afresh on each call, so the second walk makes the same decisions as the
        // first. With full at 5, the first three five-syllable sentences stay and a fourth goes; a
        // composed four-syllable one goes, while a single-segment one stays.
        size_t keptFull = 0;
        bool dropped = false;
        for (const auto& item : snapshot.allCandidates) {
            if (isWholeInputSentence(item)) {
                if (item.consumedSyllableCount == full) {
                    if (keptFull >= limit) {
                        dropped = true;
                        continue;
                    }
                    ++keptFull;
                } else if (item.composedSegments.size() >= 2) {
                    dropped = true;
                    continue;
                }
            }
            visit(item);
        }
        return dropped;
    };
    if (!visitKept([](const CandidateItem&) {})) return snapshot;
    std::vector<CandidateItem> kept;
    visitKept([&](const CandidateItem& item) { kept.push_back(item); });

    CandidateBarSnapshot result = snapshot;
    std::set<std::string> keptIDs;
    for (const auto& item : kept) keptIDs.insert(item.id);
    const size_t k = std::min(snapshot.firstScreenSlots.size(), kept.size());
    result.firstScreenSlots.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(k));
    result.aTrackCandidates.clear();
    // Filtering by id also removes an a-track item that has no counterpart in the kept list.
    for (const auto& item : snapshot.aTrackCandidates)
        if (keptIDs.count(item.id)) result.aTrackCandidates.push_back(item);
    result.allCandidates = std::move(kept);
    return result;
}

}  // namespace pinloom

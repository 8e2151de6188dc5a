#include "PinloomCore/session/bar/BarBuilder.h"

#include <algorithm>
#include <iterator>

#include "PinloomCore/session/bar/AbbreviationSource.h"
#include "PinloomCore/session/bar/BarFilters.h"
#include "PinloomCore/session/bar/BarItems.h"
#include "PinloomCore/session/bar/DateTimeSource.h"
#include "PinloomCore/session/bar/EmojiSource.h"
#include "PinloomCore/session/bar/EnglishSource.h"
#include "PinloomCore/session/bar/LoneKeySource.h"
#include "PinloomCore/session/bar/PersonalSource.h"
#include "PinloomCore/session/bar/SegmentSource.h"
#include "PinloomCore/session/bar/SentenceSource.h"
#include "PinloomCore/session/bar/ShapeKeySource.h"
#include "platform/Unicode.h"

namespace pinloom::bar {

namespace {

// Bytes read as text, ill-formed sequences repaired; ASCII, what keys almost always are, is already text.
std::string bytesAsText(std::string bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x80; })) return bytes;
    return unicode::fromScalars(unicode::scalars(bytes));
}

// The taps' exact keys, or the keys as typed, read as text.
std::string keyText(const Composition& composition, bool typed) {
    std::string keys;
    keys.reserve(composition.tapCount());
    composition.forEachTap([&](const KeyTapEvent& tap) { keys += char(typed ? tap.typedKey : tap.exactKey); });
    return bytesAsText(std::move(keys));
}

std::vector<CandidateItem> firstScreen(const std::vector<CandidateItem>& all, size_t capacity) {
    return std::vector<CandidateItem>(all.begin(), all.begin() + std::min(capacity, all.size()));
}

// The arbiter's whole list becomes the bar's; its first screen is made again at the end.
void arbitrate(const BarContext& context, BarDraft& draft) {
    auto arbitration = context.arbiter.arbitrate(context.composition.state, draft.aList, draft.bItems);
    draft.all = std::move(arbitration.allCandidates);
    draft.didDynamicYieldToBTrack = arbitration.didDynamicYieldToBTrack;
}

}  // namespace

BuiltBar BarBuilder::build(bool isSwipeResult) const {
    const Composition& composition = context_.composition;
    if (composition.syllables.empty() && !composition.pendingInitialTap && composition.trailingExtraTaps.empty()) {
        return nothingComposed();
    }
    std::string raw = keyText(composition, false);
    std::string typed = keyText(composition, true);
    if (!composition.literalTail.empty()) return literalTail(typed);
    if (composition.pendingInitialTap && composition.syllables.empty()) return loneKey(raw, typed, isSwipeResult);

    BarDraft draft;
    draft.raw = std::move(raw);
    draft.typed = std::move(typed);
    draft.isSwipeResult = isSwipeResult;
    draft.isOpenPair = context_.isOpenPair();
    composition.forEachTap([&](const KeyTapEvent& tap) { draft.hasSwipedTap = draft.hasSwipedTap || tap.isFromSwipe; });
    return fullPipeline(std::move(draft));
}

// A literal tail alone does not count as composed: the held segments, if any, are the composing text.
BuiltBar BarBuilder::nothingComposed() const {
    if (!context_.hasHeldSegments()) return {CandidateBarSnapshot::empty(), false, std::nullopt};
    return {CandidateBarSnapshot(EngineState::normal(), context_.selectedText(), std::string(), {}, {}, {}, {}, false,
                                 false, std::nullopt, std::vector<CandidateChoiceGroup>{}, context_.selectedTexts),
            false, std::nullopt};
}

// The keys and the literal characters after them are one raw text, with the personal Latin words
// that complete it.
BuiltBar BarBuilder::literalTail(const std::string& typed) const {
    const auto& tail = context_.composition.literalTail;
    const std::string text = typed + bytesAsText(std::string(tail.begin(), tail.end()));
    std::vector<CandidateItem> all{rawCandidate(text)};
    auto completions = literalUserWordCompletions(context_, text);
    all.insert(all.end(), completions.begin(), completions.end());
    auto slots = firstScreen(all, context_.capacity());
    return {
        CandidateBarSnapshot(EngineState::normal(), context_.selectedText() + text, text, std::move(slots),
                             std::move(all), {}, {}, false, false, std::nullopt, std::nullopt, context_.selectedTexts),
        true, std::nullopt};
}

// A lone key: its characters and completions, then the Latin matches of the key.
BuiltBar BarBuilder::loneKey(const std::string& raw, const std::string& typed, bool isSwipeResult) const {
    auto prefixes = decodeSingleInitialPrefixes(context_, *context_.composition.pendingInitialTap);
    auto completions = hardwareCompletions(context_, prefixes, raw);
    prefixes.insert(prefixes.end(), std::make_move_iterator(completions.begin()),
                    std::make_move_iterator(completions.end()));
    auto all = insertingLatinMatches(context_, prefixes, raw, typed, {});
    addLoneKeyRawLatinItem(context_, all, raw, typed);
    context_.services.rankFoldedPreviews(all);
    const std::string composing = context_.services.formatComposition(all.empty() ? nullptr : &all.front(), typed);
    auto slots = firstScreen(all, context_.capacity());
    return {CandidateBarSnapshot(EngineState::normal(), composing, typed, std::move(slots), std::move(all),
                                 std::move(prefixes), {}, false, isSwipeResult, std::nullopt, std::nullopt,
                                 context_.selectedTexts),
            true, std::nullopt};
}

// At least one syllable, or extra keys without a pending key: every source and filter in order.
BuiltBar BarBuilder::fullPipeline(BarDraft draft) const {
    const BarContext& c = context_;
    decodeSentences(c, draft);  // the A list: words and sentences over the syllables
    addShapeKeyCandidates(c, draft);  // the B items: characters and words picked by auxiliary code
    rankSentencesByUsage(c, draft);  // the A list in the user's order
    arbitrate(c, draft);  // the two tracks merged into the bar
    addEmoji(c, draft);
    addAbbreviations(c, draft);
    addCompletions(c, draft);
    if (!c.composition.lockedByCapsule && !draft.hasSwipedTap) {
        addAliases(c, draft);
        addLatinMatches(c, draft);
        addRawLatinItem(c, draft);
        addSegments(c, draft);
    }
    c.services.rankFoldedPreviews(draft.all);  // the folded English and emoji items at their places
    markAIActions(c, draft);
    annotateDateTimeTriggers(c, draft.all);
    placeCapsule(c, draft);
    draft.slots = firstScreen(draft.all, c.capacity());
    settleOpenPair(c, draft);  // may lock the auxiliary keys: the bar takes the state after it
    if (!draft.composingText) {
        draft.composingText =
            c.services.formatComposition(draft.slots.empty() ? nullptr : &draft.slots.front(), draft.typed);
    }

    return {CandidateBarSnapshot(c.composition.state, std::move(*draft.composingText), draft.typed,
                                 std::move(draft.slots), std::move(draft.all), std::move(draft.aList),
                                 std::move(draft.bItems), draft.didDynamicYieldToBTrack, draft.isSwipeResult,
                                 std::nullopt, std::nullopt, c.selectedTexts),
            true, std::move(draft.emojiMatches)};
}

}  // namespace pinloom::bar

/*
 * Pins down the value types that pass between key taps and the candidate bar: how constructors
 * fill in values left out, what equality takes into account, and which titles, badges and marks
 * are derived from the fields. A tap keeps the matched key apart from the typed one, two taps make
 * a syllable token, an item's track decides its choice group, and a snapshot gathers items and
 * works out its available groups from them. Larger sets of cases are tables of a value and its
 * expected results, so a new track or state means a new row.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/model/SessionResults.h"
#include "PinloomCore/model/SyllableToken.h"

using namespace pinloom;

namespace {

CandidateItem item(CandidateTrack track, std::string text = "你好", int syllables = 2) {
    return CandidateItem("id", std::move(text), std::move(track), 1.0, syllables, false);
}

CandidateItem corrected(CandidateTrack track, std::string text, int syllables, std::map<int, uint8_t> keys,
                        std::optional<std::map<int, uint8_t>> inputKeys = std::nullopt) {
    return CandidateItem("id", std::move(text), std::move(track), 1.0, syllables, false, std::nullopt, std::nullopt,
                         true, "", std::move(keys), std::move(inputKeys));
}

}  // namespace

TEST(KeyTapEvent, exactTaps) {
    const auto& layout = KeyboardLayoutModel::standardQWERTY();
    const auto q = KeyTapEvent::exact("Q", layout, 2.5, true);
    // The key to match is lowered to q, while the typed byte keeps its case. The centre is
    // dereferenced unchecked, so the standard layout has to contain q.
    EXPECT_EQ(q, KeyTapEvent('q', *layout.center('q'), 2.5, true, false, uint8_t('Q')));

    const auto digit = KeyTapEvent::exact("1", layout, 0, false);
    EXPECT_EQ(digit.exactKey, '1');
    EXPECT_EQ(digit.typedKey, '1');
    EXPECT_EQ(digit.point, (KeyPoint{0, 0}));

    const auto accented = KeyTapEvent::exact("\xC3\xA9", layout, 0, false);  // é
    // Text beyond ASCII is reduced to its first UTF-8 byte, here 0xC3 of the pair C3 A9.
    EXPECT_EQ(accented.exactKey, 0xC3);
    EXPECT_EQ(accented.typedKey, 0xC3);
    EXPECT_EQ(accented.point, (KeyPoint{0, 0}));

    // A CR LF pair is stored as the line feed; taking the first byte, as for é, would give 0x0D.
    EXPECT_EQ(KeyTapEvent::exact("\r\n", layout, 0, false).typedKey, 0x0A);

    // A layout without the letter puts its tap at the origin.
    KeyboardLayoutModel noQ({KeyGeometry{'w', {3, 3}, 1, 1}});
    EXPECT_EQ(KeyTapEvent::exact("q", noQ, 0, false).point, (KeyPoint{0, 0}));
    EXPECT_EQ(KeyTapEvent::exact("w", noQ, 0, false).point, (KeyPoint{3, 3}));
}

TEST(KeyTapEvent, typedKeyDefaultsAndNaNInequality) {
    EXPECT_EQ(KeyTapEvent('a', {}, 0, false, false).typedKey, 'a');
    EXPECT_EQ(KeyTapEvent('a', {}, 0, false, false, uint8_t('A')).typedKey, 'A');
    const KeyTapEvent nan('a', {}, NAN, false, false);
    // NaN differs from itself and the event's equality passes that on, so such an event does not
    // even equal itself.
    EXPECT_NE(nan, nan);
}

TEST(SyllableToken, derivedValues) {
    const KeyTapEvent n('n', {}, 0, false, false), i('i', {}, 0, false, true);
    // The better-scored candidate comes second in the list below, so the expected 7 shows that
    // list order decides and not the score.
    const ScoredSyllableCandidate low{7, 'n', 'i', 0.1, false}, high{9, 'n', 'o', 0.9, false};

    SyllableToken token(n, i, std::nullopt, {}, false);
    EXPECT_TRUE(token.isFromSwipe);  // inherited from the second tap
    EXPECT_EQ(token.primarySyllableID(), std::nullopt);
    EXPECT_EQ(token.exactCode(), "ni");

    EXPECT_EQ(SyllableToken(n, n, std::nullopt, {low, high}, false).primarySyllableID(), 7);
    EXPECT_EQ(SyllableToken(n, n, 42, {low}, false).primarySyllableID(), 42);
    EXPECT_FALSE(SyllableToken(n, n, 42, {}, false).isFromSwipe);
    // A key byte outside ASCII gives an empty code; 0xC3 alone would not be valid UTF-8.
    EXPECT_EQ(SyllableToken(KeyTapEvent(0xC3, {}, 0, false, false), n, std::nullopt, {}, false).exactCode(), "");
    EXPECT_NE(SyllableToken(n, n, 1, {low}, false), SyllableToken(n, n, 1, {high}, false));
}

TEST(EngineState, equality) {
    // The second auxiliary letter is optional and part of equality, so x alone differs from x with
    // y.
    EXPECT_NE(EngineState::lockedAux('x'), EngineState::lockedAux('x', 'y'));
    EXPECT_NE(EngineState::ambiguous('x'), EngineState::lockedAux('x'));
    EXPECT_EQ(EngineState::lockedAux('x', 'y'), EngineState::lockedAux('x', 'y'));
    EXPECT_EQ(EngineState{}, EngineState::normal());
}

TEST(CandidateTrack, choiceGroups) {
    using G = CandidateChoiceGroup;
    using T = CandidateTrack;
    // The capsule is folded without being a preview, unlike the emoji and English groups. The
    // prefix of a date format does not decide its group: datetime.iso8601 belongs to time and
    // datetime.standard to date, and an unknown format falls back to date.
    const std::tuple<T, std::optional<G>, std::optional<G>, bool, bool> cases[] = {
        // track, choiceGroup, foldedChoiceGroup, isFoldedPreview, isLatinInput
        {T::aTrack(), G::chinese, std::nullopt, false, false},
        {T::bTrack(), G::auxiliary, std::nullopt, false, false},
        {T::abbreviation(), G::chinese, std::nullopt, false, false},
        {T::english(), G::english, std::nullopt, false, true},
        {T::englishGroup(3), G::english, G::english, true, true},
        {T::rawInput(), std::nullopt, std::nullopt, false, true},
        {T::learnedCode(), G::chinese, std::nullopt, false, false},
        {T::auxCapsule('x', "口", 4), G::auxiliary, G::auxiliary, false, false},
        {T::emojiGroup(2), G::emoji, G::emoji, true, false},
        {T::emoji(), G::emoji, std::nullopt, false, false},
        {T::dateTimeFormat("datetime.iso8601"), G::time, std::nullopt, false, false},
        {T::dateTimeFormat("time.unixMs"), G::time, std::nullopt, false, false},
        {T::dateTimeFormat("datetime.standard"), G::date, std::nullopt, false, false},
        {T::dateTimeFormat("no.such.format"), G::date, std::nullopt, false, false},
    };
    for (const auto& [track, group, folded, preview, latin] : cases) {
        SCOPED_TRACE(track.value.index());
        EXPECT_EQ(track.choiceGroup(), group);
        EXPECT_EQ(track.foldedChoiceGroup(), folded);
        EXPECT_EQ(track.isFoldedPreview(), preview);
        EXPECT_EQ(track.isLatinInput(), latin);
    }
    EXPECT_NE(T::englishGroup(1), T::englishGroup(2));
    EXPECT_NE(T::englishGroup(1), T::emojiGroup(1));
}

TEST(CandidateChoiceGroup, titlesAndAIActionTexts) {
    std::vector<std::string_view> titles;
    for (auto g : allCandidateChoiceGroups) titles.push_back(title(g));
    EXPECT_EQ(titles, (std::vector<std::string_view>{"中文", "辅码", "英文", "表情", "日期", "时间"}));

    EXPECT_EQ(title(CandidateAIAction::correct), "AI 修正错别字");
    EXPECT_EQ(progressTitle(CandidateAIAction::polish), "正在润色…");
    EXPECT_EQ(unchangedMessage(CandidateAIAction::translate), "译文与原文相同");
    EXPECT_EQ(unchangedMessage(CandidateAIAction::correct), "无需修改");
    // Actions are looked up by the short word 订正, not by the title shown in the bar nor by the
    // enumerator's name, which gives nothing.
    EXPECT_EQ(candidateAIAction("订正"), CandidateAIAction::correct);
    EXPECT_EQ(candidateAIAction("correct"), std::nullopt);
}

TEST(CandidateItem, displayText) {
    using T = CandidateTrack;
    // Substitution keys are positions in the typed letters, two to a character: position 3 falls
    // on the second character and 1 on the first, even when that is an emoji of two scalars. On
    // the B-track an input key at 4, just past the four letters of two syllables, marks the first
    // character, while one at 3 marks nothing. The corrected one-syllable B item is marked with no
    // keys at all, unlike the A item with an empty map.
    const std::tuple<CandidateItem, std::string> cases[] = {
        {item(T::auxCapsule('x', "", 0), "字"), "【辅+0】"},
        {item(T::auxCapsule('x', "", 12)), "【辅+12】"},
        {item(T::aTrack()), "你好"},
        {corrected(T::aTrack(), "你好", 2, {{3, 'n'}}), "你(好)"},
        {corrected(T::aTrack(), "你好", 2, {{0, 'n'}, {2, 'h'}}), "(你)(好)"},
        {corrected(T::aTrack(), "你好", 2, {}), "你好"},
        {corrected(T::aTrack(), "", 2, {{0, 'n'}}), ""},
        {corrected(T::aTrack(), "👍🏽好", 2, {{1, 'n'}}), "(👍🏽)好"},
        {corrected(T::bTrack(), "好", 1, {}), "(好)"},
        {corrected(T::bTrack(), "你好", 2, {}, std::map<int, uint8_t>{{4, 'k'}}), "(你)好"},
        {corrected(T::bTrack(), "你好", 2, {{3, 'k'}}, std::map<int, uint8_t>{{4, 'k'}}), "(你)(好)"},
        {corrected(T::bTrack(), "你好", 2, {}, std::map<int, uint8_t>{{3, 'k'}}), "你好"},
    };
    for (const auto& [candidate, expected] : cases) EXPECT_EQ(candidate.displayText(), expected) << expected;
}

TEST(CandidateItem, badgesAndTitles) {
    using T = CandidateTrack;
    auto ai = item(T::aTrack());
    // The segment input is set as well, so that the AI badge is seen to win over it.
    ai.segmentInput = "ni";
    ai.aiAction = CandidateAIAction::correct;
    EXPECT_EQ(ai.candidateBadge(), "AI");
    EXPECT_EQ(ai.holdTitle(), "AI 修正错别字");

    // Fields are filled from the weakest to the strongest: the hint shows until a badge is set,
    // and the segment input then hides both.
    auto plain = item(T::aTrack());
    EXPECT_EQ(plain.candidateBadge(), std::nullopt);
    EXPECT_EQ(plain.holdTitle(), std::nullopt);
    plain.auxHint = "hint";
    EXPECT_EQ(plain.candidateBadge(), "hint");
    plain.auxBadge = "badge";
    EXPECT_EQ(plain.candidateBadge(), "badge");
    plain.segmentInput = "seg";
    EXPECT_EQ(plain.candidateBadge(), "seg");

    EXPECT_EQ(item(T::emojiGroup(3)).holdTitle(), "展开表情");
    auto expandable = item(T::emojiGroup(3));
    expandable.expandableChoiceGroup = CandidateChoiceGroup::chinese;
    EXPECT_EQ(expandable.holdTitle(), "展开中文");

    // The @en: reading counts just together with the learned-code track; the same reading on the
    // A-track is no literal word.
    auto literal = item(T::learnedCode());
    literal.pinyin = "@en:ab";
    EXPECT_TRUE(literal.isLiteralUserWord());
    literal.track = T::aTrack();
    EXPECT_FALSE(literal.isLiteralUserWord());
}

TEST(CandidateItem, substitutedInputKeysDefault) {
    // An omitted map is filled from the substituted keys, whereas an explicit empty map stays
    // empty, so the two must not be treated alike.
    EXPECT_EQ(corrected(CandidateTrack::aTrack(), "x", 1, {{1, 'a'}}).substitutedInputKeys,
              (std::map<int, uint8_t>{{1, 'a'}}));
    EXPECT_TRUE(
        corrected(CandidateTrack::aTrack(), "x", 1, {{1, 'a'}}, std::map<int, uint8_t>{}).substitutedInputKeys.empty());
}

TEST(CandidateBarSnapshot, initializerDefaults) {
    using T = CandidateTrack;
    auto make = [](std::string composing, std::vector<CandidateItem> all,
                   std::optional<std::vector<CandidateChoiceGroup>> groups = std::nullopt,
                   std::vector<CandidateItem> aTrack = {}, std::vector<CandidateItem> bTrack = {}) {
        return CandidateBarSnapshot(EngineState::normal(), std::move(composing), std::nullopt, {}, std::move(all),
                                    std::move(aTrack), std::move(bTrack), false, false, std::nullopt, std::move(groups),
                                    {});
    };
    // Raw input left out is derived from the composing text by keeping ASCII letters. A lower-case
    // letter in brackets is dropped with them, so ni'hao(x) gives nihao, while an upper-case one
    // stays, so Ni(H)ao gives NiHao.
    EXPECT_EQ(make("ni'hao(x)", {}).rawInputText, "nihao");
    EXPECT_EQ(make("Ni(H)ao 1,中", {}).rawInputText, "NiHao");

    const auto mixed = make("", {item(T::emojiGroup(2)), item(T::auxCapsule('x', "", 1)), item(T::rawInput())});
    // Groups follow a fixed order, not that of the items: the emoji item comes first, yet
    // auxiliary leads. Raw input adds no group, and a list passed in is kept as it is, even when
    // empty.
    EXPECT_EQ(mixed.availableChoiceGroups,
              (std::vector<CandidateChoiceGroup>{CandidateChoiceGroup::auxiliary, CandidateChoiceGroup::emoji}));
    EXPECT_TRUE(make("", {item(T::emoji())}, std::vector<CandidateChoiceGroup>{}).availableChoiceGroups.empty());

    auto expandable = item(T::rawInput());
    expandable.expandableChoiceGroup = CandidateChoiceGroup::time;
    // Chinese comes from the separate track lists, as the full list has no such item. Time comes
    // from the expandable group of the raw-input item, whose track has no group.
    EXPECT_EQ(make("", {item(T::dateTimeFormat("date.iso")), expandable}, std::nullopt, {item(T::aTrack())},
                   {item(T::aTrack())})
                  .availableChoiceGroups,
              (std::vector<CandidateChoiceGroup>{CandidateChoiceGroup::chinese, CandidateChoiceGroup::date,
                                                 CandidateChoiceGroup::time}));

    const CandidateBarSnapshot empty(EngineState::normal(), "", "", {}, {}, {}, {}, false, false, std::nullopt,
                                     std::vector<CandidateChoiceGroup>{}, {});
    EXPECT_EQ(CandidateBarSnapshot::empty(), empty);
    EXPECT_EQ(CandidateBarSnapshot::empty(), CandidateBarSnapshot());
}

TEST(CandidateBarSnapshot, titlesAndHints) {
    using G = CandidateChoiceGroup;
    auto make = [](EngineState state, std::optional<G> group, std::vector<G> groups = {}) {
        CandidateBarSnapshot s;
        s.state = state;
        s.choiceGroup = group;
        s.availableChoiceGroups = std::move(groups);
        return s;
    };
    // In the ambiguous state the filter title needs the auxiliary group to be chosen; in the
    // locked state it also shows with no group. The list title otherwise uses the name of the
    // chosen group, with none for Chinese, nor for auxiliary in the normal state.
    const std::tuple<CandidateBarSnapshot, std::optional<std::string>, std::optional<std::string>> cases[] = {
        // snapshot, auxiliaryFilterTitle, choiceListTitle
        {make(EngineState::ambiguous('x'), std::nullopt), std::nullopt, std::nullopt},
        {make(EngineState::ambiguous('x'), G::auxiliary), "【辅x】", "【辅x】"},
        {make(EngineState::lockedAux('x'), std::nullopt), "【辅x】", "【辅x】"},
        {make(EngineState::lockedAux('x', 'y'), G::auxiliary), "【辅xy】", "【辅xy】"},
        {make(EngineState::lockedAux('x'), G::chinese), std::nullopt, std::nullopt},
        {make(EngineState::lockedAux('x'), G::emoji), std::nullopt, "表情"},
        {make(EngineState::normal(), G::chinese), std::nullopt, std::nullopt},
        {make(EngineState::normal(), G::auxiliary), std::nullopt, std::nullopt},
        {make(EngineState::normal(), G::time), std::nullopt, "时间"},
    };
    for (const auto& [snapshot, filter, list] : cases) {
        EXPECT_EQ(snapshot.auxiliaryFilterTitle(), filter);
        EXPECT_EQ(snapshot.choiceListTitle(), list);
    }

    // Automatic expansion needs the chosen group to be the sole one available and not Chinese.
    EXPECT_TRUE(make(EngineState::normal(), G::emoji, {G::emoji}).isAutomaticallyExpandedChoiceList());
    EXPECT_FALSE(make(EngineState::normal(), G::emoji, {G::chinese, G::emoji}).isAutomaticallyExpandedChoiceList());
    EXPECT_FALSE(make(EngineState::normal(), G::chinese, {G::chinese}).isAutomaticallyExpandedChoiceList());
    EXPECT_TRUE(make(EngineState::normal(), G::emoji).isChoosingEmoji());

    CandidateBarSnapshot s;
    // With hints off, one pass removes a bracketed lower-case letter with its brackets: (h) goes,
    // (H) stays, and ((a)) loses its inner (a), leaving a () that is not looked at again.
    s.composingText = "ni(h)ao ni(H)ao ((a))";
    EXPECT_EQ(s.composingTextShowingSpatialHints(false), "niao ni(H)ao ()");
    EXPECT_EQ(s.composingTextShowingSpatialHints(true), s.composingText);
}

TEST(BackspaceAction, equality) {
    // One snapshot is shared by the values below, so the two undo actions expected to differ do so
    // in their number alone.
    auto snapshot = CandidateBarSnapshot::empty();
    EXPECT_EQ(BackspaceAction::undoSpatialCorrection(1, "好", snapshot),
              BackspaceAction::undoSpatialCorrection(1, "好", snapshot));
    EXPECT_NE(BackspaceAction::undoSpatialCorrection(1, "好", snapshot),
              BackspaceAction::undoSpatialCorrection(2, "好", snapshot));
    EXPECT_NE(BackspaceAction::updatedComposing(snapshot), BackspaceAction::deleteBackwardInHost());
}

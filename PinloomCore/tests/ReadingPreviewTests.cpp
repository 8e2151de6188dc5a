/*
 * Feeds hand-built candidate bars to fullPinyinPreview and compares the line of pinyin it returns.
 * Raw keys go in as letter pairs taken from the scheme; the state, the chosen segments and a
 * candidate decide how those pairs are read. The candidate is either passed as the second argument
 * or, when that is left out, picked from the snapshot's own list.
 */
#include "PinloomCore/model/ReadingPreview.h"
#include "PinloomCore/scheme/PinloomSchema.h"

#include <gtest/gtest.h>

using namespace pinloom;

namespace {

// The two keys of a full-pinyin syllable in the scheme.
std::string keys(std::string_view spelling) {
    auto code = PinloomSchema::convertFullPinyinToPinloom(spelling);
    EXPECT_TRUE(code.has_value()) << spelling;
    // A missing syllable has already failed the test by now; the placeholder lets the caller go on
    // instead of dereferencing an empty optional.
    return code.value_or("??");
}

// Searches from aa to zz and returns the first pair the scheme rejects, so the tests need no fixed
// letters. If there is none, it records a failure and returns an empty string.
std::string invalidPair() {
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b)
            if (!PinloomSchema::isValidPair(a, b)) return {a, b};
    ADD_FAILURE() << "every pair is a syllable";
    return "";
}

CandidateItem item(CandidateTrack track, std::string text = "字") {
    return CandidateItem("id", std::move(text), std::move(track), 0, 1, false);
}

// The same candidates fill the full list and the first screen. State and selected segments keep
// their defaults until a test sets them.
CandidateBarSnapshot snapshotOf(std::string raw, std::vector<CandidateItem> candidates = {}) {
    CandidateBarSnapshot snapshot;
    snapshot.rawInputText = std::move(raw);
    snapshot.allCandidates = candidates;
    snapshot.firstScreenSlots = candidates;
    return snapshot;
}

}  // namespace

TEST(ReadingPreview, expandsKeyPairsAndKeepsWhatIsNoSyllable) {
    const std::string ni = keys("ni"), hao = keys("hao"), ma = keys("ma");
    const std::string bad = invalidPair();
    const auto aTrack = item(CandidateTrack::aTrack());
    const auto bTrack = item(CandidateTrack::bTrack());
    // A digit between two pairs leaves the whole line as typed, whereas a capital affects what
    // follows it: after a single W the tail ma is literal, but after the run WO pairing starts
    // again at ma. A lone last key is read as an initial for the a-track candidate and kept as
    // typed for the b-track one.
    struct Case {
        const char* name;
        std::string raw;
        std::optional<CandidateItem> candidate;
        std::string expected;
    } cases[] = {
        {"pairs", ni + hao, aTrack, "ni'hao"},
        {"no candidate at all", ni + hao, std::nullopt, "ni'hao"},
        {"digits and punctuation stay as typed", ni + "3" + hao, aTrack, ni + "3" + hao},
        {"a trailing v reads as zh", ni + "v", aTrack, "ni'zh"},
        {"a trailing u reads as sh", ni + "u", aTrack, "ni'sh"},
        {"a trailing i reads as ch", ni + "i", aTrack, "ni'ch"},
        {"a b-track candidate keeps the trailing key", ni + "v", bTrack, "ni'v"},
        {"an invalid pair stays as its letters", ni + bad + hao, aTrack, "ni'" + bad + "'hao"},
        {"one capital makes the rest literal", ni + "W" + ma, aTrack, "ni'W" + ma},
        {"a run of capitals is literal and pairs resume after it", ni + "WO" + ma, aTrack, "ni'WO'ma"},
        {"a capital inside a pair", ni + ma.substr(0, 1) + "W" + hao, aTrack, "ni'" + ma.substr(0, 1) + "W" + hao},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The snapshot holds no candidates, so the reading depends on the one passed here.
        EXPECT_EQ(fullPinyinPreview(snapshotOf(c.raw), c.candidate), c.expected);
    }
}

TEST(ReadingPreview, selectedSegmentsLeadAndEmptyInputShowsOnlyThem) {
    auto snapshot = snapshotOf("");
    EXPECT_EQ(fullPinyinPreview(snapshot), "");
    snapshot.selectedSegments = {"你", "好"};
    EXPECT_EQ(fullPinyinPreview(snapshot), "你好");
    // The chosen text and the pinyin of the remaining keys are joined by one space.
    snapshot.rawInputText = keys("ma");
    EXPECT_EQ(fullPinyinPreview(snapshot), "你好 ma");
}

TEST(ReadingPreview, lockedAuxiliaryKeysCloseTheLine) {
    const std::string ni = keys("ni"), hao = keys("hao");
    auto one = snapshotOf(ni + hao + "x");
    // The state names x as auxiliary, so it is split off before pairing: five keys give ni'hao and
    // then x. With two such keys below, xy stays together and is not looked up as a syllable.
    one.state = EngineState::lockedAux('x');
    EXPECT_EQ(fullPinyinPreview(one, item(CandidateTrack::aTrack())), "ni'hao'x");
    auto two = snapshotOf(ni + hao + "xy");
    two.state = EngineState::lockedAux('x', 'y');
    EXPECT_EQ(fullPinyinPreview(two), "ni'hao'xy");
}

TEST(ReadingPreview, candidateKindDecidesHowKeysAreRead) {
    const std::string ni = keys("ni"), hao = keys("hao");

    // An English entry that spells the input stands for the composition: the input shows as typed.
    auto english = item(CandidateTrack::english(), "NiHao");
    // The English entry is second in the list and differs from the input in case, yet it decides
    // the preview.
    auto spelled = snapshotOf("nihao", {item(CandidateTrack::aTrack()), english});
    EXPECT_EQ(fullPinyinPreview(spelled), "nihao");

    // A segment input limits the pairs to the segment unless segments were already chosen.
    auto segment = item(CandidateTrack::aTrack());
    segment.segmentInput = ni;
    EXPECT_EQ(fullPinyinPreview(snapshotOf(ni + hao), segment), "ni'" + hao);
    auto chosen = snapshotOf(ni + hao);
    chosen.selectedSegments = {"我"};
    EXPECT_EQ(fullPinyinPreview(chosen, segment), "我 ni'hao");

    // An English segment is shown as typed and the pairs after it are expanded.
    auto englishSegment = item(CandidateTrack::english(), "ok");
    englishSegment.segmentInput = "ok";
    EXPECT_EQ(fullPinyinPreview(snapshotOf("ok" + ni), englishSegment), "ok'ni");

    // Initials input: offsets name the whole syllables, other keys are initials.
    auto abbreviation = item(CandidateTrack::abbreviation());
    // Offset 0 marks ni as a whole syllable. The remaining v and g are single initials, so v turns
    // into zh and g stays, with no apostrophe between them.
    abbreviation.abbreviationPairOffsets = std::vector<int>{0};
    EXPECT_EQ(fullPinyinPreview(snapshotOf(ni + "vg"), abbreviation), "ni'zhg");

    // A learned word lines its characters up with the keys: ASCII one key, others one pair.
    auto learned = item(CandidateTrack::learnedCode(), "A你好");
    EXPECT_EQ(fullPinyinPreview(snapshotOf("a" + ni + hao), learned), "a'ni'hao");
    // Here A does not match b, and in the next call q is left without a character. Either way the
    // line-up fails and the whole input is shown as typed.
    EXPECT_EQ(fullPinyinPreview(snapshotOf("b" + ni + hao), learned), "b" + ni + hao);
    EXPECT_EQ(fullPinyinPreview(snapshotOf("a" + ni + hao + "q"), learned), "a" + ni + hao + "q");
}

TEST(ReadingPreview, previewCandidatePrefersAnAbbreviationOrSegmentOverACorrectedFirstEntry) {
    const std::string ni = keys("ni"), hao = keys("hao");
    auto corrected = item(CandidateTrack::aTrack());
    corrected.isSpatialCorrection = true;
    auto segment = item(CandidateTrack::aTrack());
    segment.segmentInput = ni;
    // The corrected first entry gives way to the segment candidate, so only the segment is expanded.
    EXPECT_EQ(fullPinyinPreview(snapshotOf(ni + hao, {corrected, segment})), "ni'" + hao);
    // Alone, the corrected entry has nothing to give way to, and both pairs are expanded.
    EXPECT_EQ(fullPinyinPreview(snapshotOf(ni + hao, {corrected})), "ni'hao");
}

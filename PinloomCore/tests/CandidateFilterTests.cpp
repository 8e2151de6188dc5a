/*
 * Checks which filter pills are offered for a candidate list or a whole bar snapshot, and which
 * candidates a pill then shows. Length pills come from the Han texts of the list and, for a
 * snapshot, also from how many syllables of the typed letters can be looked up on their own.
 * Component pills replace them in the locked state and in the auxiliary group. The builders set
 * few fields and leave the rest at their defaults, so a case can vary one condition at a time.
 */
#include "PinloomCore/bar/CandidateFilter.h"

#include <gtest/gtest.h>
#include <unordered_set>

using namespace pinloom;

namespace {

using Filters = std::vector<CandidateFilter>;
const CandidateFilter all = CandidateFilter::all();
CandidateFilter len(int n) { return CandidateFilter::length(n); }
CandidateFilter comp(std::string c) { return CandidateFilter::auxiliaryComponent(std::move(c)); }

CandidateItem item(std::string text, CandidateTrack track = CandidateTrack::aTrack(), std::string id = {}) {
    CandidateItem c;
    // The id has to be set before the text is moved out on the next line.
    c.id = id.empty() ? text : id;
    c.text = std::move(text);
    c.track = std::move(track);
    return c;
}

CandidateItem withComponents(CandidateItem c, std::set<std::string> components) {
    c.auxiliaryComponents = std::move(components);
    return c;
}

CandidateBarSnapshot snapshot(EngineState state, std::string raw, std::vector<CandidateItem> candidates,
                              std::optional<CandidateChoiceGroup> group = std::nullopt) {
    CandidateBarSnapshot s;
    s.state = std::move(state);
    s.composingText = raw;
    s.rawInputText = std::move(raw);
    s.allCandidates = std::move(candidates);
    s.choiceGroup = group;
    return s;
}

std::vector<std::string> ids(const std::vector<CandidateItem>& items) {
    std::vector<std::string> out;
    for (const auto& c : items) out.push_back(c.id);
    return out;
}

}  // namespace

namespace pinloom {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// CandidateFilter. Failed comparisons then print the title instead of the raw bytes of the object.
void PrintTo(const CandidateFilter& filter, std::ostream* os) { *os << filter.title(); }
}  // namespace pinloom

TEST(CandidateFilter, lengthsOfAList) {
    struct Case {
        const char* name;
        std::vector<CandidateItem> items;
        Filters expected;
    };
    // The longest length present gets no pill of its own: 4, 2, 2, 1 gives pills for 2 and 1,
    // longest first and without repeats, and a list of one length gives just the pill for all.
    // Mixed text is left out whole, or 卡拉OK with its four characters would bring in a pill for 2.
    // In the variant row, counting scalars would make the last item 2 long and lose the pill for
    // 1.
    const Case cases[] = {
        {"4, 2, 2, 1", {item("中华人民"), item("中国"), item("人民"), item("中")}, {all, len(2), len(1)}},
        {"one length", {item("中国"), item("人民")}, {all}},
        {"empty", {}, {all}},
        {"mixed text adds no length", {item("中国"), item("中a"), item("3号"), item("卡拉OK")}, {all}},
        {"other tracks add no length",
         {item("中国"), item("中", CandidateTrack::emoji()), item("中", CandidateTrack::english()),
          item("中", CandidateTrack::rawInput())},
         {all}},
        {"every word track counts",
         {item("中华人民", CandidateTrack::bTrack()), item("中华人", CandidateTrack::abbreviation()),
          item("中国", CandidateTrack::learnedCode()), item("𠀀", CandidateTrack::aTrack())},
         {all, len(3), len(2), len(1)}},
        // U+845B with the selector U+E0100: one character of two scalars.
        {"a selected variant is one character",
         {item("中国人"), item("中国"), item("\xE8\x91\x9B\xF3\xA0\x84\x80")},
         {all, len(2), len(1)}},
    };
    for (const auto& c : cases) EXPECT_EQ(CandidateFilter::available(c.items), c.expected) << c.name;
}

TEST(CandidateFilter, titles) {
    // One has a word of its own, 单字, where the numeral pattern would give 一字. Numerals reach up to
    // ten; 11 and the negative value fall back to digits.
    const std::pair<CandidateFilter, std::string> cases[] = {
        {all, "全部"},    {len(1), "单字"},  {len(2), "二字"},  {len(3), "三字"},   {len(10), "十字"},
        {len(0), "〇字"}, {len(11), "11字"}, {len(-2), "-2字"}, {comp("木"), "木"},
    };
    for (const auto& [filter, title] : cases) EXPECT_EQ(filter.title(), title);
}

TEST(CandidateFilter, filtersOfASnapshot) {
    const auto words = std::vector<CandidateItem>{item("你好"), item("你"), item("尼")};
    struct Case {
        const char* name;
        CandidateBarSnapshot bar;
        Filters expected;
    };
    // A syllable takes two letters, and a look-up needs at least one letter beyond its syllables.
    // The eight letters nihkniii thus allow lengths 1 to 3, since 4 would use them up, while the
    // list alone (2, 1, 1) would give just 1. In the rows expecting {} even the pill for all is
    // missing.
    const Case cases[] = {
        {"lengths and look-up lengths",
         snapshot(EngineState::normal(), "nihkniii", words),
         {all, len(3), len(2), len(1)}},
        {"no room to look further", snapshot(EngineState::normal(), "ni", {item("你好"), item("你")}), {all, len(1)}},
        {"a choice group offers nothing",
         snapshot(EngineState::normal(), "nihkni", words, CandidateChoiceGroup::emoji),
         {}},
        {"no Han candidate", snapshot(EngineState::normal(), "nihkni", {item("hello", CandidateTrack::english())}), {}},
        {"locked without components", snapshot(EngineState::lockedAux('m'), "nim", words), {}},
        {"locked: components in item order, each sorted, once",
         snapshot(EngineState::lockedAux('m'), "nim",
                  {withComponents(item("你"), {"木", "口"}), withComponents(item("尼"), {"口"}),
                   withComponents(item("泥"), {"日"})}),
         {all, comp("口"), comp("木"), comp("日")}},
        {"ambiguous with the auxiliary group",
         snapshot(EngineState::ambiguous('m'), "nim", {withComponents(item("你"), {"人"})},
                  CandidateChoiceGroup::auxiliary),
         {all, comp("人")}},
        {"ambiguous without a group reads lengths",
         snapshot(EngineState::ambiguous('m'), "nihkm", {withComponents(item("你好"), {"人"}), item("你")}),
         {all, len(2), len(1)}},
    };
    for (const auto& c : cases) EXPECT_EQ(CandidateFilter::available(c.bar), c.expected) << c.name;
}

TEST(CandidateFilter, lengthPrefixConditions) {
    const auto words = std::vector<CandidateItem>{item("你好")};
    struct Case {
        const char* name;
        CandidateBarSnapshot bar;
        int n;
        std::optional<std::string> expected;
    };
    // Same letters and words as the first row, so the flag alone accounts for the missing prefix.
    auto swiped = snapshot(EngineState::normal(), "nihkx", words);
    swiped.isSwipeResult = true;
    // A prefix of n syllables is 2n letters, for n from 1 to 4, and must be shorter than the
    // input: nihkx gives nihk for 2, but nihk itself gives nothing. The five-syllable row has
    // twelve letters, so it fails on the range and not for want of input. In nibbx the pair bb is
    // no syllable, which refuses the whole prefix.
    const Case cases[] = {
        {"five letters, two syllables", snapshot(EngineState::normal(), "nihkx", words), 2, "nihk"},
        {"upper case is lowered", snapshot(EngineState::normal(), "NiHkX", words), 2, "nihk"},
        {"exactly four letters", snapshot(EngineState::normal(), "nihk", words), 2, std::nullopt},
        {"one syllable of many", snapshot(EngineState::normal(), "nihkni", words), 1, "ni"},
        {"four syllables", snapshot(EngineState::normal(), "nihkniiix", words), 4, "nihkniii"},
        {"five is out of range", snapshot(EngineState::normal(), "nihkniiixxzz", words), 5, std::nullopt},
        {"zero is out of range", snapshot(EngineState::normal(), "nihk", words), 0, std::nullopt},
        {"not a syllable", snapshot(EngineState::normal(), "nibbx", words), 2, std::nullopt},
        {"swipe result", swiped, 2, std::nullopt},
        {"choice group", snapshot(EngineState::normal(), "nihkx", words, CandidateChoiceGroup::chinese), 2,
         std::nullopt},
        {"locked auxiliary", snapshot(EngineState::lockedAux('x'), "nihkx", words), 2, std::nullopt},
        {"ambiguous without a group", snapshot(EngineState::ambiguous('x'), "nihkx", words), 2, "nihk"},
        {"no A-track item", snapshot(EngineState::normal(), "nihkx", {item("你好", CandidateTrack::bTrack())}), 2,
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(lengthPrefix(c.bar, c.n), c.expected) << c.name;
}

TEST(CandidateFilter, pendingLengthAuxiliaryComparesTheLastLetterInLowerCase) {
    // A key is pending when the state is ambiguous and the raw input ends in that same letter; an
    // upper-case L still gives the lower-case l of the state.
    EXPECT_EQ(pendingLengthAuxiliary(snapshot(EngineState::ambiguous('l'), "nihkL", {})), uint8_t('l'));
    EXPECT_EQ(pendingLengthAuxiliary(snapshot(EngineState::ambiguous('l'), "nihkl", {})), uint8_t('l'));
    EXPECT_EQ(pendingLengthAuxiliary(snapshot(EngineState::ambiguous('l'), "nihk", {})), std::nullopt);
    EXPECT_EQ(pendingLengthAuxiliary(snapshot(EngineState::ambiguous('l'), "nihkm", {})), std::nullopt);
    EXPECT_EQ(pendingLengthAuxiliary(snapshot(EngineState::lockedAux('l'), "nihkl", {})), std::nullopt);
    EXPECT_EQ(pendingLengthAuxiliary(snapshot(EngineState::normal(), "nihkl", {})), std::nullopt);
}

TEST(CandidateFilter, candidatesOfEachFilter) {
    // It stands first in the list, so its place at the end under the length 1 pill shows that
    // exact items go ahead of spatial ones. The pill for all leaves the order alone.
    auto spatial = item("尼", CandidateTrack::aTrack(), "spatial");
    spatial.isSpatialCorrection = true;
    const std::vector<CandidateItem> items = {
        spatial, withComponents(item("你", CandidateTrack::bTrack()), {"人", "小"}), item("你好"),
        withComponents(item("泥", CandidateTrack::bTrack()), {"氵"}), item("a", CandidateTrack::english())};
    EXPECT_EQ(all.candidates(items), items);
    EXPECT_EQ(ids(len(1).candidates(items)), (std::vector<std::string>{"你", "泥", "spatial"}));
    EXPECT_EQ(ids(len(2).candidates(items)), (std::vector<std::string>{"你好"}));
    EXPECT_TRUE(len(3).candidates(items).empty());
    EXPECT_EQ(ids(comp("人").candidates(items)), (std::vector<std::string>{"你"}));
    EXPECT_TRUE(comp("口").candidates(items).empty());
}

TEST(CandidateFilter, initialCandidatesOfALengthPillWithAPendingKey) {
    auto b = [](std::string text, std::string id, std::string pinyin, bool trailing, std::string badge,
                bool spatial = false) {
        auto c = item(std::move(text), CandidateTrack::bTrack(), std::move(id));
        c.pinyin = std::move(pinyin);
        c.consumesTrailingAux = trailing;
        c.auxBadge = std::move(badge);
        c.isSpatialCorrection = spatial;
        return c;
    };
    // The pill for one syllable wants B items read ni that consume the trailing key and carry the
    // badge m, without spatial correction. The remaining B items each fail one of these: no-aux
    // leaves the key, other-badge has n, other-reading is nk and spatial is a guess.
    const std::vector<CandidateItem> candidates = {
        item("你", CandidateTrack::aTrack(), "a你"), b("妮", "match", "ni", true, "m"),
        b("泥", "no-aux", "ni", false, "m"),         b("尼", "other-badge", "ni", true, "n"),
        b("腻", "other-reading", "nk", true, "m"),   b("倪", "spatial", "ni", true, "m", true),
        b("呢", "match2", "ni", true, "m"),
    };
    auto bar = snapshot(EngineState::ambiguous('m'), "nim", candidates);
    EXPECT_EQ(ids(len(1).initialCandidates(bar)), (std::vector<std::string>{"match", "match2"}));
    EXPECT_EQ(all.initialCandidates(bar), candidates);

    // Without a pending key (normal state) the pill shows its whole filtered list.
    auto normal = snapshot(EngineState::normal(), "nim", candidates);
    EXPECT_EQ(len(1).initialCandidates(normal), len(1).candidates(candidates));
    // With the key pending but no matching item the list is empty, not the fallback.
    auto none = snapshot(EngineState::ambiguous('m'), "nim", {candidates[0], candidates[2]});
    // Both items left here are one character long and would appear in the plain filtered list, so
    // an empty result tells the two paths apart.
    EXPECT_TRUE(len(1).initialCandidates(none).empty());
}

TEST(CandidateFilter, equalFiltersHashAlike) {
    std::unordered_set<CandidateFilter> set = {all, len(0), len(2), comp("木"), comp("")};
    // The pill for all and a length of zero remain separate entries, so the kind of filter counts
    // in equality beside its value.
    EXPECT_EQ(set.size(), 5u);
    EXPECT_TRUE(set.count(CandidateFilter::length(2)));
    EXPECT_FALSE(set.count(len(3)));
    EXPECT_EQ(std::hash<CandidateFilter>{}(comp("木")), std::hash<CandidateFilter>{}(comp("木")));
}

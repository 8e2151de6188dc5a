/*
 * Checks the candidate list's layout, selection, paging, expansion and filters on the model alone,
 * with no window. The tests write the snapshot and state fields directly and then call reload(),
 * which works out the shown items and the cell width from them, so a change to those fields counts
 * only after a reload or a call that rebuilds the list itself. A collapsed list shows the
 * first-screen slots topped up from all candidates, while an expanded one lays all candidates out
 * in rows and pages. The last test covers the stored choice of filter keys and needs its user
 * folders redirected first.
 */
#include "PinloomIME/candidates/MacCandidateList.h"
#include "platform/UserDefaults.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pinloom;

namespace {

// Everything but the id and the text is fixed, so differences between candidates in these tests
// come from those two, or from an AI action set afterwards.
CandidateItem item(const std::string& id, const std::string& text) {
    return CandidateItem(id, text, CandidateTrack::aTrack(), 1.0, 1, false);
}

// `count` candidates with texts of one character each ("c0", "c1", ... as ids).
std::vector<CandidateItem> items(int count) {
    std::vector<CandidateItem> out;
    // The index is part of the text, as in "字0" and "字10", so no two texts are equal and the
    // top-up of the collapsed bar, which passes over texts already shown, drops none of them.
    for (int i = 0; i < count; ++i) out.push_back(item("c" + std::to_string(i), "字" + std::to_string(i)));
    return out;
}

// Sets the expanded field directly, as setExpanded() refuses a list with nothing more to show. The
// field must be set before reload(), since a collapsed list would start from the first-screen
// slots, which stay empty here.
MacCandidateList expandedList(int count, std::optional<CandidateChoiceGroup> group = std::nullopt) {
    MacCandidateList list;
    list.snapshot.composingText = "wo";
    list.snapshot.allCandidates = items(count);
    list.snapshot.choiceGroup = group;
    list.expanded = true;
    list.reload();
    return list;
}

std::vector<std::string> ids(const std::vector<CandidateItem>& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i.id);
    return out;
}

}  // namespace

TEST(CandidateList, theCollapsedBarTopsUpTheFirstScreenWithNewTexts) {
    MacCandidateList list;
    list.snapshot.firstScreenSlots = {item("a", "我"), item("a2", "我"), item("b", "是")};
    // Traced: x and y repeat texts of the slots, c is taken, z repeats c, and d fills the fifth
    // place, so e is left out.
    list.snapshot.allCandidates = {item("x", "我"), item("y", "是"), item("c", "中"),
                                   item("z", "中"), item("d", "国"), item("e", "人")};
    list.reload();
    EXPECT_EQ(ids(list.items), (std::vector<std::string>{"a", "a2", "b", "c", "d"}))
        << "duplicates among the slots stay, the top-up passes over texts already shown";
    // The range is half open: positions 0 to 4 are visible.
    EXPECT_EQ(list.visibleRange(), (std::pair<size_t, size_t>{0, 5}));

    list.snapshot.firstScreenSlots = items(7);
    list.reload();
    EXPECT_EQ(list.items.size(), 5u) << "the bar holds at most five";
}

// The width follows the text and the badge, is raised to 47 at least, and is then held to an equal
// share of the room. That share comes last, so it can push a cell below 47.
TEST(CandidateList, cellWidthsWithinTheirLimits) {
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        bool aiBadge;
        bool expanded;
        bool withOptions;
        double maximumWidth;
        std::optional<CandidateChoiceGroup> group;
        double width;
    };
    // The badge adds 17 to the 63 of two characters. The share is the maximum width less 16, and
    // less 58 more for pills, over the columns: (560 - 16) / 2 = 272 for dates, (100 - 16) / 5 =
    // 16.8 on the narrow screen. With a maximum of 0 the room is taken as 1 rather than -16, and 1
    // / 5 = 0.2.
    const std::vector<Case> cases{
        {"two characters", {"中国"}, false, false, false, 560, std::nullopt, 63},
        {"two characters and the AI badge", {"中国"}, true, false, false, 560, std::nullopt, 80},
        {"no items", {}, false, false, false, 560, std::nullopt, 47},
        {"one character is raised to the narrowest cell", {"中"}, false, false, false, 560, std::nullopt, 47},
        {"collapsed, five columns: (560 - 16) / 5",
         {std::string(30 * 3, 'x')},
         false,
         false,
         false,
         560,
         std::nullopt,
         108.8},
        {"expanded with pills: (560 - 58 - 16) / 5",
         {std::string(30, 'x')},
         false,
         true,
         true,
         560,
         std::nullopt,
         97.2},
        {"expanded without pills keeps the whole width",
         {std::string(30, 'x')},
         false,
         true,
         false,
         560,
         std::nullopt,
         108.8},
        {"a narrow screen wins over the narrowest cell", {"中国"}, false, false, false, 100, std::nullopt, 16.8},
        {"no room at all still leaves a point", {"中国"}, false, false, false, 0, std::nullopt, 0.2},
        {"date choices share two columns",
         {std::string(40, 'x')},
         false,
         true,
         false,
         560,
         CandidateChoiceGroup::date,
         272},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MacCandidateList list;
        for (size_t i = 0; i < c.texts.size(); ++i) {
            auto candidate = item("i" + std::to_string(i), c.texts[i]);
            if (c.aiBadge) candidate.aiAction = CandidateAIAction::polish;
            // Goes into both lists, so the same text is measured whether the case is collapsed or
            // expanded.
            list.snapshot.firstScreenSlots.push_back(candidate);
            list.snapshot.allCandidates.push_back(candidate);
        }
        list.snapshot.choiceGroup = c.group;
        list.expanded = c.expanded;
        // Two options stand for a filter worth showing. Without them the list stays empty and no
        // room is taken off for pills.
        if (c.withOptions) list.options = {CandidateFilter::all(), CandidateFilter::length(1)};
        list.maximumWidth = c.maximumWidth;
        list.reload();
        // Compares within a few units in the last place, as values such as 108.8 have no exact
        // binary form.
        EXPECT_DOUBLE_EQ(list.cellWidth, c.width);
    }
}

TEST(CandidateList, dateAndTimeChoicesHaveTwoColumnsAndPagesOfTen) {
    for (const auto group : {CandidateChoiceGroup::date, CandidateChoiceGroup::time}) {
        // Five items in two columns make the rows 0-1, 2-3 and 4, which is one page of at most
        // five rows.
        auto list = expandedList(5, group);
        EXPECT_EQ(list.columns(), 2);
        EXPECT_EQ(list.pageSize(), 10);
        EXPECT_EQ(list.pageCount(), 1);
        EXPECT_EQ(list.visibleItem(1)->id, "c1");
        EXPECT_FALSE(list.visibleItem(2)) << "only two positions a row";
        // Selection goes from index 0 to 2, the start of the second row. Position 1 of that row is
        // index 3, hence "c3" below.
        list.moveRow(1);
        EXPECT_EQ(list.selectedPosition(), (std::pair<int, int>{1, 0}));
        EXPECT_EQ(list.visibleItem(1)->id, "c3") << "digits number the selected row";
    }
    // Without a choice group a page is five rows of five, so 30 items need a second page for the
    // last five. Positions in a row run from 0 to 4, and those outside give no item.
    auto list = expandedList(30);
    EXPECT_EQ(list.columns(), 5);
    EXPECT_EQ(list.pageSize(), 25);
    EXPECT_EQ(list.pageCount(), 2);
    EXPECT_FALSE(list.visibleItem(-1));
    EXPECT_FALSE(list.visibleItem(5));
}

// Index i sits in row i / 5 and column i % 5. Twelve items fill the rows 0-4, 5-9 and 10-11, and
// thirty fill a page of 25 and one of 5.
TEST(CandidateList, movesInTheGrid) {
    struct Case {
        const char* what;
        int count;
        int start;
        std::function<void(MacCandidateList&)> moves;
        int selected;
        // The column that row moves try to return to. A column step sets it to where it lands, a
        // row move that succeeds keeps it, and a move that changes nothing leaves it unset.
        std::optional<int> preferredColumn;
    };
    const std::vector<Case> cases{
        {"down keeps the column", 12, 2, [](auto& l) { l.moveRow(1); }, 7, 2},
        {"down into a shorter last row takes its last item", 12, 4,
         [](auto& l) {
             // Goes from 4 to 9, then aims at index 14, which does not exist, and takes 11. The
             // remembered column stays 4 although 11 sits in column 1.
             l.moveRow(1);
             l.moveRow(1);
         },
         11, 4},
        {"and back up returns to the column", 12, 4,
         [](auto& l) {
             // Ends on 9, column 4 of the middle row. Going by the column of index 11 instead
             // would give 6.
             l.moveRow(1);
             l.moveRow(1);
             l.moveRow(-1);
         },
         9, 4},
        {"down from the last row changes nothing", 12, 11, [](auto& l) { l.moveRow(1); }, 11, std::nullopt},
        {"up from the first row changes nothing", 12, 3, [](auto& l) { l.moveRow(-1); }, 3, std::nullopt},
        {"down into a row that does not exist", 10, 7, [](auto& l) { l.moveRow(1); }, 7, std::nullopt},
        {"a column step of +10 stops at the row's end", 12, 5, [](auto& l) { l.moveColumn(10); }, 9, 4},
        {"or at the list's end in a short row", 12, 10, [](auto& l) { l.moveColumn(10); }, 11, 1},
        {"a column step of -10 stops at the row's start", 12, 8, [](auto& l) { l.moveColumn(-10); }, 5, 0},
        {"a page back from the first page changes nothing", 30, 3, [](auto& l) { l.movePage(-1); }, 3, std::nullopt},
        {"a page forward goes to the next page's first item", 30, 3, [](auto& l) { l.movePage(1); }, 25, std::nullopt},
        {"a page forward from the last page changes nothing", 30, 26, [](auto& l) { l.movePage(1); }, 26, std::nullopt},
        {"a page move forgets the column", 30, 26,
         [](auto& l) {
             // Comes first so that there is a column to forget: it moves to 27 and remembers
             // column 2, and the page move then clears that and selects index 0.
             l.moveColumn(1);
             l.movePage(-1);
         },
         0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = expandedList(c.count);
        // Written directly rather than reached by moves, so no column is remembered when the case
        // begins.
        list.selectedIndex = c.start;
        c.moves(list);
        EXPECT_EQ(list.selectedIndex, c.selected);
        EXPECT_EQ(list.preferredColumn, c.preferredColumn);
    }
    auto list = expandedList(30);
    list.movePage(1);
    EXPECT_EQ(list.currentPage(), 1);
    EXPECT_EQ(list.visibleRange(), (std::pair<size_t, size_t>{25, 30}));
    // An empty list takes moves without leaving index 0, has no selected item, and still counts
    // one page.
    MacCandidateList empty;
    empty.expanded = true;
    empty.moveColumn(1);
    empty.moveRow(1);
    EXPECT_EQ(empty.selectedIndex, 0);
    EXPECT_FALSE(empty.selectedItem());
    EXPECT_EQ(empty.pageCount(), 1);
}

TEST(CandidateList, expandingRefusesAShortListAndKeepsTheSelectedCandidate) {
    MacCandidateList list;
    list.snapshot.firstScreenSlots = items(4);
    list.snapshot.allCandidates = items(4);
    // A lone "all" option is no reason to expand, and four slots already show all four candidates.
    list.options = {CandidateFilter::all()};
    list.reload();
    list.setExpanded(true);
    EXPECT_FALSE(list.expanded) << "nothing more to show";
    // Row and page steps must not get round the refusal that setExpanded() has just given.
    list.moveRow(1);
    list.movePage(1);
    EXPECT_FALSE(list.expanded);
    // Only this flag changes before the second attempt, so it alone lifts the refusal for the same
    // four candidates.
    list.allowsUserWordManagement = true;
    list.setExpanded(true);
    EXPECT_TRUE(list.expanded) << "a personal word to delete is worth expanding for";

    MacCandidateList longer;
    longer.snapshot.firstScreenSlots = items(5);
    longer.snapshot.allCandidates = items(12);
    // The filter and the group mark are set here only to show that expanding resets both.
    longer.filter = CandidateFilter::length(1);
    longer.openedForGroup = true;
    longer.reload();
    // Selects index 3 while collapsed. The row step after it spends itself on expanding: the
    // selection stays at 3 and does not go on to 8.
    longer.moveColumn(3);
    longer.moveRow(1);  // a positive row step expands a collapsed list
    EXPECT_TRUE(longer.expanded);
    EXPECT_FALSE(longer.openedForGroup);
    EXPECT_EQ(longer.filter, CandidateFilter::all());
    EXPECT_EQ(longer.items.size(), 12u);
    EXPECT_EQ(longer.selectedIndex, 3) << "the selected candidate stays selected";
    // Collapsing, unlike expanding, does not carry the selection over but starts again at the
    // first item.
    longer.setExpanded(false);
    EXPECT_EQ(longer.selectedIndex, 0);
    EXPECT_EQ(longer.items.size(), 5u);
}

TEST(CandidateList, filtersOnlyOnOfferAndWithoutWrapping) {
    auto list = expandedList(12);
    list.snapshot.allCandidates.push_back(item("w1", "我"));
    list.snapshot.allCandidates.push_back(item("w2", "我是"));
    // Asked for after the two candidates were added, since the offer is worked out from the
    // snapshot as it stands.
    list.options = CandidateFilter::available(list.snapshot);
    // The steps below rest on exactly these two options: length(3) is not among them, and a single
    // step forward already reaches the last.
    ASSERT_EQ(list.options, (std::vector<CandidateFilter>{CandidateFilter::all(), CandidateFilter::length(1)}));
    list.selectFilter(CandidateFilter::length(3));
    EXPECT_EQ(list.filter, CandidateFilter::all()) << "not on offer";
    list.cycleFilter(-1);
    EXPECT_EQ(list.filter, CandidateFilter::all()) << "no wrap-around backwards";
    list.cycleFilter(1);
    EXPECT_EQ(list.filter, CandidateFilter::length(1));
    // No reload() was called since the candidates were added, so changing the filter rebuilds the
    // items by itself.
    EXPECT_EQ(ids(list.items), std::vector<std::string>{"w1"});
    list.cycleFilter(1);
    EXPECT_EQ(list.filter, CandidateFilter::length(1)) << "cycling on from the last option changes nothing";

    LengthCandidates page;
    page.items = {item("l1", "我们"), item("l2", "我的")};
    // Neither l1 nor l2 is among the snapshot's candidates: the page is shown as given instead of
    // being filtered or merged.
    list.reload(page);
    EXPECT_EQ(ids(list.items), (std::vector<std::string>{"l1", "l2"})) << "a length page replaces the filtered list";

    // Collapsing also drops the filter and the length page, which the expectations after the
    // refused selection check.
    list.setExpanded(false);
    list.selectFilter(CandidateFilter::length(1));
    EXPECT_EQ(list.filter, CandidateFilter::all()) << "a collapsed list takes no filter";
    EXPECT_FALSE(list.hasFilterOptions());
    EXPECT_FALSE(list.lengthPage);
}

TEST(CandidateList, filterKeysSetting) {
    using namespace MacCandidateFilterKeysSetting;
    EXPECT_EQ(fromStored("arrows"), MacCandidateFilterKeys::arrows);
    // Matching is case-sensitive, and an unknown value falls back to the same default as a missing
    // one.
    EXPECT_EQ(fromStored("Arrows"), MacCandidateFilterKeys::minusEquals);
    EXPECT_EQ(fromStored("minusEquals"), MacCandidateFilterKeys::minusEquals);
    EXPECT_EQ(fromStored(std::nullopt), MacCandidateFilterKeys::minusEquals);

    pinloom::testing::TempDir dir;
    // Must run before the settings are first touched, so that the test reads and writes in the
    // temporary folder and not in the user's own settings.
    pinloom::testing::useUserFoldersIn(dir);
    EXPECT_EQ(current(), MacCandidateFilterKeys::minusEquals);
    platform::UserDefaults::standard().setString(key, rawValue(MacCandidateFilterKeys::arrows));
    EXPECT_EQ(current(), MacCandidateFilterKeys::arrows);
    // Replaces the string by a value of another type under the same key, which reads as the
    // default and not as an error.
    platform::UserDefaults::standard().setBoolean(key, true);
    EXPECT_EQ(current(), MacCandidateFilterKeys::minusEquals);
}

/*
 * Turns a candidate snapshot into either a short bar or a paged grid, and moves one selected index
 * through it. reload() is the centre: expanding, collapsing and choosing a filter change their
 * state first and then call it to rebuild the items and the cell width. Row, column and page are
 * not stored but computed from selectedIndex and columns(), so the move functions write little
 * more than that index and keep it inside the items.
 */
#include "PinloomIME/candidates/MacCandidateList.h"

#include "platform/Unicode.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <set>
#include <string>

namespace pinloom {

namespace {

// Room the filter column takes beside the grid, and the panel's own margins.
constexpr double kFilterReserve = 58;
constexpr double kPanelMargin = 16;
constexpr double kNarrowestCell = 47;

// Counts graphemes, not bytes, so a Chinese character counts once. Two characters without a badge
// give 17 * 2 + 29 = 63; a badge of two letters adds 7 * 2 + 3 = 17, which makes 80.
double naturalCellWidth(const CandidateItem& item) {
    double width = 17.0 * double(unicode::graphemeCount(item.displayText())) + 29;
    if (const auto badge = item.candidateBadge(); badge && !badge->empty())
        width += 7.0 * double(unicode::graphemeCount(*badge)) + 3;
    return width;
}

}  // namespace

// Never 0, which the divisions by columns() and pageSize() rely on. Date and time choices get two
// columns, so their page holds 10 items instead of 25.
int MacCandidateList::columns() const {
    const auto& group = snapshot.choiceGroup;
    return group && (*group == CandidateChoiceGroup::date || *group == CandidateChoiceGroup::time) ? 2 : 5;
}

// Rounds up: 26 items at 25 a page give (26 + 24) / 25 = 2. An empty list still counts as one
// page.
int MacCandidateList::pageCount() const {
    const int size = pageSize();
    return std::max(1, (int(items.size()) + size - 1) / size);
}

// Both ends are clamped to the item count: 60 items on page 2 give {50, 60}, and an empty list
// gives {0, 0}.
std::pair<size_t, size_t> MacCandidateList::visibleRange() const {
    if (!expanded) return {0, std::min(items.size(), size_t(barSize))};
    const size_t first = std::min(items.size(), size_t(currentPage()) * size_t(pageSize()));
    return {first, std::min(first + size_t(pageSize()), items.size())};
}

// The index is 0 for an empty list too, so the bounds check is what turns "nothing to select" into
// nullopt.
std::optional<CandidateItem> MacCandidateList::selectedItem() const {
    if (selectedIndex < 0 || size_t(selectedIndex) >= items.size()) return std::nullopt;
    return items[size_t(selectedIndex)];
}

// A call without a page drops the previous length page, so changing the filter or the expanded
// state also ends a length filter.
void MacCandidateList::reload(std::optional<LengthCandidates> page) {
    lengthPage = std::move(page);
    double reserve = 0;
    if (expanded) {
        items = lengthPage ? lengthPage->items : filter.initialCandidates(snapshot);
        if (!options.empty()) reserve = kFilterReserve;
    } else {
        const auto& slots = snapshot.firstScreenSlots;
        items.assign(slots.begin(), slots.begin() + std::ptrdiff_t(std::min(slots.size(), size_t(barSize))));
        if (items.size() < size_t(barSize)) {
            // Top up with candidates of texts not yet shown; duplicates among the slots stay.
            std::set<std::string> texts;
            for (const auto& item : items) texts.insert(item.text);
            // Slots A, A, B followed by candidates A, C, D, E fill the bar as A, A, B, C, D:
            // insert() reports true only for a text not seen before.
            for (const auto& item : snapshot.allCandidates) {
                if (items.size() >= size_t(barSize)) break;
                if (texts.insert(item.text).second) items.push_back(item);
            }
        }
    }
    double widest = kNarrowestCell;
    for (const auto& item : items) widest = std::max(widest, naturalCellWidth(item));
    // With a maximum width of 560, five columns and filters the limit is (560 - 58 - 16) / 5 =
    // 97.2. It wins over the widest cell and even over kNarrowestCell; the floor of 1.0 keeps the
    // width positive when the reserves exceed the maximum.
    const double limit = std::max(maximumWidth - reserve - kPanelMargin, 1.0) / double(columns());
    cellWidth = std::min(widest, limit);
    selectedIndex = 0;
    preferredColumn.reset();
}

void MacCandidateList::setExpanded(bool expand) {
    if (expand == expanded) return;
    // Any one reason is enough to expand: user words to manage, more candidates than the bar
    // holds, or a second filter to choose.
    if (expand && !allowsUserWordManagement && snapshot.allCandidates.size() <= size_t(barSize) && options.size() <= 1)
        return;
    // Copied before reload(), which replaces the items and resets the index to 0.
    const auto remembered = selectedItem();
    expanded = expand;
    openedForGroup = false;
    filter = CandidateFilter::all();
    reload();
    // Looked up by identifier because the grid may order its items differently from the bar. If it
    // is missing, or when collapsing, the first item stays selected.
    if (expand && remembered) {
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const CandidateItem& item) { return item.id == remembered->id; });
        if (found != items.end()) selectedIndex = int(found - items.begin());
    }
}

void MacCandidateList::selectFilter(const CandidateFilter& chosen) {
    if (!expanded || std::find(options.begin(), options.end(), chosen) == options.end()) return;
    filter = chosen;
    reload();
}

// A filter that is not among the options has no neighbour, so nothing changes.
void MacCandidateList::cycleFilter(int step) {
    const auto at = std::find(options.begin(), options.end(), filter);
    if (at == options.end()) return;
    const auto target = (at - options.begin()) + step;
    if (target < 0 || target >= std::ptrdiff_t(options.size())) return;
    if (!expanded) return;
    filter = options[size_t(target)];
    reload();
}

// On the collapsed bar a step down only expands the list; it does not also move the selection.
void MacCandidateList::moveRow(int step) {
    if (!expanded) {
        if (step > 0) setExpanded(true);
        return;
    }
    const auto [row, column] = selectedPosition();
    const int target = row + step;
    const int count = int(items.size());
    // A row exists when its first cell holds an item: with 12 items in five columns, row 2 starts
    // at 10 and is allowed, row 3 would start at 15 and is not.
    if (target < 0 || target * columns() >= count) return;
    // Remembers the column across short rows. With 12 items, going down from index 9 (column 4)
    // stops at 11, the last item; going up again returns to 9, not to column 1.
    const int kept = preferredColumn.value_or(column);
    preferredColumn = kept;
    selectedIndex = std::min(target * columns() + kept, count - 1);
}

void MacCandidateList::moveColumn(int step) {
    if (items.empty()) return;
    const int row = selectedIndex / columns();
    const int first = row * columns();
    const int last = (row + 1) * columns() - 1;
    // Widened so that a huge step cannot overflow.
    const long long moved = std::min<long long>(last, (long long)selectedIndex + step);
    // The end of the row and the last item both bound the move: with 12 items, row 2 spans 10 to
    // 14 but stops at 11.
    selectedIndex = int(std::max<long long>(first, std::min<long long>(int(items.size()) - 1, moved)));
    preferredColumn = selectedIndex % columns();
}

void MacCandidateList::movePage(int step) {
    if (!expanded) {
        if (step > 0) setExpanded(true);
        return;
    }
    const long long target = (long long)currentPage() + step;
    if (target < 0 || target >= pageCount()) return;
    // Lands on the page's first item, for example index 25 for page 1 of a five-column grid.
    selectedIndex = int(target) * pageSize();
    preferredColumn.reset();
}

std::optional<CandidateItem> MacCandidateList::visibleItem(int position) const {
    if (position < 0 || position >= columns()) return std::nullopt;
    // Selected index 7 and position 3 give 5 + 3 = 8 in a five-column grid. In a short last row
    // the sum can pass the end, which the next check answers with nullopt.
    const size_t index = size_t(selectedIndex / columns()) * size_t(columns()) + size_t(position);
    if (selectedIndex < 0 || index >= items.size()) return std::nullopt;
    return items[index];
}

namespace MacCandidateFilterKeysSetting {

// The inverse of fromStored(): both strings read back as the value they came from.
std::string_view rawValue(MacCandidateFilterKeys keys) {
    return keys == MacCandidateFilterKeys::arrows ? "arrows" : "minusEquals";
}

MacCandidateFilterKeys fromStored(const std::optional<std::string>& stored) {
    return stored && *stored == "arrows" ? MacCandidateFilterKeys::arrows : MacCandidateFilterKeys::minusEquals;
}

// A stored value that is not a string is treated like an absent one and gives minusEquals.
MacCandidateFilterKeys current() {
    const auto stored = platform::UserDefaults::standard().object(key);
    const auto* text = stored ? std::get_if<std::string>(&*stored) : nullptr;
    return fromStored(text ? std::optional<std::string>(*text) : std::nullopt);
}

}  // namespace MacCandidateFilterKeysSetting

}  // namespace pinloom

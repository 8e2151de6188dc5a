// The presentation model of the candidate panel: from the engine's snapshot it decides which
// candidates are listed, how many grid columns there are, which candidate is selected, which page of
// the expanded grid shows, which filter is active and how wide a cell is. A plain value with no tie to
// any window: the input controller owns one per text field and moves through it; the panel only
// reads it. `MacCandidateAction` is what the panel asks of the controller; `MacCandidateFilterKeys`
// is the user's choice of the keys that cycle the filters.
#pragma once

#include "PinloomCore/bar/CandidateFilter.h"
#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/sources/LengthCandidates.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pinloom {

struct MacCandidateList {
    // The grid has this many rows a page; the collapsed bar holds at most this many items.
    static constexpr int rowsPerPage = 5;
    static constexpr int barSize = 5;

    CandidateBarSnapshot snapshot;
    // Set by the owner when a short list holds a personal word the session may delete: the user may
    // then expand it to reach the delete action.
    bool allowsUserWordManagement = false;
    std::vector<CandidateItem> items;
    std::vector<CandidateFilter> options;
    std::optional<LengthCandidates> lengthPage;
    CandidateFilter filter = CandidateFilter::all();
    bool expanded = false;
    bool openedForGroup = false;
    int selectedIndex = 0;
    double cellWidth = 56;
    std::optional<int> preferredColumn;
    double maximumWidth = 560;

    // Derived values.
    int columns() const;
    int pageSize() const { return rowsPerPage * columns(); }
    std::pair<int, int> selectedPosition() const { return {selectedIndex / columns(), selectedIndex % columns()}; }
    int currentPage() const { return selectedIndex / columns() / rowsPerPage; }
    int pageCount() const;
    bool hasFilterOptions() const { return expanded && !options.empty(); }
    bool hasMultipleFilterOptions() const { return expanded && options.size() > 1; }
    // Half-open [first, second).
    std::pair<size_t, size_t> visibleRange() const;
    std::optional<CandidateItem> selectedItem() const;

    // Rebuilds `items` and `cellWidth` and puts the selection on the first item; call after changing
    // `snapshot`, `options`, `filter`, `expanded` or `maximumWidth`, and with a page of a length filter.
    void reload(std::optional<LengthCandidates> page = std::nullopt);
    // Refuses to expand a list that has nothing more to show.
    void setExpanded(bool expand);
    // Only a filter on offer, and only while expanded.
    void selectFilter(const CandidateFilter& chosen);
    // The neighbouring option; no wrap-around at either end.
    void cycleFilter(int step);
    void moveRow(int step);
    // The selection never leaves its row.
    void moveColumn(int step);
    void movePage(int step);
    // The item at `position` (0-based, as typed with a digit key) of the selected row.
    std::optional<CandidateItem> visibleItem(int position) const;

    bool operator==(const MacCandidateList&) const = default;
};

// A request of the panel to the controller that presents it.
struct MacCandidateAction {
    struct Page {
        int step = 0;
        bool operator==(const Page&) const = default;
    };
    struct Filter {
        CandidateFilter filter;
        bool operator==(const Filter&) const = default;
    };
    struct Select {
        CandidateItem item;
        bool operator==(const Select&) const = default;
    };
    struct ExpandFoldedCandidate {
        CandidateItem item;
        bool operator==(const ExpandFoldedCandidate&) const = default;
    };
    struct DeleteUserWord {
        CandidateItem item;
        bool operator==(const DeleteUserWord&) const = default;
    };
    struct Toggle {
        bool operator==(const Toggle&) const = default;
    };
    struct UndoSelectedSegment {
        bool operator==(const UndoSelectedSegment&) const = default;
    };
    struct CloseChoices {
        bool operator==(const CloseChoices&) const = default;
    };

    std::variant<Page, Filter, Select, ExpandFoldedCandidate, DeleteUserWord, Toggle, UndoSelectedSegment, CloseChoices>
        value;

    bool operator==(const MacCandidateAction&) const = default;
};

// Which keys cycle the filters of the expanded panel: "-" and "=", or Up and Down.
enum class MacCandidateFilterKeys { minusEquals, arrows };

namespace MacCandidateFilterKeysSetting {

inline constexpr std::string_view key = "pinloom.mac.candidateFilterKeys.v1";
std::string_view rawValue(MacCandidateFilterKeys keys);
// Exactly "arrows" is `arrows`; anything else, or nothing, is `minusEquals`.
MacCandidateFilterKeys fromStored(const std::optional<std::string>& stored);
// The choice stored in the standard settings suite.
MacCandidateFilterKeys current();

}  // namespace MacCandidateFilterKeysSetting

}  // namespace pinloom

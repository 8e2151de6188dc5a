/*
 * Turns a session snapshot into the list state that key routing and the panel read. In sync each
 * step reads what an earlier one wrote: the limited snapshot is stored, the filter options come
 * from it, the expansion from both, and the reload closes the update.
 */
#include "PinloomIME/controller/CandidateListLink.h"

#include "PinloomCore/ranking/SentenceRanking.h"

#include <algorithm>

namespace pinloom {

std::vector<CandidateItem> CandidateListLink::visibleItems() const {
    const auto& items = list().items;
    const auto [from, to] = list().visibleRange();
    // The range is half open: from 9 and to 18 copy the nine items 9 to 17.
    return {items.begin() + std::ptrdiff_t(from), items.begin() + std::ptrdiff_t(to)};
}

void MacCandidateListLink::sync(const CandidateBarSnapshot& snapshot, bool keepExpanded, double maximumWidth,
                                bool allowsUserWordManagement) {
    auto& list = list_;
    if (std::holds_alternative<CandidateFilter::Length>(list.filter.value)) list.filter = CandidateFilter::all();
    // Read before the next statement overwrites the old snapshot, the only record that a group was
    // open.
    const bool hadGroup = list.snapshot.choiceGroup.has_value();
    list.snapshot = limitingDisplayedSentences(snapshot);
    const CandidateBarSnapshot& displayed = list.snapshot;
    list.maximumWidth = maximumWidth;
    list.allowsUserWordManagement = allowsUserWordManagement;
    list.options = CandidateFilter::available(displayed);
    if (displayed.choiceGroup) {
        list.expanded = true;
        list.openedForGroup = true;
    } else if (keepExpanded && !displayed.allCandidates.empty()) {
        list.expanded = true;
        list.openedForGroup = displayed.auxiliaryFilterTitle().has_value();
    } else if (displayed.allCandidates.empty() || hadGroup) {
        list.expanded = false;
        list.openedForGroup = false;
    } else if (!displayed.auxiliaryFilterTitle() && list.openedForGroup && !list.options.empty()) {
        list.expanded = false;
        list.openedForGroup = false;
    }
    // The kept filter can be checked only against the options just rebuilt.
    if (std::find(list.options.begin(), list.options.end(), list.filter) == list.options.end())
        list.filter = CandidateFilter::all();
    list.reload();
}

bool MacCandidateListLink::setExpanded(bool expanded) {
    const bool before = list_.expanded;
    list_.setExpanded(expanded);
    return list_.expanded != before;
}

}  // namespace pinloom

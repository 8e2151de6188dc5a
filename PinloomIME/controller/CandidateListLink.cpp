#include "PinloomIME/controller/CandidateListLink.h"

#include <algorithm>
#include <set>

namespace pinloom {

void FirstScreenCandidateList::sync(const CandidateBarSnapshot& snapshot, bool keepExpanded) {
    const bool hadGroup = snapshot_.choiceGroup.has_value();
    if (std::holds_alternative<CandidateFilter::Length>(filter_.value)) filter_ = CandidateFilter::all();
    snapshot_ = snapshot;
    options_ = CandidateFilter::available(snapshot);
    if (snapshot.choiceGroup) {
        expanded_ = true;
        openedForGroup_ = true;
    } else if (keepExpanded && !snapshot.allCandidates.empty()) {
        expanded_ = true;
        openedForGroup_ = snapshot.auxiliaryFilterTitle().has_value();
    } else if (snapshot.allCandidates.empty() || hadGroup) {
        expanded_ = false;
        openedForGroup_ = false;
    }
    if (std::find(options_.begin(), options_.end(), filter_) == options_.end()) filter_ = CandidateFilter::all();
    reload(std::nullopt);
}

void FirstScreenCandidateList::reload(const std::optional<LengthCandidates>& lengthPage) {
    lengthPage_ = lengthPage;
    page_ = 0;
    selectedIndex_ = 0;
}

std::vector<CandidateItem> FirstScreenCandidateList::items() const {
    if (lengthPage_) return lengthPage_->items;
    if (!std::holds_alternative<CandidateFilter::All>(filter_.value)) return filter_.initialCandidates(snapshot_);
    std::vector<CandidateItem> out = snapshot_.firstScreenSlots;
    std::set<std::string> ids;
    for (const auto& item : out) ids.insert(item.id);
    for (const auto& item : snapshot_.allCandidates)
        if (ids.insert(item.id).second) out.push_back(item);
    return out;
}

int FirstScreenCandidateList::pageCount() const {
    const auto count = static_cast<int>(items().size());
    return std::max(1, (count + pageSize - 1) / pageSize);
}

std::vector<CandidateItem> FirstScreenCandidateList::visibleItems() const {
    const auto all = items();
    const size_t from = std::min(all.size(), size_t(page_) * pageSize);
    const size_t to = std::min(all.size(), from + pageSize);
    return {all.begin() + std::ptrdiff_t(from), all.begin() + std::ptrdiff_t(to)};
}

std::optional<CandidateItem> FirstScreenCandidateList::visibleItem(int index) const {
    const auto visible = visibleItems();
    if (index < 0 || size_t(index) >= visible.size()) return std::nullopt;
    return visible[size_t(index)];
}

bool FirstScreenCandidateList::setExpanded(bool expanded) {
    if (expanded && items().size() <= size_t(pageSize) && !snapshot_.choiceGroup) return false;
    expanded_ = expanded;
    if (!expanded) openedForGroup_ = false;
    return true;
}

void FirstScreenCandidateList::selectFilter(const CandidateFilter& filter) {
    filter_ = filter;
    reload(std::nullopt);
}

void FirstScreenCandidateList::cycleFilter(int by) {
    if (options_.empty()) return;
    const auto at = std::find(options_.begin(), options_.end(), filter_);
    const int index = at == options_.end() ? 0 : int(at - options_.begin());
    const int count = int(options_.size());
    selectFilter(options_[size_t(((index + by) % count + count) % count)]);
}

void FirstScreenCandidateList::movePage(int by) {
    page_ = std::clamp(page_ + by, 0, pageCount() - 1);
    selectedIndex_ = 0;
}

// A page is one row of the bar.
void FirstScreenCandidateList::moveRow(int by) { movePage(by); }

void FirstScreenCandidateList::moveColumn(int by) {
    const int count = int(visibleItems().size());
    if (count == 0) return;
    selectedIndex_ = std::clamp(selectedIndex_ + by, 0, count - 1);
}

}  // namespace pinloom

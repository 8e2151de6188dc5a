// The candidate list of one controller as key routing sees it: which items are visible and numbered,
// which one is selected, paging, rows and columns, expansion and the filter pills. The candidate panel
// draws it; the controller only moves through it and picks from it. `FirstScreenCandidateList` is a
// small list of five-item pages that tests and the terminal simulator use until the panel's own list
// takes its place.
// Main thread only.
#pragma once

#include "PinloomCore/bar/CandidateFilter.h"
#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/sources/LengthCandidates.h"

#include <memory>
#include <optional>
#include <vector>

namespace pinloom {

class CandidateListLink {
public:
    virtual ~CandidateListLink() = default;

    // A fresh copy of the same kind of list, empty.
    virtual std::unique_ptr<CandidateListLink> makeEmpty() const = 0;
    virtual std::unique_ptr<CandidateListLink> clone() const = 0;

    // Rebuilds the list from a new snapshot (the filter falls back to "all" when no longer offered).
    virtual void sync(const CandidateBarSnapshot& snapshot, bool keepExpanded) = 0;
    // Shows a fetched page of the current length filter, or the snapshot's own candidates.
    virtual void reload(const std::optional<LengthCandidates>& lengthPage) = 0;
    virtual const CandidateBarSnapshot& snapshot() const = 0;
    virtual const std::optional<LengthCandidates>& lengthPage() const = 0;

    virtual std::vector<CandidateItem> visibleItems() const = 0;
    // The item shown at `index` of the visible page (0 is the first numbered one).
    virtual std::optional<CandidateItem> visibleItem(int index) const = 0;
    virtual std::optional<CandidateItem> selectedItem() const = 0;
    virtual int selectedIndex() const = 0;
    virtual int page() const = 0;

    virtual bool expanded() const = 0;
    virtual bool openedForGroup() const = 0;
    // False when there is nothing more to show.
    virtual bool setExpanded(bool expanded) = 0;

    virtual const CandidateFilter& filter() const = 0;
    virtual const std::vector<CandidateFilter>& options() const = 0;
    bool hasFilterOptions() const { return options().size() >= 2; }
    virtual void selectFilter(const CandidateFilter& filter) = 0;
    virtual void cycleFilter(int by) = 0;

    virtual void movePage(int by) = 0;
    virtual void moveRow(int by) = 0;
    virtual void moveColumn(int by) = 0;
};

class FirstScreenCandidateList final : public CandidateListLink {
public:
    static constexpr int pageSize = 5;

    std::unique_ptr<CandidateListLink> makeEmpty() const override { return std::make_unique<FirstScreenCandidateList>(); }
    std::unique_ptr<CandidateListLink> clone() const override { return std::make_unique<FirstScreenCandidateList>(*this); }

    void sync(const CandidateBarSnapshot& snapshot, bool keepExpanded) override;
    void reload(const std::optional<LengthCandidates>& lengthPage) override;
    const CandidateBarSnapshot& snapshot() const override { return snapshot_; }
    const std::optional<LengthCandidates>& lengthPage() const override { return lengthPage_; }

    std::vector<CandidateItem> visibleItems() const override;
    std::optional<CandidateItem> visibleItem(int index) const override;
    std::optional<CandidateItem> selectedItem() const override { return visibleItem(selectedIndex_); }
    int selectedIndex() const override { return selectedIndex_; }
    int page() const override { return page_; }

    bool expanded() const override { return expanded_; }
    bool openedForGroup() const override { return openedForGroup_; }
    bool setExpanded(bool expanded) override;

    const CandidateFilter& filter() const override { return filter_; }
    const std::vector<CandidateFilter>& options() const override { return options_; }
    void selectFilter(const CandidateFilter& filter) override;
    void cycleFilter(int by) override;

    void movePage(int by) override;
    void moveRow(int by) override;
    void moveColumn(int by) override;

private:
    // Every item of the list in order: the first screen, then the rest of the candidates.
    std::vector<CandidateItem> items() const;
    int pageCount() const;

    CandidateBarSnapshot snapshot_;
    std::optional<LengthCandidates> lengthPage_;
    std::vector<CandidateFilter> options_;
    CandidateFilter filter_ = CandidateFilter::all();
    bool expanded_ = false;
    bool openedForGroup_ = false;
    int page_ = 0;
    int selectedIndex_ = 0;
};

}  // namespace pinloom

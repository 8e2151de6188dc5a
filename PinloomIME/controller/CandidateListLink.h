// The candidate list of one controller as key routing sees it: which items are visible and numbered,
// which one is selected, paging, rows and columns, expansion and the filter pills. The list itself is
// a `MacCandidateList`, which the candidate panel draws; the link adds the rules by which a new
// snapshot from the session becomes the list. `MacCandidateListLink` is the one the runtime and the
// terminal simulator use; tests may give the controller another through `ControllerEnvironment`.
// Main thread only.
#pragma once

#include "PinloomIME/candidates/MacCandidateList.h"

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

    // The list as the panel holds it.
    virtual const MacCandidateList& list() const = 0;

    // Rebuilds the list from a new snapshot: the displayed sentences limited, the panel's widest
    // width, whether the user may expand a short list to delete a personal word, the filter pills and
    // the expansion (see MacCandidateListLink::sync).
    virtual void sync(const CandidateBarSnapshot& snapshot, bool keepExpanded, double maximumWidth,
                      bool allowsUserWordManagement) = 0;
    // Shows a fetched page of the current length filter, or the snapshot's own candidates.
    virtual void reload(const std::optional<LengthCandidates>& lengthPage) = 0;
    // False when nothing changed (already so, or nothing more to show).
    virtual bool setExpanded(bool expanded) = 0;
    virtual void selectFilter(const CandidateFilter& filter) = 0;
    virtual void cycleFilter(int by) = 0;
    virtual void movePage(int by) = 0;
    virtual void moveRow(int by) = 0;
    virtual void moveColumn(int by) = 0;

    // Readings of the list.
    const CandidateBarSnapshot& snapshot() const { return list().snapshot; }
    const std::optional<LengthCandidates>& lengthPage() const { return list().lengthPage; }
    std::vector<CandidateItem> visibleItems() const;
    // The item of the selected row at `index` (0 is the first numbered one).
    std::optional<CandidateItem> visibleItem(int index) const { return list().visibleItem(index); }
    std::optional<CandidateItem> selectedItem() const { return list().selectedItem(); }
    int selectedIndex() const { return list().selectedIndex; }
    int page() const { return list().currentPage(); }
    bool expanded() const { return list().expanded; }
    bool openedForGroup() const { return list().openedForGroup; }
    const CandidateFilter& filter() const { return list().filter; }
    const std::vector<CandidateFilter>& options() const { return list().options; }
    bool hasFilterOptions() const { return list().hasFilterOptions(); }
    bool hasMultipleFilterOptions() const { return list().hasMultipleFilterOptions(); }
};

class MacCandidateListLink final : public CandidateListLink {
public:
    std::unique_ptr<CandidateListLink> makeEmpty() const override { return std::make_unique<MacCandidateListLink>(); }
    std::unique_ptr<CandidateListLink> clone() const override { return std::make_unique<MacCandidateListLink>(*this); }

    const MacCandidateList& list() const override { return list_; }

    // A length filter gives way to "all"; a choice group always expands the list (opened for the
    // group); keepExpanded keeps a list with candidates expanded; a list without candidates, or one
    // leaving a choice group, collapses; a list opened for an auxiliary filter collapses once that
    // filter has gone and pills remain. A filter no longer offered falls back to "all".
    void sync(const CandidateBarSnapshot& snapshot, bool keepExpanded, double maximumWidth,
              bool allowsUserWordManagement) override;
    void reload(const std::optional<LengthCandidates>& lengthPage) override { list_.reload(lengthPage); }
    bool setExpanded(bool expanded) override;
    void selectFilter(const CandidateFilter& filter) override { list_.selectFilter(filter); }
    void cycleFilter(int by) override { list_.cycleFilter(by); }
    void movePage(int by) override { list_.movePage(by); }
    void moveRow(int by) override { list_.moveRow(by); }
    void moveColumn(int by) override { list_.moveColumn(by); }

private:
    MacCandidateList list_;
};

}  // namespace pinloom

// One candidate cell of the candidate panel as a model: the slot number, the text and its badge with
// the colours of the cell's state, its accessibility texts, its measurements for the panel's layout,
// and the press handling that turns a click, a 0.35 s hold, a Control-click and accessibility actions
// into the panel's callbacks. The Qt cell draws what this holds and forwards its mouse events here.
// Main thread only: the hold timer runs on the main loop.
#pragma once

#include "PinloomCore/model/CandidateItem.h"
#include "PinloomIME/panels/model/PanelGeometry.h"
#include "platform/MainLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom::panels {

// True when a scalar of `text` lies in the supplementary or tertiary ideographic plane
// (U+20000 … U+3FFFF), which the system's CJK fonts do not cover.
bool containsSupplementaryIdeograph(const std::string& text);

// The font for `text`: with the candidate Han font first in its cascade when the text needs it and
// that font is available, else `font` unchanged.
FontSpec fontWithHanFallback(const std::string& text, FontSpec font, bool hanFontAvailable);

// The cell's one context-menu item.
struct CandidateContextMenu {
    std::string title;  // "删除自造词"
    CandidateItem item;
    bool operator==(const CandidateContextMenu&) const = default;
};

class CandidateSlotItemView {
public:
    static constexpr double holdSeconds = 0.35;
    static constexpr double cornerRadius = 6;
    // The label's insets inside the cell: top, left, bottom, right.
    static constexpr double insetTop = 4, insetLeft = 7, insetBottom = 4, insetRight = 3;

    CandidateSlotItemView(platform::MainLoop& loop, std::function<void()> onSelect);
    ~CandidateSlotItemView();
    CandidateSlotItemView(const CandidateSlotItemView&) = delete;
    CandidateSlotItemView& operator=(const CandidateSlotItemView&) = delete;

    std::function<void(const CandidateItem&)> onDeleteCandidate;
    std::function<void(const CandidateItem&)> onExpandFoldedCandidate;

    // Replaces everything that depends on the candidate; cancels a pending hold.
    void configure(int number, const CandidateItem& item, bool isSelected, bool isInSelectedRow,
                   const std::optional<FontSpec>& font, bool isDeletable, bool measuresFourCharacters,
                   const TextMeasurer& measurer, bool hanFontAvailable);

    // The label's height wrapped to `width` (at least 1), rounded up; kept until the width changes by
    // 0.25 pt or the text changes.
    double measuredHeight(double width, const TextMeasurer& measurer);
    // The label's frame inside the cell, top-aligned (y grows downwards).
    Rect labelFrame(const TextMeasurer& measurer);

    // Press handling. `mouseDown` returns the menu to pop up for a Control-click (and then does
    // nothing else); `mouseDragged` takes whether the pointer is still inside the cell.
    std::optional<CandidateContextMenu> mouseDown(bool control);
    void mouseDragged(bool inside);
    void mouseUp(bool control);
    // The cell left its window: a pending hold is dropped.
    void removedFromWindow();

    std::optional<CandidateContextMenu> contextMenu() const;
    // The menu item's action and the accessibility actions; false when the item no longer matches.
    bool deleteFromMenu(const CandidateItem& item) { return performDelete(item); }
    bool performDelete(const CandidateItem& item);
    bool performExpand(const CandidateItem& item);
    bool accessibilityPerformPress();

    void setHidden(bool hidden);
    bool hidden() const { return hidden_; }
    bool holdPending() const { return holdTimer_.isPending(); }

    // What the view draws.
    Rect frame;
    AttributedText text;
    Color background;
    std::string accessibilityLabel;
    std::optional<std::string> accessibilityHelp;
    std::vector<std::string> customActionNames;
    std::string tooltip;
    double fourCharacterWidth = 0;
    std::optional<CandidateItem> foldedCandidate;
    std::optional<CandidateItem> deletableItem;
    bool didExpandOnHold = false;

private:
    void cancelHold();

    platform::MainLoop& loop_;
    std::function<void()> onSelect_;
    platform::MainLoop::Handle holdTimer_;
    bool hidden_ = false;
    double cachedMeasuredWidth_ = -1;
    double cachedMeasuredHeight_ = 0;
    // Work left on the loop holds this weakly and does nothing once the cell is gone.
    std::shared_ptr<CandidateSlotItemView*> self_;
};

}  // namespace pinloom::panels

/*
 * One candidate cell gets its text runs, colours and accessibility strings from configure();
 * measuring and mouse handling then work from that state. Pressing a candidate that has a hold
 * title starts a timer, and whether it fires before the release decides between expanding and
 * selecting. The cell can be configured again for another item, so the timer callback and the
 * delete and expand actions compare their item with the current one before acting.
 */
#include "PinloomIME/panels/model/CandidateSlotItemView.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>

namespace pinloom::panels {

bool containsSupplementaryIdeograph(const std::string& text) {
    // These bounds are Unicode planes 2 and 3, which hold the ideographs outside the basic plane:
    // U+20000 matches, U+4E00 does not.
    for (const char32_t scalar : unicode::scalars(text))
        if (scalar >= 0x20000 && scalar <= 0x3FFFF) return true;
    return false;
}

FontSpec fontWithHanFallback(const std::string& text, FontSpec font, bool hanFontAvailable) {
    if (hanFontAvailable && containsSupplementaryIdeograph(text)) font.hanFallback = true;
    return font;
}

CandidateSlotItemView::CandidateSlotItemView(platform::MainLoop& loop, std::function<void()> onSelect)
    : loop_(loop), onSelect_(std::move(onSelect)), self_(std::make_shared<CandidateSlotItemView*>(this)) {}

// A timer callback reaches the view only through this shared pointer, so clearing it makes a late
// callback find no view.
CandidateSlotItemView::~CandidateSlotItemView() {
    *self_ = nullptr;
    holdTimer_.cancel();
}

void CandidateSlotItemView::cancelHold() {
    holdTimer_.cancel();
    holdTimer_ = {};
}

void CandidateSlotItemView::configure(int number, const CandidateItem& item, bool isSelected, bool isInSelectedRow,
                                      const std::optional<FontSpec>& font, bool isDeletable,
                                      bool measuresFourCharacters, const TextMeasurer& measurer,
                                      bool hanFontAvailable) {
    // A running hold belongs to the previous item and must not fire for the new one.
    cancelHold();
    const auto holdTitle = item.holdTitle();
    const auto group = item.foldedChoiceGroup();
    foldedCandidate = holdTitle ? std::optional(item) : std::nullopt;
    // A candidate with a folded group is never offered for deletion, whatever the caller passed.
    deletableItem = !group && isDeletable ? std::optional(item) : std::nullopt;

    const std::string display = item.displayText();
    accessibilityLabel = display;
    customActionNames.clear();
    accessibilityHelp.reset();
    // The first matching case supplies the help text, so a hold title hides the deletion,
    // abbreviation and code hints.
    if (holdTitle) {
        if (!group) accessibilityHelp = "点按上屏，长按" + *holdTitle;
        else if (*group == CandidateChoiceGroup::date || *group == CandidateChoiceGroup::time)
            accessibilityHelp = "点按上屏，长按" + *holdTitle + "格式";
        else if (*group == CandidateChoiceGroup::auxiliary) accessibilityHelp = "点按或长按序号展开辅码";
        else accessibilityHelp = "点按上屏，长按序号展开";
        customActionNames.push_back(*holdTitle);
    } else if (isDeletable) {
        accessibilityHelp = "右键可删除自造词";
        customActionNames.push_back("删除自造词");
    } else if (item.track.is<CandidateTrack::Abbreviation>()) {
        accessibilityHelp = "简拼";
    } else if (item.auxHint) {
        accessibilityHelp = "首字辅码 " + *item.auxHint;
    }
    tooltip = display;

    // State styling.
    const bool capsule = item.track.is<CandidateTrack::AuxCapsule>();
    Color textColor{ColorToken::label}, numberColor{ColorToken::secondaryLabel};
    FontWeight weight = FontWeight::regular;
    // Selection is tested before the capsule, so a selected capsule takes the ordinary label
    // colour and medium weight.
    if (isSelected) {
        weight = FontWeight::medium;
        background = {ColorToken::controlAccent, 0.18};
    } else if (capsule) {
        textColor = numberColor = {ColorToken::controlAccent};
        weight = FontWeight::semibold;
        background = {ColorToken::controlAccent, 0.16};
    } else {
        background = {ColorToken::clear};
    }

    // The number keeps its space in every row but shows only in the selected one.
    TextRun numberRun{std::to_string(number) + ". ", FontSpec{std::nullopt, 12, FontWeight::regular, true},
                      isInSelectedRow ? numberColor : Color{ColorToken::clear}};
    FontSpec textFont;
    // Date and time formats keep their own size even when the caller gives a font; a given font in
    // turn overrides the capsule's size and the weight chosen above.
    if (item.track.is<CandidateTrack::DateTimeFormat>()) textFont = FontSpec{std::nullopt, 14.5, weight, true};
    else if (font) textFont = *font;
    else textFont = FontSpec{std::nullopt, capsule ? 13.5 : 16.0, weight};
    TextRun textRun{display, fontWithHanFallback(display, textFont, hanFontAvailable), textColor};

    text = AttributedText{};
    // The number must be run 0 and the candidate run 1, because the four-character measurement
    // below rewrites run 1.
    text.runs = {numberRun, textRun};
    const auto badge = item.candidateBadge();
    if (badge && !capsule) {
        Color badgeColor{ColorToken::secondaryLabel};
        if (item.track.is<CandidateTrack::DateTimeFormat>()) badgeColor = {ColorToken::secondaryLabel};
        else if (item.aiAction) badgeColor = {ColorToken::controlAccent};
        else if (item.segmentInput || item.auxBadge) badgeColor = {ColorToken::controlAccent};
        text.runs.push_back({" " + *badge, FontSpec{std::nullopt, 10, FontWeight::semibold, false, true}, badgeColor});
    }
    text.breaksBetweenCharacters = true;
    // The indent is the number's width rounded up, measured even where the number is drawn clear,
    // so it does not depend on whether the row is selected.
    text.headIndent = std::ceil(measurer.naturalSize({{numberRun}}).width);
    // Measured widths are at least 1, so -1 can never match and the next measurement is made
    // afresh.
    cachedMeasuredWidth_ = -1;

    fourCharacterWidth = 0;
    if (measuresFourCharacters) {
        AttributedText prefix = text;
        const auto characters = unicode::graphemes(display);
        // Characters are graphemes, so a combined sequence counts once. From five on, the badge is
        // dropped and only the number and first four are measured; up to four, the whole text
        // counts, badge included. A width of 71.2 gives 72 + 10 = 82.
        if (characters.size() > 4) {
            std::string firstFour;
            for (size_t i = 0; i < 4; ++i) firstFour += characters[i];
            prefix.runs.resize(2);
            prefix.runs[1].text = firstFour;
        }
        prefix.breaksBetweenCharacters = false;
        fourCharacterWidth = std::ceil(measurer.naturalSize(prefix).width) + 10;
    }
}

double CandidateSlotItemView::measuredHeight(double width, const TextMeasurer& measurer) {
    const double w = std::max(width, 1.0);
    // The height is cached by width alone: after measuring at 120, a request for 120.2 reuses it.
    // Comparing with the stored width keeps small changes from adding up unnoticed.
    if (std::abs(cachedMeasuredWidth_ - w) < 0.25) return cachedMeasuredHeight_;
    cachedMeasuredWidth_ = w;
    cachedMeasuredHeight_ = std::ceil(measurer.wrappedHeight(text, w));
    return cachedMeasuredHeight_;
}

Rect CandidateSlotItemView::labelFrame(const TextMeasurer& measurer) {
    const double textWidth = std::max(frame.width - insetLeft - insetRight, 1.0);
    const double h = measuredHeight(textWidth, measurer);
    return {insetLeft, insetTop, textWidth, h};
}

std::optional<CandidateContextMenu> CandidateSlotItemView::mouseDown(bool control) {
    // A control press without a deletable item goes on as an ordinary press, though mouseUp() does
    // not select when control is still down.
    if (control) {
        if (auto menu = contextMenu()) return menu;
    }
    cancelHold();
    didExpandOnHold = false;
    if (foldedCandidate) {
        holdTimer_ = loop_.postAfter(holdSeconds,
                                     [self = std::weak_ptr<CandidateSlotItemView*>(self_), item = *foldedCandidate] {
                                         const auto owner = self.lock();
                                         auto* cell = owner ? *owner : nullptr;
                                         // The item is compared by value with the copy taken at
                                         // the press, so a cell that has since been hidden or
                                         // given another candidate does not expand.
                                         if (!cell || cell->hidden_ || cell->foldedCandidate != item) return;
                                         cell->holdTimer_ = {};
                                         // Set before the callback so that the release ending this
                                         // press does not also select. configure() leaves the flag
                                         // alone, so this holds even if the callback reconfigures
                                         // the cell.
                                         cell->didExpandOnHold = true;
                                         if (cell->onExpandFoldedCandidate) cell->onExpandFoldedCandidate(item);
                                     });
    }
    return std::nullopt;
}

void CandidateSlotItemView::mouseDragged(bool inside) {
    // Coming back inside does not restart the hold; that takes a new press.
    if (!inside) cancelHold();
}

void CandidateSlotItemView::mouseUp(bool control) {
    // Read before it is cleared, since it tells whether this press already expanded the candidate.
    const bool held = didExpandOnHold;
    didExpandOnHold = false;
    cancelHold();
    if (!held && !control && onSelect_) onSelect_();
}

void CandidateSlotItemView::removedFromWindow() {
    cancelHold();
    didExpandOnHold = false;
}

std::optional<CandidateContextMenu> CandidateSlotItemView::contextMenu() const {
    if (hidden_ || !deletableItem) return std::nullopt;
    return CandidateContextMenu{"删除自造词", *deletableItem};
}

bool CandidateSlotItemView::performDelete(const CandidateItem& item) {
    // The menu carries a copy of its item. If the cell shows another candidate by the time the
    // choice is made, nothing is deleted and the result is false; true means the item matched,
    // even with no handler set.
    if (hidden_ || deletableItem != item) return false;
    if (onDeleteCandidate) onDeleteCandidate(item);
    return true;
}

bool CandidateSlotItemView::performExpand(const CandidateItem& item) {
    if (hidden_ || foldedCandidate != item) return false;
    if (onExpandFoldedCandidate) onExpandFoldedCandidate(item);
    return true;
}

bool CandidateSlotItemView::accessibilityPerformPress() {
    if (onSelect_) onSelect_();
    return true;
}

void CandidateSlotItemView::setHidden(bool hidden) {
    hidden_ = hidden;
    // Showing the cell again does not resume a cancelled hold.
    if (hidden) cancelHold();
}

}  // namespace pinloom::panels

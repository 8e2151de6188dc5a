/*
 * Turns a composing snapshot and a candidate list into a scene the view can draw. One pass of
 * present measures the texts, derives column width, row heights and window size from them, places
 * the window by the caret or the mouse, and then gives the controls, cells and filter pills their
 * frames. It also refills shownItems_, which the cells' click callbacks read later by index.
 * Cells, pills, stored settings and the resolved font are kept between passes. User input goes the
 * other way, as a MacCandidateAction passed to send.
 */
#include "PinloomIME/panels/model/PinloomCandidatePanel.h"

#include "PinloomCore/model/ReadingPreview.h"
#include "PinloomCore/storage/InputPreferences.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>

namespace pinloom::panels {

namespace {

bool isDateOrTime(const CandidateBarSnapshot& snapshot) {
    return snapshot.choiceGroup == CandidateChoiceGroup::date || snapshot.choiceGroup == CandidateChoiceGroup::time;
}

// Cuts by grapheme and not by byte, so a multi-byte character is never split; a text shorter than
// count comes back whole.
std::string firstCharacters(const std::string& text, size_t count) {
    const auto characters = unicode::graphemes(text);
    std::string out;
    for (size_t i = 0; i < std::min(count, characters.size()); ++i) out += characters[i];
    return out;
}

}  // namespace

PinloomCandidatePanel::PinloomCandidatePanel(platform::MainLoop& loop, std::optional<platform::UserDefaults> defaults,
                                             const TextMeasurer& measurer, const ScreenSource& screens,
                                             FamilyLookup familyExists, bool hanFontAvailable)
    : loop_(loop),
      defaults_(std::move(defaults)),
      measurer_(measurer),
      screens_(screens),
      familyExists_(std::move(familyExists)),
      hanFontAvailable_(hanFontAvailable),
      self_(std::make_shared<PinloomCandidatePanel*>(this)) {
    scene_.reading.font = {std::nullopt, 13, FontWeight::medium};
    scene_.reading.textColor = {ColorToken::secondaryLabel};
    scene_.reading.accessibilityLabel = "全拼";
    scene_.badge.font = {std::nullopt, 11, FontWeight::semibold};
    scene_.pages.font = {std::nullopt, 11, FontWeight::regular, true};
    scene_.pages.textColor = {ColorToken::secondaryLabel};
    scene_.undoSegment.font = scene_.closeChoices.font = {std::nullopt, 11, FontWeight::medium};
    scene_.previous.symbol = "chevron.left";
    scene_.previous.accessibilityLabel = "上一页";
    scene_.next.symbol = "chevron.right";
    scene_.next.accessibilityLabel = "下一页";
    scene_.disclosure.symbol = "chevron.down";
    scene_.disclosure.accessibilityLabel = "展开更多候选";
    scene_.allButton.text = "全部";
    if (defaults_) {
        try {
            // The callback captures the shared flag and not the panel, so a notification only
            // marks the settings as stale; the read itself waits for storedSettings.
            settingsObservation_ = platform::NotificationCenter::shared().observe(
                defaults_->didChangeNotification(), [changed = settingsChanged_] { changed->store(true); });
        } catch (const std::exception& e) {
            // A failed registration is not fatal: settingsObservation_ stays empty, and
            // storedSettings takes that as a reason to read the defaults on every call.
            platform::Logger("candidate-panel").warning(std::string("settings read on every key: ") + e.what());
        }
    }
}

// Returns the cached settings, rereading them first when the change flag was set or nothing
// observes the defaults. Without defaults the members keep their initial values.
const PinloomCandidatePanel::StoredSettings& PinloomCandidatePanel::storedSettings() {
    if (!defaults_) return settings_;
    // Taken before the read, so that a change during it is read on the next key.
    if (settingsChanged_->exchange(false) || !settingsObservation_) {
        settings_.fullPinyinPreview = defaults_->boolean(FullPinyinPreviewPreference::key);
        settings_.fontFamily = defaults_->string(fontFamilyKey);
    }
    return settings_;
}

// The cells' callbacks lock self_ and then test the pointer inside it. Clearing that pointer
// covers a holder whose locked reference outlives the panel.
PinloomCandidatePanel::~PinloomCandidatePanel() { *self_ = nullptr; }

// Tries the screen under the point, then the one under the mouse, then the main one, then the
// fixed fallback. The search uses whole frames, but the result is the visible frame, so a point
// over a dock still finds its screen.
Rect PinloomCandidatePanel::screenFrame(Point point, const ScreenLayout& screens) {
    const Screen* screen = screens.screenContaining(point);
    if (!screen) screen = screens.screenContaining(screens.mouse);
    if (!screen) screen = screens.mainScreen();
    return screen ? screen->visibleFrame : ScreenLayout::fallbackFrame;
}

// Fetches the mouse position only when no screen holds the point, then lets the other overload go
// through the remaining choices.
Rect PinloomCandidatePanel::screenFrame(Point point, const ScreenSource& source) {
    ScreenLayout screens = source.screens();
    if (const Screen* screen = screens.screenContaining(point)) return screen->visibleFrame;
    screens.mouse = source.mouse();
    return screenFrame(point, screens);
}

// Returns the lower-left corner, with y growing upwards. The panel goes 6 below the caret, or 6
// above it when there is no room: with a height of 100 and a screen starting at 0, a caret at y
// 500 gives 394, while one at y 90 and 20 high would give -16, so the panel moves to 90 + 20 + 6 =
// 116.
Point PinloomCandidatePanel::panelOrigin(Size size, const Rect& caret, const Rect& screen, Point mouse) {
    const double w = size.width, h = size.height;
    Point origin;
    // An all-zero caret rectangle means that no caret is known; the panel's top edge then lies 16
    // below the mouse.
    if (caret.isZero()) {
        origin = {mouse.x + 8, mouse.y - h - 16};
    } else {
        origin = {caret.minX(), caret.minY() - h - 6};
        if (origin.y < screen.minY() + 8) origin.y = caret.maxY() + 6;
    }
    // The outer max makes the left and bottom margins win when the panel is too large for both.
    // present caps the size at the screen's less 16, which leaves exactly 8 on each side.
    origin.x = std::max(screen.minX() + 8, std::min(origin.x, screen.maxX() - w - 8));
    origin.y = std::max(screen.minY() + 8, std::min(origin.y, screen.maxY() - h - 8));
    return origin;
}

std::optional<FontSpec> PinloomCandidatePanel::candidateFont() {
    const auto& family = storedSettings().fontFamily;
    if (!family || family->empty()) {
        fontCache_.reset();
        return std::nullopt;
    }
    // A cached empty result counts as well, so an unknown family is looked up once and not on
    // every present.
    if (fontCache_ && fontCache_->first == *family) return fontCache_->second;
    std::optional<FontSpec> font;
    if (familyExists_ && familyExists_(*family)) font = FontSpec{*family, 16, FontWeight::regular};
    fontCache_ = std::pair{*family, font};
    return font;
}

// Drops the session, the callback and the remembered expanded size, but keeps the cells for the
// next present. Telling them that they left the window cancels a pending hold, which could
// otherwise fire on a hidden panel.
void PinloomCandidatePanel::hide() {
    presentingSessionID.reset();
    onAction = nullptr;
    expandedMinimumSize_ = {};
    scene_.visible = false;
    for (auto& cell : cells_) cell->removedFromWindow();
}

// -1 stands for the "all" button and n for pill n, which is option n + 1. With 4 options the valid
// pills are 0 to 2; any other number is ignored. Adding 1 to the sender, and not subtracting it
// from the size, keeps the test right for an empty list.
void PinloomCandidatePanel::chooseFilter(int sender) {
    if (sender == -1) send(MacCandidateAction{MacCandidateAction::Filter{CandidateFilter::all()}});
    else if (sender >= 0 && size_t(sender) + 1 < filterOptions_.size())
        send(MacCandidateAction{MacCandidateAction::Filter{filterOptions_[size_t(sender) + 1]}});
}

// False means that nothing was sent, because the list cannot expand or already is expanded.
bool PinloomCandidatePanel::handleScrollDown() {
    if (scene_.disclosure.hidden || showingExpanded_) return false;
    send(MacCandidateAction{MacCandidateAction::Toggle{}});
    return true;
}

// Reacts only to a mainly vertical movement with negative deltaY: (1, -5) expands the list, (3,
// -2) and (0, 5) do not.
bool PinloomCandidatePanel::scrollWheel(double deltaX, double deltaY) {
    return deltaY < 0 && std::abs(deltaY) > std::abs(deltaX) && handleScrollDown();
}

// An empty mode shows candidates; a value shows the state of a text selection, true when all of it
// is selected. The order of the steps matters: cells are configured before their widths are
// measured, the column pitch must be known before texts can wrap into row heights, and the heights
// before the window can be placed.
void PinloomCandidatePanel::present(const CandidateBarSnapshot& snapshot, const MacCandidateList& list,
                                    const std::set<std::string>& deletable, std::optional<bool> mode,
                                    const Rect& caretRect, const Rect& screenFrame) {
    const bool candidatesMode = !mode.has_value();
    const bool allSelected = mode.value_or(false);
    if (candidatesMode && snapshot.composingText.empty()) {
        hide();
        return;
    }
    CandidatePanelScene& s = scene_;
    showingExpanded_ = list.expanded;
    // The remembered size holds only while the list stays expanded; collapsing lets the panel
    // shrink again.
    if (!list.expanded) expandedMinimumSize_ = {};
    const int columns = list.columns();
    const bool dateOrTime = isDateOrTime(snapshot);

    // Reading line.
    std::optional<CandidateItem> preview = list.selectedItem();
    // When the selected candidate is the first one on the first screen, the reading is built
    // without a candidate.
    if (preview && !snapshot.firstScreenSlots.empty() && preview->id == snapshot.firstScreenSlots.front().id)
        preview.reset();
    // The user's setting applies to candidates only; in the selection modes the reading is shown
    // regardless.
    const bool showsPreview = !candidatesMode || storedSettings().fullPinyinPreview;
    s.reading.text = showsPreview ? fullPinyinPreview(snapshot, preview) : std::string();
    s.reading.alpha = allSelected ? 0.65 : 1.0;
    s.reading.hidden = s.reading.text.empty();

    // Badge.
    if (candidatesMode) {
        s.badge.text = snapshot.choiceGroup == CandidateChoiceGroup::chinese ? "选择中文" : "";
        s.badge.textColor = {ColorToken::controlAccent};
        s.badge.background = {ColorToken::clear};
    } else {
        s.badge.text = allSelected ? "已全选 · ⌫删 · Esc取消" : "已选 · ⌫删 · Esc取消";
        s.badge.textColor = {ColorToken::alternateSelectedControlText};
        s.badge.background = {ColorToken::controlAccent};
    }
    s.badge.hidden = s.badge.text.empty();

    // What is shown.
    const auto [from, to] = list.visibleRange();
    // The cells' select callbacks index into this copy, so it must match what the cells show from
    // here on.
    shownItems_.assign(list.items.begin() + std::ptrdiff_t(from), list.items.begin() + std::ptrdiff_t(to));
    const int shown = int(shownItems_.size());
    // Rounds up: 7 items in 5 columns give (7 + 4) / 5 = 2 rows. An empty list still counts as one
    // row.
    const int rows = std::max(1, (shown + columns - 1) / columns);
    const bool multiplePages = list.expanded && list.pageCount() > 1;
    // 72 holds the filter strip, whose controls are 54 wide and start 58 from the right edge;
    // without it 14 is left as margin.
    const double filterColumn = list.expanded && list.hasFilterOptions() ? 72 : 14;

    std::optional<std::string> choiceTitle;
    bool mayExpand = false;
    if (candidatesMode) {
        choiceTitle = snapshot.choiceListTitle();
        // An expanded list keeps the button so that it can be collapsed. A collapsed one that has
        // no user word management and fits into the bar offers it only when there is more than one
        // filter option.
        mayExpand = true;
        if (!list.expanded && !list.allowsUserWordManagement &&
            list.snapshot.allCandidates.size() <= size_t(MacCandidateList::barSize))
            mayExpand = list.options.size() > 1;
    }

    // Close-choices and undo-segment buttons.
    s.closeChoices.hidden = !choiceTitle;
    s.closeChoices.text = choiceTitle ? *choiceTitle + " \u00D7" : "";
    const auto auxTitle = snapshot.auxiliaryFilterTitle();
    s.closeChoices.accessibilityLabel = auxTitle ? *auxTitle + " 退出辅码筛选" : "返回原候选";
    s.closeChoices.tooltip = s.closeChoices.accessibilityLabel + "并保留拼写";
    // Includes a gap of 6 after the button, which is taken off again when its frame is set.
    const double closeW =
        s.closeChoices.hidden
            ? 0
            : std::ceil(measurer_.naturalWidth({s.closeChoices.text, s.closeChoices.font}) + buttonBezel) + 6;
    s.undoSegment.hidden = !candidatesMode || snapshot.selectedSegments.empty();
    s.undoSegment.text = snapshot.selectedSegments.empty()
                             ? std::string()
                             : "撤回「" + firstCharacters(snapshot.selectedSegments.back(), 8) + "」";
    const double undoW =
        s.undoSegment.hidden ? 0 : measurer_.naturalWidth({s.undoSegment.text, s.undoSegment.font}) + buttonBezel + 6;

    const double badgeW = s.badge.hidden ? 0 : std::ceil(measurer_.naturalWidth({s.badge.text, s.badge.font})) + 12;
    const double readingNatural = s.reading.hidden ? 0 : measurer_.naturalWidth({s.reading.text, s.reading.font});
    // Caps what a long reading may ask for: a natural width of 500 reserves 368, so it does not
    // stretch the panel by itself.
    const double readingW = s.reading.hidden ? 0 : std::min(std::ceil(readingNatural), 360.0) + 8;
    const double headerWidth =
        (multiplePages ? 76 : 0) + (mayExpand ? 26 : 0) + undoW + readingW + badgeW + closeW + 18;

    const bool headerHidden =
        !list.expanded && s.reading.hidden && s.badge.hidden && s.closeChoices.hidden && s.undoSegment.hidden;
    // Without a header the grid moves up to 5, and the disclosure button, which has no line of its
    // own then, takes 26 from the grid's width instead.
    const double gridTop = headerHidden ? 5 : 29;
    const double disclosureReserve = headerHidden && mayExpand ? 26 : 0;
    s.gridTop = gridTop;

    // Cells: created when more are needed, never removed.
    while (cells_.size() < shownItems_.size()) {
        const size_t index = cells_.size();
        const std::weak_ptr<PinloomCandidatePanel*> weak = self_;
        // The callback keeps the cell's index and not an item, because cells are reused: the item
        // is looked up at the moment of the press. The bounds check covers a cell left over from a
        // longer list.
        auto cell = std::make_unique<CandidateSlotItemView>(loop_, [weak, index] {
            const auto owner = weak.lock();
            auto* panel = owner ? *owner : nullptr;
            if (panel && index < panel->shownItems_.size())
                panel->send(MacCandidateAction{MacCandidateAction::Select{panel->shownItems_[index]}});
        });
        cell->onDeleteCandidate = [weak](const CandidateItem& item) {
            const auto owner = weak.lock();
            if (owner && *owner) (*owner)->send(MacCandidateAction{MacCandidateAction::DeleteUserWord{item}});
        };
        cell->onExpandFoldedCandidate = [weak](const CandidateItem& item) {
            const auto owner = weak.lock();
            if (owner && *owner) (*owner)->send(MacCandidateAction{MacCandidateAction::ExpandFoldedCandidate{item}});
        };
        cell->frame = {0, 0, list.cellWidth, 28};
        cells_.push_back(std::move(cell));
    }

    const auto font = candidateFont();
    // colW is the width the columns would like, fourW the one they must not fall below. Date and
    // time lists start from 0 and are sized by their texts alone.
    double colW = dateOrTime ? 0 : list.cellWidth - 2;
    double fourW = 0;
    for (size_t i = 0; i < cells_.size(); ++i) {
        auto& cell = *cells_[i];
        cell.setHidden(i >= shownItems_.size());
        if (cell.hidden()) continue;
        const int index = int(from + i);
        // Slot numbers restart in each row: with 5 columns the item at 7 gets 7 % 5 + 1 = 3.
        // Selection is compared by position in the whole list, hence index and not i.
        cell.configure(int(i % size_t(columns)) + 1, shownItems_[i], candidatesMode && index == list.selectedIndex,
                       index / columns == list.selectedIndex / columns, font, deletable.contains(shownItems_[i].id),
                       list.expanded && !dateOrTime, measurer_, hanFontAvailable_);
        // Raising both widths to the widest text keeps dates and times on one line; on a narrow
        // screen the canvas scrolls instead of wrapping them.
        if (dateOrTime) {
            const double w = std::ceil(measurer_.naturalSize(cell.text).width) + 18;
            colW = std::max(colW, w);
            fourW = std::max(fourW, w);
        } else if (!list.expanded) {
            colW = std::max(colW, std::ceil(measurer_.naturalSize(cell.text).width) + 10);
        } else {
            // Only the cell's four-character width is guaranteed here, so longer texts wrap into
            // taller rows.
            fourW = std::max(fourW, cell.fourCharacterWidth);
        }
    }

    // Widths.
    const double chrome = filterColumn + disclosureReserve;
    const double natural = std::max({headerWidth, minimumWidth, (colW + 2) * columns + chrome});
    const double minimumGrid = (fourW + 2) * columns + chrome;
    double panelWidth = std::min(std::max(natural, minimumGrid), screenFrame.width - 16);
    // Capped a second time because the remembered width may come from a larger screen.
    if (list.expanded) panelWidth = std::min(std::max(panelWidth, expandedMinimumSize_.width), screenFrame.width - 16);
    // The canvas may be wider than the window, so that columns scroll and are not squeezed. With 5
    // columns, fourW 300 and chrome 72 it needs 302 * 5 + 72 = 1582; on a screen 1440 wide the
    // window gets 1424 and the pitch stays 302.
    const double canvasWidth = std::max(panelWidth, minimumGrid);
    const double pitch = (canvasWidth - chrome) / columns;
    s.pitch = pitch;

    // Row heights.
    std::vector<double> rowHeights(!candidatesMode && shown == 0 ? 0 : size_t(rows), 30.0);
    for (size_t i = 0; i < shownItems_.size(); ++i) {
        double& height = rowHeights[i / size_t(columns)];
        // 12 is the gap of 2 between cells plus the label's side insets of 7 and 3; 10 is the same
        // gap plus 4 above and 4 below. These numbers must change together with the cell's insets
        // and the frames set further down.
        height = std::max(height, cells_[i]->measuredHeight(pitch - 12, measurer_) + 10);
    }
    if (dateOrTime && !rowHeights.empty()) {
        const double tallest = *std::max_element(rowHeights.begin(), rowHeights.end());
        std::fill(rowHeights.begin(), rowHeights.end(), tallest);
    }
    s.rowHeights = rowHeights;

    // Heights.
    double rowsTotal = 0;
    for (const double h : rowHeights) rowsTotal += h;
    // Makes room for at most five filter entries of 23 each, the "all" button included: 8 options
    // ask for 115 and the others scroll.
    const double pillColumn =
        list.expanded && list.hasFilterOptions() ? double(std::min<size_t>(list.options.size(), 5)) * 23 : 0;
    const double content = std::max(rowsTotal, pillColumn);
    double canvasHeight = 5 + gridTop + content;
    double panelHeight = std::min(screenFrame.height - 16, canvasHeight);
    if (list.expanded) {
        panelHeight = std::min(std::max(panelHeight, expandedMinimumSize_.height), screenFrame.height - 16);
        // Remembered so that paging to a shorter page does not shrink the window: after a page 190
        // high, one needing 70 is still shown at 190.
        expandedMinimumSize_ = {panelWidth, panelHeight};
    }
    // Stretches the canvas over the whole window when the rows are shorter, since the filter strip
    // and a centred disclosure button are placed by its height.
    canvasHeight = std::max(canvasHeight, panelHeight);

    // The window.
    // The mouse is where the panel goes only without a caret.
    const Point origin =
        panelOrigin({panelWidth, panelHeight}, caretRect, screenFrame, caretRect.isZero() ? screens_.mouse() : Point{});
    s.windowFrame = {origin.x, origin.y, panelWidth, panelHeight};
    s.canvasSize = {canvasWidth, canvasHeight};
    s.showsHorizontalScroller = canvasWidth > panelWidth;

    // Header controls, from the right edge inwards.
    double edge = canvasWidth - 7;
    if (!s.closeChoices.hidden) s.closeChoices.frame = {7, 3, closeW - 6, 21};
    s.disclosure.hidden = !mayExpand;
    if (list.expanded) {
        s.disclosure.symbol = "chevron.up";
        s.disclosure.tooltip = s.disclosure.accessibilityLabel = "收起候选（Esc）";
    } else {
        s.disclosure.symbol = "chevron.down";
        s.disclosure.tooltip = s.disclosure.accessibilityLabel = "展开更多候选（↓）";
    }
    if (mayExpand) {
        // Without a header the button is centred beside the cells, in the width reserved for it.
        const double y = headerHidden ? std::floor((canvasHeight - 21) / 2) : 3;
        s.disclosure.frame = {edge - 24, y, 24, 21};
        edge -= 24;
    }
    s.previous.hidden = s.next.hidden = s.pages.hidden = !multiplePages;
    if (multiplePages) {
        // Pages count from 1 and follow the selected row: with 5 columns and, say, 4 rows per
        // page, index 27 is in row 5, so 5 / 4 + 1 = 2.
        const int page = list.selectedIndex / columns / MacCandidateList::rowsPerPage + 1;
        const int count = list.pageCount();
        s.next.frame = {edge - 19, 3, 19, 21};
        s.pages.frame = {edge - 57, 6, 38, 16};
        s.pages.text = std::to_string(page) + "/" + std::to_string(count);
        s.previous.frame = {edge - 76, 3, 19, 21};
        s.previous.enabled = list.selectedIndex / columns >= MacCandidateList::rowsPerPage;
        s.next.enabled = page < count;
        edge -= 76;
    }
    if (!s.undoSegment.hidden) {
        s.undoSegment.frame = {edge - undoW, 3, undoW, 21};
        edge -= undoW;
    }
    if (!s.badge.hidden) {
        s.badge.frame = {edge - badgeW, 5, badgeW, 17};
        edge -= badgeW;
    }
    // Starts after the close button and ends 6 before the controls on the right; the max keeps the
    // width from going negative when those take everything.
    s.reading.frame = {closeW + 10, 4, std::max(0.0, edge - closeW - 10 - 6), 18};
    // The tooltip carries the full reading only when the frame is too narrow for it.
    s.reading.tooltip =
        !s.reading.hidden && readingNatural > s.reading.frame.width ? std::optional(s.reading.text) : std::nullopt;
    s.dividerHidden = headerHidden || (!candidatesMode && shown == 0);
    s.dividerFrame = {5, gridTop - 3, canvasWidth - 10, 1};

    // Cells, row by row.
    double y = gridTop;
    for (size_t r = 0; r < rowHeights.size(); ++r) {
        for (size_t c = 0; c < size_t(columns); ++c) {
            const size_t i = r * size_t(columns) + c;
            // The last row may be partly filled, and the single row of an empty list has no cell
            // at all.
            if (i >= shownItems_.size()) break;
            cells_[i]->frame = {double(c) * pitch + 7, y, pitch - 2, rowHeights[r] - 2};
        }
        y += rowHeights[r];
    }

    s.scrollTarget.reset();
    // Needed only when the canvas overflows the window. The range check must come before the
    // subtraction, since a selection outside the shown items has no cell.
    if ((canvasWidth > panelWidth || canvasHeight > panelHeight) && list.selectedIndex >= int(from) &&
        list.selectedIndex < int(to)) {
        Rect target = cells_[size_t(list.selectedIndex) - from]->frame;
        // The target is held to the window's size, as a larger one could not be brought fully into
        // view.
        target.width = std::min(target.width, panelWidth);
        target.height = std::min(target.height, panelHeight);
        s.scrollTarget = target;
    }

    layoutFilterStrip(list, canvasWidth, gridTop, canvasHeight);
    s.visible = true;
}

void PinloomCandidatePanel::layoutFilterStrip(const MacCandidateList& list, double width, double top, double height) {
    CandidatePanelScene& s = scene_;
    s.allButton.hidden = !(list.expanded && list.hasFilterOptions());
    s.filterScrollOffset.reset();
    // Leaves filterOptions_ and the pills as they are, so expanding again with the same options
    // builds nothing anew.
    if (!list.expanded || list.options.empty()) {
        s.filterScrollHidden = true;
        return;
    }
    s.filterScrollHidden = false;
    // Pills are rebuilt only when the options change; a mere change of filter just updates frames
    // and marks below.
    if (filterOptions_ != list.options) {
        filterOptions_ = list.options;
        ++pillBuilds_;
        s.pills.clear();
        // Option 0 gets no pill, so pill n stands for option n + 1, the same shift that
        // chooseFilter relies on.
        for (size_t i = 1; i < filterOptions_.size(); ++i) {
            PanelControl pill;
            pill.hidden = false;
            pill.text = filterOptions_[i].title();
            s.pills.push_back(std::move(pill));
        }
    }
    s.allButton.frame = {width - 58, top, 54, 22};
    s.allButton.enabled = list.options.size() != 1;
    s.allButton.on = list.filter == CandidateFilter::all();
    // Begins right below the "all" button and ends 2 above the canvas's bottom edge.
    s.filterScrollFrame = {width - 58, top + 23, 54, std::max(0.0, height - top - 25)};
    s.filterDocumentSize = {54, double(s.pills.size()) * 23};
    for (size_t i = 0; i < s.pills.size(); ++i) {
        s.pills[i].frame = {0, double(i) * 23, 54, 22};
        s.pills[i].on = filterOptions_[i + 1] == list.filter;
        // Scrolls to the active pill, for example 46 for the third one. With a filter that matches
        // no pill and is not "all", the offset stays unset.
        if (s.pills[i].on) s.filterScrollOffset = s.pills[i].frame.y;
    }
    if (list.filter == CandidateFilter::all()) s.filterScrollOffset = 0;
}

}  // namespace pinloom::panels

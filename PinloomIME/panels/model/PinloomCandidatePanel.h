// The candidate panel as a model: the one floating window of the process that shows a controller's
// candidates next to the caret. A presentation turns a snapshot and its `MacCandidateList` into every
// frame, text, tooltip and state of the window (header line, grid of cells, filter strip) and the
// window's place on screen; the Qt view draws exactly that. The panel never changes the list: every
// click, button, hold, menu choice and downward scroll becomes a `MacCandidateAction` for the handler
// that the presenting controller installed.
// Main thread only.
#pragma once

#include "PinloomIME/candidates/MacCandidateList.h"
#include "PinloomIME/panels/model/CandidateSlotItemView.h"
#include "PinloomIME/panels/model/PanelGeometry.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/Uuid.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pinloom::panels {

// A label or button of the panel, in canvas coordinates (y grows downwards).
struct PanelControl {
    bool hidden = true;
    Rect frame;
    std::string text;  // title or label text
    std::string symbol;  // system symbol name for image buttons
    std::optional<std::string> tooltip;
    std::string accessibilityLabel;
    bool enabled = true;
    bool on = false;  // toggle buttons
    Color textColor{ColorToken::label};
    Color background{ColorToken::clear};
    double alpha = 1;
    FontSpec font;
    bool operator==(const PanelControl&) const = default;
};

// Everything the window shows after a presentation.
struct CandidatePanelScene {
    bool visible = false;
    int level = WindowLevel::popUpMenu;
    Rect windowFrame;  // screen coordinates
    Size canvasSize;
    bool showsHorizontalScroller = false;
    // The part of the canvas scrolled into view, when the canvas is larger than the window.
    std::optional<Rect> scrollTarget;
    PanelControl reading, badge, pages, disclosure, previous, next, undoSegment, closeChoices, allButton;
    bool dividerHidden = true;
    Rect dividerFrame;
    bool filterScrollHidden = true;
    Rect filterScrollFrame;
    Size filterDocumentSize;
    std::vector<PanelControl> pills;  // in filterDocument coordinates
    std::optional<double> filterScrollOffset;  // scroll the pill column to this y
    double gridTop = 5;
    double pitch = 0;
    std::vector<double> rowHeights;
    bool operator==(const CandidatePanelScene&) const = default;
};

class PinloomCandidatePanel {
public:
    using ActionHandler = std::function<void(const MacCandidateAction&)>;
    // Whether a font family exists on this system.
    using FamilyLookup = std::function<bool(const std::string&)>;

    static constexpr const char* fontFamilyKey = "pinloom.mac.candidateFontFamily.v1";
    static constexpr double minimumWidth = 174;
    // A recessed button is its title's width plus this much bezel.
    static constexpr double buttonBezel = 12;

    // `defaults` holds the reading-preview switch and the candidate font family (none: both off).
    // Both are read once and again only after the suite's change notice, not on every key;
    // `measurer` and `screens` must outlive the panel.
    PinloomCandidatePanel(platform::MainLoop& loop, std::optional<platform::UserDefaults> defaults,
                          const TextMeasurer& measurer, const ScreenSource& screens, FamilyLookup familyExists = {},
                          bool hanFontAvailable = false);
    ~PinloomCandidatePanel();
    PinloomCandidatePanel(const PinloomCandidatePanel&) = delete;
    PinloomCandidatePanel& operator=(const PinloomCandidatePanel&) = delete;

    std::optional<platform::Uuid> presentingSessionID;
    ActionHandler onAction;

    // Shows `snapshot` with `list`. `mode`: absent for candidates, false when part of the composition
    // is selected, true when all of it is. `caretRect` is in screen coordinates (zero: unknown);
    // `screenFrame` is the usable frame to stay inside.
    void present(const CandidateBarSnapshot& snapshot, const MacCandidateList& list,
                 const std::set<std::string>& deletable, std::optional<bool> mode, const Rect& caretRect,
                 const Rect& screenFrame);
    void hide();

    // The visible frame of the screen holding `point`, else of the mouse's screen, else of the main
    // screen; (0, 0, 1440, 900) without screens.
    static Rect screenFrame(Point point, const ScreenLayout& screens);
    // The same, asking `source` for the mouse only when no screen holds `point`.
    static Rect screenFrame(Point point, const ScreenSource& source);
    Rect screenFrame(Point point) const { return screenFrame(point, screens_); }
    // Below the caret, above it when there is no room, beside the mouse without a caret; kept 8 pt
    // inside the screen frame, the lower-left margins winning on a screen too small.
    static Point panelOrigin(Size size, const Rect& caretRect, const Rect& screenFrame, Point mouse);
    // The user's candidate font, or none (no setting, or a family this system lacks).
    std::optional<FontSpec> candidateFont();

    // Buttons.
    void previousPage() { send(MacCandidateAction{MacCandidateAction::Page{-1}}); }
    void nextPage() { send(MacCandidateAction{MacCandidateAction::Page{+1}}); }
    void toggle() { send(MacCandidateAction{MacCandidateAction::Toggle{}}); }
    void undoSelectedSegment() { send(MacCandidateAction{MacCandidateAction::UndoSelectedSegment{}}); }
    void closeCandidateChoices() { send(MacCandidateAction{MacCandidateAction::CloseChoices{}}); }
    // -1 is the "全部" button, 0… the pills in order.
    void chooseFilter(int sender);
    // A mostly-vertical downward scroll over the content; true when it toggled the collapsed bar
    // open (the view then does not scroll).
    bool handleScrollDown();
    // The scroll view's rule: true when the wheel event is consumed.
    bool scrollWheel(double deltaX, double deltaY);

    const CandidatePanelScene& scene() const { return scene_; }
    const std::vector<std::unique_ptr<CandidateSlotItemView>>& cells() const { return cells_; }
    CandidateSlotItemView& cell(size_t index) { return *cells_.at(index); }
    const std::vector<CandidateItem>& shownItems() const { return shownItems_; }
    bool showingExpanded() const { return showingExpanded_; }
    Size expandedMinimumSize() const { return expandedMinimumSize_; }
    const std::vector<CandidateFilter>& filterOptions() const { return filterOptions_; }
    // How often the pills were rebuilt (only when the options change).
    int pillBuilds() const { return pillBuilds_; }
    const TextMeasurer& measurer() const { return measurer_; }

private:
    void send(const MacCandidateAction& action) {
        if (onAction) onAction(action);
    }
    void layoutFilterStrip(const MacCandidateList& list, double width, double top, double height);
    struct StoredSettings {
        bool fullPinyinPreview = false;
        std::optional<std::string> fontFamily;
    };
    // The settings as last read; read again when a change notice came since (every time when the
    // notice cannot be observed).
    const StoredSettings& storedSettings();

    platform::MainLoop& loop_;
    std::optional<platform::UserDefaults> defaults_;
    const TextMeasurer& measurer_;
    const ScreenSource& screens_;
    FamilyLookup familyExists_;
    bool hanFontAvailable_;
    std::vector<std::unique_ptr<CandidateSlotItemView>> cells_;
    std::vector<CandidateItem> shownItems_;
    std::vector<CandidateFilter> filterOptions_;
    int pillBuilds_ = 0;
    bool showingExpanded_ = false;
    Size expandedMinimumSize_;
    CandidatePanelScene scene_;
    std::optional<std::pair<std::string, std::optional<FontSpec>>> fontCache_;
    StoredSettings settings_;
    // Set by the notice's watcher thread, taken on the main thread before a read.
    std::shared_ptr<std::atomic<bool>> settingsChanged_ = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<platform::NotificationCenter::Observation> settingsObservation_;
    std::shared_ptr<PinloomCandidatePanel*> self_;
};

}  // namespace pinloom::panels

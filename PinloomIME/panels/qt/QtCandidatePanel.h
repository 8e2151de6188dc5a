// The candidate panel on screen: a frameless Qt window that never takes focus, floating above other
// windows, drawing what `PinloomCandidatePanel` computed (header line, cells, filter strip) and
// handing clicks, holds, Control-clicks and wheel events back to it. It is the runtime's
// `CandidatePanel`, so a host puts it in place with `RuntimeEnvironment::makeCandidatePanel`:
//   present(presentation)   shows a controller's bar or grid at `presentation.caretRect` (screen
//                           coordinates, y up from the bottom of the primary screen; zero: unknown);
//   hide()                  orders it out and forgets the presenting controller.
// Main (GUI) thread only.
#pragma once

#include "PinloomIME/controller/CandidatePanel.h"
#include "PinloomIME/panels/model/PinloomCandidatePanel.h"
#include "PinloomIME/panels/model/PinloomToastHUD.h"
#include "PinloomIME/panels/qt/QtPanelSupport.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace pinloom::panels::qt {

// The candidate window's background in a window of `size` with corners of `corner`: a rounded,
// nearly opaque fill under a 0.5 pt hairline, drawn over a clear window.
void strokePanelBackground(QPainter& painter, QSize size, double corner);

// The same pixels without stroking the outline or filling a tall path (which the raster engine
// spreads over its threads) on every paint. Square corners (no compositor): the window is put
// together from a tile drawn once, its corners, its edges' profile stretched along the edges and
// the fill written over the inside. Rounded corners do not come out the same to the last bit at
// every size that way, so the whole background of the last size is kept instead. A scaled or
// high-density painter, or a window smaller than the tile, strokes as above.
class PanelBackground {
public:
    void paint(QPainter& painter, QSize size, double corner);

private:
    QImage tile_;
    QImage whole_;
    double wholeCorner_ = -1;
};

// The laid-out labels of the last texts the cells drew, whichever cell drew them: typing moves the
// same candidates from cell to cell between keys. Bounded: past `capacity` the oldest goes.
class CellLabelLayouts {
public:
    static constexpr size_t capacity = 128;
    // The layout of `text` wrapped to `width`, laid out now unless it is kept; valid until the next call.
    const QTextLayout& layout(const AttributedText& text, double width);

private:
    struct Entry {
        AttributedText text;
        double width;
        std::unique_ptr<QTextLayout> layout;
    };
    std::vector<Entry> entries_;
    size_t next_ = 0;
};

// One candidate cell.
class CandidateCellWidget final : public QWidget {
public:
    CandidateCellWidget(CandidateSlotItemView& model, const TextMeasurer& measurer, CellLabelLayouts& layouts,
                        QWidget* parent);
    CandidateSlotItemView& model() { return model_; }
    // Asks for a paint only when what the cell draws changed since its last paint.
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent*) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void popUp(const CandidateContextMenu& menu, const QPoint& at);

    // What a paint drew: the cell's text, its colour and size, and the laid-out label.
    struct Drawn {
        AttributedText text;
        Color background;
        QSize size;
        Rect label;
        bool operator==(const Drawn&) const = default;
    };
    Drawn drawing();

    CandidateSlotItemView& model_;
    const TextMeasurer& measurer_;
    CellLabelLayouts& layouts_;
    std::optional<Drawn> drawn_;
};

// A filter pill drawn by hand.
class CandidateFilterButton final : public QAbstractButton {
public:
    explicit CandidateFilterButton(QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
};

class CandidatePanelWindow final : public QWidget {
public:
    explicit CandidatePanelWindow(PinloomCandidatePanel& model);
    // Brings every widget in line with the model's scene.
    void render();

    QScrollArea* contentScroll() const { return contentScroll_; }
    QWidget* canvas() const { return canvas_; }
    QLabel* reading() const { return reading_; }
    QLabel* badge() const { return badge_; }
    QLabel* pages() const { return pages_; }
    QToolButton* disclosure() const { return disclosure_; }
    QToolButton* previous() const { return previous_; }
    QToolButton* next() const { return next_; }
    QToolButton* undoSegment() const { return undoSegment_; }
    QToolButton* closeChoices() const { return closeChoices_; }
    CandidateFilterButton* allButton() const { return allButton_; }
    const std::vector<CandidateCellWidget*>& cells() const { return cells_; }
    const std::vector<CandidateFilterButton*>& pills() const { return pills_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PinloomCandidatePanel& model_;
    // The corners: whether the window system composites is asked when the window shows, not per paint.
    double corner_ = 0;
    PanelBackground background_;
    CellLabelLayouts labelLayouts_;
    QScrollArea* contentScroll_;
    QWidget* canvas_;
    QLabel *reading_, *badge_, *pages_;
    QFrame* divider_;
    QToolButton *disclosure_, *previous_, *next_, *undoSegment_, *closeChoices_;
    CandidateFilterButton* allButton_;
    QScrollArea* filterScroll_;
    QWidget* filterDocument_;
    std::vector<CandidateCellWidget*> cells_;
    std::vector<CandidateFilterButton*> pills_;
    int pillBuilds_ = 0;
};

class QtCandidatePanel final : public CandidatePanel {
public:
    // `defaults`: where the reading-preview switch and the candidate font live (none: both off).
    // `measurer` and `screens` must outlive the panel.
    QtCandidatePanel(platform::MainLoop& loop, std::optional<platform::UserDefaults> defaults,
                     const TextMeasurer& measurer, const ScreenSource& screens);
    ~QtCandidatePanel() override;

    void present(CandidatePresentation presentation) override;
    void hide() override;
    std::optional<platform::Uuid> presentingSessionID() const override { return model_->presentingSessionID; }

    // What the toast reads of this window.
    CandidateWindowState windowState() const;
    // A weak reading of the window state for a toast that must not keep the panel alive.
    std::function<std::optional<CandidateWindowState>()> windowStateSource() const;

    PinloomCandidatePanel& model() { return *model_; }
    CandidatePanelWindow& window() { return *window_; }

private:
    std::unique_ptr<PinloomCandidatePanel> model_;
    std::unique_ptr<CandidatePanelWindow> window_;
    std::shared_ptr<QtCandidatePanel*> self_;
};

}  // namespace pinloom::panels::qt

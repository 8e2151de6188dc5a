/*
 * Mirrors the candidate model's scene in Qt widgets and sends input back to the model. A
 * presentation sets the session and action, lets the model compute its scene, then has the window
 * copy frames, texts, colours and visibility onto widgets it keeps between renders. Cells are
 * bound to model cells by index and share one cache of laid-out labels; they repaint themselves
 * when their drawing differs from the last paint. Mouse, wheel, menu and accessibility events go
 * to the model, which decides what they mean. The model must outlive the window, since window and
 * cells hold references into it.
 */
#include "PinloomIME/panels/qt/QtCandidatePanel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QContextMenuEvent>
#include <QFrame>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>

#include <cmath>
#include <map>

namespace pinloom::panels::qt {

namespace {

// Rounds position and size separately, halves away from zero: x 10.4 with width 20.4 becomes 10
// and 20, while x 10.5 becomes 11.
QRect toQRect(const Rect& r) {
    return QRect(int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)), int(std::lround(r.height)));
}

// The content scroll view: a mostly-vertical downward wheel over the collapsed bar expands it
// instead of scrolling.
class CandidateScrollView final : public QScrollArea {
public:
    CandidateScrollView(PinloomCandidatePanel& model, QWidget* parent) : QScrollArea(parent), model_(model) {}

protected:
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        // The model gets the first say. When it takes the wheel, accepting the event keeps it from
        // travelling on to the parent; otherwise the usual scrolling runs.
        if (model_.scrollWheel(delta.x(), delta.y())) {
            event->accept();
            return;
        }
        QScrollArea::wheelEvent(event);
    }

private:
    PinloomCandidatePanel& model_;
};

// A chevron drawn as two strokes, so no icon theme is needed; each is drawn once.
const QIcon& chevronIcon(const std::string& symbol) {
    // Map nodes stay in place as others are added, so a returned reference remains valid. The
    // stroke colour is fixed when a symbol is first drawn.
    static std::map<std::string, QIcon> drawn;
    if (const auto found = drawn.find(symbol); found != drawn.end()) return found->second;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(paletteColor({ColorToken::secondaryLabel}), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygonF points;
    // Points are in the 16 by 16 pixmap with y downwards. A symbol other than left, right or up
    // gets the downward chevron.
    if (symbol == "chevron.left") points << QPointF(10, 3) << QPointF(5, 8) << QPointF(10, 13);
    else if (symbol == "chevron.right") points << QPointF(6, 3) << QPointF(11, 8) << QPointF(6, 13);
    else if (symbol == "chevron.up") points << QPointF(3, 10) << QPointF(8, 5) << QPointF(13, 10);
    else points << QPointF(3, 6) << QPointF(8, 11) << QPointF(13, 6);
    painter.drawPolyline(points);
    // Painting ends before the icon takes its copy, so the copy holds the finished strokes.
    painter.end();
    return drawn.emplace(symbol, QIcon(pixmap)).first->second;
}

// Qt polishes a widget again on every style sheet it is given, even the same one.
void setStyleSheetIfChanged(QWidget& widget, const QString& sheet) {
    if (widget.styleSheet() != sheet) widget.setStyleSheet(sheet);
}

void applyControl(QWidget& widget, const PanelControl& control) {
    widget.setVisible(!control.hidden);
    // A hidden control keeps its previous frame, tooltip and name; they are brought up to date
    // when it is next shown.
    if (control.hidden) return;
    widget.setGeometry(toQRect(control.frame));
    widget.setEnabled(control.enabled);
    widget.setToolTip(control.tooltip ? toQString(*control.tooltip) : QString());
    widget.setAccessibleName(toQString(control.accessibilityLabel));
}

}  // namespace

namespace {

// A cell as assistive technology sees it: a button whose press chooses the candidate, with the
// cell's own actions (expanding a folded candidate, deleting a personal word) under their names.
class CandidateCellAccessible final : public QAccessibleWidget {
public:
    explicit CandidateCellAccessible(CandidateCellWidget* cell) : QAccessibleWidget(cell, QAccessible::Button) {}

    QStringList actionNames() const override {
        // Built from the model at each call, so the list follows the candidate the cell currently
        // holds.
        QStringList names{pressAction()};
        for (const auto& name : cell().model().customActionNames) names << toQString(name);
        return names;
    }
    void doAction(const QString& name) override {
        auto& model = cell().model();
        if (name == pressAction()) {
            model.accessibilityPerformPress();
        } else if (actionNames().contains(name)) {
            // A custom name is accepted only while the cell lists it, so a name remembered from an
            // earlier candidate that is no longer listed does nothing. Folding is checked before
            // deletion.
            if (model.foldedCandidate) model.performExpand(*model.foldedCandidate);
            else if (model.deletableItem) model.performDelete(*model.deletableItem);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The cast holds because the constructor accepts nothing but a CandidateCellWidget.
    CandidateCellWidget& cell() const { return *static_cast<CandidateCellWidget*>(widget()); }
};

// The cell class has no Q_OBJECT, so Qt knows it under its base's class name; the dynamic_cast
// identifies it instead of the key. Returning null lets Qt go on to its other factories.
QAccessibleInterface* candidateCellAccessible(const QString&, QObject* object) {
    if (auto* cell = dynamic_cast<CandidateCellWidget*>(object)) return new CandidateCellAccessible(cell);
    return nullptr;
}

}  // namespace

// A hit needs equal text and exactly the same width, since wrapping depends on both. Slots are
// reused in order of insertion, and a hit does not renew an entry: with 128 kept, the 129th
// distinct label replaces slot 0, the 130th slot 1.
const QTextLayout& CellLabelLayouts::layout(const AttributedText& text, double width) {
    for (const auto& entry : entries_)
        if (entry.width == width && entry.text == text) return *entry.layout;
    // The layout sits behind a pointer because QTextLayout cannot be copied or moved, while
    // entries must move when the vector grows or a slot is replaced.
    Entry fresh{text, width, std::make_unique<QTextLayout>()};
    layoutText(*fresh.layout, text, width);
    if (entries_.size() < capacity) return *entries_.emplace_back(std::move(fresh)).layout;
    Entry& replaced = entries_[next_];
    next_ = (next_ + 1) % capacity;
    replaced = std::move(fresh);
    return *replaced.layout;
}

CandidateCellWidget::CandidateCellWidget(CandidateSlotItemView& model, const TextMeasurer& measurer,
                                         CellLabelLayouts& layouts, QWidget* parent)
    : QWidget(parent), model_(model), measurer_(measurer), layouts_(layouts) {
    // Without tracking, move events arrive only while a button is held, so mouseMoveEvent can
    // treat each one as a drag.
    setMouseTracking(false);
    // The static initialiser registers the factory once for the process, however many cells are
    // made.
    static const bool installed = (QAccessible::installFactory(candidateCellAccessible), true);
    (void)installed;
}

// Everything a paint depends on must be in this snapshot; a property left out could change without
// refresh noticing.
CandidateCellWidget::Drawn CandidateCellWidget::drawing() {
    return {model_.text, model_.background, size(), model_.labelFrame(measurer_)};
}

void CandidateCellWidget::refresh() {
    // Before the first paint there is no snapshot, so a paint is requested. A cell that merely
    // moves, with equal text, colour, size and label frame, is left alone.
    if (drawn_ && *drawn_ == drawing()) return;
    update();
}

void CandidateCellWidget::paintEvent(QPaintEvent*) {
    // Taken at paint time rather than in refresh, so the next comparison is with what was really
    // painted, even if the model changed between request and paint.
    drawn_ = drawing();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor background = paletteColor(drawn_->background);
    if (background.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), CandidateSlotItemView::cornerRadius, CandidateSlotItemView::cornerRadius);
        painter.fillPath(path, background);
    }
    const Rect& label = drawn_->label;
    // The reference from the shared cache is used at once, before another cell's call can replace
    // its entry.
    layouts_.layout(drawn_->text, label.width).draw(&painter, QPointF(label.x, label.y));
}

void CandidateCellWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The model reads Control-click as the context-menu click (Ctrl on this keyboard).
    const bool control = event->modifiers() & Qt::ControlModifier;
    // A returned menu means the press opens it here; without one, the model has already taken the
    // press and nothing more is done.
    if (const auto menu = model_.mouseDown(control)) popUp(*menu, event->globalPosition().toPoint());
}

void CandidateCellWidget::contextMenuEvent(QContextMenuEvent* event) {
    // The secondary button opens the same menu; a cell without a personal word has none.
    if (const auto menu = model_.contextMenu()) popUp(*menu, event->globalPos());
    // Accepted even when no menu opened, so the event does not climb to the parent widgets.
    event->accept();
}

void CandidateCellWidget::popUp(const CandidateContextMenu& menu, const QPoint& at) {
    QMenu popup(this);
    QAction* item = popup.addAction(toQString(menu.title));
    // exec runs a nested event loop until the menu closes. Dismissing it returns null, which
    // differs from the item, so nothing is deleted. The menu data belongs to the caller's local
    // variable and so survives whatever the model does meanwhile.
    if (popup.exec(at) == item) model_.deleteFromMenu(menu.item);
}

void CandidateCellWidget::mouseMoveEvent(QMouseEvent* event) {
    // Qt keeps sending moves to the pressed cell after the pointer leaves it, so the model is told
    // false outside the cell and true again on return.
    model_.mouseDragged(rect().contains(event->position().toPoint()));
}

void CandidateCellWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    model_.mouseUp(event->modifiers() & Qt::ControlModifier);
}

// Qt also sends this to visible cells when the whole window hides, so the model hears of it in
// both cases.
void CandidateCellWidget::hideEvent(QHideEvent*) { model_.removedFromWindow(); }

CandidateFilterButton::CandidateFilterButton(QWidget* parent) : QAbstractButton(parent) {
    // A checkable button flips itself on a click, before its clicked signal; render later sets the
    // state the model wants.
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
}

void CandidateFilterButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    // A pill is filled when chosen or while pressed. Being chosen decides the colours, so pressing
    // a chosen pill keeps its selected look.
    if (on || isDown()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
        painter.fillPath(path,
                         paletteColor({on ? ColorToken::selectedContentBackground : ColorToken::quaternaryLabel}));
    }
    painter.setFont(PanelFonts::font({std::nullopt, 12, on ? FontWeight::semibold : FontWeight::regular}));
    painter.setPen(paletteColor({on ? ColorToken::alternateSelectedControlText : ColorToken::label}));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// Builds the widgets that live as long as the window and leaves it hidden until a visible scene is
// rendered. The scroll view owns the canvas, and the canvas owns the header widgets, cells and
// filter strip, so they scroll together and are deleted with it.
CandidatePanelWindow::CandidatePanelWindow(PinloomCandidatePanel& model) : model_(model) {
    makeFloatingPanel(*this, false);
    contentScroll_ = new CandidateScrollView(model_, this);
    contentScroll_->setFrameShape(QFrame::NoFrame);
    contentScroll_->setStyleSheet("background: transparent;");
    contentScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    canvas_ = new QWidget;
    contentScroll_->setWidget(canvas_);
    // The canvas keeps the size render gives it from the scene; a resizable one would be stretched
    // to the viewport.
    contentScroll_->setWidgetResizable(false);

    auto label = [&](const PanelControl& control, Qt::Alignment alignment) {
        auto* l = new QLabel(canvas_);
        // The font is taken from the scene once, here; render updates text and colours but not
        // fonts.
        l->setFont(PanelFonts::font(control.font));
        l->setAlignment(alignment | Qt::AlignVCenter);
        return l;
    };
    const auto& scene = model_.scene();
    reading_ = label(scene.reading, Qt::AlignLeft);
    badge_ = label(scene.badge, Qt::AlignHCenter);
    pages_ = label(scene.pages, Qt::AlignHCenter);
    divider_ = new QFrame(canvas_);
    divider_->setFrameShape(QFrame::HLine);
    divider_->setStyleSheet("color: rgba(0,0,0,51);");
    auto button = [&](auto action) {
        auto* b = new QToolButton(canvas_);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        // The button is also the connection's context object, so the handler is dropped when the
        // button is destroyed.
        QObject::connect(b, &QToolButton::clicked, b, action);
        return b;
    };
    previous_ = button([this] { model_.previousPage(); });
    next_ = button([this] { model_.nextPage(); });
    disclosure_ = button([this] { model_.toggle(); });
    undoSegment_ = button([this] { model_.undoSelectedSegment(); });
    closeChoices_ = button([this] { model_.closeCandidateChoices(); });
    for (auto* b : {undoSegment_, closeChoices_}) {
        // Unlike the chevrons these carry text and keep a visible frame. Both take the undo
        // button's font.
        b->setAutoRaise(false);
        b->setFont(PanelFonts::font(scene.undoSegment.font));
    }
    allButton_ = new CandidateFilterButton(canvas_);
    allButton_->setText("全部");
    // Passes -1, which lies outside the pills' own indices, as those start at 0.
    QObject::connect(allButton_, &QAbstractButton::clicked, allButton_, [this] { model_.chooseFilter(-1); });
    filterScroll_ = new QScrollArea(canvas_);
    filterScroll_->setFrameShape(QFrame::NoFrame);
    filterScroll_->setStyleSheet("background: transparent;");
    filterScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filterDocument_ = new QWidget;
    filterScroll_->setWidget(filterDocument_);
    hide();
}

namespace {

const QColor panelFill(246, 246, 248, 245);

}  // namespace

void strokePanelBackground(QPainter& painter, QSize size, double corner) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset is half the 0.5 pen width, so the hairline's outer edge lands exactly on the
    // window's edge: 0.25 minus 0.25 is 0. Without it the outer half of the line would be cut off.
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.25, 0.25, -0.25, -0.25), corner, corner);
    painter.fillPath(path, panelFill);
    painter.setPen(QPen(paletteColor({ColorToken::separator}), 0.5));
    painter.drawPath(path);
    painter.restore();
}

void PanelBackground::paint(QPainter& painter, QSize size, double corner) {
    // The tile's corners hold the hairline where it turns; its middle row and column are the edges'
    // profile, the same at every point along an edge.
    constexpr int margin = 2, side = 2 * margin + 1;
    const QPaintDevice* device = painter.device();
    // The cached images hold one pixel per unit, so they fit only an unscaled, untranslated
    // painter at ratio 1. Below 5 by 5 the tile's corners and middle would not fit side by side.
    if (!painter.transform().isIdentity() || (device && device->devicePixelRatio() != 1) || size.width() < side ||
        size.height() < side) {
        strokePanelBackground(painter, size, corner);
        return;
    }
    if (corner > 0) {
        // The initial corner of -1 matches no rounded corner, so the first call draws. Later
        // paints reuse the image until the size or corner changes.
        if (whole_.size() != size || wholeCorner_ != corner) {
            whole_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
            whole_.fill(Qt::transparent);
            QPainter wholePainter(&whole_);
            strokePanelBackground(wholePainter, size, corner);
            wholeCorner_ = corner;
        }
        painter.drawImage(QPoint(0, 0), whole_);
        return;
    }
    // The tile does not depend on the window's size, so one drawing serves every later
    // square-cornered paint.
    if (tile_.isNull()) {
        tile_ = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        tile_.fill(Qt::transparent);
        QPainter tilePainter(&tile_);
        strokePanelBackground(tilePainter, tile_.size(), 0);
    }
    const int m = margin;
    // The tile's columns start at 0, 2 and 3 with lengths 2, 1 and 2. For a window 100 wide they
    // go to 0, 2 and 98 with widths 2, 96 and 2, so the single middle column is stretched over 96
    // pixels and the corners keep their size. Rows work the same way.
    const int from[3] = {0, m, m + 1}, fromLength[3] = {m, 1, m};
    const int toX[3] = {0, m, size.width() - m}, toWidth[3] = {m, size.width() - 2 * m, m};
    const int toY[3] = {0, m, size.height() - m}, toHeight[3] = {m, size.height() - 2 * m, m};
    painter.save();
    // Smoothing would mix neighbouring pixels while stretching; with both hints off the edge
    // profile is repeated exactly.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            const QRect target(toX[column], toY[row], toWidth[column], toHeight[row]);
            if (row == 1 && column == 1) {
                // The inside is the fill alone; the window is clear under it, so it is written, not blended.
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                // Source mode keeps the fill's own alpha. Source-over is restored afterwards
                // because the remaining edges are drawn in the same loop.
                painter.fillRect(target, panelFill);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                continue;
            }
            painter.drawImage(target, tile_, QRect(from[column], from[row], fromLength[column], fromLength[row]));
        }
    painter.restore();
}

void CandidatePanelWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    background_.paint(painter, size(), corner_);
}

// Call this after the model has updated its scene. Sizes are set before whatever depends on them:
// the canvas before scrolling to a target, a cell's geometry before its refresh.
void CandidatePanelWindow::render() {
    const CandidatePanelScene& s = model_.scene();
    // An invisible scene just hides the window; the widgets keep their old contents until the next
    // visible render.
    if (!s.visible) {
        hide();
        return;
    }
    if (!isVisible()) corner_ = panelCornerRadius(10);
    setGeometry(toQtScreen(s.windowFrame));
    contentScroll_->setGeometry(0, 0, int(std::lround(s.windowFrame.width)), int(std::lround(s.windowFrame.height)));
    const Qt::ScrollBarPolicy horizontal = s.showsHorizontalScroller ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    if (contentScroll_->horizontalScrollBarPolicy() != horizontal)
        contentScroll_->setHorizontalScrollBarPolicy(horizontal);
    canvas_->resize(int(std::lround(s.canvasSize.width)), int(std::lround(s.canvasSize.height)));

    applyControl(*reading_, s.reading);
    // Shortens the middle so both ends of the reading stay readable. The width is truncated to a
    // whole pixel, so the text is not fitted to more than the frame allows.
    reading_->setText(
        reading_->fontMetrics().elidedText(toQString(s.reading.text), Qt::ElideMiddle, int(s.reading.frame.width)));
    // The label's name says what the line is ("全拼"); a screen reader reads the reading itself, whole,
    // from its description.
    reading_->setAccessibleDescription(toQString(s.reading.text));
    // The reading dims (its alpha) while all of the composition is selected.
    Color readingColor = s.reading.textColor;
    // Style sheets have no separate opacity here, so the two alphas are multiplied into one: 0.8
    // dimmed by 0.5 gives 0.4. HexArgb puts that alpha ahead of the colour, as Qt style sheets
    // expect.
    readingColor.alpha *= s.reading.alpha;
    setStyleSheetIfChanged(*reading_, QString("color: %1;").arg(paletteColor(readingColor).name(QColor::HexArgb)));
    applyControl(*badge_, s.badge);
    badge_->setText(toQString(s.badge.text));
    setStyleSheetIfChanged(*badge_, QString("color: %1; background: %2; border-radius: 5px;")
                                        .arg(paletteColor(s.badge.textColor).name(QColor::HexArgb),
                                             paletteColor(s.badge.background).name(QColor::HexArgb)));
    applyControl(*pages_, s.pages);
    pages_->setText(toQString(s.pages.text));
    divider_->setVisible(!s.dividerHidden);
    divider_->setGeometry(QRect(int(s.dividerFrame.x), int(s.dividerFrame.y), int(s.dividerFrame.width), 1));
    for (auto [widget, control] :
         {std::pair{previous_, &s.previous}, std::pair{next_, &s.next}, std::pair{disclosure_, &s.disclosure}}) {
        applyControl(*widget, *control);
        // A button paints again for every icon it is given, even the same one.
        if (!control->hidden) {
            const QIcon& icon = chevronIcon(control->symbol);
            // This comparison works because chevronIcon hands out the same cached icon for a
            // symbol, and copies of an icon share its cache key.
            if (widget->icon().cacheKey() != icon.cacheKey()) widget->setIcon(icon);
        }
    }
    applyControl(*undoSegment_, s.undoSegment);
    undoSegment_->setText(toQString(s.undoSegment.text));
    applyControl(*closeChoices_, s.closeChoices);
    closeChoices_->setText(toQString(s.closeChoices.text));

    // Cells: one widget per model cell, created as the model creates them.
    const auto& cells = model_.cells();
    // Widgets are only added, and widget i keeps a reference to model cell i for life. The model
    // must therefore not shrink, reorder or replace its cells; unused ones are hidden instead.
    while (cells_.size() < cells.size()) {
        auto* cell = new CandidateCellWidget(*cells[cells_.size()], model_.measurer(), labelLayouts_, canvas_);
        cells_.push_back(cell);
    }
    for (size_t i = 0; i < cells_.size(); ++i) {
        const auto& cell = *cells[i];
        cells_[i]->setVisible(!cell.hidden());
        if (cell.hidden()) continue;
        cells_[i]->setGeometry(toQRect(cell.frame));
        cells_[i]->setToolTip(toQString(cell.tooltip));
        cells_[i]->setAccessibleName(toQString(cell.accessibilityLabel));
        cells_[i]->setAccessibleDescription(cell.accessibilityHelp ? toQString(*cell.accessibilityHelp) : QString());
        // Must follow setGeometry, because the snapshot it compares includes the widget's size.
        cells_[i]->refresh();
    }

    // The filter strip; pills are rebuilt only when the model rebuilt them.
    applyControl(*allButton_, s.allButton);
    // Overrides the toggle a click made by itself, so clicking the filter already chosen leaves it
    // checked after the render.
    allButton_->setChecked(s.allButton.on);
    filterScroll_->setVisible(!s.filterScrollHidden);
    if (!s.filterScrollHidden) {
        filterScroll_->setGeometry(toQRect(s.filterScrollFrame));
        filterDocument_->resize(int(s.filterDocumentSize.width), int(s.filterDocumentSize.height));
        // The build number is compared only while the strip is shown. Rebuilds that happened while
        // it was hidden are caught up in one go at the next showing.
        if (pillBuilds_ != model_.pillBuilds()) {
            pillBuilds_ = model_.pillBuilds();
            for (auto* pill : pills_) delete pill;
            pills_.clear();
            for (size_t i = 0; i < s.pills.size(); ++i) {
                auto* pill = new CandidateFilterButton(filterDocument_);
                pill->setText(toQString(s.pills[i].text));
                // The index is captured by value and stays right because pills are recreated as a
                // set whenever the model's build number changes.
                QObject::connect(pill, &QAbstractButton::clicked, pill, [this, i] { model_.chooseFilter(int(i)); });
                // A child added to a parent that is already visible stays hidden until it is shown
                // explicitly.
                pill->show();
                pills_.push_back(pill);
            }
        }
        // Frames and checked states are refreshed on each render of the strip, even when the pills
        // are kept. Both lengths bound the loop.
        for (size_t i = 0; i < pills_.size() && i < s.pills.size(); ++i) {
            pills_[i]->setGeometry(toQRect(s.pills[i].frame));
            pills_[i]->setChecked(s.pills[i].on);
        }
        // Set only when the scene gives an offset; otherwise the strip stays where the user
        // scrolled it.
        if (s.filterScrollOffset) filterScroll_->verticalScrollBar()->setValue(int(*s.filterScrollOffset));
    }
    if (s.scrollTarget) {
        const QRect target = toQRect(*s.scrollTarget);
        // Centre plus half the size as margin asks for the whole target: one at x 100 and 40 wide
        // has centre 119 and margin 20, covering 99 to 139.
        contentScroll_->ensureVisible(target.center().x(), target.center().y(), target.width() / 2,
                                      target.height() / 2);
    }
    // Every widget asks for its own paint when what it draws changes: the rest of the window stays.
    orderFront(*this, s.level);
}

// Members are built in declaration order: the window needs a finished model, and on destruction it
// goes before the model it refers to. Whether the Han font is loaded is read once here, so loading
// must come first.
QtCandidatePanel::QtCandidatePanel(platform::MainLoop& loop, std::optional<platform::UserDefaults> defaults,
                                   const TextMeasurer& measurer, const ScreenSource& screens)
    : model_(std::make_unique<PinloomCandidatePanel>(loop, std::move(defaults), measurer, screens,
                                                     &PanelFonts::familyExists, PanelFonts::candidateHanFontLoaded())),
      window_(std::make_unique<CandidatePanelWindow>(*model_)),
      self_(std::make_shared<QtCandidatePanel*>(this)) {}

// Runs before the members are destroyed, so a window-state reader called during teardown finds
// null rather than a half-destroyed panel.
QtCandidatePanel::~QtCandidatePanel() { *self_ = nullptr; }

void QtCandidatePanel::present(CandidatePresentation presentation) {
    model_->presentingSessionID = presentation.sessionID;
    model_->onAction = presentation.onAction;
    // Empty for any other mode; false means part of the composition is selected, true all of it.
    std::optional<bool> mode;
    if (presentation.mode == CandidatePresentationMode::partSelected) mode = false;
    if (presentation.mode == CandidatePresentationMode::allSelected) mode = true;
    const auto& c = presentation.caretRect;
    const auto& f = presentation.screenFrame;
    model_->present(presentation.shownSnapshot(), presentation.list, presentation.deletableIDs, mode,
                    {c.x, c.y, c.width, c.height}, {f.x, f.y, f.width, f.height});
    window_->render();
}

void QtCandidatePanel::hide() {
    model_->hide();
    window_->render();
}

CandidateWindowState QtCandidatePanel::windowState() const {
    // Both must agree: a visible scene whose window is not showing counts as hidden. Level and
    // frame are reported either way.
    return {model_->scene().visible && window_->isVisible(), model_->scene().level, model_->scene().windowFrame};
}

std::function<std::optional<CandidateWindowState>()> QtCandidatePanel::windowStateSource() const {
    // The callback holds a weak pointer to a shared slot containing the panel's address. It
    // returns none when the slot is gone or has been cleared by the destructor, so it can outlive
    // the panel.
    return [weak = std::weak_ptr<QtCandidatePanel*>(self_)]() -> std::optional<CandidateWindowState> {
        const auto owner = weak.lock();
        if (!owner || !*owner) return std::nullopt;
        return (*owner)->windowState();
    };
}

}  // namespace pinloom::panels::qt

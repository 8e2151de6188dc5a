/*
 * Flows the layout's items into rows and places them. `flow` takes the margins off the width,
 * measures the items that aren't empty and passes them to the static `layout`, which works on
 * plain sizes and touches no widget. The size hint, the height for a width and the placing each
 * run `flow` anew, so the height reported for a width matches the rows later placed in it.
 */
#include "PinloomVoice/views/WordRows.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pinloom {

WordRows::Geometry WordRows::layout(std::optional<double> proposedWidth, size_t count, const Measure& measure) {
    const double maxWidth = proposedWidth.value_or(unspecifiedWidth);
    double x = 0, y = 0, rowHeight = 0;
    Geometry geometry;
    geometry.points.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Each chip is offered the whole row width, not the room left in the row, so its size
        // stays right when it wraps.
        const Size size = measure(i, maxWidth);
        // The first chip of a row never wraps, so a chip wider than the row still gets one.
        if (x > 0 && x + size.width > maxWidth) {
            y += rowHeight + verticalGap;
            rowHeight = 0;
            x = 0;
        }
        geometry.points.push_back({x, y});
        // The gap is added ahead of the next chip: at width 100, chips of 40 and 40 leave x at 84,
        // where a third of 16 just fits and one of 20 starts a new row.
        x += size.width + horizontalGap;
        rowHeight = std::max(rowHeight, size.height);
    }
    // The last row is added here because only a wrap adds its height to `y`; with no chips the
    // height is 0.
    geometry.size = {maxWidth, y + rowHeight};
    return geometry;
}

WordRows::Geometry WordRows::layout(std::optional<double> proposedWidth, const std::vector<Size>& sizes) {
    return layout(proposedWidth, sizes.size(), [&](size_t index, double) { return sizes[index]; });
}

WordRows::WordRows(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

// The layout owns its items, and QLayout's own destructor doesn't delete them.
WordRows::~WordRows() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void WordRows::addItem(QLayoutItem* item) { items_.append(item); }

// Qt walks a layout by rising index until it gets null, so an index past the end must not assert.
QLayoutItem* WordRows::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* WordRows::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int WordRows::count() const { return int(items_.size()); }

WordRows::Geometry WordRows::flow(std::optional<int> width, std::vector<QSize>* sizes) const {
    const QMargins margins = contentsMargins();
    std::optional<double> inner;
    // Margins wider than the width give 0, not a negative width; every chip then gets width 0 and
    // a row of its own.
    if (width) inner = std::max(0, *width - margins.left() - margins.right());
    // Hidden chips take no room.
    std::vector<QLayoutItem*> shown;
    // Points and sizes are numbered by shown chips, not by position in `items_`.
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) shown.push_back(item);
    if (sizes) sizes->assign(shown.size(), QSize());
    return layout(inner, shown.size(), [&](size_t index, double maxWidth) {
        // A chip offered less than its natural width takes the offered width, as text does.
        QLayoutItem* item = shown[index];
        const QSize natural = item->sizeHint();
        const int w = std::min(natural.width(), int(std::floor(maxWidth)));
        // The height is asked for the narrowed width, since wrapped text grows taller.
        const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : natural.height();
        if (sizes) (*sizes)[index] = QSize(w, h);
        return Size{double(w), double(h)};
    });
}

QSize WordRows::sizeHint() const {
    const QMargins margins = contentsMargins();
    const Geometry geometry = flow(std::nullopt);
    return QSize(int(std::ceil(geometry.size.width)) + margins.left() + margins.right(),
                 int(std::ceil(geometry.size.height)) + margins.top() + margins.bottom());
}

// Only the margins, so a chip's width never keeps the parent from shrinking.
QSize WordRows::minimumSize() const {
    const QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int WordRows::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    return int(std::ceil(flow(width).size.height)) + margins.top() + margins.bottom();
}

void WordRows::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    std::vector<QSize> sizes;
    const Geometry geometry = flow(rect.width(), &sizes);
    const QMargins margins = contentsMargins();
    size_t index = 0;
    // Skips by the same test as `flow`, which keeps `index` paired with the right point and size.
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const Point& point = geometry.points[index];
        item->setGeometry(QRect(
            QPoint(rect.x() + margins.left() + int(point.x), rect.y() + margins.top() + int(point.y)), sizes[index]));
        ++index;
    }
}

}  // namespace pinloom

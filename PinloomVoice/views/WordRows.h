// The flow layout of the review editor's word chips: chips at their natural size from left to right,
// 2 points apart, and a new row 3 points below the tallest chip of the row whenever a chip that is not
// the first of its row would pass the available width (320 points when no width is offered), like the
// words of a paragraph. `layout` is the pure computation; the Qt layout runs it for its size and again
// for placing, with nothing cached between. Main thread only (as every Qt layout).
#pragma once

#include <QLayout>
#include <QList>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace pinloom {

class WordRows final : public QLayout {
public:
    static constexpr double horizontalGap = 2;
    static constexpr double verticalGap = 3;
    static constexpr double unspecifiedWidth = 320;

    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    // The top-left corner of every chip, in chip order and relative to the layout's origin, and the
    // size of the whole: the available width by the height of all rows.
    struct Geometry {
        std::vector<Point> points;
        Size size;
        bool operator==(const Geometry&) const = default;
    };
    // The size of chip `index` when offered `maxWidth` (and any height).
    using Measure = std::function<Size(size_t index, double maxWidth)>;

    // Flows `count` chips into the proposed width, or into 320 points without one. A chip wider than
    // the width sits alone on its row, starting at 0.
    static Geometry layout(std::optional<double> proposedWidth, size_t count, const Measure& measure);
    // The same over chips of fixed sizes.
    static Geometry layout(std::optional<double> proposedWidth, const std::vector<Size>& sizes);

    explicit WordRows(QWidget* parent = nullptr);
    ~WordRows() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    // The size for no offered width: 320 points wide.
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    // Places every chip at its natural size (no wider than the rectangle) with its top-left corner on
    // its point; chips of a row share their top edge.
    void setGeometry(const QRect& rect) override;

private:
    // Runs the computation for a width (none: unspecified) inside the margins; `sizes` receives the
    // measured chip sizes.
    Geometry flow(std::optional<int> width, std::vector<QSize>* sizes = nullptr) const;

    QList<QLayoutItem*> items_;
};

}  // namespace pinloom

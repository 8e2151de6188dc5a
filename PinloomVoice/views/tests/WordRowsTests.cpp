// The word-chip flow: the pure layout over a table of chip sizes and widths, and the Qt layout that
// sizes and places real widgets with the same computation.
#include "PinloomVoice/views/WordRows.h"

#include "PinloomVoice/views/tests/ViewTestSupport.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace pinloom {
namespace {

using Point = WordRows::Point;
using Size = WordRows::Size;

// One table row: a missing width and a width of zero are different cases, so the width is
// optional. There is one expected point per chip.
struct FlowCase {
    const char* name;
    std::optional<double> width;
    std::vector<Size> chips;
    std::vector<Point> points;
    Size size;
};

TEST(WordRows, flowsChipsIntoRows) {
    // The expected numbers follow from a gap of 2 between chips and 3 between rows. Two chips need
    // 100 + 2 + 100 = 202, so they share a row at 202 and split at 201, and two rows are 20 + 3 +
    // 20 = 43 high. The resulting width is the width in use, even when a chip is wider.
    const Size chip{100, 20};
    const std::vector<FlowCase> cases{
        {"no chips", 250, {}, {}, {250, 0}},
        {"no chips and no width", std::nullopt, {}, {}, {320, 0}},
        {"the third chip wraps", 210, {chip, chip, chip}, {{0, 0}, {102, 0}, {0, 23}}, {210, 43}},
        {"an edge exactly on the width stays", 202, {chip, chip, chip}, {{0, 0}, {102, 0}, {0, 23}}, {202, 43}},
        {"one point less and the second wraps", 201, {chip, chip}, {{0, 0}, {0, 23}}, {201, 43}},
        {"a chip wider than the row has it alone", 300, {{400, 20}, {50, 20}}, {{0, 0}, {0, 23}}, {300, 43}},
        {"the tallest chip sets the row", 210, {{100, 20}, {100, 30}, chip}, {{0, 0}, {102, 0}, {0, 33}}, {210, 53}},
        {"width zero gives a row per chip", 0, {{10, 10}, {10, 10}, {10, 10}}, {{0, 0}, {0, 13}, {0, 26}}, {0, 36}},
        {"no width means 320",
         std::nullopt,
         {chip, chip, chip, chip},
         {{0, 0}, {102, 0}, {204, 0}, {0, 23}},
         {320, 43}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto geometry = WordRows::layout(c.width, c.chips);
        EXPECT_EQ(geometry.points, c.points);
        EXPECT_EQ(geometry.size, c.size);
    }
}

// Each chip is offered the full 320 and not what is left of its row. Two chips take 150 + 2 + 150
// = 302; a third would reach 454, so it wraps to 10 + 3 = 13.
TEST(WordRows, measuresEachChipAgainstTheWidthInUse) {
    std::vector<double> offered;
    const auto geometry = WordRows::layout(std::nullopt, 3, [&](size_t, double maxWidth) {
        offered.push_back(maxWidth);
        return Size{150, 10};
    });
    EXPECT_EQ(offered, (std::vector<double>{320, 320, 320}));
    EXPECT_EQ(geometry.points, (std::vector<Point>{{0, 0}, {152, 0}, {0, 13}}));
}

// A widget of one natural size.
class Block final : public QWidget {
public:
    Block(QSize size, QWidget* parent) : QWidget(parent), size_(size) {}
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

TEST(WordRows, theQtLayoutSizesAndPlacesWithTheSameFlow) {
    viewtest::application();
    QWidget host;
    // Built with a parent widget, the layout installs itself there; the host owns it and the
    // blocks, so the raw pointers need no cleanup.
    auto* rows = new WordRows(&host);
    std::vector<Block*> blocks;
    for (const QSize size : {QSize(100, 20), QSize(100, 30), QSize(100, 20), QSize(400, 20)}) {
        blocks.push_back(new Block(size, &host));
        rows->addWidget(blocks.back());
    }
    EXPECT_TRUE(rows->hasHeightForWidth());
    // At 320 the first three blocks end at 304 and the tallest, 30, sets their row; the 400 wide
    // block is cut to 320 and takes the next.
    EXPECT_EQ(rows->sizeHint(), QSize(320, 30 + 3 + 20)) << "no width offered: 320";
    EXPECT_EQ(rows->heightForWidth(210), 30 + 3 + 20 + 3 + 20);

    rows->setGeometry(QRect(5, 7, 210, 200));
    EXPECT_EQ(blocks[0]->geometry(), QRect(5, 7, 100, 20));
    EXPECT_EQ(blocks[1]->geometry(), QRect(107, 7, 100, 30)) << "rows share their top edge";
    EXPECT_EQ(blocks[2]->geometry(), QRect(5, 40, 100, 20));
    EXPECT_EQ(blocks[3]->geometry(), QRect(5, 63, 210, 20)) << "a chip offered less takes the width offered";

    // A hidden chip takes no room.
    blocks[1]->hide();
    rows->setGeometry(QRect(0, 0, 210, 200));
    EXPECT_EQ(blocks[2]->geometry(), QRect(102, 0, 100, 20));
}

}  // namespace
}  // namespace pinloom

// Snapshots come from the engine program: whatever texts, badges, groups and list states arrive, a
// presentation never crashes and gives finite frames inside its canvas.
#include "PinloomIME/panels/model/PinloomCandidatePanel.h"
#include "PinloomIME/panels/tests/FakePanelMeasurer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace pinloom::panels {
namespace {

// Feeds 400 rounds of random snapshots, lists, carets and screens to one candidate panel and
// checks the frames it lays out. A text is strung together from up to eleven pieces, among them a
// four-byte character, an emoji, a lone combining accent, an empty piece and bytes that are not
// valid UTF-8, so it may be empty or broken at any point. The test puts such texts into items,
// badges and segments, presents them and reads the scene back.
std::string randomText(std::mt19937& random) {
    static const std::vector<std::string> pieces = {"我", "是",  "a",    "\xF0\xA0\x80\x80", "\xFF", "\xE4\xBD",
                                                    "",   "(x)", "🙂", "\u0301",           " ",    "【"};
    std::string out;
    const int count = int(random() % 12);
    for (int i = 0; i < count; ++i) out += pieces[random() % pieces.size()];
    return out;
}

TEST(CandidatePanelFuzz, randomSnapshotsAndListsLayOutWithoutFault) {
    // The fixed seed repeats the same rounds on each run of a build, so a failing round can be run
    // again.
    std::mt19937 random(20261231);
    auto loop = platform::MainLoop::deterministic();
    testing::FakeMeasurer measurer;
    auto screens = testing::FixedScreens::one({0, 0, 1440, 900}, {0, 0, 1440, 875});
    PinloomCandidatePanel panel(*loop, std::nullopt, measurer, screens);
    const std::optional<CandidateChoiceGroup> groups[] = {std::nullopt, CandidateChoiceGroup::chinese,
                                                          CandidateChoiceGroup::date, CandidateChoiceGroup::time,
                                                          CandidateChoiceGroup::emoji};
    for (int round = 0; round < 400; ++round) {
        std::vector<CandidateItem> items;
        const int count = int(random() % 70);
        for (int i = 0; i < count; ++i) {
            CandidateItem item("c" + std::to_string(i), randomText(random),
                               random() % 4 == 0 ? CandidateTrack::dateTimeFormat("f") : CandidateTrack::aTrack(), 1, 1,
                               false);
            if (random() % 3 == 0) item.auxBadge = randomText(random);
            if (random() % 7 == 0) item.track = CandidateTrack::auxCapsule('a', randomText(random), int(random() % 9));
            if (random() % 9 == 0) item.aiAction = CandidateAIAction::polish;
            items.push_back(std::move(item));
        }
        // The bound keeps the range inside the list: 3 items give 3, and none give an empty row.
        std::vector<CandidateItem> first(items.begin(), items.begin() + std::min<std::ptrdiff_t>(5, count));
        std::vector<std::string> segments;
        if (random() % 3 == 0) segments.push_back(randomText(random));
        CandidateBarSnapshot snapshot(EngineState{}, random() % 10 ? "wo" + randomText(random) : "", std::nullopt,
                                      first, items, items, {}, false, false, groups[random() % 5], std::nullopt,
                                      segments);
        MacCandidateList list;
        list.snapshot = snapshot;
        list.options = CandidateFilter::available(snapshot);
        list.expanded = random() % 2;
        list.maximumWidth = double(random() % 700);
        list.reload();
        // A remainder by zero is undefined, so an empty list keeps index 0.
        list.selectedIndex = count ? int(random() % unsigned(count)) : 0;
        std::optional<bool> mode;
        if (random() % 4 == 0) mode = random() % 2;
        const Rect screen{0, 0, double(random() % 1500), double(random() % 900)};
        // The cast to int comes before the subtraction because the generator's numbers are
        // unsigned and would wrap: a remainder of 50 must give -150. Carets therefore also fall
        // left of the screen and below it.
        const Rect caret{double(int(random() % 2000) - 200), double(int(random() % 1200) - 100), 2, 18};
        panel.present(snapshot, list, {"c1"}, mode, caret, screen);
        const auto& s = panel.scene();
        if (!s.visible) continue;
        EXPECT_TRUE(std::isfinite(s.windowFrame.x) && std::isfinite(s.windowFrame.y));
        for (size_t i = 0; i < panel.shownItems().size(); ++i) {
            const Rect& f = panel.cells()[i]->frame;
            ASSERT_TRUE(std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height));
            EXPECT_LE(f.maxY(), s.canvasSize.height + 0.001) << round;
        }
        // After a hide the next round starts from a hidden panel; otherwise it starts from what
        // this round left.
        if (round % 5 == 0) panel.hide();
    }
}

}  // namespace
}  // namespace pinloom::panels

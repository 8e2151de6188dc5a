/*
 * Types keys into a simulated client and compares the candidate panel's plain-text drawing after
 * each step. The keys reach a controller holding a fake session, and the steps build on each
 * other: selection, grid and filter carry over from one expectation to the next.
 */
#include "PinloomIME/sim/Simulator.h"
#include "PinloomIME/tests/FakeControllerSession.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace pinloom;

TEST(SimulatorDrawing, theCandidatesAsThePanelHoldsThem) {
    pinloom::testing::TempDir dir;
    auto session = std::make_unique<pinloom::testing::FakeControllerSession>();
    auto* fake = session.get();
    auto services = std::make_shared<SimulatedControllerEnvironment>();
    // The factory moves the only session into the controller, so it can equip one client; `fake`
    // still points at that session for the later steps.
    imk::Server server(
        "PinloomIME_1_Connection", "mereloft.pinloom",
        [&](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
            return std::make_unique<PinloomInputController>(owner, client, services, std::move(session));
        },
        dir.at("locks"));
    sim::Simulator simulator(server, *services);
    auto type = [&](std::string_view script) {
        std::vector<std::string> problems;
        for (const auto& token : sim::parseKeyLine(script, problems)) simulator.press(token, 10.0);
        EXPECT_TRUE(problems.empty());
        return simulator.drawCandidates();
    };
    EXPECT_EQ(type("wo"), "1.我  2.我是  3.窝  4.我是中  5.握");
    EXPECT_EQ(type("<Right>"), "1.我  [2.我是]  3.窝  4.我是中  5.握");
    EXPECT_EQ(type("]"), "filters: [全部] 二字 单字 page 1/1: 1.我 [2.我是] 3.窝 4.我是中 5.握 / 1.沃 2.卧")
        << "the grid keeps the selected candidate, its rows numbered on their own";
    // The selection goes down one row in the same column, from 2.我是 to 2.卧.
    EXPECT_EQ(type("]"), "filters: [全部] 二字 单字 page 1/1: 1.我 2.我是 3.窝 4.我是中 5.握 / 1.沃 [2.卧]");
    // The filter keeps 我是 but drops the three-character 我是中, and the selection starts again at the
    // first match.
    EXPECT_EQ(type("="), "filters: 全部 [二字] 单字 page 1/1: [1.我是]");
    // The group is opened directly on the fake, so the controller has to refresh before drawing.
    fake->openGroup = CandidateChoiceGroup::date;
    simulator.controller()->refreshFromSession();
    const auto title = fake->currentSnapshot().choiceListTitle();
    ASSERT_TRUE(title);
    const std::string drawn = simulator.drawCandidates();
    EXPECT_EQ(drawn, *title + " page 1/1: [1.我] 2.我是 / 1.窝 2.我是中 / 1.握 2.沃 / 1.卧")
        << "the list's title, no pills, two columns";
}

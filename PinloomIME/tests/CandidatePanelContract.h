// What every candidate panel answers, whichever host draws it, for the contract tests of each one:
// no session presents before the first presentation or after a hide, and the latest presentation's
// session is the presenting one. `shown` is a presentation the panel can draw (its session is
// replaced).
#pragma once

#include "PinloomIME/controller/CandidatePanel.h"

#include <gtest/gtest.h>

namespace pinloom::testing {

inline void checkCandidatePanelContract(CandidatePanel& panel, CandidatePresentation shown) {
    EXPECT_EQ(panel.presentingSessionID(), std::nullopt) << "hidden before the first presentation";
    const platform::Uuid first = platform::Uuid::random(), second = platform::Uuid::random();
    shown.sessionID = first;
    panel.present(shown);
    EXPECT_EQ(panel.presentingSessionID(), first);
    panel.present(shown);
    EXPECT_EQ(panel.presentingSessionID(), first) << "presenting again keeps the session";
    shown.sessionID = second;
    panel.present(shown);
    EXPECT_EQ(panel.presentingSessionID(), second) << "another field's presentation takes the panel over";
    panel.hide();
    EXPECT_EQ(panel.presentingSessionID(), std::nullopt);
    panel.hide();
    EXPECT_EQ(panel.presentingSessionID(), std::nullopt) << "a second hide changes nothing";
    shown.sessionID = first;
    panel.present(shown);
    EXPECT_EQ(panel.presentingSessionID(), first) << "a hidden panel presents again";
    panel.hide();
}

}  // namespace pinloom::testing

/*
 * Checks the simulated workspace, event poster and pasteboard by calling them directly. Results
 * are compared right after a call with no waiting, so delivery has to happen inside post and
 * postKey.
 */
#include "platform/HostServices.h"

#include <gtest/gtest.h>

using namespace pinloom::platform;

TEST(SimulatedHostServices, powerObserversMayLeaveWhileBeingToldAndStayGoneAfterwards) {
    SimulatedWorkspace workspace;
    std::vector<std::string> heard;
    // Declared before the first observer because that callback captures it by reference; the real
    // ID is known after the second registration, still ahead of the first event.
    Workspace::ObserverID second = 0;
    const auto first = workspace.observePower([&](Workspace::PowerEvent event) {
        heard.push_back(event == Workspace::PowerEvent::willSleep ? "first sleep" : "first wake");
        workspace.removeObserver(second);  // the later observer is not told any more
    });
    second = workspace.observePower([&](Workspace::PowerEvent) { heard.push_back("second"); });
    workspace.post(Workspace::PowerEvent::willSleep);
    workspace.removeObserver(first);
    // Both observers are gone by now, one removed during the first event and one just above, so
    // this adds nothing.
    workspace.post(Workspace::PowerEvent::didWake);
    EXPECT_EQ(heard, std::vector<std::string>{"first sleep"});
}

TEST(SimulatedHostServices, refusedPostsAndClipboardChangesAreVisibleToTheCaller) {
    SimulatedEventPoster poster;
    std::vector<uint16_t> delivered;
    poster.setDelivery([&](const SimulatedEventPoster::PostedKey& key) { delivered.push_back(key.keyCode); });
    poster.setAllowed(false);
    EXPECT_FALSE(poster.postKey("org.example.editor", 123, true));
    poster.setAllowed(true);
    EXPECT_TRUE(poster.postKey("org.example.editor", 123, true));
    EXPECT_EQ(delivered, std::vector<uint16_t>{123});
    // Two posts were tried and the refused one left no record, hence 1.
    EXPECT_EQ(poster.posted().size(), 1u);

    SimulatedPasteboard pasteboard;
    pasteboard.setString("词");
    const auto count = pasteboard.changeCount();
    pasteboard.setNonText();
    EXPECT_GT(pasteboard.changeCount(), count) << "a change without text still counts";
    EXPECT_EQ(pasteboard.string(), std::nullopt);
}

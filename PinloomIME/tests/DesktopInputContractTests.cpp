// The desktop input the controllers read, as one contract: the same cases run on the simulated
// desktop and on the IBus host's (its held keys, secure fields and posted keys from the bus's events;
// its clicks are counted under a real display in the IBus end-to-end suite).
#include "PinloomIME/controller/DesktopInput.h"
#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/ibus/IBusDesktopInput.h"
#include "PinloomIME/ibus/IBusEngineHost.h"
#include "PinloomIME/tests/FakeControllerSession.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <ibus.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pinloom::testing {
namespace {

namespace KeyCode = imk::KeyCode;

// Plays the desktop around one implementation: the user's keys and focus, and what the application
// in front received from a posted key.
class DesktopPlayer {
public:
    virtual ~DesktopPlayer() = default;
    virtual DesktopInput& input() = 0;
    // A field of `application` gets the focus; `secure`: a password field.
    virtual void focus(const std::string& application, bool secure = false) = 0;
    virtual void focusLeaves() = 0;
    // The application's context was reset (a click in the field).
    virtual void reset() = 0;
    virtual void press(uint16_t keyCode) = 0;
    virtual void release(uint16_t keyCode) = 0;
    // The keys the focused application received, as "down <code>" and "up <code>".
    virtual std::vector<std::string> received() = 0;
};

// Sets the simulated desktop's fields by hand, so each step here has to imitate what the IBus host
// works out from events. A focus change that left keysDown alone would fail the contract's
// forgetting test for this player only.
class SimulatedPlayer final : public DesktopPlayer {
public:
    SimulatedPlayer() {
        // The one place that fills received_. A posted key is a single call here but is recorded
        // as two entries, press first, to match the two events the IBus player sees.
        desktop_.delivery = [this](const SimulatedDesktopInput::PostedKey& key) {
            received_.push_back("down " + std::to_string(key.keyCode));
            received_.push_back("up " + std::to_string(key.keyCode));
        };
    }
    DesktopInput& input() override { return desktop_; }
    void focus(const std::string& application, bool secure) override {
        desktop_.frontmost = application;
        desktop_.secureInput = secure;
        desktop_.keysDown.clear();
    }
    void focusLeaves() override {
        desktop_.frontmost.clear();
        desktop_.secureInput = false;
        desktop_.keysDown.clear();
    }
    // Drops the held keys but keeps frontmost and secureInput: a reset happens inside a field that
    // still has the focus.
    void reset() override { desktop_.keysDown.clear(); }
    void press(uint16_t keyCode) override { desktop_.keysDown.insert(keyCode); }
    void release(uint16_t keyCode) override { desktop_.keysDown.erase(keyCode); }
    std::vector<std::string> received() override { return received_; }

private:
    SimulatedDesktopInput desktop_;
    std::vector<std::string> received_;
};

// The bus's calls of one context; only forwarded keys matter here.
struct ForwardedKeys final : ibus::IBusClientCalls {
    std::vector<std::string> keys;
    void updatePreedit(const std::string&, const std::vector<ibus::PreeditAttribute>&, uint32_t, bool) override {}
    void commit(const std::string&) override {}
    void deleteSurrounding(int32_t, uint32_t) override {}
    void forwardKey(uint32_t keyval, uint32_t keycode, uint32_t state) override {
        // Maps the bus's key back to the KeyCode the test posted, so both players record the same
        // numbers. The tracker is new for each key, so no modifier state passes from one forwarded
        // key to the next.
        const auto back = ibus::ModifierTracker().map(keyval, keycode, state, 0);
        // The release bit in the state tells "up" from "down". A key that cannot be mapped back is
        // recorded as 65535, for example "down 65535", so the comparison fails visibly and the
        // entry isn't lost.
        keys.push_back(std::string(state & IBUS_RELEASE_MASK ? "up " : "down ") +
                       std::to_string(back ? back->keyCode : 0xFFFF));
    }
};

// Feeds a real engine host through its focus, reset and key event calls, then reads the result
// back through IBusDesktopInput. Nothing here sets held keys or secure input directly: the host
// must derive them from those calls.
class IBusPlayer final : public DesktopPlayer {
public:
    DesktopInput& input() override { return *input_; }
    void focus(const std::string& application, bool secure) override {
        // The purpose is set on each focus, not just for password fields. Otherwise the password
        // purpose of one field could still stand when a plain field gets the focus.
        host_.setContentPurpose(secure ? IBUS_INPUT_PURPOSE_PASSWORD : IBUS_INPUT_PURPOSE_FREE_FORM);
        host_.focusIn(application);
    }
    void focusLeaves() override { host_.focusOut(); }
    void reset() override { host_.reset(); }
    void press(uint16_t keyCode) override { send(keyCode, 0); }
    void release(uint16_t keyCode) override { send(keyCode, IBUS_RELEASE_MASK); }
    std::vector<std::string> received() override { return calls_.keys; }

private:
    // Knows two keys only, digit2 and w. A test that presses another key needs its pair added
    // here.
    void send(uint16_t keyCode, uint32_t state) {
        const auto [keyval, keycode] =
            keyCode == KeyCode::digit2 ? std::pair(IBUS_KEY_2, 3u) : std::pair(IBUS_KEY_w, 17u);
        // Any other key code has fallen through to the pair for w. The assertion fails the test
        // and returns before that wrong key reaches the host.
        ASSERT_TRUE(keyCode == KeyCode::digit2 || keyCode == KeyCode::w);
        host_.processKeyEvent(keyval, keycode, state);
    }

    // The order of these members matters. The server uses the folder and the services, and the
    // host uses the server, the services' main loop and calls_, so each is built after what it
    // needs and destroyed before it.
    TempDir dir_;
    std::shared_ptr<SimulatedControllerEnvironment> services_ =
        std::make_shared<SimulatedControllerEnvironment>([] { return std::make_unique<FakeControllerSession>(); });
    imk::Server server_{"PinloomDesktopInputTest", "mereloft.pinloom",
                        [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                            return std::make_unique<PinloomInputController>(owner, client, services_);
                        },
                        dir_.at("locks")};
    ForwardedKeys calls_;
    ibus::IBusEngineHost host_{server_, services_->mainLoop(), calls_, 900};
    // Takes a lookup of the focused host and not host_ itself, so which host answers depends on
    // the focus. That is how the cases without a focus are reached.
    std::unique_ptr<ibus::IBusDesktopInput> input_ =
        std::make_unique<ibus::IBusDesktopInput>([] { return ibus::IBusEngineHost::focused(); }, nullptr);
};

using PlayerFactory = std::function<std::unique_ptr<DesktopPlayer>()>;

class DesktopInputContract : public ::testing::TestWithParam<PlayerFactory> {
protected:
    // GetParam() returns the factory and the second pair of parentheses calls it. Every test gets
    // a new fixture and so a new player, with no held keys, focus or received keys from the test
    // before.
    std::unique_ptr<DesktopPlayer> desktop = GetParam()();
};

TEST_P(DesktopInputContract, aKeyIsDownFromItsPressToItsRelease) {
    desktop->focus("org.example.editor");
    EXPECT_FALSE(desktop->input().isKeyDown(KeyCode::digit2));
    desktop->press(KeyCode::digit2);
    desktop->press(KeyCode::w);
    EXPECT_TRUE(desktop->input().isKeyDown(KeyCode::digit2));
    desktop->release(KeyCode::w);
    EXPECT_TRUE(desktop->input().isKeyDown(KeyCode::digit2)) << "another key's release";
    EXPECT_FALSE(desktop->input().isKeyDown(KeyCode::w));
    desktop->release(KeyCode::digit2);
    EXPECT_FALSE(desktop->input().isKeyDown(KeyCode::digit2));
}

// The release of a key held while the focus moves goes to the new owner of the focus.
TEST_P(DesktopInputContract, focusChangesAndResetsForgetTheHeldKeys) {
    // Three ways to lose a held key. The second returns to the same application, so coming back
    // must not bring the key back either.
    const std::vector<std::function<void(DesktopPlayer&)>> forgetting{
        [](DesktopPlayer& d) { d.focusLeaves(); },
        [](DesktopPlayer& d) {
            d.focusLeaves();
            d.focus("org.example.editor");
        },
        [](DesktopPlayer& d) { d.reset(); },
    };
    for (size_t i = 0; i < forgetting.size(); ++i) {
        SCOPED_TRACE(i);
        // Focuses again in every round because round 0 ends with no focus. The key is never
        // released in this test, so a false answer can only come from the forgetting step.
        desktop->focus("org.example.editor");
        desktop->press(KeyCode::digit2);
        forgetting[i](*desktop);
        EXPECT_FALSE(desktop->input().isKeyDown(KeyCode::digit2));
    }
}

TEST_P(DesktopInputContract, aPostedKeyReachesOnlyTheFocusedApplicationAsAPressAndARelease) {
    EXPECT_FALSE(desktop->input().postKey("org.example.editor", KeyCode::leftArrow)) << "nothing has the focus";
    desktop->focus("org.example.editor");
    EXPECT_FALSE(desktop->input().postKey("org.example.other", KeyCode::leftArrow));
    EXPECT_FALSE(desktop->input().postKey("", KeyCode::leftArrow));
    // The three refused posts must also have delivered nothing; a false result alone would not
    // show that.
    EXPECT_TRUE(desktop->received().empty());
    EXPECT_TRUE(desktop->input().postKey("org.example.editor", KeyCode::leftArrow));
    const std::string left = std::to_string(KeyCode::leftArrow);
    EXPECT_EQ(desktop->received(), (std::vector<std::string>{"down " + left, "up " + left}));
}

TEST_P(DesktopInputContract, secureInputFollowsTheFocusedField) {
    EXPECT_FALSE(desktop->input().secureInputEnabled());
    desktop->focus("org.example.bank", true);
    EXPECT_TRUE(desktop->input().secureInputEnabled());
    desktop->focusLeaves();
    EXPECT_FALSE(desktop->input().secureInputEnabled());
    // The default of `secure` comes from the base class, since the call goes through a
    // DesktopPlayer pointer. The overrides declare no default of their own.
    desktop->focus("org.example.editor");
    EXPECT_FALSE(desktop->input().secureInputEnabled());
    EXPECT_EQ(desktop->input().leftMouseClickCount(), 0u) << "no click yet";
}

// A fixed name is enough while each suite has one value, giving test names that end in "/desktop".
// A second value in the same suite would repeat the name, which GoogleTest rejects.
std::string noName(const ::testing::TestParamInfo<PlayerFactory>&) { return "desktop"; }

INSTANTIATE_TEST_SUITE_P(Simulated, DesktopInputContract,
                         ::testing::Values(PlayerFactory([] { return std::make_unique<SimulatedPlayer>(); })), noName);
INSTANTIATE_TEST_SUITE_P(IBusHost, DesktopInputContract,
                         ::testing::Values(PlayerFactory([] { return std::make_unique<IBusPlayer>(); })), noName);

}  // namespace
}  // namespace pinloom::testing

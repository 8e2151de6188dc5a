// What the input controllers ask of the desktop around the focused field: whether secure keyboard
// entry is on, how many left clicks there have been, whether a key is still held, and posting a key
// to the field's application. The desktop host answers from its bus and display; the terminal
// simulator and the tests answer from state they play.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace pinloom {

class DesktopInput {
public:
    virtual ~DesktopInput() = default;
    // True while a password field (or any secure keyboard entry) has the keyboard.
    virtual bool secureInputEnabled() const = 0;
    // Left-button presses seen so far; only its changes mean anything.
    virtual uint32_t leftMouseClickCount() const = 0;
    // Whether the key with this virtual key code is down now.
    virtual bool isKeyDown(uint16_t keyCode) const = 0;
    // Posts one press and release of the key to the focused field, when that field belongs to
    // `bundleIdentifier`; false when nothing was posted.
    virtual bool postKey(const std::string& bundleIdentifier, uint16_t keyCode) = 0;
};

// The desktop as a test or the terminal simulator plays it: the keys held, the clicks, secure input
// and the application in front are set from outside; a posted key goes to the delivery handler.
class SimulatedDesktopInput final : public DesktopInput {
public:
    struct PostedKey {
        std::string bundleIdentifier;
        uint16_t keyCode = 0;
        bool operator==(const PostedKey&) const = default;
    };

    bool secureInputEnabled() const override { return secureInput; }
    uint32_t leftMouseClickCount() const override { return clicks; }
    bool isKeyDown(uint16_t keyCode) const override { return keysDown.contains(keyCode); }
    // Refused while posting is not allowed or another application is in front.
    bool postKey(const std::string& bundleIdentifier, uint16_t keyCode) override;

    bool secureInput = false;
    uint32_t clicks = 0;
    std::set<uint16_t> keysDown;
    bool postingAllowed = true;
    std::string frontmost;
    // Plays the receiving application, for example by moving a simulated field's caret.
    std::function<void(const PostedKey&)> delivery;
    std::vector<PostedKey> posted;
};

}  // namespace pinloom

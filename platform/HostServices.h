// The services of the desktop session that the input method's runtime and controllers call: the
// clipboard, the workspace (frontmost application, opening web pages, sleep and wake), whether secure
// keyboard entry is on, posting key events to an application, and the power-saving mode. Each is a
// small interface; the simulated ones below hold their state in memory for tests and the terminal
// simulator, and let a test play the desktop's part.
// Main thread only, like their callers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pinloom::platform {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Goes up by at least one whenever anyone changes the clipboard.
    virtual int64_t changeCount() const = 0;
    // The clipboard's text, when it holds text.
    virtual std::optional<std::string> string() const = 0;
    virtual void setString(const std::string& text) = 0;
};

class Workspace {
public:
    using ObserverID = uint64_t;
    enum class PowerEvent { willSleep, didWake };

    virtual ~Workspace() = default;
    // The application that has the keyboard focus, when known.
    virtual std::optional<std::string> frontmostBundleIdentifier() const = 0;
    // Opens a web page in the user's browser; false when that could not be started.
    virtual bool openURL(const std::string& url) = 0;
    // Calls `handler` on the main thread before the machine sleeps and after it wakes.
    virtual ObserverID observePower(std::function<void(PowerEvent)> handler) = 0;
    virtual void removeObserver(ObserverID id) = 0;
};

class SecureInput {
public:
    virtual ~SecureInput() = default;
    // True while a password field (or any secure keyboard entry) has the keyboard.
    virtual bool isSecureEventInputEnabled() const = 0;
};

class EventPoster {
public:
    virtual ~EventPoster() = default;
    // Whether this process may post keyboard events at all.
    virtual bool canPostEvents() const = 0;
    // Posts a key-down or key-up of `keyCode` to the application `bundleIdentifier`; false when the
    // event could not be posted.
    virtual bool postKey(const std::string& bundleIdentifier, uint16_t keyCode, bool keyDown) = 0;
};

class PowerState {
public:
    virtual ~PowerState() = default;
    virtual bool isLowPowerModeEnabled() const = 0;
};

class SimulatedPasteboard final : public Pasteboard {
public:
    int64_t changeCount() const override { return changeCount_; }
    std::optional<std::string> string() const override { return text_; }
    void setString(const std::string& text) override;
    // Another application puts something that is not text on the clipboard.
    void setNonText();

private:
    int64_t changeCount_ = 0;
    std::optional<std::string> text_;
};

class SimulatedWorkspace final : public Workspace {
public:
    std::optional<std::string> frontmostBundleIdentifier() const override { return frontmost_; }
    bool openURL(const std::string& url) override;
    ObserverID observePower(std::function<void(PowerEvent)> handler) override;
    void removeObserver(ObserverID id) override { observers_.erase(id); }

    void setFrontmostBundleIdentifier(std::optional<std::string> identifier) { frontmost_ = std::move(identifier); }
    // Whether openURL succeeds.
    void setOpensURLs(bool opens) { opensURLs_ = opens; }
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }
    // Tells every observer, in the order they registered.
    void post(PowerEvent event);

private:
    std::optional<std::string> frontmost_;
    bool opensURLs_ = true;
    std::vector<std::string> openedURLs_;
    std::map<ObserverID, std::function<void(PowerEvent)>> observers_;
    ObserverID nextID_ = 1;
};

class SimulatedSecureInput final : public SecureInput {
public:
    bool isSecureEventInputEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    bool enabled_ = false;
};

class SimulatedEventPoster final : public EventPoster {
public:
    struct PostedKey {
        std::string bundleIdentifier;
        uint16_t keyCode;
        bool keyDown;
        bool operator==(const PostedKey&) const = default;
    };

    bool canPostEvents() const override { return allowed_; }
    // Refused while posting is not allowed; otherwise recorded and handed to the delivery handler.
    bool postKey(const std::string& bundleIdentifier, uint16_t keyCode, bool keyDown) override;

    void setAllowed(bool allowed) { allowed_ = allowed; }
    // Plays the receiving application, for example by moving a simulated field's caret.
    void setDelivery(std::function<void(const PostedKey&)> deliver) { deliver_ = std::move(deliver); }
    const std::vector<PostedKey>& posted() const { return posted_; }

private:
    bool allowed_ = true;
    std::function<void(const PostedKey&)> deliver_;
    std::vector<PostedKey> posted_;
};

class SimulatedPowerState final : public PowerState {
public:
    bool isLowPowerModeEnabled() const override { return lowPower_; }
    void setLowPowerModeEnabled(bool enabled) { lowPower_ = enabled; }

private:
    bool lowPower_ = false;
};

}  // namespace pinloom::platform

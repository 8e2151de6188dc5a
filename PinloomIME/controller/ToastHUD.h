// The short messages the input method shows near the caret, or in the toast's own place when no
// caret is known: the controllers' notices and the runtime's (sync, clipboard, updates). The desktop
// host shows them in the toast panel; the terminal simulator writes them as lines of its log;
// `RecordingToastHUD` keeps them for tests.
// Main thread only.
#pragma once

#include "PinloomIME/imk/TextClient.h"

#include <optional>
#include <string>
#include <vector>

namespace pinloom {

class ToastHUD {
public:
    virtual ~ToastHUD() = default;
    // Shows `text` for `duration` seconds near `near` (screen points), or in the toast's own place.
    virtual void show(const std::string& text, std::optional<imk::Rect> near, double duration) = 0;
};

// One toast as it was asked for.
struct ToastRecord {
    std::string text;
    std::optional<imk::Rect> near;
    double duration = 0;
    bool operator==(const ToastRecord&) const = default;
};

// Keeps every toast as a record (and logs its text) instead of drawing it.
class RecordingToastHUD final : public ToastHUD {
public:
    void show(const std::string& text, std::optional<imk::Rect> near, double duration) override;
    const std::vector<ToastRecord>& shown() const { return shown_; }

private:
    std::vector<ToastRecord> shown_;
};

// Writes each toast as one line into a log: `toast "<text>" at (x, y, w, h) for <s> s`.
class LoggedToastHUD final : public ToastHUD {
public:
    explicit LoggedToastHUD(std::vector<std::string>& log) : log_(log) {}
    void show(const std::string& text, std::optional<imk::Rect> near, double duration) override;

private:
    std::vector<std::string>& log_;
};

}  // namespace pinloom

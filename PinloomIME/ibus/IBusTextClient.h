// The text field of one IBus input context as the input controller sees it. IBus tells the engine
// only part of the field: a window of text around the caret (when the application shares it), the
// caret's rectangle and the application's name. The client keeps that window, lays its own marked
// text (the preedit) over the selection, and turns the controller's writes into the bus's calls:
// preedit text with attributes, commits and deletions around the caret. Offsets on the bus count
// characters; the controller's count UTF-16 units.
// Main thread only.
#pragma once

#include "PinloomIME/imk/TextClient.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pinloom::ibus {

// A rectangle in the desktop's coordinates: pixels, origin at the top left of the screen.
struct DesktopRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const DesktopRect&) const = default;
};

// The controller's screen points have their origin at the bottom left of a screen `screenHeight`
// high; these turn one into the other.
imk::Rect fromDesktop(const DesktopRect& rect, double screenHeight);
DesktopRect toDesktop(const imk::Rect& rect, double screenHeight);

// One attribute of the preedit, in characters.
struct PreeditAttribute {
    enum class Kind { underline, foreground, background };
    Kind kind = Kind::underline;
    uint32_t value = 0;  // an IBus underline style, or a 0xRRGGBB colour
    uint32_t start = 0, end = 0;
    bool operator==(const PreeditAttribute&) const = default;
};

// What the client sends to the application.
class IBusClientCalls {
public:
    virtual ~IBusClientCalls() = default;
    // The preedit, its attributes and the caret in it (characters); an empty text hides it.
    virtual void updatePreedit(const std::string& text, const std::vector<PreeditAttribute>& attributes,
                               uint32_t cursor, bool visible) = 0;
    virtual void commit(const std::string& text) = 0;
    // Deletes `count` characters starting `offset` characters from the caret.
    virtual void deleteSurrounding(int32_t offset, uint32_t count) = 0;
    // Hands the application a key event as if typed (an IBus key symbol, evdev key code and state).
    virtual void forwardKey(uint32_t keyval, uint32_t keycode, uint32_t state) = 0;
};

class IBusTextClient final : public imk::TextClient {
public:
    IBusTextClient(IBusClientCalls& calls, double screenHeight) : calls_(calls), screenHeight_(screenHeight) {}

    // What the bus reports.
    void setClientName(std::string name) { clientName_ = std::move(name); }
    // The text around the caret with the caret and the selection's other end, in characters; an
    // application that shares none leaves the window empty.
    void setSurroundingText(const std::string& text, uint32_t cursor, uint32_t anchor);
    void setCursorLocation(const DesktopRect& rect) { caret_ = rect; }
    const DesktopRect& cursorLocation() const { return caret_; }
    // The application dropped the preedit on its own (a reset, a click elsewhere).
    void forgetMarkedText();

    std::string bundleIdentifier() const override { return clientName_; }
    int64_t length() const override;
    imk::Range selectedRange() const override;
    imk::Range markedRange() const override;
    std::optional<std::u16string> stringFromRange(imk::Range range, imk::Range* actualRange) override;
    std::optional<imk::AttributedString> attributedSubstringFromRange(imk::Range range) override;
    imk::Rect lineHeightRectangle(int64_t characterIndex) override;
    void setMarkedText(const imk::AttributedString& text, imk::Range selectionRange,
                       imk::Range replacementRange) override;
    void insertText(const std::u16string& text, imk::Range replacementRange) override;

    // The attributes IBus shows for the controller's.
    static std::vector<PreeditAttribute> preeditAttributes(const imk::AttributedString& text);

private:
    // The document as the controller reads it: the window with the marked text over the selection.
    std::u16string document() const;
    int64_t selectionStart() const { return std::min(cursor_, anchor_); }
    int64_t selectionEnd() const { return std::max(cursor_, anchor_); }
    // Takes `range` of the window out through the bus (outside the marked text), moving the caret
    // there; false when the range is not in the window.
    bool deleteFromWindow(imk::Range range);
    void sendPreedit();

    IBusClientCalls& calls_;
    double screenHeight_;
    std::string clientName_;
    std::u16string window_;
    int64_t cursor_ = 0, anchor_ = 0;  // UTF-16 units in the window
    DesktopRect caret_;
    imk::AttributedString marked_;
    imk::Range markedSelection_{0, 0};
    bool hasMarked_ = false;
    // Whether the last preedit sent to the application was a visible one.
    bool preeditVisible_ = false;
};

}  // namespace pinloom::ibus

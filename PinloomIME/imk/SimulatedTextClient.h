// A text field without an application: a UTF-16 document with a selection, marked text and its
// attributes, and caret rectangles from a fixed character grid. It logs every call the input method
// makes, and can be told to misbehave the way some real applications do, so the controller's handling
// of such clients can be tried. The terminal simulator types into one; tests read its log.
// Main thread only.
#pragma once

#include "PinloomIME/imk/TextClient.h"

#include <string>
#include <vector>

namespace pinloom::imk {

class SimulatedTextClient final : public TextClient {
public:
    struct Misbehaviour {
        // Writing empty marked text with a replacement range does not move the caret there.
        bool ignoresCaretPlacement = false;
        // Text asked for by range comes from this many units further on, and the actual range says so.
        int64_t actualRangeShift = 0;
        // No attributed text is ever returned.
        bool noAttributedSubstring = false;
        // The object does not speak the text-input protocol.
        bool notTextInputClient = false;
    };

    // The grid caret rectangles are taken from: the first line's bottom left and each unit's size.
    struct Metrics {
        double originX = 100;
        double originY = 700;
        double characterWidth = 16;
        double lineHeight = 20;
    };

    explicit SimulatedTextClient(std::string bundleIdentifier = "org.pinloom.simulated-field");

    // The document is replaced; the caret goes to its end unless a selection is given.
    void setText(std::string_view utf8);
    void setText(std::string_view utf8, Range selection);
    // The user moves the caret or selects (clamped to the document). Marked text stays.
    void select(Range selection);
    void setBundleIdentifier(std::string identifier) { bundleIdentifier_ = std::move(identifier); }
    // What the application does with keys the input method let through (not logged as calls). Each
    // first leaves marked text as plain text; typing replaces the selection and puts the caret after
    // the text; deleting takes the selection, or one character (both halves of a surrogate pair)
    // before or after the caret.
    void typeText(std::string_view utf8);
    void deleteBackward();
    void deleteForward();

    const std::u16string& document() const { return document_; }
    std::string text() const;
    // The marked text with its attributes; empty when nothing is marked.
    const AttributedString& markedText() const { return marked_; }
    // Every call of the input method, in order, one line each.
    const std::vector<std::string>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    Misbehaviour& misbehaviour() { return misbehaviour_; }
    Metrics& metrics() { return metrics_; }

    bool isTextInputClient() const override { return !misbehaviour_.notTextInputClient; }
    std::string bundleIdentifier() const override { return bundleIdentifier_; }
    int64_t length() const override { return static_cast<int64_t>(document_.size()); }
    Range selectedRange() const override { return selection_; }
    Range markedRange() const override { return markedRange_; }
    std::optional<std::u16string> stringFromRange(Range range, Range* actualRange) override;
    std::optional<AttributedString> attributedSubstringFromRange(Range range) override;
    Rect lineHeightRectangle(int64_t characterIndex) override;
    void setMarkedText(const AttributedString& text, Range selectionRange, Range replacementRange) override;
    void insertText(const std::u16string& text, Range replacementRange) override;

private:
    // The range that writing replaces: the replacement range when found, else the marked text, else
    // the selection; clamped to the document.
    Range target(Range replacementRange) const;
    Range clamped(Range range) const;
    void unmark();
    void replace(Range range, const std::u16string& text);
    void log(std::string line);

    std::string bundleIdentifier_;
    std::u16string document_;
    Range selection_{0, 0};
    Range markedRange_ = Range::notFound();
    AttributedString marked_;
    Misbehaviour misbehaviour_;
    Metrics metrics_;
    std::vector<std::string> calls_;
};

// "(location, length)", with NotFound for a missing location; for logs and test messages.
std::string describe(Range range);

}  // namespace pinloom::imk

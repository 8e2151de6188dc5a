// What the input method sees of the text field it types into: the document's length, the selection
// and the marked text as ranges of UTF-16 code units, pieces of its text, the caret rectangle, and the
// two ways of writing (marked text, inserted text). The input controller talks only to this; each host
// (the terminal simulator, the desktop's input-method bus) supplies one per focused field.
// Main thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pinloom::imk {

// The location of a range that does not exist (no selection, no marked text, no replacement).
inline constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();

// A run of UTF-16 code units.
struct Range {
    int64_t location = kNotFound;
    int64_t length = 0;
    bool operator==(const Range&) const = default;

    static constexpr Range notFound() { return {kNotFound, 0}; }
    bool found() const { return location != kNotFound; }
    // One past the last unit; kNotFound for a missing range.
    int64_t end() const { return found() ? location + length : kNotFound; }
};

// A rectangle in screen points, origin at the bottom left of the main screen, y growing upwards.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

enum class UnderlineStyle : int { none = 0, single = 1, thick = 2 };
// Colours are named by role; each host picks the shade.
enum class BackgroundColor { none, clear, selectedTextBackground };
enum class ForegroundColor { standard, selectedText };
enum class UnderlineColor { standard, controlAccent };

struct TextAttributes {
    UnderlineStyle underlineStyle = UnderlineStyle::none;
    BackgroundColor background = BackgroundColor::none;
    ForegroundColor foreground = ForegroundColor::standard;
    UnderlineColor underlineColor = UnderlineColor::standard;
    // Which clause of the marked text the unit belongs to, when the text is split into clauses.
    std::optional<int> markedClauseSegment;
    bool operator==(const TextAttributes&) const = default;
};

struct AttributeRun {
    Range range;
    TextAttributes attributes;
    bool operator==(const AttributeRun&) const = default;
};

// UTF-16 text with attributes. Runs are kept sorted, disjoint and merged: every unit has exactly
// one set of attributes (the default one where no run says otherwise).
class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(std::u16string string) : string_(std::move(string)) {}
    static AttributedString fromUtf8(std::string_view utf8);

    const std::u16string& string() const { return string_; }
    int64_t length() const { return static_cast<int64_t>(string_.size()); }
    const std::vector<AttributeRun>& runs() const { return runs_; }
    TextAttributes attributesAt(int64_t index) const;
    // Changes the attributes of the units of `range` (clamped to the text) with `change`.
    template <class Change>
    void update(Range range, Change change) {
        auto [first, last] = split(range);
        for (size_t i = first; i < last; ++i) change(runs_[i].attributes);
        merge();
    }
    // The part in `range` (clamped), with its attributes.
    AttributedString substring(Range range) const;
    bool operator==(const AttributedString&) const = default;

private:
    // Splits runs at the bounds of `range` and returns the indices of the runs inside it.
    std::pair<size_t, size_t> split(Range range);
    void merge();

    std::u16string string_;
    std::vector<AttributeRun> runs_;  // empty, or covering the whole text
};

class TextClient {
public:
    virtual ~TextClient() = default;

    // Whether the object speaks the text-input protocol at all; one that does not counts as no client.
    virtual bool isTextInputClient() const { return true; }
    // The application that owns the field ("org.example.editor").
    virtual std::string bundleIdentifier() const = 0;
    // The document's length in UTF-16 units.
    virtual int64_t length() const = 0;
    virtual Range selectedRange() const = 0;
    // The marked text's range; notFound when nothing is marked.
    virtual Range markedRange() const = 0;
    // The text of `range`; `actualRange` (when given) receives the range the text really came from,
    // which a client may adjust. nullopt when the client has no text there.
    virtual std::optional<std::u16string> stringFromRange(Range range, Range* actualRange) = 0;
    virtual std::optional<AttributedString> attributedSubstringFromRange(Range range) = 0;
    // The line-height rectangle at `characterIndex` counted from the start of the marked text (from
    // the caret when nothing is marked): where the candidate panel goes.
    virtual Rect lineHeightRectangle(int64_t characterIndex) = 0;
    // Replaces the marked text (or, without any, the selection; or `replacementRange` when found) by
    // `text`, marked, with `selectionRange` relative to its start. An empty text unmarks.
    virtual void setMarkedText(const AttributedString& text, Range selectionRange, Range replacementRange) = 0;
    // Replaces the marked text (or the selection; or `replacementRange` when found) by `text`,
    // unmarked, and puts the caret after it.
    virtual void insertText(const std::u16string& text, Range replacementRange) = 0;
};

}  // namespace pinloom::imk

/*
 * Presents an IBus field to the controller as editable text and sends the controller's edits out
 * through `calls_`. `window_` holds the field's own text, with `cursor_` and `anchor_` as UTF-16
 * offsets into it; the marked text is stored apart and joined in by `document()` when something
 * reads. `setMarkedText` and `insertText` change `window_` themselves along with their bus calls,
 * so a read straight after a write sees the result without waiting for the application's next
 * `setSurroundingText`.
 */
#include "PinloomIME/ibus/IBusTextClient.h"

#include "platform/Unicode.h"

#include <ibus.h>

#include <algorithm>

namespace pinloom::ibus {

namespace {

constexpr uint32_t kSelectionBackground = 0x3584E4;
constexpr uint32_t kSelectionForeground = 0xFFFFFF;

// A character beyond U+FFFF takes two units, a high surrogate and then a low one. Skipping the low
// half counts the pair once.
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Characters in the first `units` code units of `text`.
uint32_t charactersIn(std::u16string_view text, size_t units) {
    // In "a😀b", four units long, the first 3 units hold 2 characters. A cut inside the pair, at 2
    // units, also gives 2, because the high half already counts.
    units = std::min(units, text.size());
    uint32_t count = 0;
    for (size_t i = 0; i < units; ++i)
        if (!isLowSurrogate(text[i])) ++count;
    return count;
}

// The code unit where character `characters` of `text` starts (clamped to the end).
int64_t unitsBefore(std::u16string_view text, uint32_t characters) {
    size_t i = 0;
    for (uint32_t seen = 0; i < text.size(); ++i) {
        // The low half has to be skipped before the count is compared, or the result could land
        // inside a pair. For character 2 of "a😀b" the loop passes unit 2 and stops at 3, where "b"
        // starts.
        if (isLowSurrogate(text[i])) continue;
        if (seen == characters) break;
        ++seen;
    }
    return static_cast<int64_t>(i);
}

}  // namespace

imk::Rect fromDesktop(const DesktopRect& rect, double screenHeight) {
    // The bottom edge on the desktop becomes the origin: on a screen 1000 high, y 100 with height
    // 20 gives 1000 - 120 = 880.
    return {rect.x, screenHeight - (rect.y + rect.height), rect.width, rect.height};
}

DesktopRect toDesktop(const imk::Rect& rect, double screenHeight) {
    // The same formula undoes itself: 1000 - (880 + 20) = 100.
    return {rect.x, screenHeight - (rect.y + rect.height), rect.width, rect.height};
}

void IBusTextClient::setSurroundingText(const std::string& text, uint32_t cursor, uint32_t anchor) {
    window_ = unicode::toUtf16(text);
    // The offsets are counted through the new window, so it has to be replaced first.
    cursor_ = unitsBefore(window_, cursor);
    anchor_ = unitsBefore(window_, anchor);
}

// Sends nothing and leaves `preeditVisible_` as it was, so a later empty `setMarkedText` can still
// tell the application to hide its preedit.
void IBusTextClient::forgetMarkedText() {
    hasMarked_ = false;
    marked_ = {};
    markedSelection_ = {0, 0};
}

std::u16string IBusTextClient::document() const {
    if (!hasMarked_) return window_;
    std::u16string text = window_;
    // The marked text is inserted and overwrites nothing: window "ab" with the caret at 1 and "x"
    // marked reads "axb". `length()` relies on this when it adds the two sizes.
    text.insert(static_cast<size_t>(selectionStart()), marked_.string());
    return text;
}

int64_t IBusTextClient::length() const {
    return static_cast<int64_t>(window_.size()) + (hasMarked_ ? marked_.length() : 0);
}

imk::Range IBusTextClient::selectedRange() const {
    // The selection inside the marked text is stored relative to it and shifted here to document
    // offsets.
    if (hasMarked_) return {selectionStart() + markedSelection_.location, markedSelection_.length};
    return {selectionStart(), selectionEnd() - selectionStart()};
}

imk::Range IBusTextClient::markedRange() const {
    if (!hasMarked_) return imk::Range::notFound();
    return {selectionStart(), marked_.length()};
}

std::optional<std::u16string> IBusTextClient::stringFromRange(imk::Range range, imk::Range* actualRange) {
    if (!range.found() || range.location < 0 || range.length < 0) return std::nullopt;
    const std::u16string text = document();
    const int64_t size = static_cast<int64_t>(text.size());
    // A range running past the end is shortened, one starting past it is refused. With 5 units,
    // {3, 10} gives {3, 2}, location 5 gives an empty string and 6 gives nullopt. `actualRange` is
    // written only on success.
    if (range.location > size) return std::nullopt;
    const int64_t length = std::min(range.length, size - range.location);
    if (actualRange) *actualRange = {range.location, length};
    return text.substr(static_cast<size_t>(range.location), static_cast<size_t>(length));
}

std::optional<imk::AttributedString> IBusTextClient::attributedSubstringFromRange(imk::Range range) {
    imk::Range actual;
    auto text = stringFromRange(range, &actual);
    if (!text) return std::nullopt;
    imk::AttributedString result(std::move(*text));
    if (hasMarked_) {
        // The marked part keeps the attributes it was given.
        const int64_t start = std::max(actual.location, selectionStart());
        const int64_t end = std::min(actual.end(), selectionStart() + marked_.length());
        // Walks the overlap of the answer and the marked text. With 4 units marked at 3 and an
        // answer starting at 5, marked units 2 and 3 land at 0 and 1 of the result. Without an
        // overlap the loop does not run.
        for (int64_t i = start; i < end; ++i) {
            const auto attributes = marked_.attributesAt(i - selectionStart());
            result.update({i - actual.location, 1}, [&](imk::TextAttributes& a) { a = attributes; });
        }
    }
    return result;
}

imk::Rect IBusTextClient::lineHeightRectangle(int64_t) {
    // The bus knows one rectangle: the caret's, which the application moves along the preedit.
    return fromDesktop(caret_, screenHeight_);
}

bool IBusTextClient::deleteFromWindow(imk::Range range) {
    if (!range.found() || range.location < 0 || range.length < 0) return false;
    const int64_t size = static_cast<int64_t>(window_.size());
    // Unlike `stringFromRange`, a range that sticks out is refused whole, before anything is sent
    // or changed.
    if (range.location > size || range.end() > size) return false;
    const uint32_t before = charactersIn(window_, static_cast<size_t>(range.location));
    const uint32_t caret = charactersIn(window_, static_cast<size_t>(cursor_));
    const std::u16string_view removed =
        std::u16string_view(window_).substr(static_cast<size_t>(range.location), static_cast<size_t>(range.length));
    const uint32_t count = charactersIn(removed, removed.size());
    // The offset is relative to the caret, so it has to be worked out before the window and caret
    // change. With plain letters, the caret at 5 and range {2, 3}, the call is offset -3, count 3.
    if (count > 0) calls_.deleteSurrounding(static_cast<int32_t>(before) - static_cast<int32_t>(caret), count);
    window_.erase(static_cast<size_t>(range.location), static_cast<size_t>(range.length));
    cursor_ = anchor_ = range.location;
    return true;
}

void IBusTextClient::sendPreedit() {
    if (!hasMarked_) {
        calls_.updatePreedit({}, {}, 0, false);
        preeditVisible_ = false;
        return;
    }
    const std::u16string& text = marked_.string();
    // The bus takes a single caret position, so the end of the marked selection is used.
    const size_t caret = static_cast<size_t>(std::clamp<int64_t>(markedSelection_.end(), 0, marked_.length()));
    calls_.updatePreedit(unicode::fromUtf16(text), preeditAttributes(marked_), charactersIn(text, caret), true);
    preeditVisible_ = true;
}

void IBusTextClient::setMarkedText(const imk::AttributedString& text, imk::Range selectionRange,
                                   imk::Range replacementRange) {
    if (!hasMarked_ && text.length() == 0) {
        // Unmarking what is not marked changes nothing in the field. The application is told only
        // while a preedit of ours may still show there (it dropped one on its own); after a commit,
        // which hid it already, it is not told twice.
        if (preeditVisible_) sendPreedit();
        return;
    }
    // Runs only when marking begins. While text is already marked, a new call swaps the marked
    // text and ignores `replacementRange`.
    if (!hasMarked_) {
        // The preedit takes the place of the replaced range, or of the selection.
        if (replacementRange.found() && !deleteFromWindow(replacementRange)) replacementRange = imk::Range::notFound();
        // Also reached when the given range was refused above. The selection is taken out of the
        // window only; no deletion goes over the bus.
        if (!replacementRange.found() && selectionEnd() > selectionStart()) {
            window_.erase(static_cast<size_t>(selectionStart()),
                          static_cast<size_t>(selectionEnd() - selectionStart()));
            cursor_ = anchor_ = selectionStart();
        }
    }
    if (text.length() == 0) {
        forgetMarkedText();
    } else {
        marked_ = text;
        const int64_t start =
            std::clamp<int64_t>(selectionRange.found() ? selectionRange.location : text.length(), 0, text.length());
        // The selection is kept inside the text: for 3 units, {2, 5} becomes {2, 1}, and a range
        // that is not found puts the caret at 3.
        markedSelection_ = {start, std::clamp<int64_t>(selectionRange.length, 0, text.length() - start)};
        hasMarked_ = true;
    }
    sendPreedit();
}

void IBusTextClient::insertText(const std::u16string& text, imk::Range replacementRange) {
    // Has to be decided before `forgetMarkedText()`, after which `markedRange()` is no longer
    // found.
    const bool replacesMarked = hasMarked_ && (!replacementRange.found() || replacementRange == markedRange());
    if (hasMarked_) {
        forgetMarkedText();
        sendPreedit();
    }
    if (!replacesMarked && replacementRange.found()) {
        deleteFromWindow(replacementRange);
    } else if (!replacesMarked && selectionEnd() > selectionStart()) {
        // The application replaces its selection by the committed text.
        window_.erase(static_cast<size_t>(selectionStart()), static_cast<size_t>(selectionEnd() - selectionStart()));
        cursor_ = anchor_ = selectionStart();
    }
    // Empty text still hides the preedit and removes the replaced range, but commits nothing.
    if (text.empty()) return;
    calls_.commit(unicode::fromUtf16(text));
    const int64_t at = selectionStart();
    window_.insert(static_cast<size_t>(at), text);
    cursor_ = anchor_ = at + static_cast<int64_t>(text.size());
}

std::vector<PreeditAttribute> IBusTextClient::preeditAttributes(const imk::AttributedString& text) {
    std::vector<PreeditAttribute> attributes;
    const std::u16string& units = text.string();
    // Runs are in UTF-16 units, so both ends are recounted as characters from the start of the
    // text.
    auto add = [&](PreeditAttribute::Kind kind, uint32_t value, const imk::Range& range) {
        attributes.push_back({kind, value, charactersIn(units, static_cast<size_t>(range.location)),
                              charactersIn(units, static_cast<size_t>(range.end()))});
    };
    for (const auto& run : text.runs()) {
        const auto& a = run.attributes;
        // One run can yield an underline, a background and a foreground together. Thick is shown
        // as a double underline, and other styles add none.
        if (a.underlineStyle == imk::UnderlineStyle::single)
            add(PreeditAttribute::Kind::underline, IBUS_ATTR_UNDERLINE_SINGLE, run.range);
        else if (a.underlineStyle == imk::UnderlineStyle::thick)
            add(PreeditAttribute::Kind::underline, IBUS_ATTR_UNDERLINE_DOUBLE, run.range);
        if (a.background == imk::BackgroundColor::selectedTextBackground)
            add(PreeditAttribute::Kind::background, kSelectionBackground, run.range);
        if (a.foreground == imk::ForegroundColor::selectedText)
            add(PreeditAttribute::Kind::foreground, kSelectionForeground, run.range);
    }
    return attributes;
}

}  // namespace pinloom::ibus

/*
 * Input-method calls are logged first, before any early return. A write then picks the range it
 * replaces, splices the UTF-16 document, and sets the selection and the marked range to fit the
 * new text. Typing and deleting by the user splice through the same helper but are not logged, and
 * they drop the mark first. The splice itself checks nothing, so ranges have to be clamped to the
 * current document before they reach it.
 */
#include "PinloomIME/imk/SimulatedTextClient.h"

#include "platform/Unicode.h"

#include <algorithm>

namespace pinloom::imk {

std::string describe(Range range) {
    const std::string location = range.found() ? std::to_string(range.location) : "NotFound";
    return "(" + location + ", " + std::to_string(range.length) + ")";
}

namespace {

std::string quoted(const std::u16string& text) { return "\"" + unicode::fromUtf16(text) + "\""; }

}  // namespace

SimulatedTextClient::SimulatedTextClient(std::string bundleIdentifier)
    : bundleIdentifier_(std::move(bundleIdentifier)) {}

void SimulatedTextClient::setText(std::string_view utf8) {
    // Replaced here first because length() on the next line must count the new text for the caret
    // to land at its end.
    document_ = unicode::toUtf16(utf8);
    setText(utf8, {length(), 0});
}

void SimulatedTextClient::setText(std::string_view utf8, Range selection) {
    document_ = unicode::toUtf16(utf8);
    markedRange_ = Range::notFound();
    marked_ = {};
    // Clamping reads the new length, so this has to follow the replacement: {5, 3} on a six-unit
    // text becomes {5, 1}.
    selection_ = clamped(selection);
}

void SimulatedTextClient::select(Range selection) { selection_ = clamped(selection); }

// Only the record of the mark goes; its units stay in the document as plain text.
void SimulatedTextClient::unmark() {
    markedRange_ = Range::notFound();
    marked_ = {};
}

void SimulatedTextClient::typeText(std::string_view utf8) {
    unmark();
    const std::u16string units = unicode::toUtf16(utf8);
    const Range range = clamped(selection_);
    replace(range, units);
    // The caret advances by UTF-16 units, not characters. Typing "x" over {1, 2} in "abcd" gives
    // "axd" with the caret at 2.
    selection_ = {range.location + static_cast<int64_t>(units.size()), 0};
}

namespace {

bool isTrailSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool isLeadSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

void SimulatedTextClient::deleteBackward() {
    unmark();
    Range range = clamped(selection_);
    if (range.length == 0) {
        if (range.location == 0) return;
        // Both halves of a pair must go together, or an unpaired surrogate would remain. With the
        // caret at 3 after "a" and one pair, the range becomes {1, 2}. A lone surrogate counts as
        // one unit, and the check for location 2 keeps the second index from going below zero.
        const int64_t width = range.location >= 2 && isTrailSurrogate(document_[size_t(range.location - 1)]) &&
                                      isLeadSurrogate(document_[size_t(range.location - 2)])
                                  ? 2
                                  : 1;
        range = {range.location - width, width};
    }
    replace(range, u"");
    selection_ = {range.location, 0};
}

void SimulatedTextClient::deleteForward() {
    unmark();
    Range range = clamped(selection_);
    if (range.length == 0) {
        if (range.location >= length()) return;
        // The mirror of deleteBackward(): the unit after the caret must exist before it is read,
        // so a lead surrogate at the very end is deleted alone.
        const int64_t width = range.location + 1 < length() && isLeadSurrogate(document_[size_t(range.location)]) &&
                                      isTrailSurrogate(document_[size_t(range.location + 1)])
                                  ? 2
                                  : 1;
        range = {range.location, width};
    }
    replace(range, u"");
    selection_ = {range.location, 0};
}

std::string SimulatedTextClient::text() const { return unicode::fromUtf16(document_); }

// A missing range becomes an empty one at the end of the document. In ten units, {8, 5} becomes
// {8, 2}, while {-3, 4} becomes {0, 4}: a negative start moves up without shortening the length.
Range SimulatedTextClient::clamped(Range range) const {
    const int64_t size = length();
    if (!range.found()) return {size, 0};
    const int64_t start = std::clamp<int64_t>(range.location, 0, size);
    const int64_t extent = std::clamp<int64_t>(range.length, 0, size - start);
    return {start, extent};
}

// When a replacement range wins over existing marked text, marked units outside it are not
// removed; they stay behind as plain text once the caller moves or clears the mark.
Range SimulatedTextClient::target(Range replacementRange) const {
    if (replacementRange.found()) return clamped(replacementRange);
    if (markedRange_.found()) return markedRange_;
    return clamped(selection_);
}

void SimulatedTextClient::replace(Range range, const std::u16string& text) {
    document_.replace(static_cast<size_t>(range.location), static_cast<size_t>(range.length), text);
}

void SimulatedTextClient::log(std::string line) { calls_.push_back(std::move(line)); }

std::optional<std::u16string> SimulatedTextClient::stringFromRange(Range range, Range* actualRange) {
    log("stringFromRange " + describe(range));
    // A location equal to the length passes and yields an empty string; one past it yields
    // nullopt, and then actualRange is left unwritten.
    if (!range.found() || range.location < 0 || range.length < 0 || range.location > length()) return std::nullopt;
    Range from = range;
    // The shift is applied after the validity check and clamped again, so it can run off the end:
    // in ten units, {8, 2} shifted by 3 reads nothing and reports {10, 0}.
    if (misbehaviour_.actualRangeShift != 0) from.location += misbehaviour_.actualRangeShift;
    from = clamped(from);
    if (actualRange) *actualRange = from;
    return document_.substr(static_cast<size_t>(from.location), static_cast<size_t>(from.length));
}

std::optional<AttributedString> SimulatedTextClient::attributedSubstringFromRange(Range range) {
    log("attributedSubstringFromRange " + describe(range));
    if (misbehaviour_.noAttributedSubstring) return std::nullopt;
    if (!range.found() || range.location < 0 || range.length < 0 || range.location > length()) return std::nullopt;
    const Range from = clamped(range);
    AttributedString whole(document_);
    if (markedRange_.found()) {
        for (const auto& run : marked_.runs()) {
            const TextAttributes attributes = run.attributes;
            // Runs of the marked text count from its own start, so they are moved to document
            // positions: run {0, 2} of a mark at 5 covers {5, 2}.
            whole.update({markedRange_.location + run.range.location, run.range.length},
                         [&](TextAttributes& a) { a = attributes; });
        }
    }
    return whole.substring(from);
}

Rect SimulatedTextClient::lineHeightRectangle(int64_t characterIndex) {
    log("lineHeightRectangle " + std::to_string(characterIndex));
    const int64_t base = markedRange_.found() ? markedRange_.location : clamped(selection_).location;
    // A negative index counts as 0, and one past the text stops at the document's end.
    const int64_t at = std::clamp<int64_t>(base + std::max<int64_t>(characterIndex, 0), 0, length());
    int64_t line = 0;
    int64_t column = 0;
    for (int64_t i = 0; i < at; ++i) {
        if (document_[static_cast<size_t>(i)] == u'\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return {metrics_.originX + double(column) * metrics_.characterWidth,
            metrics_.originY - double(line) * metrics_.lineHeight, 0, metrics_.lineHeight};
}

void SimulatedTextClient::setMarkedText(const AttributedString& text, Range selectionRange, Range replacementRange) {
    log("setMarkedText " + quoted(text.string()) + " selection " + describe(selectionRange) + " replacing " +
        describe(replacementRange));
    // Without this flag, an empty text falls through to the code below, which removes the units of
    // the replacement range and puts the caret at its start; an empty range {3, 0} thus just
    // places the caret at 3.
    if (text.length() == 0 && replacementRange.found() && misbehaviour_.ignoresCaretPlacement) {
        // The field drops its marked text but leaves the caret where it was.
        if (markedRange_.found()) {
            replace(markedRange_, u"");
            selection_ = {markedRange_.location, 0};
        }
        markedRange_ = Range::notFound();
        marked_ = {};
        return;
    }
    const Range range = target(replacementRange);
    replace(range, text.string());
    const int64_t n = text.length();
    // A missing selection puts the caret after the text. Four units written at 10 with selection
    // {2, 5} select {12, 2}, since the length is cut to what remains.
    const int64_t selStart = std::clamp<int64_t>(selectionRange.found() ? selectionRange.location : n, 0, n);
    const int64_t selLength = std::clamp<int64_t>(selectionRange.length, 0, n - selStart);
    selection_ = {range.location + selStart, selLength};
    // The marked range and the attributed copy change together, so their lengths agree whenever
    // something is marked.
    if (n == 0) {
        markedRange_ = Range::notFound();
        marked_ = {};
    } else {
        markedRange_ = {range.location, n};
        marked_ = text;
    }
}

void SimulatedTextClient::insertText(const std::u16string& text, Range replacementRange) {
    log("insertText " + quoted(text) + " replacing " + describe(replacementRange));
    const Range range = target(replacementRange);
    replace(range, text);
    selection_ = {range.location + static_cast<int64_t>(text.size()), 0};
    // The mark is dropped even when the replacement range pointed elsewhere in the document.
    markedRange_ = Range::notFound();
    marked_ = {};
}

}  // namespace pinloom::imk

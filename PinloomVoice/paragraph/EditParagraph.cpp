/*
 * Cuts the last paragraph before the caret into leading whitespace, body and trailing whitespace,
 * then decides whether a model's answer may take the body's place. The constructor must succeed
 * first, since the checks measure an answer against the body. They run from the plain tests of
 * form to the edit count, and the first one that fails throws. An accepted answer gets the
 * original whitespace back around it.
 */
#include "PinloomVoice/paragraph/EditParagraph.h"

#include "PinloomVoice/paragraph/ParagraphEditError.h"
#include "PinloomVoice/paragraph/ParagraphText.h"
#include "platform/Unicode.h"

#include <unicode/uchar.h>

namespace pinloom {
namespace {

bool isWhitespaceCharacter(const std::string& character) {
    return u_hasBinaryProperty(static_cast<UChar32>(unicode::firstScalar(character)), UCHAR_WHITE_SPACE);
}

// Spaces and tabs only: a line break left at either end must fail the one-line test.
bool isSpaceOrTab(char32_t c) { return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

std::string trimmedSpacesAndTabs(std::string_view text) {
    auto list = unicode::scalars(text);
    size_t begin = 0, end = list.size();
    while (begin < end && isSpaceOrTab(list[begin])) ++begin;
    while (end > begin && isSpaceOrTab(list[end - 1])) --end;
    return unicode::fromScalars(
        std::vector<char32_t>(list.begin() + static_cast<long>(begin), list.begin() + static_cast<long>(end)));
}

// Digits are compared as code points, so a full-width digit differs from its ASCII form. Numerals
// outside the decimal digit category, such as 三, are not collected.
std::vector<char32_t> decimalDigits(std::string_view text) {
    std::vector<char32_t> out;
    for (char32_t c : unicode::scalars(text)) {
        if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) out.push_back(c);
    }
    return out;
}

}  // namespace

EditParagraph::EditParagraph(std::string_view given) {
    // Malformed bytes are read as U+FFFD throughout, so the parts always add up to `original`.
    const std::string beforeCaret =
        unicode::isWellFormedUTF8(given) ? std::string(given) : unicode::fromScalars(unicode::scalars(given));
    const auto characters = ParagraphText::characters(beforeCaret);
    size_t start = 0;  // byte offset of the paragraph
    size_t offset = 0;
    // For "ab\ncd" the break ends at byte 3, so the paragraph is "cd". Text that ends with a line
    // break leaves an empty paragraph, which throws empty below.
    for (const std::string& c : characters) {
        offset += c.size();
        if (ParagraphText::isLineBreak(unicode::firstScalar(c))) start = offset;
    }
    original = beforeCaret.substr(start);
    if (unicode::utf16Length(original) > limit) throw ParagraphEditError::tooLong();

    const auto own = ParagraphText::characters(original);
    // own.size() stands for "no visible character found yet".
    size_t first = own.size(), last = own.size();
    for (size_t i = 0; i < own.size(); ++i) {
        if (!isWhitespaceCharacter(own[i])) {
            if (first == own.size()) first = i;
            last = i;
        }
    }
    if (first == own.size()) throw ParagraphEditError::empty();
    for (size_t i = 0; i < own.size(); ++i) {
        // For "  hi there ", first is 2 and last is 9: two spaces lead, "hi there" is the body
        // with its inner space, and one space trails.
        std::string& part = i < first ? leading : (i <= last ? body : trailing);
        part += own[i];
    }
}

std::string EditParagraph::validated(std::string_view answer, CandidateAIAction action) const {
    const bool translate = action == CandidateAIAction::translate;
    const std::string text = trimmedSpacesAndTabs(answer);
    if (text.empty()) throw ParagraphEditError::invalidResult();
    const auto characters = ParagraphText::characters(text);
    for (const std::string& c : characters) {
        if (ParagraphText::isLineBreak(unicode::firstScalar(c))) throw ParagraphEditError::invalidResult();
    }
    if (text.find('\0') != std::string::npos) throw ParagraphEditError::invalidResult();
    if (unicode::utf16Length(text) > (translate ? 16384u : 4096u)) throw ParagraphEditError::invalidResult();

    const auto bodyCharacters = ParagraphText::characters(body);
    const size_t count = characters.size();
    const size_t bodyCount = bodyCharacters.size();
    // For a body of 10 characters, an answer may have at most 32, or 92 when translating.
    if (count > (translate ? 8 : 2) * bodyCount + 12) throw ParagraphEditError::invalidResult();
    // The same body needs at least 4 characters back, or 1 when translating.
    if (count * (translate ? 10 : 3) < bodyCount) throw ParagraphEditError::invalidResult();
    // Order and repeats count too: "3, 15" turned into "15, 3" fails.
    if (decimalDigits(text) != decimalDigits(body)) throw ParagraphEditError::invalidResult();

    if (action == CandidateAIAction::correct && text != body) {
        // A body of 10 characters allows 3: the corrected text must have 7 to 13 characters and
        // differ by at most 6 edits. Bodies under 6 characters get 2, as a third of them would
        // leave almost no room.
        const size_t allowance = bodyCount < 6 ? 2 : bodyCount / 3;
        const size_t difference = count > bodyCount ? count - bodyCount : bodyCount - count;
        if (difference > allowance) throw ParagraphEditError::invalidResult();
        if (ParagraphText::boundedEditCount(bodyCharacters, characters, 2 * allowance) > 2 * allowance)
            throw ParagraphEditError::invalidResult();
    }
    return leading + text + trailing;
}

}  // namespace pinloom

/*
 * Answers questions about UTF-8 text and converts it, relying on ICU wherever Unicode data is
 * needed. Scalar walks decode the bytes in place, while whole-text operations go through ICU's
 * UTF-16 strings by way of toIcu() and fromIcu(). Apart from isWellFormedUTF8(), which reports
 * them, ill-formed bytes do not stop a function. What outlives a call is the transliterators,
 * shared behind their locks, and one break iterator per thread.
 */
#include "platform/Unicode.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace pinloom::unicode {

namespace {

// ICU counts in 32 bits, so the text must be shorter than 2 GiB. Ill-formed sequences come out as
// U+FFFD.
icu::UnicodeString toIcu(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string fromIcu(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Hands the input back unchanged when ICU fails, so a caller cannot tell a failure from text that
// was already normalised.
std::string normalize(std::string_view utf8, bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* n =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::string(utf8);
    icu::UnicodeString result = n->normalize(toIcu(utf8), status);
    if (U_FAILURE(status)) return std::string(utf8);
    return fromIcu(result);
}

// ICU transliterators are not thread-safe; each is used under its own lock.
struct SharedTransliterator {
    std::mutex mutex;
    std::unique_ptr<icu::Transliterator> transliterator;
    explicit SharedTransliterator(const char* id) {
        UErrorCode status = U_ZERO_ERROR;
        transliterator.reset(icu::Transliterator::createInstance(id, UTRANS_FORWARD, status));
        // A failure is kept as null and not thrown here. The object is then still made once, and
        // each apply() on it throws.
        if (U_FAILURE(status)) transliterator.reset();
    }
    std::string apply(std::string_view utf8) {
        // Converted before the lock is taken, so other threads do not wait for this part.
        icu::UnicodeString s = toIcu(utf8);
        std::lock_guard lock(mutex);
        if (!transliterator) throw std::runtime_error("ICU transliterator unavailable");
        transliterator->transliterate(s);
        return fromIcu(s);
    }
};

}  // namespace

bool isWellFormedUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int64_t>(bytes.size());
    int64_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        // Moves i past at least one byte even on bad input, so the loop ends. Overlong forms,
        // surrogates and values above U+10FFFF come back negative.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

namespace {

// The next scalar at `i`, read as U8_NEXT reads it (an ill-formed sequence is negative). ASCII and the
// three-byte sequences whose every continuation byte is valid (leads E1-EC, EE, EF: most of Han) are
// read directly; the rest go through ICU.
inline UChar32 nextScalar(const uint8_t* s, int32_t& i, int32_t length) {
    const uint8_t b = s[i];
    if (b < 0x80) {
        ++i;
        return b;
    }
    // E0 and ED are left to ICU because their second byte has a narrower range: E0 80 80 would be
    // an overlong form and ED A0 80 a surrogate, though both have valid-looking continuation
    // bytes. The length test comes before the reads of s[i + 1] and s[i + 2], which keeps them
    // inside the text.
    if (((b >= 0xE1 && b <= 0xEC) || b >= 0xEE) && b <= 0xEF && length - i >= 3 && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80) {
        // For E4 B8 AD the three parts are 0x4000, 0xE00 and 0x2D, which join to U+4E2D.
        const UChar32 c = (UChar32(b & 0x0F) << 12) | (UChar32(s[i + 1] & 0x3F) << 6) | UChar32(s[i + 2] & 0x3F);
        i += 3;
        return c;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    return c;
}

}  // namespace

std::vector<char32_t> scalars(std::string_view utf8) {
    std::vector<char32_t> out;
    // A scalar takes at least one byte, so the byte count is enough room and the vector does not
    // grow in the loop.
    out.reserve(utf8.size());
    int32_t i = 0;
    const int32_t length = static_cast<int32_t>(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    while (i < length) {
        const UChar32 c = nextScalar(s, i, length);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

namespace {

// Calls `visit` with each scalar in order until it returns false.
template <typename Visit>
void forEachScalar(std::string_view utf8, const Visit& visit) {
    int32_t i = 0;
    const int32_t length = static_cast<int32_t>(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    while (i < length) {
        const UChar32 c = nextScalar(s, i, length);
        if (!visit(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c))) return;
    }
}

}  // namespace

size_t scalarCount(std::string_view utf8) {
    size_t count = 0;
    forEachScalar(utf8, [&](char32_t) {
        ++count;
        return true;
    });
    return count;
}

char32_t firstScalar(std::string_view utf8) {
    // Empty text gives 0, the same answer as text that begins with U+0000.
    char32_t first = 0;
    forEachScalar(utf8, [&](char32_t c) {
        first = c;
        return false;
    });
    return first;
}

// Walks the whole text from the front, so the cost grows with its length; empty text gives 0.
char32_t lastScalar(std::string_view utf8) {
    char32_t last = 0;
    forEachScalar(utf8, [&](char32_t c) {
        last = c;
        return true;
    });
    return last;
}

bool isAllIdeographic(std::string_view utf8) {
    // Empty text counts as all ideographic. Otherwise the walk ends at the first scalar that is
    // not.
    bool all = true;
    forEachScalar(utf8, [&](char32_t c) {
        all = isIdeographic(c);
        return all;
    });
    return all;
}

std::string fromScalar(char32_t scalar) {
    uint8_t buffer[4];
    int32_t i = 0;
    UBool error = false;
    // Surrogates and values above U+10FFFF have no UTF-8 form, so they are replaced before
    // encoding.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = 0xFFFD;
    U8_APPEND(buffer, i, 4, static_cast<UChar32>(scalar), error);
    if (error) return "\xEF\xBF\xBD";
    return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(i));
}

std::string fromScalars(const std::vector<char32_t>& list) {
    std::string out;
    for (char32_t c : list) out += fromScalar(c);
    return out;
}

std::u16string toUtf16(std::string_view utf8) {
    icu::UnicodeString s = toIcu(utf8);
    // The length is passed along because ICU's buffer need not end with a NUL.
    return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

std::string fromUtf16(std::u16string_view utf16) {
    icu::UnicodeString s(utf16.data(), static_cast<int32_t>(utf16.size()));
    return fromIcu(s);
}

size_t utf16Length(std::string_view utf8) {
    size_t n = 0;
    // Scalars above U+FFFF need a surrogate pair: "a" followed by U+20000 counts 1 + 2 = 3.
    for (char32_t c : scalars(utf8)) n += c > 0xFFFF ? 2 : 1;
    return n;
}

size_t byteOffsetOfUtf16Offset(std::string_view utf8, size_t offset16) {
    int32_t i = 0;
    const int32_t length = static_cast<int32_t>(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    size_t units = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        size_t width = (c > 0xFFFF) ? 2 : 1;
        // An offset inside a surrogate pair falls back to the start of its scalar. For U+4E2D (3
        // bytes) followed by U+20000 (4 bytes), offsets 1 and 2 both give byte 3, while 3 and
        // anything larger give 7, the end.
        if (units + width > offset16) return static_cast<size_t>(start);
        units += width;
    }
    return utf8.size();
}

namespace {

// Making a character break iterator costs far more than running one over a short text, and the
// candidate filters ask for every candidate on every key: each thread keeps one. Null when ICU could
// not make it.
icu::BreakIterator* characterBreaks() {
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

}  // namespace

std::vector<std::string> graphemes(std::string_view utf8) {
    std::vector<std::string> out;
    if (utf8.empty()) return out;
    icu::BreakIterator* it = characterBreaks();
    if (!it) {
        // Without an iterator each scalar stands as its own grapheme, so "e" followed by U+0301
        // gives two entries instead of one.
        for (char32_t c : scalars(utf8)) out.push_back(fromScalar(c));
        return out;
    }
    const icu::UnicodeString s = toIcu(utf8);
    // The iterator refers to s without copying it, so s must outlive the walk. It also keeps its
    // text between calls, so each user sets its own text first.
    it->setText(s);
    int32_t start = it->first();
    // Boundaries are UTF-16 offsets, and each pair of neighbours encloses one grapheme.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.push_back(fromIcu(icu::UnicodeString(s, start, end - start)));
    }
    return out;
}

size_t graphemeCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    icu::BreakIterator* it = characterBreaks();
    if (!it) return scalars(utf8).size();
    const icu::UnicodeString s = toIcu(utf8);
    it->setText(s);
    size_t count = 0;
    // Steps onto the boundary at 0, which is not counted; each boundary after it closes one
    // grapheme.
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

// The root locale keeps the result independent of the user's language; Turkish rules, for one,
// would map "I" differently.
std::string lowercased(std::string_view utf8) { return fromIcu(toIcu(utf8).toLower(icu::Locale::getRoot())); }
std::string uppercased(std::string_view utf8) { return fromIcu(toIcu(utf8).toUpper(icu::Locale::getRoot())); }
std::string caseFolded(std::string_view utf8) { return fromIcu(toIcu(utf8).foldCase()); }

std::string foldedCaseAndDiacritics(std::string_view utf8) {
    // Decomposing first splits accents off as separate marks that can be dropped: U+00C9 becomes
    // "E" and U+0301, then "E", then "e". Composing at the end rejoins what was split but kept,
    // such as Hangul syllables.
    std::string decomposed = normalize(utf8, false);
    std::vector<char32_t> kept;
    for (char32_t c : scalars(decomposed)) {
        if (u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK) continue;
        kept.push_back(c);
    }
    return normalize(caseFolded(fromScalars(kept)), true);
}

std::string nfc(std::string_view utf8) { return normalize(utf8, true); }
std::string nfd(std::string_view utf8) { return normalize(utf8, false); }

std::string trimmed(std::string_view utf8) {
    // Working on scalars removes a multi-byte blank such as U+3000 whole. Text of nothing but
    // blanks leaves begin equal to end and gives an empty string.
    auto list = scalars(utf8);
    size_t begin = 0, end = list.size();
    auto blank = [](char32_t c) { return isWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; };
    while (begin < end && blank(list[begin])) ++begin;
    while (end > begin && blank(list[end - 1])) --end;
    return fromScalars(
        std::vector<char32_t>(list.begin() + static_cast<long>(begin), list.begin() + static_cast<long>(end)));
}

bool isIdeographic(char32_t c) {
    // The CJK Unified Ideographs block is wholly ideographic (checked against ICU in the tests).
    if (c >= kUnifiedIdeographsFirst && c <= kUnifiedIdeographsLast) return true;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_IDEOGRAPHIC);
}
// The digits 0 to 9, "#" and "*" have this property too, as they can start keycap emoji. They lack
// the presentation property tested below.
bool isEmoji(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI); }
bool isEmojiPresentation(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION); }
bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
// Decimal digits of other scripts count as well, such as U+0665, so a true result does not mean
// ASCII.
bool isDigit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }
bool isHanIdeograph(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    // The property alone also covers other scripts, such as Tangut at U+17000; the script test
    // leaves those out.
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_IDEOGRAPHIC) &&
           uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_HAN && U_SUCCESS(status);
}
bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool isHan(char32_t c) {
    // Fixed ranges, tested without ICU, and narrower than isHanIdeograph(): U+3007 passes there
    // but not here.
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0xF900 && c <= 0xFAFF);
}

std::string hanToLatin(std::string_view utf8) {
    // Made on the first call and shared by all threads from then on, so calls take turns inside
    // apply().
    static SharedTransliterator t("Han-Latin");
    return t.apply(utf8);
}

std::string latinToAscii(std::string_view utf8) {
    static SharedTransliterator t("Latin-ASCII");
    return t.apply(utf8);
}

}  // namespace pinloom::unicode

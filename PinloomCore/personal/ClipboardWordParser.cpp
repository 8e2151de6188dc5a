/*
 * Turns text into word drafts by trying the literal reading of a line, where literals are allowed,
 * before the Hanzi reading. A Hanzi line is first taken as a word next to a typed reading, which
 * is normalized to key pairs; failing that, the whole line must be one word and its reading is
 * derived by transliteration. Both ways end in the schema's conversion from full pinyin to keys
 * unless the typed reading already is a key code. Input that does not fit gives nullopt instead of
 * a partial draft. The only shared state is two constant tables, built on first use.
 */
#include "PinloomCore/personal/ClipboardWordParser.h"

#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/Unicode.h"

#include <map>
#include <set>

namespace pinloom {

namespace {

// Covers LF, VT, FF and CR as one range, then NEL and the Unicode line and paragraph separators.
// CR LF counts as two breaks, and the empty line this leaves between them is skipped by
// parseBatchText.
bool isNewlineScalar(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isBlank(char32_t c) { return unicode::isWhiteSpace(c) || isNewlineScalar(c); }

// Trims blanks and the brackets, quotes and punctuation that copied words tend to carry.
std::string trimWithTrimSet(std::string_view text) {
    static const std::set<char32_t> extra = [] {
        std::set<char32_t> s;
        for (char32_t c : unicode::scalars("「」『』《》【】（）()\"'“”‘’[]{},.，。、！？!?：:;；")) s.insert(c);
        return s;
    }();
    auto list = unicode::scalars(text);
    size_t begin = 0, end = list.size();
    auto trims = [&](char32_t c) { return isBlank(c) || extra.count(c) > 0; };
    while (begin < end && trims(list[begin])) ++begin;
    while (end > begin && trims(list[end - 1])) --end;
    // Text made up only of trimmed characters ends with begin == end and gives an empty string.
    return unicode::fromScalars({list.begin() + long(begin), list.begin() + long(end)});
}

// Runs of separators leave no empty parts: "a, b" split at comma and space gives "a" and "b". It
// compares whole scalars, so a multi-byte character is never cut.
std::vector<std::string> splitAt(std::string_view text, const std::u32string& separators) {
    std::vector<std::string> parts;
    std::vector<char32_t> current;
    for (char32_t c : unicode::scalars(text)) {
        if (separators.find(c) != std::u32string::npos) {
            if (!current.empty()) parts.push_back(unicode::fromScalars(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(unicode::fromScalars(current));
    return parts;
}

// Scans left to right and does not look again at text it has inserted. `from` must not be empty,
// because the position moves on only by its length.
std::string replaceAll(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Consulted with the complete word only, so a longer word that contains an entry does not benefit
// from it. Values are full pinyin, one syllable per character, and still pass through the schema;
// an entry whose count differs from the word's length is ignored.
const std::map<std::string, std::vector<std::string>>& polyphonePhraseOverrides() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"银行", {"yin", "hang"}},    {"重复", {"chong", "fu"}},    {"音乐", {"yin", "yue"}},
        {"重新", {"chong", "xin"}},   {"乐器", {"yue", "qi"}},      {"重庆", {"chong", "qing"}},
        {"乐队", {"yue", "dui"}},     {"下载", {"xia", "zai"}},     {"长大", {"zhang", "da"}},
        {"记载", {"ji", "zai"}},      {"成长", {"cheng", "zhang"}}, {"校对", {"jiao", "dui"}},
        {"生长", {"sheng", "zhang"}}, {"调度", {"diao", "du"}},     {"会计", {"kuai", "ji"}},
        {"调整", {"tiao", "zheng"}},  {"行为", {"xing", "wei"}},    {"处理", {"chu", "li"}},
        {"行业", {"hang", "ye"}},     {"角色", {"jue", "se"}},      {"同行", {"tong", "hang"}},
        {"便宜", {"pian", "yi"}},     {"重量", {"zhong", "liang"}}, {"方便", {"fang", "bian"}},
        {"重要", {"zhong", "yao"}},   {"朝阳", {"chao", "yang"}},
    };
    return table;
}

std::vector<std::string> latinizeToSyllables(std::string_view text) {
    auto decomposed = unicode::scalars(unicode::nfd(unicode::hanToLatin(text)));
    std::vector<char32_t> rebuilt;
    for (size_t i = 0; i < decomposed.size(); ++i) {
        char32_t c = decomposed[i];
        // NFD splits "lǜ" into l, u, U+0308, U+0300. The u and its diaeresis become "v" and the
        // tone mark is dropped, giving "lv". This test must precede the next one, whose range
        // includes U+0308 and would turn the syllable into "lu".
        if ((c == U'u' || c == U'U') && i + 1 < decomposed.size() && decomposed[i + 1] == 0x0308) {
            rebuilt.push_back(U'v');
            ++i;
        } else if (c >= 0x0300 && c <= 0x036F) {
            continue;
        } else {
            rebuilt.push_back(c);
        }
    }
    std::string lower = unicode::lowercased(unicode::fromScalars(rebuilt));
    std::vector<std::string> pieces;
    std::vector<char32_t> current;
    for (char32_t c : unicode::scalars(lower)) {
        // Anything that is not a letter ends a piece, so "yin hang" yields two syllables.
        if (unicode::isLetter(c)) {
            current.push_back(c);
        } else if (!current.empty()) {
            pieces.push_back(unicode::fromScalars(current));
            current.clear();
        }
    }
    if (!current.empty()) pieces.push_back(unicode::fromScalars(current));
    return pieces;
}

size_t scalarCount(std::string_view text) { return unicode::scalars(text).size(); }

// Empty text passes, so callers have to test for it themselves.
bool isAsciiLetters(std::string_view text) {
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

std::optional<ParsedUserWordDraft> tryWordWithReading(const std::string& wordPart, const std::string& reading,
                                                      int minLength, int maxLength) {
    std::string word = trimWithTrimSet(wordPart);
    if (!ClipboardWordParser::isPureHanzi(word, minLength, maxLength)) return std::nullopt;
    // The trimmed word's length fixes how many syllables the reading must have: "你好" with only
    // "ni" is refused.
    auto code = ClipboardWordParser::normalizeToPinloomCode(reading, int(scalarCount(word)));
    if (!code) return std::nullopt;
    return ParsedUserWordDraft{word, *code, unicode::lowercased(reading)};
}

std::optional<ParsedUserWordDraft> parseHanziLine(std::string_view line, int minLength, int maxLength) {
    // Accepts the word at either end: "你好 ni hao" matches on the first attempt, "ni hao 你好" on the
    // second. The remaining parts are rejoined with spaces so that the reading keeps its syllable
    // borders.
    auto parts = splitAt(line, U"\t =,");
    if (parts.size() >= 2) {
        std::vector<std::string> rest(parts.begin() + 1, parts.end());
        if (auto draft = tryWordWithReading(parts.front(), join(rest, " "), minLength, maxLength)) return draft;
        std::vector<std::string> before(parts.begin(), parts.end() - 1);
        if (auto draft = tryWordWithReading(parts.back(), join(before, " "), minLength, maxLength)) return draft;
    }
    // With no usable reading beside it, the whole line has to be the word. A leftover reading such
    // as the "abc" in "你好 abc" therefore rejects the line instead of being dropped.
    std::string whole = trimWithTrimSet(line);
    if (!ClipboardWordParser::isPureHanzi(whole, minLength, maxLength)) return std::nullopt;
    auto reading = ClipboardWordParser::convertHanziToPinloom(whole);
    if (!reading) return std::nullopt;
    return ParsedUserWordDraft{whole, reading->pinloom, reading->fullPinyin};
}

}  // namespace

std::string ParsedUserWordDraft::displayReading() const {
    if (pinloomPinyin == "@emoji") return "emoji";
    if (pinloomPinyin.starts_with("@en:")) {
        // Text with an @ is only lowercased, while other Latin text also loses its diacritics.
        if (text.find('@') != std::string::npos) return unicode::lowercased(text);
        return unicode::foldedCaseAndDiacritics(text);
    }
    return pinloomPinyin;
}

namespace ClipboardWordParser {

std::optional<ParsedUserWordDraft> parseSingleClipboardText(std::string_view text, int minHanziLength,
                                                            int maxHanziLength, bool includeLiteralWords) {
    std::string trimmedText = unicode::trimmed(text);
    // A line break that remains after trimming means several lines, and such text is refused
    // rather than taken in part.
    if (trimmedText.empty() || trimmedText.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    if (includeLiteralWords) {
        if (auto draft = literalEntry(trimmedText)) return draft;
    }
    return parseHanziLine(trimmedText, minHanziLength, maxHanziLength);
}

std::vector<ParsedUserWordDraft> parseBatchText(std::string_view text, int minHanziLength, int maxHanziLength) {
    std::vector<ParsedUserWordDraft> drafts;
    std::set<std::string> seen;
    std::vector<char32_t> current;
    std::vector<std::string> lines;
    for (char32_t c : unicode::scalars(text)) {
        if (isNewlineScalar(c)) {
            lines.push_back(unicode::fromScalars(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last line has no break after it, so it is added here. Empty input adds one empty line,
    // which the loop skips.
    lines.push_back(unicode::fromScalars(current));
    for (const auto& raw : lines) {
        std::string line = unicode::trimmed(raw);
        if (line.empty() || line.starts_with("#")) continue;
        auto draft = literalEntry(line);
        if (!draft) draft = parseHanziLine(line, minHanziLength, maxHanziLength);
        if (!draft) continue;
        // The key joins code and text, so one word with two different codes gives two drafts,
        // while a repeat of both is dropped and the first draft stays.
        if (!seen.insert(draft->pinloomPinyin + ":" + draft->text).second) continue;
        drafts.push_back(std::move(*draft));
    }
    return drafts;
}

std::optional<ParsedUserWordDraft> literalEntry(std::string_view text) {
    // The limit counts UTF-8 bytes, not characters.
    if (text.empty() || text.size() > 128) return std::nullopt;
    // Once an emoji is found the decision is final: a single grapheme is an entry, and a mixture
    // such as "ok👍" is refused without trying the English keys.
    if (containsEmoji(text)) {
        if (unicode::graphemeCount(text) == 1) return ParsedUserWordDraft{std::string(text), "@emoji", ""};
        return std::nullopt;
    }
    auto reading = EnglishLexicon::importedCombinationKey(text);
    if (!reading) reading = EnglishLexicon::historyKey(text);
    if (!reading) return std::nullopt;
    return ParsedUserWordDraft{std::string(text), *reading, ""};
}

bool containsEmoji(std::string_view text) {
    for (const auto& character : unicode::graphemes(text)) {
        auto list = unicode::scalars(character);
        if (list.empty() || !unicode::isEmoji(list.front())) continue;
        // ASCII digits, # and * carry the Unicode emoji property too. They count only as keycaps,
        // whose cluster ends in U+20E3, so a plain "1" is not an emoji.
        if (list.front() > 0x7F || list.back() == 0x20E3) return true;
    }
    return false;
}

// Both bounds are inclusive and count scalars. Empty text passes when `min` is 0 or less.
bool isPureHanzi(std::string_view text, int min, int max) {
    auto list = unicode::scalars(text);
    const long n = long(list.size());
    if (n < min || n > max) return false;
    for (char32_t c : list)
        if (!unicode::isHan(c)) return false;
    return true;
}

std::optional<HanziReading> convertHanziToPinloom(std::string_view text) {
    auto list = unicode::scalars(text);
    if (list.empty()) return std::nullopt;
    for (char32_t c : list)
        if (!unicode::isHan(c)) return std::nullopt;

    std::vector<std::string> syllables;
    const auto& overrides = polyphonePhraseOverrides();
    if (auto it = overrides.find(std::string(text)); it != overrides.end() && it->second.size() == list.size()) {
        syllables = it->second;
    } else {
        syllables = latinizeToSyllables(text);
        // A different count means syllables can no longer be matched to characters. Each character
        // is then transliterated alone and its first piece taken, which loses the context of the
        // word.
        if (syllables.size() != list.size()) {
            syllables.clear();
            for (char32_t c : list) {
                auto one = latinizeToSyllables(unicode::fromScalar(c));
                if (one.empty()) return std::nullopt;
                syllables.push_back(one.front());
            }
        }
    }
    std::string code;
    for (const auto& syllable : syllables) {
        auto pair = PinloomSchema::convertFullPinyinToPinloom(syllable);
        // One syllable the schema cannot convert discards the whole word, since a shorter code
        // would no longer line up with its characters.
        if (!pair) return std::nullopt;
        code += *pair;
    }
    return HanziReading{code, join(syllables, "'")};
}

std::optional<std::string> normalizeToPinloomCode(std::string_view reading, std::optional<int> expectedCharCount) {
    std::string text = unicode::lowercased(unicode::trimmed(reading));
    // Both spellings of ü become "v", the form latinizeToSyllables also produces. Lowercasing
    // comes first so that "U:" is caught as well.
    text = replaceAll(text, "ü", "v");
    text = replaceAll(text, "u:", "v");
    if (text.empty()) return std::nullopt;
    auto pieces = splitAt(text, U" '\t,_-");
    auto validPairs = [](std::string_view letters) {
        // The parity test also keeps the access to `i + 1` within the text.
        if (letters.size() % 2 != 0) return false;
        for (size_t i = 0; i < letters.size(); i += 2)
            if (!PinloomSchema::isValidPair(uint8_t(letters[i]), uint8_t(letters[i + 1]))) return false;
        return true;
    };
    // An unsplit reading is either a finished key code or one full syllable. For one character,
    // "hang" has the length of two pairs, so it is converted as pinyin. For two characters,
    // "nihao" has an odd length and is refused, because nothing marks where its syllables divide.
    if (pieces.size() <= 1) {
        std::string letters = pieces.empty() ? std::string() : pieces.front();
        if (!isAsciiLetters(letters)) return std::nullopt;
        if (!letters.empty() && validPairs(letters) &&
            (!expectedCharCount || long(letters.size() / 2) == *expectedCharCount))
            return letters;
        if (!expectedCharCount || *expectedCharCount == 1) return PinloomSchema::convertFullPinyinToPinloom(letters);
        return std::nullopt;
    }
    bool allPairs = true;
    for (const auto& piece : pieces)
        if (piece.size() != 2 || !validPairs(piece)) allPairs = false;
    // Pieces that are all valid key pairs are taken as typed keys. One longer piece, as in "ni
    // hao", sends every piece through the pinyin conversion, "ni" included.
    if (allPairs && (!expectedCharCount || long(pieces.size()) == *expectedCharCount)) return join(pieces, "");
    std::string code;
    for (const auto& piece : pieces) {
        auto pair = PinloomSchema::convertFullPinyinToPinloom(piece);
        if (!pair) return std::nullopt;
        code += *pair;
    }
    if (expectedCharCount && long(pieces.size()) != *expectedCharCount) return std::nullopt;
    return code;
}

}  // namespace ClipboardWordParser

namespace SharedWordImport {

std::optional<ParsedUserWordDraft> entry(std::string_view text, std::string_view reading) {
    std::string word = unicode::trimmed(text);
    if (word.empty() || word.size() > 250) return std::nullopt;
    // Literals win over the supplied reading, which is then ignored.
    if (auto draft = ClipboardWordParser::literalEntry(word)) return draft;
    if (unicode::graphemeCount(word) > 64) return std::nullopt;
    for (char32_t c : unicode::scalars(word))
        if (!unicode::isIdeographic(c)) return std::nullopt;
    if (ClipboardWordParser::containsEmoji(word)) return std::nullopt;
    std::string typed = unicode::trimmed(reading);
    if (!typed.empty()) {
        auto code = ClipboardWordParser::normalizeToPinloomCode(typed, int(unicode::scalars(word).size()));
        // A typed reading that does not fit rejects the entry; it is not replaced by a derived
        // one.
        if (!code) return std::nullopt;
        return ParsedUserWordDraft{word, *code, ""};
    }
    auto derived = ClipboardWordParser::convertHanziToPinloom(word);
    if (!derived) return std::nullopt;
    return ParsedUserWordDraft{word, derived->pinloom, ""};
}

}  // namespace SharedWordImport

}  // namespace pinloom

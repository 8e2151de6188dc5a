/*
 * Works out which letter keys describe a character's shape, from its first and last components.
 * The add methods fill three tables line by line: decompositions, readings and equivalent
 * characters. The lookup then splits the character, finds a key for each end component by fixed
 * override, stroke, reading or further splitting, and falls back to the character's own reading.
 * Queries see only what has been loaded, so all sources should be added before the first one.
 */
#include "dictdata/ShapeCodes.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <charconv>

namespace pinloom::dictdata {

namespace {

// Components whose Unihan reading is obscure or missing: the key a user expects from the shape's
// common name (广 reads ān, 阝 is the "ear" side, 灬 is fire, ⺮ is bamboo, ⻊ is foot, 丶 is a dot,
// 丨 a vertical stroke). Keys are before aliasing.
struct Override {
    std::string_view component;
    uint8_t key;
};
// The table is searched before any reading is looked up, so an entry here wins over Unihan.
// Aliases are added later: 'v' for ⺮ becomes v and z when it is the first component.
constexpr Override kOverrides[] = {
    {"广", 'a'}, {"阝", 'e'}, {"⻖", 'e'}, {"⻏", 'e'}, {"灬", 'h'}, {"⺮", 'v'}, {"⻊", 'z'}, {"丶", 'd'},
    {"丨", 'u'}, {"乛", 'h'}, {"⺊", 'b'}, {"⺈", 'd'}, {"⺌", 'x'}, {"⺍", 'x'}, {"⺗", 'x'}, {"⺼", 'y'},
};

// CJK strokes U+31C0-U+31E3 by the initial of their name (提 ti, 弯钩 wan gou, 斜钩 xie gou, 横 heng,
// 竖 shu, 撇 pie, 点 dian, 捺 na, 圈 quan ...).
constexpr std::string_view kStrokeKeys = "twxbuhhhhuhhhhhnhupudhhuuuupptuuhhpq";
// The string is indexed by code point minus 0x31C0, so one letter too few or too many would shift
// the keys after it.
static_assert(kStrokeKeys.size() == 0x31E3 - 0x31C0 + 1);

// Components drawn as a box: listed under k (口) and o (the letter's shape).
bool isMouthShape(std::string_view component) { return component == "口" || component == "囗"; }

// Tells a real character from a multi-digit intermediate ID, which has several scalars and gives
// nothing.
std::optional<char32_t> singleScalar(std::string_view text) {
    auto s = unicode::scalars(text);
    if (s.size() != 1) return std::nullopt;
    return s[0];
}

// The prefix is optional, so "U+4E00" and "4E00" give the same value. Trailing characters make the
// whole text invalid.
std::optional<char32_t> parseCodePoint(std::string_view hex) {
    if (hex.starts_with("U+")) hex.remove_prefix(2);
    uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (ec != std::errc() || ptr != hex.data() + hex.size() || value > 0x10FFFF) return std::nullopt;
    return value;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The readings of a Unihan value: "zhōng zhòng" or "10028.100:zhōng,zhòng 10029.010:zhòng".
std::vector<std::string> readingsOfValue(std::string_view value) {
    // The second form in the example gives zhōng, zhòng, zhòng: location prefixes go, while order
    // and repeats stay. addUnihanLine removes the repeats.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < value.size()) {
        size_t end = value.find(' ', i);
        if (end == std::string_view::npos) end = value.size();
        std::string_view group = value.substr(i, end - i);
        if (size_t colon = group.find(':'); colon != std::string_view::npos) group.remove_prefix(colon + 1);
        size_t j = 0;
        while (j <= group.size()) {
            size_t comma = group.find(',', j);
            if (comma == std::string_view::npos) comma = group.size();
            if (comma > j) out.emplace_back(group.substr(j, comma - j));
            j = comma + 1;
        }
        i = end + 1;
    }
    return out;
}

// Key v gives v and z for a first component but only v for a last one. The box shapes get both of
// their keys in either position, whatever key was passed.
std::vector<uint8_t> withAliases(uint8_t key, std::string_view component, bool first) {
    if (isMouthShape(component)) return {'k', 'o'};
    if (first) {
        if (key == 'v') return {'v', 'z'};
        if (key == 'i') return {'i', 'c'};
        if (key == 'u') return {'u', 's'};
    }
    return {key};
}

}  // namespace

std::string tonelessPinyin(std::string_view reading) {
    std::string text;
    for (char32_t c : unicode::scalars(reading)) {
        // The umlaut forms become v before latinToAscii runs, so lǜ ends as "lv" and stays
        // distinct from "lu".
        bool umlaut = c == U'ü' || c == U'ǖ' || c == U'ǘ' || c == U'ǚ' || c == U'ǜ' || c == U'Ü';
        text += umlaut ? std::string("v") : unicode::fromScalar(c);
    }
    return unicode::lowercased(unicode::latinToAscii(text));
}

// Expects toneless lower-case input, as tonelessPinyin gives it: "zhong" gives v, "zi" gives z.
// Zero means that there is no usable key, and callers test for it.
uint8_t initialKeyOfReading(std::string_view r) {
    if (r.empty() || r[0] < 'a' || r[0] > 'z') return 0;
    if (r.starts_with("zh")) return 'v';
    if (r.starts_with("ch")) return 'i';
    if (r.starts_with("sh")) return 'u';
    return uint8_t(r[0]);
}

void ShapeCodeTable::addDecompositionLine(std::string_view line) {
    line = trim(line);
    if (line.empty()) return;
    // "X:type(a,b)"; the character itself may be a five-digit intermediate ID.
    size_t colon = line.find(':');
    size_t open = line.find('(', colon == std::string_view::npos ? 0 : colon);
    if (colon == std::string_view::npos || colon == 0 || open == std::string_view::npos || line.back() != ')') {
        ++unparsed_;
        return;
    }
    std::string key(line.substr(0, colon));
    Decomposition d;
    d.type = std::string(line.substr(colon + 1, open - colon - 1));
    // For "明:a(日,月)" the type is "a" and this leaves "日,月". The line is known to end in a bracket
    // after the open one, so the length cannot wrap.
    std::string_view inside = line.substr(open + 1, line.size() - open - 2);
    size_t i = 0;
    // Empty brackets give a record without parts, which is stored all the same and later counts as
    // not splitting.
    while (i <= inside.size() && !inside.empty()) {
        size_t comma = inside.find(',', i);
        if (comma == std::string_view::npos) comma = inside.size();
        if (comma > i) d.parts.emplace_back(inside.substr(i, comma - i));
        i = comma + 1;
    }
    if (d.type.empty()) {
        ++unparsed_;
        return;
    }
    // The first record of a character is its main split; later ones are variants.
    decompositions_.try_emplace(std::move(key), std::move(d));
}

void ShapeCodeTable::addUnihanLine(std::string_view line) {
    if (!line.starts_with("U+")) return;
    size_t tab1 = line.find('\t');
    // A missing first tab is carried over as npos, so the one test below covers both tabs.
    size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return;
    auto cp = parseCodePoint(line.substr(0, tab1));
    if (!cp) return;
    std::string_view field = line.substr(tab1 + 1, tab2 - tab1 - 1);
    std::string_view value = trim(line.substr(tab2 + 1));
    bool primary = field == "kMandarin";
    if (!primary && field != "kHanyuPinyin" && field != "kTGHZ2013" && field != "kXHC1983") return;
    auto values = readingsOfValue(value);
    if (values.empty()) return;
    // The entry is created only once a reading is known, so an entry in readings_ has at least one
    // reading.
    Readings& r = readings_[*cp];
    std::string& slot = primary                   ? r.mandarin
                        : field == "kHanyuPinyin" ? r.hanyu
                        : field == "kTGHZ2013"    ? r.tghz
                                                  : r.xhc;
    // Each field keeps its first reading with tone marks for readingOf, while r.all gathers the
    // toneless readings of all four fields without repeats.
    slot = values.front();
    // Counts the kMandarin readings already placed at the front. With "hang, xing" stored and xíng
    // arriving, xing is taken out and put back at 0, giving "xing, hang".
    size_t insertAt = 0;
    for (const auto& v : values) {
        std::string t = tonelessPinyin(v);
        auto found = std::find(r.all.begin(), r.all.end(), t);
        if (!primary) {
            if (found == r.all.end()) r.all.push_back(std::move(t));
            continue;
        }
        // kMandarin's readings lead, in their order, whichever field came first.
        if (found != r.all.end()) {
            // Two readings that differ only in tone, such as zhōng and zhòng, meet here: the
            // second is already among the leading ones and keeps its place.
            if (size_t(found - r.all.begin()) < insertAt) continue;
            r.all.erase(found);
        }
        r.all.insert(r.all.begin() + insertAt++, std::move(t));
    }
}

void ShapeCodeTable::addEquivalentLine(std::string_view line) {
    // The comment is cut off first, so a semicolon inside it cannot be taken for the separator.
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    size_t semi = line.find(';');
    if (semi == std::string_view::npos) return;
    auto from = parseCodePoint(trim(line.substr(0, semi)));
    auto to = parseCodePoint(trim(line.substr(semi + 1)));
    if (from && to) equivalents_.emplace(*from, *to);
}

std::optional<std::string> ShapeCodeTable::readingOf(char32_t scalar) const {
    auto it = readings_.find(scalar);
    if (it == readings_.end()) return std::nullopt;
    // The order sets the preference: kMandarin first, then the other fields, each used only when
    // those before it are empty.
    for (const std::string* r : {&it->second.mandarin, &it->second.hanyu, &it->second.tghz, &it->second.xhc}) {
        if (!r->empty()) return tonelessPinyin(*r);
    }
    return std::nullopt;
}

std::vector<std::string> ShapeCodeTable::unihanReadings(char32_t character) const {
    auto it = readings_.find(character);
    if (it == readings_.end()) return {};
    return it->second.all;
}

// Only the label shown is replaced by the equivalent character; keys are looked up with the
// original part.
std::string ShapeCodeTable::displayLabel(const std::string& part) const {
    auto scalar = singleScalar(part);
    if (!scalar) return part;
    if (auto it = equivalents_.find(*scalar); it != equivalents_.end()) return unicode::fromScalar(it->second);
    return part;
}

// Tries the sources from most to least specific and sets label only when it returns keys, so the
// caller must not use the label of a failed lookup.
std::optional<std::vector<uint8_t>> ShapeCodeTable::keysOfComponent(const std::string& part, bool first, int depth,
                                                                    std::string& label) const {
    // Bounds the recursion when decompositions lead back to each other, which the check for a part
    // naming itself does not catch.
    if (depth > 8) return std::nullopt;
    for (const auto& o : kOverrides) {
        if (o.component == part) {
            label = displayLabel(part);
            return withAliases(o.key, part, first);
        }
    }
    auto scalar = singleScalar(part);
    if (scalar) {
        std::optional<std::string> reading;
        // U+31D4 has index 20 in the key string, which is 'd'. Strokes are settled here, before
        // any reading is consulted.
        if (*scalar >= 0x31C0 && *scalar <= 0x31E3) {
            label = part;
            return withAliases(uint8_t(kStrokeKeys[*scalar - 0x31C0]), part, first);
        }
        reading = readingOf(*scalar);
        if (!reading) {
            if (auto eq = equivalents_.find(*scalar); eq != equivalents_.end()) reading = readingOf(eq->second);
        }
        if (reading) {
            // A reading that gives no key is treated like a missing one and falls through to the
            // split below.
            if (uint8_t key = initialKeyOfReading(*reading)) {
                label = displayLabel(part);
                return withAliases(key, part, first);
            }
        }
    }
    // No reading (an intermediate ID, or a form Unihan does not read): split it further.
    auto d = decompositions_.find(part);
    if (d == decompositions_.end() || d->second.parts.empty()) return std::nullopt;
    const auto& parts = d->second.parts;
    // The search stays on its own side: the first key follows first parts all the way down, the
    // second key follows last parts.
    const std::string& next = first ? parts.front() : parts.back();
    if (next == part) return std::nullopt;
    return keysOfComponent(next, first, depth + 1, label);
}

std::optional<CharShapeCode> ShapeCodeTable::code(char32_t character) const {
    std::string self = unicode::fromScalar(character);
    auto d = decompositions_.find(self);
    // Normally two parts are needed. A type starting with 'r' may have a single part, which then
    // serves as both first and last.
    bool splits = d != decompositions_.end() && !d->second.parts.empty() &&
                  (d->second.parts.size() >= 2 || d->second.type.starts_with('r'));
    if (splits && d->second.parts.front() != self) {
        const auto& parts = d->second.parts;
        CharShapeCode result;
        std::string firstLabel, lastLabel;
        auto firstKeys = keysOfComponent(parts.front(), true, 0, firstLabel);
        auto lastKeys = keysOfComponent(parts.back(), false, 0, lastLabel);
        // The first component must have keys, or the whole split is given up for the character's
        // own reading. A last component without keys just leaves secondKeys unset.
        if (firstKeys) {
            result.firstKeys = *firstKeys;
            if (lastKeys) result.secondKeys = *lastKeys;
            result.components.push_back(firstLabel);
            // With readings rì and yuè loaded, 明 gets keys r and y and labels 日 and 月. Equal
            // labels, as for the two 口 of 吕, are listed once.
            if (lastKeys && lastLabel != firstLabel) result.components.push_back(lastLabel);
            return result;
        }
    }
    // A character that does not split is keyed by its own reading.
    auto reading = readingOf(character);
    if (!reading) return std::nullopt;
    uint8_t key = initialKeyOfReading(*reading);
    if (!key) return std::nullopt;
    CharShapeCode result;
    // The reading fills only the first keys, aliases included: shì gives u and s. Second keys and
    // components keep their defaults.
    result.firstKeys = withAliases(key, self, true);
    return result;
}

}  // namespace pinloom::dictdata

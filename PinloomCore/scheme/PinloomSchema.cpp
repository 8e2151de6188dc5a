/*
 * Builds the syllable numbering from a list of pinyin spellings and answers look-ups against it.
 * Each spelling is converted to a two-key code, the codes are sorted, and a syllable's place in
 * that order is its ID. The pair, finals and full-pinyin tables are derived from the finished list
 * when first needed, so a look-up may set off the building of the list. The dependence must stay
 * one-way: the conversion reads only constant tables, because it runs while the list is still
 * being built.
 */
#include "PinloomCore/scheme/PinloomSchema.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace pinloom {

PinloomSyllableInfo::PinloomSyllableInfo(uint16_t id_, uint8_t firstKey_, uint8_t secondKey_, std::string fullPinyin_)
    : id(id_), firstKey(firstKey_), secondKey(secondKey_), fullPinyin(std::move(fullPinyin_)) {
    // A lone byte of 0x80 or more is not valid UTF-8, so such keys are kept only as numbers.
    if (firstKey < 0x80 && secondKey < 0x80) code = std::string{char(firstKey), char(secondKey)};
}

namespace PinloomSchema {

namespace {

// The built-in inventory, grouped by initial. The codes come from the conversion below and the IDs
// from sorting those codes, so this list, the key tables and the ordering rule are part of every
// compiled dictionary's format.
const char* const kInventory[] = {
    // no initial
    "a",
    "ai",
    "an",
    "ang",
    "ao",
    "e",
    "ei",
    "en",
    "eng",
    "er",
    "o",
    "ou",
    // b
    "ba",
    "bai",
    "ban",
    "bang",
    "bao",
    "bei",
    "ben",
    "beng",
    "bi",
    "bia",
    "bian",
    "biao",
    "bie",
    "bin",
    "bing",
    "bo",
    "bu",
    // p
    "pa",
    "pai",
    "pan",
    "pang",
    "pao",
    "pei",
    "pen",
    "peng",
    "pi",
    "pian",
    "piao",
    "pie",
    "pin",
    "ping",
    "po",
    "pou",
    "pu",
    // m
    "ma",
    "mai",
    "man",
    "mang",
    "mao",
    "me",
    "mei",
    "men",
    "meng",
    "mi",
    "mian",
    "miao",
    "mie",
    "min",
    "ming",
    "miu",
    "mo",
    "mou",
    "mu",
    // f
    "fa",
    "fan",
    "fang",
    "fei",
    "fen",
    "feng",
    "fiao",
    "fo",
    "fou",
    "fu",
    // d
    "da",
    "dai",
    "dan",
    "dang",
    "dao",
    "de",
    "dei",
    "den",
    "deng",
    "di",
    "dia",
    "dian",
    "diao",
    "die",
    "ding",
    "diu",
    "dong",
    "dou",
    "du",
    "duan",
    "dui",
    "dun",
    "duo",
    // t
    "ta",
    "tai",
    "tan",
    "tang",
    "tao",
    "te",
    "tei",
    "teng",
    "ti",
    "tian",
    "tiao",
    "tie",
    "ting",
    "tong",
    "tou",
    "tu",
    "tuan",
    "tui",
    "tun",
    "tuo",
    // n
    "na",
    "nai",
    "nan",
    "nang",
    "nao",
    "ne",
    "nei",
    "nen",
    "neng",
    "ni",
    "nia",
    "nian",
    "niang",
    "niao",
    "nie",
    "nin",
    "ning",
    "niu",
    "nong",
    "nou",
    "nu",
    "nuan",
    "nue",
    "nun",
    "nuo",
    "nv",
    // l
    "la",
    "lai",
    "lan",
    "lang",
    "lao",
    "le",
    "lei",
    "leng",
    "li",
    "lia",
    "lian",
    "liang",
    "liao",
    "lie",
    "lin",
    "ling",
    "liu",
    "long",
    "lou",
    "lu",
    "luan",
    "lue",
    "lun",
    "luo",
    "lv",
    // g
    "ga",
    "gai",
    "gan",
    "gang",
    "gao",
    "ge",
    "gei",
    "gen",
    "geng",
    "gong",
    "gou",
    "gu",
    "gua",
    "guai",
    "guan",
    "guang",
    "gui",
    "gun",
    "guo",
    // k
    "ka",
    "kai",
    "kan",
    "kang",
    "kao",
    "ke",
    "kei",
    "ken",
    "keng",
    "kong",
    "kou",
    "ku",
    "kua",
    "kuai",
    "kuan",
    "kuang",
    "kui",
    "kun",
    "kuo",
    // h
    "ha",
    "hai",
    "han",
    "hang",
    "hao",
    "he",
    "hei",
    "hen",
    "heng",
    "hong",
    "hou",
    "hu",
    "hua",
    "huai",
    "huan",
    "huang",
    "hui",
    "hun",
    "huo",
    // j
    "ji",
    "jia",
    "jian",
    "jiang",
    "jiao",
    "jie",
    "jin",
    "jing",
    "jiong",
    "jiu",
    "ju",
    "juan",
    "jue",
    "jun",
    // q
    "qi",
    "qia",
    "qian",
    "qiang",
    "qiao",
    "qie",
    "qin",
    "qing",
    "qiong",
    "qiu",
    "qu",
    "quan",
    "que",
    "qun",
    // x
    "xi",
    "xia",
    "xian",
    "xiang",
    "xiao",
    "xie",
    "xin",
    "xing",
    "xiong",
    "xiu",
    "xu",
    "xuan",
    "xue",
    "xun",
    // zh
    "zha",
    "zhai",
    "zhan",
    "zhang",
    "zhao",
    "zhe",
    "zhei",
    "zhen",
    "zheng",
    "zhi",
    "zhong",
    "zhou",
    "zhu",
    "zhua",
    "zhuai",
    "zhuan",
    "zhuang",
    "zhui",
    "zhun",
    "zhuo",
    // ch
    "cha",
    "chai",
    "chan",
    "chang",
    "chao",
    "che",
    "chen",
    "cheng",
    "chi",
    "chong",
    "chou",
    "chu",
    "chua",
    "chuai",
    "chuan",
    "chuang",
    "chui",
    "chun",
    "chuo",
    // sh
    "sha",
    "shai",
    "shan",
    "shang",
    "shao",
    "she",
    "shei",
    "shen",
    "sheng",
    "shi",
    "shou",
    "shu",
    "shua",
    "shuai",
    "shuan",
    "shuang",
    "shui",
    "shun",
    "shuo",
    // r
    "ran",
    "rang",
    "rao",
    "re",
    "ren",
    "reng",
    "ri",
    "rong",
    "rou",
    "ru",
    "rua",
    "ruan",
    "rui",
    "run",
    "ruo",
    // z
    "za",
    "zai",
    "zan",
    "zang",
    "zao",
    "ze",
    "zei",
    "zen",
    "zeng",
    "zi",
    "zong",
    "zou",
    "zu",
    "zuan",
    "zui",
    "zun",
    "zuo",
    // c
    "ca",
    "cai",
    "can",
    "cang",
    "cao",
    "ce",
    "cei",
    "cen",
    "ceng",
    "ci",
    "cong",
    "cou",
    "cu",
    "cuan",
    "cui",
    "cun",
    "cuo",
    // s
    "sa",
    "sai",
    "san",
    "sang",
    "sao",
    "se",
    "sei",
    "sen",
    "seng",
    "si",
    "song",
    "sou",
    "su",
    "suan",
    "sui",
    "sun",
    "suo",
    // y
    "ya",
    "yan",
    "yang",
    "yao",
    "ye",
    "yi",
    "yin",
    "ying",
    "yo",
    "yong",
    "you",
    "yu",
    "yuan",
    "yue",
    "yun",
    // w
    "wa",
    "wai",
    "wan",
    "wang",
    "wei",
    "wen",
    "weng",
    "wo",
    "wu",
};

// One final and the key that types it. Several keys carry two finals, such as 'd' for "iang" and
// "uang", so a code alone does not tell the spelling; the inventory decides which one a given
// initial takes.
struct FinalKey {
    const char* final;
    char key;
};

// The finals and their keys.
constexpr FinalKey kFinals[] = {
    {"a", 'a'},    {"ou", 'b'},  {"iao", 'c'}, {"iang", 'd'}, {"uang", 'd'}, {"e", 'e'},   {"en", 'f'},
    {"eng", 'g'},  {"ang", 'h'}, {"i", 'i'},   {"an", 'j'},   {"ao", 'k'},   {"ai", 'l'},  {"ian", 'm'},
    {"in", 'n'},   {"o", 'o'},   {"uo", 'o'},  {"un", 'p'},   {"iu", 'q'},   {"uan", 'r'}, {"ong", 's'},
    {"iong", 's'}, {"ue", 't'},  {"ve", 't'},  {"u", 'u'},    {"v", 'v'},    {"ui", 'v'},  {"ia", 'w'},
    {"ie", 'x'},   {"ua", 'w'},  {"uai", 'y'}, {"ing", 'y'},  {"ei", 'z'},
};

// A spelling that is converted as a whole instead of being split into initial and final.
struct WholeSyllable {
    const char* syllable;
    const char* code;
};

// Most of these start with a vowel and so have no initial to split off. The code still needs two
// keys: "a" doubles its letter, and "ang" becomes 'a' plus the key of the final "ang", giving
// "ah". "n" is not in the inventory but shares the code of "en", so it resolves to that syllable.
constexpr WholeSyllable kWholeSyllables[] = {
    {"a", "aa"},  {"e", "ee"},  {"o", "oo"},  {"n", "en"},  {"ng", "ng"}, {"ai", "ai"},  {"an", "an"},
    {"ao", "ao"}, {"ei", "ei"}, {"en", "en"}, {"er", "er"}, {"ou", "ou"}, {"ang", "ah"}, {"eng", "eg"},
};

// Replaces left to right without looking again at text already replaced. `from` must not be empty,
// or the search would find the same position for ever.
std::string replaceAll(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Ends the process, since a skipped syllable would shift the IDs of those sorted after it and no
// longer match compiled dictionaries.
[[noreturn]] void fatalData(const char* what, const char* syllable) {
    std::fprintf(stderr, "PinloomSchema: built-in data error: %s (%s)\n", what, syllable);
    std::abort();
}

// The position after sorting becomes the ID: "aa", "ah", "ai", "an", "ao" and "ba" take 0 to 5. A
// new syllable therefore raises the ID of every syllable whose code sorts after its own.
std::vector<PinloomSyllableInfo> buildSyllables() {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> taken;
    for (const char* syllable : kInventory) {
        // This call runs inside the initialisation of the static list in allSyllables(), so the
        // conversion must not use that list or a table derived from it; entering the
        // initialisation again is undefined behaviour.
        auto code = convertFullPinyinToPinloom(syllable);
        if (!code) fatalData("syllable does not convert", syllable);
        if (code->size() < 2) fatalData("code shorter than two keys", syllable);
        // A code can stand for one syllable only, so the spelling listed first keeps it and a
        // later one with the same code gets no ID.
        if (std::find(taken.begin(), taken.end(), *code) != taken.end()) continue;
        taken.push_back(*code);
        pairs.emplace_back(*code, syllable);
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PinloomSyllableInfo> out;
    out.reserve(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        out.emplace_back(static_cast<uint16_t>(i), static_cast<uint8_t>(pairs[i].first[0]),
                         static_cast<uint8_t>(pairs[i].first[1]), pairs[i].second);
    }
    return out;
}

// IDs by key pair, 26 x 26 entries with the first key as the row: 'b','a' is at 1 * 26 + 0 = 26.
// Pairs without a syllable keep invalidSyllableID. The index is not checked here, so the key
// tables must hold lowercase letters only.
const std::array<uint16_t, 676>& pairTable() {
    static const std::array<uint16_t, 676> table = [] {
        std::array<uint16_t, 676> t;
        t.fill(invalidSyllableID);
        for (const auto& s : allSyllables()) t[(s.firstKey - asciiLowerA) * 26 + (s.secondKey - asciiLowerA)] = s.id;
        return t;
    }();
    return table;
}

// The second keys that complete each first key. As the syllables come in code order, each list is
// ascending and free of duplicates: 'a' gives a, h, i, n, o.
const std::array<std::vector<uint8_t>, 26>& finalsTable() {
    static const std::array<std::vector<uint8_t>, 26> table = [] {
        std::array<std::vector<uint8_t>, 26> t;
        for (const auto& s : allSyllables()) t[s.firstKey - asciiLowerA].push_back(s.secondKey);
        return t;
    }();
    return table;
}

// IDs by spelling: the inventory's own spellings first, then other ways to write some of them.
const std::unordered_map<std::string, uint16_t>& fullPinyinTable() {
    static const std::unordered_map<std::string, uint16_t> table = [] {
        std::unordered_map<std::string, uint16_t> t;
        t.reserve(allSyllables().size() + 16);
        for (const auto& s : allSyllables()) t.emplace(s.fullPinyin, s.id);
        const std::pair<const char*, const char*> aliases[] = {
            {"lo", "luo"},  {"nü", "nv"},   {"nu:", "nv"},  {"lü", "lv"},   {"lu:", "lv"},
            {"nve", "nue"}, {"nüe", "nue"}, {"lve", "lue"}, {"lüe", "lue"},
        };
        // emplace does not overwrite, so an alias never displaces a spelling from the inventory,
        // and an alias whose target is not in the table is left out.
        for (const auto& [alias, target] : aliases) {
            auto it = t.find(target);
            if (it != t.end()) t.emplace(alias, it->second);
        }
        return t;
    }();
    return table;
}

}  // namespace

// The order of this list is the numbering, so an ID is also an index into it. The list is never
// changed once built, so references and pointers to its entries stay valid while the program runs.
const std::vector<PinloomSyllableInfo>& allSyllables() {
    static const std::vector<PinloomSyllableInfo> syllables = buildSyllables();
    return syllables;
}

int syllableCount() { return static_cast<int>(allSyllables().size()); }

// Returns nullptr for an ID past the end of the list, which includes invalidSyllableID.
const PinloomSyllableInfo* info(uint16_t syllableID) {
    const auto& all = allSyllables();
    return syllableID < all.size() ? &all[syllableID] : nullptr;
}

std::optional<uint16_t> syllableID(uint8_t first, uint8_t second) {
    // Must come before the index is computed, as other bytes would point outside the pair table.
    if (!isLowercaseLetter(first) || !isLowercaseLetter(second)) return std::nullopt;
    uint16_t id = pairTable()[(first - asciiLowerA) * 26 + (second - asciiLowerA)];
    if (id == invalidSyllableID) return std::nullopt;
    return id;
}

bool isValidPair(uint8_t first, uint8_t second) { return syllableID(first, second).has_value(); }

// The span points into a static table and needs no copy. The argument is a key and not a pinyin
// initial: 'v' gives the finals of "zh".
std::span<const uint8_t> validFinals(uint8_t initial) {
    if (!isLowercaseLetter(initial)) return {};
    return finalsTable()[initial - asciiLowerA];
}

// Upper case is accepted. The length is counted in bytes, so a single two-byte character gets past
// it, but syllableID then refuses its bytes.
std::optional<uint16_t> syllableIDForPinloomCode(std::string_view code) {
    std::string lower = unicode::lowercased(code);
    if (lower.size() != 2) return std::nullopt;
    return syllableID(static_cast<uint8_t>(lower[0]), static_cast<uint8_t>(lower[1]));
}

// Tries the spelling table first, then the conversion, which also handles forms the table lacks:
// "nu:e" becomes "nve", then the code "nt", which is the syllable "nue".
std::optional<uint16_t> syllableIDForFullPinyin(std::string_view spelling) {
    std::string text = unicode::lowercased(unicode::trimmed(spelling));
    const auto& table = fullPinyinTable();
    if (auto it = table.find(text); it != table.end()) return it->second;
    auto code = convertFullPinyinToPinloom(text);
    if (!code) return std::nullopt;
    return syllableIDForPinloomCode(*code);
}

// Builds the code from the key of the initial and the key of the final: "zhuang" is 'v' for "zh"
// and 'd' for "uang", so "vd". It does not check that the syllable exists: "bou" gives "bb", for
// which syllableID then finds no ID.
std::optional<std::string> convertFullPinyinToPinloom(std::string_view spelling) {
    std::string text = unicode::lowercased(unicode::trimmed(spelling));
    // Both ways of writing the umlaut become "v", the form the finals table uses, so "lü" and
    // "lu:" both give "lv".
    text = replaceAll(text, "ü", "v");
    text = replaceAll(text, "u:", "v");
    // Past this point the text has at least one byte, which the reading of rest[0] below relies
    // on.
    if (text.empty()) return std::nullopt;
    // Whole syllables go first: a leading vowel is refused as an initial below, and "n" would be
    // split into an initial with no final.
    for (const auto& whole : kWholeSyllables) {
        if (text == whole.syllable) return std::string(whole.code);
    }
    char initialKey;
    std::string_view rest(text);
    // The two-letter initials are tested before the single letters; otherwise "zhang" would be
    // split into 'z' and "hang", which is no final. Their keys 'v', 'i' and 'u' are free, as no
    // single-letter initial uses them.
    if (rest.starts_with("zh")) {
        initialKey = 'v';
        rest.remove_prefix(2);
    } else if (rest.starts_with("ch")) {
        initialKey = 'i';
        rest.remove_prefix(2);
    } else if (rest.starts_with("sh")) {
        initialKey = 'u';
        rest.remove_prefix(2);
    } else if (std::string_view("bpmfdtnlgkhjqxrzcsyw").find(rest[0]) != std::string_view::npos) {
        initialKey = rest[0];
        rest.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    // The whole remainder must equal a final, so the order of the table does not matter, and an
    // initial alone such as "b" finds no match.
    for (const auto& f : kFinals) {
        if (rest == f.final) return std::string{initialKey, f.key};
    }
    return std::nullopt;
}

// For display only: some keys share a hint, as 'k' and 'o' do, so a hint cannot be turned back
// into its key.
const std::map<uint8_t, std::string>& auxRadicalDisplayHints() {
    static const std::map<uint8_t, std::string> hints = {
        {'a', "广"}, {'b', "八"}, {'c', "车"}, {'d', "刀"}, {'e', "耳"}, {'f', "方"}, {'g', "工"},
        {'h', "火"}, {'i', "虫"}, {'j', "金"}, {'k', "口"}, {'l', "立"}, {'m', "木"}, {'n', "女"},
        {'o', "口"}, {'p', "撇"}, {'q', "犬"}, {'r', "人"}, {'s', "石"}, {'t', "土"}, {'u', "手"},
        {'v', "竹"}, {'w', "王"}, {'x', "心"}, {'y', "言"}, {'z', "竹"},
    };
    return hints;
}

// Each of the 26 letters has a hint, so the fallback serves only other bytes, such as digits or
// capitals.
std::string radicalHint(uint8_t auxKey) {
    const auto& hints = auxRadicalDisplayHints();
    if (auto it = hints.find(auxKey); it != hints.end()) return it->second;
    return unicode::fromScalar(auxKey);
}

}  // namespace PinloomSchema

}  // namespace pinloom

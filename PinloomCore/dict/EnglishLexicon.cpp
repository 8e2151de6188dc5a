#include "PinloomCore/dict/EnglishLexicon.h"

#include "PinloomCore/dict/CoreResources.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <vector>

namespace pinloom {

namespace {

constexpr size_t maximumKeyBytes = 128;

bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

bool isAllowedInner(std::string_view character) {
    return character == " " || character == "-" || character == "_" || character == "'" || character == "\u2019";
}

// A character (grapheme cluster) is a letter when its first scalar has the letter property.
bool isLetterCharacter(std::string_view character) {
    auto s = unicode::scalars(character);
    return !s.empty() && unicode::isLetter(s.front());
}

bool isLatinLetterCharacter(std::string_view character) {
    auto s = unicode::scalars(character);
    if (s.empty() || !unicode::isLetter(s.front())) return false;
    if (s.size() == 1 && isAsciiLetter(s.front())) return true;
    for (char c : unicode::foldedCaseAndDiacritics(character))
        if (c >= 'a' && c <= 'z') return true;
    return false;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
}

bool isAsciiLetterByte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII text needs no grapheme breaking: each byte is a character but for CR LF, which is neither a
// letter nor allowed inside a word either way.
size_t letterCount(std::string_view text, size_t stopAt) {
    size_t count = 0;
    if (isAscii(text)) {
        for (char c : text) {
            if (isAsciiLetterByte(c) && ++count >= stopAt) break;
        }
        return count;
    }
    for (const auto& character : unicode::graphemes(text)) {
        if (isLetterCharacter(character) && ++count >= stopAt) break;
    }
    return count;
}

bool isEmailAddress(std::string_view text) {
    static const std::regex pattern(
        "[A-Za-z0-9_%+'-]+(?:\\.[A-Za-z0-9_%+'-]+)*@(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\\.)+[A-Za-z]{2,63}");
    return std::regex_match(text.begin(), text.end(), pattern);
}

// The word list: the mapped file, the start of every line and the length of its key, and a hash
// index of the keys, so a look-up reads a few cache lines instead of a binary search's many.
struct WordList {
    std::shared_ptr<const platform::MappedFile> file;
    std::vector<uint32_t> lineStarts;  // offsets of line starts; the file is below 4 GiB
    std::vector<uint32_t> keyLengths;
    // Open addressing with linear probing: a line index plus one, 0 for an empty slot. A power of
    // two at least twice the line count; a key listed twice is found on its first line.
    std::vector<uint32_t> slots;

    std::string_view line(size_t index) const {
        const char* data = reinterpret_cast<const char*>(file->data());
        size_t begin = lineStarts[index];
        size_t end = index + 1 < lineStarts.size() ? lineStarts[index + 1] - 1 : file->size();
        if (end > begin && data[end - 1] == '\n') --end;  // the last line may end in a line feed
        return {data + begin, end - begin};
    }

    std::string_view key(size_t index) const {
        return {reinterpret_cast<const char*>(file->data()) + lineStarts[index], keyLengths[index]};
    }

    // A hash of a key read in at most a few loads: the keys are short words, each hashed once at load.
    static uint64_t hashOf(std::string_view key) {
        const char* p = key.data();
        const size_t n = key.size();
        auto load64 = [](const char* at) {
            uint64_t word;
            std::memcpy(&word, at, 8);
            return word;
        };
        auto load32 = [](const char* at) {
            uint32_t word;
            std::memcpy(&word, at, 4);
            return uint64_t(word);
        };
        uint64_t h = uint64_t(n) * 0x9E3779B97F4A7C15ull;
        auto mix = [&](uint64_t word) {
            h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        };
        if (n >= 8) {
            size_t at = 0;
            for (; at + 8 < n; at += 8) mix(load64(p + at));
            mix(load64(p + n - 8));  // the last eight bytes, overlapping the chunk before
        } else if (n >= 4) {
            mix((load32(p) << 32) | load32(p + n - 4));
        } else if (n > 0) {
            mix((uint64_t(uint8_t(p[0])) << 16) | (uint64_t(uint8_t(p[n / 2])) << 8) | uint8_t(p[n - 1]));
        }
        return h ^ (h >> 29);
    }

    // The slot holding `key`'s line, or the empty slot where it would go.
    size_t slotOf(std::string_view key) const {
        const size_t mask = slots.size() - 1;
        size_t at = hashOf(key) & mask;
        while (slots[at] != 0 && this->key(slots[at] - 1) != key) at = (at + 1) & mask;
        return at;
    }

    std::optional<size_t> find(std::string_view key) const {
        const uint32_t entry = slots[slotOf(key)];
        if (entry == 0) return std::nullopt;
        return entry - 1;
    }
};

std::shared_ptr<const WordList> loadWordList() {
    auto file = CoreResources::open(EnglishLexicon::resourceFilename);
    if (!file || file->size() == 0 || file->size() > UINT32_MAX) return nullptr;
    auto list = std::make_shared<WordList>();
    list->file = file;
    const char* data = reinterpret_cast<const char*>(file->data());
    size_t size = file->size();
    list->lineStarts.reserve(size / 24);
    list->keyLengths.reserve(size / 24);
    // One walk finds each line and its key: a line ends before its line feed (the last one, at the
    // end of the file, may have none) and its key before its first tab.
    for (size_t pos = 0; pos < size;) {
        list->lineStarts.push_back(uint32_t(pos));
        const void* feed = std::memchr(data + pos, '\n', size - pos);
        const size_t end = feed ? size_t(static_cast<const char*>(feed) - data) : size;
        const void* tab = std::memchr(data + pos, '\t', end - pos);
        list->keyLengths.push_back(uint32_t((tab ? size_t(static_cast<const char*>(tab) - data) : end) - pos));
        if (!feed) break;
        pos = end + 1;
    }
    const size_t lines = list->lineStarts.size();
    list->slots.assign(std::bit_ceil(2 * lines), 0);
    for (size_t i = 0; i < lines; ++i) {
        uint32_t& slot = list->slots[list->slotOf(list->key(i))];
        if (slot == 0) slot = uint32_t(i + 1);
    }
    // Indexing read every line; look-ups read only a few.
    file->releaseResidentPages();
    return list;
}

// The list of the current resource folder, loaded on first use after the folder was named.
std::shared_ptr<const WordList> wordList() {
    static std::mutex lock;
    static std::shared_ptr<const WordList> loaded;
    static uint64_t loadedGeneration = 0;
    uint64_t generation = CoreResources::generation();
    std::lock_guard guard(lock);
    if (loadedGeneration != generation) {
        loaded = loadWordList();
        loadedGeneration = generation;
    }
    return loaded;
}

// The tab-separated words after the key, empty fields skipped.
std::vector<std::string> wordsOf(std::string_view line, bool firstOnly) {
    std::vector<std::string> words;
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return words;
    std::string_view rest = line.substr(tab + 1);
    while (true) {
        size_t next = rest.find('\t');
        std::string_view field = rest.substr(0, next);
        if (!field.empty()) {
            words.emplace_back(field);
            if (firstOnly) break;
        }
        if (next == std::string_view::npos) break;
        rest = rest.substr(next + 1);
    }
    return words;
}

const std::set<std::string>& commonShortAcronyms() {
    static const std::set<std::string> set = {
        "id", "pd", "ux", "ip", "os", "io", "ok", "go", "js", "ts", "db", "pr", "qa", "pm", "hr", "vr",
        "ar", "ml", "dl", "rd", "fe", "be", "cd", "mr", "vp", "bd", "op", "ad", "kb", "gb", "tb", "ms",
        "px", "cv", "it", "pc", "tv", "vs", "hd", "im", "dm", "md", "py", "qq", "wx", "jd",
    };
    return set;
}

// Adds `weight` to the letter that follows `prefix` in the folded word, when there is one.
void addNextLetter(std::map<uint8_t, double>& weights, const std::string& prefix, std::string_view word,
                   double weight) {
    std::string folded = EnglishLexicon::normalized(word);
    if (folded.size() <= prefix.size() || !std::string_view(folded).starts_with(prefix)) return;
    uint8_t next = uint8_t(folded[prefix.size()]);
    if (next >= 'a' && next <= 'z') weights[next] += weight;
}

}  // namespace

std::vector<std::string> EnglishLexicon::matches(std::string_view query, bool exactOnly) {
    if (query.empty() || query.size() > maximumQueryBytes) return {};
    // Each thread keeps the list of the generation it last saw, so a look-up takes no lock.
    thread_local std::shared_ptr<const WordList> held;
    thread_local std::optional<uint64_t> heldGeneration;
    if (const uint64_t generation = CoreResources::generation(); heldGeneration != generation) {
        held = wordList();
        heldGeneration = generation;
    }
    const WordList* list = held.get();
    if (!list) return {};
    const auto index = list->find(query);
    if (!index) return {};
    std::string_view line = list->line(*index);
    if (!exactOnly) return wordsOf(line, false);
    auto first = wordsOf(line, true);
    if (first.empty()) return {};
    const std::string& word = first.front();
    std::string folded = word.find('@') != std::string::npos ? unicode::lowercased(word) : normalized(word);
    if (folded != query) return {};
    return first;
}

bool EnglishLexicon::isKnownWord(std::string_view text) {
    std::string folded = normalized(text);
    return !folded.empty() && !matches(folded, true).empty();
}

bool EnglishLexicon::isCommonShortAcronym(std::string_view text) {
    if (text.size() != 2) return false;
    if (isAscii(text)) {
        // The root locale lower-cases ASCII letter by letter.
        std::string lowered(text);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return commonShortAcronyms().count(lowered) > 0;
    }
    return commonShortAcronyms().count(plainLowercased(text)) > 0;
}

std::map<uint8_t, double> EnglishLexicon::nextLetterProbabilities(std::string_view prefix,
                                                                  const std::vector<std::string>& extraWords) {
    std::string folded = normalized(prefix);
    if (folded.empty()) return {};
    std::map<uint8_t, double> weights;
    auto words = matches(folded, false);
    for (size_t i = 0; i < words.size(); ++i) addNextLetter(weights, folded, words[i], 1.0 / double(i + 1));
    for (size_t i = 0; i < extraWords.size(); ++i) addNextLetter(weights, folded, extraWords[i], 0.6 / double(i + 1));
    double sum = 0;
    for (const auto& [letter, weight] : weights) sum += weight;
    if (!(sum > 0)) return {};
    for (auto& [letter, weight] : weights) weight /= sum;
    return weights;
}

std::string EnglishLexicon::caseKeepingLetters(std::string_view text) {
    std::string out;
    for (char c : unicode::nfd(text))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out.push_back(c);
    return out;
}

std::string EnglishLexicon::plainLowercased(std::string_view text) { return unicode::lowercased(text); }

bool EnglishLexicon::isAlphabeticText(std::string_view text) {
    if (isAscii(text)) {
        if (text.empty() || !isAsciiLetterByte(text.front()) || !isAsciiLetterByte(text.back())) return false;
        return std::all_of(text.begin(), text.end(), [](char c) {
            return isAsciiLetterByte(c) || c == ' ' || c == '-' || c == '_' || c == '\'';
        });
    }
    auto characters = unicode::graphemes(text);
    if (characters.empty()) return false;
    if (!isLetterCharacter(characters.front()) || !isLetterCharacter(characters.back())) return false;
    for (const auto& character : characters)
        if (!isAllowedInner(character) && !isLatinLetterCharacter(character)) return false;
    return true;
}

bool EnglishLexicon::isShortEnglishWord(std::string_view text) {
    return letterCount(text, minimumWordLetters) < size_t(minimumWordLetters) && isAlphabeticText(text);
}

bool EnglishLexicon::hasMinimumLetters(std::string_view text) {
    return letterCount(text, minimumWordLetters) >= size_t(minimumWordLetters);
}

std::string EnglishLexicon::normalized(std::string_view text) {
    std::string out;
    if (isAscii(text)) {
        // ASCII has no diacritics to strip and folds letter by letter.
        for (char c : text) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c >= 'a' && c <= 'z') out.push_back(c);
        }
        return out;
    }
    for (char c : unicode::foldedCaseAndDiacritics(text))
        if (c >= 'a' && c <= 'z') out.push_back(c);
    return out;
}

std::optional<std::string> EnglishLexicon::historyKey(std::string_view text) {
    if (text.empty() || text.size() > maximumKeyBytes) return std::nullopt;
    if (text.find('@') != std::string_view::npos) {
        if (!isEmailAddress(text)) return std::nullopt;
    } else if (!hasMinimumLetters(text) || !isAlphabeticText(text)) {
        return std::nullopt;
    }
    std::string folded = normalized(text);
    if (folded.size() < 2) return std::nullopt;
    return "@en:" + folded.substr(0, 2);
}

std::optional<std::string> EnglishLexicon::importedCombinationKey(std::string_view text) {
    if (text.empty() || text.size() > maximumKeyBytes) return std::nullopt;
    std::string letters;
    bool sawDigit = false;
    for (const auto& character : unicode::graphemes(text)) {
        if (character.size() == 1 && isAsciiLetter(static_cast<unsigned char>(character[0]))) {
            if (letters.size() < 2) letters.push_back(static_cast<char>(character[0] | 0x20));
        } else if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
            sawDigit = true;
        } else if (!isAllowedInner(character)) {
            return std::nullopt;
        }
    }
    if (!sawDigit || letters.empty()) return std::nullopt;
    return "@en:" + letters;
}

}  // namespace pinloom

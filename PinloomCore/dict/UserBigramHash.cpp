/*
 * Computes the key of a word pair and extracts candidate previous words from the text before the
 * caret. UserBigramReader hashes each probe with the candidate word and takes the first that
 * yields a boost, so the order of the probes is a preference. A change to the hash makes keys
 * already stored in a file unreachable.
 */
#include "PinloomCore/dict/UserBigramHash.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <unicode/uchar.h>

namespace pinloom::UserBigramHash {

namespace {

constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kPrime = 0x100000001b3ULL;
constexpr size_t kMaxCollected = 12;
constexpr size_t kMaxSuffix = 4;

// Takes the running state as a parameter so that hash can chain both words. Folding touches only
// 'A' to 'Z', for example 0x41 to 0x61, so UTF-8 bytes from 0x80 up pass unchanged; the
// multiplication wraps modulo 2^64 by design of FNV.
uint64_t mix(uint64_t h, std::string_view bytes) {
    for (unsigned char byte : bytes) {
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + 0x20);
        h ^= byte;
        h *= kPrime;
    }
    return h;
}

char32_t firstScalar(const std::string& character) {
    auto scalars = unicode::scalars(character);
    return scalars.empty() ? 0 : scalars[0];
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isPunctuationOrSymbol(char32_t c) {
    switch (u_charType(UChar32(c))) {
        case U_CONNECTOR_PUNCTUATION:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
        case U_MATH_SYMBOL:
        case U_CURRENCY_SYMBOL:
        case U_MODIFIER_SYMBOL:
        case U_OTHER_SYMBOL: return true;
        default: return false;
    }
}

// After one of these no word pair applies.
bool isBreak(const std::string& character) {
    char32_t c = firstScalar(character);
    return isLineBreak(c) || isPunctuationOrSymbol(c);
}

bool isAsciiAlnum(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

bool isAsciiWordCharacter(const std::string& character) {
    if (character.size() != 1) return false;
    unsigned char b = static_cast<unsigned char>(character[0]);
    return isAsciiAlnum(b) || b == '_' || b == '-';
}

}  // namespace

uint64_t hash(std::string_view previous, std::string_view next) {
    uint64_t h = mix(kOffsetBasis, previous);
    // The separator keeps the word boundary in the key: without it "ab" + "c" and "a" + "bc" would
    // hash alike.
    h ^= 0x1F;
    h *= kPrime;
    return mix(h, next);
}

std::vector<std::string> trailingContextProbes(std::string_view text) {
    // Only spaces and tabs are trimmed. A trailing line break must survive, because it is what
    // makes the result empty below.
    auto isSpaceOrTab = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isSpaceOrTab(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpaceOrTab(text.back())) text.remove_suffix(1);
    if (text.empty()) return {};

    const std::vector<std::string> characters = unicode::graphemes(text);
    if (characters.empty() || isBreak(characters.back())) return {};

    std::vector<std::string> collected;
    // Walks back from the caret until a break or 12 characters. The check above guarantees that at
    // least one character is collected, so back() below is valid.
    for (auto it = characters.rbegin(); it != characters.rend() && collected.size() < kMaxCollected; ++it) {
        if (isBreak(*it)) break;
        collected.push_back(*it);
    }
    std::reverse(collected.begin(), collected.end());

    const std::string& last = collected.back();
    if (last.size() == 1 && isAsciiAlnum(static_cast<unsigned char>(last[0]))) {
        // Text ending in an ASCII letter or digit yields one probe: "say hello" gives "hello",
        // never a shorter suffix such as "llo".
        size_t start = collected.size();
        while (start > 0 && isAsciiWordCharacter(collected[start - 1])) --start;
        std::string probe;
        for (size_t i = start; i < collected.size(); ++i) probe += collected[i];
        return {probe};
    }

    std::vector<std::string> kept;
    for (const auto& character : collected) {
        // White space is dropped so that suffixes reach across it: "今天 天气" gives "今天天气", "天天气",
        // "天气", "气".
        if (!unicode::isWhiteSpace(firstScalar(character))) kept.push_back(character);
    }
    std::vector<std::string> probes;
    // Longest first, so the most specific context wins. If nothing but white space was collected,
    // length starts at 0 and the loop does not run.
    for (size_t length = std::min(kept.size(), kMaxSuffix); length >= 1; --length) {
        std::string probe;
        for (size_t i = kept.size() - length; i < kept.size(); ++i) probe += kept[i];
        probes.push_back(std::move(probe));
    }
    return probes;
}

}  // namespace pinloom::UserBigramHash

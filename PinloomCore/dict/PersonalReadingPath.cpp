/*
 * Turns the reading of a personal word into a sequence of 16-bit trie edges. indexPath picks the
 * form by prefix: special readings start with an edge past the syllable IDs, and everything else
 * is parsed as two-byte syllable codes. The special edges all derive from emojiEdge, so they move
 * when the scheme's syllable count changes.
 */
#include "PinloomCore/dict/PersonalReadingPath.h"

#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/Unicode.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pinloom::UserDictCompiler {

uint16_t emojiEdge() {
    static const uint16_t value = [] {
        int count = PinloomSchema::syllableCount();
        // The cast below would silently cut a larger count and make the special edges collide with
        // syllable IDs, so the process stops instead.
        if (count > 65535) {
            std::fprintf(stderr, "EmojiSearch: syllable count %d does not fit in 16 bits\n", count);
            std::abort();
        }
        return static_cast<uint16_t>(count);
    }();
    return value;
}
uint16_t englishEdge() { return uint16_t(emojiEdge() + 1); }
uint16_t rawEdge() { return uint16_t(emojiEdge() + 2); }
uint16_t personalSyllableCount() { return uint16_t(emojiEdge() + 3); }

namespace {

std::optional<std::vector<uint16_t>> letterPath(uint16_t firstEdge, std::string_view rest) {
    if (rest.empty()) return std::nullopt;
    // Letter edges reuse the values of low syllable IDs; only this first edge tells them apart.
    // With 416 syllables "@en:ab" becomes 417, 0, 1.
    std::vector<uint16_t> path{firstEdge};
    path.reserve(rest.size() + 1);
    for (char c : rest) {
        if (c >= 'a' && c <= 'z') path.push_back(uint16_t(c - 'a'));
        else if (c == '-') path.push_back(hyphenEdge);
        else if (c == '_') path.push_back(underscoreEdge);
        else return std::nullopt;  // upper case and digits included: the rest is not lower-cased here
    }
    return path;
}

}  // namespace

std::optional<std::vector<uint16_t>> indexPath(std::string_view reading) {
    if (reading == "@emoji") return std::vector<uint16_t>{emojiEdge()};
    if (reading.starts_with("@en:")) return letterPath(englishEdge(), reading.substr(4));
    if (reading.starts_with("@raw:")) return letterPath(rawEdge(), reading.substr(5));
    return parsePinloomSyllableSequence(reading);
}

std::optional<std::vector<uint16_t>> parsePinloomSyllableSequence(std::string_view code) {
    std::string bytes = unicode::lowercased(code);
    std::erase(bytes, ' ');
    // "ni hk" becomes "nihk" and is read as "ni" and "hk"; an odd number of bytes cannot be split
    // into pairs.
    if (bytes.empty() || bytes.size() % 2 != 0) return std::nullopt;
    std::vector<uint16_t> ids;
    ids.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        auto id = PinloomSchema::syllableID(uint8_t(bytes[i]), uint8_t(bytes[i + 1]));
        // One unknown pair rejects the whole code, so a partial path is never returned.
        if (!id) return std::nullopt;
        ids.push_back(*id);
    }
    return ids;
}

}  // namespace pinloom::UserDictCompiler

// Small dictionary bundles for decoder tests, made with the real builders from words written in full
// pinyin ("ren min bi"), shape-key entries and character pairs, so every score can be worked out by hand.
#pragma once

#include "PinloomCore/dict/AuxIndexBuilder.h"
#include "PinloomCore/dict/AuxIndexReader.h"
#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/BigramReader.h"
#include "PinloomCore/dict/CharAuxLookup.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/MappedFile.h"
#include "platform/Unicode.h"

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pinloom::testsupport {

// Syllable IDs of a space-separated full-pinyin reading.
inline std::vector<uint16_t> pinyinPath(const std::string& reading) {
    std::vector<uint16_t> out;
    // Splitting on whitespace makes extra spaces harmless, and an empty reading gives an empty
    // path.
    std::istringstream in(reading);
    for (std::string s; in >> s;) {
        auto id = PinloomSchema::syllableIDForFullPinyin(s);
        // A misspelt syllable has to stop the test. Skipping it would shorten the path and quietly
        // file the word under another reading.
        if (!id) throw std::invalid_argument("not a syllable: " + s);
        out.push_back(*id);
    }
    return out;
}

// Takes the first syllable only, and throws std::out_of_range when the reading is empty.
inline uint16_t syllable(const std::string& pinyin) { return pinyinPath(pinyin).at(0); }

// The two-letter codes of a full-pinyin reading, concatenated.
inline std::string codesOf(const std::string& reading) {
    std::string out;
    // Two letters are added per syllable, so "ren min bi" gives six.
    for (uint16_t id : pinyinPath(reading)) out += PinloomSchema::info(id)->code;
    return out;
}

// Looks at the first code point only and throws on an empty string, so callers pass exactly one
// character.
inline uint32_t scalarOf(const std::string& character) { return uint32_t(unicode::scalars(character).at(0)); }

struct FixtureWord {
    std::string reading;  // full pinyin, space-separated
    std::string text;
    uint8_t freq;
};

// Builds the trie in memory and hands its bytes to the reader, so no file is involved. The main
// and the user dictionary both go through here and differ only in their words.
inline std::shared_ptr<const DATReader> trieOf(const std::vector<FixtureWord>& words) {
    std::vector<DATInputWord> input;
    for (const auto& w : words) input.push_back({pinyinPath(w.reading), w.text, w.freq, 0, std::nullopt});
    auto built = DATBuilder::build(input, uint16_t(PinloomSchema::syllableCount()));
    return DATReader::fromBytes(std::move(built.data), true);
}

// One character reached through a syllable and one or two shape keys. The same list can feed both
// the index and the character table below.
struct AuxEntry {
    std::string pinyin;
    char aux1;
    char aux2;  // 0 for none
    std::string character;
    uint8_t freq;
    std::set<std::string> components;
};

// Turns the readable entries into builder input: the pinyin becomes one syllable ID, the character
// one code point, and the keys plain bytes, with 0 kept for a missing second key. Sharing this
// step means that both tables see the same entries in the same form.
inline std::vector<AuxInputEntry> auxInput(const std::vector<AuxEntry>& entries) {
    std::vector<AuxInputEntry> out;
    for (const auto& e : entries)
        out.push_back(
            {syllable(e.pinyin), uint8_t(e.aux1), uint8_t(e.aux2), scalarOf(e.character), e.freq, e.components});
    return out;
}

inline std::shared_ptr<const AuxIndexReader> auxIndexOf(const std::vector<AuxEntry>& entries) {
    auto built = AuxIndexBuilder::build(auxInput(entries), uint16_t(PinloomSchema::syllableCount()));
    return std::make_shared<AuxIndexReader>(std::move(built.data), true);
}

// Unlike the index, this table is read through a mapped file, here one made from bytes in memory.
inline std::shared_ptr<const CharAuxLookup> charTableOf(const std::vector<AuxEntry>& entries) {
    auto built = AuxIndexBuilder::buildCharacterLookup(auxInput(entries));
    return std::make_shared<CharAuxLookup>(platform::MappedFile::fromBytes(std::move(built.data)));
}

// The score is the raw byte given to the builder, not the log value a decoder adds up.
struct CharPair {
    std::string first, second;
    uint8_t score;
};

// The floor is passed to the builder along with the pairs; tests that work out scores by hand must
// count with the same value.
inline std::shared_ptr<const BigramReader> bigramOf(const std::vector<CharPair>& pairs, double floor = -12.0) {
    std::vector<BigramInputEntry> entries;
    for (const auto& p : pairs) entries.push_back({scalarOf(p.first), scalarOf(p.second), p.score});
    auto built = BigramBuilder::build(entries, floor);
    return std::make_shared<BigramReader>(std::move(built.data), true);
}

// Every part has a default, so a test names only what it needs. Main words, shape keys and pairs
// left out still become real, empty tables.
struct BundleParts {
    std::vector<FixtureWord> mainWords = {};
    // Unset means that the bundle has no user dictionary at all, while an empty list gives it one
    // without words. The optional character table below works the same way.
    std::optional<std::vector<FixtureWord>> userWords = {};
    std::vector<AuxEntry> aux = {};
    std::vector<CharPair> pairs = {};
    std::optional<std::vector<AuxEntry>> charTable = {};
};

inline std::shared_ptr<const DictionaryBundle> bundleOf(const BundleParts& parts) {
    // Optional parts that are unset are passed as null pointers.
    return DictionaryBundle::make(trieOf(parts.mainWords), auxIndexOf(parts.aux), bigramOf(parts.pairs),
                                  parts.userWords ? trieOf(*parts.userWords) : nullptr, nullptr,
                                  parts.charTable ? charTableOf(*parts.charTable) : nullptr, nullptr);
}

// Keys of a text ("rmb").
inline std::vector<uint8_t> keysOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace pinloom::testsupport

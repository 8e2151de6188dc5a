// Small dictionaries for the input-session tests, made with the real builders from a few words
// written as two-letter codes and a few shape codes.
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PinloomCore/dict/AuxIndexBuilder.h"
#include "PinloomCore/dict/AuxIndexReader.h"
#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/BigramReader.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/InputSession.h"
#include "platform/Unicode.h"

namespace pinloom::sessiontest {

// Test words pass from here through trieBytes into an in-memory trie, which bundle joins with
// shape codes and an empty pair table for makeSession to open a session on. writeBundle stores the
// same bytes as files instead. Tests then drive the session with type and compare its candidates
// through texts.
struct Word {
    std::string codes;  // "nihk"
    std::string text;
    uint8_t freq;
    // Defaults to none, so a test word can be written as just codes, text and frequency.
    std::optional<CandidateUsage> usage = std::nullopt;
};

// Cuts the string into two-letter steps and looks each one up in the schema: "nihk" gives the ids
// of "ni" and "hk", in that order. Each pair must be a code the schema knows. An empty string
// gives an empty list, and a single letter left at the end is not read.
inline std::vector<uint16_t> ids(const std::string& codes) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i + 1 < codes.size(); i += 2) {
        out.push_back(*PinloomSchema::syllableIDForPinloomCode(codes.substr(i, 2)));
    }
    return out;
}

// Takes the first syllable only; a code shorter than two letters makes at(0) throw.
inline uint16_t id(const std::string& code) { return ids(code).at(0); }

inline std::vector<uint8_t> trieBytes(const std::vector<Word>& words) {
    std::vector<DATInputWord> input;
    for (const auto& w : words) input.push_back({ids(w.codes), w.text, w.freq, 0, w.usage});
    // The syllable count comes from the same schema that assigned the ids, so the two agree.
    return DATBuilder::build(input, uint16_t(PinloomSchema::syllableCount())).data;
}

// One shape code: syllable code, first and second key, the character, its frequency.
struct AuxCode {
    std::string syllable;
    char aux1;
    char aux2;
    std::string character;
    uint8_t freq;
};

// The two keys are stored as their character values, and only the first Unicode scalar of the
// character text is used.
inline std::vector<uint8_t> auxBytes(const std::vector<AuxCode>& codes) {
    std::vector<AuxInputEntry> entries;
    for (const auto& c : codes) {
        entries.push_back({id(c.syllable),
                           uint8_t(c.aux1),
                           uint8_t(c.aux2),
                           uint32_t(unicode::scalars(c.character).at(0)),
                           c.freq,
                           {}});
    }
    return AuxIndexBuilder::build(entries, uint16_t(PinloomSchema::syllableCount())).data;
}

// Built from an empty list, so every bundle made here carries a valid table with no pairs in it.
inline std::vector<uint8_t> bigramBytes() { return BigramBuilder::build({}, -12.0).data; }

inline std::shared_ptr<const DictionaryBundle> bundle(const std::vector<Word>& words,
                                                      const std::vector<AuxCode>& codes = {},
                                                      const std::vector<Word>& userWords = {}) {
    // Stays null when no user words are given, so the bundle then has no user dictionary rather
    // than an empty one.
    std::shared_ptr<const DATReader> user;
    if (!userWords.empty()) user = DATReader::fromBytes(trieBytes(userWords), true);
    return DictionaryBundle::make(DATReader::fromBytes(trieBytes(words), true),
                                  std::make_shared<AuxIndexReader>(auxBytes(codes), true),
                                  std::make_shared<BigramReader>(bigramBytes(), true), user, nullptr, nullptr, nullptr);
}

// Writes the three system files of a bundle into a folder, for the console.
inline void writeBundle(const std::filesystem::path& folder, const std::vector<Word>& words,
                        const std::vector<AuxCode>& codes = {}) {
    // The folder must already exist, because opening an ofstream creates a file but no
    // directories. Binary mode keeps newline bytes unchanged on platforms that translate line
    // ends.
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    write(DictionaryBundle::mainDATFilename, trieBytes(words));
    write(DictionaryBundle::auxIndexFilename, auxBytes(codes));
    write(DictionaryBundle::bigramFilename, bigramBytes());
}

// The default overlay is built anew on each call, so sessions share no learned words through it,
// while one bundle can serve several sessions. The last callback returns a constant, which keeps
// results independent of when a test runs.
inline std::unique_ptr<InputSession> makeSession(std::shared_ptr<const DictionaryBundle> dictionaries,
                                                 UserDictOverlay overlay = UserDictOverlay(512),
                                                 bool abbreviations = false) {
    return std::make_unique<InputSession>(std::move(dictionaries), KeyboardLayoutModel::standardQWERTY(),
                                          ScoringConfig::defaultConfig(), nullptr, nullptr, std::move(overlay),
                                          abbreviations, nullptr, [] { return 1000.0; });
}

inline void type(InputSession& session, std::string_view keys) {
    // Each tap is requested only after the previous key has been handled, so it is made against
    // the session's current state.
    for (char c : keys) session.handleTap(session.hardwareTap(c));
}

// Keeps order and duplicates, so a comparison with a list also checks ranking.
inline std::vector<std::string> texts(const std::vector<CandidateItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.text);
    return out;
}

}  // namespace pinloom::sessiontest

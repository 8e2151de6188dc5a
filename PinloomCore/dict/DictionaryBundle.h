// The opened, read-only dictionaries one engine decodes with: the main word trie, the auxiliary-code
// index, the system bigram table, the optional character tables, and the optional personal word trie
// and word-pair file. Opened once from a dictionary directory plus the personal files' locations and
// replaced as a whole; bundles share their readers. Immutable; safe to share between threads.
#pragma once

#include "PinloomCore/dict/AuxIndexReader.h"
#include "PinloomCore/dict/BigramReader.h"
#include "PinloomCore/dict/CharAuxLookup.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/InitialTopCharTable.h"
#include "PinloomCore/dict/UserBigramReader.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace pinloom {

class DictionaryBundle final : public std::enable_shared_from_this<DictionaryBundle> {
public:
    static constexpr const char* mainDATFilename = "pinloom_dat.bin";
    static constexpr const char* auxIndexFilename = "pinloom_aux.bin";
    static constexpr const char* bigramFilename = "pinloom_bigram.bin";

    // Opens the system files of `directory` (errors of required files and of character tables that
    // exist propagate; a character table that is not a regular file counts as missing) and the
    // personal files (any error leaves that member absent). Without
    // `userBigramURL` the word-pair file is "user_bigram.bin" beside `userDictURL`.
    static std::shared_ptr<const DictionaryBundle> open(const std::string& directory,
                                                        const std::optional<std::string>& userDictURL,
                                                        const std::optional<std::string>& userBigramURL,
                                                        bool verifyChecksums);

    static std::shared_ptr<const DictionaryBundle> make(std::shared_ptr<const DATReader> mainDAT,
                                                        std::shared_ptr<const AuxIndexReader> auxIndex,
                                                        std::shared_ptr<const BigramReader> bigram,
                                                        std::shared_ptr<const DATReader> userDAT,
                                                        std::shared_ptr<const UserBigramReader> userBigram,
                                                        std::shared_ptr<const CharAuxLookup> charAuxLookup,
                                                        std::shared_ptr<const InitialTopCharTable> initialTopChars);

    // New bundles sharing the system readers.
    std::shared_ptr<const DictionaryBundle> replacingUserDictionaries(
        std::shared_ptr<const DATReader> userDAT, std::shared_ptr<const UserBigramReader> userBigram) const;
    std::shared_ptr<const DictionaryBundle> replacingUserDAT(std::shared_ptr<const DATReader> userDAT) const;
    // Hides personal words (reading -> texts); this same bundle when nothing changes. The main trie is
    // never filtered.
    std::shared_ptr<const DictionaryBundle> excludingUserWords(
        const std::map<std::string, std::set<std::string>>& wordsByReading) const;

    const std::shared_ptr<const DATReader>& mainDAT() const { return mainDAT_; }
    const std::shared_ptr<const AuxIndexReader>& auxIndex() const { return auxIndex_; }
    const std::shared_ptr<const CharAuxLookup>& charAuxLookup() const { return charAuxLookup_; }
    const std::shared_ptr<const InitialTopCharTable>& initialTopChars() const { return initialTopChars_; }
    const std::shared_ptr<const BigramReader>& bigram() const { return bigram_; }
    const std::shared_ptr<const DATReader>& userDAT() const { return userDAT_; }
    const std::shared_ptr<const UserBigramReader>& userBigram() const { return userBigram_; }

private:
    DictionaryBundle() = default;
    std::shared_ptr<const DATReader> mainDAT_;
    std::shared_ptr<const AuxIndexReader> auxIndex_;
    std::shared_ptr<const CharAuxLookup> charAuxLookup_;
    std::shared_ptr<const InitialTopCharTable> initialTopChars_;
    std::shared_ptr<const BigramReader> bigram_;
    std::shared_ptr<const DATReader> userDAT_;
    std::shared_ptr<const UserBigramReader> userBigram_;
};

}  // namespace pinloom

/*
 * Opens the dictionary files of one engine into an immutable bundle and derives changed bundles
 * from an existing one. Opening goes from the required system files through the optional character
 * tables to the personal files, and all the readers end up in make, which fills a fresh object
 * before it is shared as const. Failures grow milder along that path: a required file must open, a
 * character table may be missing, and a personal file may also be damaged. The derived bundles go
 * through make as well, copying shared pointers, so no file is opened again and holders of the old
 * bundle keep what they had.
 */
#include "PinloomCore/dict/DictionaryBundle.h"

#include "platform/Log.h"
#include "platform/PlatformError.h"

#include <cerrno>
#include <filesystem>

namespace pinloom {

namespace {

// Opens an optional file; absent when it is missing or anything but a regular file (the platform
// reports both as ENOENT), so a FIFO or a device where a file belongs is never read.
template <class Open>
auto openOptional(const std::string& path, Open open) -> decltype(open(path)) {
    try {
        // The declared return type lets this reader pointer and the null below share one function;
        // deduction would reject the two different types.
        return open(path);
    } catch (const platform::PlatformError& error) {
        // Only ENOENT becomes null. Another error number, such as EACCES, reaches the caller, so a
        // file that exists but cannot be read is not mistaken for a missing one.
        if (error.errorNumber() == ENOENT) return nullptr;
        throw;
    }
}

std::string join(const std::string& directory, const char* name) {
    return (std::filesystem::path(directory) / name).string();
}

const platform::Logger& log() {
    static const platform::Logger logger("dictionary");
    return logger;
}

}  // namespace

std::shared_ptr<const DictionaryBundle> DictionaryBundle::open(const std::string& directory,
                                                               const std::optional<std::string>& userDictURL,
                                                               const std::optional<std::string>& userBigramURL,
                                                               bool verifyChecksums) {
    using Mode = platform::MappedFile::Mode;
    // Opening reads every page of a system file once (checksums); afterwards only the pages the
    // decoders read stay resident.
    auto openSystemFile = [&](const char* name, auto makeReader) {
        // Not wrapped in openOptional, so a missing system file makes the whole opening fail.
        auto file = platform::MappedFile::open(join(directory, name), Mode::map);
        auto reader = makeReader(file);
        // Must follow makeReader, whose validation touches the pages; released earlier, they would
        // stay resident.
        file->releaseResidentPages();
        return reader;
    };
    auto mainDAT = openSystemFile(mainDATFilename, [&](auto file) { return DATReader::open(file, verifyChecksums); });
    auto auxIndex = openSystemFile(
        auxIndexFilename, [&](auto file) { return std::make_shared<const AuxIndexReader>(file, verifyChecksums); });
    auto bigram = openSystemFile(
        bigramFilename, [&](auto file) { return std::make_shared<const BigramReader>(file, verifyChecksums); });

    // No catch here: a missing table gives null, but one that exists and fails to load ends the
    // opening.
    auto charAux = openOptional(join(directory, CharAuxLookup::filename), [](const std::string& path) {
        return std::make_shared<const CharAuxLookup>(CharAuxLookup::open(path));
    });
    auto initialChars = openOptional(join(directory, InitialTopCharTable::filename), [](const std::string& path) {
        return std::make_shared<const InitialTopCharTable>(InitialTopCharTable::open(path));
    });

    // The personal files live in a user-writable folder and may be replaced at any moment, so they
    // are copied into memory, and a damaged one only leaves its member out.
    std::shared_ptr<const DATReader> userDAT;
    if (userDictURL) {
        try {
            // A missing file gives null without a warning; only other failures reach the catch and
            // are logged.
            userDAT = openOptional(*userDictURL, [&](const std::string& path) {
                return DATReader::open(path, verifyChecksums, Mode::copy);
            });
        } catch (const std::exception& e) {
            log().warning("personal dictionary not opened: " + *userDictURL + ": " + e.what());
        }
    }
    std::optional<std::string> bigramPath = userBigramURL;
    // Uses only the location, so it applies even when the personal dictionary failed to open:
    // "/u/words.bin" leads to "/u/user_bigram.bin".
    if (!bigramPath && userDictURL)
        bigramPath = (std::filesystem::path(*userDictURL).parent_path() / UserBigramReader::filename).string();
    std::shared_ptr<const UserBigramReader> userBigram;
    if (bigramPath) {
        // A separate try, so damage to one personal file does not cost the other.
        try {
            userBigram = openOptional(
                *bigramPath, [&](const std::string& path) { return UserBigramReader::open(path, verifyChecksums); });
        } catch (const std::exception& e) {
            log().warning("personal word pairs not opened: " + *bigramPath + ": " + e.what());
        }
    }
    return make(std::move(mainDAT), std::move(auxIndex), std::move(bigram), std::move(userDAT), std::move(userBigram),
                std::move(charAux), std::move(initialChars));
}

std::shared_ptr<const DictionaryBundle> DictionaryBundle::make(
    std::shared_ptr<const DATReader> mainDAT, std::shared_ptr<const AuxIndexReader> auxIndex,
    std::shared_ptr<const BigramReader> bigram, std::shared_ptr<const DATReader> userDAT,
    std::shared_ptr<const UserBigramReader> userBigram, std::shared_ptr<const CharAuxLookup> charAuxLookup,
    std::shared_ptr<const InitialTopCharTable> initialTopChars) {
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<DictionaryBundle> bundle(new DictionaryBundle());
    bundle->mainDAT_ = std::move(mainDAT);
    bundle->auxIndex_ = std::move(auxIndex);
    bundle->bigram_ = std::move(bigram);
    bundle->userDAT_ = std::move(userDAT);
    bundle->userBigram_ = std::move(userBigram);
    bundle->charAuxLookup_ = std::move(charAuxLookup);
    bundle->initialTopChars_ = std::move(initialTopChars);
    return bundle;
}

std::shared_ptr<const DictionaryBundle> DictionaryBundle::replacingUserDictionaries(
    std::shared_ptr<const DATReader> userDAT, std::shared_ptr<const UserBigramReader> userBigram) const {
    // Both personal members are replaced, so a null argument drops that member instead of keeping
    // the current one.
    return make(mainDAT_, auxIndex_, bigram_, std::move(userDAT), std::move(userBigram), charAuxLookup_,
                initialTopChars_);
}

std::shared_ptr<const DictionaryBundle> DictionaryBundle::replacingUserDAT(
    std::shared_ptr<const DATReader> userDAT) const {
    // The word-pair reader is carried over unchanged.
    return make(mainDAT_, auxIndex_, bigram_, std::move(userDAT), userBigram_, charAuxLookup_, initialTopChars_);
}

std::shared_ptr<const DictionaryBundle> DictionaryBundle::excludingUserWords(
    const std::map<std::string, std::set<std::string>>& wordsByReading) const {
    if (wordsByReading.empty() || !userDAT_) return shared_from_this();
    auto filtered = userDAT_->excludingUserWords(wordsByReading);
    // Compares pointers, not contents: the reader returns itself when nothing new is hidden, and
    // the bundle then does the same.
    if (filtered == userDAT_) return shared_from_this();
    return replacingUserDAT(std::move(filtered));
}

}  // namespace pinloom

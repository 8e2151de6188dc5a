// How the readers of the shared folder and of the resources take files that are not what they
// should be: a FIFO or a link to a device reads as a missing file, and a file far larger than any
// the engine writes is refused with the reader's own error.
#include "PinloomCore/diagnostics/DiagnosticsError.h"
#include "PinloomCore/diagnostics/InputDiagnostics.h"
#include "PinloomCore/dict/AuxIndexBuilder.h"
#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/CharAuxLookup.h"
#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/dict/InitialTopCharTable.h"
#include "PinloomCore/dict/UserBigramReader.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/sources/DateTimeFormatUsage.h"
#include "PinloomCore/sources/EmojiSearch.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomCore/storage/TouchCalibrationStore.h"
#include "PinloomCore/touch/TouchCalibration.h"
#include "platform/tests/SpecialFileSupport.h"
#include "platform/tests/TestSupport.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pinloom;
using pinloom::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends, and a
// reader can open it in the next statement. Content already at the path is replaced.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

// The main, auxiliary index and bigram files are built from empty input and stay ordinary files,
// so the bundle has them to open while one of the other paths is special. A null optional part of
// the bundle then points to the special file at its path.
TEST(SharedFileReading, everyReaderTreatsAFifoOrADeviceAsAMissingFile) {
    TempDir dir;
    const fs::path resources = dir.path / "resources";
    const fs::path shared = dir.path / "shared";
    fs::create_directories(resources);
    fs::create_directories(shared / "Diagnostics");
    const auto syllables = uint16_t(PinloomSchema::syllableCount());
    writeFile(resources / DictionaryBundle::mainDATFilename, DATBuilder::build({}, syllables).data);
    writeFile(resources / DictionaryBundle::auxIndexFilename, AuxIndexBuilder::build({}, syllables).data);
    writeFile(resources / DictionaryBundle::bigramFilename, BigramBuilder::build({}, -12).data);
    const SharedStorageLocations locations(shared.string());
    // Opens a new bundle on each call. A bundle opened once before the rows run would have looked
    // at the paths before the special files were put there.
    auto bundle = [&] {
        return DictionaryBundle::open(resources.string(), locations.userDictURL(), locations.userBigramURL(), false);
    };
    // The shared folder's folder of diagnostics, as the export lists it.
    const InputDiagnostics diagnostics((shared / "Diagnostics").string(), "1");

    // One reader under test: the path a special file is put at, and a check that runs the reader
    // and returns true if it acts as if nothing were there. The checks capture the test's locals
    // by reference, so they must not outlive this test.
    struct Row {
        fs::path path;
        std::function<bool()> behavesAsMissing;
    };
    const Row rows[] = {
        {locations.userDictURL(), [&] { return bundle()->userDAT() == nullptr; }},
        {locations.userBigramURL(), [&] { return bundle()->userBigram() == nullptr; }},
        {resources / CharAuxLookup::filename, [&] { return bundle()->charAuxLookup() == nullptr; }},
        {resources / InitialTopCharTable::filename, [&] { return bundle()->initialTopChars() == nullptr; }},
        {locations.dateTimeFormatUsageURL(),
         [&] {
             // A missing usage file gives no error here: load returns a profile equal to a
             // default-constructed one.
             return DateTimeFormatUsageStore(locations.dateTimeFormatUsageURL()).load() == DateTimeFormatUsageProfile{};
         }},
        {locations.touchCalibrationURL(),
         [&] { return TouchCalibrationStore::load(locations) == TouchCalibrationProfile::empty(); }},
        {resources / EnglishLexicon::resourceFilename,
         [&] {
             // The lexicon finds its file through a directory set by a static call. The answer is
             // therefore taken while that directory is set and kept in a local, and the setting is
             // changed before returning, so that it does not go on naming this test's temporary
             // folder.
             CoreResources::setDirectory(resources.string());
             const bool missing = EnglishLexicon::matches("hello", false).empty();
             CoreResources::setDirectory("");
             return missing;
         }},
        {resources / EmojiSearch::resourceFilename,
         [&] {
             CoreResources::setDirectory(resources.string());
             // A missing emoji resource shows as no value, which is not the same as a value that
             // holds an empty list.
             const bool missing = !EmojiSearch::matches("xiao").has_value();
             CoreResources::setDirectory("");
             return missing;
         }},
        {diagnostics.journalPath(InputDiagnostics::Component::app),
         [&] { return !diagnostics.exportReport().empty(); }},
    };
    for (const auto& row : rows) pinloom::testing::expectSpecialFilesReadAsMissing(row.path, row.behavesAsMissing);
}

// Refusal takes four forms: the two dictionary readers throw the size error, the two profile
// stores load an empty profile, the diagnostics export throws EFBIG, and recording starts the
// journal afresh. The dictionary files are measured against kMaxUserFileBytes, the text files
// against 1 MiB.
TEST(SharedFileReading, oversizedFilesAreRefusedWithTheReadersError) {
    TempDir dir;
    const SharedStorageLocations locations(dir.str());
    const InputDiagnostics diagnostics(dir.at("Diagnostics"), "1");
    // The folder has to exist before the rows run, because they create the journals with a plain
    // ofstream, which makes no directories.
    diagnostics.createDirectory();
    using E = BinaryFormatError;
    // True if the call throws fileTooLarge carrying exactly the limit kMaxUserFileBytes, not the
    // size of the file. A call that returns gives false, and an exception of another type passes
    // through and fails the test.
    auto tooLarge = [](const std::function<void()>& open) {
        try {
            open();
        } catch (const E& error) {
            return error.errorCase() == E::Case(E::fileTooLarge{int64_t(platform::kMaxUserFileBytes)});
        }
        return false;
    };
    // Valid text followed by more blanks than a small file's cap allows.
    auto padded = [](std::string text) { return text + std::string((size_t{1} << 20) + 1, ' '); };
    // Both profiles are given a value of their own before encoding. If the padded file were
    // accepted, load has to return something other than the empty profile, or the checks below
    // could not tell refusal from success.
    DateTimeFormatUsageProfile usage;
    usage.recordSelection(DateTimeFormatID::timeHM, 1e9);
    TouchCalibrationProfile touch;
    touch.updatedAt = 1e9;
    const std::string journalLine =
        diagnostics.journalLine(InputDiagnostics::Event::launched, InputDiagnostics::Component::app, std::nullopt, 1e9);
    // Grows by whole lines until it passes 1,048,576 bytes, so the journal is made of well-formed
    // lines and its size is the one thing wrong with it.
    std::string bigJournal;
    while (bigJournal.size() <= (size_t{1} << 20)) bigJournal += journalLine + "\n";

    // The loop calls write with the path first and refused afterwards, when the oversized file is
    // in place.
    struct Row {
        std::string path;
        std::function<void(const std::string&)> write;
        std::function<bool()> refused;
    };
    // Sets the length one byte over the limit without writing any content, which is quick however
    // large the limit is. resize_file needs an existing file, hence the empty one the loop creates
    // first.
    auto sparse = [](const std::string& path) { fs::resize_file(path, platform::kMaxUserFileBytes + 1); };
    auto text = [](std::string content) {
        // The content is captured by value because the returned function is stored in a row and
        // runs long after the parameter is gone.
        return [content](const std::string& path) { std::ofstream(path, std::ios::binary) << content; };
    };
    const Row rows[] = {
        {locations.userDictURL(), sparse,
         [&] {
             return tooLarge(
                 [&] { DATReader::open(locations.userDictURL(), false, platform::MappedFile::Mode::copy); });
         }},
        {locations.userBigramURL(), sparse,
         [&] { return tooLarge([&] { UserBigramReader::open(locations.userBigramURL(), false); }); }},
        {locations.dateTimeFormatUsageURL(), text(padded(usage.toJSON())),
         [&] {
             return DateTimeFormatUsageStore(locations.dateTimeFormatUsageURL()).load() == DateTimeFormatUsageProfile{};
         }},
        {locations.touchCalibrationURL(), text(padded(touch.encode())),
         [&] { return TouchCalibrationStore::load(locations) == TouchCalibrationProfile::empty(); }},
        {diagnostics.journalPath(InputDiagnostics::Component::app), text(bigJournal),
         [&] {
             try {
                 diagnostics.exportReport();
             } catch (const DiagnosticsError& error) {
                 // The error number has to be EFBIG: an export that succeeds, or fails for another
                 // reason, does not count as a refusal.
                 return error.errorNumber() == EFBIG;
             }
             return false;
         }},
        // At rollover the journal is not copied into the previous one, but emptied so that
        // recording goes on.
        {diagnostics.journalPath(InputDiagnostics::Component::keyboard), text(bigJournal),
         [&] {
             diagnostics.record(InputDiagnostics::Event::launched, InputDiagnostics::Component::keyboard);
             const auto path = diagnostics.journalPath(InputDiagnostics::Component::keyboard);
             const auto size = fs::file_size(path);
             // The journal must hold something, yet less than two lines, so the new entry is there
             // and the old content is gone. journalLine was made for the app component and another
             // time, so its length serves as a measure and not as an exact size.
             return size > 0 && size < journalLine.size() * 2 &&
                    !fs::exists(diagnostics.previousJournalPath(InputDiagnostics::Component::keyboard));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        { std::ofstream create(row.path); }
        // The block above has closed its stream by now, so nothing else holds the file open while
        // it is resized or rewritten.
        row.write(row.path);
        EXPECT_TRUE(row.refused());
        // Runs even after a failed expectation, since EXPECT_TRUE does not leave the loop. The
        // next row then starts without this row's oversized file; the two journal rows share one
        // folder.
        fs::remove(row.path);
    }
}

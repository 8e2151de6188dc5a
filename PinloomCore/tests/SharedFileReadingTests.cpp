// How the readers of the shared folder and of the resources take files that are not what they
// should be: a FIFO or a link to a device reads as a missing file.
#include "PinloomCore/decoders/CoreResources.h"
#include "PinloomCore/decoders/DateTimeFormatUsage.h"
#include "PinloomCore/decoders/EmojiSearch.h"
#include "PinloomCore/decoders/EnglishLexicon.h"
#include "PinloomCore/decoders/TouchCalibration.h"
#include "PinloomCore/diagnostics/InputDiagnostics.h"
#include "PinloomCore/dict/AuxIndexBuilder.h"
#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/CharAuxLookup.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/InitialTopCharTable.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "platform/tests/SpecialFileSupport.h"
#include "platform/tests/TestSupport.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pinloom;
using pinloom::testing::answerWithin;
using pinloom::testing::TempDir;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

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
    auto bundle = [&] {
        return DictionaryBundle::open(resources.string(), locations.userDictURL(), locations.userBigramURL(), false);
    };
    // The shared folder's folder of diagnostics, as the export lists it.
    const InputDiagnostics diagnostics((shared / "Diagnostics").string(), "1");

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
         [&] { return DateTimeFormatUsageStore(locations.dateTimeFormatUsageURL()).load() == DateTimeFormatUsageProfile{}; }},
        {locations.touchCalibrationURL(),
         [&] { return TouchCalibrationStore::load(locations) == TouchCalibrationProfile::empty(); }},
        {resources / EnglishLexicon::resourceFilename,
         [&] {
             CoreResources::setDirectory(resources.string());
             const bool missing = EnglishLexicon::matches("hello", false).empty();
             CoreResources::setDirectory("");
             return missing;
         }},
        {resources / EmojiSearch::resourceFilename,
         [&] {
             CoreResources::setDirectory(resources.string());
             const bool missing = !EmojiSearch::matches("xiao").has_value();
             CoreResources::setDirectory("");
             return missing;
         }},
        {diagnostics.journalPath(InputDiagnostics::Component::app),
         [&] { return !diagnostics.exportReport().empty(); }},
    };
    for (const auto& row : rows) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(row.path.string() + (fifo ? " as a FIFO" : " as a link to /dev/zero"));
            if (fifo)
                ASSERT_EQ(::mkfifo(row.path.c_str(), 0600), 0);
            else
                fs::create_symlink("/dev/zero", row.path);
            try {
                EXPECT_TRUE(answerWithin(row.behavesAsMissing, row.path));
            } catch (const std::exception& error) {
                ADD_FAILURE() << "threw: " << error.what();
            }
            fs::remove(row.path);
        }
    }
}

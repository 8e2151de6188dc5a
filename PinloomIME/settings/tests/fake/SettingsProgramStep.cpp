// One step of the settings program, run in a process of its own by the tests of the settings window
// against a running input method: the program's own services over the user's folders this process
// inherits and the shared folder given, as `pinloom-sim --settings` builds them.
//   pinloom-settings-program-step auto-collect SHARED on|off
//     flips the auto-collect switch; exits 0 when the stored switch then reads so.
//   pinloom-settings-program-step add-word SHARED WORD [EXPECTED...]
//     adds WORD through the program's own dictionary sync; exits 0 when it then lists every EXPECTED
//     word, 1 when one is missing, 2 when WORD has no reading.
//   pinloom-settings-program-step add-word-and-sync SHARED WORD
//     adds WORD as the dictionary page does, syncing at once afterwards (which rebuilds the personal
//     dictionary and tells a running input method); exits 0 once done, 2 when WORD has no reading.
// SHARED "default" is the user's own shared folder.
// Any other use exits 64.
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomIME/runtime/RuntimeClipboardQuickAdd.h"
#include "PinloomIME/runtime/RuntimeSyncManager.h"
#include "PinloomIME/settings/model/MacUserDictViewModel.h"
#include "PinloomIME/settings/window/DesktopSettingsServices.h"
#include "PinloomSync/cloud/ICloudWordSyncPreference.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace pinloom;
using namespace pinloom::settings;

namespace {

int autoCollect(const SharedStorageLocations& shared, bool enabled) {
    auto loop = platform::MainLoop::deterministic();
    RuntimeSeams seams;
    seams.mainLoop = loop.get();
    seams.sharedLocations = shared;
    makeDesktopSettingsServices(seams)->setAutoCollectEnabled(enabled);
    return platform::UserDefaults::standard().boolean(ClipboardQuickAddManager::autoCollectKey) == enabled ? 0 : 1;
}

int addWord(const SharedStorageLocations& shared, const std::string& text, const std::vector<std::string>& expected,
            bool sync) {
    auto loop = platform::MainLoop::deterministic();
    auto words = RuntimeSyncManager::standard(shared, std::make_shared<sync::NoVoiceLearning>(),
                                              std::string(PinloomSharedIdentifiers::appGroupID));
    RuntimeSeams seams;
    seams.mainLoop = loop.get();
    seams.sharedLocations = shared;
    seams.words = std::shared_ptr<sync::CloudKitSyncManager>(words, &words->manager());
    auto services = makeDesktopSettingsServices(seams);
    const auto reading = ClipboardWordParser::convertHanziToPinloom(text);
    if (!reading) return 2;
    services->upsertWord(reading->pinloom, text, MacUserDictViewModel::manualWordCountDelta);
    if (sync) words->synchronizeNow(ICloudWordSyncPreference::isEnabled(), true);
    const auto listed = services->settingsDictionary()->existingWords();
    for (const auto& word : expected)
        if (!listed.contains(word)) {
            std::fprintf(stderr, "%s is not listed\n", word.c_str());
            return 1;
        }
    return 0;
}

}  // namespace

SharedStorageLocations sharedFolder(const std::string& argument) {
    if (argument == "default") return SharedStorageLocations::defaultShared(PinloomSharedIdentifiers::appGroupID);
    return SharedStorageLocations(argument);
}

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "auto-collect" && (args[2] == "on" || args[2] == "off"))
            return autoCollect(sharedFolder(args[1]), args[2] == "on");
        if (args.size() >= 3 && args[0] == "add-word")
            return addWord(sharedFolder(args[1]), args[2], {args.begin() + 3, args.end()}, false);
        if (args.size() == 3 && args[0] == "add-word-and-sync")
            return addWord(sharedFolder(args[1]), args[2], {}, true);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "settings program step failed: %s\n", error.what());
        return 70;
    }
    std::fprintf(stderr,
                 "usage: pinloom-settings-program-step auto-collect SHARED on|off\n"
                 "       pinloom-settings-program-step add-word SHARED WORD [EXPECTED...]\n"
                 "       pinloom-settings-program-step add-word-and-sync SHARED WORD\n");
    return 64;
}

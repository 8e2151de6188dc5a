// The input method program with a slow local ranking model in place of the downloaded one: the same
// program (its main is compiled in under another name), whose shared sentence ranker finds a model
// file in the user's shared folder and scores with `SlowLocalRankingModel` (600 ms per question,
// preferring the candidate asked about last; the question's first candidate is in "<model>.thinking"
// while it thinks). The desktop end-to-end tests run it as the IBus engine
// to act while a ranking run is under way.
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/ranking/MacSentenceRanker.h"
#include "PinloomIME/tests/fake/SlowLocalRankingModel.h"
#include "local-ranking/model/MacRankingAsset.h"
#include "platform/AtomicFile.h"

#include <filesystem>

int pinloomInputMethodMain(int argc, char** argv);

int main(int argc, char** argv) {
    using namespace pinloom;
    const auto shared = SharedStorageLocations::defaultShared(PinloomSharedIdentifiers::appGroupID);
    // A file where the model is installed, so that the ranker and the settings see a model there.
    const std::string file = MacRankingAsset::defaultAsset(shared.baseDirectory()).file;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        platform::ensureDirectory(std::filesystem::path(file).parent_path().string());
        platform::writeFileAtomically(file, std::string_view("slow test model\n"));
    }
    MacSentenceRanker::shared()->setLocalModel(
        std::make_shared<testing::SlowLocalRankingModel>(file, std::chrono::milliseconds(600), file + ".thinking"));
    return pinloomInputMethodMain(argc, argv);
}

// The ranking settings a program runs with: over a sentence ranker and the model file in the shared
// folder, with downloads on a thread of their own that stop when the settings cancel them. A failed
// download shows the error's description; its detail goes to the log.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/ranking/MacRankingSettings.h"

#include <functional>
#include <memory>

namespace pinloom {

// `cancelRankings` cancels every controller's running ranking. Main loop only.
std::shared_ptr<MacRankingSettings> makeStandardRankingSettings(platform::MainLoop& loop,
                                                                const SharedStorageLocations& locations,
                                                                std::shared_ptr<MacSentenceRanker> ranker,
                                                                std::function<void()> cancelRankings);

}  // namespace pinloom

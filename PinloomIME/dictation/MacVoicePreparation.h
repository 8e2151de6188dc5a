// The work done when a trigger key goes down, before the dictation is asked to begin: a snapshot of
// the voice settings and the recognition vocabulary being gathered off the main loop. The
// coordinator takes the vocabulary only when the settings did not change meanwhile.
// Made and cancelled on the main loop; its task runs on a thread of its own.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/learning/VoiceVocabulary.h"
#include "PinloomVoice/settings/VoiceSettings.h"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>

namespace pinloom {

struct MacVoicePreparation {
    using Vocabulary = VoiceHotwordCatalog::Vocabulary;
    using VocabularyTask = std::shared_future<std::optional<Vocabulary>>;
    // Gathers the vocabulary (VoiceHotwordCatalog::prepareVocabulary unless a test gives another).
    using Catalog = std::function<Vocabulary(const VoiceSettings&, const SharedStorageLocations&)>;

    // A press that may still turn out to be a chord or a short tap waits this long first.
    static constexpr double pauseSeconds = 0.05;

    VoiceSettings settings;
    VocabularyTask vocabulary;
    std::shared_ptr<std::stop_source> stop = std::make_shared<std::stop_source>();

    // Starts the task; `immediately`: no pause (the press may be the second tap of a double tap).
    static MacVoicePreparation start(VoiceSettings settings, SharedStorageLocations locations, bool immediately,
                                     Catalog catalog = {});
    // The task's body: none when `stop` is asked before the catalog is read.
    static std::optional<Vocabulary> loadVocabulary(const VoiceSettings& settings,
                                                    const SharedStorageLocations& locations, bool immediately,
                                                    std::stop_token stop, const Catalog& catalog = {});
    // The task yields none unless it already read the catalog.
    void cancel() const { stop->request_stop(); }
};

}  // namespace pinloom

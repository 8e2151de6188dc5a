#include "PinloomIME/dictation/MacVoicePreparation.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pinloom {

std::optional<MacVoicePreparation::Vocabulary> MacVoicePreparation::loadVocabulary(
    const VoiceSettings& settings, const SharedStorageLocations& locations, bool immediately, std::stop_token stop,
    const Catalog& catalog) {
    if (!immediately) {
        // An interruptible pause: a chorded press or a short tap cancels the preparation here, before
        // any file is read.
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, stop, std::chrono::duration<double>(pauseSeconds), [] { return false; });
    }
    if (stop.stop_requested()) return std::nullopt;
    return catalog ? catalog(settings, locations) : VoiceHotwordCatalog::prepareVocabulary(settings, locations);
}

MacVoicePreparation MacVoicePreparation::start(VoiceSettings settings, SharedStorageLocations locations,
                                               bool immediately, Catalog catalog) {
    MacVoicePreparation preparation;
    preparation.settings = settings;
    // A detached thread with a promise, so that dropping the preparation never waits for the catalog.
    auto promise = std::make_shared<std::promise<std::optional<Vocabulary>>>();
    preparation.vocabulary = promise->get_future().share();
    std::thread([promise, settings = std::move(settings), locations = std::move(locations), immediately,
                 stop = preparation.stop->get_token(), catalog = std::move(catalog)] {
        try {
            promise->set_value(loadVocabulary(settings, locations, immediately, stop, catalog));
        } catch (...) {
            promise->set_value(std::nullopt);
        }
    }).detach();
    return preparation;
}

}  // namespace pinloom

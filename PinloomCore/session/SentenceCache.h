// The last sentence look-ahead batch computed for the whole input of one session. The look-up
// function fills it from a background thread while the session checks against it on its own, so
// `final` is read and written only under `lock`.
#pragma once

#include <mutex>
#include <optional>

#include "PinloomCore/ranking/SentenceBatch.h"

namespace pinloom {

struct SentenceCache {
    std::mutex lock;
    std::optional<SentenceBatch> final;

    // True exactly when a whole-input batch is cached and equal to `batch` (weights included).
    bool matches(const SentenceBatch& batch) {
        std::lock_guard guard(lock);
        return final && *final == batch;
    }
    // A copy of the cached batch.
    std::optional<SentenceBatch> current() {
        std::lock_guard guard(lock);
        return final;
    }
    void store(SentenceBatch batch) {
        std::lock_guard guard(lock);
        final = std::move(batch);
    }
};

}  // namespace pinloom

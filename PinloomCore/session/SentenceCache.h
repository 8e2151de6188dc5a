// The sentence look-ahead's cache: the final batch of the last look-up, filled from the look-ahead
// thread and read by the session under the cache's own lock.
#pragma once

#include <mutex>
#include <optional>

#include "PinloomCore/session/SentenceBatch.h"

namespace pinloom {

struct SentenceCache {
    std::mutex lock;
    std::optional<SentenceBatch> final;

    // True when a final batch is cached and equals `batch` (raw text, choices and weights).
    bool matches(const SentenceBatch& batch) {
        std::lock_guard guard(lock);
        return final.has_value() && *final == batch;
    }
};

}  // namespace pinloom

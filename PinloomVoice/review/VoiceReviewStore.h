// The dictation history of this machine: the recent reviewed dictations (texts, no audio) and one
// quality record per dictation, aggregated for the history page. Each review that teaches something
// is handed to voice learning through the learning queue. Keeps nothing in memory: every operation
// reads "DictationLocal/reviews.json", works and writes it back, all under an exclusive lock on the
// folder's ".lock", so the input method and the settings window (any thread, any process) take turns.
#pragma once
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/review/VoiceReviewRecords.h"
#include "PinloomVoice/state/VoiceTiming.h"
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace pinloom {

class VoiceReviewStore {
public:
    // Posted in this process after every save and timing record.
    static constexpr std::string_view changed = "VoiceReviewStore.changed";
    static constexpr size_t historyLimit = 50;
    static constexpr double metricsLifetime = 30 * 86'400.0;
    // How long an operation waits for another process's turn before it falls back to the defaults.
    static constexpr double lockWaitSeconds = 5.0;

    struct Metrics {
        double date = 0;
        int64_t characters = 0;
        int64_t edits = 0;
        int64_t repeated = 0;
        int64_t opportunities = 0;
        int64_t applied = 0;
        int64_t rejected = 0;
        std::optional<VoiceTiming> timing;
        std::optional<bool> inserted;
        std::optional<bool> changed;
        std::optional<bool> duplicated;
        bool operator==(const Metrics&) const = default;
    };

    struct Performance {
        std::vector<int64_t> firstAudio, warmAudio, cold, warm, firstText, finish, insertion, refinementResponses,
            refinementWaits;
        int64_t refinementSessions = 0, refinementApplied = 0, refinementTimeouts = 0, refinementRequests = 0;
        std::vector<int64_t> empty;
        int64_t attempts = 0, failed = 0, inserted = 0, changed = 0, duplicates = 0;
        bool operator==(const Performance&) const = default;

        // The 95th percentile (index ceil(n × 0.95) − 1 of the sorted samples); none when empty.
        static std::optional<int64_t> p95(std::vector<int64_t> samples);
    };

    // The whole content of reviews.json.
    struct Local {
        bool enabled = false;
        double since = 0;
        std::vector<VoiceReview> history;  // newest first
        std::map<platform::Uuid, Metrics> metrics;
        bool operator==(const Local&) const = default;
    };

    explicit VoiceReviewStore(SharedStorageLocations locations);

    bool enabled() const;
    std::vector<VoiceReview> history() const;
    void setEnabled(bool value);
    // Removes every history entry with this id, or all of them without one; metrics stay.
    void remove(const std::optional<platform::Uuid>& id);
    void clearMetrics();
    void recordTiming(const VoiceTiming& timing, const platform::Uuid& id);
    void save(const VoiceReview& review, bool learning, bool revisiting, bool duplicate, bool directInsertion);

    Metrics metrics(int days, double now) const;
    Performance performance(int days, double now) const;

    // Observes `changed` in this process; the handler runs on the thread that saved. Returns a token
    // for stopObserving.
    static uint64_t observeChanged(std::function<void()> handler);
    static void stopObserving(uint64_t token);

    const std::string& folderURL() const { return folderURL_; }
    const std::string& fileURL() const { return fileURL_; }

private:
    void access(bool write, const std::function<void(Local&)>& operation) const;
    static void postChanged();

    SharedStorageLocations locations_;
    std::string folderURL_;
    std::string fileURL_;
};

// Keys in field order, optional keys only when present; "metrics" is an array alternating the
// upper-case UUID and its record. Decoding throws nlohmann::json::exception on a missing or
// mistyped key.
void to_json(nlohmann::ordered_json& j, const VoiceReviewStore::Metrics& metrics);
void from_json(const nlohmann::json& j, VoiceReviewStore::Metrics& metrics);
void to_json(nlohmann::ordered_json& j, const VoiceReviewStore::Local& local);
void from_json(const nlohmann::json& j, VoiceReviewStore::Local& local);

}  // namespace pinloom

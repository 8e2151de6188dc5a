/*
 * Keeps dictation history and quality counters in one JSON file, and each public operation on them
 * is a callback run by access, which locks, reads, calls back and writes back when asked.
 * recordTiming and save meet in the record that shares the dictation's id, in either order. save
 * then tells the observers and may queue a learning event, both after the lock is released. The
 * metrics and performance queries fold the records of a time window into totals and sample lists.
 * The observer table is the only state shared in memory, under its own mutex.
 */
#include "PinloomVoice/review/VoiceReviewStore.h"

#include <sys/file.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "PinloomVoice/correction/VoiceCorrection.h"
#include "PinloomVoice/feedback/VoiceLearningQueue.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/JsonLimits.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/Unicode.h"

namespace pinloom {

using nlohmann::json;

namespace {

// Counters come back from a file anyone can edit, so they add up without ever overflowing.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    // Two numbers overflow only when their signs agree, so the sign of b alone picks the limit:
    // the maximum plus 1 stays the maximum.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

void pruneMetrics(VoiceReviewStore::Local& local, double now) {
    const double cutoff = now - VoiceReviewStore::metricsLifetime;
    // The negated comparison also drops a record whose date is NaN, which a plain "older than"
    // test would keep. A record exactly at the cutoff stays.
    std::erase_if(local.metrics, [cutoff](const auto& entry) { return !(entry.second.date >= cutoff); });
}

std::optional<bool> optionalBool(const json& j, const char* key) {
    // A missing key and a null both mean "not recorded". The contains test must come first,
    // because operator[] on a const json may not be used with an absent key.
    if (!j.contains(key) || j[key].is_null()) return std::nullopt;
    if (!j[key].is_boolean())
        throw json::type_error::create(302, std::string("\"") + key + "\" is not a Boolean", &j[key]);
    return j[key].get<bool>();
}

// Callers choose the date: recordTiming passes the current time, save the creation time of the
// review.
VoiceReviewStore::Metrics metricsDated(double date) {
    VoiceReviewStore::Metrics metrics;
    metrics.date = date;
    return metrics;
}

std::mutex observersMutex;
// Callers must hold observersMutex. Tokens only count up, so the map's order is the order of
// registration.
std::map<uint64_t, std::function<void()>>& observers() {
    static std::map<uint64_t, std::function<void()>> handlers;
    return handlers;
}
uint64_t nextObserver = 1;

}  // namespace

void to_json(nlohmann::ordered_json& j, const VoiceReviewStore::Metrics& m) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["date"] = voicejson::checkedFinite(m.date);
    out["characters"] = m.characters;
    out["edits"] = m.edits;
    out["repeated"] = m.repeated;
    out["opportunities"] = m.opportunities;
    out["applied"] = m.applied;
    out["rejected"] = m.rejected;
    // The timing passes through a plain json value, whose objects keep their keys sorted by name,
    // so inside "timing" the keys are not in the order they were written.
    if (m.timing) out["timing"] = nlohmann::ordered_json(nlohmann::json(*m.timing));
    if (m.inserted) out["inserted"] = *m.inserted;
    if (m.changed) out["changed"] = *m.changed;
    if (m.duplicated) out["duplicated"] = *m.duplicated;
    j = std::move(out);
}

void from_json(const json& j, VoiceReviewStore::Metrics& m) {
    if (!j.is_object()) throw json::type_error::create(302, "a metrics record is not an object", &j);
    // Decoded aside, so a throw on a later key leaves the caller's record as it was.
    VoiceReviewStore::Metrics decoded;
    decoded.date = voicejson::finiteNumber(j, "date");
    decoded.characters = voicejson::integer(j, "characters");
    decoded.edits = voicejson::integer(j, "edits");
    decoded.repeated = voicejson::integer(j, "repeated");
    decoded.opportunities = voicejson::integer(j, "opportunities");
    decoded.applied = voicejson::integer(j, "applied");
    decoded.rejected = voicejson::integer(j, "rejected");
    if (j.contains("timing") && !j["timing"].is_null()) decoded.timing = j["timing"].get<VoiceTiming>();
    decoded.inserted = optionalBool(j, "inserted");
    decoded.changed = optionalBool(j, "changed");
    decoded.duplicated = optionalBool(j, "duplicated");
    m = std::move(decoded);
}

void to_json(nlohmann::ordered_json& j, const VoiceReviewStore::Local& local) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["enabled"] = local.enabled;
    out["since"] = voicejson::checkedFinite(local.since);
    out["history"] = local.history;
    nlohmann::ordered_json metrics = nlohmann::ordered_json::array();
    // Two records give four elements: id, record, id, record. The map's order keeps the output the
    // same for the same content.
    for (const auto& [id, m] : local.metrics) {
        metrics.push_back(id.string());
        metrics.push_back(m);
    }
    out["metrics"] = std::move(metrics);
    j = std::move(out);
}

void from_json(const json& j, VoiceReviewStore::Local& local) {
    if (!j.is_object()) throw json::type_error::create(302, "the history is not an object", &j);
    VoiceReviewStore::Local decoded;
    // at() throws on a missing key, which makes the plain j["enabled"] after it valid; "history"
    // below works the same way.
    if (!j.at("enabled").is_boolean()) throw json::type_error::create(302, "\"enabled\" is not a Boolean", &j);
    decoded.enabled = j["enabled"].get<bool>();
    decoded.since = voicejson::finiteNumber(j, "since");
    if (!j.at("history").is_array()) throw json::type_error::create(302, "\"history\" is not an array", &j);
    decoded.history = j["history"].get<std::vector<VoiceReview>>();
    const json& metrics = j.at("metrics");
    // An odd count would leave an id without its record, and the loop below would read past the
    // end.
    if (!metrics.is_array() || metrics.size() % 2 != 0)
        throw json::type_error::create(302, "\"metrics\" is not an array of pairs", &metrics);
    // An id that occurs twice keeps its last record.
    for (size_t i = 0; i < metrics.size(); i += 2)
        decoded.metrics[voicejson::uuid(metrics[i])] = metrics[i + 1].get<VoiceReviewStore::Metrics>();
    local = std::move(decoded);
}

std::optional<int64_t> VoiceReviewStore::Performance::p95(std::vector<int64_t> samples) {
    if (samples.empty()) return std::nullopt;
    std::sort(samples.begin(), samples.end());
    // For 10 samples 9.5 rounds up to 10, giving index 9, the largest; for 20 samples the index is
    // 18. The empty case must return earlier, since the subtraction would wrap below zero.
    const auto index = static_cast<size_t>(std::ceil(static_cast<double>(samples.size()) * 0.95)) - 1;
    return samples[std::min(index, samples.size() - 1)];
}

// Members initialize in declaration order, and each path is built from the member before it. The
// parameter has been moved from by then, so the paths must use locations_.
VoiceReviewStore::VoiceReviewStore(SharedStorageLocations locations)
    : locations_(std::move(locations)),
      folderURL_(locations_.baseDirectory() + "/DictationLocal"),
      fileURL_(folderURL_ + "/reviews.json") {}

// Each path through here calls the operation once, so callers can rely on their result being set;
// when the file can't be used, it sees a default Local (disabled, empty). Changes to that Local
// are kept only if write is true and the lock and file are usable. An operation must not call
// access again: it would wait for the lock its own caller holds.
void VoiceReviewStore::access(bool write, const std::function<void(Local&)>& operation) const {
    Local local;
    try {
        platform::ensurePrivateDirectory(folderURL_);
    } catch (const std::exception&) {
        operation(local);
        return;
    }
    // The descriptor lives until the function returns, so reading, operation and writing form one
    // turn. The lock needs a file of its own because reviews.json may be renamed below, and a lock
    // on it would move along.
    platform::FileDescriptor lock = platform::openLockFile(folderURL_ + "/.lock", 0600);
    if (!lock.valid() || !platform::lockWithin(lock.get(), LOCK_EX, lockWaitSeconds)) {
        if (write)
            platform::Logger("voice-history")
                .warning("dictation history not written: another process held it for more than 5 s");
        operation(local);
        return;
    }
    // Without a file, as on first use, the defaults go on to the operation and a write creates the
    // file.
    if (platform::fileExists(fileURL_)) {
        std::vector<uint8_t> bytes;
        try {
            bytes = platform::readFileBytes(fileURL_);
        } catch (const std::exception& error) {
            // Never written over: it may be readable again later.
            platform::Logger("voice-history")
                .warning(std::string("dictation history unreadable, left as it is: ") + error.what());
            // Nothing will be written on this path, so other processes get their turn before the
            // operation runs.
            lock = {};
            Local fallback;
            operation(fallback);
            return;
        }
        try {
            // An empty result, a missing key and a mistyped key all end in the same handler below.
            const auto parsed = platform::parseJsonWithinDepthLimit(bytes);
            if (!parsed) throw std::runtime_error("reviews.json is not JSON");
            local = parsed->get<Local>();
        } catch (const std::exception& error) {
            // A reader leaves the damaged file where it is; only a writer, which needs the place,
            // moves it aside.
            if (!write) {
                operation(local);
                return;
            }
            // The history and metrics in a damaged file may still be saved by hand, so its bytes move
            // aside before a fresh history takes its place.
            const std::string stamp = std::to_string(static_cast<int64_t>(platform::Clock::shared()->wallSeconds()));
            // Names already taken are skipped, so two damaged files in one second get "-2", "-3"
            // and so on after the stamp, and an earlier rescue is not replaced.
            std::string aside = fileURL_ + ".damaged-" + stamp;
            for (int n = 2; platform::entryExists(aside); ++n)
                aside = fileURL_ + ".damaged-" + stamp + "-" + std::to_string(n);
            // If the move fails, this change is given up rather than written over the damaged
            // bytes.
            if (platform::renameFile(fileURL_, aside) != 0) {
                platform::Logger("voice-history")
                    .warning(std::string("dictation history damaged and could not be moved aside, left as it is: ") +
                             error.what());
                lock = {};
                Local fallback;
                operation(fallback);
                return;
            }
            platform::Logger("voice-history")
                .warning("dictation history damaged, kept as " + aside + "; a new one starts: " + error.what());
            local = Local();
        }
    }
    operation(local);
    if (write) {
        try {
            // Encoding ends before the write is called, so text that is not valid UTF-8 throws
            // from dump with the file still untouched. Failure is only logged; callers get no sign
            // of it.
            platform::writeFileAtomically(fileURL_, nlohmann::ordered_json(local).dump());
        } catch (const std::exception& error) {
            platform::Logger("voice-history").warning(std::string("dictation history not written: ") + error.what());
        }
    }
}

bool VoiceReviewStore::enabled() const {
    bool result = false;
    access(false, [&](Local& local) { result = local.enabled; });
    return result;
}

std::vector<VoiceReview> VoiceReviewStore::history() const {
    std::vector<VoiceReview> result;
    access(false, [&](Local& local) { result = local.history; });
    return result;
}

void VoiceReviewStore::setEnabled(bool value) {
    const double now = platform::Clock::shared()->wallSeconds();
    access(true, [&](Local& local) {
        // The start moves only on a real switch, and save keeps no review created before it.
        // Switched on at 1000, a dictation created at 990 stays out of the history; setting the
        // same value again changes nothing here.
        if (local.enabled != value) local.since = now;
        local.enabled = value;
        // Switching off deletes the stored texts at once, but the metrics, which hold no text,
        // remain.
        if (!value) local.history.clear();
    });
}

// Doesn't notify observers, and neither do setEnabled and clearMetrics; only recordTiming and save
// call postChanged.
void VoiceReviewStore::remove(const std::optional<platform::Uuid>& id) {
    access(true, [&](Local& local) {
        if (id) std::erase_if(local.history, [&](const VoiceReview& review) { return review.id == *id; });
        else local.history.clear();
    });
}

void VoiceReviewStore::clearMetrics() {
    access(true, [](Local& local) { local.metrics.clear(); });
}

void VoiceReviewStore::recordTiming(const VoiceTiming& timing, const platform::Uuid& id) {
    const double now = platform::Clock::shared()->wallSeconds();
    access(true, [&](Local& local) {
        pruneMetrics(local, now);
        auto entry = local.metrics.find(id);
        // The timing may arrive before the review is saved. The record made here has zero
        // characters and no inserted flag, which is how save and performance tell it from a saved
        // one.
        if (entry == local.metrics.end()) entry = local.metrics.emplace(id, metricsDated(now)).first;
        entry->second.timing = timing;
    });
    // Called once access has released the lock, so a handler can read the store without waiting on
    // it.
    postChanged();
}

// The history part depends on the stored enabled flag, while the metrics and the learning event
// depend on learning, so either can happen without the other. Calling it again for the same id
// updates the entry and the record instead of adding more.
void VoiceReviewStore::save(const VoiceReview& review, bool learning, bool revisiting, bool duplicate,
                            bool directInsertion) {
    std::optional<VoiceTiming> timing = review.timing;
    if (directInsertion && !revisiting && !duplicate && review.stopUptime && timing && !timing->failed) {
        // A stop at 100.0 s and a clock at 100.25 s give 250 ms. The limit of 9.2e18 lies just
        // below the int64_t maximum, since casting a double beyond that range is undefined.
        const double elapsedMS = (platform::Clock::shared()->monotonicSeconds() - *review.stopUptime) * 1000.0;
        // A stop time from another clock or a damaged record must not turn into a wild figure.
        if (std::isfinite(elapsedMS))
            timing->insertionMS = elapsedMS <= 0        ? 0
                                  : elapsedMS >= 9.2e18 ? std::numeric_limits<int64_t>::max()
                                                        : static_cast<int64_t>(elapsedMS);
    }
    const double now = platform::Clock::shared()->wallSeconds();
    // Loaded before access, so this reading doesn't lengthen the time other processes wait for the
    // lock.
    const std::vector<VoiceCorrectionRule> suggestions =
        learning ? VoiceCorrectionApplier::loadSuggestions(locations_) : std::vector<VoiceCorrectionRule>{};
    // The history copy drops what is needed only during this call; the timing goes to the metrics
    // record instead. The learning step below must therefore read review, not stored.
    VoiceReview stored = review;
    stored.approvals.clear();
    stored.timing.reset();
    stored.stopUptime.reset();
    const int64_t edits = review.edits();
    const VoiceFixSet rejected = review.rejected();

    access(true, [&](Local& local) {
        if (!duplicate && local.enabled && review.created >= local.since) {
            const auto existing = std::find_if(local.history.begin(), local.history.end(),
                                               [&](const VoiceReview& entry) { return entry.id == review.id; });
            // A known entry is replaced in place and keeps its position. A revisit never adds one,
            // so an entry removed in the meantime doesn't come back.
            if (existing != local.history.end()) {
                *existing = stored;
            } else if (!revisiting) {
                // Inserting at the front keeps the newest first, so cutting 51 entries to 50 drops
                // the oldest.
                local.history.insert(local.history.begin(), stored);
                if (local.history.size() > historyLimit) local.history.resize(historyLimit);
            }
        }
        if (!learning) return;
        pruneMetrics(local, now);
        const auto found = local.metrics.find(review.id);
        const bool isNew = found == local.metrics.end();
        Metrics m = isNew ? metricsDated(review.created) : found->second;
        // A nonzero character count marks a record whose rules were counted, so later saves don't
        // count them again. A record made by recordTiming still has zero and gets its count now.
        if (isNew || m.characters == 0) {
            for (const auto& rule : suggestions) {
                // Each rule counts at most once per transcript. If the wrong text occurs, both
                // counters rise; if only the corrected text occurs, just the opportunities do.
                const bool hasWrong = review.transcript.find(rule.wrongText) != std::string::npos;
                if (hasWrong || review.transcript.find(rule.correctedText) != std::string::npos) {
                    m.opportunities = saturatingAdd(m.opportunities, 1);
                    if (hasWrong) m.repeated = saturatingAdd(m.repeated, 1);
                }
            }
        }
        if (!revisiting) {
            m.inserted = true;
            m.duplicated = duplicate;
            // Without a timing in the review, one stored earlier by recordTiming stays.
            if (timing) m.timing = timing;
        } else if (edits > 0) {
            // Only set, never cleared: a later revisit without edits leaves it true.
            m.changed = true;
        }
        // These four are assigned, not added, so saving again replaces the earlier figures.
        // Graphemes are counted instead of bytes: "你好" gives 2, not 6.
        m.characters = static_cast<int64_t>(unicode::graphemeCount(review.displayed));
        m.edits = edits;
        m.applied = static_cast<int64_t>(review.applied.size());
        m.rejected = static_cast<int64_t>(rejected.size());
        local.metrics[review.id] = m;
    });
    postChanged();

    // A revisit is reported even without edits; a first save only if something was edited.
    if (learning && !duplicate && (revisiting || edits > 0)) {
        VoiceFeedback feedback{review.id, now, {}, rejected, {}};
        // A fix that starts from an automatic replacement is left out: if "a" was corrected to "b"
        // and the user turned "b" into "c", then b to c is not offered as a new fix.
        for (const auto& fix : review.remembered()) {
            const bool automatic =
                std::any_of(review.applied.begin(), review.applied.end(),
                            [&](const VoiceFix& applied) { return applied.replacement == fix.original; });
            if (!automatic) feedback.fixes.insert(fix);
        }
        // Runs after the filter above, so approved stays a subset of fixes.
        for (const auto& fix : feedback.fixes)
            if (review.approvals.contains(fix)) feedback.approved.insert(fix);
        VoiceLearningQueue(locations_).append(VoiceLearningEvent{VoiceLearningEvent::Review{feedback}}, true);
    }
}

// Fills only the six counters; the date and the optional fields of the result stay at their
// defaults.
VoiceReviewStore::Metrics VoiceReviewStore::metrics(int days, double now) const {
    Metrics total;
    const double cutoff = now - days * 86'400.0;
    access(false, [&](Local& local) {
        for (const auto& [id, m] : local.metrics) {
            // Pruning happens only in recordTiming and in a learning save, so older records can
            // still be in the file. With 7 days and now at 1000000, the cutoff is 395200.
            if (!(m.date >= cutoff)) continue;
            total.characters = saturatingAdd(total.characters, m.characters);
            total.edits = saturatingAdd(total.edits, m.edits);
            total.repeated = saturatingAdd(total.repeated, m.repeated);
            total.opportunities = saturatingAdd(total.opportunities, m.opportunities);
            total.applied = saturatingAdd(total.applied, m.applied);
            total.rejected = saturatingAdd(total.rejected, m.rejected);
        }
    });
    return total;
}

VoiceReviewStore::Performance VoiceReviewStore::performance(int days, double now) const {
    Performance result;
    const double cutoff = now - days * 86'400.0;
    // A missing measurement adds no sample; a zero in its place would pull the percentiles down.
    const auto add = [](std::vector<int64_t>& samples, const std::optional<int64_t>& value) {
        if (value) samples.push_back(*value);
    };
    access(false, [&](Local& local) {
        for (const auto& [id, m] : local.metrics) {
            if (!(m.date >= cutoff)) continue;
            if (const auto& t = m.timing) {
                result.attempts = saturatingAdd(result.attempts, 1);
                if (t->failed) result.failed = saturatingAdd(result.failed, 1);
                add(t->warm ? result.warmAudio : result.firstAudio, t->firstAudioMS);
                add(t->warm ? result.warm : result.cold, t->readyMS);
                add(result.firstText, t->firstTextMS);
                add(result.insertion, t->insertionMS);
                if (t->refinement && t->refinement->requests >= 1) {
                    const auto& r = *t->refinement;
                    result.refinementRequests = saturatingAdd(result.refinementRequests, r.requests);
                    // Responses add one sample per element of responseMS, but the wait adds one
                    // per dictation, so the two lists can differ in length.
                    result.refinementResponses.insert(result.refinementResponses.end(), r.responseMS.begin(),
                                                      r.responseMS.end());
                    result.refinementWaits.push_back(r.waitMS);
                    result.refinementSessions = saturatingAdd(result.refinementSessions, 1);
                    if (r.applied) result.refinementApplied = saturatingAdd(result.refinementApplied, 1);
                    if (r.timedOut) result.refinementTimeouts = saturatingAdd(result.refinementTimeouts, 1);
                }
                // Dictations marked empty get a list of their own and don't shift the finish times
                // of the others.
                add(t->empty ? result.empty : result.finish, t->finishMS);
            }
            // Independent of the timing: a record with only a timing counts as an attempt but not
            // as inserted. Changed and duplicated count only within inserted ones, so they can
            // serve as shares of it.
            if (m.inserted.value_or(false)) {
                result.inserted = saturatingAdd(result.inserted, 1);
                if (m.changed.value_or(false)) result.changed = saturatingAdd(result.changed, 1);
                if (m.duplicated.value_or(false)) result.duplicates = saturatingAdd(result.duplicates, 1);
            }
        }
    });
    return result;
}

uint64_t VoiceReviewStore::observeChanged(std::function<void()> handler) {
    std::lock_guard guard(observersMutex);
    const uint64_t token = nextObserver++;
    observers()[token] = std::move(handler);
    return token;
}

void VoiceReviewStore::stopObserving(uint64_t token) {
    std::lock_guard guard(observersMutex);
    observers().erase(token);
}

// Handlers are copied under the mutex and called without it, so a handler may itself add or remove
// observers without a deadlock. A handler removed by another thread after the copy can still run
// once, so what it captures must live that long.
void VoiceReviewStore::postChanged() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard guard(observersMutex);
        for (const auto& [token, handler] : observers()) handlers.push_back(handler);
    }
    for (const auto& handler : handlers) handler();
}

}  // namespace pinloom

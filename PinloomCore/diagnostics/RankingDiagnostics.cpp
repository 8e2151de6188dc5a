/*
 * Collects counts of ranking attempts in memory and folds them into a per-build JSON file. Callers
 * change one pending record under a mutex, and the change that creates the record also schedules
 * its write on the serial queue. The write takes the record out, reads the earlier totals from the
 * file, adds the two and replaces the file. Decoding is all or nothing, so a file that does not
 * decode, or that carries another build, gives way to totals that start from zero.
 */
#include "PinloomCore/diagnostics/RankingDiagnostics.h"

#include "platform/AtomicFile.h"
#include "platform/JsonLimits.h"
#include "platform/MappedFile.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

namespace pinloom {

namespace {

// Counters saturate: a total read from a hand-edited file must not crash or wrap the next merge.
int64_t saturatingAdd(int64_t a, int64_t b) {
    // An overflow needs two operands of the same sign, so the sign of `b` alone tells which end
    // was passed: the largest value plus 1 stays the largest value.
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// The parser stores non-negative integers as unsigned, so an ordinary counter takes the second
// branch. 9223372036854775808 is one past the int64_t range and gives nullopt, as does a
// floating-point 3.0.
std::optional<int64_t> intValue(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<uint64_t>();
        if (unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(unsignedValue);
    }
    return std::nullopt;
}

}  // namespace

RankingDiagnostics::Totals RankingDiagnostics::Totals::empty(std::string build) {
    Totals totals;
    totals.build = std::move(build);
    return totals;
}

void RankingDiagnostics::Totals::add(const Totals& other) {
    scheduled = saturatingAdd(scheduled, other.scheduled);
    triggered = saturatingAdd(triggered, other.triggered);
    modelCalls = saturatingAdd(modelCalls, other.modelCalls);
    completed = saturatingAdd(completed, other.completed);
    firstChoiceChanges = saturatingAdd(firstChoiceChanges, other.firstChoiceChanges);
    cacheHits = saturatingAdd(cacheHits, other.cacheHits);
    modelMilliseconds += other.modelMilliseconds;
    maxModelMilliseconds = std::max(maxModelMilliseconds, other.maxModelMilliseconds);
    for (const auto& [reason, count] : other.skips) skips[reason] = saturatingAdd(skips[reason], count);
}

nlohmann::json RankingDiagnostics::Totals::report() const {
    nlohmann::json out = nlohmann::json::object();
    out["build"] = build;
    out["scheduled"] = scheduled;
    out["triggered"] = triggered;
    out["modelCalls"] = modelCalls;
    out["modelMilliseconds"] = modelMilliseconds;
    out["maxModelMilliseconds"] = maxModelMilliseconds;
    out["completed"] = completed;
    out["firstChoiceChanges"] = firstChoiceChanges;
    out["cacheHits"] = cacheHits;
    out["skips"] = skips;
    // The values from here on are derived from the fields above, and decode() does not read them
    // back. With 12 completed and 3 changes the rate is 0.25.
    auto timeouts = skips.find("timeout");
    out["timeouts"] = timeouts == skips.end() ? 0 : timeouts->second;
    if (completed != 0)
        out["firstChoiceChangeRate"] = static_cast<double>(firstChoiceChanges) / static_cast<double>(completed);
    if (modelCalls != 0) out["meanModelMilliseconds"] = modelMilliseconds / static_cast<double>(modelCalls);
    return out;
}

std::optional<RankingDiagnostics::Totals> RankingDiagnostics::Totals::decode(std::string_view json) {
    auto parsed = platform::parseJsonWithinDepthLimit(json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& object = *parsed;
    Totals totals;

    auto build = object.find("build");
    if (build == object.end() || !build->is_string()) return std::nullopt;
    totals.build = build->get<std::string>();

    // Pairs each key with the member it fills, so one loop checks them all alike. A new counter
    // needs a row here and a line in both add() and report().
    const std::pair<const char*, int64_t Totals::*> integers[] = {
        {"scheduled", &Totals::scheduled},
        {"triggered", &Totals::triggered},
        {"modelCalls", &Totals::modelCalls},
        {"completed", &Totals::completed},
        {"firstChoiceChanges", &Totals::firstChoiceChanges},
        {"cacheHits", &Totals::cacheHits},
    };
    for (const auto& [key, field] : integers) {
        auto found = object.find(key);
        if (found == object.end()) return std::nullopt;
        auto value = intValue(*found);
        if (!value) return std::nullopt;
        totals.*field = *value;
    }
    const std::pair<const char*, double Totals::*> doubles[] = {
        {"modelMilliseconds", &Totals::modelMilliseconds},
        {"maxModelMilliseconds", &Totals::maxModelMilliseconds},
    };
    for (const auto& [key, field] : doubles) {
        auto found = object.find(key);
        if (found == object.end() || !found->is_number()) return std::nullopt;
        totals.*field = found->get<double>();
    }
    auto skips = object.find("skips");
    if (skips == object.end() || !skips->is_object()) return std::nullopt;
    for (const auto& [reason, count] : skips->items()) {
        auto value = intValue(count);
        if (!value) return std::nullopt;
        totals.skips[reason] = *value;
    }
    return totals;
}

// A null clock falls back to the shared one. `writer_` can be given `clock_` because `clock_` is
// declared, and so initialised, before it.
RankingDiagnostics::RankingDiagnostics(InputDiagnostics journal, std::shared_ptr<platform::Clock> clock)
    : journal(std::move(journal)),
      clock_(clock ? std::move(clock) : platform::Clock::shared()),
      writer_("Pinloom.RankingDiagnostics", platform::SerialQueue::Priority::utility, clock_) {}

template <typename Change>
void RankingDiagnostics::count(Change&& change) {
    bool schedule;
    {
        std::lock_guard lock(mutex_);
        // persist() empties `pending_`, so the next change starts a new burst. Changes at 0, 0.5
        // and 1.9 s share the write due at 2.0 s; one at 2.1 s schedules another for 4.1 s.
        schedule = !pending_.has_value();
        if (schedule) pending_ = Totals::empty(journal.build);
        change(*pending_);
    }
    // One delayed write per burst: changes made while totals are pending ride along with it.
    if (schedule) writer_.asyncAfter(writeDelaySeconds, [this] { persist(); });
}

void RankingDiagnostics::skip(RankingSkip reason) {
    count([&](Totals& totals) {
        auto& entry = totals.skips[std::string(rawValue(reason))];
        entry = saturatingAdd(entry, 1);
    });
}

// Adds the attempt to `scheduled` and to the counts its outcome selects within a single count()
// call, so a write cannot catch half an attempt. Unlike skip(), a skipped outcome here is a
// scheduled attempt too.
void RankingDiagnostics::finish(const Outcome& outcome, bool triggered) {
    count([&](Totals& totals) {
        totals.scheduled = saturatingAdd(totals.scheduled, 1);
        if (triggered) totals.triggered = saturatingAdd(totals.triggered, 1);
        if (auto* skipped = std::get_if<Skipped>(&outcome)) {
            auto& entry = totals.skips[std::string(rawValue(skipped->reason))];
            entry = saturatingAdd(entry, 1);
        } else if (std::holds_alternative<Cached>(outcome)) {
            totals.cacheHits = saturatingAdd(totals.cacheHits, 1);
        } else if (auto* completed = std::get_if<Completed>(&outcome)) {
            totals.completed = saturatingAdd(totals.completed, 1);
            if (completed->changed) totals.firstChoiceChanges = saturatingAdd(totals.firstChoiceChanges, 1);
        }
    });
}

void RankingDiagnostics::modelCall(double startedAt) {
    // Read before count(), so that waiting for the mutex is not charged to the model. A start at
    // 10.0 s and a reading of 10.25 s give 250 ms.
    const double milliseconds = (clock_->monotonicSeconds() - startedAt) * 1000.0;
    count([&](Totals& totals) {
        totals.modelCalls = saturatingAdd(totals.modelCalls, 1);
        totals.modelMilliseconds += milliseconds;
        if (milliseconds >= totals.maxModelMilliseconds) totals.maxModelMilliseconds = milliseconds;
    });
}

void RankingDiagnostics::persist() {
    std::optional<Totals> taken;
    {
        std::lock_guard lock(mutex_);
        // The swap empties `pending_` and the lock is released before the file work, so counting
        // threads do not wait for the disk; what they count meanwhile goes into a new record.
        taken.swap(pending_);
    }
    if (!taken) return;
    // Failures lose these totals silently: diagnostics must never disturb typing.
    try {
        journal.createDirectory();
        const std::string path = (std::filesystem::path(journal.directory) / fileName).string();
        std::optional<Totals> base;
        try {
            // A read that throws leaves `base` empty, which the next step treats like a file of
            // another build. With 40 completed on file and 3 taken, the same build gets 43, any
            // other case 3.
            base = Totals::decode(platform::readFileText(path));
        } catch (const std::exception&) {}
        if (!base || base->build != journal.build) base = Totals::empty(journal.build);
        base->add(*taken);
        platform::writeFileAtomically(path, base->report().dump(), {.permissions = 0600});
    } catch (const std::exception&) {}
}

void RankingDiagnostics::flush() {
    // The delayed write stays queued; it then finds nothing, or picks up counts made since.
    writer_.async([this] { persist(); });
}

void RankingDiagnostics::waitUntilIdle() { writer_.waitUntilIdle(); }

}  // namespace pinloom

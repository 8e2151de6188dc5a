#include "PinloomVoice/learning/VoiceLearningStore.h"

#include <sys/file.h>

#include <cerrno>
#include <cmath>
#include <mutex>

#include "PinloomCore/storage/DarwinNotification.h"
#include "PinloomVoice/review/VoiceReviewStore.h"
#include "PinloomVoice/tokenizer/VoiceUtteranceTokenizer.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/JsonLimits.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/Unicode.h"

namespace pinloom {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

const platform::Logger& logger() {
    static const platform::Logger instance("voice-learning");
    return instance;
}

std::mutex& processLock() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::vector<std::string>> optionalStrings(const json& j, const char* key) {
    if (!j.contains(key) || j[key].is_null()) return std::nullopt;
    return j[key].get<std::vector<std::string>>();
}

}  // namespace

void to_json(ordered_json& j, const VoiceLearnedHotwordsCache& cache) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (cache.pinned) out["pinned"] = *cache.pinned;
    if (cache.deletedRules) out["deletedRules"] = *cache.deletedRules;
    out["correctionTerms"] = cache.correctionTerms;
    out["utteranceTerms"] = cache.utteranceTerms;
    if (cache.deletedTerms) out["deletedTerms"] = *cache.deletedTerms;
    j = std::move(out);
}

void from_json(const json& j, VoiceLearnedHotwordsCache& cache) {
    if (!j.is_object()) throw json::type_error::create(302, "the hotword cache is not an object", &j);
    cache = {optionalStrings(j, "pinned"), optionalStrings(j, "deletedRules"), j.at("correctionTerms").get<std::vector<std::string>>(),
             j.at("utteranceTerms").get<std::vector<std::string>>(), optionalStrings(j, "deletedTerms")};
}

// The process-wide mutex and the shared directory's file lock, held together.
class VoiceLearningStore::Lock {
public:
    explicit Lock(const std::string& directory) : guard_(processLock()) {
        try {
            platform::ensurePrivateDirectory(directory);
        } catch (const std::exception&) {
            return;
        }
        file_ = platform::openLockFile(directory + "/" + std::string(lockName), 0600);
        held_ = file_.valid() && platform::lockWithin(file_.get(), LOCK_EX, lockWaitSeconds);
        if (!held_) logger().warning("the voice learning lock was not free in time; nothing changed");
    }
    bool held() const { return held_; }

private:
    std::lock_guard<std::mutex> guard_;
    platform::FileDescriptor file_;
    bool held_ = false;
};

VoiceLearningStore::VoiceLearningStore(SharedStorageLocations locations)
    : locations_(std::move(locations)), queue_(locations_) {}

std::string VoiceLearningStore::ledgerURL() const { return locations_.baseDirectory() + "/" + std::string(ledgerName); }

VoiceLearningLedger VoiceLearningStore::readLedger() const {
    std::vector<uint8_t> bytes;
    try {
        bytes = platform::readFileBytes(ledgerURL());
    } catch (const platform::PlatformError& error) {
        if (error.errorNumber() == ENOENT && !platform::entryExists(ledgerURL())) return VoiceLearningLedger::make();
        throw VoiceLearningStoreError(VoiceLearningStoreError::Case::unreadable, error.what());
    }
    const auto parsed = platform::parseJsonWithinDepthLimit(bytes);
    if (!parsed) throw VoiceLearningStoreError(VoiceLearningStoreError::Case::undecodable, "the ledger is not JSON");
    try {
        return parsed->get<VoiceLearningLedger>();
    } catch (const std::exception& error) {
        throw VoiceLearningStoreError(VoiceLearningStoreError::Case::undecodable, error.what());
    }
}

VoiceLearningLedger VoiceLearningStore::loadLedger() const {
    try {
        return readLedger();
    } catch (const std::exception&) {
        return VoiceLearningLedger::make();
    }
}

std::optional<VoiceLearningLedger> VoiceLearningStore::ledgerForChange() const {
    try {
        return readLedger();
    } catch (const VoiceLearningStoreError& error) {
        if (error.which() == VoiceLearningStoreError::Case::unreadable) {
            logger().warning(std::string("the learning ledger could not be read, left alone: ") + error.what());
            return std::nullopt;
        }
        // The learned terms and rules in a damaged file may still be recovered by hand, so its bytes
        // move aside before a fresh ledger takes its place.
        const std::string aside = ledgerURL() + ".damaged-" +
                                  std::to_string(static_cast<int64_t>(platform::Clock::shared()->wallSeconds()));
        if (platform::renameFile(ledgerURL(), aside) != 0) {
            logger().warning("the damaged learning ledger could not be moved aside; left alone");
            return std::nullopt;
        }
        logger().warning(std::string("the learning ledger was damaged and is kept as ") + aside + ": " + error.what());
        return VoiceLearningLedger::make();
    }
}

bool VoiceLearningStore::writeAtomically(const ordered_json& value, const std::string& path) const {
    try {
        platform::ensurePrivateDirectory(locations_.baseDirectory());
        platform::writeFileAtomically(path, value.dump());
        return true;
    } catch (const std::exception& error) {
        logger().warning(std::string("not written: ") + path + ": " + error.what());
        return false;
    }
}

void VoiceLearningStore::writeCaches(const VoiceLearningLedger& ledger) const {
    const std::string& base = locations_.baseDirectory();
    const auto withoutSync = [](std::vector<VoiceCorrectionRule> rules) {
        for (auto& rule : rules) rule.sync.reset();
        return ordered_json(rules);
    };
    try {
        writeAtomically(withoutSync(ledger.activeCorrectionRules()), base + "/voice_corrections.json");
        auto visible = ledger.visibleCorrections();
        if (visible.size() > suggestionLimit) visible.resize(suggestionLimit);
        writeAtomically(withoutSync(std::move(visible)), base + "/voice_suggestions.json");

        VoiceLearnedHotwordsCache cache;
        cache.pinned.emplace();
        for (const auto& term : ledger.visibleTerms())
            if (term.isPinned) cache.pinned->push_back(term.text);
        cache.deletedRules.emplace();
        for (const auto& [key, rule] : ledger.corrections)
            if (rule.isDeleted) cache.deletedRules->push_back(rule.wrongText);
        auto hotwords = ledger.prioritizedHotwords();
        cache.correctionTerms = std::move(hotwords.correctionTerms);
        cache.utteranceTerms = std::move(hotwords.utteranceTerms);
        cache.deletedTerms.emplace();
        for (const auto& [key, term] : ledger.terms)
            if (term.isDeleted) cache.deletedTerms->push_back(term.text);
        writeAtomically(ordered_json(cache), base + "/voice_learned_hotwords.json");
    } catch (const std::exception& error) {
        logger().warning(std::string("learning caches not written: ") + error.what());
    }
}

VoiceLearningProcessResult VoiceLearningStore::processQueue(bool postNotification) {
    Lock lock(locations_.baseDirectory());
    if (!lock.held()) return {0, loadLedger()};
    const auto entries = queue_.entries();
    auto loaded = ledgerForChange();
    if (!loaded) return {0, VoiceLearningLedger::make()};
    VoiceLearningLedger ledger = std::move(*loaded);

    if (entries.empty()) {
        const std::string& base = locations_.baseDirectory();
        for (const char* name : {"/voice_corrections.json", "/voice_suggestions.json", "/voice_learned_hotwords.json"}) {
            if (!platform::fileExists(base + name)) {
                writeCaches(ledger);
                break;
            }
        }
        return {0, ledger};
    }

    // Events go into the ledger in batches small enough that the feedback history still holds every
    // event of the batch in flight: a batch whose files outlive a crash is found there and skipped.
    int64_t processed = 0;
    for (size_t first = 0; first < entries.size(); first += batchSize) {
        const size_t last = std::min(entries.size(), first + batchSize);
        std::vector<std::string> applied;
        for (size_t i = first; i < last; ++i) {
            const auto& entry = entries[i];
            applied.push_back(entry.fileName);
            if (!entry.event) continue;
            const auto& value = entry.event->value;
            if (const auto* review = std::get_if<VoiceLearningEvent::Review>(&value)) {
                ledger.apply(review->feedback);
            } else if (const auto* correction = std::get_if<VoiceLearningEvent::Correction>(&value)) {
                // The event file's own id stands for the review, so applying the same file again
                // after a crash finds its feedback already stored and counts nothing twice.
                ledger.apply(VoiceFeedback{entry.fileID, correction->timestamp,
                                           {{correction->wrongText, correction->correctedText}}, {}, {}});
            } else {
                continue;
            }
            const double t = entry.event->timestamp();
            if (std::isfinite(t)) ledger.updatedAt = std::max(ledger.updatedAt, t);
        }
        // Events are deleted only once the ledger that holds them is safely stored.
        if (!writeAtomically(ordered_json(ledger), ledgerURL())) break;
        writeCaches(ledger);
        queue_.remove(applied);
        processed += static_cast<int64_t>(applied.size());
    }
    if (processed > 0 && postNotification) DarwinNotificationBridge::post(didUpdateLedgerNotification);
    return {processed, ledger};
}

void VoiceLearningStore::commit(VoiceLearningLedger& ledger, bool touch) const {
    if (touch) ledger.updatedAt = platform::Clock::shared()->wallSeconds();
    writeAtomically(ordered_json(ledger), ledgerURL());
    writeCaches(ledger);
    DarwinNotificationBridge::post(didUpdateLedgerNotification);
}

VoiceLearningLedger VoiceLearningStore::togglePinTerm(const std::string& text) {
    Lock lock(locations_.baseDirectory());
    if (!lock.held()) return loadLedger();
    auto ledger = ledgerForChange();
    if (!ledger) return VoiceLearningLedger::make();
    const auto found = ledger->terms.find(unicode::nfc(text));
    if (found == ledger->terms.end() || found->second.isDeleted) return *ledger;
    auto term = found->second;
    term.isPinned = !term.isPinned;
    ledger->put(term);
    commit(*ledger, true);
    return *ledger;
}

VoiceLearningLedger VoiceLearningStore::deleteTerm(const std::string& text) {
    Lock lock(locations_.baseDirectory());
    if (!lock.held()) return loadLedger();
    auto ledger = ledgerForChange();
    if (!ledger) return VoiceLearningLedger::make();
    const auto found = ledger->terms.find(unicode::nfc(text));
    if (found == ledger->terms.end()) return *ledger;
    auto term = found->second;
    term.isPinned = false;
    term.isDeleted = true;
    ledger->put(term);
    commit(*ledger, true);
    return *ledger;
}

VoiceLearningLedger VoiceLearningStore::togglePinRule(const std::string& wrongText) {
    Lock lock(locations_.baseDirectory());
    if (!lock.held()) return loadLedger();
    auto ledger = ledgerForChange();
    if (!ledger) return VoiceLearningLedger::make();
    const auto found = ledger->corrections.find(unicode::nfc(wrongText));
    if (found == ledger->corrections.end() || found->second.isDeleted) return *ledger;
    auto rule = found->second;
    rule.isPinned = !rule.isPinned;
    ledger->put(rule);
    commit(*ledger, true);
    return *ledger;
}

VoiceLearningLedger VoiceLearningStore::deleteRule(const std::string& wrongText) {
    Lock lock(locations_.baseDirectory());
    if (!lock.held()) return loadLedger();
    auto ledger = ledgerForChange();
    if (!ledger) return VoiceLearningLedger::make();
    const auto found = ledger->corrections.find(unicode::nfc(wrongText));
    if (found == ledger->corrections.end()) return *ledger;
    auto rule = found->second;
    rule.isPinned = false;
    rule.isDeleted = true;
    ledger->put(rule);
    commit(*ledger, true);
    return *ledger;
}

VoiceLearningLedger VoiceLearningStore::addManualRule(const std::string& wrongTextIn, const std::string& correctedTextIn) {
    const std::string wrongText = unicode::nfc(unicode::trimmed(wrongTextIn));
    const std::string correctedText = unicode::nfc(unicode::trimmed(correctedTextIn));
    Lock lock(locations_.baseDirectory());
    if (!lock.held()) return loadLedger();
    auto ledger = ledgerForChange();
    if (!ledger) return VoiceLearningLedger::make();
    if (wrongText == correctedText || !VoiceFix::isWord(wrongText) || !VoiceFix::isWord(correctedText)) return *ledger;
    const double now = platform::Clock::shared()->wallSeconds();
    int64_t confirmations = 1;
    if (const auto found = ledger->corrections.find(wrongText);
        found != ledger->corrections.end() && !found->second.isDeleted && found->second.correctedText == correctedText)
        confirmations = std::max<int64_t>(1, found->second.confirmations);
    ledger->put(VoiceCorrectionRule{wrongText, correctedText, confirmations, true, false, now, std::nullopt});
    const auto found = ledger->terms.find(correctedText);
    VoiceLearnedTerm term = found != ledger->terms.end()
                                ? found->second
                                : VoiceLearnedTerm{correctedText, VoiceUtteranceTokenizer::resolvePinyin(correctedText),
                                                   VoiceLearnedTerm::Source::voiceCorrection, 1, true, false, false, now, now,
                                                   std::nullopt};
    term.isPinned = true;
    term.isDeleted = false;
    term.source = VoiceLearnedTerm::Source::voiceCorrection;
    term.lastSeenAt = now;
    if (!term.pinloomPinyin) term.pinloomPinyin = VoiceUtteranceTokenizer::resolvePinyin(correctedText);
    ledger->put(term);
    commit(*ledger, true);
    return *ledger;
}

VoiceLearningLedger VoiceLearningStore::clearAll() {
    Lock lock(locations_.baseDirectory());
    if (!lock.held()) return loadLedger();
    queue_.clear();
    VoiceReviewStore(locations_).clearMetrics();
    auto ledger = ledgerForChange();
    if (!ledger) return VoiceLearningLedger::make();
    const double now = platform::Clock::shared()->wallSeconds();
    ledger->clearLearning(std::max(now, std::nextafter(ledger->sync.epoch, INFINITY)));
    commit(*ledger, false);
    return *ledger;
}

}  // namespace pinloom

/*
 * Keeps learned terms and correction rules in one JSON ledger, and derives three smaller cache
 * files from it for readers that don't need the whole. A change takes the lock, reads the ledger
 * afresh, alters the copy in memory and stores it whole, so concurrent writers don't overwrite
 * each other's work. Queue draining and local edits read through a path that settles an
 * interrupted batch and replaces a damaged ledger; cloud changes read strictly and throw instead.
 * An upload spans several calls: it is begun and stored in the ledger, resolved by its id, and
 * leaves a receipt behind until that is removed.
 */
#include "PinloomVoice/learning/VoiceLearningStore.h"

#include <openssl/sha.h>
#include <sys/file.h>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <tuple>

#include "PinloomCore/storage/DarwinNotification.h"
#include "PinloomVoice/learning/VoiceVocabulary.h"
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

// Built on first use, which C++ makes thread-safe, so the order of static initialisation doesn't
// matter.
const platform::Logger& logger() {
    static const platform::Logger instance("voice-learning");
    return instance;
}

// One mutex for the whole process, so stores on different directories also wait for each other. It
// is not recursive: a method that holds Lock must not call another that takes it.
std::mutex& processLock() {
    static std::mutex mutex;
    return mutex;
}

// The marker names at most one batch; the ledger is read as any stored file is.
constexpr size_t kMaxMarkerBytes = 64 * 1024;

// Serves both as the fingerprint of a ledger's exact text and as a file name for an account.
std::string sha256Hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    // Two digits and the terminating zero. The format keeps leading zeros, so byte 10 becomes "0a"
    // and a digest comes out as 64 characters.
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// A queue file's own name, never a path.
bool isQueueFileName(const std::string& name) {
    // The names come from the marker's text, so they are checked before removal. "a.json" passes;
    // ".json" with its five characters, ".a.json" and "x/a.json" do not.
    return name.size() > 5 && name.ends_with(".json") && name.find('/') == std::string::npos && name.front() != '.';
}

// A missing key and a null both give nullopt, while an empty array gives an empty list. The
// contains test must come first, because reading a missing key of a const object is undefined; a
// wrong type throws.
std::optional<std::vector<std::string>> optionalStrings(const json& j, const char* key) {
    if (!j.contains(key) || j[key].is_null()) return std::nullopt;
    return j[key].get<std::vector<std::string>>();
}

}  // namespace

// The optional lists are left out when absent, but the two hotword lists are written even when
// empty, because decoding requires them.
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
    // Values stand in the field order of the struct. They are all decoded before the assignment,
    // so a throw leaves the caller's cache as it was.
    cache = {optionalStrings(j, "pinned"), optionalStrings(j, "deletedRules"),
             j.at("correctionTerms").get<std::vector<std::string>>(),
             j.at("utteranceTerms").get<std::vector<std::string>>(), optionalStrings(j, "deletedTerms")};
}

// The process-wide mutex and the shared directory's file lock, held together.
class VoiceLearningStore::Lock {
public:
    // Waits for the mutex without limit, then for the file lock for a limited time. A directory
    // that can't be made leaves the lock not held instead of throwing, so callers must test held()
    // before they touch the ledger.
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
    // Declared first, so it is taken before the lock file is opened and released after the
    // descriptor is destroyed.
    std::lock_guard<std::mutex> guard_;
    platform::FileDescriptor file_;
    bool held_ = false;
};

VoiceLearningStore::VoiceLearningStore(SharedStorageLocations locations)
    : locations_(std::move(locations)), queue_(locations_) {}

std::string VoiceLearningStore::ledgerURL() const { return locations_.baseDirectory() + "/" + std::string(ledgerName); }

VoiceLearningLedger VoiceLearningStore::readLedger() const { return readLedgerAt(ledgerURL()); }

// Separates three outcomes that callers treat differently: no file gives a fresh ledger, a failed
// read throws unreadable, and bytes that don't decode throw undecodable. It also reads account
// archives, so an account without one starts with a fresh ledger.
VoiceLearningLedger VoiceLearningStore::readLedgerAt(const std::string& path) const {
    std::vector<uint8_t> bytes;
    try {
        bytes = platform::readFileBytes(path);
    } catch (const platform::PlatformError& error) {
        // The error and a second look must agree that nothing is there. Otherwise a fresh ledger
        // could be stored over one that exists.
        if (error.errorNumber() == ENOENT && !platform::entryExists(path)) return VoiceLearningLedger::make();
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

// For callers that only need something to show: a failure looks like an empty ledger. The result
// must not be stored back, since that would replace a ledger that merely failed to load.
VoiceLearningLedger VoiceLearningStore::loadLedger() const {
    try {
        return readLedger();
    } catch (const std::exception&) {
        return VoiceLearningLedger::make();
    }
}

// Call only with the lock held. Settling comes before the read, because it compares the ledger on
// disk with the marker and may remove queue files. An empty result means that the caller must
// change nothing.
std::optional<VoiceLearningLedger> VoiceLearningStore::ledgerForChange() const {
    settleInterruptedBatch();
    try {
        return readLedger();
    } catch (const VoiceLearningStoreError& error) {
        // A failed read says nothing about the contents, so the file keeps its place and a later
        // call can try again.
        if (error.which() == VoiceLearningStoreError::Case::unreadable) {
            logger().warning(std::string("the learning ledger could not be read, left alone: ") + error.what());
            return std::nullopt;
        }
        // The learned terms and rules in a damaged file may still be recovered by hand, so its bytes
        // move aside before a fresh ledger takes its place.
        const std::string aside =
            ledgerURL() + ".damaged-" + std::to_string(static_cast<int64_t>(platform::Clock::shared()->wallSeconds()));
        // If the move fails, no fresh ledger is handed out, since storing it would replace the
        // only copy of the damaged bytes.
        if (platform::renameFile(ledgerURL(), aside) != 0) {
            logger().warning("the damaged learning ledger could not be moved aside; left alone");
            return std::nullopt;
        }
        logger().warning(std::string("the learning ledger was damaged and is kept as ") + aside + ": " + error.what());
        // Nothing is written yet: the fresh ledger reaches the disk with the caller's next store.
        return VoiceLearningLedger::make();
    }
}

// Decides whether a cut-short batch had reached the ledger. processQueue writes the marker first,
// with the hash of the ledger text it is about to store. If the ledger on disk has that hash, the
// events are in it and only their files are left to delete; if not, the files stay and are
// processed as usual.
void VoiceLearningStore::settleInterruptedBatch() const {
    const std::string marker = queue_.directoryURL() + "/" + std::string(batchMarkerName);
    if (!platform::entryExists(marker)) return;
    try {
        const auto parsed = platform::parseJsonWithinDepthLimit(platform::readFileBytes(marker, kMaxMarkerBytes));
        std::string ledgerText;
        try {
            ledgerText = platform::readFileText(ledgerURL());
        } catch (const std::exception&) {}
        // A missing key falls back to the default, but a mistyped one throws into the catch below,
        // which leaves the queue files alone.
        if (parsed && parsed->is_object() && parsed->value("ledger", std::string()) == sha256Hex(ledgerText)) {
            const auto files = parsed->value("files", std::vector<std::string>());
            std::vector<std::string> names;
            for (const auto& name : files)
                if (isQueueFileName(name)) names.push_back(name);
            queue_.remove(names);
        }
    } catch (const std::exception& error) {
        logger().warning(std::string("the interrupted learning batch could not be read: ") + error.what());
    }
    // Removed whatever the outcome, so that a stale or unreadable marker is not examined again on
    // the next change.
    platform::removeFile(marker);
}

// Takes finished text, so that the bytes hashed for the marker are the very bytes stored. Failure
// is returned, not thrown, so the drain can stop in good order.
bool VoiceLearningStore::writeTextAtomically(const std::string& text, const std::string& path) const {
    try {
        platform::ensurePrivateDirectory(locations_.baseDirectory());
        platform::writeFileAtomically(path, text);
        return true;
    } catch (const std::exception& error) {
        logger().warning(std::string("not written: ") + path + ": " + error.what());
        return false;
    }
}

// The dump stays inside the try because the JSON library throws on strings that are not valid
// UTF-8.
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

// The caches can be rebuilt from the ledger at any time, so a failure here is logged and does not
// undo the change. The three files are written one after another, so a reader may briefly see a
// new one beside an old one.
void VoiceLearningStore::writeCaches(const VoiceLearningLedger& ledger) const {
    const std::string& base = locations_.baseDirectory();
    // Takes the rules by value, so the sync stamps are stripped from a copy and the ledger keeps
    // its own.
    const auto withoutSync = [](std::vector<VoiceCorrectionRule> rules) {
        for (auto& rule : rules) rule.sync.reset();
        return ordered_json(rules);
    };
    try {
        writeAtomically(withoutSync(ledger.activeCorrectionRules()), base + "/voice_corrections.json");
        auto visible = ledger.visibleCorrections();
        // Cuts from the end, so the rules that visibleCorrections puts first are the ones kept.
        if (visible.size() > suggestionLimit) visible.resize(suggestionLimit);
        writeAtomically(withoutSync(std::move(visible)), base + "/voice_suggestions.json");

        VoiceLearnedHotwordsCache cache;
        // Makes the list present even when nothing is pinned, so the file says "pinned": []
        // instead of lacking the key. The two deleted lists are treated alike.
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

// Returns how many event files were taken in and stored, with the resulting ledger. The count is 0
// when the lock is busy, the ledger is unreadable or the queue holds nothing decodable.
VoiceLearningProcessResult VoiceLearningStore::processQueue(bool postNotification) {
    Lock lock(locations_.baseDirectory());
    if (!lock.held()) return {0, loadLedger()};
    // The ledger first: it settles a batch left half done, whose files must not be read again.
    auto loaded = ledgerForChange();
    if (!loaded) return {0, VoiceLearningLedger::make()};
    // Files that do not decode teach nothing: they are kept aside, never counted or applied.
    std::vector<VoiceLearningQueue::Entry> entries;
    std::vector<std::string> undecodable;
    for (auto& entry : queue_.entries()) {
        if (entry.event) entries.push_back(std::move(entry));
        else undecodable.push_back(entry.fileName);
    }
    queue_.setAside(undecodable);
    VoiceLearningLedger ledger = std::move(*loaded);

    if (entries.empty()) {
        const std::string& base = locations_.baseDirectory();
        for (const char* name :
             {"/voice_corrections.json", "/voice_suggestions.json", "/voice_learned_hotwords.json"}) {
            // One missing cache is enough reason to rebuild, and writeCaches writes all three,
            // hence the break.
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
    // The last batch may be short: if batchSize were 50, 120 entries would run as 0 to 49, 50 to
    // 99 and 100 to 119.
    for (size_t first = 0; first < entries.size(); first += batchSize) {
        const size_t last = std::min(entries.size(), first + batchSize);
        std::vector<std::string> applied;
        for (size_t i = first; i < last; ++i) {
            const auto& entry = entries[i];
            // Listed before the kind of event is looked at, so files that add nothing to the
            // ledger are also deleted and counted.
            applied.push_back(entry.fileName);
            const auto& value = entry.event->value;
            if (const auto* review = std::get_if<VoiceLearningEvent::Review>(&value)) {
                ledger.apply(review->feedback);
            } else if (const auto* correction = std::get_if<VoiceLearningEvent::Correction>(&value)) {
                // The event file's own id stands for the review, so applying the same file again
                // after a crash finds its feedback already stored and counts nothing twice.
                ledger.apply(VoiceFeedback{
                    entry.fileID, correction->timestamp, {{correction->wrongText, correction->correctedText}}, {}, {}});
            } else {
                // An utterance changes neither the ledger's items nor its updatedAt here; its file
                // is still used up with the batch.
                continue;
            }
            const double t = entry.event->timestamp();
            // The maximum keeps updatedAt from going back when events arrive out of order. An
            // infinite time would stay the maximum for good, and JSON can't hold it.
            if (std::isfinite(t)) ledger.updatedAt = std::max(ledger.updatedAt, t);
        }
        // Events are deleted only once the ledger that holds them is safely stored; the marker says
        // which ledger that is, for a drain cut short before the files are gone.
        const std::string text = ordered_json(ledger).dump();
        const std::string marker = queue_.directoryURL() + "/" + std::string(batchMarkerName);
        // The order of steps carries the recovery. Cut short after the marker, the old ledger
        // doesn't match the hash and the files are kept; cut short after the ledger, it matches
        // and they are deleted. Deleting files before the ledger is stored would lose their
        // events.
        if (!writeTextAtomically(ordered_json{{"ledger", sha256Hex(text)}, {"files", applied}}.dump(), marker)) break;
        if (!writeTextAtomically(text, ledgerURL())) {
            // The marker describes a ledger that was not stored, so it goes. The batch's files
            // stay queued for the next run, and earlier batches remain counted.
            platform::removeFile(marker);
            break;
        }
        writeCaches(ledger);
        queue_.remove(applied);
        platform::removeFile(marker);
        processed += static_cast<int64_t>(applied.size());
    }
    // Posted once for the whole run, not for each batch.
    if (processed > 0 && postNotification) DarwinNotificationBridge::post(didUpdateLedgerNotification);
    return {processed, ledger};
}

// The last step of a local edit, called with the lock still held. It takes the ledger by reference
// so that the new updatedAt also shows in the copy the caller returns.
void VoiceLearningStore::commit(VoiceLearningLedger& ledger, bool touch) const {
    if (touch) ledger.updatedAt = platform::Clock::shared()->wallSeconds();
    writeAtomically(ordered_json(ledger), ledgerURL());
    writeCaches(ledger);
    DarwinNotificationBridge::post(didUpdateLedgerNotification);
}

// Does nothing for an unknown or deleted term, and then neither writes nor notifies.
VoiceLearningLedger VoiceLearningStore::togglePinTerm(const std::string& text) {
    Lock lock(locations_.baseDirectory());
    if (!lock.held()) return loadLedger();
    auto ledger = ledgerForChange();
    if (!ledger) return VoiceLearningLedger::make();
    // Normalising lets both spellings of an accented letter, one code point or a letter plus a
    // combining mark, find the same entry.
    const auto found = ledger->terms.find(unicode::nfc(text));
    if (found == ledger->terms.end() || found->second.isDeleted) return *ledger;
    auto term = found->second;
    term.isPinned = !term.isPinned;
    ledger->put(term);
    commit(*ledger, true);
    return *ledger;
}

// The entry is flagged, not erased: writeCaches lists deleted terms from these entries, and a
// cloud upload needs the item behind its key. Deleting a term twice stores and announces it again.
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

// Pinning is what makes a rule active, so this moves it into or out of voice_corrections.json.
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

// The rule stays as a flagged entry, which drops it from the active rules and puts its wrong text
// in the cache's deletedRules.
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

// Stores a pinned rule and also pins the corrected text as a term, so both the replacement and the
// hotword take effect. Unusable input returns the ledger unchanged, without an error.
VoiceLearningLedger VoiceLearningStore::addManualRule(const std::string& wrongTextIn,
                                                      const std::string& correctedTextIn) {
    const std::string wrongText = unicode::nfc(unicode::trimmed(wrongTextIn));
    const std::string correctedText = unicode::nfc(unicode::trimmed(correctedTextIn));
    Lock lock(locations_.baseDirectory());
    if (!lock.held()) return loadLedger();
    auto ledger = ledgerForChange();
    if (!ledger) return VoiceLearningLedger::make();
    if (wrongText == correctedText || !VoiceFix::isWord(wrongText) || !VoiceFix::isWord(correctedText)) return *ledger;
    const double now = platform::Clock::shared()->wallSeconds();
    // Entering a live rule again keeps its count: 4 confirmations stay 4, and 0 becomes 1. A
    // deleted rule, or one that corrected to a different text, starts over at 1.
    int64_t confirmations = 1;
    if (const auto found = ledger->corrections.find(wrongText);
        found != ledger->corrections.end() && !found->second.isDeleted && found->second.correctedText == correctedText)
        confirmations = std::max<int64_t>(1, found->second.confirmations);
    // Replaces any rule for this wrong text. The values follow the struct's field order, pinned
    // before deleted; swapping those two fields would still compile and store deleted rules.
    ledger->put(VoiceCorrectionRule{wrongText, correctedText, confirmations, true, false, now, std::nullopt});
    // A known term keeps its observations and first-seen time; a new one starts with one
    // observation.
    const auto found = ledger->terms.find(correctedText);
    VoiceLearnedTerm term = found != ledger->terms.end()
                                ? found->second
                                : VoiceLearnedTerm{correctedText,
                                                   VoiceUtteranceTokenizer::resolvePinyin(correctedText),
                                                   VoiceLearnedTerm::Source::voiceCorrection,
                                                   1,
                                                   true,
                                                   false,
                                                   false,
                                                   now,
                                                   now,
                                                   std::nullopt};
    // These lines matter for a term that already existed: a deleted one comes back to life, and
    // one heard in speech now counts as a correction.
    term.isPinned = true;
    term.isDeleted = false;
    term.source = VoiceLearnedTerm::Source::voiceCorrection;
    term.lastSeenAt = now;
    // A reading already stored is kept; only a missing one is looked up.
    if (!term.pinloomPinyin) term.pinloomPinyin = VoiceUtteranceTokenizer::resolvePinyin(correctedText);
    ledger->put(term);
    commit(*ledger, true);
    return *ledger;
}

// The two failures differ for the caller: a busy lock returns the ledger with nothing cleared,
// while an unreadable ledger throws.
VoiceLearningLedger VoiceLearningStore::clearAll() {
    Lock lock(locations_.baseDirectory());
    if (!lock.held()) return loadLedger();
    // The learned corrections are checked first: while the ledger cannot be read they stay on disk
    // and in use, so the queued events and the review counts stay too.
    auto ledger = ledgerForChange();
    if (!ledger)
        throw VoiceLearningStoreError(VoiceLearningStoreError::Case::unreadable,
                                      "the learning ledger cannot be read; nothing was cleared");
    queue_.clear();
    VoiceReviewStore(locations_).clearMetrics();
    const double now = platform::Clock::shared()->wallSeconds();
    // The time passed on lies above the stored epoch even if the clock has gone back: with epoch
    // 1000 and clock 990 it is the next double above 1000.
    ledger->clearLearning(std::max(now, std::nextafter(ledger->sync.epoch, INFINITY)));
    commit(*ledger, false);
    return *ledger;
}

// --- The cloud pass's side

std::string VoiceLearningStore::archiveURL(const std::string& account) const {
    // Hashing gives a name of fixed length without slashes, whatever characters the account holds,
    // and the same account finds its archive again.
    return locations_.baseDirectory() + "/CloudAccounts/voice-" + sha256Hex(account) + ".json";
}

// Unlike writeAtomically it throws on failure, so a cloud change stops there and doesn't go on as
// if the ledger were stored.
void VoiceLearningStore::persist(const VoiceLearningLedger& ledger, const std::string& path) {
    try {
        const std::string text = ordered_json(ledger).dump();
        const auto slash = path.find_last_of('/');
        // A path without a slash, or with its only slash at the front, has no parent directory to
        // create.
        if (slash != std::string::npos && slash > 0) platform::ensurePrivateDirectory(path.substr(0, slash));
        platform::writeFileAtomically(path, text);
    } catch (const std::exception& error) {
        throw VoiceLearningStoreError(VoiceLearningStoreError::Case::unwritable, path + ": " + error.what());
    }
}

template <typename Change>
auto VoiceLearningStore::changeForCloud(Change&& change) {
    // Shared frame of the cloud changes. The callback must persist what it alters, and must return
    // values, not references into the ledger, which ends with this call. Because the return type
    // is deduced, the definition has to stand above its first use.
    Lock lock(locations_.baseDirectory());
    if (!lock.held())
        throw VoiceLearningStoreError(VoiceLearningStoreError::Case::busy,
                                      "the voice learning lock was not free in time");
    // The strict read: a damaged ledger is not moved aside here, and the error goes to the caller.
    VoiceLearningLedger ledger = readLedger();
    return change(ledger);
}

// Makes the main ledger belong to the given account. A ledger without an account is adopted as it
// stands; one of another account is archived and exchanged for this account's own archive.
VoiceLearningStore::CloudAccountUse VoiceLearningStore::useCloudAccount(const std::string& account,
                                                                        const std::optional<std::string>& manualText) {
    return changeForCloud([&](VoiceLearningLedger& ledger) {
        const VoiceLearningLedger asRead = ledger;
        // Merged before any switch, so the typed list goes into the ledger it was typed under and
        // is archived with it.
        if (manualText)
            ledger.replaceManualHotwords(VoiceHotwordCatalog::parseManualTerms(*manualText),
                                         platform::Clock::shared()->wallSeconds());
        bool switched = false;
        if (ledger.sync.account && *ledger.sync.account != account) {
            // Archiving comes before the exchange. If it throws, the main file on disk is still
            // the old account's ledger and nothing is lost.
            persist(ledger, archiveURL(*ledger.sync.account));
            ledger = readLedgerAt(archiveURL(account));
            switched = true;
        }
        ledger.sync.account = account;
        // Calling again for the same account with nothing new leaves the files untouched.
        if (!(ledger == asRead)) {
            persist(ledger, ledgerURL());
            writeCaches(ledger);
        }
        CloudAccountUse use{ledger.sync.needsFullPull, ledger.sync.hasPending(), std::nullopt};
        // The list goes back only if the ledger was exchanged or a merge had been deferred. The
        // copy as read is asked, because the ledger may have been altered or replaced by now.
        if (switched || asRead.sync.deferredManualBase) use.manualHotwords = ledger.manualHotwords();
        return use;
    });
}

// Stores the parsed list as a base for later. The next useCloudAccount finds it in the ledger as
// read and then returns the manual list.
void VoiceLearningStore::deferManualHotwordMerge(const std::string& text) {
    changeForCloud([&](VoiceLearningLedger& ledger) {
        ledger.sync.deferredManualBase = VoiceHotwordCatalog::parseManualTerms(text);
        persist(ledger, ledgerURL());
    });
}

// A plain read without the lock, so the answer may be out of date by the time it is used; a ledger
// that can't be read throws.
bool VoiceLearningStore::hasPendingVoiceChanges() const { return readLedger().sync.hasPending(); }

// Until this is stored, useCloudAccount goes on reporting that a full pull is needed for this
// ledger.
void VoiceLearningStore::didPrepareVoicePull() {
    changeForCloud([&](VoiceLearningLedger& ledger) {
        ledger.sync.needsFullPull = false;
        persist(ledger, ledgerURL());
    });
}

// An upload stays in the ledger until it is resolved or requeued, so one cut off by a restart is
// found here with its id and records.
std::optional<VoiceUpload> VoiceLearningStore::interruptedVoiceUpload() const { return readLedger().sync.flight; }

// Takes up to limit pending items as a snapshot and leaves them pending until resolveVoiceUpload.
// An upload already stored is replaced. A limit of 0 or an empty pending list gives no upload.
std::optional<VoiceUpload> VoiceLearningStore::beginVoiceUpload(size_t limit) {
    return changeForCloud([&](VoiceLearningLedger& ledger) -> std::optional<VoiceUpload> {
        // A key without its item can only come from a damaged or hand-edited ledger; sending the
        // rest matters more than keeping it.
        std::vector<std::string> orphans;
        // Collected first and erased afterwards, because erasing inside this loop would invalidate
        // its iterator.
        for (const auto& [key, delta] : ledger.sync.pending)
            if (!ledger.record(key)) orphans.push_back(key);
        for (const auto& key : orphans) {
            logger().warning("a pending voice key without its item was dropped: " + key);
            ledger.sync.pending.erase(key);
        }
        std::optional<VoiceUpload> upload;
        for (const auto& [key, delta] : ledger.sync.pending) {
            if (limit == 0 || (upload && upload->records.size() >= limit)) break;
            // Created with the first record, so no id is made when there is nothing to send.
            if (!upload) upload = VoiceUpload{platform::Uuid::random(), {}, {}};
            upload->records.push_back(*ledger.record(key));
            // Remembers how much of the count is being sent, so that only this part is subtracted
            // later.
            upload->deltas[key] = delta;
        }
        if (upload) ledger.sync.flight = upload;
        // Stored before the caller gets the upload, so its id is on disk before anything is sent.
        // Dropped keys are stored even when no upload results.
        if (upload || !orphans.empty()) persist(ledger, ledgerURL());
        return upload;
    });
}

namespace {

// Whether `current` is `uploaded` plus grown counts only, at the same version.
bool sameVersion(const VoiceSyncRecord& current, const VoiceSyncRecord& uploaded) {
    // Dereferences the stamp, so both stamps must be tested first; the order of the conditions
    // below does that.
    const auto version = [](const std::optional<VoiceItemSync>& sync) {
        return std::make_tuple(sync->epoch, sync->lifetime, sync->revision);
    };
    const auto* termNow = std::get_if<VoiceSyncRecord::Term>(&current.value);
    const auto* termThen = std::get_if<VoiceSyncRecord::Term>(&uploaded.value);
    if (termNow && termThen)
        return termNow->value.sync && termThen->value.sync &&
               version(termNow->value.sync) == version(termThen->value.sync);
    const auto* ruleNow = std::get_if<VoiceSyncRecord::Rule>(&current.value);
    const auto* ruleThen = std::get_if<VoiceSyncRecord::Rule>(&uploaded.value);
    // The corrected text is compared as well, because the same wrong text may now lead to another
    // correction.
    if (ruleNow && ruleThen)
        return ruleNow->value.correctedText == ruleThen->value.correctedText && ruleNow->value.sync &&
               ruleThen->value.sync && version(ruleNow->value.sync) == version(ruleThen->value.sync);
    // Other kinds of record have no grown count to split off. If they differ from what was sent,
    // they stay pending whole.
    return false;
}

}  // namespace

// Ends the upload with this id; another id changes nothing, so a late answer can't close a newer
// upload. If it was not committed, only the flight is dropped and its items stay pending for the
// next one.
void VoiceLearningStore::resolveVoiceUpload(const platform::Uuid& id, bool committed) {
    changeForCloud([&](VoiceLearningLedger& ledger) {
        if (!ledger.sync.flight || ledger.sync.flight->id != id) return;
        if (committed) {
            const VoiceUpload& flight = *ledger.sync.flight;
            for (const auto& uploaded : flight.records) {
                const std::string key = uploaded.key();
                const auto current = ledger.record(key);
                const auto pending = ledger.sync.pending.find(key);
                if (!current || pending == ledger.sync.pending.end()) continue;
                // Unchanged since it was sent, so nothing is left to upload for this key.
                if (*current == uploaded) {
                    ledger.sync.pending.erase(pending);
                } else if (sameVersion(*current, uploaded)) {
                    const auto sent = flight.deltas.find(key);
                    const int64_t carried = sent != flight.deltas.end() ? std::max<int64_t>(0, sent->second) : 0;
                    // Subtracts only what was sent: a count of 3 that grew to 5 during the upload
                    // leaves 2 pending. An item whose version changed skips this and stays pending
                    // in full.
                    pending->second = std::max<int64_t>(0, pending->second - carried);
                }
            }
            // The receipt and the reduced counts reach the disk in the same write, so one can't be
            // stored without the other.
            ledger.sync.receipts.insert(id);
        }
        ledger.sync.flight.reset();
        persist(ledger, ledgerURL());
    });
}

std::set<platform::Uuid> VoiceLearningStore::voiceReceipts() const { return readLedger().sync.receipts; }

// Unknown ids are ignored, and the ledger is written only if a receipt was really removed.
void VoiceLearningStore::removeVoiceReceipts(const std::set<platform::Uuid>& ids) {
    changeForCloud([&](VoiceLearningLedger& ledger) {
        size_t removed = 0;
        for (const auto& id : ids) removed += ledger.sync.receipts.erase(id);
        if (removed > 0) persist(ledger, ledgerURL());
    });
}

VoiceLearningStore::AcceptedVoiceRecords VoiceLearningStore::acceptVoiceRecords(
    const std::vector<VoiceSyncRecord>& records, const std::string& account) {
    // Returns before the lock is taken, so an empty delivery can't fail on a busy lock or a bad
    // ledger.
    if (records.empty()) return {};
    return changeForCloud([&](VoiceLearningLedger& ledger) -> AcceptedVoiceRecords {
        // A ledger without an account also differs here, so useCloudAccount has to run first.
        if (ledger.sync.account != account)
            throw VoiceLearningStoreError(VoiceLearningStoreError::Case::foreignAccount,
                                          "voice records of another account than the ledger's");
        // Kept for comparison, since receiving a record may alter the pending list even when it
        // isn't counted as a change.
        const auto pendingBefore = ledger.sync.pending;
        const auto manualBefore = ledger.sync.manual;
        int64_t count = 0;
        for (const auto& record : records) count += ledger.receive(record) ? 1 : 0;
        if (count == 0 && ledger.sync.pending == pendingBefore) return {};
        persist(ledger, ledgerURL());
        // A change to the pending list alone must be stored but doesn't call for new caches.
        if (count > 0) writeCaches(ledger);
        AcceptedVoiceRecords accepted{count, std::nullopt};
        if (ledger.sync.manual != manualBefore) accepted.manualHotwords = ledger.manualHotwords();
        return accepted;
    });
}

// Marks everything the ledger holds for upload again, deleted items included, and forgets the
// upload in flight, so a late answer to it finds nothing to resolve.
void VoiceLearningStore::requeueVoiceRecords() {
    changeForCloud([&](VoiceLearningLedger& ledger) {
        auto& sync = ledger.sync;
        sync.flight.reset();
        sync.receipts.clear();
        // A key already pending keeps its count: 2 stays 2, while a new key gets 0. The prefixes
        // must be those that the ledger's record lookup understands, or beginVoiceUpload drops the
        // keys as orphans.
        for (const auto& [text, term] : ledger.terms) sync.pending.try_emplace("t:" + text, 0);
        for (const auto& [wrongText, rule] : ledger.corrections) sync.pending.try_emplace("r:" + wrongText, 0);
        // Manual entries are set to 0 even if already pending, unlike the terms and rules above.
        for (const auto& [key, record] : sync.manual) sync.pending[key] = 0;
        if (sync.epoch > 0) sync.pending.try_emplace("clear", 0);
        persist(ledger, ledgerURL());
    });
}

}  // namespace pinloom

/*
 * Ranks the words of the personal dictionary by recency, use and standing in the system lexicon,
 * and writes the outcome as JSON caches in the shared folder. refreshIfChanged hashes the words
 * with stamp, takes the process-wide mutex and stops if the caches are recent and the stored hash
 * matches. Otherwise refreshCache picks the terms with extractTerms and derives the links, recent
 * words, readings and frequent words from entries whose text is among them. The stamp is written
 * last, and only after every cache was written.
 */
#include "PinloomVoice/learning/VoiceHotwordCatalog.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "PinloomCore/dict/PersonalReadingPath.h"
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/FileAccess.h"
#include "platform/MappedFile.h"
#include "platform/Unicode.h"

namespace pinloom::VoiceHotwordCatalog {

namespace {

constexpr const char* kHotwords = "/voice_hotwords.json";
constexpr const char* kLinks = "/voice_links.json";
// The modification time of this file stands for the age of the whole set in needsRefresh.
constexpr const char* kRecent = "/voice_recent.json";
constexpr const char* kReadings = "/voice_readings.json";
constexpr const char* kFrequent = "/voice_frequent.json";
constexpr const char* kStamp = "/voice_dictionary.sha256";

// One rebuild at a time: an older request that got past its cancellation check must not write its
// files between those of a newer one, or the stamp could vouch for caches of other words.
std::mutex& refreshMutex() {
    static std::mutex mutex;
    return mutex;
}

// True only when isLearned is present and false; an absent value does not count as flagged.
bool isFlagged(const SyncableUserWord& word) { return word.isLearned.has_value() && !*word.isLearned; }

// Each count is capped before the addition, so one huge stored value cannot push the sum past
// twice maximumCount.
uint64_t uses(const SyncableUserWord& word) {
    const uint64_t a = std::min(word.count, SyncableUserWord::maximumCount);
    const uint64_t b = std::min(word.importedCount, SyncableUserWord::maximumCount);
    return a + b;
}

enum class SystemLexiconStatus { common, known, unlisted };

// A word is common when it is the first hit for its reading or reaches the frequency threshold,
// and known when it appears lower among the hits. A reading that does not parse, or a word outside
// the 16 hits asked for, counts as unlisted.
SystemLexiconStatus systemLexiconStatus(const SyncableUserWord& word, const DATReader& reader) {
    const auto syllables = UserDictCompiler::parsePinloomSyllableSequence(word.pinyin);
    if (!syllables || syllables->empty()) return SystemLexiconStatus::unlisted;
    const auto hits = reader.lookup(*syllables, 16);
    for (size_t i = 0; i < hits.size(); ++i) {
        if (hits[i].word != word.text) continue;
        return i == 0 || hits[i].freq >= commonSystemFreqThreshold ? SystemLexiconStatus::common
                                                                   : SystemLexiconStatus::known;
    }
    return SystemLexiconStatus::unlisted;
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// dump() throws on text that is not valid UTF-8; refreshCache catches that and reports failure.
void writeJson(const nlohmann::json& value, const std::string& path) {
    platform::writeFileAtomically(path, value.dump());
}

}  // namespace

// Sorting by key makes the digest independent of the order of `words`, except among entries with
// equal keys, which keep their input order.
std::vector<uint8_t> stamp(const std::vector<SyncableUserWord>& words) {
    std::vector<const SyncableUserWord*> sorted;
    sorted.reserve(words.size());
    for (const auto& word : words) sorted.push_back(&word);
    // Byte order of UTF-8 is code-point order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
    std::string buffer;
    for (const auto* word : sorted) {
        uint64_t bits = 0;
        // The exact bits of the time are hashed, so even the smallest change shows and no rounding
        // by text formatting comes in.
        std::memcpy(&bits, &word->lastUsedAt, sizeof bits);
        // The length before the key keeps a key that contains ":" or a line break from running
        // into the next field. Key "ab" with 3 uses, time 0 and no flag gives "2:ab:3:0:false". A
        // further field that influences the caches has to be added here, or a change in it alone
        // goes unnoticed until the caches are a day old.
        buffer += std::to_string(word->key.size()) + ":" + word->key + ":" + std::to_string(uses(*word)) + ":" +
                  std::to_string(bits) + ":" + (isFlagged(*word) ? "true" : "false") + "\n";
    }
    std::vector<uint8_t> digest(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(buffer.data()), buffer.size(), digest.data());
    return digest;
}

std::vector<std::string> extractTerms(const std::vector<SyncableUserWord>& words,
                                      const std::shared_ptr<const DATReader>& systemDAT, double now, size_t limit) {
    struct Scored {
        std::string text;
        double score;
        double lastUsedAt;
    };
    std::vector<Scored> scored;
    for (const auto& word : words) {
        const uint64_t count = uses(word);
        if (!word.isActive() || word.isBigramEntry() || count == 0) continue;
        if (word.displayReading() == "表情") continue;
        std::string text = unicode::trimmed(word.text);
        // Length is counted in graphemes, not bytes: "中文" has six bytes but two characters, and so
        // just passes the lower limit.
        const size_t characters = unicode::graphemeCount(text);
        if (text.empty() || characters > 48 || characters < 2 || ClipboardWordParser::containsEmoji(text)) continue;
        const bool flagged = isFlagged(word);
        double weight;
        // These two prefixes skip the lexicon lookup and get fixed weights.
        if (startsWith(word.pinyin, "@en:") || startsWith(word.pinyin, "@raw:")) {
            weight = flagged ? 4.5 : 2.8;
        } else if (!systemDAT) {
            // Without a lexicon no word can be recognised as common, so none is dropped for that
            // and all unflagged ones weigh the same.
            weight = flagged ? 4.5 : 2.0;
        } else {
            switch (systemLexiconStatus(word, *systemDAT)) {
                // A word the system lexicon already ranks high is left out altogether unless it is
                // flagged.
                case SystemLexiconStatus::common:
                    if (!flagged) continue;
                    weight = 1.5;
                    break;
                case SystemLexiconStatus::known: weight = flagged ? 4.2 : 1.6; break;
                default: weight = flagged ? 5.2 : 3.4; break;
            }
        }
        double r;
        // Recency halves with every recencyHalfLifeDays: 1.0 now, 0.5 after one half-life, 0.25
        // after two. A time that is zero, negative or NaN gets a flat 0.1, which a dated word
        // falls below after about 3.3 half-lives. A time in the future is held at 1.0.
        if (!(word.lastUsedAt > 0)) r = 0.1;
        else if (word.lastUsedAt > now) r = 1.0;
        else r = std::exp(-((now - word.lastUsedAt) / 86400.0) * std::log(2.0) / recencyHalfLifeDays);
        // The logarithm damps large counts, and recency scales their effect between 0.35 and 1. An
        // unflagged, unlisted word used once scores 2.2 + 3.4 + 0.69 = 6.29 if used just now, and
        // 1.1 + 3.4 + 0.47 = 4.97 one half-life later.
        const double score = 2.2 * r + weight + std::log1p(static_cast<double>(count)) * (0.65 * r + 0.35);
        scored.push_back({std::move(text), score, word.lastUsedAt});
    }
    // Scores within a millionth count as equal; to keep the order a strict weak one, they are
    // compared on that grid, then by time and text.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (std::abs(a.score - b.score) > 0.000001) return a.score > b.score;
        if (a.lastUsedAt != b.lastUsedAt) return a.lastUsedAt > b.lastUsedAt;
        return a.text < b.text;
    });
    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    for (auto& term : scored) {
        if (result.size() >= limit) break;
        // Entries with different readings can share a text. The list is already sorted, so the
        // first one met, with the better rank, is kept and later ones do not use up the limit.
        if (seen.insert(term.text).second) result.push_back(std::move(term.text));
    }
    return result;
}

void saveCachedDictionaryTerms(const std::vector<std::string>& terms, const std::string& path) {
    const size_t kept = std::min(terms.size(), maxTerms);
    nlohmann::json array = nlohmann::json::array();
    for (size_t i = 0; i < kept; ++i) array.push_back(terms[i]);
    // writeJson does not create folders. refreshCache calls this function before any direct
    // writeJson, so the base folder is there for the links and readings too.
    platform::ensurePrivateDirectory(std::filesystem::path(path).parent_path().string());
    writeJson(array, path);
}

// Null is a valid result, for an empty directory as for a file that does not open; extractTerms
// then falls back to its weights without a lexicon.
std::shared_ptr<const DATReader> discoverBundledSystemDAT(const std::string& resourceDirectory) {
    if (resourceDirectory.empty()) return nullptr;
    try {
        return DATReader::open(resourceDirectory + "/pinloom_dat.bin", false, platform::MappedFile::Mode::map);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool refreshCache(const std::vector<SyncableUserWord>& words, const SharedStorageLocations& locations,
                  std::shared_ptr<const DATReader> systemDAT, double now) {
    const std::string& base = locations.baseDirectory();
    // Each file is replaced as a whole, but the set is not: a throw part-way returns false and
    // leaves the caches written so far beside older ones. The caller therefore must not write the
    // stamp after false.
    try {
        const auto terms = extractTerms(words, systemDAT, now, maxTerms);
        saveCachedDictionaryTerms(terms, base + kHotwords);
        const std::unordered_set<std::string> termSet(terms.begin(), terms.end());
        const auto inTerms = [&](const SyncableUserWord& word) { return termSet.contains(word.text); };
        // More uses come first, then the later time. Remaining ties keep their input order through
        // the stable sorts below.
        const auto byUse = [](const SyncableUserWord* a, const SyncableUserWord* b) {
            const uint64_t ua = uses(*a), ub = uses(*b);
            if (ua != ub) return ua > ub;
            return a->lastUsedAt > b->lastUsedAt;
        };

        std::vector<const SyncableUserWord*> bigrams;
        // extractTerms drops bigram entries, so a bigram qualifies only when an ordinary entry
        // with the same text was chosen as a term.
        for (const auto& word : words)
            if (word.isActive() && word.isBigramEntry() && uses(word) > 0 && inTerms(word)) bigrams.push_back(&word);
        std::stable_sort(bigrams.begin(), bigrams.end(), byUse);
        std::map<std::string, std::vector<std::string>> links;
        // The cap applies to the bigrams looked at, so those skipped below count towards the 3000.
        for (size_t i = 0; i < std::min<size_t>(bigrams.size(), 3000); ++i) {
            const auto previous = bigrams[i]->bigramPreviousWord();
            if (!previous || unicode::graphemeCount(*previous) <= 1) continue;
            auto& followers = links[*previous];
            // The bigrams come in order of use, so the six kept for each previous word are its
            // most used followers.
            if (followers.size() < 6) followers.push_back(bigrams[i]->text);
        }
        writeJson(links.empty() ? nlohmann::json::object() : nlohmann::json(links), base + kLinks);

        std::vector<const SyncableUserWord*> plain;
        // Membership goes by text, so an entry without uses of its own is included when another
        // entry with that text was chosen.
        for (const auto& word : words)
            if (word.isActive() && !word.isBigramEntry() && inTerms(word)) plain.push_back(&word);

        std::vector<const SyncableUserWord*> recent;
        // 604800 seconds are seven days; a time in the future passes as well.
        for (const auto* word : plain)
            if (word->lastUsedAt > now - 604800) recent.push_back(word);
        std::stable_sort(recent.begin(), recent.end(),
                         [](const auto* a, const auto* b) { return a->lastUsedAt > b->lastUsedAt; });
        std::vector<std::string> recentTexts;
        for (size_t i = 0; i < std::min<size_t>(recent.size(), 64); ++i) recentTexts.push_back(recent[i]->text);
        // Written even when no word is recent, because a missing file would make needsRefresh ask
        // for a rebuild on every call.
        saveCachedDictionaryTerms(recentTexts, base + kRecent);

        nlohmann::json readings = nlohmann::json::object();
        for (const auto* word : plain) {
            const bool letters = std::all_of(word->pinyin.begin(), word->pinyin.end(),
                                             [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
            // Keeps readings with exactly two letters per character: four letters fit a
            // two-character word, six do not. The letter test also rules out the "@" prefixes.
            // When entries share a text, the last one wins.
            if (letters && word->pinyin.size() == 2 * unicode::graphemeCount(word->text))
                readings[word->text] = word->pinyin;
        }
        writeJson(readings, base + kReadings);

        std::vector<const SyncableUserWord*> frequent = plain;
        std::stable_sort(frequent.begin(), frequent.end(), byUse);
        std::vector<std::string> frequentTexts;
        for (size_t i = 0; i < std::min(frequent.size(), maxTerms); ++i) frequentTexts.push_back(frequent[i]->text);
        saveCachedDictionaryTerms(frequentTexts, base + kFrequent);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool needsRefresh(const SharedStorageLocations& locations) {
    const std::string& base = locations.baseDirectory();
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(base + kRecent, error);
    // A missing or unreadable file ends up here and asks for a rebuild.
    if (error) return true;
    const double modifiedSeconds =
        std::chrono::duration<double>(std::chrono::file_clock::to_sys(modified).time_since_epoch()).count();
    const double age = platform::Clock::shared()->wallSeconds() - modifiedSeconds;
    // Recency and the seven-day window depend on the current time, so the caches go stale even
    // when no word changes. A negative age, as after the clock was set back, would otherwise keep
    // them for an unknown time.
    if (age < 0 || age >= 86400) return true;
    // Only presence is checked here; kRecent is not in the list because reading its time has
    // already shown that it exists.
    for (const char* name : {kHotwords, kLinks, kFrequent, kReadings})
        if (!platform::fileExists(base + name)) return true;
    return false;
}

void refreshIfChanged(const std::vector<SyncableUserWord>& words, const SharedStorageLocations& locations,
                      std::stop_token stop, const std::string& resourceDirectory) {
    try {
        const auto digest = stamp(words);
        // The hash is computed before the lock is taken, so a request cancelled meanwhile leaves
        // without waiting for a running rebuild.
        if (stop.stop_requested()) return;
        std::lock_guard guard(refreshMutex());
        // This is the last look at the token: a rebuild that has begun runs to its end.
        if (stop.stop_requested()) return;  // a newer request took over while this one waited
        const std::string stampPath = locations.baseDirectory() + kStamp;
        if (!needsRefresh(locations)) {
            try {
                // The file holds the 32 raw digest bytes, not hex text. A stamp that is missing or
                // cannot be read falls through to a rebuild.
                if (platform::readFileBytes(stampPath, 64) == digest) return;
            } catch (const std::exception&) {}
        }
        const double now = platform::Clock::shared()->wallSeconds();
        // The system lexicon is opened only here, so an unchanged dictionary does not pay for it.
        if (!refreshCache(words, locations, discoverBundledSystemDAT(resourceDirectory), now)) return;
        try {
            // A failure here leaves valid caches without a matching stamp, which costs another
            // rebuild at the next call but no data.
            platform::writeFileAtomically(stampPath, std::span<const uint8_t>(digest));
        } catch (const std::exception&) {}
    } catch (const std::exception&) {}
}

}  // namespace pinloom::VoiceHotwordCatalog

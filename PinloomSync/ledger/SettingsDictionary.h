// The settings window's view of one state of the personal dictionary: the words or the word pairs
// ranked by use, paged 50 rows at a time and searchable, refining from the last search when the user
// types on. The ledger store builds one per state and hands out the same instance until the ledger
// changes. One operation at a time; callers on other threads wait for their turn.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "platform/Uuid.h"

namespace pinloom {

// The totals of the dictionary overview, carried by "dictionary_counts.json" in the shared folder.
struct DictionaryCounts {
    static constexpr const char* fileName = "dictionary_counts.json";

    int64_t words = 0;
    int64_t bigrams = 0;
    bool operator==(const DictionaryCounts&) const = default;

    // The counts of the file; nullopt when it is missing, unreadable or not of this form.
    static std::optional<DictionaryCounts> cached(const SharedStorageLocations& locations);
};

void to_json(nlohmann::json& j, const DictionaryCounts& counts);
void from_json(const nlohmann::json& j, DictionaryCounts& counts);

// A page request whose caller gave up (its stop token was triggered).
class SettingsDictionaryCancelled : public std::runtime_error {
public:
    SettingsDictionaryCancelled() : std::runtime_error("the dictionary search was cancelled") {}
};

class SettingsDictionary {
public:
    enum class Kind { words, bigrams };

    struct Page {
        int64_t offset = 0;  // index of the first row in the whole list
        std::vector<SyncableUserWord> rows;
        int64_t total = 0;  // length of the whole list
        bool operator==(const Page&) const = default;
        std::optional<int64_t> next() const {
            int64_t n = offset + int64_t(rows.size());
            return n < total ? std::optional<int64_t>(n) : std::nullopt;
        }
    };

    static constexpr int64_t pageSize = 50;

    // Given counts are kept as they are; without them the live words and pairs are counted. Live
    // short English words are neither words nor pairs.
    explicit SettingsDictionary(std::map<std::string, SyncableUserWord> entries,
                                std::optional<DictionaryCounts> counts = std::nullopt);
    SettingsDictionary(const SettingsDictionary&) = delete;
    SettingsDictionary& operator=(const SettingsDictionary&) = delete;

    const platform::Uuid& id() const { return id_; }
    const DictionaryCounts& counts() const { return counts_; }
    // Every record of the view, deletion marks and pairs included; fixed at construction.
    const std::map<std::string, SyncableUserWord>& entries() const { return entries_; }

    // The texts of all words (pairs and short English words excluded).
    std::set<std::string> existingWords();
    // Words by total use (then key); pairs by total use, then later last use, then key.
    std::vector<SyncableUserWord> ranked(Kind kind);
    // Up to 50 rows from `offset` of the ranked list, or of the entries whose text or displayed
    // reading contains the trimmed, lower-cased query. Throws SettingsDictionaryCancelled when `stop`
    // is triggered before or during the search.
    Page page(Kind kind, const std::string& query, int64_t offset, std::stop_token stop = {});

private:
    struct Ranked {
        std::vector<SyncableUserWord> rows;
        std::vector<std::string> foldedTexts;  // lower-cased, composed (NFC)
        std::vector<std::string> foldedReadings;  // of the displayed reading
    };
    struct Search {
        Kind kind;
        std::string query;
        std::vector<uint32_t> matches;  // positions in the ranked list, in ranked order
    };

    Ranked& rankedLocked(Kind kind);

    std::mutex mutex_;
    platform::Uuid id_;
    DictionaryCounts counts_;
    std::map<std::string, SyncableUserWord> entries_;
    std::optional<Ranked> rankedWords_;
    std::optional<Ranked> rankedPairs_;
    std::optional<std::set<std::string>> membership_;
    std::optional<Search> lastSearch_;
};

}  // namespace pinloom

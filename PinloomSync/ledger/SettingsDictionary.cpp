/*
 * Sorts dictionary records into words, pairs and neither, and serves them as counts, ranked lists
 * and searchable pages. The entries stay unchanged after construction, so the ranked lists and the
 * word set are built on first demand and kept for the object's lifetime. A page request ranks its
 * list if needed, narrows it by the folded query and copies out one slice. One mutex guards these
 * caches and the remembered search, whose matches are positions in a ranked list. The counts can
 * also come from a small JSON file, where unusable content reads as absent.
 */
#include "PinloomSync/ledger/SettingsDictionary.h"

#include "PinloomCore/personal/JsonFields.h"
#include "platform/JsonLimits.h"
#include "platform/MappedFile.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

namespace pinloom {

namespace {

enum class Class { none, word, pair };

// The order of the tests matters: a live pair is classed as a pair before the short English test
// is reached.
Class classify(const SyncableUserWord& w) {
    if (!w.isActive()) return Class::none;
    if (w.isBigramEntry()) return Class::pair;
    if (w.isShortEnglishWord()) return Class::none;
    return Class::word;
}

// Composing comes last because lower-casing can itself produce decomposed sequences. Rows and
// queries both pass through here, so a plain byte search can compare them.
std::string fold(std::string_view text) { return unicode::nfc(unicode::lowercased(text)); }

// Trims white space and line breaks at both ends, then lower-cases and composes.
std::string normalizedQuery(const std::string& query) {
    // Trimming works on code points, so multi-byte spaces such as U+3000 go too. A query of
    // nothing but white space becomes empty, which `page` treats as no filter.
    auto scalars = unicode::scalars(query);
    size_t begin = 0, end = scalars.size();
    while (begin < end && u_isUWhiteSpace(UChar32(scalars[begin]))) ++begin;
    while (end > begin && u_isUWhiteSpace(UChar32(scalars[end - 1]))) --end;
    return fold(unicode::fromScalars(std::vector<char32_t>(scalars.begin() + begin, scalars.begin() + end)));
}

}  // namespace

std::optional<DictionaryCounts> DictionaryCounts::cached(const SharedStorageLocations& locations) {
    // Another process writes it: a FIFO or a device placed there reads as missing, and a file far
    // larger than two counts is not ours.
    std::vector<uint8_t> bytes;
    try {
        bytes = platform::readFileBytes(locations.baseDirectory() + "/" + fileName, 4096);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto j = platform::parseJsonWithinDepthLimit(bytes);
    if (!j) return std::nullopt;
    try {
        return j->get<DictionaryCounts>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void to_json(nlohmann::json& j, const DictionaryCounts& counts) {
    j = nlohmann::json{{"words", counts.words}, {"bigrams", counts.bigrams}};
}

void from_json(const nlohmann::json& j, DictionaryCounts& counts) {
    using namespace json_fields;
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "counts must be an object", &j);
    auto integer = [](const nlohmann::json& v, const char* key) {
        if (!v.is_number_integer())
            throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be an integer", &v);
        // Without this test a value such as 9223372036854775808 would turn negative in the
        // conversion to int64_t.
        if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX))
            throw nlohmann::json::out_of_range::create(406, std::string("\"") + key + "\" is out of range", &v);
        return v.get<int64_t>();
    };
    // Both numbers are read before the assignment, so a throw leaves `counts` as it was.
    counts = DictionaryCounts{integer(required(j, "words"), "words"), integer(required(j, "bigrams"), "bigrams")};
}

SettingsDictionary::SettingsDictionary(std::map<std::string, SyncableUserWord> entries,
                                       std::optional<DictionaryCounts> counts)
    : id_(platform::Uuid::random()), entries_(std::move(entries)) {
    if (counts) {
        counts_ = *counts;
        return;
    }
    // Reads the member, since the parameter `entries` has already been moved from.
    for (const auto& [key, record] : entries_) {
        switch (classify(record)) {
            case Class::word: ++counts_.words; break;
            case Class::pair: ++counts_.bigrams; break;
            case Class::none: break;
        }
    }
}

std::set<std::string> SettingsDictionary::existingWords() {
    std::lock_guard lock(mutex_);
    // A set holds equal texts under different keys once, so it can be smaller than the word count.
    if (!membership_) {
        membership_.emplace();
        for (const auto& [key, record] : entries_)
            if (classify(record) == Class::word) membership_->insert(record.text);
    }
    return *membership_;
}

// The caller must hold `mutex_`, which is not recursive. The returned reference stays valid
// because a filled slot is never reset.
SettingsDictionary::Ranked& SettingsDictionary::rankedLocked(Kind kind) {
    auto& slot = kind == Kind::words ? rankedWords_ : rankedPairs_;
    if (slot) return *slot;
    Ranked r;
    Class wanted = kind == Kind::words ? Class::word : Class::pair;
    for (const auto& [key, record] : entries_)
        if (classify(record) == wanted) r.rows.push_back(record);
    if (kind == Kind::words) {
        std::stable_sort(r.rows.begin(), r.rows.end(), [](const SyncableUserWord& a, const SyncableUserWord& b) {
            if (a.totalCount() != b.totalCount()) return a.totalCount() > b.totalCount();
            return a.key < b.key;
        });
    } else {
        std::stable_sort(r.rows.begin(), r.rows.end(), [](const SyncableUserWord& a, const SyncableUserWord& b) {
            if (a.totalCount() != b.totalCount()) return a.totalCount() > b.totalCount();
            if (a.lastUsedAt != b.lastUsedAt) return a.lastUsedAt > b.lastUsedAt;
            return a.key < b.key;
        });
    }
    // The folded vectors run parallel to `rows`: index i means the same record in all three, so
    // they are filled only after sorting.
    r.foldedTexts.reserve(r.rows.size());
    r.foldedReadings.reserve(r.rows.size());
    for (const auto& row : r.rows) {
        r.foldedTexts.push_back(fold(row.text));
        r.foldedReadings.push_back(fold(row.displayReading()));
    }
    slot = std::move(r);
    return *slot;
}

std::vector<SyncableUserWord> SettingsDictionary::ranked(Kind kind) {
    std::lock_guard lock(mutex_);
    return rankedLocked(kind).rows;
}

SettingsDictionary::Page SettingsDictionary::page(Kind kind, const std::string& query, int64_t offset,
                                                  std::stop_token stop) {
    std::lock_guard lock(mutex_);
    // Catches a request that was cancelled while it waited for the lock, before any ranking
    // starts.
    if (stop.stop_requested()) throw SettingsDictionaryCancelled();
    const Ranked& list = rankedLocked(kind);
    const std::string q = normalizedQuery(query);

    const std::vector<uint32_t>* matches = nullptr;
    if (!q.empty()) {
        if (!(lastSearch_ && lastSearch_->kind == kind && lastSearch_->query == q)) {
            // A row containing "cat" also contains "ca", so going from "ca" to "cat" needs only
            // the previous matches tested. Going from "cat" to "at" scans the full list. The kind
            // must agree because positions refer to that kind's list.
            bool refine = lastSearch_ && lastSearch_->kind == kind && q.rfind(lastSearch_->query, 0) == 0;
            std::vector<uint32_t> found;
            auto test = [&](uint32_t i, size_t n) {
                // `n` counts rows tested, so the stop token is polled at 0, 128, 256 and so on,
                // even when refining. A throw here discards only `found`; the previous search
                // stays usable.
                if (n % 128 == 0 && stop.stop_requested()) throw SettingsDictionaryCancelled();
                if (list.foldedTexts[i].find(q) != std::string::npos ||
                    list.foldedReadings[i].find(q) != std::string::npos)
                    found.push_back(i);
            };
            if (refine) {
                const auto& previous = lastSearch_->matches;
                for (size_t n = 0; n < previous.size(); ++n) test(previous[n], n);
            } else {
                for (size_t n = 0; n < list.rows.size(); ++n) test(uint32_t(n), n);
            }
            lastSearch_ = Search{kind, q, std::move(found)};
        }
        matches = &lastSearch_->matches;
    }
    if (stop.stop_requested()) throw SettingsDictionaryCancelled();

    const int64_t total = matches ? int64_t(matches->size()) : int64_t(list.rows.size());
    // A negative offset becomes 0 and one past the end gives an empty page. With 120 rows, offset
    // 100 yields rows 100 to 119, and `next()` then returns nullopt.
    const int64_t start = std::clamp<int64_t>(offset, 0, total);
    const int64_t end = std::min(total, start + pageSize);
    Page page{start, {}, total};
    page.rows.reserve(size_t(end - start));
    for (int64_t i = start; i < end; ++i) page.rows.push_back(list.rows[matches ? (*matches)[size_t(i)] : size_t(i)]);
    return page;
}

}  // namespace pinloom

// The settings window's lists of the personal dictionary as Qt-free models: the counts above the
// lists (`DictionaryOverview`), one searchable list per kind of entry (`DictionaryRows`) and its
// contents for one browsing index and one search (`DictionaryRows::Results`), loaded page by page
// as rows come on screen. Main thread (the loop's) only; page requests run on a background worker
// and come back through the loop.
#pragma once

#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomSync/ledger/SettingsDictionary.h"
#include "platform/MainLoop.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pinloom::settings {

struct DictionaryOverview {
    std::optional<DictionaryCounts> counts;  // absent when the counts file is missing or unreadable
    std::shared_ptr<SettingsDictionary> index;  // absent while the browsing index is not ready

    // The counts of the shared folder's counts file; no index yet.
    explicit DictionaryOverview(const SharedStorageLocations& locations);
    // The index's own counts.
    explicit DictionaryOverview(std::shared_ptr<SettingsDictionary> index);
    bool operator==(const DictionaryOverview&) const = default;

    // Decimal counts without grouping, "…" while none are known.
    std::string wordCount() const;
    std::string pairCount() const;
};

// What one row shows.
struct DictionaryRowTexts {
    std::string previousWord;  // pairs only: the word before (empty when the record has none)
    bool showsArrow = false;  // pairs: the arrow between the previous word and the text
    std::string text;
    std::string reading;  // words only: the displayed reading
    std::string useCount;  // "×" and the total uses
    std::string deleteHelp;
    bool operator==(const DictionaryRowTexts&) const = default;
};

// Runs a page request off the main thread.
using DictionaryBackground = std::function<void(std::function<void()>)>;

// One background thread running requests one at a time; joined (after its queue is dropped) on
// destruction.
class DictionaryPageWorker {
public:
    DictionaryPageWorker();
    ~DictionaryPageWorker();
    DictionaryPageWorker(const DictionaryPageWorker&) = delete;
    DictionaryPageWorker& operator=(const DictionaryPageWorker&) = delete;
    void run(std::function<void()> job);

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> jobs_;
    std::jthread thread_;
};

class DictionaryRows {
public:
    using Kind = SettingsDictionary::Kind;
    using DeleteAction = std::function<void(const SyncableUserWord&)>;

    class Results {
    public:
        static constexpr double searchDelay = 0.2;  // seconds before a typed search asks the index

        Results(platform::MainLoop& loop, DictionaryBackground background, std::shared_ptr<SettingsDictionary> index,
                Kind kind, std::string query, DeleteAction deleteAction, std::function<void()> changed);
        // Cancels every running request; answers that come later change nothing.
        ~Results();
        Results(const Results&) = delete;
        Results& operator=(const Results&) = delete;

        // The index's id followed by the normalised query: a new one starts a fresh list.
        const std::string& identity() const { return identity_; }
        Kind kind() const { return kind_; }
        const std::string& query() const { return query_; }
        const std::vector<SettingsDictionary::Page>& pages() const;

        // Loads the page at `offset` (a typed search's first page after the search delay) and appends
        // it when it continues the loaded pages; never reports an error.
        void load(int64_t offset);
        // The progress indicator shown while nothing is loaded came on screen or left it.
        void loadingIndicatorAppeared();
        void loadingIndicatorDisappeared();
        // A row of the page at `pageOffset` came on screen: the last row of the last loaded page asks
        // for the next page, until the row leaves the screen again.
        void rowAppeared(int64_t pageOffset, const std::string& key);
        void rowDisappeared(const std::string& key);

        bool showsLoading() const { return pages().empty(); }
        // The message of an empty list, once the first page has come.
        std::optional<std::string> emptyMessage() const;
        DictionaryRowTexts rowTexts(const SyncableUserWord& record) const;
        // The host's delete action; the row stays until the host hands in a new index.
        void deleteRow(const SyncableUserWord& record) const;

    private:
        struct Core;
        void start(const std::string& task, int64_t offset);
        void cancel(const std::string& task);

        std::string identity_;
        Kind kind_;
        std::string query_;
        DeleteAction deleteAction_;
        std::shared_ptr<Core> core_;
    };

    DictionaryRows(platform::MainLoop& loop, const DictionaryOverview& overview, Kind kind, DeleteAction deleteAction,
                   DictionaryBackground background = {});
    ~DictionaryRows();
    DictionaryRows(const DictionaryRows&) = delete;
    DictionaryRows& operator=(const DictionaryRows&) = delete;

    // Trimmed of white space and line breaks at both ends, then lower-cased.
    static std::string normalisedQuery(std::string_view query);

    Kind kind() const { return kind_; }
    std::string placeholder() const;
    static constexpr const char* readingLibraryText = "正在读取词库…";
    static constexpr const char* loadingRowsLabel = "正在加载词条";

    const std::string& query() const { return query_; }
    // The search field's text; the list starts again only when the normalised query changes.
    void setQuery(std::string query);
    // The host's newer overview (only its index counts); the list starts again for another index.
    void setOverview(const DictionaryOverview& overview);
    // The list's contents; none while the browsing index is not ready.
    Results* results() { return results_.get(); }

    // Called after the results were replaced or a page was appended.
    std::function<void()> onChange;

private:
    void refresh();

    platform::MainLoop& loop_;
    Kind kind_;
    DeleteAction deleteAction_;
    std::unique_ptr<DictionaryPageWorker> worker_;  // when no background was given
    DictionaryBackground background_;
    std::shared_ptr<SettingsDictionary> index_;
    std::string query_;
    std::unique_ptr<Results> results_;
};

}  // namespace pinloom::settings

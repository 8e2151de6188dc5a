/*
 * Turns the browsing index into a searchable list that grows one page at a time. DictionaryRows
 * keeps one Results per pair of index and normalised query, and replaces it when that pair
 * changes. A request starts on the main thread, reads its page in the background and posts the
 * answer back to the loop, where the Core appends it and reports the change. Pages and tasks are
 * touched on the loop's thread only, so they need no lock; a background job works with copies and
 * a stop token. Requests hold the Core weakly, so an answer that comes after the list is gone is
 * dropped.
 */
#include "PinloomIME/settings/dictionary/DictionaryBrowser.h"

#include "platform/Unicode.h"

#include <unicode/uchar.h>

namespace pinloom::settings {

// --- Overview

DictionaryOverview::DictionaryOverview(const SharedStorageLocations& locations)
    : counts(DictionaryCounts::cached(locations)) {}

// counts is declared before index, so it is initialised while index_ still holds the pointer. With
// the members in the other order this would test a moved-from pointer and lose the counts.
DictionaryOverview::DictionaryOverview(std::shared_ptr<SettingsDictionary> index_)
    : counts(index_ ? std::optional<DictionaryCounts>(index_->counts()) : std::nullopt), index(std::move(index_)) {}

// A known count of zero shows as "0"; the ellipsis stands only for counts that are absent.
std::string DictionaryOverview::wordCount() const { return counts ? std::to_string(counts->words) : "…"; }
std::string DictionaryOverview::pairCount() const { return counts ? std::to_string(counts->bigrams) : "…"; }

// --- The background worker

DictionaryPageWorker::DictionaryPageWorker()
    : thread_([this](std::stop_token stop) {
          for (;;) {
              std::function<void()> job;
              {
                  std::unique_lock lock(mutex_);
                  // The wait gives false only when a stop was requested and the queue is empty.
                  // Jobs still queued at a stop would therefore all run first, which is why the
                  // destructor empties the queue.
                  if (!wake_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
                  job = std::move(jobs_.front());
                  jobs_.pop_front();
              }
              // Runs without the lock, so that run() can queue more jobs from the main thread
              // during a slow page read.
              job();
          }
      }) {}

// The queue is emptied before the stop request, so at most the job already running has to finish.
// The join happens when thread_ is destroyed; it is the last member, so the mutex, the condition
// and the queue outlive the thread.
DictionaryPageWorker::~DictionaryPageWorker() {
    {
        std::lock_guard lock(mutex_);
        jobs_.clear();
    }
    thread_.request_stop();
}

void DictionaryPageWorker::run(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

// --- Results

struct DictionaryRows::Results::Core {
    // One named request. It may still be waiting for its delay or already be reading a page, so
    // cancel() ends both: the handle drops the wait and the stop source reaches the read.
    struct Task {
        std::stop_source stop;
        platform::MainLoop::Handle wait;
        void cancel() {
            stop.request_stop();
            wait.cancel();
        }
    };

    platform::MainLoop& loop;
    DictionaryBackground background;
    std::shared_ptr<SettingsDictionary> index;
    Kind kind;
    std::string query;
    std::function<void()> changed;
    std::vector<SettingsDictionary::Page> pages;
    std::map<std::string, std::shared_ptr<Task>> tasks;
    // Gives every load() call a name of its own, so that one explicit load does not cancel
    // another.
    uint64_t nextLoad = 0;

    Core(platform::MainLoop& loop_, DictionaryBackground background_, std::shared_ptr<SettingsDictionary> index_,
         Kind kind_, std::string query_, std::function<void()> changed_)
        : loop(loop_),
          background(std::move(background_)),
          index(std::move(index_)),
          kind(kind_),
          query(std::move(query_)),
          changed(std::move(changed_)) {}

    static int64_t end(const SettingsDictionary::Page& page) { return page.offset + int64_t(page.rows.size()); }

    // Late and repeated answers are harmless: a page is taken only where the list ends.
    bool continues(int64_t offset) const {
        // With one page at offset 0 holding 50 of 120 rows, only offset 50 is taken. After that
        // page is appended the list ends at 100, and a second answer for 50 is refused.
        if (pages.empty()) return offset == 0;
        const auto& last = pages.back();
        return end(last) < last.total && end(last) == offset;
    }

    // Compares the task as well as the name: a restarted request may have taken the name already,
    // and erasing that one would leave it out of reach of cancel().
    void finish(const std::string& name, const std::shared_ptr<Task>& task) {
        auto it = tasks.find(name);
        if (it != tasks.end() && it->second == task) tasks.erase(it);
    }
};

// index must not be null. identity_ and query_ are built from the arguments before core_ moves
// them away, which relies on core_ being declared last.
DictionaryRows::Results::Results(platform::MainLoop& loop, DictionaryBackground background,
                                 std::shared_ptr<SettingsDictionary> index, Kind kind, std::string query,
                                 DeleteAction deleteAction, std::function<void()> changed)
    : identity_(index->id().string() + query),
      kind_(kind),
      query_(query),
      deleteAction_(std::move(deleteAction)),
      core_(std::make_shared<Core>(loop, std::move(background), std::move(index), kind, std::move(query),
                                   std::move(changed))) {}

DictionaryRows::Results::~Results() {
    for (auto& [name, task] : core_->tasks) task->cancel();
    core_->tasks.clear();
}

const std::vector<SettingsDictionary::Page>& DictionaryRows::Results::pages() const { return core_->pages; }

void DictionaryRows::Results::load(int64_t offset) { start("load#" + std::to_string(core_->nextLoad++), offset); }

// A repeated call restarts the request, because start() first cancels the one with the same name.
void DictionaryRows::Results::loadingIndicatorAppeared() {
    if (core_->pages.empty()) start("indicator", 0);
}

void DictionaryRows::Results::loadingIndicatorDisappeared() { cancel("indicator"); }

// With pages at 0 and 50 of 50 rows each and a total of 120, the last row of the first page gives
// 50, which no longer continues the list, so nothing starts. The last row of the second page gives
// 100 and asks for that page.
void DictionaryRows::Results::rowAppeared(int64_t pageOffset, const std::string& key) {
    const auto& pages = core_->pages;
    auto page = std::find_if(pages.begin(), pages.end(),
                             [&](const SettingsDictionary::Page& p) { return p.offset == pageOffset; });
    if (page == pages.end() || page->rows.empty() || page->rows.back().key != key) return;
    const int64_t next = Core::end(*page);
    if (next >= page->total || !core_->continues(next)) return;
    start("row:" + key, next);
}

void DictionaryRows::Results::rowDisappeared(const std::string& key) { cancel("row:" + key); }

// An unknown name is normal here: most rows never ask for a page, and finished requests have
// already removed themselves.
void DictionaryRows::Results::cancel(const std::string& name) {
    auto it = core_->tasks.find(name);
    if (it == core_->tasks.end()) return;
    it->second->cancel();
    core_->tasks.erase(it);
}

void DictionaryRows::Results::start(const std::string& name, int64_t offset) {
    cancel(name);
    auto task = std::make_shared<Core::Task>();
    core_->tasks[name] = task;
    std::weak_ptr<Core> weak = core_;
    // Kept apart from the Core, which may be gone when the job ends. The loop has to outlive every
    // running job.
    platform::MainLoop* loop = &core_->loop;

    auto ask = [weak, task, name, offset, loop] {
        auto core = weak.lock();
        if (!core || task->stop.stop_requested()) return;
        // Copied here so that the job never needs the Core off the main thread.
        auto index = core->index;
        const Kind kind = core->kind;
        const std::string query = core->query;
        core->background([weak, task, name, offset, loop, index, kind, query] {
            // Stays empty when the read throws. The request is then finished without a change to
            // the list, and a later appearance can ask again.
            std::optional<SettingsDictionary::Page> page;
            try {
                page = index->page(kind, query, offset, task->stop.get_token());
            } catch (const std::exception&) {
                // Cancelled: the row or the list went away, or the user typed on.
            }
            loop->post([weak, task, name, offset, page = std::move(page)]() mutable {
                auto core = weak.lock();
                if (!core) return;
                core->finish(name, task);
                // The stop is checked once more because a cancel can arrive after the read has
                // ended but before this answer runs.
                if (!page || task->stop.stop_requested() || !core->continues(offset)) return;
                core->pages.push_back(std::move(*page));
                // The local core keeps this state alive even if the callback replaces the results.
                if (core->changed) core->changed();
            });
        });
    };

    if (offset == 0 && !core_->query.empty()) {
        // Fast typing replaces the list at every key; only a search that stays asks the index.
        task->wait = core_->loop.postAfter(searchDelay, ask);
    } else {
        ask();
    }
}

std::optional<std::string> DictionaryRows::Results::emptyMessage() const {
    const auto& pages = core_->pages;
    if (pages.empty() || pages.front().total != 0) return std::nullopt;
    if (!query_.empty()) return std::string("没有匹配的结果");
    return std::string(kind_ == Kind::words ? "暂无自定义词条" : "暂无常用搭配");
}

DictionaryRowTexts DictionaryRows::Results::rowTexts(const SyncableUserWord& record) const {
    DictionaryRowTexts t;
    t.text = record.text;
    if (kind_ == Kind::bigrams) {
        t.previousWord = record.bigramPreviousWord().value_or("");
        t.showsArrow = true;
        t.deleteHelp = "删除此搭配";
    } else {
        t.reading = record.displayReading();
        t.deleteHelp = "删除词条";
    }
    // The test subtracts so that the sum cannot wrap: a count of UINT64_MAX - 2 with 5 imported
    // uses shows UINT64_MAX, not 2.
    const uint64_t uses =
        record.count > UINT64_MAX - record.importedCount ? UINT64_MAX : record.count + record.importedCount;
    t.useCount = "×" + std::to_string(uses);
    return t;
}

void DictionaryRows::Results::deleteRow(const SyncableUserWord& record) const {
    if (deleteAction_) deleteAction_(record);
}

// --- Rows

DictionaryRows::DictionaryRows(platform::MainLoop& loop, const DictionaryOverview& overview, Kind kind,
                               DeleteAction deleteAction, DictionaryBackground background)
    : loop_(loop), kind_(kind), deleteAction_(std::move(deleteAction)), index_(overview.index) {
    if (background) {
        background_ = std::move(background);
    } else {
        worker_ = std::make_unique<DictionaryPageWorker>();
        background_ = [worker = worker_.get()](std::function<void()> job) { worker->run(std::move(job)); };
    }
    // onChange cannot be set yet, so the owner has to draw the first state itself.
    refresh();
}

// background_ may hold a raw pointer to the worker, so the results that call it have to go first.
DictionaryRows::~DictionaryRows() {
    results_.reset();  // cancels the requests before the worker is joined
    worker_.reset();
}

// Works on code points, so that white space of several bytes, such as U+3000, is trimmed too. " Ab
// C " becomes "ab c", and a query of white space alone becomes empty, the same as no search.
std::string DictionaryRows::normalisedQuery(std::string_view query) {
    auto scalars = unicode::scalars(query);
    size_t begin = 0, end = scalars.size();
    while (begin < end && u_isUWhiteSpace(UChar32(scalars[begin]))) ++begin;
    while (end > begin && u_isUWhiteSpace(UChar32(scalars[end - 1]))) --end;
    return unicode::lowercased(
        unicode::fromScalars(std::vector<char32_t>(scalars.begin() + long(begin), scalars.begin() + long(end))));
}

std::string DictionaryRows::placeholder() const {
    return kind_ == Kind::bigrams ? "搜索搭配中的词" : "搜索词条或岚枢码";
}

void DictionaryRows::setQuery(std::string query) {
    query_ = std::move(query);
    refresh();
}

void DictionaryRows::setOverview(const DictionaryOverview& overview) {
    index_ = overview.index;
    refresh();
}

void DictionaryRows::refresh() {
    if (!index_) {
        if (!results_) return;
        results_.reset();
        if (onChange) onChange();
        return;
    }
    std::string normalised = normalisedQuery(query_);
    // Typing a space after "ab" gives the same identity, so the loaded pages stay.
    if (results_ && results_->identity() == index_->id().string() + normalised) return;
    results_.reset();
    results_ =
        std::make_unique<Results>(loop_, background_, index_, kind_, std::move(normalised), deleteAction_, [this] {
            if (onChange) onChange();
        });
    if (onChange) onChange();
}

}  // namespace pinloom::settings

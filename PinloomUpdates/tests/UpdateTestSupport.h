// Stand-ins for the update checker's tests: a scripted alert presenter, release checks with set
// answers, a zip writer for archive fixtures and a loop pump for work that runs on other threads.
#pragma once

#include "PinloomUpdates/checker/MacUpdateChecker.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/MainLoop.h"

#include <archive.h>
#include <archive_entry.h>
#include <chrono>
#include <deque>
#include <filesystem>
#include <locale.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

namespace pinloom::testing {

// The fields of an update feed; those not given are an ordinary release's.
struct FeedFields {
    std::string version = "1.4.3";
    int64_t build = 60;
    std::string minimumOS = "2.17";
    // Empty: the web host's archive of `version`.
    std::string downloadURL;
    // This satisfies the feed's format only. A test that goes on to verify a real archive has to
    // set the digest and `size` to match that file.
    std::string sha256 = std::string(64, 'a');
    int64_t size = 12582912;
};

// Builds the JSON without validating it, so a test can also produce feeds that should be rejected.
// The default address contains the version but no build: version 1.4.3 gives a file named
// PinloomIME-1.4.3-macos-universal.zip, whatever the build is.
inline std::string feedText(const FeedFields& fields) {
    const std::string url = fields.downloadURL.empty()
                                ? "https://" + std::string(kUpdateWebHost) + "/downloads/pinloom/PinloomIME-" +
                                      fields.version + "-macos-universal.zip"
                                : fields.downloadURL;
    nlohmann::json feed = {{"schemaVersion", 1},    {"version", fields.version},
                           {"build", fields.build}, {"minimumOSVersion", fields.minimumOS},
                           {"downloadURL", url},    {"sha256", fields.sha256},
                           {"size", fields.size},   {"notarized", true}};
    return feed.dump();
}

// Leaves `downloadURL` empty, so the address follows the version passed in.
inline std::string feedText(const std::string& version, int64_t build, const std::string& minimumOS = "2.17") {
    FeedFields fields;
    fields.version = version;
    fields.build = build;
    fields.minimumOS = minimumOS;
    return feedText(fields);
}

// Answers alerts from a queue (the close answer when it runs dry) and records every alert shown.
// With `hold` set, answers wait in `pending` until the test gives them.
class ScriptedAlertPresenter final : public UpdateAlertPresenter {
public:
    // Without `hold`, the callback runs before this method returns, so the caller must be ready
    // for an immediate answer. The alert is recorded first and is therefore visible to code run by
    // that callback.
    void present(const UpdateAlert& alert, int closeAnswer, std::function<void(int)> answered) override {
        shown.push_back(alert);
        if (hold) {
            pending.push_back({closeAnswer, std::move(answered)});
            return;
        }
        int answer = closeAnswer;
        if (!answers.empty()) {
            answer = answers.front();
            // The answer is removed before the callback runs, so an alert presented from inside it
            // takes the next answer instead of the same one.
            answers.pop_front();
        }
        answered(answer);
    }
    // Answers the oldest held alert; -1 closes its window.
    void answer(int button) {
        // Needs at least one held alert, since `front` on an empty deque is undefined. The entry
        // is moved out and popped before the call because the callback may present another alert
        // and add to `pending`.
        auto [closeAnswer, answered] = std::move(pending.front());
        pending.pop_front();
        answered(button < 0 ? closeAnswer : button);
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& a : shown) out.push_back(a.messageText);
        return out;
    }

    std::deque<int> answers;
    std::vector<UpdateAlert> shown;
    bool hold = false;
    std::deque<std::pair<int, std::function<void(int)>>> pending;
};

// The mutex guards the call log and the set answers, because checks may run on another thread. A
// test reading `calls` while such work is still running should take it too.
class FakeReleaseChecks final : public UpdateReleaseChecks {
public:
    void verifyInstaller(const std::string& installerBundle) override {
        std::lock_guard lock(mutex);
        // Logged before the checks below, so a call that ends in an exception still appears in
        // `calls`.
        calls.push_back("verify");
        // A missing folder raises a plain runtime error, which keeps it distinct from the
        // `MacUpdateError` a test sets in `signatureError`.
        if (!std::filesystem::is_directory(installerBundle)) throw std::runtime_error("no installer bundle");
        if (signatureError) throw *signatureError;
    }
    MacEngineVersion identity(const std::string& payloadBundle) override {
        std::lock_guard lock(mutex);
        calls.push_back("identity");
        (void)payloadBundle;
        // The answer does not depend on the path; a test sets `payload` beforehand.
        return payload;
    }
    bool isEngineOnly(const std::string&, const std::string&) override {
        std::lock_guard lock(mutex);
        calls.push_back("engineOnly");
        return engineOnly;
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::optional<MacUpdateError> signatureError;
    MacEngineVersion payload;
    bool engineOnly = false;
};

// `content` holds the bytes of a file or the target of a link, and is ignored for a directory.
// `mode` is likewise ignored for directories, which get 0755.
struct ZipEntry {
    std::string name;
    std::string content;
    enum Kind { file, directory, symlink, hardlink } kind = file;
    int mode = 0644;
};

inline void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // libarchive converts entry names through the current locale, so a UTF-8 one is needed for
    // non-ASCII names. `uselocale` affects only this thread; the previous locale has to be
    // restored before this one is freed.
    locale_t previous = ::uselocale(utf8);
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "hdrcharset=UTF-8");
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write zip");
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.name.c_str());
        switch (e.kind) {
            case ZipEntry::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size must be set before the header is written, as it tells the writer how
                // much data belongs to the entry.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case ZipEntry::directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case ZipEntry::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink_utf8(entry, e.content.c_str());
                break;
            case ZipEntry::hardlink:
                // A hard link is a regular file entry with a link target; no data is written for
                // it.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink_utf8(entry, e.content.c_str());
                break;
        }
        archive_entry_set_perm(entry, e.kind == ZipEntry::directory ? 0755 : e.mode);
        archive_write_header(a, entry);
        if (e.kind == ZipEntry::file) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing completes the file by writing the zip's central directory.
    archive_write_close(a);
    archive_write_free(a);
    ::uselocale(previous);
    ::freelocale(utf8);
}

// Runs the deterministic loop until `done` holds or 30 s of real time pass.
template <class Predicate>
bool pumpUntil(platform::MainLoop& loop, Predicate done) {
    // A steady clock keeps changes to the system time from shortening or stretching the limit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before the loop runs, so nothing is pumped if it already holds. The
    // deadline is checked only between runs and cannot interrupt a task that blocks.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // When the loop had nothing to do, the short sleep gives worker threads time to post
        // results instead of spinning.
        if (loop.runUntilIdle() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace pinloom::testing

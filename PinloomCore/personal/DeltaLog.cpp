#include "PinloomCore/personal/DeltaLog.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/DirectoryListing.h"
#include "platform/FileAccess.h"
#include "platform/JsonLimits.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

namespace pinloom {

namespace {

using platform::PlatformError;

const platform::Logger& logger() {
    static const platform::Logger log("change-queue");
    return log;
}

std::string joined(const std::string& directory, const std::string& name) { return directory + "/" + name; }

std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& s, std::string_view suffix) { return s.ends_with(suffix); }

// One queue file holds one event (a few hundred bytes) or the short list of one correction; a
// mebibyte is thousands of times that and still cheap to read at every session start. Appends past
// it are refused, so a larger file in the queue was never written by us and is set aside unread.
constexpr size_t kMaxQueueFileBytes = size_t{1} << 20;
// Older builds appended to the legacy logs for a whole sync period, so they get the general cap.
constexpr size_t kMaxLegacyLogBytes = platform::kMaxUserFileBytes;

std::string errorText(int error) { return std::generic_category().message(error); }

bool isQueueFileName(const std::string& name) { return name.size() > 5 && endsWith(name, ".json"); }

// The names in a directory, or nothing when it does not exist. `includeHidden` also keeps names that
// start with a full stop.
std::vector<std::string> entries(const std::string& directory, bool includeHidden = false) {
    try {
        return platform::listDirectory(directory, includeHidden);
    } catch (const platform::PlatformError& error) {
        throw DeltaLogError(DeltaLogError::Case::fileSystem, "cannot list " + directory, error.errorNumber());
    }
}

// The moment of writing as an unsigned microsecond count; times before 1970 count as 1970.
uint64_t microsecondsNow() {
    double micros = platform::Clock::shared()->wallSeconds() * 1'000'000.0;
    if (!(micros > 0)) return 0;
    if (micros >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(micros);
}

std::string newFileName(std::string_view ending) {
    char count[32];
    std::snprintf(count, sizeof count, "%020llu", static_cast<unsigned long long>(microsecondsNow()));
    return std::string(count) + "-" + platform::makeUuidString() + std::string(ending);
}

std::string encoded(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        throw DeltaLogError(DeltaLogError::Case::encoding, std::string("cannot encode change: ") + e.what());
    }
}

void writeQueueFile(const std::string& logDirectory, const std::string& directory, const std::string& name,
                    const std::string& text) {
    if (text.size() > kMaxQueueFileBytes)
        throw DeltaLogError(DeltaLogError::Case::encoding,
                            "change of " + std::to_string(text.size()) + " bytes is larger than a queue file may be (" +
                                std::to_string(kMaxQueueFileBytes) + ")",
                            EFBIG);
    try {
        // The log's folder is the shared folder of personal files: private, even when an older
        // build left it open to others.
        platform::ensurePrivateDirectory(logDirectory);
        platform::ensureDirectory(directory);
        platform::AtomicWriteOptions options;
        options.hiddenTemporary = true;  // a reader listing the folder must never pick up a half-written file
        platform::writeFileAtomically(joined(directory, name), std::string_view(text), options);
    } catch (const PlatformError& e) {
        throw DeltaLogError(DeltaLogError::Case::fileSystem, e.what(), e.errorNumber());
    }
}

// The bytes of a file of at most `maxBytes`; nullopt with the error number when it cannot be read.
std::optional<std::string> readIfPresent(const std::string& path, size_t maxBytes, int* error) {
    try {
        return platform::readFileText(path, maxBytes);
    } catch (const PlatformError& e) {
        *error = e.errorNumber();
        return std::nullopt;
    }
}

// Decodes one queue file: an array of events for a correction file, else one event.
std::optional<std::vector<UserDictDeltaEvent>> decodeQueueFile(const std::string& name, const std::string& text) {
    try {
        auto json = platform::parseJson(text);
        if (endsWith(name, ".correction.json")) {
            if (!json.is_array()) return std::nullopt;
            return json.get<std::vector<UserDictDeltaEvent>>();
        }
        return std::vector<UserDictDeltaEvent>{json.get<UserDictDeltaEvent>()};
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Calls `use` with every non-empty line of `text`.
template <class Use>
void forEachLine(std::string_view text, Use use) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) use(text.substr(start, end - start));
        start = end + 1;
    }
}

// The names in the record of acknowledged files, or none when there is no record. A record that
// cannot be read is logged and counts as empty: its files are then listed again, which is better
// than listing nothing at all.
std::set<std::string> readAcknowledged(const std::string& path) {
    std::string text;
    try {
        text = platform::readFileText(path, platform::kMaxUserFileBytes);
    } catch (const PlatformError& e) {
        if (e.errorNumber() != ENOENT)
            logger().error(std::string("record of acknowledged changes ignored: ") + e.what());
        return {};
    }
    std::set<std::string> names;
    forEachLine(text, [&](std::string_view line) { names.emplace(line); });
    return names;
}

void sortByTime(std::vector<UserDictDeltaEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const UserDictDeltaEvent& a, const UserDictDeltaEvent& b) {
        return a.timestamp < b.timestamp;
    });
}

std::vector<UserDictDeltaEvent> eventsOf(const std::vector<DeltaLog::Batch>& batches) {
    std::vector<UserDictDeltaEvent> events;
    for (const auto& batch : batches) events.insert(events.end(), batch.events.begin(), batch.events.end());
    return events;
}

}  // namespace

DeltaLog::DeltaLog(std::string fileURL) : fileURL_(std::move(fileURL)) {}

std::string DeltaLog::queueDirectory() const { return fileURL_ + ".queue"; }

std::string DeltaLog::quarantineDirectory() const { return joined(directoryOf(fileURL_), "quarantine"); }

std::string DeltaLog::acknowledgedFileURL() const { return fileURL_ + ".acknowledged"; }

void DeltaLog::append(const UserDictDeltaEvent& event) const {
    std::string text = encoded(nlohmann::json(event));
    bool isDeletion = event.kind == UserDictDeltaEvent::Kind::delete_;
    writeQueueFile(directoryOf(fileURL_), queueDirectory(), newFileName(isDeletion ? ".delete.json" : ".json"), text);
}

void DeltaLog::appendCorrection(const std::vector<UserDictDeltaEvent>& events) const {
    if (events.empty()) return;
    std::string text = encoded(nlohmann::json(events));
    writeQueueFile(directoryOf(fileURL_), queueDirectory(), newFileName(".correction.json"), text);
}

std::vector<DeltaLog::Batch> DeltaLog::pending() const { return pending(std::nullopt); }

std::vector<DeltaLog::Batch> DeltaLog::pending(std::optional<int64_t> limit) const {
    const std::string queue = queueDirectory();
    const std::set<std::string> acknowledged = readAcknowledged(acknowledgedFileURL());
    std::vector<std::string> names;
    for (auto& name : entries(queue))
        if (isQueueFileName(name) && !acknowledged.contains(name)) names.push_back(std::move(name));

    if (limit) {
        // The newest files, and every older deletion so a session never loses sight of one.
        std::stable_sort(names.begin(), names.end());
        size_t keep = static_cast<size_t>(std::clamp<int64_t>(*limit, 0, static_cast<int64_t>(names.size())));
        size_t firstNewest = names.size() - keep;
        std::vector<std::string> selected;
        for (size_t i = 0; i < firstNewest; ++i)
            if (endsWith(names[i], ".delete.json")) selected.push_back(names[i]);
        selected.insert(selected.end(), names.begin() + static_cast<std::ptrdiff_t>(firstNewest), names.end());
        names = std::move(selected);
    }

    std::vector<Batch> batches;
    for (const auto& name : names) {
        const std::string path = joined(queue, name);
        int error = 0;
        auto text = readIfPresent(path, kMaxQueueFileBytes, &error);
        std::optional<std::vector<UserDictDeltaEvent>> events;
        std::string why = "undecodable";
        if (text) {
            events = decodeQueueFile(name, *text);
        } else if (error == ENOENT) {
            // Gone since the listing, or something we never write there (a FIFO, a link to a
            // device), which is set aside like any other undecodable entry.
            if (!platform::entryExists(path)) continue;
            why = "not a regular file";
        } else if (error == EISDIR) {
            why = "a folder";
        } else if (error == ELOOP) {
            why = "a link that leads nowhere";
        } else if (error == EFBIG) {
            why = "larger than " + std::to_string(kMaxQueueFileBytes) + " bytes";
        } else {
            // It cannot be read now (no permission, an I/O error, no descriptor left), yet it may
            // hold good learning that a later listing reads, so it stays where it is, unread.
            logger().warning("unreadable change left in place: " + path + ": " + errorText(error));
            continue;
        }
        if (!events) {
            // Keep it for a person to look at, out of the way of every later listing.
            const std::string aside = quarantineDirectory();
            const std::string target = joined(aside, nameOf(fileURL_) + "-" + name);
            try {
                platform::ensureDirectory(aside);
                if (const int error = platform::renameFile(path, target); error != 0 && error != ENOENT)
                    throw PlatformError("cannot move " + path + " to " + target, error);
                logger().warning("change file " + why + ", moved to " + target);
            } catch (const PlatformError& e) {
                logger().error("change file " + why + ", left in place: " + e.what());
            }
            continue;
        }
        batches.push_back({name, std::move(*events), path});
    }

    // Legacy logs: the log file itself, then its rotated copies.
    const std::string logDirectory = directoryOf(fileURL_);
    const std::string logName = nameOf(fileURL_);
    auto dot = logName.rfind('.');
    const std::string rotatedPrefix = (dot == std::string::npos ? logName : logName.substr(0, dot)) + ".";
    std::vector<std::string> candidates = {fileURL_};
    for (const auto& name : entries(logDirectory))
        if (name.starts_with(rotatedPrefix) && endsWith(name, ".processing.log") && name.size() > rotatedPrefix.size())
            candidates.push_back(joined(logDirectory, name));

    for (const auto& path : candidates) {
        if (acknowledged.contains(nameOf(path))) continue;
        if (!platform::fileExists(path)) continue;
        std::string text;
        try {
            text = platform::readFileText(path, kMaxLegacyLogBytes);
        } catch (const PlatformError& e) {
            // Nothing writes these any more, so one that cannot be read (a special file, too large,
            // no permission) stays as it is for a person to look at; the rest of the queue counts.
            logger().warning(std::string("legacy change log left unread: ") + e.what());
            continue;
        }
        Batch batch{nameOf(path), {}, path};
        forEachLine(text, [&](std::string_view line) {
            try {
                batch.events.push_back(platform::parseJson(line).get<UserDictDeltaEvent>());
            } catch (const nlohmann::json::exception&) {
                // a damaged line is skipped; the lines around it still count
            }
        });
        batches.push_back(std::move(batch));
    }
    return batches;
}

std::vector<UserDictDeltaEvent> DeltaLog::readAll() const {
    auto events = eventsOf(pending());
    sortByTime(events);
    return events;
}

std::vector<UserDictDeltaEvent> DeltaLog::drain() const {
    auto batches = pending();
    acknowledge(batches);
    auto events = eventsOf(batches);
    sortByTime(events);
    return events;
}

size_t DeltaLog::acknowledge(const std::vector<Batch>& batches) const noexcept {
    try {
        const std::string queue = queueDirectory();
        const std::string logDirectory = directoryOf(fileURL_);
        auto pathOf = [&](const std::string& name) {
            return joined(endsWith(name, ".json") ? queue : logDirectory, name);
        };

        // Files whose removal failed before are tried again; the record keeps only those still there.
        const std::string recordPath = acknowledgedFileURL();
        const std::set<std::string> before = readAcknowledged(recordPath);
        std::set<std::string> after;
        for (const auto& name : before)
            if (platform::removeFile(pathOf(name)) != 0) after.insert(name);

        size_t listedAgain = 0;
        for (const auto& batch : batches) {
            const int error = platform::removeFile(batch.url);
            if (error == 0) continue;
            logger().warning("cannot remove acknowledged change " + batch.url + ": " + errorText(error));
            const std::string name = nameOf(batch.url);
            // Only names that listing gives can be recorded and found again under them.
            if (!name.empty() && name.find('\n') == std::string::npos && pathOf(name) == batch.url) after.insert(name);
            else ++listedAgain;
        }
        if (after == before) return listedAgain;
        try {
            if (!after.empty()) {
                std::string text;
                for (const auto& name : after) text += name + "\n";
                platform::writeFileAtomically(recordPath, std::string_view(text));
            } else if (const int error = platform::removeFile(recordPath); error != 0) {
                throw PlatformError("cannot remove " + recordPath, error);
            }
        } catch (const PlatformError& e) {
            logger().error(std::string("cannot record acknowledged changes, they will be listed again: ") + e.what());
            for (const auto& name : after)
                if (!before.contains(name)) ++listedAgain;
        }
        return listedAgain;
    } catch (...) {
        return batches.size();  // out of memory: nothing is known to be recorded
    }
}

std::vector<UserDictDeltaEvent> DeltaLog::recentEvents(int64_t limit) const {
    if (limit <= 0) return {};
    auto events = eventsOf(pending(limit));
    sortByTime(events);
    const size_t newest = static_cast<size_t>(limit);
    if (events.size() <= newest) return events;
    const size_t firstNewest = events.size() - newest;
    std::vector<UserDictDeltaEvent> result;
    for (size_t i = 0; i < firstNewest; ++i)
        if (events[i].kind == UserDictDeltaEvent::Kind::delete_) result.push_back(events[i]);
    result.insert(result.end(), events.begin() + static_cast<std::ptrdiff_t>(firstNewest), events.end());
    return result;
}

bool DeltaLog::hasPendingFiles() const {
    if (platform::fileExists(fileURL_)) return true;
    try {
        for (const auto& name : entries(queueDirectory(), true))
            if (endsWith(name, ".json")) return true;
    } catch (const DeltaLogError&) {}
    return false;
}

}  // namespace pinloom

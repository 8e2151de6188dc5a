#include "PinloomCore/personal/DeltaLog.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/JsonLimits.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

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

bool isQueueFileName(const std::string& name) { return name.size() > 5 && endsWith(name, ".json"); }

// The names in a directory, or nothing when it does not exist. `includeHidden` also keeps names that
// start with a full stop.
std::vector<std::string> entries(const std::string& directory, bool includeHidden = false) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) return {};
        throw DeltaLogError(DeltaLogError::Case::fileSystem, "cannot list " + directory, errno);
    }
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!includeHidden && name.front() == '.') continue;
        names.push_back(std::move(name));
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0) throw DeltaLogError(DeltaLogError::Case::fileSystem, "cannot list " + directory, error);
    return names;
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

void writeQueueFile(const std::string& directory, const std::string& name, const std::string& text) {
    try {
        platform::ensureDirectory(directory);
        platform::AtomicWriteOptions options;
        options.hiddenTemporary = true;  // a reader listing the folder must never pick up a half-written file
        platform::writeFileAtomically(joined(directory, name), std::string_view(text), options);
    } catch (const PlatformError& e) {
        throw DeltaLogError(DeltaLogError::Case::fileSystem, e.what(), e.errorNumber());
    }
}

// The bytes of a file; nullopt when it vanished since the listing.
std::optional<std::string> readIfPresent(const std::string& path, int* error) {
    try {
        return platform::readFileText(path);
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

void sortByTime(std::vector<UserDictDeltaEvent>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const UserDictDeltaEvent& a, const UserDictDeltaEvent& b) { return a.timestamp < b.timestamp; });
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

void DeltaLog::append(const UserDictDeltaEvent& event) const {
    std::string text = encoded(nlohmann::json(event));
    bool isDeletion = event.kind == UserDictDeltaEvent::Kind::delete_;
    writeQueueFile(queueDirectory(), newFileName(isDeletion ? ".delete.json" : ".json"), text);
}

void DeltaLog::appendCorrection(const std::vector<UserDictDeltaEvent>& events) const {
    if (events.empty()) return;
    std::string text = encoded(nlohmann::json(events));
    writeQueueFile(queueDirectory(), newFileName(".correction.json"), text);
}

std::vector<DeltaLog::Batch> DeltaLog::pending() const { return pending(std::nullopt); }

std::vector<DeltaLog::Batch> DeltaLog::pending(std::optional<int64_t> limit) const {
    const std::string queue = queueDirectory();
    std::vector<std::string> names;
    for (auto& name : entries(queue))
        if (isQueueFileName(name)) names.push_back(std::move(name));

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
        auto text = readIfPresent(path, &error);
        std::optional<std::vector<UserDictDeltaEvent>> events;
        if (text) {
            events = decodeQueueFile(name, *text);
        } else if (error == ENOENT) {
            // Gone since the listing, or something we never write there (a folder, a FIFO, a link
            // to a device), which is set aside like any other undecodable entry.
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
        } else if (error != EISDIR) {
            throw DeltaLogError(DeltaLogError::Case::fileSystem, "cannot read " + path, error);
        }
        if (!events) {
            // Keep it for a person to look at, out of the way of every later listing.
            const std::string aside = quarantineDirectory();
            const std::string target = joined(aside, nameOf(fileURL_) + "-" + name);
            try {
                platform::ensureDirectory(aside);
                if (::rename(path.c_str(), target.c_str()) != 0 && errno != ENOENT)
                    throw PlatformError("cannot move " + path + " to " + target, errno);
                logger().warning("undecodable change moved to " + target);
            } catch (const PlatformError& e) {
                logger().error(std::string("undecodable change left in place: ") + e.what());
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
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        std::string text;
        try {
            text = platform::readFileText(path);
        } catch (const PlatformError& e) {
            throw DeltaLogError(DeltaLogError::Case::fileSystem, e.what(), e.errorNumber());
        }
        Batch batch{nameOf(path), {}, path};
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) {
                try {
                    batch.events.push_back(
                        platform::parseJson(std::string_view(text).substr(start, end - start)).get<UserDictDeltaEvent>());
                } catch (const nlohmann::json::exception&) {
                    // a damaged line is skipped; the lines around it still count
                }
            }
            start = end + 1;
        }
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

void DeltaLog::acknowledge(const std::vector<Batch>& batches) const noexcept {
    for (const auto& batch : batches) ::unlink(batch.url.c_str());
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
    struct stat st {};
    if (::stat(fileURL_.c_str(), &st) == 0) return true;
    try {
        for (const auto& name : entries(queueDirectory(), true))
            if (endsWith(name, ".json")) return true;
    } catch (const DeltaLogError&) {
    }
    return false;
}

}  // namespace pinloom

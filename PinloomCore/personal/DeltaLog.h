// One change queue of the personal dictionary. Input sessions of several processes append changes
// without sharing a lock: each change is its own uniquely named JSON file (microseconds since 1970,
// "-", a random UUID, ".json", ".delete.json" or ".correction.json") in a folder beside the log file,
// written through a hidden temporary file so readers only ever see whole files. The sync cycle lists
// the pending batches, applies them and acknowledges them, which removes exactly their files; a file
// that cannot be removed is named in a record beside the log file, which later listings skip, so a
// batch is never applied twice. The log file itself and rotated logs of the older one-line-per-event
// layout are read, never written.
// A queue file that cannot be decoded, is larger than any change we write or is no regular file is
// moved into the "quarantine" folder beside the log file; one that cannot be read right now stays in
// place for a later listing. Either way it is logged and never blocks a listing; nothing readable
// is lost.
// No state in memory: any thread, any process.
#pragma once

#include "PinloomCore/personal/UserDictDeltaEvent.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pinloom {

class DeltaLogError : public std::runtime_error {
public:
    enum class Case {
        encoding,  // an event could not be written as JSON (text that is not UTF-8), or is too large
        // for a queue file (EFBIG)
        fileSystem,  // a folder or file could not be created, listed, read or written
    };
    DeltaLogError(Case kind, const std::string& message, int errorNumber = 0)
        : std::runtime_error(message), kind_(kind), errorNumber_(errorNumber) {}
    Case kind() const { return kind_; }
    int errorNumber() const { return errorNumber_; }

private:
    Case kind_;
    int errorNumber_;
};

class DeltaLog final {
public:
    struct Batch {
        std::string id;  // the file's name; unique in the queue and stable across listings
        std::vector<UserDictDeltaEvent> events;  // in file order
        std::string url;
        bool operator==(const Batch&) const = default;
    };

    // Only stores the location; nothing is created until the first append.
    explicit DeltaLog(std::string fileURL);

    const std::string& fileURL() const { return fileURL_; }
    // "<log file>.queue": one file per append.
    std::string queueDirectory() const;
    // "quarantine" in the log file's folder: queue files that could not be decoded.
    std::string quarantineDirectory() const;
    // "<log file>.acknowledged": names of acknowledged files that could not be removed, one a line.
    std::string acknowledgedFileURL() const;

    // Writes one event file, creating the folders (the log file's one private). Throws DeltaLogError;
    // an event or correction whose file would pass 1 MiB is refused (encoding, EFBIG).
    void append(const UserDictDeltaEvent& event) const;
    // Writes one file holding all events in order; an empty list writes and creates nothing.
    void appendCorrection(const std::vector<UserDictDeltaEvent>& events) const;

    // Every pending batch: queue files in listing order, then the legacy logs; acknowledged files that
    // are still there are left out. Files that cannot be read are left out and logged.
    std::vector<Batch> pending() const;
    // With a limit n: the newest n queue files by name, preceded by every older deletion file, all
    // in name order; then the legacy logs. A negative limit counts as 0. Throws DeltaLogError only
    // when a folder cannot be listed.
    std::vector<Batch> pending(std::optional<int64_t> limit) const;

    // The events of every pending batch, sorted by time (stable).
    std::vector<UserDictDeltaEvent> readAll() const;
    // pending(), then acknowledge() of all of it; the events sorted by time.
    std::vector<UserDictDeltaEvent> drain() const;
    // Removes each batch's file and tries again the files recorded as acknowledged before. A file
    // that cannot be removed is logged and recorded, so no listing gives it again. Returns how many
    // batches will be listed again all the same (neither removed nor recorded). Never throws.
    size_t acknowledge(const std::vector<Batch>& batches) const noexcept;

    // The recent events to fill a session's overlay: the newest `limit` events, preceded by every
    // older deletion, in time order. A limit of 0 or less gives nothing without touching the disk.
    std::vector<UserDictDeltaEvent> recentEvents(int64_t limit) const;

    // Whether the log file exists or the queue folder holds a ".json" name (hidden ones included);
    // false when neither, or when the folder cannot be listed.
    bool hasPendingFiles() const;

private:
    std::string fileURL_;
};

}  // namespace pinloom

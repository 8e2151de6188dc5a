// The hand-over of learning events between processes: the history store and the history page
// append review events, the learning store drains them under its lock, and the recognition
// vocabulary and the correction applier peek. One JSON file per event, so any number of processes
// can append without a lock: each name carries a fresh UUID and each file appears whole.
#pragma once
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/feedback/VoiceLearningRecords.h"
#include "platform/Uuid.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

class VoiceLearningQueue {
public:
    static constexpr std::string_view didAppendNotification = "mereloft.pinloom.darwin.voiceLearningDidAppend";
    static constexpr std::string_view directoryName = "voice_learning.queue";

    // One listed event file. `event` is absent when the file was read but did not decode; `fileID`
    // is the UUID of its name, which stays the same however often the file is read.
    struct Entry {
        std::string fileName;
        platform::Uuid fileID;
        std::optional<VoiceLearningEvent> event;
    };

    explicit VoiceLearningQueue(const SharedStorageLocations& locations);
    explicit VoiceLearningQueue(std::string directoryURL);

    const std::string& directoryURL() const { return directoryURL_; }

    // Writes one event file ("<20-digit µs>-<UUID>.json"); utterance events are not queued. Every
    // failure is silent and loses only this event; an event whose time is not finite or does not
    // fit the name is refused. Never throws.
    void append(const VoiceLearningEvent& event, bool postNotification) const;

    // The decodable events in queue order; with `removing`, the decodable files are deleted and the
    // others set aside, while a file that could not be read at all stays for the next reader.
    std::vector<VoiceLearningEvent> read(bool removing) const;
    std::vector<VoiceLearningEvent> drain() const { return read(true); }

    // The files that could be read, in queue order, removing nothing: a consumer applies them first
    // and then removes exactly these names, so a crash in between loses nothing.
    std::vector<Entry> entries() const;
    // Deletes the named event files; a missing one counts as deleted. Never throws.
    void remove(const std::vector<std::string>& fileNames) const;
    // Moves the named files, which did not decode (or are too large to be an event), into
    // quarantineURL(), out of the way of every later listing but kept for a person to
    // look at; logged. Never throws.
    void setAside(const std::vector<std::string>& fileNames) const;
    // "voice_learning.quarantine" beside the queue folder.
    std::string quarantineURL() const;

    // Deletes the queue folder with its contents; the next append creates it again. Never throws.
    void clear() const;

    // The file name an event gets, or none when its time is not finite or too large.
    static std::optional<std::string> fileName(double timestamp, const platform::Uuid& id);

private:
    std::string directoryURL_;
};

}  // namespace pinloom

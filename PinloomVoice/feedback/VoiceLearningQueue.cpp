/*
 * Stores each learning event as a JSON file of its own in a queue folder, under a name that sorts
 * by event time. append writes a file, entries lists and decodes what is there, and read builds on
 * entries, then hands decoded names to remove and the rest to setAside. The object holds nothing
 * but the folder path, so the folder is the shared state and no lock is taken here. With removing
 * set, read deletes the files before its caller sees the events; a consumer that must survive a
 * crash in between uses entries and remove itself.
 */
#include "PinloomVoice/feedback/VoiceLearningQueue.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "PinloomCore/storage/DarwinNotification.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryListing.h"
#include "platform/FileAccess.h"
#include "platform/JsonLimits.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include <cerrno>

namespace pinloom {

namespace {

// An event file is a few hundred bytes; anything far larger is not ours.
constexpr size_t kMaxEventFileBytes = 1 << 20;

// "<digits>-<UUID>.json": the UUID of a queue file name, or none for a name of another shape.
std::optional<platform::Uuid> idOfFileName(const std::string& name) {
    // The first dash ends the digits, and the later ones belong to the UUID. The digits themselves
    // are not checked, so any text before that dash is accepted.
    const size_t dash = name.find('-');
    // The 5 is the length of ".json". Without this test a short name would make the unsigned
    // length below wrap round.
    if (dash == std::string::npos || name.size() < dash + 1 + 5) return std::nullopt;
    return platform::Uuid::parse(std::string_view(name).substr(dash + 1, name.size() - dash - 1 - 5));
}

}  // namespace

VoiceLearningQueue::VoiceLearningQueue(const SharedStorageLocations& locations)
    : directoryURL_(locations.baseDirectory() + "/" + std::string(directoryName)) {}

VoiceLearningQueue::VoiceLearningQueue(std::string directoryURL) : directoryURL_(std::move(directoryURL)) {}

std::optional<std::string> VoiceLearningQueue::fileName(double timestamp, const platform::Uuid& id) {
    if (!std::isfinite(timestamp)) return std::nullopt;
    // A negative time becomes 0, because converting a negative double to an unsigned integer is
    // undefined. Such events share the same digits and are ordered by UUID alone.
    const double micros = std::max(0.0, timestamp) * 1'000'000.0;
    // 2^64 as a double; anything at or past it does not fit the twenty digits' unsigned count.
    if (!(micros < 18446744073709551616.0)) return std::nullopt;
    // Padding to twenty digits, the width of the largest uint64_t, makes byte order equal numeric
    // order, which the sort in entries relies on. A time of 1.5 gives "00000000000001500000".
    char digits[32];
    std::snprintf(digits, sizeof digits, "%020" PRIu64, static_cast<uint64_t>(micros));
    return std::string(digits) + "-" + id.string() + ".json";
}

void VoiceLearningQueue::append(const VoiceLearningEvent& event, bool postNotification) const {
    if (std::holds_alternative<VoiceLearningEvent::Utterance>(event.value)) return;
    const auto name = fileName(event.timestamp(), platform::Uuid::random());
    if (!name) return;
    std::string text;
    try {
        // Throws for a time that is not finite and for text that is not valid UTF-8, so a bad
        // event is dropped before the folder is touched.
        text = nlohmann::ordered_json(event).dump();
    } catch (const std::exception&) {
        return;
    }
    try {
        platform::ensurePrivateDirectory(directoryURL_);
        platform::AtomicWriteOptions options;
        options.hiddenTemporary = true;  // a reader listing the folder never sees a half-written event
        platform::writeFileAtomically(directoryURL_ + "/" + *name, text, options);
    } catch (const std::exception&) {
        return;
    }
    // Posted only once the write has returned, so a listener that reads at once finds the event.
    if (postNotification) DarwinNotificationBridge::post(didAppendNotification);
}

std::vector<VoiceLearningQueue::Entry> VoiceLearningQueue::entries() const {
    std::vector<std::string> names;
    try {
        // A listing that throws counts as an empty queue.
        names = platform::listDirectory(directoryURL_, false);
    } catch (const std::exception&) {
        return {};
    }
    std::erase_if(names, [](const std::string& name) {
        return name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0 || name == ".json";
    });
    std::sort(names.begin(), names.end());
    std::vector<Entry> result;
    for (const auto& name : names) {
        std::vector<uint8_t> bytes;
        try {
            bytes = platform::readFileBytes(directoryURL_ + "/" + name, kMaxEventFileBytes);
        } catch (const platform::PlatformError& error) {
            // Too large to be an event: as good as undecodable. Any other failure (a file deleted by
            // a concurrent drain, too many open files) leaves the file for a later reader.
            if (error.errorNumber() != EFBIG) continue;
        } catch (const std::exception&) {
            continue;
        }
        // A .json file whose name has no readable UUID is still listed, with a default-constructed
        // id.
        Entry entry{name, idOfFileName(name).value_or(platform::Uuid{}), std::nullopt};
        // Both an empty file and one refused with EFBIG arrive here without bytes. They stay in
        // the result without an event, so that read can set them aside.
        if (!bytes.empty()) {
            if (auto parsed = platform::parseJsonWithinDepthLimit(bytes)) {
                try {
                    entry.event = parsed->get<VoiceLearningEvent>();
                } catch (const std::exception&) {}
            }
        }
        result.push_back(std::move(entry));
    }
    return result;
}

void VoiceLearningQueue::remove(const std::vector<std::string>& fileNames) const {
    for (const auto& name : fileNames) platform::removeFile(directoryURL_ + "/" + name);
}

std::string VoiceLearningQueue::quarantineURL() const {
    const size_t slash = directoryURL_.rfind('/');
    // "/data/voice_learning.queue" has the parent "/data"; a bare folder name without a slash has
    // ".".
    const std::string parent = slash == std::string::npos ? "." : directoryURL_.substr(0, slash);
    return parent + "/voice_learning.quarantine";
}

void VoiceLearningQueue::setAside(const std::vector<std::string>& fileNames) const {
    static const platform::Logger logger("voice-learning");
    if (fileNames.empty()) return;
    const std::string aside = quarantineURL();
    try {
        platform::ensurePrivateDirectory(aside);
    } catch (const std::exception& error) {
        logger.error(std::string("undecodable learning events left in place: ") + error.what());
        return;
    }
    for (const auto& name : fileNames) {
        const std::string from = directoryURL_ + "/" + name;
        // ENOENT means the file has already gone, for example to another reader, and is not
        // logged. One failed move does not stop the others.
        const int error = platform::renameFile(from, aside + "/" + name);
        if (error == 0) logger.warning("learning event file did not decode, moved to " + aside + "/" + name);
        else if (error != ENOENT) logger.error("learning event file did not decode, left in place: " + from);
    }
}

std::vector<VoiceLearningEvent> VoiceLearningQueue::read(bool removing) const {
    const auto listed = entries();
    std::vector<VoiceLearningEvent> events;
    std::vector<std::string> names, undecodable;
    for (const auto& entry : listed) {
        if (entry.event) {
            events.push_back(*entry.event);
            names.push_back(entry.fileName);
        } else {
            undecodable.push_back(entry.fileName);
        }
    }
    if (removing) {
        remove(names);
        setAside(undecodable);
    }
    return events;
}

void VoiceLearningQueue::clear() const {
    std::error_code ignored;
    // The quarantine folder lies beside this one, so files set aside survive a clear.
    std::filesystem::remove_all(directoryURL_, ignored);
}

}  // namespace pinloom

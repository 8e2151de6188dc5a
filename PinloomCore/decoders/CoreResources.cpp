/*
 * Keeps one process-wide resource directory with a generation number, both guarded by one mutex,
 * and maps files from that directory on request.
 */
#include "PinloomCore/decoders/CoreResources.h"

#include "platform/PlatformError.h"

#include <mutex>

namespace pinloom::CoreResources {

namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::string& storedDirectory() {
    static std::string d;
    return d;
}
uint64_t& storedGeneration() {
    static uint64_t g = 1;
    return g;
}

}  // namespace

void setDirectory(std::string directory) {
    std::lock_guard guard(lock());
    storedDirectory() = std::move(directory);
    // Raised on every call, even when the directory is unchanged.
    ++storedGeneration();
}

std::string directory() {
    std::lock_guard guard(lock());
    return storedDirectory();
}

uint64_t generation() {
    std::lock_guard guard(lock());
    return storedGeneration();
}

std::shared_ptr<const platform::MappedFile> open(std::string_view name) {
    // Works on a copy, so the mutex is not held while the file is being mapped.
    std::string folder = directory();
    if (folder.empty()) return nullptr;
    try {
        return platform::MappedFile::open(folder + "/" + std::string(name), platform::MappedFile::Mode::map);
    } catch (const platform::PlatformError&) {
        // A platform error gives null, just as an unset directory does.
        return nullptr;
    }
}

}  // namespace pinloom::CoreResources

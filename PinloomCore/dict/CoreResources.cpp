#include "PinloomCore/dict/CoreResources.h"

#include "platform/PlatformError.h"

#include <atomic>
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
// Read on every look-up, so it is an atomic rather than behind the lock; it is bumped only after the
// new folder is stored, and a reader that sees the bump finds the folder under the lock.
std::atomic<uint64_t>& storedGeneration() {
    static std::atomic<uint64_t> g{1};
    return g;
}

}  // namespace

void setDirectory(std::string directory) {
    std::lock_guard guard(lock());
    storedDirectory() = std::move(directory);
    storedGeneration().fetch_add(1, std::memory_order_release);
}

std::string directory() {
    std::lock_guard guard(lock());
    return storedDirectory();
}

uint64_t generation() { return storedGeneration().load(std::memory_order_acquire); }

std::shared_ptr<const platform::MappedFile> open(std::string_view name) {
    std::string folder = directory();
    if (folder.empty()) return nullptr;
    try {
        return platform::MappedFile::open(folder + "/" + std::string(name), platform::MappedFile::Mode::map);
    } catch (const platform::PlatformError&) {
        return nullptr;
    }
}

}  // namespace pinloom::CoreResources

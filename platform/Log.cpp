/*
 * Writes a line to standard error when its level reaches the threshold from the environment; one
 * mutex, shared by all loggers, keeps lines from different threads apart.
 */
#include "platform/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pinloom::platform {

namespace {

int thresholdFromEnvironment() {
    const char* setting = std::getenv("PINLOOM_LOG");
    if (!setting) return static_cast<int>(LogLevel::warning);
    if (std::strcmp(setting, "debug") == 0) return static_cast<int>(LogLevel::debug);
    if (std::strcmp(setting, "info") == 0) return static_cast<int>(LogLevel::info);
    if (std::strcmp(setting, "error") == 0) return static_cast<int>(LogLevel::error);
    // Higher than LogLevel::error, so write drops error lines too.
    if (std::strcmp(setting, "off") == 0) return 100;
    return static_cast<int>(LogLevel::warning);
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::warning: return "warning";
        case LogLevel::error: return "error";
    }
    return "?";
}

std::mutex gLogMutex;

}  // namespace

void Logger::write(LogLevel level, std::string_view message) const {
    // Read at the first write and kept; changing PINLOOM_LOG later in the process has no effect.
    static const int threshold = thresholdFromEnvironment();
    if (static_cast<int>(level) < threshold) return;
    std::lock_guard lock(gLogMutex);
    // The length is passed because a string_view need not end in a zero byte.
    std::fprintf(stderr, "pinloom[%s] %s: %.*s\n", category_.c_str(), levelName(level),
                 static_cast<int>(message.size()), message.data());
}

}  // namespace pinloom::platform

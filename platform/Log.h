// Logging with one category per component ("engine", "input-service", ...) to standard error.
// Messages are plain text; callers never pass secrets. PINLOOM_LOG=debug shows debug lines,
// PINLOOM_LOG=off silences everything.
#pragma once

#include <string>
#include <string_view>

namespace pinloom::platform {

enum class LogLevel { debug, info, warning, error };

class Logger {
public:
    explicit Logger(std::string category) : category_(std::move(category)) {}
    void debug(std::string_view message) const { write(LogLevel::debug, message); }
    void info(std::string_view message) const { write(LogLevel::info, message); }
    void warning(std::string_view message) const { write(LogLevel::warning, message); }
    void error(std::string_view message) const { write(LogLevel::error, message); }
    void write(LogLevel level, std::string_view message) const;
    const std::string& category() const { return category_; }

private:
    std::string category_;
};

}  // namespace pinloom::platform

// The one error type of the engine protocol, with the description a user may see.
#pragma once

#include <exception>
#include <string>

namespace pinloom {

class EngineChannelError : public std::exception {
public:
    enum class Case { rejected, invalidMessage, disconnected, timedOut };

    static EngineChannelError rejected(std::string text) { return EngineChannelError(Case::rejected, std::move(text)); }
    static EngineChannelError invalidMessage() {
        return EngineChannelError(Case::invalidMessage, "输入引擎返回了无效数据。");
    }
    static EngineChannelError disconnected() { return EngineChannelError(Case::disconnected, "输入引擎连接已断开。"); }
    static EngineChannelError timedOut() { return EngineChannelError(Case::timedOut, "输入引擎响应超时。"); }

    Case errorCase() const noexcept { return case_; }
    // The localized description; for `rejected` exactly the carried text.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const EngineChannelError& other) const {
        return case_ == other.case_ && description_ == other.description_;
    }

private:
    EngineChannelError(Case c, std::string description) : case_(c), description_(std::move(description)) {}
    Case case_;
    std::string description_;
};

}  // namespace pinloom

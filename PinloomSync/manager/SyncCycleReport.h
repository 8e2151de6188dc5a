// What one sync cycle did: the change events it drained, the records it moved to and from the cloud,
// the figures of the personal dictionary files as last built, whether it announced new files, and a
// notice for the user about the cloud. The runtime keeps the last one for display.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pinloom::sync {

struct SyncCycleReport {
    int64_t drainedDeltaCount = 0;
    int64_t pushedWordCount = 0;
    int64_t pulledWordCount = 0;
    int64_t pushedVoiceCount = 0;
    int64_t pulledVoiceCount = 0;
    int64_t totalActiveUserWords = 0;
    int64_t compiledUserWordCount = 0;
    int64_t compiledUserDictBytes = 0;
    int64_t compiledUserBigramCount = 0;
    int64_t compiledUserBigramBytes = 0;
    bool postedDarwinNotification = false;
    std::vector<std::string> activeChannels;  // {"CloudKit"} when the cloud pass ran to its end
    std::optional<std::string> cloudNotice;
    bool operator==(const SyncCycleReport&) const = default;
};

inline constexpr const char* cloudChannel = "CloudKit";
inline constexpr const char* connectionNoticePrefix = "云端同步异常 · ";
// No cloud server is configured on this machine: sync is not set up, which is no fault.
inline constexpr const char* notSetUpNotice = "云端同步未设置";
inline constexpr const char* legacyNoticePrefix = "旧版云端词库暂未导入 · ";

// A cloud step failed while the word-sync switch was on; `underlying` is what the step threw.
class CloudConnectionFailure : public std::runtime_error {
public:
    explicit CloudConnectionFailure(std::exception_ptr underlying);
    const std::exception_ptr& underlying() const { return underlying_; }
    // The text the user reads for the underlying failure.
    std::string underlyingDescription() const;

private:
    std::exception_ptr underlying_;
};

// The text a person reads for a failure: the cloud store's own texts for its cases, else what().
std::string localizedDescription(const std::exception_ptr& error);

}  // namespace pinloom::sync

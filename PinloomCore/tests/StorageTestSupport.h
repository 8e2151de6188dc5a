// Test helpers for settings and notices: private user folders per test and a waiter for one notice.
#pragma once

#include "PinloomCore/storage/DarwinNotification.h"
#include "platform/tests/TestSupport.h"

#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>

namespace pinloom::testing {

// Gives each test empty settings and data folders; notices use the process's runtime folder.
struct PrivateUserFolders : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        processRuntimeDirectory();
        ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    }
};

// Counts the notices of one name.
class NoticeCounter {
public:
    explicit NoticeCounter(std::string name)
        : token_(std::move(name), [this] {
              std::lock_guard lock(mutex_);
              ++count_;
              changed_.notify_all();
          }) {}
    bool waitFor(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    DarwinNotificationToken& token() { return token_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    DarwinNotificationToken token_;
};

}  // namespace pinloom::testing

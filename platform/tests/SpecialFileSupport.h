// A watchdog for tests that put a FIFO or a device where a reader expects a file: the reader runs on
// its own thread and the test fails, rather than hangs, when it does not come back in time.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pinloom::testing {

inline constexpr auto kSpecialFilePatience = std::chrono::seconds(10);

// Runs `check` on its own thread and gives its answer (what it throws is rethrown), or fails the test
// when it does not finish in time. A reader stuck opening the FIFO at `special` is let go by opening
// the other end, so the test goes on; a reader stuck for good (reading a device without end) ends the
// test program instead of hanging it.
inline bool answerWithin(const std::function<bool()>& check, const std::filesystem::path& special) {
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = result->get_future();
    std::thread([check, result] {
        try {
            result->set_value(check());
        } catch (...) {
            result->set_exception(std::current_exception());
        }
    }).detach();
    if (answer.wait_for(kSpecialFilePatience) == std::future_status::ready) return answer.get();
    ADD_FAILURE() << "still reading " << special << " after " << kSpecialFilePatience.count() << " s";
    const int other = ::open(special.c_str(), O_RDWR | O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (other >= 0) ::close(other);
    if (answer.wait_for(kSpecialFilePatience) != std::future_status::ready) {
        std::fprintf(stderr, "reader of %s never returned\n", special.c_str());
        std::_Exit(1);
    }
    return false;
}

// Puts a FIFO, then a link to /dev/zero, at `path` and expects `behavesAsMissing` to answer true
// promptly for each (what it throws is a failure); the path is free again afterwards.
inline void expectSpecialFilesReadAsMissing(const std::filesystem::path& path,
                                            const std::function<bool()>& behavesAsMissing) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(path.string() + (fifo ? " as a FIFO" : " as a link to /dev/zero"));
        if (fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/zero", path);
        }
        try {
            EXPECT_TRUE(answerWithin(behavesAsMissing, path));
        } catch (const std::exception& error) {
            ADD_FAILURE() << "threw: " << error.what();
        }
        std::filesystem::remove(path);
    }
}

}  // namespace pinloom::testing

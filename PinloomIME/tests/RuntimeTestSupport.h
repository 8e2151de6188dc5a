// What the tests that make a runtime share: the environment most of them start from, and the wait
// that keeps a test's fakes and folders until every runtime it made is gone.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/controller/CandidatePanel.h"
#include "PinloomIME/controller/ToastHUD.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "platform/MainLoop.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pinloom::testing {

// A runtime on `loop` over `shared`, with a recording candidate panel and toasts and deaf to notices
// from other processes; the rest as the runtime's defaults have it.
inline RuntimeEnvironment quietRuntimeEnvironment(platform::MainLoop& loop, SharedStorageLocations shared,
                                                  MacEngineVersion hostRelease = {"1.0.0", 1}) {
    RuntimeEnvironment env;
    env.makeCandidatePanel = [] { return std::make_unique<RecordingCandidatePanel>(); };
    env.makeToastHUD = [](CandidatePanel&) { return std::make_unique<RecordingToastHUD>(); };
    env.mainLoop = &loop;
    env.sharedLocations = std::move(shared);
    env.hostRelease = std::move(hostRelease);
    env.observe = [](const std::string&, std::function<void()>) { return std::shared_ptr<void>(); };
    return env;
}

// The runtimes one test made. A runtime's own threads (its queues, the one preparing its ready
// session) hold it while they work, so once the test has let go the last owner may be one of them,
// still writing into the test's folders and calling its fakes. `waitUntilGone` waits, at most
// kPatience, until every runtime made here is gone, and fails the test when one outlives that; the
// destructor waits too, so a fixture whose runtimes are the tests' own locals holds this as its last
// member (destroyed first), and one that keeps a runtime calls it once it has let go.
class MadeRuntimes {
public:
    MadeRuntimes() = default;
    MadeRuntimes(const MadeRuntimes&) = delete;
    MadeRuntimes& operator=(const MadeRuntimes&) = delete;
    ~MadeRuntimes() { waitUntilGone(); }

    std::shared_ptr<PinloomIMKitRuntime> make(RuntimeEnvironment environment) {
        auto runtime = PinloomIMKitRuntime::make(std::move(environment));
        made_.push_back(runtime);
        return runtime;
    }

    void waitUntilGone() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (const auto& runtime : made_)
            while (!runtime.expired()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << "a runtime was still alive " << kPatience.count()
                                  << " ms after its test let go of it";
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        made_.clear();
    }

private:
    std::vector<std::weak_ptr<PinloomIMKitRuntime>> made_;
};

}  // namespace pinloom::testing

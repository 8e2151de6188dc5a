// The terminal simulator's field and controller on a worker session of the built engine program, driven
// in process so a test can stop the engine at an exact key.
#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/sources/DateTimeFormatUsage.h"
#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/session/WorkerInputSession.h"
#include "PinloomIME/sim/Simulator.h"
#include "PinloomIME/tests/FakeEngineSupport.h"
#include "engine-program/server/EngineServer.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace pinloom;

namespace {

const std::filesystem::path resources = std::filesystem::path(PINLOOM_BINARY_DIR) / "resources";
const std::filesystem::path builtBundle = std::filesystem::path(PINLOOM_BINARY_DIR) / "PinloomEngine.app";

bool haveDictionaries() { return std::filesystem::exists(resources / DictionaryBundle::mainDATFilename); }

// The engine is judged by what it answers, not how fast: the sanitizer build or a loaded machine
// must not turn a slow answer into a switch to the in-process session.
const EngineDeadlines kPatientDeadlines{5, 5, 10, 2};

// Waits up to the tests' patience for `done`; its last answer.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + pinloom::testing::kPatience;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

// pinloom-sim's set-up in process: a worker on the built engine package, one worker session whose
// fallback sessions read the same dictionaries, and the simulator's field on a controller holding it.
struct EngineHost {
    pinloom::testing::TempDir dir;
    SharedStorageLocations locations{(std::filesystem::create_directories(dir.path / "shared"), dir.at("shared"))};
    std::shared_ptr<EngineWorker> worker;
    WorkerInputSession* session = nullptr;  // owned by the controller
    std::unique_ptr<MacInputSession> opened;
    std::shared_ptr<SimulatedControllerEnvironment> services = std::make_shared<SimulatedControllerEnvironment>();
    imk::Server server;
    std::unique_ptr<sim::Simulator> simulator;

    EngineHost()
        : server(
              "PinloomIME_1_Connection", "mereloft.pinloom",
              [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                  return std::make_unique<PinloomInputController>(owner, client, services, std::move(opened));
              },
              dir.at("locks")) {
        const auto info = readEngineInfo((builtBundle / "Contents/Info.plist").string());
        if (!info) return;
        CoreResources::setDirectory((builtBundle / "Contents/Resources").string());  // as the engine does
        worker = std::make_shared<EngineWorker>(MacEnginePackage{builtBundle.string(), {info->version, info->build}},
                                                locations, EngineWorker::DisconnectHandler{}, kPatientDeadlines);
        auto bundle = DictionaryBundle::open((builtBundle / "Contents/Resources").string(), locations.userDictURL(),
                                             locations.userBigramURL(), false);
        auto fallback = [bundle, locations = locations](bool abbreviations) {
            return std::make_unique<InputSession>(
                bundle, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(),
                std::make_shared<DeltaLog>(locations.deltaLogURL()),
                std::make_shared<DeltaLog>(locations.bigramDeltaLogURL()),
                UserDictOverlay(EngineServer::overlayCapacity), abbreviations,
                std::make_shared<DateTimeFormatUsageStore>(locations.dateTimeFormatUsageURL()));
        };
        auto remote = std::make_unique<WorkerInputSession>(worker, locations.userDictURL(), fallback, false);
        if (!remote->open()) return;
        session = remote.get();
        opened = std::move(remote);
        simulator = std::make_unique<sim::Simulator>(server, *services);
    }

    void type(std::string_view script) {
        std::vector<std::string> problems;
        for (const auto& token : sim::parseKeyLine(script, problems)) simulator->press(token, 10.0);
        EXPECT_TRUE(problems.empty());
    }
};

}  // namespace

TEST(SimulatorOnTheEngineProgram, aSentenceTypedWhileTheEngineIsKilledEndsAsTyped) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    EngineHost host;
    ASSERT_TRUE(host.simulator) << "the engine program did not open a session";
    ASSERT_EQ(host.simulator->controller()->session(), host.session);
    const pid_t engine = host.worker->processIdentifier();
    ASSERT_GT(engine, 0);

    // The first half goes through the engine: the marked text is the engine's frame.
    host.type("wouiv");
    EXPECT_FALSE(host.session->hasSwitched());
    EXPECT_TRUE(host.worker->connected());
    EXPECT_EQ(host.session->pending().size(), 5u) << "every key was an action of the engine";
    EXPECT_EQ(host.session->frame().snapshot.composingText, "wo'ui[v]");
    EXPECT_EQ(host.simulator->drawDocument(), "⟦wo'ui[v]⟧|");
    ASSERT_FALSE(isZombieOrGone(engine));

    ::kill(engine, SIGKILL);
    ASSERT_TRUE(eventually([&] { return isZombieOrGone(engine); })) << "the engine outlived SIGKILL";

    // The next key finds the engine gone: the composition is replayed in process and the key lands there.
    host.type("s");
    EXPECT_TRUE(host.session->hasSwitched());
    EXPECT_FALSE(host.worker->connected());
    EXPECT_EQ(host.simulator->drawDocument(), "⟦wo'ui'vs⟧|");
    host.type("gorf");
    EXPECT_EQ(host.simulator->drawDocument(), "⟦wo'ui'vs'go'rf⟧|");
    EXPECT_EQ(host.simulator->controller()->session(), host.session) << "the controller kept its session";

    host.type(" ");
    EXPECT_EQ(host.simulator->field().text(), "我是中国人");
    EXPECT_EQ(host.simulator->drawDocument(), "我是中国人|");
    // What is left of the engine is reaped by the worker.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(engine)); }));
}

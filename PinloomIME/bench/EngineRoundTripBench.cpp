// The cost of running sessions in the engine program: one tap through the engine (request, refresh
// in the engine, reply) against the same tap in process, writing and reading a tap's reply alone,
// the engine's resident memory with the built dictionaries, with one session and per extra session,
// and a process's first switch to an in-process session. Needs the engine bundle of the build tree
// and its dictionaries.
//   pinloom-engine-bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomIME/session/ReadyFallback.h"
#include "PinloomIME/session/WorkerInputSession.h"
#include "engine-program/protocol/InputSessionEngine.h"
#include "engine-program/server/EngineServer.h"

using namespace pinloom;

namespace {

// Both sides of the comparison come from this one bundle: the worker starts its engine program,
// and the in-process sessions open the dictionaries in its Contents/Resources.
const std::filesystem::path bundlePath = std::filesystem::path(PINLOOM_BINARY_DIR) / "PinloomEngine.app";
const std::string keys = "uivsgonihkma";  // six syllables typed over and over

// State shared by the benchmarks that call engine(): one worker, one opened dictionary bundle and
// a scratch directory named after the process id, so that concurrent runs don't collide. `shared`
// has to stay declared before `locations`, which is initialised from it.
struct Engine {
    std::filesystem::path shared;
    SharedStorageLocations locations;
    std::shared_ptr<EngineWorker> worker;
    std::shared_ptr<const DictionaryBundle> bundle;

    Engine()
        : shared(std::filesystem::temp_directory_path() / ("pinloom-bench-" + std::to_string(getpid()))),
          locations(shared.string()) {
        std::filesystem::create_directories(shared);
        CoreResources::setDirectory((bundlePath / "Contents/Resources").string());  // as the engine does
        const auto info = readEngineInfo((bundlePath / "Contents/Info.plist").string());
        worker = std::make_shared<EngineWorker>(MacEnginePackage{bundlePath.string(), {info->version, info->build}},
                                                locations);
        // Opened without the two user files that BM_FirstSwitch passes here, and opened once, so
        // the cost of loading dictionaries stays out of the tap times.
        bundle =
            DictionaryBundle::open((bundlePath / "Contents/Resources").string(), std::nullopt, std::nullopt, false);
    }
    ~Engine() { std::filesystem::remove_all(shared); }

    // Each call gives a new session on the shared bundle. The null arguments stand where
    // BM_FirstSwitch passes its two delta logs and its usage store, so these sessions are given
    // none of them.
    std::unique_ptr<InputSession> local() const {
        return std::make_unique<InputSession>(bundle, KeyboardLayoutModel::standardQWERTY(),
                                              ScoringConfig::defaultConfig(), nullptr, nullptr,
                                              UserDictOverlay(EngineServer::overlayCapacity), false, nullptr);
    }
    // The factory captures `this`, so it must not outlive the Engine. The static in engine()
    // outlives every session the benchmarks create.
    WorkerInputSession::FallbackFactory fallback() const {
        return [this](bool) { return local(); };
    }
    // Reads the figure from the kernel's status file, which gives it in kB: "VmRSS:  51200 kB"
    // loses its six-character label, stod skips the blanks and stops before the unit, and the
    // result is 50. With no such line, or no readable file, it returns 0.
    double residentMegabytes() const {
        std::ifstream in("/proc/" + std::to_string(worker->processIdentifier()) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }
};

// Built on the first call rather than at program start. BM_FirstSwitch never calls this, so when
// run alone it still finds a process without open dictionaries.
Engine& engine() {
    static Engine e;
    return e;
}

KeyTapEvent tapOf(char c) {
    return KeyTapEvent::exact(std::string(1, c), KeyboardLayoutModel::standardQWERTY(), 0, true);
}

// One loop for both kinds of session, so the two tap benchmarks differ only in what handles the
// tap.
template <class Session>
void typeKeys(benchmark::State& state, Session& session) {
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.handleTap(tapOf(keys[next])));
        // After the twelfth key the composition is cleared with the clock stopped. The reported
        // time is thus an average over compositions of one to twelve keys, and the input never
        // grows beyond that.
        if (++next == keys.size()) {
            state.PauseTiming();
            session.reset();
            next = 0;
            state.ResumeTiming();
        }
    }
}

void BM_TapInProcess(benchmark::State& state) {
    InProcessInputSession session(engine().local());
    typeKeys(state, session);
}

void BM_TapThroughEngine(benchmark::State& state) {
    WorkerInputSession session(engine().worker, engine().locations.userDictURL(), engine().fallback(), false);
    if (!session.open()) {
        state.SkipWithError("the engine did not open a session");
        return;
    }
    typeKeys(state, session);
    // Checked after the loop because a session can move to its in-process fallback halfway, and
    // the time would then mix both kinds of tap.
    if (session.hasSwitched()) state.SkipWithError("the engine stopped answering");
}

// The replies of the typed keys, as the engine builds them.
const std::vector<EngineReply>& tapReplies() {
    // Built once and used by both the encode and the decode benchmark. The session is never reset
    // in between, so the twelve replies belong to a composition that grows key by key.
    static const std::vector<EngineReply> replies = [] {
        std::vector<EngineReply> all;
        auto session = engine().local();
        InputSessionEngine adapter(*session, engine().locations.userDictURL());
        for (char c : keys) {
            const KeyTapEvent tap = tapOf(c);
            const EngineRequest::Action tapAction(EngineRequest::Action::Tap{
                tap.exactKey, tap.typedKey, tap.timestamp, EngineRequest::ContextUpdate::unchanged()});
            all.push_back(adapter.perform(tapAction));
        }
        return all;
    }();
    return replies;
}

// The engine's and the client's share of a round trip without the pipe: writing a reply, reading it.
void BM_TapReplyEncode(benchmark::State& state) {
    // Fetched before the loop, so that building the session and its replies is not timed.
    const auto& replies = tapReplies();
    size_t next = 0, bytes = 0;
    for (auto _ : state) {
        const std::string encoded = encodeEngineMessage(replies[next]);
        bytes += encoded.size();
        benchmark::DoNotOptimize(encoded.data());
        next = (next + 1) % replies.size();
    }
    state.counters["reply_bytes"] = double(bytes) / double(state.iterations());
}

void BM_TapReplyDecode(benchmark::State& state) {
    // Encoded in advance, leaving only the decoding in the timed loop.
    std::vector<std::string> encoded;
    for (const auto& reply : tapReplies()) encoded.push_back(encodeEngineMessage(reply));
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeEngineReply(encoded[next]));
        next = (next + 1) % encoded.size();
    }
}

void BM_EngineResidentMemory(benchmark::State& state) {
    const int extra = int(state.range(0));
    // Keeps every session alive until the last memory reading; a session closed earlier would not
    // count towards the total.
    std::vector<std::unique_ptr<WorkerInputSession>> sessions;
    auto openOne = [&] {
        auto session = std::make_unique<WorkerInputSession>(engine().worker, engine().locations.userDictURL(),
                                                            engine().fallback(), false);
        session->open();
        // Eight keys give each session a composition in progress, so the figure is for sessions in
        // use and not for empty ones.
        for (char c : keys.substr(0, 8)) session->handleTap(tapOf(c));
        sessions.push_back(std::move(session));
    };
    // The first session is opened before the baseline is read, which puts the engine's start and
    // its first use of the dictionaries outside the cost per extra session.
    openOne();
    const double one = engine().residentMegabytes();
    for (auto _ : state) {
        for (int i = 0; i < extra; ++i) openOne();
    }
    const double all = engine().residentMegabytes();
    state.counters["rss_MB_one_session"] = one;
    state.counters["rss_MB_all"] = all;
    // For example, 100 MB with one session and 116 MB after 32 more gives 16 * 1024 / 32 = 512 KB
    // each. With no extra sessions the division is skipped.
    state.counters["KB_per_extra_session"] = extra ? (all - one) * 1024.0 / extra : 0;
}

// A process's first switch to an in-process session and its first keys: the session built on the
// spot in a cold process (0), handed over ready (1), and built on the spot after a change of the queue
// made the ready one stale (2). Only the first of them measures a cold process, so run each alone:
//   pinloom-engine-bench --benchmark_filter=BM_FirstSwitch/N
void BM_FirstSwitch(benchmark::State& state) {
    const std::string resources = (bundlePath / "Contents/Resources").string();
    const auto shared = std::filesystem::temp_directory_path() / ("pinloom-bench-switch-" + std::to_string(getpid()));
    std::filesystem::create_directories(shared);
    const SharedStorageLocations locations(shared.string());
    CoreResources::setDirectory(resources);
    // Guards `bundle`, as the builder is also handed to ReadyFallback, which prepares its session
    // while this thread polls. Only the first build opens the dictionaries; later ones reuse them,
    // and the session itself is constructed outside the lock.
    std::mutex opening;
    std::shared_ptr<const DictionaryBundle> bundle;
    const ReadyFallback::Builder build = [&]() -> std::unique_ptr<InputSession> {
        std::shared_ptr<const DictionaryBundle> opened;
        {
            std::lock_guard held(opening);
            if (!bundle)
                bundle = DictionaryBundle::open(resources, locations.userDictURL(), locations.userBigramURL(), false);
            opened = bundle;
        }
        return std::make_unique<InputSession>(
            opened, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(),
            std::make_shared<DeltaLog>(locations.deltaLogURL()),
            std::make_shared<DeltaLog>(locations.bigramDeltaLogURL()), UserDictOverlay(EngineServer::overlayCapacity),
            false, std::make_shared<DateTimeFormatUsageStore>(locations.dateTimeFormatUsageURL()));
    };
    std::unique_ptr<ReadyFallback> ready;
    if (state.range(0) > 0) {
        ready = std::make_unique<ReadyFallback>(build, ReadyFallback::filesReadBySessions(locations));
        while (!ready->isReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The append has to follow the wait above: an entry written earlier could already be part
        // of the prepared session, which would then not be stale.
        if (state.range(0) == 2)
            DeltaLog(locations.deltaLogURL())
                .append(UserDictDeltaEvent(UserDictDeltaEvent::Kind::commit, "nihk", "你好", 1, 1, true));
    }
    using Clock = std::chrono::steady_clock;
    auto milliseconds = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (auto _ : state) {
        const auto start = Clock::now();
        // With argument 0 there is no ReadyFallback, so the builder runs here and its time
        // includes opening the dictionaries.
        auto session = ready ? ready->take(false) : build();
        state.counters["session_ms"] = milliseconds(Clock::now() - start);
        // Each of the first four keys gets its own counter, key1_ms to key4_ms, since an average
        // would hide a slow first key.
        for (size_t k = 0; k < 4; ++k) {
            const auto before = Clock::now();
            benchmark::DoNotOptimize(session->handleTap(tapOf(keys[k])));
            state.counters["key" + std::to_string(k + 1) + "_ms"] = milliseconds(Clock::now() - before);
        }
    }
    // Ended before its files are removed; its builder also refers to locals of this function.
    ready.reset();
    std::filesystem::remove_all(shared);
}

}  // namespace

BENCHMARK(BM_TapInProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TapThroughEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TapReplyEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TapReplyDecode)->Unit(benchmark::kMicrosecond);
// A single iteration, because a second would find the dictionaries already open and would
// overwrite the counters of the first.
BENCHMARK(BM_FirstSwitch)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
// A single iteration here too: each one opens another 32 sessions, while the cost per session is
// divided by 32 only once.
BENCHMARK(BM_EngineResidentMemory)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

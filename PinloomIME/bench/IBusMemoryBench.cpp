// Memory of the desktop input method over a long session: a private display server, D-Bus session
// and IBus daemon (reading only the build's component), the input method as the daemon's engine and
// this program as the application, sending key events to an input context over the bus. Evaluation
// phrases are typed key by key (press and release) and committed with Space, 10,000 sentences by
// default. The private memory (the heap; mapped dictionary pages, which the system may drop and read
// again, are left out) of the input method and of its engine program is read every 1,000 sentences
// and after the last; a session that levels off shows the same figure at the end as after the first
// thousand. The resident total is printed beside it.
//   pinloom-ibus-memory-bench [--sentences=N | --random-events=N] [--every=N] [--component=FILE]
// PINLOOM_BENCH_KEEP=1 keeps the private home and the logs; MALLOC_CONF reaches the input method.
#include "PinloomIME/bench/DevSetPhrases.h"
#include "platform/tests/support/ProcessGroup.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <ibus.h>

namespace {

namespace fs = std::filesystem;
using namespace pinloom::testing;
using Process = ProcessGroup;

const fs::path kBinary(PINLOOM_BINARY_DIR);
long sentenceCount = 10'000;
long sampleEvery = 1'000;
// With --random-events=N, N random keys (letters, digits, Space, Backspace, Escape, Return,
// punctuation, page keys and Shift taps) from a fixed seed instead of sentences.
long randomEvents = 0;
// The IBus component to run; by default the build's, naming the input method of the build tree.
fs::path componentFile = kBinary / "ibus/pinloom.xml";
// The process groups of the private desktop, ended should the run be interrupted.
volatile sig_atomic_t groups[3] = {0, 0, 0};

pid_t childRunning(pid_t parent, const std::string& exeSuffix) {
    for (pid_t child : childrenOf(parent))
        if (exeOf(child).ends_with(exeSuffix)) return child;
    return -1;
}

// A field of a process's memory status in MB ("VmRSS": all it has resident; "RssAnon": its heap and
// other private memory, what grows when it keeps things; the rest are mapped files the system may
// drop and read again), or -1 once it is gone.
double residentMB(pid_t pid, const std::string& field = "RssAnon") {
    std::istringstream status(readText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return -1;
}

// The private desktop: display server (when there is one), session bus and IBus daemon.
struct Desktop {
    fs::path root;
    std::vector<std::string> env;
    std::unique_ptr<Process> xserver, bus, daemon;
    std::string error;

    Desktop() { start(); }

    void start() {
        root = fs::temp_directory_path() / ("pinloom-ibus-memory-" + std::to_string(::getpid()));
        fs::remove_all(root);
        for (const char* folder : {"home", "run", "components", "logs"}) fs::create_directories(root / folder);
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
               "HOME=" + (root / "home").string(),
               "XDG_RUNTIME_DIR=" + (root / "run").string(),
               "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
               "XDG_CACHE_HOME=" + (root / "home/.cache").string(),
               "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
               "GSETTINGS_BACKEND=memory",
               "LANG=C.UTF-8"};
        // A heap profile of the input method can be asked for through its allocator's settings.
        for (const char* keep : {"MALLOC_CONF", "PINLOOM_LOG"})
            if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
        for (const char* tool : {"Xvfb", "dbus-daemon", "ibus-daemon"})
            if (!findProgram(tool)) {
                error = std::string(tool) + " is not installed (scripts/setup installs it)";
                return;
            }
        auto display =
            startReporting({*findProgram("Xvfb"), "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                           env, (root / "logs/xvfb.log").string(), 15);
        if (!display.process) return void(error = "no pipe");
        xserver = std::move(display.process);
        groups[0] = xserver->pid();
        if (!display.line || display.line->empty()) return void(error = "the display server did not start");
        env.push_back("DISPLAY=:" + *display.line);

        auto address = startReporting({*findProgram("dbus-daemon"), "--session", "--nofork", "--print-address=3"}, env,
                                      (root / "logs/dbus.log").string(), 10);
        if (!address.process) return void(error = "no pipe");
        bus = std::move(address.process);
        groups[1] = bus->pid();
        if (!address.line || address.line->empty()) return void(error = "the session bus did not start");
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *address.line);

        // The input method's longer time limits for its engine program: on a loaded machine the usual
        // ones can give up on the engine and move the session into the input method's own process
        // halfway, and the figures would then be of two layouts.
        std::string component = readText(componentFile);
        if (const auto exec = component.find(" --ibus</exec>"); exec != std::string::npos)
            component.insert(exec + std::string(" --ibus").size(), " --patient");
        std::ofstream(root / "components/pinloom.xml") << component;
        const std::string ibusAddress = "unix:path=" + (root / "run/ibus").string();
        env.push_back("IBUS_COMPONENT_PATH=" + (root / "components").string());
        env.push_back("IBUS_ADDRESS=" + ibusAddress);
        daemon = std::make_unique<Process>(
            std::vector<std::string>{*findProgram("ibus-daemon"), "--single", "--panel=disable",
                                     "--emoji-extension=disable", "--cache=none", "--address=" + ibusAddress,
                                     std::getenv("PINLOOM_BENCH_KEEP") ? "--verbose" : "--cache=none"},
            env, -1, (root / "logs/ibus-daemon.log").string());
        groups[2] = daemon->pid();
        // This program is the application: its IBus client reads the same variables.
        for (const auto& entry : env)
            if (!entry.starts_with("PATH=")) ::putenv(const_cast<char*>(entry.c_str()));
    }
    ~Desktop() {
        daemon.reset();
        bus.reset();
        xserver.reset();
        if (std::getenv("PINLOOM_BENCH_KEEP")) {
            std::fprintf(stderr, "kept %s\n", root.c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

struct Application {
    IBusBus* bus = nullptr;
    IBusInputContext* context = nullptr;
    long commits = 0;

    bool open() {
        ibus_init();
        // The daemon takes a moment to listen; a bus object connects once, so a new one is made per try.
        if (!waitFor(15, [&] {
                if (bus) g_object_unref(bus);
                bus = ibus_bus_new();
                return ibus_bus_is_connected(bus);
            }))
            return false;
        context = ibus_bus_create_input_context(bus, "pinloom-memory-bench");
        if (!context) return false;
        g_signal_connect(context, "commit-text", G_CALLBACK(+[](IBusInputContext*, IBusText*, gpointer self) {
                             ++static_cast<Application*>(self)->commits;
                         }),
                         this);
        ibus_input_context_set_capabilities(context,
                                            IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_FOCUS | IBUS_CAP_SURROUNDING_TEXT);
        ibus_input_context_focus_in(context);
        ibus_input_context_set_engine(context, "pinloom");
        return true;
    }
    ~Application() {
        if (context) g_object_unref(context);
        if (bus) g_object_unref(bus);
    }

    void pump() {
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
    void press(guint keyval) {
        ibus_input_context_process_key_event(context, keyval, 0, 0);
        ibus_input_context_process_key_event(context, keyval, 0, IBUS_RELEASE_MASK);
    }
    void sentence(const std::string& keys) {
        for (char key : keys) press(static_cast<unsigned char>(key));
        press(IBUS_KEY_space);
        pump();
    }
};

void BM_IBusMemoryOverSentences(benchmark::State& state) {
    const auto phrases = pinloom::bench::plainDevSetKeys();
    if (phrases.empty()) return state.SkipWithError("no evaluation phrases in build/resources/devset.tsv");
    Desktop desktop;
    if (!desktop.error.empty()) return state.SkipWithError(desktop.error.c_str());
    Application application;
    if (!application.open()) return state.SkipWithError("no input context on the private IBus daemon");
    pid_t inputMethod = -1, engine = -1;
    // The first keys start the input method and its engine program.
    if (!waitFor(30, [&] {
            application.press('a');
            application.press(IBUS_KEY_Escape);
            application.pump();
            inputMethod = childRunning(desktop.daemon->pid(), "/PinloomIME");
            engine = inputMethod > 0 ? childRunning(inputMethod, "/PinloomEngine") : -1;
            return engine > 0;
        }))
        return state.SkipWithError("the input method and its engine program did not start");

    std::vector<double> imTrace, engineTrace;
    std::vector<pid_t> engines{engine};
    long typed = 0;
    const long units = randomEvents > 0 ? randomEvents : sentenceCount;
    const char* unitName = randomEvents > 0 ? "events" : "sentences";
    static const std::vector<guint> randomKeys = [] {
        std::vector<guint> keys;
        for (guint c = 'a'; c <= 'z'; ++c) keys.insert(keys.end(), 3, c);
        for (guint c = '1'; c <= '9'; ++c) keys.push_back(c);
        for (guint key :
             {guint(IBUS_KEY_space), guint(IBUS_KEY_space), guint(IBUS_KEY_space), guint(IBUS_KEY_BackSpace),
              guint(IBUS_KEY_BackSpace), guint(IBUS_KEY_Escape), guint(IBUS_KEY_Return), guint(','), guint('.'),
              guint(';'), guint('-'), guint('='), guint('('), guint(IBUS_KEY_Shift_L)})
            keys.push_back(key);
        return keys;
    }();
    unsigned long seed = 20270101;
    for (auto _ : state) {
        for (long i = 0; i < units; ++i) {
            if (randomEvents > 0) {
                seed = seed * 6364136223846793005UL + 1442695040888963407UL;
                application.press(randomKeys[(seed >> 33) % randomKeys.size()]);
                if (i % 20 == 19) application.pump();
            } else {
                application.sentence(phrases[static_cast<size_t>(i) % phrases.size()]);
            }
            ++typed;
            if ((i + 1) % sampleEvery == 0 || i + 1 == units) {
                // The input method starts its engine program again should it end.
                engine = childRunning(inputMethod, "/PinloomEngine");
                if (engine > 0 && engine != engines.back()) engines.push_back(engine);
                imTrace.push_back(residentMB(inputMethod));
                engineTrace.push_back(engine > 0 ? residentMB(engine) : -1);
                std::fprintf(stderr,
                             "%ld %s, %ld commits: input method %.1f MB private (%.1f MB resident), "
                             "engine %.1f MB private (%.1f MB resident)\n",
                             i + 1, unitName, application.commits, imTrace.back(), residentMB(inputMethod, "VmRSS"),
                             engineTrace.back(), engine > 0 ? residentMB(engine, "VmRSS") : -1);
            }
        }
    }
    if (imTrace.empty() || imTrace.back() < 0 || engineTrace.back() < 0)
        return state.SkipWithError("the input method or its engine program ended during the run");
    if (randomEvents == 0 && application.commits * 2 < typed)
        return state.SkipWithError("most sentences were not committed");
    if (engines.size() > 1) return state.SkipWithError("the engine program was started again during the run");
    state.counters[unitName] = double(typed);
    state.counters["commits"] = double(application.commits);
    state.counters["im_mb_first"] = imTrace.front();
    state.counters["im_mb_last"] = imTrace.back();
    state.counters["im_mb_max"] = *std::max_element(imTrace.begin(), imTrace.end());
    state.counters["engine_mb_first"] = engineTrace.front();
    state.counters["engine_mb_last"] = engineTrace.back();
    state.counters["engine_mb_max"] = *std::max_element(engineTrace.begin(), engineTrace.end());
}
BENCHMARK(BM_IBusMemoryOverSentences)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sentences=", 12) == 0) sentenceCount = std::max(1L, std::atol(argv[i] + 12));
        else if (std::strncmp(argv[i], "--every=", 8) == 0) sampleEvery = std::max(1L, std::atol(argv[i] + 8));
        else if (std::strncmp(argv[i], "--component=", 12) == 0) componentFile = argv[i] + 12;
        else if (std::strncmp(argv[i], "--random-events=", 16) == 0)
            randomEvents = std::max(1L, std::atol(argv[i] + 16));
        else rest.push_back(argv[i]);
    }
    for (int signal : {SIGINT, SIGTERM})
        std::signal(signal, [](int) {
            for (auto group : groups)
                if (group > 0) ::kill(-group, SIGKILL);
            ::_exit(130);
        });
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

// pinloom-sim: a text field in the terminal with the input method in front of it. Keys go through the
// input-method server to the controller and from there to the engine program of the built engine
// package (build/PinloomEngine.app beside build/bin); after every key the document, the marked text
// and the candidates are drawn as text. From a terminal, keys are read as typed (Ctrl-D ends);
// otherwise standard input is a script, one token per key (see KeyScript.h), a line feed ending a line
// of keys. At the end the document's text is printed as the last line. `--patient` gives the engine
// generous time limits; `--connection NAME` names the connection it owns (one of its own by default).
// `--screenshot DIR` also draws the candidate panel after every key with the real Qt view (offscreen)
// and writes it as DIR/NNN-key.png.
#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/personal/DeltaLogWriter.h"
#include "PinloomCore/sources/DateTimeFormatUsage.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/controller/CoordinatorDictationLink.h"
#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"
#include "PinloomIME/panels/qt/PanelScreenshots.h"
#include "PinloomIME/session/ReadyFallback.h"
#include "PinloomIME/session/WorkerInputSession.h"
#include "PinloomIME/settings/window/SettingsWindowProgram.h"
#include "PinloomIME/sim/SimOptions.h"
#include "PinloomIME/sim/Simulator.h"
#include "PinloomVoice/secrets/VoiceSecretStore.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "engine-program/server/EngineServer.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/SystemInfo.h"
#include "platform/Terminal.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace pinloom;

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("sim");
    return log;
}

std::filesystem::path ownFolder() {
    const auto program = platform::runningProgramPath();
    return program ? std::filesystem::path(*program).parent_path() : std::filesystem::current_path();
}

// The dictionaries of the in-process sessions, opened on first need (by the ready session's
// preparation, at the start) and kept; the sessions write what they learn to the queues on one
// writer's thread, as the engine program's sessions do, so a commit does not wait for the files.
class FallbackSessions {
public:
    FallbackSessions(std::string resources, SharedStorageLocations locations)
        : resources_(std::move(resources)), locations_(std::move(locations)) {}

    std::unique_ptr<InputSession> make(bool abbreviations) {
        std::shared_ptr<const DictionaryBundle> bundle;
        {
            std::lock_guard lock(mutex_);
            if (!bundle_) {
                try {
                    bundle_ =
                        DictionaryBundle::open(resources_, locations_.userDictURL(), locations_.userBigramURL(), false);
                } catch (const std::exception& error) {
                    // The simulator stays up; a worker session without a fallback keeps showing
                    // its last frame.
                    logger().error(std::string("Unable to load fallback Pinloom dictionary bundle: ") + error.what());
                    throw;
                }
            }
            bundle = bundle_;
        }
        return std::make_unique<InputSession>(
            bundle, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(),
            std::make_shared<DeltaLog>(locations_.deltaLogURL()),
            std::make_shared<DeltaLog>(locations_.bigramDeltaLogURL()), UserDictOverlay(EngineServer::overlayCapacity),
            abbreviations, std::make_shared<DateTimeFormatUsageStore>(locations_.dateTimeFormatUsageURL()),
            InputSession::NowProvider{}, nullptr, nullptr, writer_);
    }

    // Writes everything the sessions learned; sessions still held write in place from then on.
    void finish() { writer_->finish(); }

private:
    std::string resources_;
    SharedStorageLocations locations_;
    std::mutex mutex_;
    std::shared_ptr<const DictionaryBundle> bundle_;
    std::shared_ptr<DeltaLogWriter> writer_ = std::make_shared<DeltaLogWriter>();
};

// The token of the terminal bytes at the front of `pending` (which are then removed); nullopt when
// more bytes are needed. Ctrl-D and Ctrl-C end the input.
std::optional<sim::KeyToken> terminalToken(std::string& pending, bool& ended) {
    if (pending.empty()) return std::nullopt;
    std::vector<std::string> problems;
    auto take = [&](size_t count, std::string_view script) -> std::optional<sim::KeyToken> {
        pending.erase(0, count);
        auto tokens = sim::parseKeyLine(script, problems);
        if (tokens.empty()) return std::nullopt;
        return tokens.front();
    };
    const unsigned char first = static_cast<unsigned char>(pending.front());
    if (first == 0x04 || first == 0x03) {
        ended = true;
        pending.clear();
        return std::nullopt;
    }
    if (first == 0x1B) {
        static constexpr std::pair<std::string_view, std::string_view> kSequences[] = {
            {"\x1b[A", "<Up>"},       {"\x1b[B", "<Down>"}, {"\x1b[C", "<Right>"},          {"\x1b[D", "<Left>"},
            {"\x1b[H", "<Home>"},     {"\x1b[F", "<End>"},  {"\x1b[3~", "<ForwardDelete>"}, {"\x1b[5~", "<PageUp>"},
            {"\x1b[6~", "<PageDown>"}};
        for (const auto& [bytes, name] : kSequences)
            if (pending.starts_with(bytes)) return take(bytes.size(), name);
        if (pending.size() == 1) return take(1, "<Escape>");
        if (pending[1] != '[') return take(1, "<Escape>");
        // An escape sequence this host does not know: dropped up to its final byte.
        size_t end = 2;
        while (end < pending.size() && !(pending[end] >= 0x40 && pending[end] <= 0x7E)) ++end;
        if (end >= pending.size()) return std::nullopt;
        pending.erase(0, end + 1);
        return std::nullopt;
    }
    switch (first) {
        case '\r':
        case '\n': return take(1, "<Return>");
        case '\t': return take(1, "<Tab>");
        case 0x7F:
        case 0x08: return take(1, "<BackSpace>");
        case '<': return take(1, "<lt>");
        default: break;
    }
    // One UTF-8 character: a printable ASCII one is its key, any other is reported by the parser.
    size_t length = 1;
    while (length < pending.size() && (static_cast<unsigned char>(pending[length]) & 0xC0) == 0x80) ++length;
    const std::string character = pending.substr(0, length);
    auto token = take(length, character);
    for (const auto& problem : problems) logger().warning(problem);
    return token;
}

}  // namespace

int main(int argc, char** argv) {
    // --patient: time limits for a much slower build of the engine (the sanitizers'), so that a slow
    // answer is not taken for a failed engine.
    std::string problem;
    const auto options = sim::parseSimOptions(std::vector<std::string>(argv + 1, argv + argc),
                                              static_cast<long>(platform::currentProcessID()), problem);
    if (!options) {
        std::fprintf(stderr,
                     "%s: %s\nusage: %s [--patient] [--connection NAME] [--screenshot DIR] [--settings] < keys   (or "
                     "from a terminal)\n",
                     argv[0], problem.c_str(), argv[0]);
        return 2;
    }
    const EngineDeadlines deadlines = options->patient ? EngineDeadlines{5, 5, 10, 2} : EngineDeadlines{};
    const std::filesystem::path package = ownFolder().parent_path() / "PinloomEngine.app";
    const auto info = readEngineInfo((package / "Contents/Info.plist").string());
    if (!info) {
        std::fprintf(stderr, "pinloom-sim: no engine package at %s\n", package.c_str());
        return 1;
    }
    const std::string resources = (package / "Contents/Resources").string();
    CoreResources::setDirectory(resources);
    const auto locations = SharedStorageLocations::defaultShared(PinloomSharedIdentifiers::appGroupID);
    if (options->settings) return settings::runSettingsWindow(locations, options->screenshotFolder);
    // Prepared from the start, so the first switch to it finds the dictionaries open and warm.
    auto fallback = std::make_shared<FallbackSessions>(resources, locations);
    auto ready = std::make_shared<ReadyFallback>([fallback] { return fallback->make(false); },
                                                 ReadyFallback::filesReadBySessions(locations));
    const WorkerInputSession::FallbackFactory makeFallback = [ready](bool abbreviations) {
        return ready->take(abbreviations);
    };

    std::string engineLine;
    std::unique_ptr<MacInputSession> session;
    WorkerInputSession* workerSession = nullptr;
    try {
        auto worker = std::make_shared<EngineWorker>(MacEnginePackage{package.string(), {info->version, info->build}},
                                                     locations, EngineWorker::DisconnectHandler{}, deadlines);
        auto remote = std::make_unique<WorkerInputSession>(worker, locations.userDictURL(), makeFallback, false);
        if (remote->open()) {
            workerSession = remote.get();
            session = std::move(remote);
            engineLine = "engine: PinloomEngine " + info->version + " (" + std::to_string(info->build) + "), pid " +
                         std::to_string(worker->processIdentifier());
        }
    } catch (const std::exception& error) {
        logger().warning(std::string("the engine program did not start: ") + error.what());
    }
    if (!session) {
        try {
            session = std::make_unique<InProcessInputSession>(makeFallback(false));
            engineLine = "engine: in-process";
        } catch (const std::exception&) {
            engineLine = "engine: none, keys reach the field as typed";
        }
    }

    auto loop = platform::MainLoop::real();
    auto services =
        std::make_shared<SimulatedControllerEnvironment>(SimulatedControllerEnvironment::SessionFactory{}, loop.get());
    // Dictation as in the input method: the stored voice settings and key, the sound server's
    // microphone, the live speech service; its toasts show under the field.
    const VoiceSettings voice = VoiceSettings::load(PinloomSharedIdentifiers::appGroupID);
    MacVoiceDictationCoordinator::Services dictation;
    dictation.toast = [weak = std::weak_ptr<SimulatedControllerEnvironment>(services)](
                          const std::string& text, const imk::Rect& near, double seconds) {
        if (auto shown = weak.lock()) shown->toastHUD().show(text, near, seconds);
    };
    CoordinatorDictationLink::Process process;
    process.settings = [voice] { return voice; };
    process.locations = locations;
    services->dictationLink = std::make_shared<CoordinatorDictationLink>(
        std::make_unique<MacVoiceDictationCoordinator>(*loop, VoiceSecretStore::production(), locations,
                                                       std::move(dictation)),
        std::move(process));
    auto server = imk::Server::acquire(
        options->connectionName, "mereloft.pinloom",
        [&session, services](imk::Server& s, const std::shared_ptr<imk::TextClient>& client) {
            return std::make_unique<PinloomInputController>(s, client, services, std::move(session));
        });
    if (!server) return 1;
    sim::Simulator simulator(*server, *services);
    std::unique_ptr<panels::qt::PanelScreenshots> screenshots;
    if (options->screenshotFolder) {
        try {
            screenshots = std::make_unique<panels::qt::PanelScreenshots>(
                *options->screenshotFolder, *loop,
                (ownFolder().parent_path() / "PinloomIME.app/Contents/Resources/PinloomCandidateHan.ttf").string());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "pinloom-sim: cannot write screenshots into %s: %s\n",
                         options->screenshotFolder->c_str(), error.what());
            return 1;
        }
    }
    const bool terminal = platform::isTerminal(0);
    bool reportedSwitch = false;

    auto draw = [&](const sim::KeyToken& token) {
        if (terminal) std::fputs("\x1b[H\x1b[J", stdout);
        std::fputs(simulator.draw(token).c_str(), stdout);
        if (screenshots && services->candidatePanel().shown()) {
            if (const auto path = screenshots->write(*services->candidatePanel().shown(), token.spelling))
                std::printf("screenshot: %s\n", path->c_str());
        }
        if (workerSession && workerSession->hasSwitched() && !reportedSwitch) {
            reportedSwitch = true;
            std::fputs("engine: in-process fallback\n", stdout);
        }
        std::fflush(stdout);
    };
    // Keys wait here and are pressed one at a time on the loop: what the controller leaves for after
    // a key (a caret move into a bracket pair) runs before that key is drawn and the next one pressed.
    std::mutex keysMutex;
    std::deque<sim::KeyToken> keys;
    bool inputEnded = false;
    bool pumping = false;
    std::function<void()> pump = [&] {
        std::optional<sim::KeyToken> token;
        {
            std::lock_guard lock(keysMutex);
            if (keys.empty()) {
                pumping = false;
                if (inputEnded) loop->quit();
                return;
            }
            token = keys.front();
            keys.pop_front();
        }
        simulator.press(*token, loop->now());
        loop->post([&, t = *token] {
            draw(t);
            pump();
        });
    };
    auto enqueue = [&](std::optional<sim::KeyToken> token) {
        std::lock_guard lock(keysMutex);
        if (token) keys.push_back(std::move(*token));
        else inputEnded = true;
        if (!pumping) {
            pumping = true;
            loop->post([&] { pump(); });
        }
    };
    std::printf("%s\n", engineLine.c_str());
    std::fflush(stdout);

    std::optional<platform::RawTerminalMode> raw;
    if (terminal) raw.emplace(0);
    std::thread reader([&] {
        if (terminal) {
            std::string pending;
            bool ended = false;
            char buffer[64];
            while (!ended) {
                const long got = platform::readSome(0, buffer, sizeof buffer);
                if (got <= 0) break;
                pending.append(buffer, static_cast<size_t>(got));
                for (;;) {
                    const size_t before = pending.size();
                    auto token = terminalToken(pending, ended);
                    if (token) enqueue(*token);
                    if (ended || pending.empty() || (!token && pending.size() == before)) break;
                }
            }
        } else {
            std::string line;
            for (int number = 1; std::getline(std::cin, line); ++number) {
                std::vector<std::string> problems;
                for (const auto& token : sim::parseKeyLine(line, problems)) enqueue(token);
                for (const auto& problem : problems)
                    logger().warning("line " + std::to_string(number) + ", " + problem);
            }
        }
        enqueue(std::nullopt);
    });
    loop->run();
    reader.join();
    raw.reset();
    fallback->finish();  // what the in-process sessions learned is in its queues before the program ends
    std::printf("%s\n", simulator.field().text().c_str());
    return 0;
}

// A stand-in engine program for the worker's tests. It takes the engine's command line, reads
// requests on standard input and answers them on standard output, and behaves as the file
// "fake-engine.conf" in the shared directory says, one "key value" per line:
//   version V, build N, protocol N|none, lookup true|false|none   what `hello` answers
//   helloError TEXT      `hello` is answered with this error
//   rejectTaps TEXT      every `tap` is answered with this error
//   silentAfter N        after N replies, read on but never answer
//   exitAfter N          exit right after the Nth reply
//   garbageAfter N       after N replies, answer with a frame that holds no property list
//   commitOnSelect TEXT  `select` commits TEXT; either way the composition stays
//   ignoreTerm true      SIGTERM is ignored, as by an engine hung past its handler; only SIGKILL ends it
// A file "PinloomEngine.conf" beside the program, in the same form, overrides the shared file for this
// one package (its release, say, when several packages share a directory).
// Every request's action name is appended to "fake-engine.log" in the same directory, for a tap with
// its context update ("tap unchanged", "tap set", "tap set:TEXT"). A tap is answered with a frame
// whose composing text is the letters typed so far, `reset` with the empty frame, anything else with
// an applied reply.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "engine-program/protocol/EngineChannel.h"

using namespace pinloom;

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--serve-input" || argv[2][0] != '/') return 1;
    const std::string dir = argv[2];
    std::map<std::string, std::string> conf;
    auto readConf = [&](const std::string& path) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            const auto space = line.find(' ');
            if (space != std::string::npos) conf[line.substr(0, space)] = line.substr(space + 1);
        }
    };
    readConf(dir + "/fake-engine.conf");
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) readConf(std::string(self, size_t(length)) + ".conf");
    auto text = [&](const char* key) {
        auto it = conf.find(key);
        return it == conf.end() ? std::optional<std::string>() : std::optional(it->second);
    };
    auto number = [&](const char* key, long fallback) { return text(key) ? std::stol(*text(key)) : fallback; };
    if (text("ignoreTerm") == "true") std::signal(SIGTERM, SIG_IGN);
    const long silentAfter = number("silentAfter", -1), exitAfter = number("exitAfter", -1),
               garbageAfter = number("garbageAfter", -1);
    std::ofstream log(dir + "/fake-engine.log", std::ios::app);
    const EngineChannel channel{0, 1};
    std::map<std::string, std::string> composing;  // session id -> letters
    long replies = 0;
    for (;;) {
        EngineRequest request;
        try {
            request = channel.receiveRequest();
        } catch (...) {
            return 0;
        }
        log << request.action.caseName();
        if (const auto* tap = request.action.as<EngineRequest::Action::Tap>()) {
            if (const auto* set = tap->context.as<EngineRequest::ContextUpdate::Set>())
                log << " set" << (set->text ? ":" + *set->text : std::string());
            else log << " unchanged";
        }
        log << std::endl;
        if (replies == silentAfter) continue;
        if (replies == garbageAfter) {
            const uint8_t junk[] = {'j', 'u', 'n', 'k'};
            channel.sendFrame(junk, std::nullopt);
            ++replies;
            continue;
        }
        EngineReply reply;
        if (request.action.as<EngineRequest::Action::Hello>()) {
            if (text("helloError")) {
                reply.error = text("helloError");
            } else {
                reply.version = text("version").value_or("1.0.0");
                reply.build = number("build", 1);
                if (text("protocol") != "none") reply.protocolVersion = int(number("protocol", 2));
                if (text("lookup") && text("lookup") != "none") reply.supportsSentenceLookup = text("lookup") == "true";
            }
        } else if (const auto* tap = request.action.as<EngineRequest::Action::Tap>()) {
            if (text("rejectTaps")) {
                reply.error = text("rejectTaps");
            } else {
                auto& letters = composing[request.session.string()];
                letters += char(tap->typed);
                CandidateBarSnapshot snapshot;
                snapshot.composingText = letters;
                snapshot.rawInputText = letters;
                reply.frame = EngineFrame(snapshot, false, {}, std::nullopt);
            }
        } else if (request.action.as<EngineRequest::Action::Select>()) {
            // A selection keeps the composition, committing TEXT with commitOnSelect.
            auto& letters = composing[request.session.string()];
            reply.applied = true;
            reply.text = text("commitOnSelect");
            CandidateBarSnapshot snapshot;
            snapshot.composingText = letters;
            snapshot.rawInputText = letters;
            reply.frame = EngineFrame(snapshot, false, {}, std::nullopt);
        } else if (request.action.as<EngineRequest::Action::Reset>()) {
            composing.erase(request.session.string());
            reply.frame = EngineFrame::empty();
        } else {
            reply.applied = true;
        }
        try {
            channel.sendReply(reply);
        } catch (...) {
            return 0;
        }
        if (++replies == exitAfter) return 0;
    }
}

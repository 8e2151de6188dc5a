#include "engine-program/server/EngineServer.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/UserBigramReader.h"
#include "PinloomCore/personal/UserDictOverlay.h"
#include "PinloomCore/scheme/KeyboardLayoutModel.h"
#include "PinloomCore/wire/WireCoding.h"
#include "PinloomCore/wire/WirePlist.h"
#include "engine-program/protocol/EngineChannelError.h"
#include "engine-program/protocol/InputSessionEngine.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/ProcessControl.h"

namespace pinloom {

namespace fs = std::filesystem;

namespace {

const platform::Logger& engineLog() {
    static const platform::Logger log("engine");
    return log;
}

// An information file holds three keys; anything near this size is not one.
constexpr size_t maxInfoFileBytes = size_t{1} << 20;

std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
    try {
        return platform::readFileText(path, maxBytes);
    } catch (const platform::PlatformError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<EngineInfo> readEngineInfo(const std::string& infoPlistPath) {
    const auto bytes = readWholeFile(infoPlistPath, maxInfoFileBytes);
    if (!bytes) return std::nullopt;
    try {
        const WireValue plist = decodePlist(*bytes);
        const ObjectReader info(plist, CodingPath());
        EngineInfo result;
        result.version = info.required<std::string>("CFBundleShortVersionString");
        const auto build = parseDecimalKey(info.required<std::string>("CFBundleVersion"));
        if (!build) return std::nullopt;
        result.build = *build;
        result.protocolVersion = info.required<int64_t>("PinloomEngineProtocol");
        return result;
    } catch (const WireError&) {
        return std::nullopt;
    }
}

std::optional<std::string> bundleOfExecutable(const std::string& executablePath) {
    const fs::path program(executablePath);
    const fs::path macOS = program.parent_path();
    const fs::path contents = macOS.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(contents / "Info.plist", ec)) return std::nullopt;
    return contents.parent_path().string();
}

EngineServer::EngineServer(EngineInfo info, const std::string& resourceDirectory, SharedStorageLocations locations)
    : info_(std::move(info)), locations_(std::move(locations)) {
    bundle_ = DictionaryBundle::open(resourceDirectory, locations_.userDictURL(), locations_.userBigramURL(), false);
    deltaLog_ = std::make_shared<DeltaLog>(locations_.deltaLogURL());
    bigramDeltaLog_ = std::make_shared<DeltaLog>(locations_.bigramDeltaLogURL());
    dateTimeUsageStore_ = std::make_shared<DateTimeFormatUsageStore>(locations_.dateTimeFormatUsageURL());
}

EngineReply EngineServer::hello() {
    // The self-check: a throw-away session must find candidates for the first syllable keys.
    InputSession probe(bundle_, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(), nullptr, nullptr,
                       UserDictOverlay(overlayCapacity), false, nullptr);
    const auto& layout = KeyboardLayoutModel::standardQWERTY();
    probe.handleTap(KeyTapEvent::exact("u", layout, 0, true));
    const CandidateBarSnapshot snapshot = probe.handleTap(KeyTapEvent::exact("i", layout, 0, true));
    if (snapshot.allCandidates.empty()) throw EngineChannelError::rejected(selfCheckFailure);
    EngineReply reply;
    reply.version = info_.version;
    reply.build = info_.build;
    reply.protocolVersion = int(info_.protocolVersion);
    reply.supportsSentenceLookup = true;
    return reply;
}

void EngineServer::reloadServerBundle() {
    // A personal dictionary that cannot be read keeps the one in use; word pairs that cannot be read
    // are dropped. Both are copied into memory: the sync cycle and the user may rewrite them in place,
    // and a mapping of a file truncated under it faults on the next look-up.
    std::shared_ptr<const DATReader> userDAT = bundle_->userDAT();
    try {
        userDAT = DATReader::open(locations_.userDictURL(), false, platform::MappedFile::Mode::copy);
    } catch (const std::exception& error) {
        engineLog().warning(std::string("Personal dictionary kept: ") + error.what());
    }
    std::shared_ptr<const UserBigramReader> userBigram;
    std::error_code ec;
    if (fs::exists(locations_.userBigramURL(), ec)) {
        try {
            userBigram = UserBigramReader::open(locations_.userBigramURL(), false);
        } catch (const std::exception&) {
            userBigram = nullptr;
        }
    }
    bundle_ = bundle_->replacingUserDictionaries(userDAT, userBigram);
}

EngineReply EngineServer::handle(const EngineRequest& request) {
    EngineAnswer answered = answer(request);
    if (answered.frame) answered.reply.frame = EngineFrame(std::move(*answered.frame));
    return std::move(answered.reply);
}

EngineAnswer EngineServer::answer(const EngineRequest& request) {
    using A = EngineRequest::Action;
    auto failed = [](std::string description) {
        EngineAnswer answer;
        answer.reply.error = std::move(description);
        return answer;
    };
    try {
        if (request.action.as<A::Hello>()) return {hello(), std::nullopt};
        if (const auto* open = request.action.as<A::Open>()) {
            if (sessions_.count(request.session)) throw EngineChannelError::invalidMessage();
            if (sessions_.size() >= maximumSessions) throw EngineChannelError::rejected(tooManySessions);
            sessions_[request.session] = std::make_unique<InputSession>(
                bundle_, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(), deltaLog_,
                bigramDeltaLog_, UserDictOverlay(overlayCapacity), open->abbreviations, dateTimeUsageStore_,
                InputSession::NowProvider{}, nullptr, nullptr, serving_ ? queueWriter_ : nullptr);
            return {};
        }
        if (request.action.as<A::Close>()) {
            sessions_.erase(request.session);
            return {};
        }
        const auto found = sessions_.find(request.session);
        if (found == sessions_.end()) throw EngineChannelError::invalidMessage();
        if (request.action.as<A::ReloadDictionary>()) reloadServerBundle();
        return InputSessionEngine(*found->second, locations_.userDictURL()).answer(request.action);
    } catch (const EngineChannelError& error) {
        return failed(error.description());
    } catch (const std::exception& error) {
        return failed(error.what());
    }
}

void EngineServer::serve(const EngineChannel& channel) {
    serving_ = true;
    serveRequests(channel);
    // The sessions' learning is in its queues before the program may end.
    queueWriter_->finish();
}

void EngineServer::serveRequests(const EngineChannel& channel) {
    EngineRequestReader requests(channel.input);
    for (;;) {
        EngineRequest request;
        try {
            request = requests.next();
        } catch (const std::exception&) {
            return;  // end of input, a broken pipe or an unreadable message
        }
        const EngineAnswer answered = answer(request);
        try {
            if (answered.frame) channel.sendReply(answered.reply, *answered.frame);
            else channel.sendReply(answered.reply);
            continue;
        } catch (const EngineChannelError& error) {
            // A reply over the frame limit is refused before anything is written; any other channel
            // failure leaves the stream unusable.
            if (!(error == EngineChannelError::invalidMessage())) return;
            engineLog().error("Reply to " + std::string(request.action.caseName()) + " is too large to send");
        } catch (const std::exception& error) {
            // The reply could not be encoded, so nothing was written: that one request fails, and the
            // sessions are kept.
            engineLog().error("Reply to " + std::string(request.action.caseName()) +
                              " cannot be encoded: " + error.what());
        }
        EngineReply failure;
        failure.error = EngineChannelError::invalidMessage().description();
        try {
            channel.sendReply(failure);
        } catch (const std::exception&) {
            return;
        }
    }
}

int runEngineProgram(int argc, const char* const* argv, const std::string& executablePath) {
    if (argc != 3 || std::string_view(argv[1]) != "--serve-input" || argv[2][0] != '/') return 1;
    // A client that went away ends the serve loop through the failed write, never through the signal.
    platform::ignoreBrokenPipeSignal();
    // SIGTERM (how the input method ends an engine that did not leave on end of input) first lets the
    // queue writer finish. Blocked here, before any thread starts, so that every thread has it blocked
    // and only the waiting thread takes it.
    const auto stopSignals = std::make_shared<platform::StopSignalWaiter>();
    const auto bundle = bundleOfExecutable(executablePath);
    if (!bundle) return 1;
    const std::string resources = *bundle + "/Contents/Resources";
    std::error_code ec;
    if (!fs::is_directory(resources, ec)) return 1;
    const auto info = readEngineInfo(*bundle + "/Contents/Info.plist");
    if (!info) return 1;
    // English words and emoji come from the same resource folder.
    CoreResources::setDirectory(resources);
    std::unique_ptr<EngineServer> server;
    try {
        server = std::make_unique<EngineServer>(*info, resources, SharedStorageLocations(argv[2]));
    } catch (const std::exception& error) {
        engineLog().error(std::string("Engine dictionaries could not be opened: ") + error.what());
        return 1;
    }
    try {
        // Detached: it waits as long as the process runs and holds what it uses.
        std::thread([stopSignals, writer = server->queueWriter()] {
            if (!stopSignals->wait(std::stop_token())) return;
            writer->finish();
            platform::endAsTerminated();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the signals stay blocked, and end of input still ends the program.
    }
    // The channel turns a vanished client into a write error instead of the broken-pipe signal.
    server->serve(EngineChannel{0, 1});
    return 0;
}

}  // namespace pinloom

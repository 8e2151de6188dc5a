// The controller the key benchmarks type into: a private folder for the shared files and the
// connection lock, a controller on a worker session of the build tree's engine package (or on an
// in-process session, for the engine's share), held by an input-method server. `server` is null when
// the engine opened no session.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomIME/bench/DevSetPhrases.h"
#include "PinloomIME/controller/ControllerEnvironment.h"
#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/session/WorkerInputSession.h"
#include "engine-program/server/EngineServer.h"
#include "platform/MainLoop.h"

namespace pinloom::bench {

inline const std::filesystem::path bundlePath = std::filesystem::path(PINLOOM_BINARY_DIR) / "PinloomEngine.app";

// Removed with everything in it.
struct BenchFolder {
    explicit BenchFolder(const std::string& prefix)
        : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path / "shared");
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

struct BenchControllerHost {
    BenchFolder folder;
    SharedStorageLocations locations{(folder.path / "shared").string()};
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::real();
    std::shared_ptr<SimulatedControllerEnvironment> services =
        std::make_shared<SimulatedControllerEnvironment>(SimulatedControllerEnvironment::SessionFactory{}, loop.get());
    std::shared_ptr<EngineWorker> worker;
    WorkerInputSession* session = nullptr;  // owned by the controller
    std::unique_ptr<MacInputSession> opened;
    std::shared_ptr<const DictionaryBundle> fallbackBundle;
    std::unique_ptr<imk::Server> server;

    BenchControllerHost(const std::string& folderPrefix, const std::string& connectionName, bool inProcess)
        : folder(folderPrefix) {
        const auto info = readEngineInfo((bundlePath / "Contents/Info.plist").string());
        if (!info) return;
        const std::string resources = (bundlePath / "Contents/Resources").string();
        CoreResources::setDirectory(resources);
        // Through the engine only a failing engine needs these; a run that switched reports an error
        // instead of figures.
        auto local = [this, resources](bool abbreviations) {
            if (!fallbackBundle) fallbackBundle = DictionaryBundle::open(resources, std::nullopt, std::nullopt, false);
            return std::make_unique<InputSession>(
                fallbackBundle, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(), nullptr, nullptr,
                UserDictOverlay(EngineServer::overlayCapacity), abbreviations, nullptr);
        };
        if (inProcess) {
            opened = std::make_unique<InProcessInputSession>(local(false));
        } else {
            worker = std::make_shared<EngineWorker>(MacEnginePackage{bundlePath.string(), {info->version, info->build}},
                                                    locations);
            auto remote = std::make_unique<WorkerInputSession>(worker, locations.userDictURL(), local, false);
            if (!remote->open()) return;
            session = remote.get();
            opened = std::move(remote);
        }
        server = std::make_unique<imk::Server>(
            connectionName, "mereloft.pinloom",
            [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                return std::make_unique<PinloomInputController>(owner, client, services, std::move(opened));
            },
            (folder.path / "locks").string());
    }
};

}  // namespace pinloom::bench

#include "PinloomInstaller/lifecycle/LifecycleServices.h"

#include "PinloomIME/imk/InputSourceRegistry.h"
#include "PinloomInstaller/lifecycle/StandardServices.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Directories.h"
#include "platform/FileAccess.h"
#include "platform/JsonLimits.h"
#include "platform/MappedFile.h"
#include "platform/ProcessTable.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>
#include <unistd.h>

namespace pinloom::installer {

namespace {

constexpr size_t kMaxDomainFileBytes = size_t{1} << 20;
constexpr int32_t kUnknownSourceStatus = -50;  // a parameter the service does not know
constexpr std::string_view kProgramFolder = "/Contents/MacOS/";

bool isDomainName(const std::string& domain) {
    if (domain.empty() || domain.size() > 200 || domain.front() == '.') return false;
    return std::all_of(domain.begin(), domain.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::string normalisedPath(const std::string& path) {
    std::string text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The bundle a program path lies in: ".../X.app/Contents/MacOS/NAME" gives ".../X.app".
std::optional<std::string> bundleOfProgram(const std::string& program) {
    const size_t at = program.rfind(kProgramFolder);
    if (at == std::string::npos || at == 0) return std::nullopt;
    const std::string name = program.substr(at + kProgramFolder.size());
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    return program.substr(0, at);
}

bool sameProcess(const RunningApplication& application) {
    const auto status = platform::readProcessStatus(application.pid);
    return status && !status->isZombie() && status->startTicks == application.startTicks;
}

}  // namespace

// ---- input sources over the registry

RegistryInputSources::RegistryInputSources(std::shared_ptr<imk::InputSourceRegistry> registry)
    : registry_(std::move(registry)) {}

bool RegistryInputSources::isInstalled(const std::string& id) const {
    if (id == imk::InputSourceRegistry::keyboardLayoutSourceID) return true;
    const auto installed = registry_->installedSourceIDs();
    return std::find(installed.begin(), installed.end(), id) != installed.end();
}

bool RegistryInputSources::isEnabled(const std::string& id) const {
    if (id == imk::InputSourceRegistry::keyboardLayoutSourceID) return true;
    const auto enabled = registry_->userSources().enabled;
    return std::find(enabled.begin(), enabled.end(), id) != enabled.end();
}

std::vector<InputSource> RegistryInputSources::sourcesOfBundle(const std::string& bundleID, bool includeAllInstalled) {
    const auto installed = registry_->installedSourceIDs();
    std::vector<InputSource> sources;
    if (installed.empty() || installed.front() != bundleID) return sources;
    for (const auto& id : installed)
        if (includeAllInstalled || isEnabled(id)) sources.push_back({id});
    return sources;
}

std::vector<InputSource> RegistryInputSources::sourcesWithID(const std::string& id, bool includeAllInstalled) {
    if (!isInstalled(id) || (!includeAllInstalled && !isEnabled(id))) return {};
    return {InputSource{id}};
}

int32_t RegistryInputSources::enable(const InputSource& source) {
    if (!source.id || !isInstalled(*source.id)) return kUnknownSourceStatus;
    if (*source.id == imk::InputSourceRegistry::keyboardLayoutSourceID) return 0;
    return registry_->enable(*source.id);
}

int32_t RegistryInputSources::disable(const InputSource& source) {
    if (!source.id || !isInstalled(*source.id)) return kUnknownSourceStatus;
    return registry_->disable(*source.id);
}

int32_t RegistryInputSources::select(const InputSource& source) {
    if (!source.id || !isInstalled(*source.id)) return kUnknownSourceStatus;
    return registry_->select(*source.id);
}

std::optional<InputSource> RegistryInputSources::currentKeyboardSource() {
    // With nothing of its own selected the desktop types with its keyboard layout.
    const auto selected = registry_->userSources().selected;
    if (selected && isInstalled(*selected)) return InputSource{*selected};
    return InputSource{std::string(imk::InputSourceRegistry::keyboardLayoutSourceID)};
}

std::optional<InputSource> RegistryInputSources::currentASCIICapableLayout() {
    return InputSource{std::string(imk::InputSourceRegistry::keyboardLayoutSourceID)};
}

int32_t RegistryInputSources::registerInputSource(const std::string& bundlePath) {
    // The system copy's component is written by its own registration as root; registering the
    // bundle that is already registered changes nothing and needs no right to the bus's folder.
    if (registry_->registeredBundle() == normalisedPath(bundlePath)) return 0;
    return registry_->registerInputSource(bundlePath);
}

// ---- preference files

FilePreferenceDomains::FilePreferenceDomains(std::string folder) : folder_(std::move(folder)) {}

std::string FilePreferenceDomains::fileOf(const std::string& domain) const { return folder_ + "/" + domain + ".json"; }

nlohmann::json FilePreferenceDomains::stored(const std::string& domain) const {
    try {
        const auto json =
            platform::parseJsonWithinDepthLimit(platform::readFileText(fileOf(domain), kMaxDomainFileBytes));
        if (json && json->is_object()) return *json;
    } catch (const std::exception&) {}
    return nlohmann::json::object();
}

std::optional<nlohmann::json> FilePreferenceDomains::copyAppValue(const std::string& key, const std::string& domain) {
    if (!isDomainName(domain)) return std::nullopt;
    if (const auto pending = pending_.find(domain); pending != pending_.end()) {
        if (const auto value = pending->second.find(key); value != pending->second.end()) return value->second;
    }
    const auto values = stored(domain);
    const auto value = values.find(key);
    if (value == values.end()) return std::nullopt;
    return *value;
}

void FilePreferenceDomains::setAppValue(const std::string& key, const std::string& domain,
                                        const nlohmann::json& value) {
    if (!isDomainName(domain)) return;
    pending_[domain][key] = value;
}

bool FilePreferenceDomains::synchronize(const std::string& domain) {
    const auto pending = pending_.find(domain);
    if (pending == pending_.end()) return true;
    auto values = stored(domain);
    for (const auto& [key, value] : pending->second) values[key] = value;
    try {
        platform::ensurePrivateDirectory(folder_);
        platform::writeFileAtomically(fileOf(domain), values.dump() + "\n");
    } catch (const std::exception&) {
        return false;
    }
    pending_.erase(pending);
    return true;
}

// ---- the application database

RegistryApplicationDatabase::RegistryApplicationDatabase(std::shared_ptr<imk::InputSourceRegistry> registry)
    : registry_(std::move(registry)) {}

int32_t RegistryApplicationDatabase::registerBundle(const std::string& bundlePath, bool) {
    return registry_->registerBundle(bundlePath);
}

std::vector<std::string> RegistryApplicationDatabase::bundlesWithIdentifier(const std::string& bundleID) {
    std::vector<std::string> paths;
    for (const auto& bundle : registry_->registeredBundles())
        if (bundle.identifier == bundleID) paths.push_back(bundle.path);
    return paths;
}

// ---- running applications through /proc

std::optional<RunningApplication> ProcRunningApplications::applicationOf(pid_t pid, std::string* bundle) {
    const auto status = platform::readProcessStatus(pid);
    if (!status || status->isZombie() || status->realUser != ::getuid()) return std::nullopt;
    const auto program = platform::processExecutable(pid);
    const auto folder = program ? bundleOfProgram(*program) : std::nullopt;
    if (!folder) return std::nullopt;
    if (bundle) *bundle = *folder;
    return RunningApplication{pid, status->startTicks};
}

std::vector<RunningApplication> ProcRunningApplications::withBundleIdentifier(const std::string& bundleID) {
    std::vector<RunningApplication> found;
    std::map<std::string, std::optional<std::string>> identifiers;  // read each bundle's file once
    for (const pid_t pid : platform::processIDs()) {
        std::string bundle;
        const auto application = applicationOf(pid, &bundle);
        if (!application) continue;
        auto known = identifiers.find(bundle);
        if (known == identifiers.end())
            known = identifiers.emplace(bundle, imk::InputSourceRegistry::bundleIdentifier(bundle)).first;
        if (known->second == bundleID) found.push_back(*application);
    }
    return found;
}

std::optional<RunningApplication> ProcRunningApplications::withProcessIdentifier(pid_t pid) {
    return applicationOf(pid, nullptr);
}

bool ProcRunningApplications::isFinishedLaunching(const RunningApplication& application) {
    return sameProcess(application);
}

bool ProcRunningApplications::terminate(const RunningApplication& application) {
    return sameProcess(application) && ::kill(application.pid, SIGTERM) == 0;
}

bool ProcRunningApplications::forceTerminate(const RunningApplication& application) {
    return sameProcess(application) && ::kill(application.pid, SIGKILL) == 0;
}

bool ProcRunningApplications::isTerminated(const RunningApplication& application) { return !sameProcess(application); }

// ---- the standard set

LifecycleServices LifecycleServices::standard() {
    auto registry = std::make_shared<imk::InputSourceRegistry>();
    LifecycleServices services;
    services.inputSources = std::make_shared<RegistryInputSources>(registry);
    services.preferences = std::make_shared<FilePreferenceDomains>(platform::configHomeDirectory() + "/pinloom");
    services.applications = std::make_shared<RegistryApplicationDatabase>(registry);
    services.runningApplications = std::make_shared<ProcRunningApplications>();
    services.lsregisterPath = defaultLSRegisterPath;
    services.userDirectory =
        platform::dataHomeDirectory().value_or(platform::userTemporaryDirectory()) + "/pinloom/input-methods";
    services.systemDirectory = imk::InputSourceRegistry::defaultInstallRoot;
    services.trustRoots = platform::codesign::builtInTrustRoots();
    services.uptime = [] { return platform::Clock::shared()->monotonicSeconds(); };
    services.runLoop = [](double seconds) {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    return services;
}

}  // namespace pinloom::installer

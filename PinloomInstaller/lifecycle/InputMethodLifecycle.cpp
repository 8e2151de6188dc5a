/*
 * Takes an input method out of use so that its bundle can be replaced, then brings it back.
 * suspendInputAndStop records the enabled source IDs, switches to an ASCII-capable layout and ends
 * the running processes; activate registers and starts the new bundle and enables the recorded
 * sources again, or stops it if that fails. The two halves share savedEnabledSourceIDs,
 * selectedSourceID and fallbackID, so suspension has to come first: without a saved set
 * restoreEnabledSources enables nothing, and without a remembered selection restoreSelection
 * returns at once. Source changes are polled against a deadline where a status alone does not
 * settle the outcome.
 */
#include "PinloomInstaller/lifecycle/InputMethodLifecycle.h"

#include "PinloomUpdates/release/MacReleaseSignature.h"
#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"
#include "platform/PlatformError.h"
#include "platform/ProcessTable.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pinloom::installer {

namespace {

// Starts with "/" so that cutting it off an executable's path leaves the bundle path with no
// trailing slash; kProgramInBundle has no slash because its users add one.
constexpr std::string_view kProgramSuffix = "/Contents/MacOS/PinloomIME";
constexpr const char* kProgramInBundle = "Contents/MacOS/PinloomIME";
// The most process IDs running() takes from one folder's lookup.
constexpr size_t kPidBufferEntries = 64;
// The registration tool is ours and quick; a run that hangs must not hold the installer forever.
constexpr double kToolDeadlineSeconds = 30.0;
// 16 * 1,048,576 = 16,777,216 bytes. A dump that goes past this is discarded, not parsed in part.
constexpr size_t kMaxDumpBytes = size_t{16} << 20;

std::string statusText(int32_t status) { return std::to_string(status); }

bool contains(const std::set<std::string>& set, const std::string& value) { return set.count(value) != 0; }

// A child whose standard input and error are /dev/null, and its output too unless `outputFd` is given.
pid_t spawnWithStreams(const std::string& program, const std::vector<std::string>& arguments, int outputFd,
                       bool ownSession) {
    // argv[0] is the program's own path; the given arguments follow it.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::spawnProgram(argv, {.outputFd = outputFd, .errorsToNull = true, .ownSession = ownSession});
}

using platform::childRunning;

// Directories can carry the execute permission too, so the regular-file test is needed beside
// access(). The error_code overload makes a missing path give false instead of an exception.
bool isExecutableFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The dump's lines: split at every line break the text may use, empty lines dropped, each trimmed
// of spaces and tabs.
std::vector<std::string_view> dumpLines(std::string_view record) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // `end` is exclusive. A line of nothing but spaces and tabs becomes empty by the trimming and
    // is dropped like an empty one.
    const auto flush = [&](size_t end) {
        std::string_view line = record.substr(start, end - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
    };
    size_t i = 0;
    while (i < record.size()) {
        // Plain char may be signed, in which case bytes such as 0xC2 and 0xE2 would be negative
        // and never equal the constants below.
        const unsigned char c = static_cast<unsigned char>(record[i]);
        size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f') {
            breakLength = 1;
        } else if (c == '\r') {
            breakLength = (i + 1 < record.size() && record[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < record.size() && static_cast<unsigned char>(record[i + 1]) == 0x85) {
            breakLength = 2;  // U+0085
        } else if (c == 0xE2 && i + 2 < record.size() && static_cast<unsigned char>(record[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(record[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(record[i + 2]) == 0xA9)) {
            breakLength = 3;  // U+2028, U+2029
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        flush(i);
        i += breakLength;
        start = i;
    }
    // The text after the last break has no break of its own to flush it.
    flush(record.size());
    return lines;
}

// Returns a view into the caller's text, so the result lives no longer than that text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

const std::vector<std::string>& InputMethodLifecycle::inputUIAgentBundleIDs() {
    static const std::vector<std::string> ids{"com.apple.TextInputMenuAgent", "com.apple.TextInputSwitcher",
                                              "com.apple.TextInputUI.xpc.CursorUIViewService"};
    return ids;
}

const std::string& InputMethodLifecycle::dumpSeparator() {
    static const std::string separator(80, '-');
    return separator;
}

// Works on the text alone once the path is absolute: "/a/b/../PinloomIME.app/" becomes
// "/a/PinloomIME.app". Symbolic links are not resolved, so two routes to one bundle through a link
// compare as different. The size test keeps "/" itself from becoming empty.
std::string standardizedPath(const std::string& path) {
    std::filesystem::path value(path);
    if (value.is_relative()) {
        std::error_code error;
        value = std::filesystem::absolute(value, error);
    }
    std::string text = value.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

InputMethodLifecycle::InputMethodLifecycle(std::string id, LifecycleServices services)
    : bundleID(std::move(id)), services_(std::move(services)) {
    // Only the clock and the run loop have a fallback here; the other services are used as they
    // were passed in.
    if (!services_.uptime) services_.uptime = LifecycleServices::standard().uptime;
    if (!services_.runLoop) services_.runLoop = LifecycleServices::standard().runLoop;
}

// ---- input sources

std::vector<InputSource> InputMethodLifecycle::inputSources(bool includeDisabled) {
    auto sources = services_.inputSources->sourcesOfBundle(bundleID, includeDisabled);
    // Moves the parent source to the front and keeps the others in the order the system gave.
    // disableSources walks this list backwards and depends on it.
    std::stable_partition(sources.begin(), sources.end(), [&](const InputSource& s) { return s.id == bundleID; });
    return sources;
}

std::optional<InputSource> InputMethodLifecycle::registeredSource(const std::string& id) {
    const auto sources = services_.inputSources->sourcesWithID(id, true);
    // No match is not an error here; selectSource and restoreEnabledSources turn it into a Failure
    // where the source is required, while a missing parent in selectSource is tolerated.
    if (sources.empty()) return std::nullopt;
    return sources.front();
}

// Asks the system afresh on each call, so the wait loops can see a change that arrives late.
// Sources without an ID are left out.
std::set<std::string> InputMethodLifecycle::enabledSourceIDs() {
    std::set<std::string> ids;
    for (const auto& source : inputSources(false))
        if (source.id) ids.insert(*source.id);
    return ids;
}

// The saved set, plus the ".Hans" source when the default is wanted, plus the parent as soon as
// there is anything to enable. With nothing saved, `false` gives an empty set, and `true` gives
// the parent and ".Hans".
std::set<std::string> InputMethodLifecycle::desiredSourceIDs(bool enablingDefault) const {
    std::set<std::string> ids = savedEnabledSourceIDs.value_or(std::set<std::string>{});
    if (enablingDefault) ids.insert(bundleID + ".Hans");
    if (!ids.empty()) ids.insert(bundleID);
    return ids;
}

bool InputMethodLifecycle::isProductSourceID(const std::string& id) const {
    // The dot keeps out longer names that merely share the prefix: for "a.b", "a.b.Hans" belongs
    // to the product and "a.bc" does not.
    return id == bundleID || id.starts_with(bundleID + ".");
}

// Only the key's presence counts, whatever its value. It decides between two ways of working: with
// the key, sources stay enabled during suspension and only missing ones are enabled later; without
// it, they are disabled and enabled again from none.
bool InputMethodLifecycle::inputSourcesKeyPresent() {
    return services_.preferences->copyAppValue(inputSourcesKey, inputSourcesDomain).has_value();
}

void InputMethodLifecycle::sliceSources() { services_.runLoop(sourceSliceSeconds); }

// Rewrites the legacy list without the product's surplus entries. With the newer key present, the
// product's entries all go; without it, the first entry of each kind and mode stays. Entries of
// other bundles are kept in their order.
void InputMethodLifecycle::purgeLegacyHIToolboxDuplicates() {
    const auto list = services_.preferences->copyAppValue(legacyKey, legacyDomain);
    if (!list || !list->is_array()) return;
    // One entry of an unexpected shape leaves the whole list untouched, since the rest could not
    // be rewritten with confidence.
    for (const auto& entry : *list)
        if (!entry.is_object()) return;
    const bool keyPresent = inputSourcesKeyPresent();
    // A missing or non-text value gives nullopt, which never equals the bundle ID, so an entry
    // without a readable "Bundle ID" counts as someone else's and is kept.
    const auto textOf = [](const nlohmann::json& entry, const char* key) -> std::optional<std::string> {
        const auto value = entry.find(key);
        if (value == entry.end() || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    };
    nlohmann::json kept = nlohmann::json::array();
    std::set<std::string> seen;
    for (const auto& entry : *list) {
        if (textOf(entry, "Bundle ID") != bundleID) {
            kept.push_back(entry);
            continue;
        }
        if (keyPresent) continue;
        // Two entries of kind K and mode M both give "K|M", and the second is dropped. A missing
        // field counts as empty text, so entries lacking both fields share the key "|".
        const std::string key =
            textOf(entry, "InputSourceKind").value_or("") + "|" + textOf(entry, "Input Mode").value_or("");
        if (seen.insert(key).second) kept.push_back(entry);
    }
    // Entries are only ever dropped, so an equal size means nothing changed and the preference
    // need not be written.
    if (kept.size() == list->size()) return;
    services_.preferences->setAppValue(legacyKey, legacyDomain, kept);
    services_.preferences->synchronize(legacyDomain);
}

void InputMethodLifecycle::enableSource(const InputSource& source, const std::string& id) {
    const int32_t status = services_.inputSources->enable(source);
    // Status 0 is taken as done, without a check of the enabled list; the polling below is for
    // refusals only.
    if (status == 0) return;
    // A refusal may still have taken effect, or take effect a little later.
    const double deadline = services_.uptime() + confirmationWaitSeconds;
    if (contains(enabledSourceIDs(), id)) return;
    for (;;) {
        // The deadline is tested before a slice and the list after it, so a change that lands
        // during the last slice still counts.
        if (services_.uptime() >= deadline) throw Failure("系统未能启用珀键输入源（" + statusText(status) + "）。");
        sliceSources();
        if (contains(enabledSourceIDs(), id)) return;
    }
}

// Disables the product's enabled sources except those in `keeping`; an empty set disables every
// one that has an ID. A refusal is polled as in enableSource, and the first source that stays
// enabled past its deadline ends the walk with a Failure.
void InputMethodLifecycle::disableSources(const std::set<std::string>& keeping) {
    auto sources = inputSources(false);
    // The parent source comes first in the list and goes last.
    for (auto source = sources.rbegin(); source != sources.rend(); ++source) {
        if (!source->id || contains(keeping, *source->id)) continue;
        const std::string id = *source->id;
        const int32_t status = services_.inputSources->disable(*source);
        if (status == 0) continue;
        // The deadline is set anew for each refused source, so several refusals can add up to more
        // than one confirmationWaitSeconds.
        const double deadline = services_.uptime() + confirmationWaitSeconds;
        for (;;) {
            if (!contains(enabledSourceIDs(), id)) break;
            if (services_.uptime() >= deadline) throw Failure("系统未能停用珀键输入源（" + statusText(status) + "）。");
            sliceSources();
        }
    }
}

void InputMethodLifecycle::selectSource(const std::string& id) {
    const auto source = registeredSource(id);
    if (!source) throw Failure("系统未找到珀键输入源。");
    if (id != bundleID) {
        // A source below the bundle ID gets its parent enabled first. If the parent is not
        // registered, this step is skipped and the source is still tried.
        if (const auto parent = registeredSource(bundleID)) enableSource(*parent, bundleID);
    }
    enableSource(*source, id);
    const int32_t status = services_.inputSources->select(*source);
    // Serves both a refused request and a timeout; in the second case the status shown is 0,
    // because the request itself was accepted.
    const auto failure = [&] { return Failure("系统未能切换到珀键输入源（" + statusText(status) + "）。"); };
    if (status != 0) throw failure();
    const double deadline = services_.uptime() + confirmationWaitSeconds;
    for (;;) {
        const auto current = services_.inputSources->currentKeyboardSource();
        // An accepted request is not enough: the method returns only once the system reports this
        // source as the current one. A current source without an ID never matches.
        if (current && current->id == id) return;
        if (services_.uptime() >= deadline) throw failure();
        sliceSources();
    }
}

void InputMethodLifecycle::switchAwayFromPinloom(bool rememberSelection) {
    const auto current = services_.inputSources->currentKeyboardSource();
    // When the user is already on another source there is nothing to leave, and nothing is
    // remembered, so restoreSelection will later do nothing as well.
    if (!current || !current->id || !isProductSourceID(*current->id)) return;
    const std::string currentID = *current->id;
    const Failure failure("系统无法暂时切换输入源，请切换到 ABC 后再安装。");
    const auto layout = services_.inputSources->currentASCIICapableLayout();
    // The layout needs an ID, since the wait below recognises it by that, and it must differ from
    // the source being left.
    if (!layout || !layout->id || *layout->id == currentID) throw failure;
    const std::string layoutID = *layout->id;
    // Remembered before the switch is requested, so the pair is set even if the switch then fails.
    // activate passes false during its cleanup so that the selection saved earlier is not
    // overwritten.
    if (rememberSelection) {
        selectedSourceID = currentID;
        fallbackID = layoutID;
    }
    if (services_.inputSources->select(*layout) != 0) throw failure;
    const double deadline = services_.uptime() + confirmationWaitSeconds;
    for (;;) {
        const auto now = services_.inputSources->currentKeyboardSource();
        if (now && now->id == layoutID) return;
        if (services_.uptime() >= deadline) throw failure;
        sliceSources();
    }
}

void InputMethodLifecycle::restoreSelection() {
    if (!selectedSourceID || !fallbackID) return;
    const auto current = services_.inputSources->currentKeyboardSource();
    // Selects the old source again only while the fallback layout is still current. If the user
    // has picked something else meanwhile, that choice stands.
    if (!current || !current->id || *current->id != *fallbackID) return;
    selectSource(*selectedSourceID);
}

void InputMethodLifecycle::restoreEnabledSources(bool enablingDefault) {
    purgeLegacyHIToolboxDuplicates();
    // No saved set means suspendInputAndStop has not run, so even with `enablingDefault` nothing
    // beyond the purge happens.
    if (!savedEnabledSourceIDs) return;
    const auto desired = desiredSourceIDs(enablingDefault);
    std::vector<std::string> order;
    // The parent goes first, the rest in ascending order: a saved ".Hant" with the default wanted
    // gives parent, ".Hans", ".Hant".
    if (!desired.empty()) {
        order.push_back(bundleID);
        for (const auto& id : desired)  // a std::set walks in ascending order
            if (id != bundleID) order.push_back(id);
    }
    // Enables the IDs in `order`, skipping those already in `snapshot`; nullopt skips none. The
    // first ID that is not registered, or not confirmed after a refusal, throws and leaves the
    // later ones untried.
    const auto enableInOrder = [&](const std::optional<std::set<std::string>>& snapshot) {
        for (const auto& id : order) {
            if (snapshot && contains(*snapshot, id)) continue;
            const auto source = registeredSource(id);
            if (!source) throw Failure("系统未找到要恢复的珀键输入源。");
            const int32_t status = services_.inputSources->enable(*source);
            if (status == 0) continue;
            const double deadline = services_.uptime() + confirmationWaitSeconds;
            if (contains(enabledSourceIDs(), id)) continue;
            for (;;) {
                if (services_.uptime() >= deadline)
                    throw Failure("系统未能启用珀键输入源（" + statusText(status) + "）。");
                sliceSources();
                if (contains(enabledSourceIDs(), id)) break;
            }
        }
    };
    if (inputSourcesKeyPresent()) {
        // Sources that are already on are left alone, so only the missing ones are requested.
        enableInOrder(enabledSourceIDs());
        return;
    }
    // Without the desktop's own record of enabled sources, start from none so that the order of
    // enabling is the one above.
    disableSources({});
    // Running out of time here is not an error: the enabling below goes ahead even if some source
    // still shows as enabled.
    const double deadline = services_.uptime() + confirmationWaitSeconds;
    while (!enabledSourceIDs().empty() && services_.uptime() < deadline) sliceSources();
    enableInOrder(std::nullopt);
}

// Tests the condition before the deadline, so it runs at least once even when the deadline has
// passed, and once more after the last slice. Returns false on a timeout and leaves the reaction
// to the caller.
bool InputMethodLifecycle::waitUntil(double deadline, const std::function<bool()>& condition) {
    for (;;) {
        if (condition()) return true;
        if (services_.uptime() >= deadline) return false;
        sliceSources();
    }
}

// Gives the system one wait, repeats the whole restore if a source is still missing, then waits
// once more before giving up. An empty desired set satisfies the condition at once.
void InputMethodLifecycle::confirmEnabledSources(bool enablingDefault) {
    const auto desired = desiredSourceIDs(enablingDefault);
    const auto allEnabled = [&] {
        const auto enabled = enabledSourceIDs();
        return std::all_of(desired.begin(), desired.end(),
                           [&](const std::string& id) { return contains(enabled, id); });
    };
    if (waitUntil(services_.uptime() + confirmationWaitSeconds, allEnabled)) return;
    restoreEnabledSources(enablingDefault);
    if (waitUntil(services_.uptime() + confirmationWaitSeconds, allEnabled)) return;
    throw Failure(
        "Linux 尚未确认已启用珀键输入源。可在桌面的输入设置（GNOME：「设置 → 键盘 → "
        "输入源」；其他桌面：ibus-setup）中核对。");
}

// ---- processes

std::optional<InputMethodLifecycle::Instance> InputMethodLifecycle::instance(pid_t pid) const {
    // Keeps out 0 and negative values, which kill() would take as a process group or as every
    // process it may signal, as well as process 1 and the installer itself. stopInputMethod
    // signals only IDs that have come through here.
    if (pid < 2 || pid == ::getpid()) return std::nullopt;
    const auto status = platform::readProcessStatus(pid);
    // Another user's process, or one that has ended and waits to be reaped, is not an instance;
    // counting zombies would keep stopInputMethod from ever seeing quiet.
    if (!status || status->effectiveUser != ::getuid() || status->isZombie()) return std::nullopt;
    const auto program = platform::processExecutable(pid);
    // A path equal to the suffix would leave an empty bundle path.
    if (!program || !program->ends_with(kProgramSuffix) || program->size() == kProgramSuffix.size())
        return std::nullopt;
    // Splits the start time into whole seconds and microseconds: at 100 ticks a second, 12345
    // ticks give 123 s and 45 * 1,000,000 / 100 = 450,000 µs.
    const uint64_t hz = platform::clockTicksPerSecond();
    return Instance{pid, status->startTicks / hz, (status->startTicks % hz) * 1'000'000 / hz,
                    program->substr(0, program->size() - kProgramSuffix.size())};
}

std::set<InputMethodLifecycle::Instance> InputMethodLifecycle::running() {
    // Candidates come from the application list and from the program's path in both folders, so a
    // process that only one of them knows is still found. The set merges a process that both
    // report.
    std::set<pid_t> candidates;
    for (const auto& application : services_.runningApplications->withBundleIdentifier(bundleID))
        candidates.insert(application.pid);
    for (const auto& folder : {services_.userDirectory, services_.systemDirectory}) {
        const auto pids = platform::processesRunning(folder + "/PinloomIME.app/" + kProgramInBundle, ::getuid());
        for (size_t i = 0; i < pids.size() && i < kPidBufferEntries; ++i) candidates.insert(pids[i]);
    }
    std::set<Instance> instances;
    for (const pid_t pid : candidates) {
        const auto found = instance(pid);
        if (found && MacReleaseSignature::isRunningInputMethod(pid, services_.trustRoots)) instances.insert(*found);
    }
    return instances;
}

// Ends the running instances and returns once none has been seen for stopQuietSeconds, so a copy
// that is started again in between is caught too. An instance gets a polite request first, SIGTERM
// on each pass from 1.5 s after that, and SIGKILL from 3 s. At 8 s overall the method throws.
void InputMethodLifecycle::stopInputMethod(const std::optional<std::string>& rememberingOriginalAt) {
    const double start = services_.uptime();
    // Starting the quiet period now means that even with nothing running the method watches for
    // 0.2 s before it returns.
    double quietSince = start;
    // Keyed by the whole instance, not the bare ID, so a new process with a reused ID starts its
    // own escalation from the polite request.
    std::map<Instance, double> firstSignal;
    for (;;) {
        if (services_.uptime() - start >= stopDeadlineSeconds) throw Failure("旧版珀键仍在运行，安装已停止。");
        const double pass = services_.uptime();
        const auto instances = running();
        if (instances.empty() && pass - quietSince >= stopQuietSeconds) return;
        if (!instances.empty()) quietSince = pass;
        for (const auto& found : instances) {
            // The process must still be the very one listed: a reused ID is someone else.
            if (instance(found.pid) != found) continue;
            // The first instance met sets previousApplication; a later one replaces it only if it
            // runs from the remembered path. A copy at that path therefore wins over others,
            // whatever order they are met in.
            if (rememberingOriginalAt &&
                (!previousApplication || standardizedPath(found.appURL) == standardizedPath(*rememberingOriginalAt)))
                previousApplication = found.appURL;
            stoppedPIDs.insert(found.pid);
            if (const auto first = firstSignal.find(found); first != firstSignal.end()) {
                const double elapsed = pass - first->second;
                if (elapsed >= killSeconds) {
                    ::kill(found.pid, SIGKILL);
                } else if (elapsed >= repeatTerminateSeconds) {
                    ::kill(found.pid, SIGTERM);
                }
                continue;
            }
            firstSignal.emplace(found, pass);
            const auto application = services_.runningApplications->withProcessIdentifier(found.pid);
            // SIGTERM stands in when the process is not in the application list or the polite
            // request is refused.
            if (!application || !services_.runningApplications->terminate(*application)) ::kill(found.pid, SIGTERM);
        }
        services_.runLoop(stopSliceSeconds);
    }
}

void InputMethodLifecycle::failLaunch(pid_t child) {
    // Called for children that have already exited too, so the kill depends on the child still
    // running; the Failure is thrown either way.
    if (childRunning(child)) platform::killChild(child);
    throw Failure("新版输入服务未能启动。");
}

void InputMethodLifecycle::launch(const std::string& bundle, bool confirm) {
    // Registration comes before the search for a running process, so it is done even when no new
    // process has to be started.
    registerBundle(bundle);
    const std::string wanted = standardizedPath(bundle);
    for (const auto& found : running()) {
        if (standardizedPath(found.appURL) != wanted) continue;
        const auto application = services_.runningApplications->withProcessIdentifier(found.pid);
        // A process at the wanted path is reused only if it has finished launching and matches the
        // installed image. Being at the right path is not enough, because the bundle there may
        // have been replaced since the process began.
        if (application && services_.runningApplications->isFinishedLaunching(*application) &&
            MacReleaseSignature::matchesInstalledImage(found.pid, bundle, services_.trustRoots))
            return;
    }
    const std::string program = wanted + "/" + kProgramInBundle;
    if (!confirm) {
        // Without `confirm` the child's ID is dropped: nothing here waits for it or notices an
        // early exit.
        spawnWithStreams(program, {}, -1, true);
        return;
    }

    int ends[2];
    // O_CLOEXEC keeps both ends from leaking into programs started meanwhile. A stray copy of the
    // writing end would hold the pipe open and hide the child's end of output.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw platform::PlatformError("cannot make a pipe", errno);
    platform::FileDescriptor readEnd(ends[0]);
    pid_t child = -1;
    try {
        // The writing end becomes the child's standard output, which is where the confirmation
        // byte arrives. It is a bare descriptor, so both the error path and the normal path close
        // it by hand.
        child = spawnWithStreams(program, {"--confirm-install"}, ends[1], true);
    } catch (...) {
        ::close(ends[1]);
        throw;
    }
    // Only the child holds the writing end now: its exit or its closing the output is end of file.
    ::close(ends[1]);
    const int fd = readEnd.get();  // closed by its owner on every way out
    const double deadline = services_.uptime() + launchConfirmationSeconds;
    while (services_.uptime() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        // Each round blocks for at most 100 ms before the short run-loop slice, so a child that
        // writes nothing still lets the deadline and its exit be checked.
        const int ready = ::poll(&entry, 1, launchPollMilliseconds);
        if (ready < 0) {
            // A signal that interrupts poll() is no verdict on the child; the loop goes round and
            // tests the deadline again.
            if (errno == EINTR) continue;
            failLaunch(child);
        }
        if (ready > 0) {
            if (entry.revents & POLLIN) {
                unsigned char byte = 0;
                ssize_t got;
                do {
                    got = ::read(fd, &byte, 1);
                } while (got < 0 && errno == EINTR);
                // Three things must hold together: the expected byte, a child that is still alive,
                // and a process that matches the installed bundle. A child that writes the byte
                // and exits at once counts as failed.
                if (got == 1 && byte == confirmationByte && childRunning(child) &&
                    MacReleaseSignature::matchesInstalledImage(child, bundle, services_.trustRoots))
                    return;
            }
            // Anything but an accepted byte: a wrong byte, end of output, a hang-up.
            failLaunch(child);
        }
        // Catches a child that has ended while poll() had nothing to report.
        if (!childRunning(child)) failLaunch(child);
        services_.runLoop(launchSliceSeconds);
    }
    failLaunch(child);
}

// Order matters: the enabled set is saved before sources are disabled, and the user is moved to
// another source before the process serving the current one is stopped.
void InputMethodLifecycle::suspendInputAndStop(const std::string& target) {
    purgeLegacyHIToolboxDuplicates();
    // Only the first call takes the snapshot. On a repeat the sources may already be off, and
    // saving again would replace the user's set with an empty one. The repeat also passes no path,
    // so previousApplication keeps its value.
    const bool first = !savedEnabledSourceIDs.has_value();
    if (first) savedEnabledSourceIDs = enabledSourceIDs();
    switchAwayFromPinloom(true);
    if (!inputSourcesKeyPresent()) disableSources({});
    stopInputMethod(first ? std::optional<std::string>(target) : std::nullopt);
}

// Needs the state left by suspendInputAndStop. If the launch or the restore throws, the new copy
// is taken out of use again and the caller receives the original error.
void InputMethodLifecycle::activate(const std::string& bundle, bool enableForCurrentUser) {
    try {
        launch(bundle, true);
        restoreEnabledSources(enableForCurrentUser);
    } catch (...) {
        // Held before the cleanup starts, because the cleanup steps may throw and catch errors of
        // their own. Each step has its own try block so that one failing does not keep the next
        // from running.
        const auto error = std::current_exception();
        try {
            switchAwayFromPinloom(false);
        } catch (...) {}
        try {
            if (!inputSourcesKeyPresent()) disableSources({});
        } catch (...) {}
        try {
            stopInputMethod(std::nullopt);
        } catch (...) {}
        std::rethrow_exception(error);
    }
}

// ---- registration

void InputMethodLifecycle::registerBundle(const std::string& bundle) {
    const std::string path = standardizedPath(bundle);
    runLSRegister({"-f", path});
    if (const int32_t status = services_.applications->registerBundle(path, true); status != 0)
        throw Failure("系统未能注册应用（" + statusText(status) + "）。");
    if (const int32_t status = services_.inputSources->registerInputSource(path); status != 0)
        throw Failure("系统未能注册输入源（" + statusText(status) + "）。");
}

// Best effort: a missing tool or a failed start returns quietly, and the exit status is not looked
// at. A run that outlasts the deadline is killed.
void InputMethodLifecycle::runLSRegister(const std::vector<std::string>& arguments) {
    if (!isExecutableFile(services_.lsregisterPath)) return;
    pid_t pid = -1;
    try {
        pid = spawnWithStreams(services_.lsregisterPath, arguments, -1, false);
    } catch (const std::exception&) {
        return;
    }
    platform::waitForChild(pid, kToolDeadlineSeconds, platform::AtDeadline::kill, services_.uptime);
}

std::vector<std::string> InputMethodLifecycle::registeredLaunchServicesPaths() {
    if (!isExecutableFile(services_.lsregisterPath)) return {};
    platform::ProgramRun run;
    try {
        run = platform::runProgram({services_.lsregisterPath, "-dump"}, kToolDeadlineSeconds,
                                   {.includeErrors = false, .outputLimit = kMaxDumpBytes, .stopAtLimit = true});
    } catch (const std::exception&) {
        return {};
    }
    // A cut-off dump could end in the middle of a path, and these paths go on to be unregistered,
    // so a partial or failed run counts as having no paths.
    if (run.truncated || run.exitStatus != 0) return {};
    const std::string& dump = run.output;
    if (!unicode::isWellFormedUTF8(dump)) return {};
    return parseLaunchServicesDump(dump, bundleID);
}

std::vector<std::string> parseLaunchServicesDump(std::string_view dump, const std::string& bundleID) {
    const std::string& separator = InputMethodLifecycle::dumpSeparator();
    std::vector<std::string> paths;
    size_t start = 0;
    for (;;) {
        // The text after the last separator is a record too: with no further separator, `end` is
        // npos and the loop stops after handling that record.
        const size_t end = dump.find(separator, start);
        const std::string_view record = dump.substr(start, end == std::string_view::npos ? dump.npos : end - start);
        std::optional<std::string> path;
        bool matched = false;
        for (const auto line : dumpLines(record)) {
            if (line.starts_with("path:")) {
                const std::string_view value = trimmed(line.substr(5));
                // "path: /A/PinloomIME.app (0x1a2c)" gives "/A/PinloomIME.app". Searching from the
                // right removes only the last mark, so the same characters earlier in a folder
                // name survive. Without the closing bracket the value is kept whole.
                const size_t mark = value.rfind(" (0x");
                if (value.ends_with(")") && mark != std::string_view::npos) {
                    path = std::string(value.substr(0, mark));
                } else {
                    path = std::string(value);
                }
            } else if (line.starts_with("identifier:")) {
                if (trimmed(line.substr(11)) == bundleID) matched = true;
            }
        }
        // Decided once the whole record is read, since the identifier line may come before or
        // after the path. A record qualifies by its identifier or by the bundle's file name, but a
        // path containing "PinloomEngine.app" is left out even if the identifier matches.
        if (path && path->find("PinloomEngine.app") == std::string::npos &&
            (matched || path->ends_with("/PinloomIME.app")))
            paths.push_back(*path);
        if (end == std::string_view::npos) break;
        start = end + separator.size();
    }
    return paths;
}

void InputMethodLifecycle::unregisterNonCanonicalCopies(const std::string& keeping,
                                                        const std::vector<std::string>& extra) {
    const std::string kept = standardizedPath(keeping);
    // Gathers the application service's list, the caller's extra paths and the tool's dump. As a
    // set, it unregisters a path named by several of them only once.
    std::set<std::string> paths;
    for (const auto& path : services_.applications->bundlesWithIdentifier(bundleID))
        paths.insert(standardizedPath(path));
    for (const auto& path : extra) paths.insert(standardizedPath(path));
    for (const auto& path : registeredLaunchServicesPaths()) paths.insert(path);
    paths.erase(kept);
    for (const auto& path : paths) runLSRegister({"-u", path});
}

void InputMethodLifecycle::refreshMenuBarCache(const std::string&) {
    purgeLegacyHIToolboxDuplicates();
    for (const auto& source : inputSources(false)) {
        // Of the product's enabled sources, only the parent and ".Hans" stay on. The status is
        // ignored, so a source that refuses to go does not hold up the refresh.
        if (!source.id || *source.id == bundleID || *source.id == bundleID + ".Hans") continue;
        services_.inputSources->disable(source);
    }
    auto& applications = *services_.runningApplications;
    // Keeps the applications as they were listed, so the second pass asks about these same ones
    // and leaves alone any agents the desktop has started since.
    std::vector<RunningApplication> met;
    for (const auto& agent : inputUIAgentBundleIDs()) {
        for (const auto& application : applications.withBundleIdentifier(agent)) {
            // A signal goes only to the very process that was listed, never to a later one with its ID.
            if (!applications.terminate(application) && !applications.isTerminated(application))
                ::kill(application.pid, SIGTERM);
            met.push_back(application);
        }
    }
    if (met.empty()) return;
    // Gives the agents 0.25 s to leave on their own; those still running afterwards are ended by
    // force.
    services_.runLoop(menuRefreshWaitSeconds);
    for (const auto& application : met) {
        if (applications.isTerminated(application)) continue;
        if (!applications.forceTerminate(application) && !applications.isTerminated(application))
            ::kill(application.pid, SIGKILL);
    }
}

}  // namespace pinloom::installer

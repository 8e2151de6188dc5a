// Stand-ins for the lifecycle's desktop services: input sources whose answers and late effects a test
// chooses, preference domains in memory, an application database and running applications that
// record what was asked of them, and a virtual clock that moves only when the lifecycle waits.
#pragma once

#include "PinloomInstaller/lifecycle/InputMethodLifecycle.h"
#include "platform/Clock.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pinloom::installer::testing {

inline constexpr const char* kBundleID = "mereloft.inputmethod.pinloom";
inline const std::string kParent = kBundleID;
inline const std::string kHans = std::string(kBundleID) + ".Hans";
inline const std::string kLayout = "xkb:us::eng";

class FakeInputSources final : public InputSourceSystem {
public:
    explicit FakeInputSources(std::shared_ptr<platform::ManualClock> clock) : clock_(std::move(clock)) {}

    // Installed sources by ID, each with its bundle.
    std::map<std::string, std::string> installed{
        {kParent, kBundleID}, {kHans, kBundleID}, {kLayout, "org.example.xkb"}};
    std::set<std::string> enabled{kLayout};
    std::optional<std::string> current = kLayout;
    std::optional<std::string> layout = kLayout;

    // A status to answer for an ID instead of 0, and whether (and after how many seconds) the
    // change still happens.
    struct Fault {
        int32_t status = -50;
        std::optional<double> effectAfter;  // nullopt: never
    };
    std::map<std::string, Fault> enableFaults, disableFaults, selectFaults;
    // Answer 0 but change nothing.
    std::set<std::string> silentEnable, silentSelect;
    int32_t registerStatus = 0;

    std::vector<std::string> calls;  // "enable X", "disable X", "select X", "register P"

    std::vector<InputSource> sourcesOfBundle(const std::string& bundleID, bool includeAllInstalled) override {
        settle();
        std::vector<InputSource> out;
        // The desktop lists in an order of its own: the parent is not first.
        for (auto it = installed.rbegin(); it != installed.rend(); ++it)
            if (it->second == bundleID && (includeAllInstalled || enabled.count(it->first))) out.push_back({it->first});
        return out;
    }
    std::vector<InputSource> sourcesWithID(const std::string& id, bool includeAllInstalled) override {
        settle();
        if (!installed.count(id) || (!includeAllInstalled && !enabled.count(id))) return {};
        return {InputSource{id}};
    }
    int32_t enable(const InputSource& source) override { return change("enable", source, enableFaults); }
    int32_t disable(const InputSource& source) override { return change("disable", source, disableFaults); }
    int32_t select(const InputSource& source) override { return change("select", source, selectFaults); }
    std::optional<InputSource> currentKeyboardSource() override {
        settle();
        if (!current) return std::nullopt;
        return InputSource{*current};
    }
    std::optional<InputSource> currentASCIICapableLayout() override {
        if (!layout) return std::nullopt;
        return InputSource{*layout};
    }
    int32_t registerInputSource(const std::string& bundlePath) override {
        calls.push_back("register " + bundlePath);
        return registerStatus;
    }

private:
    struct Pending {
        double at;
        std::string action;
        std::string id;
    };
    void apply(const std::string& action, const std::string& id) {
        if (action == "enable") enabled.insert(id);
        if (action == "disable") {
            enabled.erase(id);
            if (current == id) current = layout;
        }
        if (action == "select") {
            enabled.insert(id);
            current = id;
        }
    }
    void settle() {
        const double now = clock_->monotonicSeconds();
        std::vector<Pending> later;
        for (const auto& p : pending_) {
            if (p.at <= now) {
                apply(p.action, p.id);
            } else {
                later.push_back(p);
            }
        }
        pending_ = later;
    }
    int32_t change(const std::string& action, const InputSource& source, const std::map<std::string, Fault>& faults) {
        settle();
        const std::string id = source.id.value_or("");
        calls.push_back(action + " " + id);
        if (const auto fault = faults.find(id); fault != faults.end()) {
            if (fault->second.effectAfter)
                pending_.push_back({clock_->monotonicSeconds() + *fault->second.effectAfter, action, id});
            return fault->second.status;
        }
        if ((action == "enable" && silentEnable.count(id)) || (action == "select" && silentSelect.count(id))) return 0;
        apply(action, id);
        return 0;
    }
    std::shared_ptr<platform::ManualClock> clock_;
    std::vector<Pending> pending_;
};

class MemoryPreferences final : public PreferenceDomains {
public:
    std::map<std::string, std::map<std::string, nlohmann::json>> stored;
    std::vector<std::string> synchronized;
    std::optional<nlohmann::json> copyAppValue(const std::string& key, const std::string& domain) override {
        const auto d = stored.find(domain);
        if (d == stored.end()) return std::nullopt;
        const auto v = d->second.find(key);
        if (v == d->second.end()) return std::nullopt;
        return v->second;
    }
    void setAppValue(const std::string& key, const std::string& domain, const nlohmann::json& value) override {
        stored[domain][key] = value;
    }
    bool synchronize(const std::string& domain) override {
        synchronized.push_back(domain);
        return true;
    }
};

class FakeApplicationDatabase final : public ApplicationDatabase {
public:
    std::vector<std::pair<std::string, std::string>> bundles;  // path, identifier
    int32_t status = 0;
    int32_t registerBundle(const std::string& bundlePath, bool) override {
        if (status == 0) bundles.emplace_back(bundlePath, kBundleID);
        return status;
    }
    std::vector<std::string> bundlesWithIdentifier(const std::string& bundleID) override {
        std::vector<std::string> out;
        for (const auto& [path, id] : bundles)
            if (id == bundleID) out.push_back(path);
        return out;
    }
};

// Applications by bundle identifier; terminating one marks it terminated unless it is stubborn.
class FakeRunningApplications final : public RunningApplications {
public:
    std::map<std::string, std::vector<RunningApplication>> byBundle;
    std::set<pid_t> stubborn;
    std::set<pid_t> terminated;
    std::vector<std::string> calls;
    std::vector<RunningApplication> withBundleIdentifier(const std::string& bundleID) override {
        const auto found = byBundle.find(bundleID);
        return found == byBundle.end() ? std::vector<RunningApplication>{} : found->second;
    }
    std::optional<RunningApplication> withProcessIdentifier(pid_t) override { return std::nullopt; }
    bool isFinishedLaunching(const RunningApplication&) override { return true; }
    bool terminate(const RunningApplication& app) override {
        calls.push_back("terminate " + std::to_string(app.pid));
        if (!stubborn.count(app.pid)) terminated.insert(app.pid);
        return true;
    }
    bool forceTerminate(const RunningApplication& app) override {
        calls.push_back("force " + std::to_string(app.pid));
        terminated.insert(app.pid);
        return true;
    }
    bool isTerminated(const RunningApplication& app) override { return terminated.count(app.pid) != 0; }
};

// Services on a virtual clock: every wait of the lifecycle moves the clock instead of sleeping.
struct VirtualServices {
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<FakeInputSources> sources = std::make_shared<FakeInputSources>(clock);
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    std::shared_ptr<FakeApplicationDatabase> applications = std::make_shared<FakeApplicationDatabase>();
    std::shared_ptr<FakeRunningApplications> running = std::make_shared<FakeRunningApplications>();
    std::vector<double> slices;

    LifecycleServices services(const std::string& lsregister = "/nonexistent/lsregister") {
        LifecycleServices s;
        s.inputSources = sources;
        s.preferences = preferences;
        s.applications = applications;
        s.runningApplications = running;
        s.lsregisterPath = lsregister;
        s.userDirectory = "/nonexistent/user";
        s.systemDirectory = "/nonexistent/system";
        s.uptime = [clock = clock] { return clock->monotonicSeconds(); };
        s.runLoop = [this](double seconds) {
            slices.push_back(seconds);
            clock->advance(seconds);
        };
        return s;
    }
    double elapsedSince(double start) const { return clock->monotonicSeconds() - start; }
};

// The text of a Failure thrown by `action`, or "" when it returned.
template <typename F>
std::string failureOf(F&& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.errorDescription.value_or("(no text)");
    }
    return "";
}

}  // namespace pinloom::installer::testing

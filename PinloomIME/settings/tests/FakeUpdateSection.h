// An update checker for the settings window's tests: its fields are what the test sets, changes are
// announced when the test says so, and the row's calls are logged.
#pragma once

#include "PinloomIME/settings/updates/UpdateSectionSource.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pinloom::settings::testing {

class FakeUpdates final : public UpdateSectionSource {
public:
    UpdateSectionSnapshot state;
    std::vector<std::string> calls;
    std::function<void()> observer;

    UpdateSectionSnapshot snapshot() const override { return state; }
    void setDailyAutoCheckEnabled(bool enabled) override {
        calls.push_back(enabled ? "daily on" : "daily off");
        state.isDailyAutoCheckEnabled = enabled;  // stored, not announced
    }
    void presentUpdateAlert(const MacUpdateRelease& release) override { calls.push_back("alert " + release.version); }
    void checkForUpdates() override { calls.push_back("check"); }
    std::shared_ptr<void> observe(std::function<void()> changed) override {
        observer = std::move(changed);
        return std::shared_ptr<void>(nullptr, [this](void*) { observer = nullptr; });
    }
    void change(const std::function<void(UpdateSectionSnapshot&)>& edit) {
        edit(state);
        if (observer) observer();
    }
};

}  // namespace pinloom::settings::testing

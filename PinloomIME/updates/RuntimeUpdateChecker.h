// The update checker as the runtime sees it: the runtime owns it for the life of the process,
// starts it once at launch and tells it which engine release runs. Main loop only.
#pragma once

#include "PinloomIME/runtime/RuntimeServices.h"
#include "PinloomUpdates/checker/MacUpdateChecker.h"

#include <memory>

namespace pinloom {

class RuntimeUpdateChecker final : public UpdateChecker {
public:
    // `companion` (a wake source, say) lives exactly as long as this.
    explicit RuntimeUpdateChecker(std::shared_ptr<MacUpdateChecker> checker, std::shared_ptr<void> companion = nullptr)
        : checker_(std::move(checker)), companion_(std::move(companion)) {}
    void start() override { checker_->start(); }
    void setEngineRelease(std::optional<MacEngineVersion> release) override {
        checker_->setEngineRelease(std::move(release));
    }
    std::string currentVersionText() const override { return checker_->currentVersionText(); }
    std::optional<std::string> availableVersion() const override {
        const auto release = checker_->availableRelease();
        return release ? std::optional<std::string>(release->displayVersion()) : std::nullopt;
    }
    void checkForUpdates() override { checker_->checkForUpdates(true); }
    MacUpdateChecker& checker() { return *checker_; }

private:
    std::shared_ptr<MacUpdateChecker> checker_;
    std::shared_ptr<void> companion_;
};

}  // namespace pinloom

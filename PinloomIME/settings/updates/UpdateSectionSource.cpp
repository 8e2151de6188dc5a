/*
 * Connects the update checker to the row in three stages: its fields are copied into a snapshot,
 * the snapshot is turned into texts and flags, and its single change callback is fanned out to any
 * number of observers. A change carries no data, so observers call snapshot() again to learn what
 * is new. The source shares ownership of the checker, while callbacks and observation handles
 * refer to the source only weakly.
 */
#include "PinloomIME/settings/updates/UpdateSectionSource.h"

#include "PinloomUpdates/checker/MacUpdateChecker.h"

#include <cmath>
#include <ctime>
#include <map>

namespace pinloom::settings {

UpdateSectionLayout layoutUpdateSection(const UpdateSectionSnapshot& snapshot) {
    UpdateSectionLayout layout;
    const bool available = snapshot.availableRelease.has_value();
    layout.symbol = available ? "arrow.down.circle.fill" : "checkmark.seal";
    layout.highlighted = available;
    layout.versionLine = "珀键 Linux · " + snapshot.currentVersionText;
    layout.dailyAutoCheck = snapshot.isDailyAutoCheckEnabled;
    if (!snapshot.statusIsIdle) layout.statusLine = snapshot.statusText;
    if (snapshot.lastCheckedAt) layout.lastCheckLine = "上次检测 " + formatLastCheck(*snapshot.lastCheckedAt);
    // Without a release the title stays absent and downloadEnabled keeps its default, false. With
    // version "1.4" during an install, the button reads "下载 v1.4" but is disabled.
    if (available) {
        layout.downloadTitle = "下载 v" + snapshot.availableRelease->version;
        layout.downloadEnabled = !snapshot.isInstalling;
    }
    // The title follows isChecking alone, so during an install the button still reads "检查更新"
    // although it is disabled.
    layout.checkTitle = snapshot.isChecking ? "检测中…" : "检查更新";
    layout.checkEnabled = !snapshot.isChecking && !snapshot.isInstalling;
    return layout;
}

std::string formatLastCheck(double at) {
    if (!std::isfinite(at)) return {};
    // floor() rounds down before 1970 too: -0.5 becomes -1, where a plain cast would give 0.
    const std::time_t seconds = std::time_t(std::floor(at));
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return {};
    // The result takes 11 characters and a terminator, so 32 bytes suffice; strftime returns the
    // length without the terminator.
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%m-%d %H:%M", &local);
    return std::string(text, length);
}

namespace {

class CheckerSource final : public UpdateSectionSource, public std::enable_shared_from_this<CheckerSource> {
public:
    explicit CheckerSource(std::shared_ptr<MacUpdateChecker> checker) : checker_(std::move(checker)) {}
    // Empties the checker's slot whoever filled it last, one more reason to keep a single source
    // per checker.
    ~CheckerSource() override { checker_->setOnChange({}); }

    // Must run after a shared_ptr owns the object: in the constructor weak_from_this() is still
    // empty, and no change would ever get through. A strong pointer in the callback would form a
    // cycle, as the source already holds the checker.
    void attach() {
        std::weak_ptr<CheckerSource> weak = weak_from_this();
        checker_->setOnChange([weak] {
            if (auto self = weak.lock()) self->changed();
        });
    }

    UpdateSectionSnapshot snapshot() const override {
        UpdateSectionSnapshot s;
        s.availableRelease = checker_->availableRelease();
        s.currentVersionText = checker_->currentVersionText();
        s.isDailyAutoCheckEnabled = checker_->isDailyAutoCheckEnabled();
        s.statusIsIdle = std::holds_alternative<MacUpdateCheckerStatus::idle>(checker_->status());
        s.statusText = checker_->statusText();
        s.lastCheckedAt = checker_->lastCheckedAt();
        s.isChecking = checker_->isChecking();
        s.isInstalling = checker_->isInstalling();
        return s;
    }
    void setDailyAutoCheckEnabled(bool enabled) override { checker_->setDailyAutoCheckEnabled(enabled); }
    void presentUpdateAlert(const MacUpdateRelease& release) override { checker_->presentUpdateAlert(release); }
    void checkForUpdates() override { checker_->checkForUpdates(true); }

    std::shared_ptr<void> observe(std::function<void()> changed) override {
        const uint64_t id = nextID_++;
        observers_.emplace(id, std::move(changed));
        std::weak_ptr<CheckerSource> weak = weak_from_this();
        // The handle holds a null pointer and exists for its deleter, which runs when the last
        // copy goes. It tests false as a condition even while the observation is active.
        return std::shared_ptr<void>(nullptr, [weak, id](void*) {
            if (auto self = weak.lock()) self->observers_.erase(id);
        });
    }

private:
    void changed() {
        // An observer may end its own observation (its row is being replaced).
        auto observers = observers_;
        // Walks the copy but checks the live map: if observer 1 ends observation 2, observer 2 is
        // skipped in this pass. One added during the pass waits for the next change.
        for (auto& [id, observer] : observers)
            if (observers_.count(id)) observer();
    }

    std::shared_ptr<MacUpdateChecker> checker_;
    std::map<uint64_t, std::function<void()>> observers_;
    uint64_t nextID_ = 1;
};

}  // namespace

std::shared_ptr<UpdateSectionSource> makeUpdateSectionSource(std::shared_ptr<MacUpdateChecker> checker) {
    if (!checker) return nullptr;
    auto source = std::make_shared<CheckerSource>(std::move(checker));
    source->attach();
    return source;
}

}  // namespace pinloom::settings

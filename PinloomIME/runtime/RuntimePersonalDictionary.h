// The personal dictionary as the input menu reaches it in the running input method: the word on
// the desktop's clipboard, the runtime's clipboard manager (quick add, auto-collect), its sync
// manager's word-sync switch, and the runtime's sync cycle and change scheduler.
// Main thread only.
#pragma once

#include "PinloomIME/controller/PersonalDictionaryService.h"
#include "platform/HostServices.h"

#include <memory>

namespace pinloom {

class PinloomIMKitRuntime;

class RuntimePersonalDictionary final : public PersonalDictionaryService {
public:
    // Without a clipboard there is never a word on it.
    RuntimePersonalDictionary(PinloomIMKitRuntime& runtime, std::shared_ptr<platform::Pasteboard> pasteboard)
        : runtime_(runtime), pasteboard_(std::move(pasteboard)) {}

    std::optional<ClipboardWordDraft> clipboardDraft() override;
    void quickAddFromClipboard(imk::Rect near) override;
    bool clipboardAutoCollectEnabled() const override;
    void setClipboardAutoCollectEnabled(bool enabled) override;
    bool iCloudWordSyncEnabled() const override;
    void syncNow(bool showingToast) override;
    void personalDictionaryChanged() override;

private:
    PinloomIMKitRuntime& runtime_;
    std::shared_ptr<platform::Pasteboard> pasteboard_;
};

}  // namespace pinloom

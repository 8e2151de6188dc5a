// What the input menu and the quick-add key reach of the personal dictionary: the word on the
// clipboard, the quick add, the auto-collect switch, the word sync and the next sync cycle. The
// desktop host's is the runtime's clipboard manager and sync (`RuntimePersonalDictionary`); the
// terminal simulator's logs each request and plays the clipboard and the switches
// (`LoggedPersonalDictionary`), which the controller tests use as well.
// Main thread only.
#pragma once

#include "PinloomIME/controller/ClipboardQuickAddManager.h"
#include "PinloomIME/controller/ToastHUD.h"
#include "PinloomIME/imk/TextClient.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom {

// A word on the clipboard that can be added to the personal dictionary.
struct ClipboardWordDraft {
    std::string text;
    std::string displayReading;
};

class PersonalDictionaryService {
public:
    virtual ~PersonalDictionaryService() = default;
    // The clipboard's text as one word (1-10 characters) with its reading; none for anything else.
    virtual std::optional<ClipboardWordDraft> clipboardDraft() = 0;
    // Adds the clipboard's words; the outcome is a toast near `near`.
    virtual void quickAddFromClipboard(imk::Rect near) = 0;
    virtual bool clipboardAutoCollectEnabled() const = 0;
    virtual void setClipboardAutoCollectEnabled(bool enabled) = 0;
    virtual bool iCloudWordSyncEnabled() const = 0;
    // One sync cycle now; its outcome is shown as a toast when `showingToast`.
    virtual void syncNow(bool showingToast) = 0;
    // The controller changed the personal dictionary: the next sync should carry it.
    virtual void personalDictionaryChanged() = 0;
};

// Each request is a line of `log` ("quickAddFromClipboard at (x, y, w, h)", "setClipboardAutoCollectEnabled
// true", "syncNow showing toast", "personalDictionaryChanged"). With a manager, the clipboard and the
// switch are its (its toasts go to `toasts`); without, `draft` and `autoCollect` play them.
class LoggedPersonalDictionary final : public PersonalDictionaryService {
public:
    LoggedPersonalDictionary(std::vector<std::string>& log, ToastHUD& toasts) : log_(log), toasts_(toasts) {}

    std::optional<ClipboardWordDraft> clipboardDraft() override;
    void quickAddFromClipboard(imk::Rect near) override;
    bool clipboardAutoCollectEnabled() const override;
    void setClipboardAutoCollectEnabled(bool enabled) override;
    bool iCloudWordSyncEnabled() const override { return iCloudSync; }
    void syncNow(bool showingToast) override;
    void personalDictionaryChanged() override { log_.push_back("personalDictionaryChanged"); }

    std::shared_ptr<ClipboardQuickAddManager> clipboard;
    std::optional<ClipboardWordDraft> draft;
    bool autoCollect = false;
    bool iCloudSync = false;

private:
    std::vector<std::string>& log_;
    ToastHUD& toasts_;
};

}  // namespace pinloom

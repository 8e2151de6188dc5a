#include "PinloomIME/controller/PersonalDictionaryService.h"

#include <sstream>

namespace pinloom {

std::optional<ClipboardWordDraft> LoggedPersonalDictionary::clipboardDraft() {
    if (!clipboard) return draft;
    const auto parsed = clipboard->refreshClipboardDraft();
    if (!parsed) return std::nullopt;
    return ClipboardWordDraft{parsed->text, parsed->displayReading()};
}

void LoggedPersonalDictionary::quickAddFromClipboard(imk::Rect near) {
    std::ostringstream line;
    line << "quickAddFromClipboard at (" << near.x << ", " << near.y << ", " << near.width << ", " << near.height
         << ")";
    log_.push_back(line.str());
    if (clipboard) {
        clipboard->quickAddFromClipboard(near, [this](const std::string& text, std::optional<imk::Rect> at,
                                                      double seconds) { toasts_.show(text, at, seconds); });
    }
}

bool LoggedPersonalDictionary::clipboardAutoCollectEnabled() const {
    return clipboard ? clipboard->isAutoCollectEnabled() : autoCollect;
}

void LoggedPersonalDictionary::setClipboardAutoCollectEnabled(bool enabled) {
    if (clipboard) clipboard->setAutoCollectEnabled(enabled);
    else autoCollect = enabled;
    log_.push_back(std::string("setClipboardAutoCollectEnabled ") + (enabled ? "true" : "false"));
}

void LoggedPersonalDictionary::syncNow(bool showingToast) {
    log_.push_back(std::string("syncNow") + (showingToast ? " showing toast" : ""));
}

}  // namespace pinloom

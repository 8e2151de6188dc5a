/*
 * Answers the input menu's dictionary items by passing them to the runtime's clipboard manager,
 * sync manager and change scheduler. Only the clipboard draft is worked out here, from the
 * pasteboard's text.
 */
#include "PinloomIME/runtime/RuntimePersonalDictionary.h"

#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"

namespace pinloom {

std::optional<ClipboardWordDraft> RuntimePersonalDictionary::clipboardDraft() {
    if (!pasteboard_) return std::nullopt;
    const auto text = pasteboard_->string();
    if (!text) return std::nullopt;
    // The draft is for text the parser accepts as a single word; other text ends as no draft, just
    // like a missing clipboard or one without text.
    const auto draft =
        ClipboardWordParser::parseSingleClipboardText(*text, 1, ClipboardWordParser::maximumHanziLength, true);
    if (!draft) return std::nullopt;
    return ClipboardWordDraft{draft->text, draft->displayReading()};
}

void RuntimePersonalDictionary::quickAddFromClipboard(imk::Rect near) { runtime_.clipboardManager().quickAdd(near); }

bool RuntimePersonalDictionary::clipboardAutoCollectEnabled() const {
    return runtime_.clipboardManager().isAutoCollectEnabled();
}

void RuntimePersonalDictionary::setClipboardAutoCollectEnabled(bool enabled) {
    runtime_.clipboardManager().setAutoCollectEnabled(enabled);
}

bool RuntimePersonalDictionary::iCloudWordSyncEnabled() const {
    return runtime_.syncManager().isCloudWordSyncEnabled();
}

void RuntimePersonalDictionary::syncNow(bool showingToast) { runtime_.requestSync(showingToast); }

// Tells the scheduler of a change and leaves the timing to it, whereas `syncNow` requests a cycle
// directly.
void RuntimePersonalDictionary::personalDictionaryChanged() { runtime_.syncScheduler().changed(); }

}  // namespace pinloom

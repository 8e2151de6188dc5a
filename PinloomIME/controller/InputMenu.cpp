/*
 * Builds the dictation item from the state passed in, keeping none of its own; the title follows
 * this field's dictation, the trigger hint the mode.
 */
#include "PinloomIME/controller/InputMenu.h"

#include "PinloomIME/imk/KeyEvent.h"

namespace pinloom {

namespace ModifierFlags = imk::ModifierFlags;

InputMenuItem voiceDictationMenuItem(bool ownDictationActive, bool anyDictationActive, bool enabled,
                                     MacVoiceTriggerMode mode) {
    InputMenuItem item;
    item.title = ownDictationActive ? "停止语音录入并上屏" : "开始语音录入（Gemini Live）";
    item.action = InputMenuAction::toggleVoiceDictation;
    // While dictation runs in some field, or is switched off, the item keeps its title and action
    // but shows no trigger.
    if (ownDictationActive || anyDictationActive || !enabled) return item;
    switch (mode) {
        case MacVoiceTriggerMode::rightOption:
            item.keyEquivalent = "右";
            item.keyEquivalentModifiers = ModifierFlags::option;
            item.toolTip = "右 Alt 键（按住说话 / 双击锁定）";
            // Keeps the host from remapping the symbol for another keyboard layout.
            item.allowsAutomaticKeyEquivalentLocalization = false;
            break;
        case MacVoiceTriggerMode::fnKey:
            item.keyEquivalent = "🌐";
            item.toolTip = "右 Ctrl 键（按住说话）";
            item.allowsAutomaticKeyEquivalentLocalization = false;
            break;
        case MacVoiceTriggerMode::menuOnly: break;
    }
    return item;
}

}  // namespace pinloom

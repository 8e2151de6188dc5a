// The input menu as a model: the host draws its items and sends the chosen item's action back to the
// controller. Built anew every time it opens, so titles and states describe that moment.
#pragma once

#include "PinloomVoice/settings/VoiceSettings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pinloom {

enum class InputMenuAction {
    none,  // separators
    toggleChineseEnglish,
    toggleVoiceDictation,
    recoverVoice,
    reviewLastVoice,
    addFromClipboard,
    toggleAutoCollect,
    openUserDictManager,
    syncNow,
    checkForUpdates,
    openWebsite,
};

struct InputMenuItem {
    std::string title;  // empty for a separator
    InputMenuAction action = InputMenuAction::none;
    bool isSeparator = false;
    std::string keyEquivalent;
    uint64_t keyEquivalentModifiers = 0;  // modifier bits of imk::ModifierFlags
    std::string toolTip;
    bool checked = false;
    // Whether the host may move the key equivalent to the key that types it on another layout.
    bool allowsAutomaticKeyEquivalentLocalization = true;
    bool operator==(const InputMenuItem&) const = default;

    static InputMenuItem separator() { return {{}, InputMenuAction::none, true, {}, 0, {}, false, true}; }
};

struct InputMenu {
    std::string title;
    std::vector<InputMenuItem> items;
    bool operator==(const InputMenu&) const = default;
};

// The dictation item of the input menu: its title while this field's dictation runs or not, and while
// no field's runs and dictation is on, the trigger as key equivalent and tool tip.
InputMenuItem voiceDictationMenuItem(bool ownDictationActive, bool anyDictationActive, bool enabled,
                                     MacVoiceTriggerMode mode);

}  // namespace pinloom

/*
 * Answers whether sync is on by falling through to true on a missing value, another type or a
 * failed read, so only a stored Boolean false switches it off.
 */
#include "PinloomSync/cloud/ICloudWordSyncPreference.h"

namespace pinloom::ICloudWordSyncPreference {

bool isEnabled(const platform::UserDefaults& defaults) {
    try {
        auto value = defaults.object(key);
        if (value)
            if (const bool* flag = std::get_if<bool>(&*value)) return *flag;
    } catch (const std::exception&) {}
    return true;
}

bool isEnabled() { return isEnabled(platform::UserDefaults::standard()); }

void setEnabled(bool enabled) { platform::UserDefaults::standard().setBoolean(key, enabled); }

}  // namespace pinloom::ICloudWordSyncPreference

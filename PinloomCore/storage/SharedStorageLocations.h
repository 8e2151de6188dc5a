// Where the personal files shared by the input method and the engine program live: one shared
// directory, named once by the runtime (or by the engine's command line) and handed to every component
// that reads or writes a shared file. Holds locations only; nothing is created or checked on disk.
#pragma once

#include <string>
#include <string_view>

namespace pinloom {

class SharedStorageLocations {
public:
    // Every file location is the base directory with the file's name appended.
    explicit SharedStorageLocations(std::string baseDirectory);

    // "<data home>/PinloomIME" ($XDG_DATA_HOME, else ~/.local/share), or, without a home, the
    // "PinloomIME" folder of the private per-user temporary folder. The argument is not used. Throws
    // platform::PlatformError only when that per-user folder exists but belongs to someone else.
    static SharedStorageLocations defaultShared(std::string_view appGroupID);

    const std::string& baseDirectory() const { return baseDirectory_; }
    const std::string& userDictURL() const { return userDictURL_; }  // "user_dict.bin"
    const std::string& userBigramURL() const { return userBigramURL_; }  // "user_bigram.bin"
    const std::string& deltaLogURL() const { return deltaLogURL_; }  // "pending_deltas.log"
    const std::string& bigramDeltaLogURL() const { return bigramDeltaLogURL_; }  // "pending_bigrams.log"
    const std::string& ledgerURL() const { return ledgerURL_; }  // "user_dict_ledger.json"
    const std::string& touchCalibrationURL() const { return touchCalibrationURL_; }  // "touch_calibration.json"
    const std::string& dateTimeFormatUsageURL() const {
        return dateTimeFormatUsageURL_;
    }  // "datetime_format_usage.json"

    bool operator==(const SharedStorageLocations&) const = default;

private:
    std::string baseDirectory_;
    std::string userDictURL_;
    std::string userBigramURL_;
    std::string deltaLogURL_;
    std::string bigramDeltaLogURL_;
    std::string ledgerURL_;
    std::string touchCalibrationURL_;
    std::string dateTimeFormatUsageURL_;
};

// Identifiers that several processes must agree on.
namespace PinloomSharedIdentifiers {
inline constexpr std::string_view appGroupID = "group.mereloft.pinloom";
inline constexpr std::string_view bundlePrefix = "mereloft.pinloom";
inline constexpr std::string_view iCloudContainerID = "iCloud.mereloft.pinloom";
inline constexpr std::string_view bgRefreshTaskID = "mereloft.pinloom.userdict.sync";
// Posted after the personal dictionary files were replaced.
inline constexpr std::string_view userDictUpdatedNotification = "mereloft.pinloom.darwin.userDictDidUpdate";
// Posted when the keyboard feedback settings are saved.
inline constexpr std::string_view feedbackSettingsUpdatedNotification =
    "mereloft.pinloom.darwin.feedbackSettingsDidUpdate";
}  // namespace PinloomSharedIdentifiers

}  // namespace pinloom

#include "PinloomCore/storage/SharedStorageLocations.h"

#include "platform/Directories.h"

namespace pinloom {

namespace {

std::string appending(const std::string& directory, const char* name) {
    if (!directory.empty() && directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

}  // namespace

SharedStorageLocations::SharedStorageLocations(std::string baseDirectory)
    : baseDirectory_(std::move(baseDirectory)),
      userDictURL_(appending(baseDirectory_, "user_dict.bin")),
      userBigramURL_(appending(baseDirectory_, "user_bigram.bin")),
      deltaLogURL_(appending(baseDirectory_, "pending_deltas.log")),
      bigramDeltaLogURL_(appending(baseDirectory_, "pending_bigrams.log")),
      ledgerURL_(appending(baseDirectory_, "user_dict_ledger.json")),
      touchCalibrationURL_(appending(baseDirectory_, "touch_calibration.json")),
      dateTimeFormatUsageURL_(appending(baseDirectory_, "datetime_format_usage.json")) {}

SharedStorageLocations SharedStorageLocations::defaultShared(std::string_view) {
    // The fallback is a folder of this user only, never a shared temporary folder that another user
    // could fill in first.
    auto parent = platform::dataHomeDirectory();
    std::string base = parent ? *parent : platform::userTemporaryDirectory();
    return SharedStorageLocations(appending(base, "PinloomIME"));
}

}  // namespace pinloom

/*
 * Builds the texts shown for the running version and for a finished or failed dictionary sync.
 */
#include "PinloomIME/runtime/RuntimeServices.h"

#include "platform/Log.h"

namespace pinloom {

std::string NullUpdateChecker::currentVersionText() const {
    return "v" + running_.version + " (" + std::to_string(running_.build) + ")";
}

std::string syncFinishedToastText(const sync::SyncCycleReport& report) {
    std::string channel;
    // A cloud notice replaces the channel list; the waiting text appears only when both are
    // absent. Channels "A" and "B" give "A + B".
    if (report.cloudNotice) {
        channel = *report.cloudNotice;
    } else if (!report.activeChannels.empty()) {
        for (size_t i = 0; i < report.activeChannels.size(); ++i) {
            if (i > 0) channel += " + ";
            channel += report.activeChannels[i];
        }
    } else {
        channel = "云端待同步";
    }
    const std::string words = std::to_string(report.compiledUserWordCount);
    // With 120 words, no bigrams give "120 条", while 8 bigrams give "120 词 / 8 搭配".
    if (report.compiledUserBigramCount < 1) return "本机候选词典已更新（" + words + " 条） · " + channel;
    return "本机候选词典已更新（" + words + " 词 / " + std::to_string(report.compiledUserBigramCount) + " 搭配） · " +
           channel;
}

std::string syncFailedToastText(const SyncError& error) {
    return "本机候选词典更新失败：" + error.localizedDescription;
}

}  // namespace pinloom

/*
 * Maps each error case to the text a person reads, which what() also returns; cursorExpired and
 * zoneDeleted share one text, so code must tell them apart by errorCase().
 */
#include "PinloomSync/cloud/CloudDictionaryTypes.h"

namespace pinloom {

CloudDictionaryError::CloudDictionaryError(Case c) : std::runtime_error(description(c)), case_(c) {}

const char* CloudDictionaryError::description(Case c) {
    switch (c) {
        case Case::noAccount: return "请登录云端以同步词库";
        case Case::missingEntitlement: return "当前安装缺少云端同步权限";
        case Case::accountChanged: return "云端账户已切换，稍后将重新同步";
        case Case::cursorExpired: return "正在重新读取云端词库";
        case Case::zoneDeleted: return "正在重新读取云端词库";
        case Case::conflict: return "云端词库有新变更，稍后将重试";
        case Case::invalidRecord: return "云端词库记录无法读取";
        case Case::unsupportedZone: return "云端词库区域不支持原子更新";
    }
    return "";
}

}  // namespace pinloom

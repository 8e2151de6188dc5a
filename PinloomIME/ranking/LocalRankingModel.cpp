/*
 * Gives each ranking error its fixed user-readable text, with the load failure text also covering
 * a value outside the enum.
 */
#include "PinloomIME/ranking/LocalRankingModel.h"

namespace pinloom {

RankingError::RankingError(Case kind) : std::runtime_error(text(kind)), kind(kind) {}

const char* RankingError::text(Case kind) {
    switch (kind) {
        case Case::invalidModel: return "模型校验失败，请重新下载";
        case Case::download: return "模型下载失败，请检查网络后重试";
        case Case::load: return "无法加载模型，已保留普通候选排序";
    }
    return "无法加载模型，已保留普通候选排序";
}

}  // namespace pinloom

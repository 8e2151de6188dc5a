/*
 * Gives each failure case its fixed Chinese message, which the constructor copies into the
 * runtime_error so that what() and message() agree; a value outside the enumeration yields an
 * empty text.
 */
#include "PinloomVoice/paragraph/ParagraphEditError.h"

#include <string>

namespace pinloom {

ParagraphEditError::ParagraphEditError(Case c) : std::runtime_error(std::string(message(c))), case_(c) {}

std::string_view ParagraphEditError::message(Case c) {
    switch (c) {
        case Case::empty: return "光标前没有可处理的文字";
        case Case::tooLong: return "当前段落太长，请分段后重试";
        case Case::missingKey: return "请在「实时语音与 AI 编辑」中添加 Gemini API Key";
        case Case::invalidKey: return "请检查 Gemini API Key 和模型权限";
        case Case::unavailable: return "Gemini 暂时不可用，请稍后重试";
        case Case::invalidResult: return "未能确认处理结果，已保留原文";
    }
    return "";
}

}  // namespace pinloom

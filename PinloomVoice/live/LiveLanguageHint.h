// The recognition language a dictation asks the live service for, as the voice settings choose it.
#pragma once

namespace pinloom {

// `automatic` lets the service detect the language.
enum class VoiceLanguageHint { automatic, zhCN, enUS };

}  // namespace pinloom

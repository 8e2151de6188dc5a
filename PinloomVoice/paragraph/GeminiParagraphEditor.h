// Polish, correct or translate the paragraph before the caret through the text service: the
// generateContent request (shared with the dictation refinement), the reading of its reply and one
// whole edit with the key from the key store. Each edit owns its own connection; any thread.
#pragma once

#include "PinloomCore/model/CandidateChoiceGroup.h"
#include "PinloomVoice/paragraph/EditParagraph.h"
#include "PinloomVoice/paragraph/GeminiRest.h"
#include "PinloomVoice/settings/VoiceSettings.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace pinloom {

struct VoiceSecretStore;

struct GeminiParagraphEditor {
    static constexpr double timeoutSeconds = 25;

    // A POST of `text` under `instruction` asking for a JSON object with one string member "text".
    static GeminiRequest request(const std::string& text, const std::string& instruction, const std::string& apiKey,
                                 double timeoutSeconds);
    // The "text" member of the model's JSON answer inside the reply. Throws ParagraphEditError
    // invalidResult for anything else.
    static std::string responseText(std::string_view body);
    // The instruction for one action; a translation names its target language from `translation`.
    static std::string instruction(CandidateAIAction action, const TranslationSettings& translation);

    // One edit of `paragraph.body` with the key of VoiceSecretStore::production() (the translation
    // target from the shared voice settings). Returns the validated replacement for the whole
    // `original`. Throws ParagraphEditError (missingKey before any traffic; invalidKey for status
    // 400, 401, 403 or a key outside visible ASCII; unavailable for other statuses; invalidResult),
    // GeminiCancelled, or GeminiNetworkError (the 25 s limit among them).
    static std::string edit(const EditParagraph& paragraph, CandidateAIAction action, std::stop_token stop = {});
    // The same with the key store and the translation settings given.
    static std::string edit(const EditParagraph& paragraph, CandidateAIAction action, const VoiceSecretStore& keys,
                            const std::function<TranslationSettings()>& translation, std::stop_token stop = {});
};

}  // namespace pinloom

// The second look at a finished dictation in smart mode: one correction request to the text service
// and the local plausibility test its answer must pass before it may replace what was spoken. The
// dictation refinement sends through `refine`; any thread may call these functions.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

struct GeminiDictationEditor {
    static constexpr double timeoutSeconds = 4;

    // The fixed instruction that tells the model to tidy a dictation and nothing else.
    static const std::string& instruction();

    // Sends `text` for correction and returns the model's text, neither trimmed nor tested. Blocks up
    // to 4 s on the connections shared by all refinements. Throws GeminiCancelled when `stop` is
    // requested, GeminiNetworkError for a transport failure (the time limit included) and
    // ParagraphEditError: invalidKey for a key outside visible ASCII (nothing is sent), unavailable
    // for any status other than 200, invalidResult for a reply that cannot be read.
    static std::string refine(const std::string& text, const std::string& apiKey, std::stop_token stop = {});

    // The refined text, trimmed, when it keeps what a correction must keep (line breaks, links, code,
    // names, numbers, negation, a final question mark, most of the vocabulary) and is still close to
    // `original` in length; none otherwise, and none for an unchanged answer.
    static std::optional<std::string> validated(std::string_view refined, std::string_view original);

    // The substrings a correction must leave as they are, in text order: web addresses, code spans,
    // address-like tokens, identifiers and numbers that are not plain lower-case words (the negation
    // words "no", "not", "never", "without" are kept too).
    static std::vector<std::string> protectedTokens(std::string_view text);
};

}  // namespace pinloom

// The paragraph that ends at the caret, cut out of the text before it, and the local test that a
// model's edit of it must pass before it may replace the paragraph. The input controller builds one
// for each polish, correct or translate action; plain value, any thread.
#pragma once

#include "PinloomCore/model/CandidateChoiceGroup.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace pinloom {

struct EditParagraph {
    // The longest paragraph, in UTF-16 code units.
    static constexpr std::size_t limit = 4096;

    std::string original;  // everything after the last line break before the caret
    std::string body;  // `original` without its leading and trailing whitespace; never empty
    std::string leading;  // the whitespace before `body`
    std::string trailing;  // the whitespace after `body`

    EditParagraph() = default;
    // Throws ParagraphEditError tooLong (more than `limit` units, tested first) or empty (nothing but
    // whitespace).
    explicit EditParagraph(std::string_view beforeCaret);

    // The full replacement of `original`: `leading` + the trimmed answer + `trailing`, when the
    // answer is one line that keeps every digit of `body` and stays within the action's length
    // bounds (a correction also within a few edits). Throws ParagraphEditError invalidResult.
    std::string validated(std::string_view answer, CandidateAIAction action) const;

    bool operator==(const EditParagraph&) const = default;
};

}  // namespace pinloom

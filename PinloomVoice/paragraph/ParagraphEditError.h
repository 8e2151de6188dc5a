// The failures of editing the paragraph before the caret (and of reading a refinement's reply),
// each with the text the user reads in the toast at the caret.
#pragma once

#include <stdexcept>
#include <string_view>

namespace pinloom {

class ParagraphEditError : public std::runtime_error {
public:
    enum class Case { empty, tooLong, missingKey, invalidKey, unavailable, invalidResult };

    explicit ParagraphEditError(Case c);
    Case kind() const { return case_; }
    // The Chinese text shown to the user; also what() gives.
    std::string_view message() const { return message(case_); }
    static std::string_view message(Case c);
    bool operator==(const ParagraphEditError& other) const { return case_ == other.case_; }

    static ParagraphEditError empty() { return ParagraphEditError(Case::empty); }
    static ParagraphEditError tooLong() { return ParagraphEditError(Case::tooLong); }
    static ParagraphEditError missingKey() { return ParagraphEditError(Case::missingKey); }
    static ParagraphEditError invalidKey() { return ParagraphEditError(Case::invalidKey); }
    static ParagraphEditError unavailable() { return ParagraphEditError(Case::unavailable); }
    static ParagraphEditError invalidResult() { return ParagraphEditError(Case::invalidResult); }

private:
    Case case_;
};

}  // namespace pinloom

// Four typing preferences shared by the input method, its settings window and the candidate panel.
// Each is a Boolean in the standard user defaults with a fixed key and a value for when it was never
// set; each setter posts the preference's notice so other processes read it again. Nothing is cached.
// Any thread. Setters throw platform::PlatformError when the setting cannot be stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pinloom {

// Abbreviated input by three or more initials; on unless set otherwise.
namespace AbbreviationPreference {
inline constexpr std::string_view key = "PinloomThreeOrMoreInitialsEnabled";
inline constexpr std::string_view didChange = "mereloft.pinloom.darwin.abbreviationsDidChange";
bool isEnabled();
void setEnabled(bool enabled);
}  // namespace AbbreviationPreference

// The full-pinyin preview under the composition; off unless set otherwise.
namespace FullPinyinPreviewPreference {
inline constexpr std::string_view key = "PinloomShowsFullPinyinPreview";
inline constexpr std::string_view didChange = "mereloft.pinloom.darwin.fullPinyinPreviewDidChange";
bool isEnabled();
void setEnabled(bool enabled);
}  // namespace FullPinyinPreviewPreference

// Spatial hints; on unless set otherwise.
namespace SpatialHintPreference {
inline constexpr std::string_view key = "PinloomShowsSpatialHints";
inline constexpr std::string_view didChange = "mereloft.pinloom.darwin.spatialHintsDidChange";
bool isEnabled();
void setEnabled(bool enabled);
}  // namespace SpatialHintPreference

// Half-width punctuation after ASCII letters and digits; on unless set otherwise.
namespace HalfWidthPunctuationAfterAlnumPreference {
inline constexpr std::string_view key = "PinloomHalfWidthPunctuationAfterAlnumEnabled";
inline constexpr std::string_view didChange = "mereloft.pinloom.darwin.halfWidthPunctuationAfterAlnumDidChange";
bool isEnabled();
void setEnabled(bool enabled);
}  // namespace HalfWidthPunctuationAfterAlnumPreference

// After an ASCII letter or digit, a full-width punctuation mark becomes its half-width form.
namespace HalfWidthPunctuationResolver {
// True when the last character of the text before the caret is 'A'-'Z', 'a'-'z' or '0'-'9'.
bool precedesWithASCIIAlphanumeric(std::optional<std::string_view> textBeforeCaret);
// The half-width form when the whole string is one of the 34 full-width marks, else the string itself.
std::string halfWidthEquivalent(std::string_view text);
}  // namespace HalfWidthPunctuationResolver

}  // namespace pinloom

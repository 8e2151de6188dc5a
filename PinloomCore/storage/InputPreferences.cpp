#include "PinloomCore/storage/InputPreferences.h"

#include "PinloomCore/storage/DarwinNotification.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"

#include <unordered_map>
#include <utility>

namespace pinloom {

namespace {

using platform::UserDefaults;

// A stored Boolean, or true when the key is absent or holds anything else.
bool storedBooleanOrTrue(std::string_view key) {
    auto value = UserDefaults::standard().object(key);
    if (value)
        if (auto* b = std::get_if<bool>(&*value)) return *b;
    return true;
}

void store(std::string_view key, std::string_view notice, bool enabled) {
    UserDefaults::standard().setBoolean(key, enabled);
    DarwinNotificationBridge::post(notice);
}

}  // namespace

bool AbbreviationPreference::isEnabled() { return storedBooleanOrTrue(key); }
void AbbreviationPreference::setEnabled(bool enabled) { store(key, didChange, enabled); }

bool FullPinyinPreviewPreference::isEnabled() { return UserDefaults::standard().boolean(key); }
void FullPinyinPreviewPreference::setEnabled(bool enabled) { store(key, didChange, enabled); }

bool SpatialHintPreference::isEnabled() { return storedBooleanOrTrue(key); }
void SpatialHintPreference::setEnabled(bool enabled) { store(key, didChange, enabled); }

bool HalfWidthPunctuationAfterAlnumPreference::isEnabled() { return storedBooleanOrTrue(key); }
void HalfWidthPunctuationAfterAlnumPreference::setEnabled(bool enabled) { store(key, didChange, enabled); }

bool HalfWidthPunctuationResolver::precedesWithASCIIAlphanumeric(std::optional<std::string_view> text) {
    if (!text || text->empty()) return false;
    // The last user-perceived character: a letter with a combining mark is no longer ASCII.
    auto characters = unicode::graphemes(*text);
    if (characters.empty() || characters.back().size() != 1) return false;
    char c = characters.back()[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string HalfWidthPunctuationResolver::halfWidthEquivalent(std::string_view text) {
    static const std::unordered_map<std::string_view, std::string_view> fullWidthToHalfWidth = {
        {"。", "."}, {"．", "."},      {"，", ","},      {"：", ":"},     {"；", ";"},     {"？", "?"}, {"！", "!"},
        {"（", "("}, {"）", ")"},      {"【", "["},      {"】", "]"},     {"｛", "{"},     {"｝", "}"}, {"《", "<"},
        {"》", ">"}, {"－", "-"},      {"／", "/"},      {"＼", "\\"},    {"＠", "@"},     {"＃", "#"}, {"％", "%"},
        {"＾", "^"}, {"＊", "*"},      {"＋", "+"},      {"＝", "="},     {"＿", "_"},     {"｜", "|"}, {"～", "~"},
        {"＄", "$"}, {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"}, {"＇", "'"},
    };
    auto it = fullWidthToHalfWidth.find(text);
    return std::string(it == fullWidthToHalfWidth.end() ? text : it->second);
}

}  // namespace pinloom

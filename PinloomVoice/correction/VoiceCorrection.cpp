/*
 * Works out which short piece of text a user corrected and replays such pairs over later text.
 * detect strips what both versions share at the front and back, then widens the rest until it can
 * stand as a rule; apply scans new text once from left to right and swaps in the pinned rules that
 * match. loadSuggestions and loadCachedRules supply rule lists, the first by laying queued reviews
 * over a cached file. detect and apply compare user-perceived characters in NFC, so their indices
 * count characters and not bytes. Unreadable JSON ends up as an empty list instead of an error.
 */
#include "PinloomVoice/correction/VoiceCorrection.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "PinloomVoice/feedback/VoiceLearningQueue.h"
#include "platform/Clock.h"
#include "platform/JsonLimits.h"
#include "platform/MappedFile.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

using Characters = std::vector<std::string>;

bool isLineBreak(const std::string& character) {
    const char32_t c = unicode::firstScalar(character);
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// "+", "-" and "#" belong to the punctuation and symbol classes, so detect refuses a pair such as
// "C++", while isRuleCharacter lets apply use one from a list.
bool isBoundary(const std::string& character) {
    const char32_t c = unicode::firstScalar(character);
    return unicode::isWhiteSpace(c) || (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0 || isLineBreak(character);
}

bool isAsciiLetter(const std::string& character) {
    return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80 &&
           ((character[0] >= 'a' && character[0] <= 'z') || (character[0] >= 'A' && character[0] <= 'Z'));
}

bool isAsciiWordCharacter(const std::string& character) {
    return isAsciiLetter(character) ||
           (character.size() == 1 && ((character[0] >= '0' && character[0] <= '9') || character[0] == '_'));
}

bool isLetter(const std::string& character) {
    return (U_GET_GC_MASK(unicode::firstScalar(character)) & U_GC_L_MASK) != 0;
}
bool isNumber(const std::string& character) {
    return (U_GET_GC_MASK(unicode::firstScalar(character)) & U_GC_N_MASK) != 0;
}

bool isRuleCharacter(const std::string& character) {
    return isLetter(character) || isNumber(character) || character == "-" || character == "+" || character == "#";
}

// Characters compare by canonical equivalence, so both sides are cut into NFC characters.
Characters characters(std::string_view text) { return unicode::graphemes(unicode::nfc(text)); }

std::string join(const Characters& chars, size_t from, size_t to) {
    std::string result;
    for (size_t i = from; i < to; ++i) result += chars[i];
    return result;
}

// Builds the result aside and never searches inserted text again. from must not be empty: find
// would keep matching at the same position and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    size_t position = 0;
    while (true) {
        const size_t found = text.find(from, position);
        if (found == std::string::npos) break;
        result.append(text, position, found - position);
        result.append(to);
        position = found + from.size();
    }
    result.append(text, position, std::string::npos);
    text = std::move(result);
}

std::optional<nlohmann::json> readJsonFile(const std::string& path) {
    try {
        return platform::parseJsonWithinDepthLimit(platform::readFileBytes(path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The list converts as a whole, so a single malformed rule throws and yields an empty list.
std::vector<VoiceCorrectionRule> readRuleList(const std::string& path) {
    const auto parsed = readJsonFile(path);
    if (!parsed || !parsed->is_array()) return {};
    try {
        return parsed->get<std::vector<VoiceCorrectionRule>>();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

namespace VoiceCorrectionDetector {

bool isClauseConnector(std::string_view character) {
    static const Characters connectors = unicode::graphemes("的了吗呢啊把在是和跟对给到里");
    return std::find(connectors.begin(), connectors.end(), character) != connectors.end();
}

std::optional<CorrectionPair> detect(std::string_view original, std::string_view edited) {
    const Characters a = characters(original);
    const Characters b = characters(edited);
    if (a.empty() || b.empty() || a == b) return std::nullopt;
    const size_t shorter = std::min(a.size(), b.size());
    size_t p = 0;
    while (p < shorter && a[p] == b[p]) ++p;
    // The bound shorter - p keeps the shared tail from overlapping the shared head. For "aa"
    // edited to "aaa", p is 2 and s stays 0, which the next test recognises as a pure insertion.
    size_t s = 0;
    while (s < shorter - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
    if (a.size() - s == p || b.size() - s == p) return std::nullopt;

    // Moves back to the start of a Latin word, and the loop below moves on to its end, so "clod"
    // edited to "clad" gives both words whole and not "o" and "a". One start serves both sides
    // because everything before p is equal.
    size_t start = p;
    while (start > 0 && isAsciiLetter(a[start - 1])) --start;
    size_t endA = a.size() - s;
    size_t endB = b.size() - s;
    if (s > 0) {
        while (endA < a.size() && endB < b.size() && isAsciiLetter(a[endA]) && a[endA] == b[endB]) {
            ++endA;
            ++endB;
        }
    }
    const bool afterA = s > 0 && endA < a.size();
    const bool afterB = s > 0 && endB < b.size();
    const auto stops = [](const std::string& character) {
        return isBoundary(character) || isClauseConnector(character);
    };
    // A one-character difference is too short for a rule, so it borrows up to two characters from
    // the left. "今天去公圆玩" edited to "今天去公园玩" differs at index 4; start moves to 2 and the pair is
    // "去公圆" and "去公园".
    if (endA - start == 1 || endB - start == 1) {
        for (int moved = 0; moved < 2 && start > 0 && !stops(a[start - 1]); ++moved) --start;
        // Only when the original side is still one character long is one taken from the right:
        // "元明园" edited to "圆明园" gives "元明" and "圆明". Testing a alone is enough, as both sides
        // share this tail.
        if (endA - start < 2 && afterA && afterB && !stops(a[endA])) {
            ++endA;
            ++endB;
        }
    }
    const std::string wrong = unicode::trimmed(join(a, start, endA));
    const std::string corrected = unicode::trimmed(join(b, start, endB));
    const Characters wrongChars = unicode::graphemes(wrong);
    const Characters correctedChars = unicode::graphemes(corrected);
    if (wrong.empty() || corrected.empty() || wrong == corrected) return std::nullopt;
    if (wrongChars.size() < 2 || correctedChars.size() < 2) return std::nullopt;
    const auto asciiOnly = [](const Characters& chars) {
        return std::all_of(chars.begin(), chars.end(), [](const std::string& c) {
            return c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80;
        });
    };
    // Latin pairs may run to 24 characters; a single non-ASCII character on either side lowers the
    // limit to 8 for both.
    const size_t limit = asciiOnly(wrongChars) && asciiOnly(correctedChars) ? 24 : 8;
    if (wrongChars.size() > limit || correctedChars.size() > limit) return std::nullopt;
    if (std::any_of(wrongChars.begin(), wrongChars.end(), isBoundary) ||
        std::any_of(correctedChars.begin(), correctedChars.end(), isBoundary))
        return std::nullopt;
    return CorrectionPair{wrong, corrected};
}

std::string soundKey(std::string_view text) {
    std::string key = unicode::lowercased(text);
    static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
        {"'", ""}, {"ao", "o"}, {"or", "o"}, {"ca", "ka"}, {"ph", "f"}, {"sh", "s"}, {"zh", "z"}, {"ch", "c"}};
    // Order matters, as each pass works on the result of the one before: "cao" becomes "co"
    // through ao→o, so ca→ka no longer finds anything in it.
    for (const auto& [from, to] : replacements) replaceAll(key, from, to);
    return key;
}

}  // namespace VoiceCorrectionDetector

namespace VoiceCorrectionApplier {

Result apply(std::string_view text, const std::vector<VoiceCorrectionRule>& rules) {
    if (text.empty() || rules.empty()) return {std::string(text), {}};
    // rule points into the caller's list, and groups below points into kept, so kept must not be
    // sorted or grown once the groups are filled.
    struct Candidate {
        const VoiceCorrectionRule* rule;
        Characters wrong;
    };
    std::vector<Candidate> kept;
    for (const auto& rule : rules) {
        if (!rule.isPinned || rule.isDeleted) continue;
        Candidate candidate{&rule, characters(rule.wrongText)};
        const Characters corrected = characters(rule.correctedText);
        const auto wellFormed = [](const Characters& chars) {
            return chars.size() >= 2 && chars.size() <= 24 && std::any_of(chars.begin(), chars.end(), isLetter) &&
                   std::all_of(chars.begin(), chars.end(), isRuleCharacter);
        };
        if (rule.wrongText == rule.correctedText || !wellFormed(candidate.wrong) || !wellFormed(corrected)) continue;
        kept.push_back(std::move(candidate));
    }
    // The sort is stable, so between wrong texts of equal length the one listed first is tried
    // first.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate& x, const Candidate& y) { return x.wrong.size() > y.wrong.size(); });
    std::unordered_map<std::string, std::vector<const Candidate*>> groups;
    for (const auto& candidate : kept) groups[candidate.wrong.front()].push_back(&candidate);

    // The text is compared in canonical form but copied out as it came.
    const Characters shown = unicode::graphemes(text);
    Characters compared;
    compared.reserve(shown.size());
    for (const auto& character : shown) compared.push_back(unicode::nfc(character));

    Result result;
    size_t position = 0;
    while (position < shown.size()) {
        const Candidate* matched = nullptr;
        if (const auto group = groups.find(compared[position]); group != groups.end()) {
            for (const Candidate* candidate : group->second) {
                const size_t length = candidate->wrong.size();
                if (position + length > compared.size() ||
                    !std::equal(candidate->wrong.begin(), candidate->wrong.end(),
                                compared.begin() + static_cast<std::ptrdiff_t>(position)))
                    continue;
                // The neighbour matters only where the wrong text itself begins or ends in an
                // ASCII word character. "clod" is left alone inside "clods" but replaced in
                // "用clod写", and a rule for "C++" also matches in "C++11".
                if (isAsciiWordCharacter(candidate->wrong.front()) && position > 0 &&
                    isAsciiWordCharacter(compared[position - 1]))
                    continue;
                if (isAsciiWordCharacter(candidate->wrong.back()) && position + length < compared.size() &&
                    isAsciiWordCharacter(compared[position + length]))
                    continue;
                matched = candidate;
                break;
            }
        }
        if (matched) {
            result.text += matched->rule->correctedText;
            result.appliedRules.push_back(*matched->rule);
            position += matched->wrong.size();
        } else {
            result.text += shown[position];
            ++position;
        }
    }
    return result;
}

std::vector<VoiceCorrectionRule> loadSuggestions(const SharedStorageLocations& locations) {
    const std::string& base = locations.baseDirectory();
    std::vector<VoiceCorrectionRule> rules = readRuleList(base + "/voice_suggestions.json");
    const auto events = VoiceLearningQueue(locations).read(false);
    if (events.empty()) return rules;

    std::vector<std::string> deletedRules;
    if (const auto cache = readJsonFile(base + "/voice_learned_hotwords.json");
        cache && cache->is_object() && cache->contains("deletedRules") && (*cache)["deletedRules"].is_array()) {
        for (const auto& item : (*cache)["deletedRules"])
            if (item.is_string()) deletedRules.push_back(item.get<std::string>());
    }
    const auto isDeleted = [&](const std::string& wrong) {
        return std::find(deletedRules.begin(), deletedRules.end(), wrong) != deletedRules.end();
    };

    // Later events overwrite earlier ones with the same id, so a review queued twice counts once,
    // in its last form.
    std::map<platform::Uuid, VoiceFeedback> latest;
    for (const auto& event : events)
        if (const auto* review = std::get_if<VoiceLearningEvent::Review>(&event.value))
            latest[review->feedback.id] = review->feedback;
    std::vector<VoiceFeedback> feedbacks;
    for (auto& [id, feedback] : latest) feedbacks.push_back(std::move(feedback));
    // The map yields id order, and the stable sort keeps that order for equal timestamps, so ties
    // always resolve the same way.
    std::stable_sort(feedbacks.begin(), feedbacks.end(),
                     [](const VoiceFeedback& x, const VoiceFeedback& y) { return x.timestamp < y.timestamp; });

    const double now = platform::Clock::shared()->wallSeconds();
    for (const auto& feedback : feedbacks) {
        // Rejections run before the fixes of the same review, so a known fix listed in all three
        // sets ends up pinned, unless its wrong text is deleted.
        for (const auto& fix : feedback.rejected) {
            const auto rule = std::find_if(rules.begin(), rules.end(), [&](const VoiceCorrectionRule& r) {
                return r.wrongText == fix.original && r.correctedText == fix.replacement;
            });
            if (rule != rules.end()) rule->isPinned = false;
        }
        // A new wrong text is added unpinned even if this review approves it; approval pins only a
        // rule already present with the same replacement. So A→B, then A→B approved, then A→C adds
        // the rule, pins it, and finally rewrites it to C and unpins it, because the pin belonged
        // to the old replacement.
        for (const auto& fix : feedback.fixes) {
            if (isDeleted(fix.original)) continue;
            const auto rule = std::find_if(rules.begin(), rules.end(),
                                           [&](const VoiceCorrectionRule& r) { return r.wrongText == fix.original; });
            if (rule == rules.end()) {
                rules.push_back({fix.original, fix.replacement, 1, false, false, now, std::nullopt});
            } else if (rule->correctedText != fix.replacement) {
                rule->correctedText = fix.replacement;
                rule->isPinned = false;
            } else if (feedback.approved.contains(fix)) {
                rule->isPinned = true;
            }
        }
    }
    return rules;
}

std::vector<VoiceCorrectionRule> loadCachedRules(const std::string& path) {
    auto rules = readRuleList(path);
    std::erase_if(rules, [](const VoiceCorrectionRule& rule) { return !rule.isActive(); });
    return rules;
}

}  // namespace VoiceCorrectionApplier

}  // namespace pinloom

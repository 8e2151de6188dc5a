/*
 * Looks up and ranks the emoji for a query, then folds the bar's matches into one item. addEmoji
 * keeps the full ranked list in the draft and shows only its first entry, so the ranking also
 * decides which emoji the bar displays.
 */
#include "PinloomCore/session/bar/EmojiSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "PinloomCore/session/bar/BarItems.h"
#include "PinloomCore/sources/EmojiSearch.h"

namespace pinloom::bar {

namespace {

constexpr size_t maximumPrefixEmoji = 24;
constexpr const char* emojiReading = "@emoji";

// The ID has the same form as emojiCandidate gives a single match, with 1 as the count; a folded
// item carries its real count there instead.
CandidateItem emojiItem(std::string_view query, const std::string& emoji) {
    return CandidateItem("emoji:" + std::string(query) + ":1:" + emoji, emoji, CandidateTrack::emoji(), 0, 0, false,
                         std::nullopt, std::nullopt, false, emojiReading);
}

}  // namespace

std::vector<CandidateItem> rankedEmoji(const BarContext& context, std::string_view query) {
    if (query == "emoji") {
        auto personal = context.services.usage(emojiReading);
        std::vector<std::pair<std::string, CandidateUsage>> words(personal.begin(), personal.end());
        auto time = [](double t) { return std::isnan(t) ? -std::numeric_limits<double>::infinity() : t; };
        std::stable_sort(words.begin(), words.end(), [&](const auto& a, const auto& b) {
            if (a.second.count != b.second.count) return a.second.count > b.second.count;
            if (time(a.second.lastUsedAt) != time(b.second.lastUsedAt)) {
                return time(a.second.lastUsedAt) > time(b.second.lastUsedAt);
            }
            return a.first < b.first;
        });
        // Without personal emoji the query falls through to the ordinary search.
        if (!words.empty()) {
            std::vector<CandidateItem> items;
            for (const auto& [emoji, _] : words) items.push_back(emojiItem(query, emoji));
            return items;
        }
    }
    const auto matches = EmojiSearch::matches(query);
    if (!matches) return {};
    std::vector<CandidateItem> items;
    items.reserve(matches->emojiTexts.size());
    for (const auto& emoji : matches->emojiTexts) items.push_back(emojiItem(query, emoji));
    items = context.services.rankByUsage(std::move(items), true, std::nullopt);
    // The cut comes after the ranking, so often used emoji are not lost to their place in the
    // search result. Exact matches are not cut.
    if (!matches->isExact && items.size() > maximumPrefixEmoji) items.resize(maximumPrefixEmoji);
    return items;
}

void addEmoji(const BarContext& context, BarDraft& draft) {
    if (!context.composition.lockedByCapsule) draft.emojiMatches = rankedEmoji(context, draft.raw);
    if (draft.emojiMatches.empty()) return;
    auto& all = draft.all;
    // Index 1 keeps the leading candidate in place; an empty bar takes the item at 0. Five matches
    // show the first emoji with the badge "+4".
    all.insert(all.begin() + (all.empty() ? 0 : 1),
               emojiCandidate(draft.emojiMatches.front().text, draft.raw, int(draft.emojiMatches.size())));
}

}  // namespace pinloom::bar

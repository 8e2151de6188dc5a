// Re-ranking of candidate lists by the user's own history: how often and how lately a word was chosen
// under its reading, and whether it continues the text before the caret as a known personal pair.
#include <algorithm>
#include <cmath>
#include <limits>

#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/dict/UserBigramReader.h"
#include "PinloomCore/personal/UserDictCompiler.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/bar/BarFilters.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// Time stamps compared as written, except that a NaN is older than everything.
double comparableTime(double t) { return std::isnan(t) ? -std::numeric_limits<double>::infinity() : t; }

}  // namespace

bool InputSession::hasPersonalData() const {
    const auto& user = bundle_->userDAT();
    return (user && user->hasUsage()) || !overlay().wordsByPinyin.empty() || bundle_->userBigram() != nullptr ||
           !overlay().bigramsByHash.empty();
}

std::map<std::string, CandidateUsage> InputSession::usage(std::string_view reading) {
    const std::string key(reading);
    const auto& user = bundle_->userDAT();
    if (!compiledUsageByReading_.contains(key) && user && user->hasUsage()) {
        std::map<std::string, CandidateUsage> words;
        if (auto path = UserDictCompiler::indexPath(reading)) {
            if (auto state = user->state(*path)) {
                for (const auto& hit : user->words(*state, std::numeric_limits<int>::max())) {
                    if (hit.usage) words[hit.word] = *hit.usage;
                    else words.erase(hit.word);
                }
            }
        }
        if (compiledUsageByReading_.size() > 15) compiledUsageByReading_.clear();
        compiledUsageByReading_.emplace(key, std::move(words));
    }
    std::map<std::string, CandidateUsage> result;
    if (auto cached = compiledUsageByReading_.find(key); cached != compiledUsageByReading_.end()) {
        result = cached->second;
    }
    if (auto overlayEntries = overlay().wordsByPinyin.find(key); overlayEntries != overlay().wordsByPinyin.end()) {
        for (const auto& entry : overlayEntries->second) {
            auto& u = result[entry.word];
            const uint64_t room = std::numeric_limits<uint64_t>::max() - u.count;
            u.count += std::min<uint64_t>(entry.count, room);
            if (comparableTime(entry.lastUsedAt) > comparableTime(u.lastUsedAt)) u.lastUsedAt = entry.lastUsedAt;
        }
    }
    return result;
}

double InputSession::contextBigramBoost(std::string_view text) const {
    if (precedingContextProbes_.empty() || text.empty()) return 0;
    const auto& table = bundle_->userBigram();
    for (const auto& probe : precedingContextProbes_) {
        if (overlay().isBigramDeleted(probe, text)) continue;
        const double a = overlay().bigramBoost(probe, text).value_or(0.0);
        double b = 0;
        if (table) {
            if (auto q = table->quantizedScore(probe, text); q && *q != 0) b = double(*q) / 255.0 * table->maxBoost();
        }
        const double lift = std::max(a, b);
        if (lift > 0) return lift;
    }
    return 0;
}

std::vector<CandidateItem> InputSession::rankByUsage(std::vector<CandidateItem> items, bool preferLongerMatches,
                                                     std::optional<std::string_view> recentExactReading) {
    if (items.size() < 2 || !hasPersonalData()) return items;
    std::vector<bar::UsageRankingKey> keys;
    keys.reserve(items.size());
    std::map<std::string, std::map<std::string, CandidateUsage>> perReading;
    bool anySignal = false;
    for (const auto& item : items) {
        auto cached = perReading.find(item.pinyin);
        if (cached == perReading.end()) cached = perReading.emplace(item.pinyin, usage(item.pinyin)).first;
        CandidateUsage u;
        if (auto found = cached->second.find(item.text); found != cached->second.end()) u = found->second;
        const double lift = item.isSpatialCorrection ? 0.0 : contextBigramBoost(item.text);
        anySignal = anySignal || u.count > 0 || lift > 0;
        keys.push_back({item.consumedSyllableCount, lift, u});
    }
    if (!anySignal) return items;
    std::vector<size_t> order = bar::usageOrder(keys, preferLongerMatches);

    if (recentExactReading && keys[order.front()].bigramLift == 0) {
        std::optional<size_t> best;
        for (size_t k = 0; k < order.size(); ++k) {
            const auto& item = items[order[k]];
            const double t = comparableTime(keys[order[k]].usage.lastUsedAt);
            if (item.pinyin != *recentExactReading || item.isSpatialCorrection || !(t > 0)) continue;
            if (unicode::scalars(item.text).size() != 1) continue;
            if (!best || t > comparableTime(keys[order[*best]].usage.lastUsedAt)) best = k;
        }
        if (best && *best != 0) {
            const size_t moved = order[*best];
            order.erase(order.begin() + std::ptrdiff_t(*best));
            order.insert(order.begin(), moved);
        }
    }
    std::vector<CandidateItem> ranked;
    ranked.reserve(order.size());
    for (size_t i : order) ranked.push_back(std::move(items[i]));
    return ranked;
}

size_t InputSession::usageInsertionIndex(const CandidateItem& item, const std::vector<CandidateItem>& slice,
                                         const std::vector<CandidateItem>& comparing) {
    if (slice.empty()) return 0;
    std::vector<CandidateItem> list = comparing;
    list.push_back(item);
    list = rankByUsage(std::move(list), false, std::nullopt);
    std::set<std::string> before;
    for (const auto& ranked : list) {
        if (ranked.id == item.id) break;
        before.insert(ranked.id);
    }
    for (size_t k = slice.size(); k-- > 0;) {
        if (before.contains(slice[k].id)) return k + 1;
    }
    return 0;
}

void InputSession::rankFoldedPreviews(std::vector<CandidateItem>& items) {
    auto folded = [](const CandidateItem& item) {
        return item.track.is<CandidateTrack::EnglishGroup>() || item.track.is<CandidateTrack::EmojiGroup>();
    };
    if (std::none_of(items.begin(), items.end(), folded)) return;
    // The last item of each folded kind is taken out; the others close up in place.
    std::optional<CandidateItem> english;
    std::optional<CandidateItem> emoji;
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        CandidateItem& item = items[i];
        if (item.track.is<CandidateTrack::EnglishGroup>()) {
            english = std::move(item);
        } else if (item.track.is<CandidateTrack::EmojiGroup>()) {
            emoji = std::move(item);
        } else {
            if (kept != i) items[kept] = std::move(item);
            ++kept;
        }
    }
    items.erase(items.begin() + std::ptrdiff_t(kept), items.end());
    const size_t base = (!items.empty() && items.front().track.is<CandidateTrack::RawInput>()) ? 1 : 0;
    size_t w = base;
    if (english) {
        std::vector<CandidateItem> leading(items.begin(), items.begin() + std::min<size_t>(items.size(), 2));
        w = usageInsertionIndex(*english, leading, leading);
        const std::string folded = unicode::caseFolded(english->text);
        for (size_t j = 0; j < items.size(); ++j) {
            const auto& item = items[j];
            if (!item.track.is<CandidateTrack::English>() || item.segmentInput) continue;
            if (unicode::caseFolded(item.text) != folded) continue;
            if (j > 1) {
                CandidateItem moved = std::move(items[j]);
                items.erase(items.begin() + std::ptrdiff_t(j));
                items.insert(items.begin() + 1, std::move(moved));
            }
            w = std::max(w, std::min<size_t>(j, 1) + 1);
            break;
        }
        w = std::min(w, items.size());
        items.insert(items.begin() + std::ptrdiff_t(w), std::move(*english));
        w += 1;
    }
    if (emoji) {
        std::vector<CandidateItem> leading(items.begin(), items.begin() + std::min<size_t>(items.size(), 3));
        const size_t m = usageInsertionIndex(*emoji, leading, leading);
        items.insert(items.begin() + std::ptrdiff_t(std::min(std::max(m, w), items.size())), std::move(*emoji));
    }
}

std::optional<std::string> InputSession::resolvePreviousBigramWord() const {
    if (!precedingContext_) return std::nullopt;
    const auto probes = UserBigramHash::trailingContextProbes(*precedingContext_);
    if (probes.empty()) return std::nullopt;
    const auto& first = probes.front();
    if (std::all_of(first.begin(), first.end(), [](char c) { return uint8_t(c) < 0x80; }) &&
        SessionLearning::isBigramEligibleWord(first)) {
        return first;
    }
    for (int64_t length : {2, 3, 4}) {
        for (const auto& probe : probes) {
            if (characterCount(probe) != length) continue;
            if (SessionLearning::isBigramEligibleWord(probe)) return probe;
            break;
        }
    }
    return std::nullopt;
}

}  // namespace pinloom

/*
 * Builds, changes, merges and converts word records between memory and JSON. Word pairs share the
 * record type with single words and are told apart by the prefix of pinyin. Deletion is a time
 * rather than a removal: a record counts as active again when lastUsedAt passes deletedAt, so the
 * mutators move both times only forward. Counts are held at or below maximumCount, which the
 * arithmetic here relies on.
 */
#include "PinloomCore/personal/SyncableUserWord.h"

#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/personal/JsonFields.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace pinloom {

namespace {

// Two counts at this limit still add up within 64 bits, so totalCount cannot wrap.
uint64_t clampCount(uint64_t value) { return std::min(value, SyncableUserWord::maximumCount); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string withoutSpaces(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

}  // namespace

SyncableUserWord::SyncableUserWord(std::string_view rawPinyin, std::string text_, uint64_t count_,
                                   uint64_t importedCount_, double lastUsedAt_, std::optional<double> deletedAt_,
                                   std::optional<bool> isLearned_)
    : pinyin(normalizedReading(rawPinyin)),
      text(std::move(text_)),
      count(clampCount(count_)),
      importedCount(clampCount(importedCount_)),
      lastUsedAt(lastUsedAt_),
      deletedAt(deletedAt_),
      isLearned(isLearned_) {
    // Set in the body because key is declared before pinyin and text and would be initialised
    // ahead of them. "Ni Hao" with "你好" gives "nihao:你好".
    key = pinyin + ":" + text;
}

// The key is not derived or checked against pinyin and text, and the reading is not normalised, so
// the caller must supply matching values.
SyncableUserWord SyncableUserWord::withKey(std::string key, std::string pinyin, std::string text, uint64_t count,
                                           uint64_t importedCount, double lastUsedAt, std::optional<double> deletedAt,
                                           std::optional<bool> isLearned) {
    SyncableUserWord word;
    word.key = std::move(key);
    word.pinyin = std::move(pinyin);
    word.text = std::move(text);
    word.count = clampCount(count);
    word.importedCount = clampCount(importedCount);
    word.lastUsedAt = lastUsedAt;
    word.deletedAt = deletedAt;
    word.isLearned = isLearned;
    return word;
}

std::string SyncableUserWord::normalizedReading(std::string_view rawPinyin) {
    // Only the plain space character is removed; tabs and other white space stay in the reading.
    return withoutSpaces(unicode::lowercased(rawPinyin));
}

std::string SyncableUserWord::bigramPinyin(std::string_view previousWord) {
    // The previous word loses its case and spaces here: "New York" becomes "@bg:newyork", and
    // bigramPreviousWord gives back "newyork".
    return std::string(bigramPinyinPrefix) + normalizedReading(previousWord);
}

bool SyncableUserWord::isBigramEntry() const { return startsWith(pinyin, bigramPinyinPrefix); }

std::optional<std::string> SyncableUserWord::bigramPreviousWord() const {
    // A bare prefix names no previous word and gives nullopt, though isBigramEntry is still true
    // for it.
    if (!isBigramEntry() || pinyin.size() == bigramPinyinPrefix.size()) return std::nullopt;
    return pinyin.substr(bigramPinyinPrefix.size());
}

std::string SyncableUserWord::displayReading() const {
    if (pinyin == "@emoji") return "表情";
    if (isBigramEntry()) return "搭配 " + pinyin.substr(bigramPinyinPrefix.size());
    if (startsWith(pinyin, "@en:")) return "英文";
    if (startsWith(pinyin, "@raw:")) return "原码 " + pinyin.substr(5);
    return pinyin;
}

bool SyncableUserWord::isShortEnglishWord() const {
    if (isBigramEntry() || !startsWith(pinyin, "@")) return false;
    return EnglishLexicon::isShortEnglishWord(text);
}

void SyncableUserWord::increment(uint64_t delta, double at) {
    // Compares with the room left rather than adding first, so a huge delta stops at maximumCount
    // instead of wrapping.
    count = delta > maximumCount - count ? maximumCount : count + delta;
    // A late-arriving older use raises the count without moving the time back. deletedAt stays, so
    // a deleted entry revives only if `at` is later than the deletion.
    lastUsedAt = std::max(lastUsedAt, at);
}

void SyncableUserWord::retractLearning(double at) {
    if (count == 0) return;
    double deletedBound = deletedAt.value_or(-std::numeric_limits<double>::infinity());
    if (!(at > deletedBound)) return;  // a use from before the latest deletion no longer counts
    // A use later than the last one recorded is not part of this count, so there is nothing to
    // withdraw.
    if (at > lastUsedAt) return;
    count -= 1;
    // Deleting at lastUsedAt is enough because isActive needs a strictly later use. With one use
    // at 100 withdrawn, deletedAt becomes 100 and the entry is inactive; a use at 101 brings it
    // back. Imported uses keep the entry alive, as does an isLearned that is false or unset.
    if (totalCount() == 0 && isLearned == true) markDeleted(lastUsedAt);
}

void SyncableUserWord::markDeleted(double at) { deletedAt = deletedAt ? std::max(*deletedAt, at) : at; }

SyncableUserWord SyncableUserWord::merged(const SyncableUserWord& other) const {
    if (key != other.key) {
        std::fprintf(stderr, "SyncableUserWord: merging records of different keys (%s, %s)\n", key.c_str(),
                     other.key.c_str());
        std::abort();
    }
    SyncableUserWord result = *this;
    // Takes the larger count, not the sum, so merging the same copy again changes nothing: 5 and 3
    // give 5, and 5 again on a repeat.
    result.count = clampCount(std::max(count, other.count));
    result.importedCount = clampCount(std::max(importedCount, other.importedCount));
    result.lastUsedAt = std::max(lastUsedAt, other.lastUsedAt);
    // The latest deletion is kept even if a use is later. Deleted at 150 on one side and used at
    // 200 on the other, the result is active.
    if (deletedAt && other.deletedAt) result.deletedAt = std::max(*deletedAt, *other.deletedAt);
    else result.deletedAt = deletedAt ? deletedAt : other.deletedAt;
    // False wins over everything, and true needs both sides; true with unset gives unset. The
    // outcome does not depend on which copy is merged into which.
    if (isLearned == false || other.isLearned == false) result.isLearned = false;
    else if (isLearned == true && other.isLearned == true) result.isLearned = true;
    else result.isLearned = std::nullopt;
    return result;
}

void to_json(nlohmann::json& j, const SyncableUserWord& word) {
    j = nlohmann::json::object();
    j["key"] = word.key;
    j["pinyin"] = word.pinyin;
    j["text"] = word.text;
    j["count"] = word.count;
    if (word.importedCount != 0) j["importedCount"] = word.importedCount;
    j["lastUsedAt"] = word.lastUsedAt;
    if (word.deletedAt) j["deletedAt"] = *word.deletedAt;
    if (word.isLearned) j["isLearned"] = *word.isLearned;
}

void from_json(const nlohmann::json& j, SyncableUserWord& word) {
    using namespace json_fields;
    constexpr uint64_t any = std::numeric_limits<uint64_t>::max();
    // Decoding goes into a local record, so an exception leaves `word` as it was.
    SyncableUserWord decoded;
    decoded.key = string(required(j, "key"), "key");
    decoded.pinyin = string(required(j, "pinyin"), "pinyin");
    decoded.text = string(required(j, "text"), "text");
    decoded.lastUsedAt = number(required(j, "lastUsedAt"), "lastUsedAt");
    if (auto* v = optional(j, "count")) decoded.count = unsignedInteger(*v, "count", any);
    // importedCount takes precedence, and deviceCounts is read only when it is absent or null, so
    // the same uses are not added twice.
    if (auto* v = optional(j, "importedCount")) {
        decoded.importedCount = unsignedInteger(*v, "importedCount", any);
    } else if (auto* devices = optional(j, "deviceCounts")) {
        // Older records kept one count per device; their sum is what came from outside.
        if (!devices->is_object())
            throw nlohmann::json::type_error::create(302, "\"deviceCounts\" must be an object", devices);
        uint64_t sum = 0;
        for (const auto& [name, value] : devices->items()) {
            uint64_t part = unsignedInteger(value, "deviceCounts", std::numeric_limits<uint32_t>::max());
            // The sum sticks at the 64-bit maximum instead of wrapping to a small number; the
            // clamp below then brings it down to maximumCount.
            sum = part > any - sum ? any : sum + part;
        }
        decoded.importedCount = sum;
    }
    if (auto* v = optional(j, "deletedAt")) decoded.deletedAt = number(*v, "deletedAt");
    if (auto* v = optional(j, "isLearned")) decoded.isLearned = boolean(*v, "isLearned");
    decoded.count = clampCount(decoded.count);
    decoded.importedCount = clampCount(decoded.importedCount);
    word = std::move(decoded);
}

}  // namespace pinloom

size_t std::hash<pinloom::SyncableUserWord>::operator()(const pinloom::SyncableUserWord& w) const noexcept {
    size_t h = std::hash<std::string>{}(w.key);
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(w.pinyin));
    mix(std::hash<std::string>{}(w.text));
    mix(std::hash<uint64_t>{}(w.count));
    mix(std::hash<uint64_t>{}(w.importedCount));
    mix(std::hash<double>{}(w.lastUsedAt));
    // Adding 1 separates a deletion time whose hash is 0 from no deletion at all. The next line
    // likewise gives unset, false and true their own values.
    mix(w.deletedAt ? std::hash<double>{}(*w.deletedAt) + 1 : 0);
    mix(w.isLearned ? (*w.isLearned ? 2 : 1) : 0);
    return h;
}

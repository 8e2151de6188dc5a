/*
 * Turns emoji JSON into the key-to-emoji lines of the resource. readEmojiData sorts the usable
 * records; emojiTableTSV then finds a reading for each Han label and tag and files the emoji under
 * the key sequence of that reading. The second step only appends, so the record order of the first
 * decides the order of emoji within a line.
 */
#include "dictdata/EmojiTable.h"

#include "dictdata/DictDataError.h"
#include "dictdata/SystemWords.h"
#include "dictdata/WordList.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

namespace pinloom::dictdata {

namespace {

// Empty text is refused explicitly, since all_of is true for an empty range. One non-Han
// character, as in "T恤", is enough to refuse the whole keyword.
bool allHan(std::string_view text) {
    auto s = unicode::scalars(text);
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return unicode::isHan(c); });
}

}  // namespace

std::vector<EmojiKeywords> readEmojiData(std::string_view text) {
    // With exceptions off, a syntax error gives a discarded value, so bad JSON and a non-array
    // both end in the same DictDataError.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array())
        throw DictDataError(DictDataError::Kind::malformedSource, "emoji data: not a JSON array");
    struct Item {
        double order;
        size_t index;
        EmojiKeywords keywords;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < doc.size(); ++i) {
        const auto& e = doc[i];
        if (!e.is_object()) continue;
        auto emoji = e.find("emoji");
        auto label = e.find("label");
        if (emoji == e.end() || !emoji->is_string() || label == e.end() || !label->is_string()) continue;
        EmojiKeywords k{emoji->get<std::string>(), label->get<std::string>(), {}};
        // Spaces separate the emoji on a line, tabs end the key and newlines end the line, so an
        // emoji holding one of these would break the format.
        if (k.emoji.empty() || k.emoji.find_first_of(" \t\n") != std::string::npos) continue;
        if (auto tags = e.find("tags"); tags != e.end() && tags->is_array()) {
            for (const auto& t : *tags) {
                if (t.is_string()) k.tags.push_back(t.get<std::string>());
            }
        }
        // Stands in for a missing or non-numeric order. Such entries share this value, and the
        // stable sort then keeps them in file order.
        double order = 1e18;
        if (auto o = e.find("order"); o != e.end() && o->is_number()) order = o->get<double>();
        items.push_back({order, i, std::move(k)});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.order < b.order; });
    std::vector<EmojiKeywords> out;
    out.reserve(items.size());
    for (auto& item : items) out.push_back(std::move(item.keywords));
    return out;
}

std::string emojiTableTSV(const std::vector<EmojiKeywords>& emoji, const SystemWords& words, EmojiTableReport* report) {
    EmojiTableReport r;
    r.emojiRead = int64_t(emoji.size());
    std::map<std::string, std::vector<std::string>> byKey;
    // A reading of the whole keyword wins over one pieced together from words; an empty result
    // means neither was found.
    auto keyOf = [&](const std::string& keyword) -> std::string {
        if (const SystemWord* w = words.bestReading(keyword)) return keySequence(w->syllables);
        if (auto path = words.segmentReading(keyword)) return keySequence(*path);
        return {};
    };
    auto add = [&](const std::string& key, const std::string& e) {
        auto& list = byKey[key];
        // An emoji can reach one key twice, through its label and a tag or through two keywords
        // that sound alike. It keeps its first, better place.
        if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
    };
    // Labels first, so the emoji named by a word lead its key; then the tags.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& e : emoji) {
            std::vector<std::string> keywords = pass == 0 ? std::vector<std::string>{e.label} : e.tags;
            for (const auto& keyword : keywords) {
                if (!allHan(keyword)) continue;
                ++r.keywords;
                std::string key = keyOf(keyword);
                if (key.empty()) {
                    ++r.keywordsWithoutReading;
                    continue;
                }
                add(key, e.emoji);
            }
        }
    }
    std::string out;
    // The map gives the byte order of keys, and a key exists only once an emoji was added, so no
    // line lacks one.
    for (const auto& [key, list] : byKey) {
        out += key;
        out += '\t';
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) out += ' ';
            out += list[i];
        }
        out += '\n';
    }
    r.keys = int64_t(byKey.size());
    if (report) *report = r;
    return out;
}

}  // namespace pinloom::dictdata

// The emoji resource ("emoji.tsv"): "key<TAB>emoji emoji ...", one line per key, keys sorted by
// bytes. A key is the double-pinyin key sequence of a Chinese keyword of the emoji (its label
// and tags), so typing 开心 as "klxn" finds 😄. Emoji whose label reads as the key come before
// emoji that only have a tag with that reading; each group keeps the data's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::dictdata {

class SystemWords;

struct EmojiKeywords {
    std::string emoji;
    std::string label;
    std::vector<std::string> tags;
    bool operator==(const EmojiKeywords&) const = default;
};

// The emoji of an emoji data file (a JSON array of objects with "emoji", "label", "tags" and an
// optional "order"), in "order" order, entries without one last. Throws DictDataError
// (malformedSource) when the text is not such an array.
std::vector<EmojiKeywords> readEmojiData(std::string_view json);

struct EmojiTableReport {
    int64_t emojiRead = 0;
    int64_t keywords = 0;  // Han keywords
    int64_t keywordsWithoutReading = 0;
    int64_t keys = 0;  // lines written
    bool operator==(const EmojiTableReport&) const = default;
};

// The whole file; readings come from the dictionary (the keyword's best reading, else its most
// probable split into words).
std::string emojiTableTSV(const std::vector<EmojiKeywords>& emoji, const SystemWords& words,
                          EmojiTableReport* report = nullptr);

}  // namespace pinloom::dictdata

#include "PinloomCore/sources/EmojiSearch.h"

#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/PersonalReadingPath.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace pinloom {

namespace {

std::shared_ptr<const platform::MappedFile> emojiFile() {
    static std::mutex lock;
    static std::shared_ptr<const platform::MappedFile> loaded;
    static uint64_t loadedGeneration = 0;
    uint64_t generation = CoreResources::generation();
    std::lock_guard guard(lock);
    if (loadedGeneration != generation) {
        loaded = CoreResources::open(EmojiSearch::resourceFilename);
        if (loaded && loaded->size() == 0) loaded = nullptr;
        loadedGeneration = generation;
    }
    return loaded;
}

// The first line feed at or after `from`, or the end of the data.
size_t lineEnd(std::string_view data, size_t from) {
    size_t feed = data.find('\n', from);
    return feed == std::string_view::npos ? data.size() : feed;
}

// The emoji after the key's tab, split at spaces; invalid UTF-8 becomes U+FFFD.
std::vector<std::string> emojiOf(std::string_view text) {
    std::string decoded = unicode::fromScalars(unicode::scalars(text));
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < decoded.size()) {
        size_t space = decoded.find(' ', pos);
        if (space == std::string::npos) space = decoded.size();
        if (space > pos) out.push_back(decoded.substr(pos, space - pos));
        pos = space + 1;
    }
    return out;
}

}  // namespace

// The emoji history shares its edge with the personal dictionary's "@emoji" reading.
uint16_t EmojiSearch::historySyllable() { return UserDictCompiler::emojiEdge(); }

std::optional<EmojiSearch::Matches> EmojiSearch::matches(std::string_view query) {
    if (query.size() < 2) return std::nullopt;
    auto file = emojiFile();
    if (!file) return std::nullopt;
    const std::string_view data(reinterpret_cast<const char*>(file->data()), file->size());
    const size_t n = query.size();

    // Lower bound over byte positions: the first line whose leading bytes are not below the query.
    size_t lo = 0, hi = data.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        // The start of the line holding `mid`, not before `lo`.
        const void* feed = mid > lo ? memrchr(data.data() + lo, '\n', mid - lo) : nullptr;
        size_t start = feed ? size_t(static_cast<const char*>(feed) - data.data()) + 1 : lo;
        size_t end = lineEnd(data, start);
        std::string_view head = data.substr(start, std::min(n, end - start));
        if (head < query) lo = std::min(end + 1, data.size());
        else hi = start;
    }

    Matches result;
    for (size_t start = lo; start < data.size();) {
        size_t end = lineEnd(data, start);
        std::string_view line = data.substr(start, end - start);
        size_t next = end + 1;
        if (line.size() < n || line.substr(0, n) != query) break;
        if (line.size() > n) {
            if (n < 3 && line[n] != '\t') break;
        } else {
            if (n <= 2) break;
            start = next;
            continue;
        }
        size_t tab = line.find('\t', n);
        if (tab == std::string_view::npos) {
            start = next;
            continue;
        }
        auto emoji = emojiOf(line.substr(tab + 1));
        if (tab == n) return Matches{std::move(emoji), true};
        for (auto& e : emoji)
            if (std::find(result.emojiTexts.begin(), result.emojiTexts.end(), e) == result.emojiTexts.end())
                result.emojiTexts.push_back(std::move(e));
        start = next;
    }
    return result;
}

}  // namespace pinloom

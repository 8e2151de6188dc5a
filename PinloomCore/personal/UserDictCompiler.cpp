#include "PinloomCore/personal/UserDictCompiler.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pinloom::UserDictCompiler {

uint16_t emojiEdge() {
    static const uint16_t value = [] {
        int count = PinloomSchema::syllableCount();
        if (count > 65535) {
            std::fprintf(stderr, "EmojiSearch: syllable count %d does not fit in 16 bits\n", count);
            std::abort();
        }
        return static_cast<uint16_t>(count);
    }();
    return value;
}
uint16_t englishEdge() { return uint16_t(emojiEdge() + 1); }
uint16_t rawEdge() { return uint16_t(emojiEdge() + 2); }
uint16_t personalSyllableCount() { return uint16_t(emojiEdge() + 3); }

namespace {

std::optional<std::vector<uint16_t>> letterPath(uint16_t firstEdge, std::string_view rest) {
    if (rest.empty()) return std::nullopt;
    std::vector<uint16_t> path{firstEdge};
    path.reserve(rest.size() + 1);
    for (char c : rest) {
        if (c >= 'a' && c <= 'z')
            path.push_back(uint16_t(c - 'a'));
        else if (c == '-')
            path.push_back(hyphenEdge);
        else if (c == '_')
            path.push_back(underscoreEdge);
        else
            return std::nullopt;  // upper case and digits included: the rest is not lower-cased here
    }
    return path;
}

}  // namespace

std::optional<std::vector<uint16_t>> indexPath(std::string_view reading) {
    if (reading == "@emoji") return std::vector<uint16_t>{emojiEdge()};
    if (reading.starts_with("@en:")) return letterPath(englishEdge(), reading.substr(4));
    if (reading.starts_with("@raw:")) return letterPath(rawEdge(), reading.substr(5));
    return parsePinloomSyllableSequence(reading);
}

std::optional<std::vector<uint16_t>> parsePinloomSyllableSequence(std::string_view code) {
    std::string bytes = unicode::lowercased(code);
    std::erase(bytes, ' ');
    if (bytes.empty() || bytes.size() % 2 != 0) return std::nullopt;
    std::vector<uint16_t> ids;
    ids.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        auto id = PinloomSchema::syllableID(uint8_t(bytes[i]), uint8_t(bytes[i + 1]));
        if (!id) return std::nullopt;
        ids.push_back(*id);
    }
    return ids;
}

}  // namespace pinloom::UserDictCompiler

namespace pinloom::UserDictCompiler {

LedgerTable applyDeltas(const std::vector<UserDictDeltaEvent>& events, LedgerTable table) {
    for (const auto& event : events) {
        const std::string reading = SyncableUserWord::normalizedReading(event.pinyin);
        const std::string key = reading + ":" + event.text;
        auto it = table.find(key);
        if (event.kind == UserDictDeltaEvent::Kind::retract) {
            if (!event.retractsCommitAt || it == table.end()) continue;
            it->second.retractLearning(*event.retractsCommitAt);
            continue;
        }
        if (it == table.end()) {
            it = table.emplace(key, SyncableUserWord::withKey(key, reading, event.text, 0, 0, 0, std::nullopt,
                                                              event.isLearned))
                     .first;
        }
        SyncableUserWord& record = it->second;
        if (event.kind == UserDictDeltaEvent::Kind::commit) {
            if (event.isLearned == false) record.isLearned = false;
            record.increment(event.countDelta, event.timestamp);
        } else {
            record.markDeleted(event.timestamp);
        }
    }
    return table;
}

DATBuildResult compileData(const std::vector<SyncableUserWord>& words) {
    std::vector<const SyncableUserWord*> kept;
    for (const auto& w : words)
        if (w.isActive() && w.totalCount() > 0 && !w.isShortEnglishWord()) kept.push_back(&w);

    uint64_t reference = 1;
    for (const auto* w : kept)
        if (!w->pinyin.starts_with("@")) reference = std::max(reference, w->totalCount());

    std::vector<DATInputWord> input;
    size_t unstorable = 0;
    for (const auto* w : kept) {
        auto path = indexPath(w->pinyin);
        if (!path || path->empty()) continue;
        // One record the trie cannot hold (from another device, or an older build) must not keep
        // every other personal word out of the dictionary.
        if (w->text.size() > DATBuilder::maxWordBytes || !unicode::isWellFormedUTF8(w->text)) {
            ++unstorable;
            continue;
        }
        const uint64_t total = w->totalCount();
        const double x = double(total < 2 ? 1 : total) / double(reference);
        const double m = std::log(x);
        int freq = 0;
        if (!(m < -12)) {
            freq = int(std::round((std::min(m, 0.0) + 12) / 12 * 255));
            freq = std::clamp(freq, 0, 255);
        }
        input.push_back(DATInputWord{*path, w->text, uint8_t(freq), DATWordEntry::flagUserWord,
                                     CandidateUsage{total, w->lastUsedAt}});
    }
    if (unstorable > 0) {
        static const platform::Logger log("personal-dictionary");
        log.warning("left " + std::to_string(unstorable) + " personal word(s) out of the dictionary: text over " +
                    std::to_string(DATBuilder::maxWordBytes) + " bytes or not UTF-8");
    }
    return DATBuilder::build(input, personalSyllableCount());
}

DATBuildStats compileAndAtomicReplace(const std::vector<SyncableUserWord>& words, const std::string& destinationPath) {
    auto result = compileData(words);
    auto folder = std::filesystem::path(destinationPath).parent_path();
    if (!folder.empty()) platform::ensurePrivateDirectory(folder.string());
    platform::writeFileAtomically(destinationPath, std::span<const uint8_t>(result.data));
    return result.stats;
}

}  // namespace pinloom::UserDictCompiler

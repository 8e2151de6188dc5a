// The small items and readings shared by the bar's sources.
#include "PinloomCore/session/bar/BarItems.h"

#include <algorithm>

#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/Unicode.h"

namespace pinloom::bar {

std::string annotatedKey(uint8_t key, std::optional<uint8_t> replacement) {
    std::string text = unicode::fromScalar(key);
    if (replacement) text += "(" + unicode::fromScalar(*replacement) + ")";
    return text;
}

CandidateItem rawCandidate(std::string_view text) {
    return CandidateItem("literal:" + std::string(text), std::string(text), CandidateTrack::rawInput(), 0, 0, false);
}

CandidateItem emojiCandidate(std::string_view emoji, std::string_view raw, int count) {
    std::string id = "emoji:" + std::string(raw) + ":" + std::to_string(count) + ":" + std::string(emoji);
    if (count < 2) {
        return CandidateItem(std::move(id), std::string(emoji), CandidateTrack::emoji(), 0, 0, false, std::nullopt,
                             std::nullopt, false, "@emoji");
    }
    return CandidateItem(std::move(id), std::string(emoji), CandidateTrack::emojiGroup(count), 0, 0, false,
                         "+" + std::to_string(count - 1), std::nullopt, false, "@emoji");
}

std::optional<CandidateItem> englishPreview(const std::vector<CandidateItem>& items, std::string_view query) {
    if (items.empty()) return std::nullopt;
    if (items.size() == 1) return items.front();
    const int count = int(items.size());
    return CandidateItem("english-group:" + std::string(query), items.front().text, CandidateTrack::englishGroup(count),
                         items.front().score, 0, false, "+" + std::to_string(count - 1), std::nullopt, false,
                         items.front().pinyin);
}

void appendReadingCode(std::string& code, std::span<const uint16_t> syllables) {
    // The codes are taken from the schema once: readings are spelt out for every candidate on every key.
    // Every code is two keys, or empty for a syllable without ASCII keys (written as nothing).
    struct Code {
        char keys[2];
        bool present;
    };
    static const std::vector<Code> codes = [] {
        std::vector<Code> all;
        for (const auto& info : PinloomSchema::allSyllables()) {
            const bool present = info.code.size() == 2;
            all.push_back({{present ? info.code[0] : '\0', present ? info.code[1] : '\0'}, present});
        }
        return all;
    }();
    // Spelt into a buffer and appended a buffer at a time.
    char buffer[64];
    size_t used = 0;
    for (uint16_t id : syllables) {
        if (id >= codes.size() || !codes[id].present) continue;
        if (used == sizeof buffer) {
            code.append(buffer, used);
            used = 0;
        }
        buffer[used] = codes[id].keys[0];
        buffer[used + 1] = codes[id].keys[1];
        used += 2;
    }
    code.append(buffer, used);
}

namespace {

// The words of a sentence with their readings; none for a single word or when a word's reading does
// not give two keys to each character. With `code` (the reading code of the words' syllables in
// order, two keys each) each word's code is its part of it; otherwise it is spelt. The texts are
// moved out of segments passed as an rvalue and copied from const ones.
template <class Segments>
std::vector<ComposedCandidateSegment> composedSegments(Segments&& segments, const std::string_view* code) {
    if (segments.size() < 2) return {};
    std::vector<ComposedCandidateSegment> result(segments.size());
    size_t at = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        auto& segment = segments[i];
        std::string& pinyin = result[i].pinyin;
        if (code) {
            pinyin.append(code->data() + at, 2 * segment.syllables.size());
            at += 2 * segment.syllables.size();
        } else {
            pinyin.reserve(2 * segment.syllables.size());
            appendReadingCode(pinyin, segment.syllables);
        }
        if (segment.text.empty() || int64_t(pinyin.size()) != 2 * int64_t(unicode::scalarCount(segment.text)))
            return {};
        result[i].text = std::move(segment.text);
    }
    return result;
}

}  // namespace

std::vector<ComposedCandidateSegment> mapComposedSegments(const std::vector<ATrackSegment>& segments) {
    return composedSegments(segments, nullptr);
}

std::vector<ComposedCandidateSegment> mapComposedSegments(std::vector<ATrackSegment>&& segments) {
    return composedSegments(std::move(segments), nullptr);
}

std::vector<ComposedCandidateSegment> mapComposedSegments(std::vector<ATrackSegment>&& segments,
                                                          std::span<const uint16_t> syllables, std::string_view code) {
    if (segments.size() < 2) return {};
    // Every syllable has its two keys in `code`, and the words read the syllables in order.
    bool partsOfCode = code.size() == 2 * syllables.size();
    size_t at = 0;
    for (const auto& segment : segments) {
        if (!partsOfCode) break;
        const size_t count = segment.syllables.size();
        partsOfCode = count <= syllables.size() - at &&
                      std::equal(segment.syllables.begin(), segment.syllables.end(), syllables.begin() + at);
        at += count;
    }
    partsOfCode = partsOfCode && at == syllables.size();
    return composedSegments(std::move(segments), partsOfCode ? &code : nullptr);
}

}  // namespace pinloom::bar

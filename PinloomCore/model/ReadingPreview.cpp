/*
 * Turns the pending raw keys of a snapshot into a pinyin line. Unless auxiliary keys are locked, a
 * candidate is settled first, because its track and segment decide at which key positions pairs
 * begin. The positions then go to one expander, which writes a syllable for each valid pair and
 * keeps the keys between pairs as literal runs. Input that can't be read this way comes back as
 * the raw text. No state is kept between calls.
 */
#include "PinloomCore/model/ReadingPreview.h"

#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/Unicode.h"

#include <cstdint>
#include <vector>

namespace pinloom {

namespace {

// Half-open, so a default Range is empty; callers pass {} when no key is to be read as an initial.
struct Range {
    int64_t lower = 0;
    int64_t upper = 0;  // exclusive
    bool empty() const { return lower >= upper; }
};

bool isASCIILetter(uint8_t byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }
bool isUpper(uint8_t byte) { return byte >= 'A' && byte <= 'Z'; }
bool isLower(uint8_t byte) { return byte >= 'a' && byte <= 'z'; }

bool isEnglishLike(const CandidateTrack& track) {
    return track.is<CandidateTrack::EnglishGroup>() || track.is<CandidateTrack::English>() ||
           track.is<CandidateTrack::RawInput>();
}

// The bound applies to the first key of a pair, so passing the key count less 1 keeps the second
// key in range: 5 keys give stride(0, 4), positions 0 and 2. A bound at or below `from` gives an
// empty list.
std::vector<int64_t> stride(int64_t from, int64_t below) {
    std::vector<int64_t> positions;
    for (int64_t p = from; p < below; p += 2) positions.push_back(p);
    return positions;
}

// A run of keys that is not a syllable pair. Keys inside `initials` are read as syllable initials,
// where v, u and i stand for zh, sh and ch.
std::string literal(const std::vector<uint8_t>& bytes, int64_t lower, int64_t upper, Range initials) {
    const Range run{lower, upper};
    // Taken only when the run overlaps `initials`; keys of the run outside that range are still
    // copied as they are, and so is a capital V, U or I.
    if (!run.empty() && !initials.empty() && run.lower < initials.upper && initials.lower < run.upper) {
        std::string out;
        for (int64_t p = lower; p < upper; ++p) {
            const uint8_t byte = bytes[static_cast<size_t>(p)];
            const bool initial = p >= initials.lower && p < initials.upper;
            if (initial && byte == 'v') out += "zh";
            else if (initial && byte == 'u') out += "sh";
            else if (initial && byte == 'i') out += "ch";
            else out += static_cast<char>(byte);
        }
        return out;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + lower,
                                static_cast<size_t>(upper - lower));
    return unicode::fromScalars(unicode::scalars(text));  // invalid bytes become U+FFFD
}

// Positions must ascend. A position that is refused is merely skipped: its keys stay behind the
// cursor's next move and come out in a literal run, so no key is lost. Two refused pairs in a row
// form one run of four keys, with no apostrophe inside it.
std::string expandPairs(const std::vector<uint8_t>& bytes, const std::vector<int64_t>& positions, Range initials) {
    const auto count = static_cast<int64_t>(bytes.size());
    const auto& syllables = PinloomSchema::allSyllables();
    std::vector<std::string> parts;
    int64_t cursor = 0;
    for (int64_t p : positions) {
        // Guards against overlap and against positions beyond the keys. After a pair at 0 the
        // cursor is 2, so a position of 1 is dropped; with 4 keys a position of 3 has no second
        // key.
        if (p < cursor || p < 0 || p + 1 >= count) continue;
        const uint8_t first = bytes[static_cast<size_t>(p)];
        const uint8_t second = bytes[static_cast<size_t>(p + 1)];
        if (!PinloomSchema::isLowercaseLetter(first) || !PinloomSchema::isLowercaseLetter(second)) continue;
        auto id = PinloomSchema::syllableID(first, second);
        if (!id || *id >= syllables.size()) continue;
        if (cursor < p) parts.push_back(literal(bytes, cursor, p, initials));
        parts.push_back(syllables[*id].fullPinyin);
        cursor = p + 2;
    }
    if (cursor < count) parts.push_back(literal(bytes, cursor, count, initials));
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '\'';
        out += parts[i];
    }
    return out;
}

std::optional<CandidateItem> previewCandidate(const CandidateBarSnapshot& snapshot) {
    const std::string foldedRaw = unicode::caseFolded(snapshot.rawInputText);
    // A Latin entry wins over screen order only if it covers the whole input and matches it
    // without regard to case, so "Hello" matches the keys "hello".
    for (const auto& item : snapshot.allCandidates)
        if (isEnglishLike(item.track) && !item.segmentInput && unicode::caseFolded(item.text) == foldedRaw) return item;

    if (snapshot.firstScreenSlots.empty()) return std::nullopt;
    const CandidateItem& first = snapshot.firstScreenSlots.front();
    // The first slot stands for the composition unless its reading may differ from a plain pairing
    // of the keys. In that case an abbreviation or a segment candidate further along is preferred,
    // and the first slot is still the fallback.
    if (!first.track.is<CandidateTrack::BTrack>() && first.composedSegments.size() < 2 && !first.isSpatialCorrection &&
        !first.consumesTrailingAux)
        return first;
    for (const auto& item : snapshot.firstScreenSlots)
        if (item.track.is<CandidateTrack::Abbreviation>() ||
            (item.track.is<CandidateTrack::ATrack>() && item.segmentInput))
            return item;
    return first;
}

// The keys of a learned personal word line up with its text: an ASCII character is one key, any other
// character one key pair. The positions of the pairs, or nullopt when text and keys disagree.
std::optional<std::vector<int64_t>> learnedCodePairs(const std::string& text, const std::vector<uint8_t>& bytes) {
    const auto count = static_cast<int64_t>(bytes.size());
    std::vector<int64_t> pairs;
    int64_t j = 0;
    for (const auto& character : unicode::graphemes(text)) {
        const auto scalars = unicode::scalars(character);
        if (scalars.size() == 1 && scalars[0] < 0x80) {
            if (j >= count) return std::nullopt;
            auto lower = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
            if (lower(scalars[0]) != lower(bytes[static_cast<size_t>(j)])) return std::nullopt;
            j += 1;
        } else if (character == "\r\n") {
            return std::nullopt;
        } else {
            // No bounds check is needed here: a pair that runs past the keys makes j differ from
            // count at the end. For one ASCII letter and one Chinese character, 3 keys give the
            // pair {1}, while 2 keys end with j at 3 and are rejected.
            pairs.push_back(j);
            j += 2;
        }
    }
    if (j != count) return std::nullopt;
    return pairs;
}

std::string pendingPinyin(const CandidateBarSnapshot& snapshot, const std::optional<CandidateItem>& argument) {
    const std::string& raw = snapshot.rawInputText;
    const std::vector<uint8_t> bytes(raw.begin(), raw.end());
    const auto count = static_cast<int64_t>(bytes.size());
    // Past this loop the keys are all ASCII letters, which the case tests below rely on.
    for (uint8_t byte : bytes)
        if (!isASCIILetter(byte)) return raw;

    // Handled before any candidate is looked at, so a candidate passed by the caller has no effect
    // in this state. With 5 keys and one auxiliary code the bound is 3, giving pairs at 0 and 2
    // and leaving key 4; with 6 keys and two codes the bound is again 3, leaving keys 4 and 5.
    if (const auto* locked = snapshot.state.as<EngineState::LockedAux>()) {
        // The locked auxiliary keys are left over for the closing literal part.
        return expandPairs(bytes, stride(0, count - 2 - (locked->aux2 ? 1 : 0)), {});
    }

    const std::optional<CandidateItem> candidate = argument ? argument : previewCandidate(snapshot);
    if (candidate && isEnglishLike(candidate->track) && !candidate->segmentInput) return raw;

    // Learned words and Latin segments skip the capital rule, since their own text or segment
    // length says where pairs lie.
    if (!candidate || (!isEnglishLike(candidate->track) && !candidate->track.is<CandidateTrack::LearnedCode>())) {
        int64_t pos = 0;
        while (pos < count && !isUpper(bytes[static_cast<size_t>(pos)])) ++pos;
        if (pos < count) {
            int64_t k = pos;
            while (k < count && !isLower(bytes[static_cast<size_t>(k)])) ++k;
            // One capital makes the rest literal; a run of capitals stays literal and pairs resume after it.
            const int64_t resume = k - pos >= 2 ? k : count;
            // An odd key before the capital joins the literal run: with the first capital at 3,
            // only the pair at 0 is expanded. For "niHAod" the capitals end at 4, so pairs begin
            // at 0 and 4 with "HA" between them.
            auto positions = stride(0, pos - pos % 2);
            for (int64_t p : stride(resume, count - 1)) positions.push_back(p);
            return expandPairs(bytes, positions, {});
        }
    }

    if (candidate && candidate->abbreviationPairOffsets) {
        std::vector<int64_t> offsets(candidate->abbreviationPairOffsets->begin(),
                                     candidate->abbreviationPairOffsets->end());
        // The whole input counts as initials, so each key outside the listed pairs is read as one,
        // as in v becoming zh.
        return expandPairs(bytes, offsets, {0, count});
    }

    if (candidate && candidate->track.is<CandidateTrack::LearnedCode>()) {
        auto pairs = learnedCodePairs(candidate->text, bytes);
        return pairs ? expandPairs(bytes, *pairs, {}) : raw;
    }

    int64_t start = 0;
    int64_t end = count;
    if (candidate && candidate->segmentInput) {
        const auto segmentLength = static_cast<int64_t>(candidate->segmentInput->size());
        if (!isEnglishLike(candidate->track)) {
            // The segment length limits pairing only while nothing has been selected; the keys
            // after it are then kept as literals.
            if (snapshot.selectedSegments.empty()) end = segmentLength;
        } else {
            // A Latin segment comes first and stays literal, and pairing starts after it: a
            // segment of 5 in 9 keys gives pairs at 5 and 7.
            start = segmentLength;
        }
    }
    Range initials{end, end};
    const bool bTrack = candidate && candidate->track.is<CandidateTrack::BTrack>();
    // With 5 keys the pairs are 0 and 2, and key 4 is the dangling one. On the B-track it is left
    // as typed.
    if ((end - start) % 2 != 0 && !bTrack) initials = {end - 1, end};  // a dangling key reads as an initial
    return expandPairs(bytes, stride(start, end - 1), initials);
}

}  // namespace

// Selected segments are joined without a separator; the blank appears only when both a head and
// pending keys exist.
std::string fullPinyinPreview(const CandidateBarSnapshot& snapshot, const std::optional<CandidateItem>& candidate) {
    std::string head;
    for (const auto& segment : snapshot.selectedSegments) head += segment;
    if (snapshot.rawInputText.empty()) return head;
    std::string tail = pendingPinyin(snapshot, candidate);
    return head.empty() ? tail : head + " " + tail;
}

}  // namespace pinloom

/*
 * Folds server events into a few strings and derives the shown text from them on demand. apply()
 * is the entry point: it changes the state, then has currentUpdate() lay the provisional words
 * over the settled ones. With pause polishing, a completed turn parks the raw words in
 * awaitingPolish, and a later final transcript goes through mergePause(), which extends, replaces
 * or clears the settled text. pauseOverlap() serves both by finding where new text restates the
 * end of the old. Events must be applied in arrival order, because crossedTurnBoundary and
 * lastPauseResult describe what came just before.
 */
#include "PinloomVoice/live/GeminiTranscriptAccumulator.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <unicode/uchar.h>
#include <vector>

namespace pinloom {

namespace {

using Characters = std::vector<std::string>;

// Commas count as well as sentence ends. words() drops these characters, so "3.5" and "35" compare
// equal, and pauseOverlap() accepts a match that begins right after one.
constexpr std::array<std::string_view, 12> kSentencePunctuation = {"。", "！", "？", "；", "，", "、",
                                                                   "…",  ".",  ",",  "!",  "?",  ";"};
// Matched as prefixes of lowercased speech, so entries must be lowercase. The trailing space in
// "replace " keeps "replacement" from matching.
constexpr std::array<std::string_view, 6> kCorrectionCommands = {"改成",   "改为",          "换成",
                                                                 "更正为", "change it to ", "replace "};
// Compared with the whole trimmed, lowercased utterance: "Delete all." matches, "delete all
// commas" does not.
constexpr std::array<std::string_view, 9> kClearPhrases = {
    "全部删掉",     "全部删除",          "删掉全部",   "清空",     "全部清空",
    "清空所有内容", "delete everything", "delete all", "clear all"};

Characters characters(std::string_view text) { return unicode::graphemes(text); }

std::string joined(const Characters& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
    return out;
}

bool isSentencePunctuation(std::string_view character) {
    return std::find(kSentencePunctuation.begin(), kSentencePunctuation.end(), character) != kSentencePunctuation.end();
}

bool isSpace(std::string_view character) {
    // Without this, the loop below would report an empty string as white space.
    if (character.empty()) return false;
    for (char32_t scalar : unicode::scalars(character)) {
        if (!unicode::isWhiteSpace(scalar)) return false;
    }
    return true;
}

bool isDelimiter(std::string_view character) { return character == "\n" || isSentencePunctuation(character); }

bool isPunctuation(std::string_view character) {
    const char32_t first = unicode::firstScalar(character);
    return u_ispunct(static_cast<UChar32>(first)) || isSentencePunctuation(character);
}

bool isASCIILetter(std::string_view character) {
    return character.size() == 1 &&
           ((character[0] >= 'a' && character[0] <= 'z') || (character[0] >= 'A' && character[0] <= 'Z'));
}

bool isASCIIDigit(std::string_view character) {
    return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

// True when `text` begins with `prefix`, character for character.
bool beginsWith(const Characters& text, const Characters& prefix) {
    return prefix.size() <= text.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

std::string trimmedOfSpaceAndPunctuation(std::string_view text) {
    const Characters chars = characters(text);
    std::size_t from = 0;
    std::size_t to = chars.size();
    auto strip = [](const std::string& c) { return isSpace(c) || isPunctuation(c); };
    while (from < to && strip(chars[from])) ++from;
    while (to > from && strip(chars[to - 1])) --to;
    return joined(chars, from, to);
}

}  // namespace

std::string GeminiTranscriptAccumulator::appendSegment(std::string_view existing, std::string_view incoming) {
    if (incoming.empty()) return std::string(existing);
    if (existing.empty()) return std::string(incoming);
    const Characters head = characters(existing);
    const Characters tail = characters(incoming);
    std::string out(existing);
    // Only an ASCII letter followed by an ASCII letter or digit gets a space: "hello" and "world"
    // give "hello world", while "你好" and "world" join directly. back() and front() are valid
    // because the empty cases returned above.
    if (isASCIILetter(head.back()) && (isASCIILetter(tail.front()) || isASCIIDigit(tail.front()))) out += ' ';
    out += incoming;
    return out;
}

std::string GeminiTranscriptAccumulator::mergeSmartSegment(std::string_view existing, std::string_view incoming) {
    if (incoming.empty()) return std::string(existing);
    if (existing.empty() || existing == incoming) return std::string(existing.empty() ? incoming : existing);
    const Characters old = characters(existing);
    const Characters fresh = characters(incoming);
    if (beginsWith(fresh, old)) return std::string(incoming);
    std::size_t shared = 0;
    while (shared < old.size() && shared < fresh.size() && old[shared] == fresh[shared]) ++shared;
    // Two shared leading characters mark a rewording of the same text, unless the newcomer is
    // under half as long. With 10 old characters and 3 shared, 5 new ones replace the old text but
    // 4 are appended.
    if (shared >= 2 && fresh.size() >= old.size() / 2) return std::string(incoming);
    return appendSegment(existing, incoming);
}

std::string GeminiTranscriptAccumulator::combine(std::string_view committed, std::string_view interim) {
    if (interim.empty()) return std::string(committed);
    // An interim that repeats the settled text from its start is already the whole text; appending
    // it would double the settled part.
    if (committed.empty() || beginsWith(characters(interim), characters(committed))) return std::string(interim);
    return appendSegment(committed, interim);
}

std::string GeminiTranscriptAccumulator::words(std::string_view text) {
    std::string out;
    for (const auto& c : characters(text)) {
        if (!isSpace(c) && !isSentencePunctuation(c)) out += c;
    }
    return out;
}

// Finds the longest run of words that both ends `existing` and begins `incoming`. Words are
// compared without spaces and punctuation, but `start` indexes the full text so callers can cut
// there. "你好。今天天气" against "今天天气很好" gives start 3; against "今天天气" it also sets `replay`, since
// nothing in `incoming` is new.
std::optional<GeminiTranscriptAccumulator::Overlap> GeminiTranscriptAccumulator::pauseOverlap(std::string_view existing,
                                                                                              std::string_view incoming,
                                                                                              std::string_view last) {
    if (existing.empty() || incoming.empty()) return std::nullopt;
    const Characters key = characters(words(incoming));
    if (key.empty()) return std::nullopt;
    const Characters text = characters(existing);
    const std::size_t lastCount = characters(last).size();
    // A last result longer than the text (which a caller could hand in) puts its start at the beginning.
    const std::size_t lastStart = lastCount >= text.size() ? 0 : text.size() - lastCount;

    // A match may not start in the middle of a clause: "Hello world" does not overlap "world
    // peace". With an empty `last`, lastStart equals the text size, an index the walk does not
    // visit.
    auto isBoundary = [&](std::size_t at) {
        if (at == 0 || at == lastStart) return true;
        std::size_t before = at;
        while (before > 0 && isSpace(text[before - 1])) --before;
        return before == 0 || isDelimiter(text[before - 1]);
    };

    std::optional<Overlap> found;
    Characters collected;  // in reading order
    for (std::size_t i = text.size(); i-- > 0;) {
        if (isSpace(text[i]) || isSentencePunctuation(text[i])) continue;
        collected.insert(collected.begin(), text[i]);
        if (collected.size() > key.size()) break;
        if (!isBoundary(i)) continue;
        // One matching character is too weak a sign unless it is the whole key or reaches the
        // start of the text.
        if (key.size() != 1 && i != 0 && collected.size() < 2) continue;
        if (std::equal(collected.begin(), collected.end(), key.begin())) {
            // The walk goes on after a hit, so a longer match further left wins.
            found = Overlap{i, collected.size() == key.size()};
        }
    }
    return found;
}

// `text` is the polished wording, `spoken` the raw words behind it. On success lastPauseResult is
// again the tail of committedText, which lets a correction cut it off by length. A refusal changes
// no member.
bool GeminiTranscriptAccumulator::mergePause(std::string_view text, std::string_view spoken) {
    const std::string key = unicode::lowercased(trimmedOfSpaceAndPunctuation(spoken));
    if (unicode::trimmed(text).empty()) {
        if (std::find(kClearPhrases.begin(), kClearPhrases.end(), key) == kClearPhrases.end()) return false;
        committedText.clear();
        lastPauseResult.clear();
        return true;
    }
    const std::string lowerText = unicode::lowercased(text);
    // A command counts as carried out only if the polished text no longer starts with it; words
    // dictated literally keep it in both.
    const bool correction = std::any_of(kCorrectionCommands.begin(), kCorrectionCommands.end(), [&](auto command) {
        return key.starts_with(command) && !lowerText.starts_with(command);
    });
    const auto overlap = pauseOverlap(committedText, text, lastPauseResult);
    const Characters committed = characters(committedText);
    std::string settled;
    // The correction replaces the last pause result: "明天开会。" followed by spoken "改成后天开会" and
    // polished "后天开会。" drops 5 characters and leaves "后天开会。". An overlap starting at 0 means the
    // polished text restates everything settled, so the branches below handle it.
    if (correction && (!overlap || overlap->start > 0)) {
        const std::size_t lastCount = std::min(characters(lastPauseResult).size(), committed.size());
        settled = joined(committed, 0, committed.size() - lastCount) + std::string(text);
    } else if (!overlap) {
        settled = appendSegment(committedText, text);
    } else if (!overlap->replay || spoken.empty()) {
        settled = joined(committed, 0, overlap->start) + std::string(text);
    } else {
        // The settled text already ends with these words. They are added again only after a turn
        // boundary and when speech and polish agree; otherwise a repeated result would show twice.
        if (!crossedTurnBoundary || words(spoken) != words(text)) return false;
        settled = appendSegment(committedText, text);
    }
    committedText = std::move(settled);
    lastPauseResult = std::string(text);
    return true;
}

VoiceTranscriptUpdate GeminiTranscriptAccumulator::currentUpdate() const {
    const std::string& base = modelTurnText.empty() ? committedText : modelTurnText;
    if (!polishOnPause) return {base, interimText, combine(base, interimText), false};
    std::string pending;
    // The interim may restate the end of the parked words, so it is laid over them rather than
    // blindly appended.
    if (auto overlap = pauseOverlap(awaitingPolish, interimText, "")) {
        pending = joined(characters(awaitingPolish), 0, overlap->start) + interimText;
    } else {
        pending = appendSegment(awaitingPolish, interimText);
    }
    std::string full;
    const auto overlap = pauseOverlap(base, pending, lastPauseResult);
    // After a turn boundary, pending words that fully repeat the settled tail count as said again
    // and are appended.
    if (overlap && !(crossedTurnBoundary && overlap->replay)) {
        full = joined(characters(base), 0, overlap->start) + pending;
    } else {
        full = appendSegment(base, pending);
    }
    return {base, pending, full, false};
}

// Raw words still waiting for polish are included, so ending early does not drop them.
std::string GeminiTranscriptAccumulator::finalText() const { return unicode::trimmed(currentUpdate().fullText); }

std::optional<VoiceTranscriptUpdate> GeminiTranscriptAccumulator::apply(const GeminiLiveServerEvent& event) {
    using Event = GeminiLiveServerEvent;
    const bool smart = mode == VoiceTranscriptionMode::smart;
    auto merge = [&](std::string_view existing, std::string_view incoming) {
        return smart ? mergeSmartSegment(existing, incoming) : appendSegment(existing, incoming);
    };
    if (const auto* interim = std::get_if<Event::interimTranscript>(&event.value)) {
        // An empty interim must not erase raw words that have yet to be polished.
        if (polishOnPause && interim->text.empty()) return std::nullopt;
        interimText = interim->text;
        return currentUpdate();
    }
    if (const auto* piece = std::get_if<Event::finalTranscript>(&event.value)) {
        if (!polishOnPause) {
            committedText = merge(committedText, piece->text);
        } else {
            const std::string spoken = awaitingPolish.empty() ? interimText : awaitingPolish;
            if (!mergePause(piece->text, spoken)) return std::nullopt;
            // Set after mergePause(), which needs the previous value, and before awaitingPolish is
            // cleared. Parked words mean their turn had already ended.
            crossedTurnBoundary = !awaitingPolish.empty();
            // A tail that the polished text already covers must not be shown a second time.
            if (!awaitingPolish.empty() && !interimText.empty()) {
                // With "你好" parked and "世界" interim, polished "你好，世界。" covers both and clears the
                // interim; polished "你好。" leaves "世界" showing.
                const std::string heard = words(awaitingPolish + interimText);
                const std::string polished = words(piece->text);
                if (!polished.empty() && heard.ends_with(polished)) interimText.clear();
            }
        }
        // With nothing parked, the interim is the stretch just settled. Otherwise it belongs to
        // later speech and stays, so this test must precede the clear below.
        if (awaitingPolish.empty()) interimText.clear();
        awaitingPolish.clear();
        VoiceTranscriptUpdate update = currentUpdate();
        if (piece->finished && update.interimText.empty()) update.isFinal = true;
        return update;
    }
    if (const auto* model = std::get_if<Event::modelText>(&event.value)) {
        if (polishOnPause) return std::nullopt;
        modelTurnText = merge(modelTurnText, model->text);
        interimText.clear();
        return currentUpdate();
    }
    if (event.is<Event::turnComplete>()) {
        if (!polishOnPause) {
            VoiceTranscriptUpdate update = currentUpdate();
            // Only the copy loses its interim; its full text, already built, still contains those
            // words.
            update.interimText.clear();
            update.isFinal = true;
            return update;
        }
        if (!interimText.empty() && awaitingPolish.empty()) {
            awaitingPolish = std::move(interimText);
            // A moved-from string has unspecified contents, so it is emptied explicitly.
            interimText.clear();
        } else if (interimText.empty() && awaitingPolish.empty()) {
            // Nothing is outstanding, so the next stretch starts in a new turn and may repeat the
            // settled words.
            crossedTurnBoundary = true;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace pinloom

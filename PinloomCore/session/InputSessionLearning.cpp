// Learning from commits: each committed word, word pair and assembled phrase goes into the overlay
// at once (the next keystroke ranks by it) and into a change queue, from which the dictionary sync
// compiles the personal files.
#include "PinloomCore/session/InputSession.h"

#include <algorithm>

#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/EnglishLexicon.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("input-session");
    return log;
}

// Events kept per queue while its writes fail; beyond this the oldest are given up (and logged).
constexpr size_t maximumUnwrittenEvents = 512;

std::string withoutSpaces(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out.push_back(c);
    return out;
}

// Matches the raw "-" and "_" pieces that can stand between words, so that learnAssembledPhrase
// can leave them out when pairing neighbours.
bool isConnector(const CandidateItem& item) {
    return item.track.is<CandidateTrack::RawInput>() && (item.text == "-" || item.text == "_");
}

}  // namespace

// Stops at the first failed write and erases only what was written before it. If the third of five
// events fails, the first two go and the other three wait in their old order.
void InputSession::flushUnwritten(const std::shared_ptr<DeltaLog>& log,
                                  std::vector<UserDictDeltaEvent>& unwritten) noexcept {
    if (!log) return;
    size_t written = 0;
    for (; written < unwritten.size(); ++written) {
        try {
            log->append(unwritten[written]);
        } catch (const std::exception&) {
            break;
        }
        if (selectionLearning_) selectionLearning_->push_back(unwritten[written]);
    }
    if (written > 0) {
        logger().info("wrote " + std::to_string(written) + " learned change(s) kept since a failed write");
        unwritten.erase(unwritten.begin(), unwritten.begin() + std::ptrdiff_t(written));
    }
}

// The log must not be null, which both callers check first. After the call the event is either
// written or waiting in unwritten, where the next call tries it again.
void InputSession::appendToQueue(const std::shared_ptr<DeltaLog>& log, std::vector<UserDictDeltaEvent>& unwritten,
                                 const UserDictDeltaEvent& event) {
    // Earlier events first, so the queue keeps their order.
    flushUnwritten(log, unwritten);
    // If older events are still waiting, the new one is not tried at all, since a success would
    // put it ahead of them in the queue.
    if (unwritten.empty()) {
        try {
            log->append(event);
            if (selectionLearning_) selectionLearning_->push_back(event);
            return;
        } catch (const std::exception& error) {
            logger().error("learned change kept in memory, queue write failed: " + log->queueDirectory() + ": " +
                           error.what());
        }
    }
    unwritten.push_back(event);
    // Event 513 pushes out the oldest one, so memory stays bounded while writes keep failing and
    // the newest changes survive.
    if (unwritten.size() > maximumUnwrittenEvents) {
        logger().error("learned change given up after repeated queue write failures: " + unwritten.front().text);
        unwritten.erase(unwritten.begin());
    }
}

// Returns copies with all words before all pairs, so the order between the two kinds is not the
// order in which they were learned.
std::vector<UserDictDeltaEvent> InputSession::unwrittenLearning() const {
    std::vector<UserDictDeltaEvent> events = unwrittenWords_;
    events.insert(events.end(), unwrittenPairs_.begin(), unwrittenPairs_.end());
    return events;
}

// Called right after a commit goes into the overlay. Decodes cached earlier were made with the old
// overlay, and without the clear the next keystroke could be answered from them.
void InputSession::overlayChanged() {
    ++overlayChanges_;
    decodeCache_->clear();
}

void InputSession::recordUserCommit(std::string_view pinyin, std::string_view text, bool recordPreCaretBigram) {
    if (text.empty() || pinyin.empty()) return;
    // A longer text could never be compiled into the personal dictionary.
    if (text.size() > DATBuilder::maxWordBytes) return;
    // Readings that start with "@" are not plain syllables. Short English words are not learned
    // under them, but can be under an ordinary reading.
    if (pinyin.starts_with("@") && EnglishLexicon::isShortEnglishWord(text)) return;
    const double now = nowProvider_();
    overlay_.recordCommit(pinyin, text, 1, now);
    overlayChanged();
    // Without a queue the word still counts in the overlay, so ranking in this session learns it
    // all the same.
    if (deltaLog_) {
        UserDictDeltaEvent event(UserDictDeltaEvent::Kind::commit, unicode::lowercased(pinyin), std::string(text), 1,
                                 now, true);
        appendToQueue(deltaLog_, unwrittenWords_, event);
    }
    if (recordPreCaretBigram && pinyin != "@emoji" && isBigramEligibleWord(text)) {
        auto previous = resolvePreviousBigramWord();
        // A word is not paired with itself here, so committing the same word twice in a row adds
        // no pair.
        if (previous && *previous != text) recordPersonalBigram(*previous, text, now);
    }
}

void InputSession::recordPersonalBigram(std::string_view previous, std::string_view next, double at) {
    const std::string first = unicode::trimmed(previous);
    const std::string second = unicode::trimmed(next);
    // The check is repeated on the trimmed words because learnAssembledPhrase calls this directly,
    // without the test in recordUserCommit.
    if (!isBigramEligibleWord(first) || !isBigramEligibleWord(second)) return;
    // The pair is filed under its first word, lower-cased and without spaces: "New York" followed
    // by "city" stores "city" under "@bg:newyork".
    const std::string reading = "@bg:" + withoutSpaces(unicode::lowercased(first));
    overlay_.recordCommit(reading, second, 1, at);
    overlayChanged();
    if (bigramDeltaLog_) {
        UserDictDeltaEvent event(UserDictDeltaEvent::Kind::commit, reading, second, 1, at, true);
        appendToQueue(bigramDeltaLog_, unwrittenPairs_, event);
    }
}

void InputSession::recordHeldSegments(const std::vector<SelectedSegment>& segments) {
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        // Only the first segment passes true for the second argument. Pairs between the segments
        // themselves are recorded in learnAssembledPhrase.
        recordCommit(segment.item, i == 0, false);
        // The segment's own taps are passed because composition_ describes the live input and not
        // the keys held earlier.
        auto samples = collectTouchCalibrationSamples(segment.item, &segment.taps);
        if (!samples.empty() && onConfirmedTouchSamples_) onConfirmedTouchSamples_(samples);
    }
}

// Learns a text put together from held segments and an optional last piece: first the pairs of
// neighbouring words, then the whole text under its syllables, its typed keys or both.
void InputSession::learnAssembledPhrase(const std::vector<SelectedSegment>& segments, const CandidateItem* suffix,
                                        std::string_view rawSuffix, std::string_view text) {
    std::string keys;
    // Keys other than a to z are dropped, so connectors and digits leave no trace in the key
    // string.
    auto addKey = [&](uint8_t key) {
        if (key >= 'a' && key <= 'z') keys.push_back(char(key));
    };
    for (const auto& segment : segments)
        for (const auto& tap : segment.taps) addKey(tap.exactKey);
    for (char c : rawSuffix) addKey(uint8_t(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
    // The newest segment's auxiliary keys come first.
    for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment)
        for (const auto& tap : segment->trailingAuxiliary) addKey(tap.exactKey);
    // This test comes before the pairs are recorded, so a phrase that is too long, or has no
    // letter keys, teaches nothing at all.
    if (keys.empty() || keys.size() > 128 || text.size() > 250) return;

    std::vector<const CandidateItem*> pieces;
    for (const auto& segment : segments) pieces.push_back(&segment.item);
    if (suffix) pieces.push_back(suffix);
    std::vector<const CandidateItem*> words;
    for (const auto* piece : pieces)
        if (!isConnector(*piece)) words.push_back(piece);
    // Connectors are already gone from words, so the words on both sides of a "-" count as
    // neighbours. Writing k + 1 < size also keeps an empty list from wrapping around.
    for (size_t k = 0; k + 1 < words.size(); ++k) {
        recordPersonalBigram(words[k]->text, words[k + 1]->text, nowProvider_());
    }

    // Every piece must be a Chinese word with two reading letters per character, such as four
    // letters for two characters. The test runs over pieces and not words, so one connector is
    // enough to send the phrase to the raw form below.
    const bool plainChinese = std::all_of(pieces.begin(), pieces.end(), [](const CandidateItem* piece) {
        return (piece->track.is<CandidateTrack::ATrack>() || piece->track.is<CandidateTrack::BTrack>()) &&
               piece->pinyin.size() == 2 * unicode::graphemeCount(piece->text);
    });
    if (plainChinese) {
        std::string joined;
        for (const auto* piece : pieces) joined += piece->pinyin;
        recordUserCommit(joined, text, true);
        // If the keys typed differ from the reading, both are learned. A phrase read "nihk" but
        // typed "nihj" is found again by its reading and also under "@raw:nihj".
        if (joined != keys) recordUserCommit("@raw:" + keys, text, true);
    } else {
        recordUserCommit("@raw:" + keys, text, true);
    }
}

// Pairs each letter of the confirmed reading with the tap that stood for it, so a tap that hit a
// neighbouring key is credited to the letter meant. Null heldTaps means that the live composition
// is read instead. Without a listener, or for items outside the A track, the result is empty.
std::vector<std::pair<uint8_t, KeyTapEvent>> InputSession::collectTouchCalibrationSamples(
    const CandidateItem& item, const std::vector<KeyTapEvent>* heldTaps) const {
    std::vector<std::pair<uint8_t, KeyTapEvent>> samples;
    if (!onConfirmedTouchSamples_ || !item.track.is<CandidateTrack::ATrack>() || item.consumedSyllableCount < 1) {
        return samples;
    }
    const size_t c = size_t(item.consumedSyllableCount);
    if (heldTaps ? heldTaps->size() < 2 * c : composition_.syllables.size() < c) return samples;
    const std::string letters = unicode::lowercased(item.pinyin);
    // Two letters per syllable are needed for the indexes below. For "nihk" with c = 2, the second
    // round pairs h and k with the third and fourth taps.
    if (letters.size() != 2 * c) return samples;
    for (size_t j = 0; j < c; ++j) {
        const KeyTapEvent& first = heldTaps ? (*heldTaps)[2 * j] : composition_.syllables[j].firstTap;
        const KeyTapEvent& second = heldTaps ? (*heldTaps)[2 * j + 1] : composition_.syllables[j].secondTap;
        // One swiped key discards the samples already gathered as well, whereas a hardware key
        // only leaves out its own sample.
        if (first.isFromSwipe || second.isFromSwipe) return {};
        if (!first.isHardwareKey) samples.emplace_back(uint8_t(letters[2 * j]), first);
        if (!second.isHardwareKey) samples.emplace_back(uint8_t(letters[2 * j + 1]), second);
    }
    return samples;
}

}  // namespace pinloom

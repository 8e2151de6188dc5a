// Learning from commits: each committed word, word pair and assembled phrase goes into the overlay
// at once (the next keystroke ranks by it) and into a change queue, from which the dictionary sync
// compiles the personal files.
#include "PinloomCore/session/SessionLearning.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomCore/sentence/ATrackReaders.h"
#include "platform/Log.h"
#include "platform/PlatformError.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// The logger is built on first use and then shared; the language makes that first construction
// thread-safe.
const platform::Logger& logger() {
    static const platform::Logger log("input-session");
    return log;
}

// Events kept per queue while its writes fail; beyond this the oldest are given up (and logged).
constexpr size_t maximumUnwrittenEvents = 512;

// Only the space character is dropped; other white space stays.
std::string withoutSpaces(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out.push_back(c);
    return out;
}

bool isConnector(const CandidateItem& item) {
    return item.track.is<CandidateTrack::RawInput>() && (item.text == "-" || item.text == "_");
}

}  // namespace

// A null or unreadable queue adds nothing and does not stop the other one from being read. The
// limit holds for each queue separately, so the result can have up to twice that many events.
std::vector<UserDictDeltaEvent> SessionLearning::pendingLearning(const DeltaLog* words, const DeltaLog* pairs,
                                                                 int64_t limit) {
    std::vector<UserDictDeltaEvent> events;
    if (words != nullptr) {
        try {
            events = words->recentEvents(limit);
        } catch (const std::exception&) {
            events.clear();
        }
    }
    if (pairs != nullptr) {
        try {
            auto more = pairs->recentEvents(limit);
            events.insert(events.end(), more.begin(), more.end());
        } catch (const std::exception&) {}
    }
    // A NaN time stamp sorts as the earliest so the order stays strict and weak.
    auto key = [](double t) { return std::isnan(t) ? -std::numeric_limits<double>::infinity() : t; };
    // Stability matters because recordUserCommit gives a word and the pair it forms the same time
    // stamp. Words were inserted first, so on a tie the word stays ahead of its pair.
    std::stable_sort(events.begin(), events.end(), [&](const UserDictDeltaEvent& a, const UserDictDeltaEvent& b) {
        return key(a.timestamp) < key(b.timestamp);
    });
    return events;
}

bool SessionLearning::isBigramEligibleWord(std::string_view word) {
    const std::string trimmed = unicode::trimmed(word);
    if (trimmed.empty()) return false;
    const std::vector<std::string> characters = unicode::graphemes(trimmed);
    // At most eight characters pass, and no emoji.
    if (characters.size() >= 9 || ClipboardWordParser::containsEmoji(trimmed)) return false;
    // A character is what its base scalar is: "é" spelt as "e" and a combining accent is a letter,
    // and a Han character with a variation selector is still Han.
    auto all = [&](auto&& test) {
        return std::all_of(characters.begin(), characters.end(),
                           [&](const std::string& c) { return test(unicode::firstScalar(c)); });
    };
    // An all-Han word is decided here, so one of seven characters is refused and does not go on to
    // the looser test below. A single Han character is enough, while other words need at least two
    // characters.
    if (all([](char32_t s) { return unicode::isHanIdeograph(s); })) return characters.size() <= 6;
    if (characters.size() < 2) return false;
    return all([](char32_t s) { return unicode::isLetter(s) || unicode::isDigit(s) || s == U'_' || s == U'-'; });
}

SessionLearning::SessionLearning(std::shared_ptr<DeltaLog> words, std::shared_ptr<DeltaLog> pairs,
                                 UserDictOverlay overlay, Hooks hooks, std::shared_ptr<DeltaLogWriter> writer)
    : deltaLog_(std::move(words)),
      bigramDeltaLog_(std::move(pairs)),
      overlay_(std::move(overlay)),
      writer_(std::move(writer)),
      hooks_(std::move(hooks)) {
    replayQueues();
    overlayPairs_ = std::make_unique<UserDictOverlayPairs>(overlay_);
}

void SessionLearning::replayQueues() {
    // Without a writer, events whose write failed wait in this object's own two lists, so no lock
    // against another thread's writes is needed.
    if (!writer_) {
        overlay_.apply(pendingLearning(deltaLog_.get(), bigramDeltaLog_.get(), overlay_.maxEntries));
        // Learning whose queue write failed is in no file yet; it stays in the overlay all the same.
        overlay_.apply(unwrittenLearning());
        return;
    }
    // No write lands between reading the queues and taking what is not written yet, so every event is
    // replayed once.
    writer_->whileSteady([&](const std::vector<DeltaLogWriter::Unwritten>& unwritten) {
        overlay_.apply(pendingLearning(deltaLog_.get(), bigramDeltaLog_.get(), overlay_.maxEntries));
        std::vector<UserDictDeltaEvent> events;
        // The writer may hold entries for other logs as well, so only those of these two queues
        // are taken, words before pairs.
        for (const DeltaLog* log : {deltaLog_.get(), bigramDeltaLog_.get()})
            for (const auto& entry : unwritten)
                if (log != nullptr && entry.log == log) events.push_back(entry.event);
        overlay_.apply(events);
    });
}

// A last attempt to write the events kept since a failed write. They live only in memory, so those
// that fail again end with this object.
SessionLearning::~SessionLearning() {
    flushUnwritten(deltaLog_, unwrittenWords_);
    flushUnwritten(bigramDeltaLog_, unwrittenPairs_);
}

void SessionLearning::flushUnwritten(const std::shared_ptr<DeltaLog>& log,
                                     std::vector<UserDictDeltaEvent>& unwritten) noexcept {
    if (!log) return;
    size_t written = 0;
    // Writing stops at the first failure to keep the order. If the second of three events fails,
    // the first is written and erased, and the other two wait for the next call.
    for (; written < unwritten.size(); ++written) {
        try {
            log->append(unwritten[written]);
        } catch (const std::exception&) {
            break;
        }
        // A kept event joins the open selection only once it is written, even if it was learned
        // before that selection began.
        if (selectionLearning_) selectionLearning_->push_back(unwritten[written]);
    }
    if (written > 0) {
        logger().info("wrote " + std::to_string(written) + " learned change(s) kept since a failed write");
        unwritten.erase(unwritten.begin(), unwritten.begin() + std::ptrdiff_t(written));
    }
}

void SessionLearning::appendToQueue(const std::shared_ptr<DeltaLog>& log, std::vector<UserDictDeltaEvent>& unwritten,
                                    const UserDictDeltaEvent& event) {
    if (writer_) {
        // Learned now; its file follows on the writer's thread.
        writer_->append(log, event);
        if (selectionLearning_) selectionLearning_->push_back(event);
        return;
    }
    // The write has to stand on the left of the &&: with the operands swapped, nothing would be
    // written while no selection is open.
    if (writeQueued(log, unwritten, event) && selectionLearning_) selectionLearning_->push_back(event);
}

bool SessionLearning::writeQueued(const std::shared_ptr<DeltaLog>& log, std::vector<UserDictDeltaEvent>& unwritten,
                                  const UserDictDeltaEvent& event) {
    // Earlier events first, so the queue keeps their order.
    flushUnwritten(log, unwritten);
    // If earlier events are still waiting, the new one is not even tried, since it would overtake
    // them in the queue.
    if (unwritten.empty()) {
        try {
            log->append(event);
            return true;
        } catch (const std::exception& error) {
            logger().error("learned change kept in memory, queue write failed: " + log->queueDirectory() + ": " +
                           error.what());
        }
    }
    unwritten.push_back(event);
    // The 513th waiting event pushes out the oldest, so the list never stays above 512.
    if (unwritten.size() > maximumUnwrittenEvents) {
        logger().error("learned change given up after repeated queue write failures: " + unwritten.front().text);
        unwritten.erase(unwritten.begin());
    }
    // False keeps the event out of the selection for now; flushUnwritten adds it if it is written
    // later while a selection is open.
    return false;
}

// The order is kept words, kept pairs, then the writer's entries, and not by time stamp.
std::vector<UserDictDeltaEvent> SessionLearning::unwrittenLearning() const {
    std::vector<UserDictDeltaEvent> events = unwrittenWords_;
    events.insert(events.end(), unwrittenPairs_.begin(), unwrittenPairs_.end());
    if (writer_) {
        const auto unwritten = writer_->unwritten();
        for (const DeltaLog* log : {deltaLog_.get(), bigramDeltaLog_.get()})
            for (const auto& entry : unwritten)
                if (log != nullptr && entry.log == log) events.push_back(entry.event);
    }
    return events;
}

// Called after the overlay has been altered, so the hook finds the new content. The counter goes
// up even when no hook is set.
void SessionLearning::changed() {
    ++overlayChanges_;
    if (hooks_.overlayChanged) hooks_.overlayChanged();
}

void SessionLearning::recordUserCommit(std::string_view pinyin, std::string_view text, bool recordPreCaretBigram) {
    if (text.empty() || pinyin.empty()) return;
    // A longer text could never be compiled into the personal dictionary.
    if (text.size() > DATBuilder::maxWordBytes) return;
    // Short English words are skipped only under readings that start with "@"; under a plain
    // reading the same text is still learned.
    if (pinyin.starts_with("@") && EnglishLexicon::isShortEnglishWord(text)) return;
    // One time is used for the overlay, the queued event and the pair, so all three agree.
    const double now = hooks_.now();
    // The overlay comes first and does not depend on the queue: the word is learned even when
    // there is no log or its write fails.
    overlay_.recordCommit(pinyin, text, 1, now);
    changed();
    if (deltaLog_) {
        UserDictDeltaEvent event(UserDictDeltaEvent::Kind::commit, unicode::lowercased(pinyin), std::string(text), 1,
                                 now, true);
        appendToQueue(deltaLog_, unwrittenWords_, event);
    }
    if (recordPreCaretBigram && pinyin != "@emoji" && isBigramEligibleWord(text) && hooks_.previousWord) {
        auto previous = hooks_.previousWord();
        // A word that repeats the one before it forms no pair with itself.
        if (previous && *previous != text) recordPersonalBigram(*previous, text, now);
    }
}

void SessionLearning::recordPersonalBigram(std::string_view previous, std::string_view next, double at) {
    const std::string first = unicode::trimmed(previous);
    const std::string second = unicode::trimmed(next);
    if (!isBigramEligibleWord(first) || !isBigramEligibleWord(second)) return;
    // The first word becomes the reading and the second stays the text. "Hello" followed by
    // "World" is stored under "@bg:hello" with the text "World", so the first word's case is lost
    // and the second's is kept.
    const std::string reading = "@bg:" + withoutSpaces(unicode::lowercased(first));
    overlay_.recordCommit(reading, second, 1, at);
    changed();
    if (bigramDeltaLog_) {
        UserDictDeltaEvent event(UserDictDeltaEvent::Kind::commit, reading, second, 1, at, true);
        appendToQueue(bigramDeltaLog_, unwrittenPairs_, event);
    }
}

void SessionLearning::recordCommit(const CandidateItem& item, bool recordPreCaretBigram, bool componentsOnly) {
    if (!componentsOnly) recordUserCommit(item.pinyin, item.text, recordPreCaretBigram);
    // With fewer than two segments the whole word is all there is to learn.
    if (item.composedSegments.size() < 2) return;
    bool bigramFirst = recordPreCaretBigram;
    // The whole word already formed the pair with the text before the caret when it could.
    if (recordPreCaretBigram && !componentsOnly) bigramFirst = !isBigramEligibleWord(item.text);
    for (size_t k = 0; k < item.composedSegments.size(); ++k) {
        const auto& segment = item.composedSegments[k];
        // A component equal to the whole is skipped.
        if (segment.text == item.text) continue;
        // Only the first component follows the text before the caret; the later ones follow
        // another component.
        recordUserCommit(segment.pinyin, segment.text, k == 0 ? bigramFirst : false);
    }
}

void SessionLearning::recordHeldSegments(const std::vector<SelectedSegment>& segments,
                                         const std::function<void(const SelectedSegment&)>& afterEach) {
    for (size_t i = 0; i < segments.size(); ++i) {
        // Only the first held segment may pair with the text before the caret. Pairs between held
        // segments are formed in learnAssembledPhrase.
        recordCommit(segments[i].item, i == 0, false);
        if (afterEach) afterEach(segments[i]);
    }
}

void SessionLearning::learnAssembledPhrase(const std::vector<SelectedSegment>& segments, const CandidateItem* suffix,
                                           std::string_view rawSuffix, std::string_view text) {
    std::string keys;
    auto addKey = [&](uint8_t key) {
        if (key >= 'a' && key <= 'z') keys.push_back(char(key));
    };
    // The keys are put in the order in which undoSelectedSegment would give them back. Segments
    // with taps "ni" and "hk" and auxiliary keys "x" and "y", followed by the raw suffix "ma",
    // give "nihkmayx". Keys outside a to z are left out.
    for (const auto& segment : segments)
        for (const auto& tap : segment.taps) addKey(tap.exactKey);
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'A' is 0x41 and becomes 0x61.
    for (char c : rawSuffix) addKey(uint8_t(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
    // The newest segment's auxiliary keys come first.
    for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment)
        for (const auto& tap : segment->trailingAuxiliary) addKey(tap.exactKey);
    // This return comes before any recording, so a phrase outside the limits teaches no word pairs
    // either. The text limit is in bytes, not characters.
    if (keys.empty() || keys.size() > 128 || text.size() > 250) return;

    std::vector<const CandidateItem*> pieces;
    for (const auto& segment : segments) pieces.push_back(&segment.item);
    if (suffix) pieces.push_back(suffix);
    std::vector<const CandidateItem*> words;
    for (const auto* piece : pieces)
        if (!isConnector(*piece)) words.push_back(piece);
    // Connectors are already gone from words, so "A", "-", "B" pairs A with B. Writing k + 1 on
    // the left avoids words.size() - 1, which would wrap around for an empty list.
    for (size_t k = 0; k + 1 < words.size(); ++k) {
        recordPersonalBigram(words[k]->text, words[k + 1]->text, hooks_.now());
    }

    // Each piece must come from one of the two tracks and have exactly two reading letters per
    // character, such as "nihk" for two characters. Pieces still include connectors, so a single
    // connector makes this false.
    const bool plainChinese = std::all_of(pieces.begin(), pieces.end(), [](const CandidateItem* piece) {
        return (piece->track.is<CandidateTrack::ATrack>() || piece->track.is<CandidateTrack::BTrack>()) &&
               piece->pinyin.size() == 2 * unicode::graphemeCount(piece->text);
    });
    if (plainChinese) {
        std::string joined;
        for (const auto* piece : pieces) joined += piece->pinyin;
        recordUserCommit(joined, text, true);
        // If the typed keys differ from the joined reading, for example "nihkx" against "nihk"
        // because of an auxiliary key, the phrase is learned under the keys as well. Equal strings
        // need no second entry.
        if (joined != keys) recordUserCommit("@raw:" + keys, text, true);
    } else {
        recordUserCommit("@raw:" + keys, text, true);
    }
}

// Starting again while a selection is open discards what it had collected.
void SessionLearning::beginSelection() { selectionLearning_.emplace(); }

size_t SessionLearning::selectionSize() const { return selectionLearning_ ? selectionLearning_->size() : 0; }

void SessionLearning::reorderSelection(size_t earlier, size_t later) {
    if (!selectionLearning_) return;
    auto& learned = *selectionLearning_;
    // The events from later onward move in front of those from earlier up to later, each part
    // keeping its order: a b c d with 1 and 3 becomes a c d b. The positions are not checked, so
    // the caller must keep earlier <= later <= selectionSize().
    std::rotate(learned.begin() + std::ptrdiff_t(earlier), learned.begin() + std::ptrdiff_t(later), learned.end());
}

std::vector<UserDictDeltaEvent> SessionLearning::endSelection() {
    std::vector<UserDictDeltaEvent> learned;
    if (selectionLearning_) learned = std::move(*selectionLearning_);
    // Moving the list out leaves the optional engaged, so it is reset to stop further collecting.
    selectionLearning_.reset();
    return learned;
}

void SessionLearning::deleteUserWord(std::string_view pinyin, std::string_view text) {
    if (!deltaLog_) return;
    // A deletion goes into the queue after everything learned before it.
    if (writer_) writer_->drain();
    // The reading is stored without spaces and in lower case, "Ni Hao" as "nihao", and the overlay
    // deletion below uses the same form.
    UserDictDeltaEvent event(UserDictDeltaEvent::Kind::delete_, withoutSpaces(unicode::lowercased(pinyin)),
                             std::string(text), 0, hooks_.now());
    deltaLog_->append(event);  // a failure reaches the caller with nothing changed
    overlay_.recordDelete(event.pinyin, event.text);
    changed();
}

void SessionLearning::applyCorrection(const std::vector<UserDictDeltaEvent>& events) {
    if (events.empty()) return;
    // Unlike deleteUserWord, which returns quietly, a correction without a queue is an error for
    // the caller. An empty list returns before this check.
    if (!deltaLog_) throw platform::PlatformError("no change queue for corrections", EACCES);
    if (writer_) writer_->drain();
    // The queue is written before the overlay, so if this throws, the overlay still matches what
    // was there before.
    deltaLog_->appendCorrection(events);
    overlay_.apply(events);
    changed();
}

void SessionLearning::reloadFromQueues() {
    // With neither queue there is nothing to refill the overlay from, so its content is kept.
    if (!deltaLog_ && !bigramDeltaLog_) return;
    // Events compiled into the new files have left the queues; the overlay keeps what is pending.
    overlay_.wordsByPinyin.clear();
    overlay_.bigramsByHash.clear();
    overlay_.deletedWords.clear();
    overlay_.deletedBigramHashes.clear();
    // The replay adds to what the overlay holds, so all four tables are emptied first; otherwise a
    // commit still pending would be counted a second time. Events not yet written are replayed
    // too.
    replayQueues();
    changed();
}

}  // namespace pinloom

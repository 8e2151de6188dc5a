// What one input session learns from its commits. It owns the personal overlay that the decoders and
// the ranking read, the two change queues that the dictionary sync compiles the personal files from
// (one for words, one for word pairs), and the events that wait for a queue write that failed. The
// session calls it on every commit, deletion and correction.
//
// Every learned event goes into the overlay at once, so the next key ranks by it, and, with a queue,
// into one file of that queue. A queue write that fails is logged and the event kept in memory; it is
// written again before the next event of that queue and when the learning ends, so a passing disk
// problem loses nothing. With a writer, learned events are handed to its thread instead (a disk's
// flushes then hold up no key), which keeps and retries failed writes the same way; a deletion or
// correction waits for what was handed over before it, so the queue keeps its order. Owned by one
// session and called on its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/personal/DeltaLogWriter.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"
#include "PinloomCore/personal/UserDictOverlay.h"
#include "PinloomCore/sentence/ATrackDictionaries.h"
#include "PinloomCore/session/SelectedSegment.h"

namespace pinloom {

class SessionLearning final {
public:
    // What the learning asks of its session. `now` is required; without `previousWord` no commit
    // pairs with the text before the caret.
    struct Hooks {
        std::function<double()> now;  // seconds since 1970: the time stamp of every learned event
        // The word before the caret, asked only when a commit may form a pair with it.
        std::function<std::optional<std::string>()> previousWord;
        // Runs after every in-place change of the overlay (the session's own caches start again).
        std::function<void()> overlayChanged;
    };

    // Replays the queues' pending events (pendingLearning) into `overlay`, which it keeps, and with a
    // writer also what the writer has not written to them yet. Either queue may be absent: what would
    // go into it is then only in the overlay.
    SessionLearning(std::shared_ptr<DeltaLog> words, std::shared_ptr<DeltaLog> pairs, UserDictOverlay overlay,
                    Hooks hooks, std::shared_ptr<DeltaLogWriter> writer = {});
    // A last attempt at the events that wait for a queue.
    ~SessionLearning();
    SessionLearning(const SessionLearning&) = delete;
    SessionLearning& operator=(const SessionLearning&) = delete;

    // The change events to replay into an overlay: the words queue's recent events, then the pairs
    // queue's, stable-sorted by time stamp (an unreadable queue adds nothing).
    static std::vector<UserDictDeltaEvent> pendingLearning(const DeltaLog* words, const DeltaLog* pairs, int64_t limit);
    // Whether a word may be one side of a learned pair: one to six Han characters, or two to eight
    // letters, digits, "_" and "-"; no emoji.
    static bool isBigramEligibleWord(std::string_view word);

    // --- what the decoders, the ranking and their caches read ------------------------------------
    const UserDictOverlay& overlay() const { return overlay_; }
    // The overlay's word pairs as the A-track decoder reads them; a view of overlay().
    const ATrackPairOverlay* overlayPairs() const { return overlayPairs_.get(); }
    // The count of in-place changes of the overlay: a cache of what was read from it is stale once
    // this differs from the count it was filled at.
    uint64_t overlayChanges() const { return overlayChanges_; }
    // Personal words can be deleted and corrected only with a words queue.
    bool hasWordQueue() const { return deltaLog_ != nullptr; }
    // Events in no queue file yet (a failed write waiting for the next attempt or, with a writer, one
    // it has not written yet), words then pairs.
    std::vector<UserDictDeltaEvent> unwrittenLearning() const;

    // --- learning from commits ---------------------------------------------------------------------
    // One committed word under its reading; with `recordPreCaretBigram`, also its pair with the word
    // before the caret. Empty texts and readings, texts too long for the personal dictionary and short
    // English words are not learned.
    void recordUserCommit(std::string_view pinyin, std::string_view text, bool recordPreCaretBigram);
    // One pair of words used one after the other, learned when both words are eligible.
    void recordPersonalBigram(std::string_view previous, std::string_view next, double at);
    // A committed candidate: its word (unless `componentsOnly`), then the words it was composed of,
    // the first of them paired with the word before the caret when the whole word could not be.
    void recordCommit(const CandidateItem& item, bool recordPreCaretBigram, bool componentsOnly);
    // The held segments' candidates in order, the first paired with the word before the caret;
    // `afterEach` runs after each segment's learning.
    void recordHeldSegments(const std::vector<SelectedSegment>& segments,
                            const std::function<void(const SelectedSegment&)>& afterEach);
    // The phrase assembled from held segments and an optional last candidate (`suffix`, typed as
    // `rawSuffix`): the pairs of its consecutive words, then the phrase under its words' readings
    // and under the letters typed, the newest segment's auxiliary keys first.
    void learnAssembledPhrase(const std::vector<SelectedSegment>& segments, const CandidateItem* suffix,
                              std::string_view rawSuffix, std::string_view text);

    // --- what one selection learned ----------------------------------------------------------------
    // From beginSelection to endSelection, every event written to a queue is collected, a kept
    // event once it is written.
    void beginSelection();
    // How many events were collected; 0 outside a selection.
    size_t selectionSize() const;
    // Puts the events collected from position `later` on ahead of those from `earlier` to `later`.
    void reorderSelection(size_t earlier, size_t later);
    // The events collected, in order; collecting stops.
    std::vector<UserDictDeltaEvent> endSelection();

    // --- personal words removed and corrected, and the reload --------------------------------------
    // Removes one personal word: the deletion goes to the words queue first, and a failed write throws
    // DeltaLogError with nothing changed. Nothing happens without a words queue.
    void deleteUserWord(std::string_view pinyin, std::string_view text);
    // Writes a batch of corrections to the words queue as one file and applies it to the overlay;
    // throws platform::PlatformError without a words queue and DeltaLogError when the write fails.
    void applyCorrection(const std::vector<UserDictDeltaEvent>& events);
    // After the sync compiled the queues into new personal files: the overlay is rebuilt from what the
    // queues still hold and what waits in memory. Nothing changes without a queue.
    void reloadFromQueues();

private:
    void changed();
    // Replays the queues' pending events and the events in no file yet into the overlay.
    void replayQueues();
    void appendToQueue(const std::shared_ptr<DeltaLog>& log, std::vector<UserDictDeltaEvent>& unwritten,
                       const UserDictDeltaEvent& event);
    void flushUnwritten(const std::shared_ptr<DeltaLog>& log, std::vector<UserDictDeltaEvent>& unwritten) noexcept;

    std::shared_ptr<DeltaLog> deltaLog_;
    std::shared_ptr<DeltaLog> bigramDeltaLog_;
    UserDictOverlay overlay_;
    // Every in-place change of the overlay goes through changed(), which counts it here.
    uint64_t overlayChanges_ = 0;
    // Kept for the A-track decoder's pair look-ups; views the overlay above.
    std::unique_ptr<ATrackPairOverlay> overlayPairs_;
    // Writes `event` after the earlier unwritten ones; false when it was kept in memory instead.
    bool writeQueued(const std::shared_ptr<DeltaLog>& log, std::vector<UserDictDeltaEvent>& unwritten,
                     const UserDictDeltaEvent& event);

    std::vector<UserDictDeltaEvent> unwrittenWords_;
    std::vector<UserDictDeltaEvent> unwrittenPairs_;
    std::shared_ptr<DeltaLogWriter> writer_;
    std::optional<std::vector<UserDictDeltaEvent>> selectionLearning_;
    Hooks hooks_;
};

}  // namespace pinloom

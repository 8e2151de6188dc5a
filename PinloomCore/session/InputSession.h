// The stateful engine of one composition of one text-input client. It receives key taps, pairs them
// into double-pinyin syllables, keeps the auxiliary-code state, runs the decoders over the compiled
// dictionaries and the personal overlay, and rebuilds the candidate bar after every change. Every
// operation is synchronous and runs on the caller's thread; callers serialise all calls for one
// session. Only the look-ahead caches are shared with other threads, each under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "PinloomCore/bar/CandidateArbiter.h"
#include "PinloomCore/dict/AuxIndexReader.h"
#include "PinloomCore/dict/CandidateUsage.h"
#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/model/EngineState.h"
#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/model/ScoringConfig.h"
#include "PinloomCore/model/SessionResults.h"
#include "PinloomCore/model/SyllableToken.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"
#include "PinloomCore/personal/UserDictOverlay.h"
#include "PinloomCore/ranking/SentenceBatch.h"
#include "PinloomCore/scheme/KeyboardLayoutModel.h"
#include "PinloomCore/sentence/ATrackDecoder.h"
#include "PinloomCore/sentence/SentenceBeam.h"
#include "PinloomCore/session/Composition.h"
#include "PinloomCore/session/SelectedSegment.h"
#include "PinloomCore/session/SessionLearning.h"
#include "PinloomCore/sources/BTrackDecoder.h"
#include "PinloomCore/sources/DateTimeFormatUsage.h"
#include "PinloomCore/sources/LengthCandidates.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"
#include "PinloomCore/touch/SwipeDecoder.h"
#include "PinloomCore/touch/TouchKeyOffset.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
class TimeZone;
U_NAMESPACE_END

namespace pinloom {

class DictionaryBundle;
struct SentenceCache;  // the sentence look-ahead's cache, owned by the look-ahead operations

namespace bar {
struct BarContext;
class BarServices;
struct LoneKeyCache;
struct SegmentPhraseCache;
struct EnglishSegmentCache;
}  // namespace bar

// The last commit while an immediate backspace may still take a spatial correction back.
struct LastCommitRecord {
    std::string committedText;
    bool isSpatialCorrection = false;
    std::vector<CandidateItem> restoredCandidates;
    bool operator==(const LastCommitRecord&) const = default;
};

// A saved copy of the composition: its pending keys and the segments held in front of them.
struct CompositionState {
    Composition keys;
    std::vector<SelectedSegment> segments;
    std::optional<CandidateChoiceGroup> dismissedExclusiveGroup;
    bool isSwipeResult = false;
    bool operator==(const CompositionState&) const = default;
};

// One unit of the raw composition when composing units are edited: a key tap or a literal byte.
struct RawUnit {
    std::variant<KeyTapEvent, uint8_t> value;
    // An ASCII letter (either case) becomes a hardware tap at the centre of its key on `layout`
    // ((0, 0) without such a key); every other byte stays a literal byte.
    static std::vector<RawUnit> fromText(std::string_view text, const KeyboardLayoutModel& layout);
    bool operator==(const RawUnit&) const = default;
};

// Pages of the length look-ahead, by syllable count.
struct LengthCache {
    std::mutex lock;
    std::map<int64_t, LengthCandidates> pages;
    std::optional<LengthCandidates> page(int64_t syllableCount);
};

class InputSession final {
public:
    using NowProvider = std::function<double()>;  // seconds since 1970

    // Never fails. Without `nowProvider` the system clock is used; without a calendar or time zone the
    // process defaults are. With `queueWriter`, learned events are written to the queues on its thread.
    InputSession(std::shared_ptr<const DictionaryBundle> bundle, KeyboardLayoutModel layout, ScoringConfig config,
                 std::shared_ptr<DeltaLog> deltaLog, std::shared_ptr<DeltaLog> bigramDeltaLog, UserDictOverlay overlay,
                 bool abbreviationsEnabled, std::shared_ptr<DateTimeFormatUsageStore> dateTimeUsageStore,
                 NowProvider nowProvider = {}, const icu::Calendar* dateTimeCalendar = nullptr,
                 const icu::TimeZone* dateTimeTimeZone = nullptr, std::shared_ptr<DeltaLogWriter> queueWriter = {});
    ~InputSession();
    InputSession(const InputSession&) = delete;
    InputSession& operator=(const InputSession&) = delete;

    // --- read access: the composition, the bar, the context and what the session was built over -------
    const DictionaryBundle& bundle() const { return *bundle_; }
    const KeyboardLayoutModel& layout() const { return layout_; }
    const ScoringConfig& config() const { return config_; }
    const std::vector<SyllableToken>& syllables() const { return composition_.syllables; }
    const std::optional<KeyTapEvent>& pendingInitialTap() const { return composition_.pendingInitialTap; }
    const std::optional<KeyTapEvent>& secondAuxiliaryTap() const { return composition_.secondAuxiliaryTap; }
    const std::vector<KeyTapEvent>& trailingExtraTaps() const { return composition_.trailingExtraTaps; }
    const std::vector<uint8_t>& literalTail() const { return composition_.literalTail; }
    const EngineState& state() const { return composition_.state; }
    bool lockedByCapsule() const { return composition_.lockedByCapsule; }
    bool allowsAutomaticAuxiliaryLock() const { return composition_.allowsAutomaticAuxiliaryLock; }
    bool isComposingLiteral() const { return !composition_.literalTail.empty(); }
    // Syllable taps, the pending tap, the second auxiliary tap and the trailing extra taps, in order.
    std::vector<KeyTapEvent> inputTaps() const;
    size_t compositionKeyCount() const;
    // The composition's keys, the held segments, the dismissed group and the swipe mark, as a copy.
    CompositionState captureComposition() const;
    const std::vector<SelectedSegment>& selectedSegments() const { return selectedSegments_; }
    const CandidateBarSnapshot& currentSnapshot() const { return currentSnapshot_; }
    // The bar's composing text, for `candidate` when spatial hints are shown, else without the hints.
    std::string composingText(const CandidateItem* candidate, bool showingSpatialHints) const;
    const std::vector<CandidateItem>& restoredUndoCandidates() const { return restoredUndoCandidates_; }
    const std::optional<CandidateChoiceGroup>& dismissedExclusiveGroup() const { return dismissedExclusiveGroup_; }
    const std::optional<LastCommitRecord>& lastCommitRecord() const { return lastCommitRecord_; }
    const std::optional<std::string>& precedingContext() const { return precedingContext_; }
    const std::vector<std::string>& precedingContextProbes() const { return precedingContextProbes_; }
    // The word before the caret that a commit pairs with, from the preceding context.
    std::optional<std::string> resolvePreviousBigramWord() const;
    bool hasRankingContext() const { return hasRankingContext_; }
    const UserDictOverlay& overlay() const { return learning_.overlay(); }
    // What the session learns from its commits; tests and tools may record through it directly.
    const SessionLearning& learning() const { return learning_; }
    SessionLearning& learning() { return learning_; }
    const DateTimeFormatUsageProfile& dateTimeUsageProfile() const { return dateTimeUsageProfile_; }
    // The decoders and the arbiter, rebuilt on every change of layout, tuning or touch offsets.
    const SpatialErrorCorrector& spatialCorrector() const { return *spatialCorrector_; }
    const SwipeDecoder& swipeDecoder() const { return *swipeDecoder_; }
    const CandidateArbiter& arbiter() const { return arbiter_; }
    // Phrase decodes of segment candidates actually run (the others were reused), since construction.
    int64_t segmentPhraseDecodeCount() const;

    // --- typing: key taps and the text before the caret -------------------------------------------
    // The longest composition, in keys: the held segments' keys, the taps and the literal bytes. 128
    // keys are 64 syllables, a long sentence, and as many as segment candidates and English words
    // read; a refresh at this length stays well within a key's time and a few MB. Every entry that
    // adds keys refuses those past it: a tap leaves the bar as it was, a literal character is not
    // taken, an edit takes the replacement's first keys that fit and keeps the rest of the
    // composition.
    static constexpr size_t maximumCompositionKeys = 128;
    // The bar after the tap; the reference stays valid until the session's next operation.
    const CandidateBarSnapshot& handleTap(const KeyTapEvent& tap);
    // The hardware tap of one typed ASCII character at the centre of its key.
    KeyTapEvent hardwareTap(char typed, double timestamp = 0) const;
    // Places a tap in the composition without rebuilding the bar.
    void appendTap(const KeyTapEvent& tap);
    // Starts the composition over from `taps` and then `literalTail` (the held segments stay) and
    // rebuilds the bar.
    CandidateBarSnapshot replacePendingTaps(const std::vector<KeyTapEvent>& taps, std::vector<uint8_t> literalTail);
    void setPrecedingContext(std::optional<std::string_view> context);

    // --- selection, commit and choice groups ------------------------------------------------------
    // Picks a candidate: commits it (with any held segments), holds it as a segment in front of the
    // rest of the composition, or opens an auxiliary capsule. `acceptingDefault` is set only for the
    // space bar. An item the session does not offer commits nothing and returns the current bar.
    CommitResult selectCandidate(const CandidateItem& item, bool acceptingDefault = false);
    // The candidate at an index of the bar's whole list; absent for an index outside it.
    std::optional<CommitResult> selectCandidateAt(int64_t index);
    // The space bar: the first slot by default, the first auxiliary-code candidate behind a capsule,
    // or the held segments alone; absent when there is nothing to commit.
    std::optional<CommitResult> commitTopCandidate();
    // Commits the held texts and the raw keys as typed and resets; absent (no reset) when empty.
    std::optional<std::string> takeRawInput();
    // Drops the composition, held segments and undo state; the bar becomes empty.
    void reset();
    CandidateBarSnapshot showChoices(CandidateChoiceGroup group);
    std::optional<CommitResult> expandFoldedCandidate(const CandidateItem& item);
    CandidateBarSnapshot closeChoices();
    CandidateBarSnapshot cancelAuxiliaryLock();
    // The items a choice group lists for `snapshot`.
    std::vector<CandidateItem> choices(CandidateChoiceGroup group, const CandidateBarSnapshot& snapshot,
                                       bool includesExactEnglish);
    // The date or time choices at the session's clock, ranked by the stored usage (reloaded first).
    std::vector<CandidateItem> rankedDateTimeChoices(CandidateChoiceGroup category);

    // --- deletion and edits ----------------------------------------------------------------------------
    // Backspace and deletion. Units are the held segments, then the characters (grapheme clusters)
    // of the raw input.
    BackspaceAction handleBackspace();
    CandidateBarSnapshot undoSelectedSegment();
    int64_t compositionDeletionUnitCount() const;
    CandidateBarSnapshot deleteCompositionSuffix(int64_t count);
    CandidateBarSnapshot previewCompositionDeletion(int64_t count);
    // Units [lower, upper) as counted by editComposingUnits.
    CandidateBarSnapshot previewCompositionDeletionIn(int64_t lower, int64_t upper);
    std::optional<CandidateBarSnapshot> deleteComposingCharacter();
    std::optional<CandidateBarSnapshot> restoreComposingCharacter();
    void finishCompositionDeletion();
    // Literal characters and connectors after the keys, and edits of composing units (held
    // segments, then taps, then literal bytes).
    bool canAppendLiteral(std::string_view character);
    // Whether `text` is a character a composition may ever take as a literal (a digit or one of
    // "@._+-%'"); `appendLiteral` takes nothing else in any state.
    static bool isLiteralCharacter(std::string_view text);
    std::optional<CandidateBarSnapshot> appendLiteral(std::string_view character, bool hasNumberedCandidate);
    std::optional<uint8_t> literalByte(std::string_view text, bool hasNumberedCandidates);
    CandidateBarSnapshot editComposingUnits(int64_t lower, int64_t upper, std::string_view replacement);

    // --- personal words ------------------------------------------------------------------------------
    // Whether an item is a personal word that can be removed, its removal (throws DeltaLogError when
    // the queue write fails; nothing changes then), batches of corrections (throws
    // platform::PlatformError without a queue), and the reload after the personal files were rebuilt.
    bool canDeleteUserCandidate(const CandidateItem& item) const;
    std::optional<CandidateBarSnapshot> deleteUserCandidate(const CandidateItem& item);
    void applyCorrection(const std::vector<UserDictDeltaEvent>& events);
    void reloadUserDictionary(const std::string& userDictURL);

    // --- sentence and length look-ahead, and sentence re-ranking (InputSessionLookahead.cpp) ---------
    // Both look-ups are decided here, on the session's thread, and return a self-contained function
    // over copies of what it needs; that function may run later on any thread, concurrently with the
    // session, and touches the session only through the shared beam and caches, each under its lock.

    // (end, preferred texts by syllable count, stop) -> the sentences over the first `end` syllables;
    // nullopt when nothing can be offered or a stop was requested. `end` equal to the syllable count
    // replaces the cached whole-input batch.
    using SentenceLookupFunction = std::function<std::optional<SentenceBatch>(
        int64_t end, const ATrackDecoder::SentenceBeam::PreferredPrefixes& preferred, std::stop_token stop)>;
    // The look-up of longer sentence lists for re-ranking; nullopt when the composition cannot have one.
    std::optional<SentenceLookupFunction> sentenceLookup(bool continuing);
    // The page of words covering exactly the first n syllables, computed once per n and snapshot.
    using LengthLookupFunction = std::function<std::optional<LengthCandidates>()>;
    std::optional<LengthLookupFunction> lengthLookup(int64_t syllableCount);
    // Whether the item is one of the bar's, the cached whole-input batch's or the cached length page's.
    bool containsCandidate(const CandidateItem& item) const;
    // Whether the composition may have its sentences re-ranked (and looked ahead).
    bool allowsSentenceRanking(bool continuing) const;
    // Look-up sessions share the ranking-context flag of the session they work for.
    void setHasRankingContext(bool value) { hasRankingContext_ = value; }
    const std::shared_ptr<ATrackDecoder::SentenceBeam>& sentenceBeam() const { return sentenceBeam_; }
    const std::shared_ptr<SentenceCache>& sentenceCache() const { return sentenceCache_; }
    const std::shared_ptr<LengthCache>& lengthCache() const { return lengthCache_; }
    // The whole-input sentence alternatives an outside re-ranker may order, their personal weights,
    // and taking back the chosen sentence while the bar is still the one it was chosen for.
    std::vector<CandidateItem> sentenceAlternatives(bool continuing) const;
    std::map<std::string, double> sentenceRankingWeights();
    std::optional<CandidateBarSnapshot> promoteSentence(const CandidateItem& chosen,
                                                        const std::vector<CandidateItem>& alternatives,
                                                        const CandidateBarSnapshot& bar, bool continuing,
                                                        const std::optional<SentenceBatch>& batch);

    // --- touch keyboard: layout, hit areas, touch offsets and strokes (InputSessionTouch.cpp,
    // InputSessionSwipe.cpp) ---------------------------------------------------------------------------
    // Moves every stored tap onto the new keyboard geometry (same place relative to its key) and
    // rebuilds the decoders; an equal layout changes nothing. The bar is not refreshed.
    void updateLayout(const KeyboardLayoutModel& layout);
    const TouchKeyOffsets& touchOffsets() const { return touchOffsets_; }
    void updateTouchOffsets(const TouchKeyOffsets& offsets);
    // The hit-area scale of every key, given what is pending.
    std::map<uint8_t, double> currentDynamicHitboxMap() const;
    // The key under a touch point, given what is pending.
    std::optional<uint8_t> resolveTapKey(KeyPoint point) const;
    // The same while typing English: the hit areas follow the letters that may come next.
    std::map<uint8_t, double> englishDynamicHitboxMap() const;
    std::optional<uint8_t> resolveEnglishTapKey(KeyPoint point) const;
    // A word of the English list or an English word on the bar, ignoring case and accents.
    bool isKnownEnglishWord(std::string_view word) const;
    // The English words among the first candidates of the bar while English is typed.
    std::vector<std::string> currentEnglishPersonalWords() const;
    // One stroke across the keys: its best reading is added to the composition, first committing (or,
    // with an auxiliary key pending, dropping) what was composed when the stroke cannot extend it. A
    // stroke that reads as nothing changes nothing.
    SwipeCommitResult handleSwipeWithAutoCommit(const std::vector<SwipeSample>& samples);
    CandidateBarSnapshot handleSwipe(const std::vector<SwipeSample>& samples);
    // Compositions built from strokes stop at this many syllables.
    static constexpr size_t maximumSwipeSyllables = 10;
    // Receives the touch taps of each commit paired with the letters they were read as.
    void setOnConfirmedTouchSamples(std::function<void(const std::vector<std::pair<uint8_t, KeyTapEvent>>&)> callback);
    const std::function<void(const std::vector<std::pair<uint8_t, KeyTapEvent>>&)>& onConfirmedTouchSamples() const {
        return onConfirmedTouchSamples_;
    }

    // --- English mode (InputSessionEnglish.cpp) ------------------------------------------------------
    // The English bar of a word typed in English mode.
    CandidateBarSnapshot setEnglishInput(std::string_view text);
    void confirmEnglish(std::string_view word, bool withinSentence);
    void noteEnglishSpace();
    void endEnglishSentence(bool learning);
    const std::string& englishInput() const { return englishInput_; }
    const std::vector<std::string>& englishSentence() const { return englishSentence_; }
    bool englishWordSeparated() const { return englishWordSeparated_; }

    // --- options ----------------------------------------------------------------------------------------
    // Replaces the tuning values and rebuilds the decoders.
    void setConfig(ScoringConfig config);
    bool abbreviationsEnabled() const { return abbreviationsEnabled_; }
    void setAbbreviationsEnabled(bool enabled);

private:
    // The bar's sources reach the session's shared operations (below) and its bar context through it.
    friend class SessionBarServices;

    // --- the bar's shared operations, reached through SessionBarServices ------------------------------
    std::vector<CandidateItem> rankByUsage(std::vector<CandidateItem> items, bool preferLongerMatches,
                                           std::optional<std::string_view> recentExactReading);
    // Personal usage of one reading: compiled usage (cached per reading) plus the overlay's counts.
    std::map<std::string, CandidateUsage> usage(std::string_view reading);
    double contextBigramBoost(std::string_view text) const;
    size_t usageInsertionIndex(const CandidateItem& item, const std::vector<CandidateItem>& slice,
                               const std::vector<CandidateItem>& comparing);
    void rankFoldedPreviews(std::vector<CandidateItem>& items);
    std::optional<std::string> auxHint(std::string_view text, std::optional<uint16_t> reading);
    std::map<std::string, std::vector<uint16_t>> exactWords(const std::vector<uint16_t>& prefix,
                                                            std::optional<uint8_t> trailing) const;
    // Bar items for decoder results, which give up their texts to them.
    std::vector<CandidateItem> mapATrack(std::vector<ATrackCandidate> candidates);
    std::string formatComposition(const CandidateItem* candidate, std::string_view rawInput) const;
    // At most 12 English items for a normalised query: learned words first, then lexicon words, exact
    // matches before completions.
    std::vector<CandidateItem> englishCandidates(std::string_view query, bool includingCompletions,
                                                 bool includeSystemMatches,
                                                 std::optional<std::string_view> typedSpelling);
    // English words spelled exactly by a key prefix of at least three letters, ASCII letters only.
    std::vector<CandidateItem> englishSegments(std::string_view prefix, std::optional<std::string_view> typedInput);
    // Candidate id -> how strongly the personal history favours it, in (0, ln 2]; empty for fewer
    // than two alternatives or no personal data.
    std::map<std::string, double> personalRankingWeights(const std::vector<CandidateItem>& alternatives);

    // --- refresh and presentation ------------------------------------------------------------------
    // Rebuilds the bar with the bar builder (session/bar/) and stores it as the current one, which it
    // returns.
    const CandidateBarSnapshot& refreshSnapshot(bool isSwipeResult = false);
    const CandidateBarSnapshot& present(CandidateBarSnapshot snapshot,
                                        const std::optional<std::vector<CandidateItem>>& emojiMatches);
    std::string buildComposingString(const std::map<int, uint8_t>& substitutions) const;
    // Runs an edit for the bar it would give, then puts the session back as it was.
    CandidateBarSnapshot previewWithoutKeeping(const std::function<CandidateBarSnapshot()>& edit);
    void setCurrentSnapshot(CandidateBarSnapshot snapshot);
    std::string selectedText() const;
    std::vector<std::string> selectedTexts() const;
    // What the bar's sources read of the session, with `services` for the operations they share.
    bar::BarContext barContext(bar::BarServices& services);
    void rebuildDecoders();
    SyllableToken makeSyllableToken(const KeyTapEvent& first, const KeyTapEvent& second) const;
    // True when the session holds any personal data the ranking could use.
    bool hasPersonalData() const;
    // What the bundle's dictionaries say of a word on the bar, for `canDeleteUserCandidate`: whether
    // its reading has a personal trie path, whether the personal dictionary holds it there, whether
    // the system dictionary does (asked only of the user's words) and its syllable when it has one.
    struct DictionaryWordFacts {
        bool hasPath = false;
        bool inPersonal = false;
        std::optional<bool> inSystem;
        std::optional<uint16_t> loneSyllable;
    };
    DictionaryWordFacts& dictionaryWordFacts(const CandidateItem& item) const;

    // Fields, in the order of the session record.
    std::shared_ptr<const DictionaryBundle> bundle_;
    KeyboardLayoutModel layout_;
    ScoringConfig config_;
    Composition composition_;
    CandidateBarSnapshot currentSnapshot_;
    std::shared_ptr<SentenceCache> sentenceCache_;
    std::shared_ptr<ATrackDecoder::SentenceBeam> sentenceBeam_;
    std::shared_ptr<LengthCache> lengthCache_;
    // The personal overlay, the change queues and what waits for them.
    SessionLearning learning_;
    std::shared_ptr<DateTimeFormatUsageStore> dateTimeUsageStore_;
    DateTimeFormatUsageProfile dateTimeUsageProfile_;
    NowProvider nowProvider_;
    std::unique_ptr<icu::Calendar> dateTimeCalendar_;
    std::unique_ptr<icu::TimeZone> dateTimeTimeZone_;
    std::shared_ptr<const SpatialErrorCorrector> spatialCorrector_;
    std::shared_ptr<const ATrackDecoder> aDecoder_;
    std::shared_ptr<const BTrackDecoder> bDecoder_;
    std::shared_ptr<const SwipeDecoder> swipeDecoder_;
    CandidateArbiter arbiter_;
    bool abbreviationsEnabled_ = false;
    std::unordered_map<std::string, std::map<std::string, CandidateUsage>> compiledUsageByReading_;
    // Per reading: its characters' first auxiliary keys (a few KB at most each).
    std::unordered_map<uint16_t, AuxIndexReader::FirstKeyTable> firstAuxKeys_;
    std::optional<CandidateChoiceGroup> dismissedExclusiveGroup_;
    std::vector<SelectedSegment> selectedSegments_;
    std::string englishInput_;
    std::vector<std::string> englishSentence_;
    bool englishWordSeparated_ = false;
    std::vector<CandidateItem> restoredUndoCandidates_;
    std::optional<LastCommitRecord> lastCommitRecord_;
    std::vector<CompositionState> swipeDeletedComposition_;
    std::optional<std::string> precedingContext_;
    std::vector<std::string> precedingContextProbes_;
    TouchKeyOffsets touchOffsets_;
    std::function<void(const std::vector<std::pair<uint8_t, KeyTapEvent>>&)> onConfirmedTouchSamples_;
    bool hasRankingContext_ = false;

    // --- selection, commit, deletion and reload internals ---
    CommitResult runSelection(const CandidateItem& item, bool acceptingDefault);
    CommitResult applySelection(const CandidateItem& item, bool recordPreCaretBigram, bool componentsOnly);
    void clearPendingTaps();
    void restoreComposition(const CompositionState& saved);
    bool removeLastPendingKey();
    std::optional<CandidateBarSnapshot> appendConnectorSymbolIfEligible(std::string_view text);
    void rebuildUserDictionaryLookups();
    CandidateBarSnapshot refreshDictionaryCandidates();
    CommitResult commitAndReset(std::string text);
    bool isShownChoiceGroupBlocking() const;
    bool isConnectorEligible() const;
    CandidateBarSnapshot restoredCandidatesBar(const std::vector<CandidateItem>& candidates) const;
    // Learns the held segments' words, passing each segment's confirmed touch samples on.
    void recordHeldSegments(const std::vector<SelectedSegment>& segments);
    // The touch taps of a committed A-track item paired with the letters it was read as; `heldTaps`
    // are a held segment's taps, else the composition's syllables are read. Empty without a listener.
    std::vector<std::pair<uint8_t, KeyTapEvent>> collectTouchCalibrationSamples(
        const CandidateItem& item, const std::vector<KeyTapEvent>* heldTaps) const;

    // The dictionary facts of the words asked about, by reading and text (each frame the engine sends
    // asks of every candidate, and the next frame holds most of them again). They hold for the bundle
    // they were read from and are dropped when it is replaced or when they grow past their bound.
    static constexpr size_t maximumDictionaryWordFacts = 1024;
    using WordKey = std::pair<std::string, std::string>;
    using WordKeyView = std::pair<std::string_view, std::string_view>;
    struct WordKeyHash {
        using is_transparent = void;
        size_t operator()(const WordKeyView& key) const {
            const size_t first = std::hash<std::string_view>()(key.first);
            return first ^ (std::hash<std::string_view>()(key.second) + 0x9e3779b97f4a7c15ull + (first << 6) + (first >> 2));
        }
        size_t operator()(const WordKey& key) const { return (*this)(WordKeyView(key.first, key.second)); }
    };
    struct WordKeyEqual {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return std::string_view(a.first) == std::string_view(b.first) &&
                   std::string_view(a.second) == std::string_view(b.second);
        }
    };
    mutable std::unordered_map<WordKey, DictionaryWordFacts, WordKeyHash, WordKeyEqual> dictionaryWordFacts_;
    mutable std::weak_ptr<const DictionaryBundle> dictionaryWordFactsBundle_;

    // The bar's decodes over a growing composition reuse what its unchanged syllables gave; cleared
    // whenever the overlay changes in place or the decoders are rebuilt.
    std::unique_ptr<ATrackDecoder::DecodeCache> decodeCache_ = std::make_unique<ATrackDecoder::DecodeCache>();
    // Phrase decodes of segment candidates kept for reuse while their inputs stay the same.
    std::shared_ptr<bar::SegmentPhraseCache> segmentPhraseCache_;
    // English segment words by key prefix, kept while the personal words and the word list stay the same.
    std::shared_ptr<bar::EnglishSegmentCache> englishSegmentCache_;
    // The characters of a lone key before usage ranking, by the key and the keys read in its place,
    // kept while the bundle stays the same.
    std::shared_ptr<bar::LoneKeyCache> loneKeyCache_;
};

}  // namespace pinloom

// A session that composes the typed letters as they are and offers a fixed list of candidates, and
// logs every operation that changes it (queries are not logged). Controller tests drive it to see
// which session calls a key makes.
#pragma once

#include "PinloomIME/session/MacInputSession.h"

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace pinloom::testing {

// Keeps little state of its own: snapshots are built afresh from the public fields, so a test can
// change a field between two calls and the next snapshot shows it.
class FakeControllerSession final : public MacInputSession {
public:
    // The candidates shown for any composition: text, and the track (A-track unless given).
    std::vector<CandidateItem> offered;
    // An entry is the method's name and, for some, its arguments. Calls that come to nothing leave
    // no entry: a length without a page, a refused literal, a commit or raw take with nothing to
    // give, a failing correction.
    std::vector<std::string> calls;
    std::string raw;
    std::vector<std::string> segments;
    bool composingLiteral = false;
    // Matched as whole texts; a literal that is not listed here is refused.
    std::vector<std::string> acceptedLiterals;
    std::optional<BackspaceAction> nextBackspace;
    // Shown in each non-empty snapshot until reset() or closeChoices() clears it.
    std::optional<CandidateChoiceGroup> openGroup;
    // Personal words the session would delete (by id), and whether deleting fails.
    std::set<std::string> deletable;
    bool deleteFails = false;
    // A composing text of its own, instead of the segments and the raw keys.
    std::optional<std::string> composing;
    // A session that cannot compose (no dictionaries could be opened): taps leave it empty.
    bool takesNothing = false;
    // Sentence re-ranking: the readings offered, their personal weights, the look-ahead, and whether
    // a promotion takes (the promoted reading then leads the candidates).
    std::vector<CandidateItem> alternatives;
    // Handed out as they are; the fake neither computes nor applies them, and the order of
    // `offered` does not depend on them.
    std::map<std::string, double> weights;
    std::optional<SentenceLookup> lookAhead;
    bool promotes = true;
    // Length pages by syllable count; a count without one has no look-up.
    std::map<int, LengthCandidates> lengthPages;
    // Learning a paragraph correction fails.
    bool correctionFails = false;

    FakeControllerSession() {
        // Seven candidates, two more than a snapshot has slots for, so a test can tell the slots
        // from the full list. The ids are "c:" and the text, as in item().
        for (const char* text : {"我", "我是", "窝", "我是中", "握", "沃", "卧"})
            offered.emplace_back(std::string("c:") + text, text, CandidateTrack::aTrack(), 1.0, 1, false);
    }

    static CandidateItem item(const std::string& text, CandidateTrack track = CandidateTrack::aTrack()) {
        return CandidateItem("c:" + text, text, std::move(track), 1.0, 1, false);
    }

    CandidateBarSnapshot snapshotFor() const {
        // Without raw keys and segments the snapshot is empty, even when `composing` or `offered`
        // is set.
        if (raw.empty() && segments.empty()) return CandidateBarSnapshot::empty();
        std::string shown;
        for (const auto& s : segments) shown += s;
        shown += raw;
        // The override replaces the displayed text alone; the raw keys and the segments are still
        // reported as they are. Without it, the segment 我 and the raw keys "shi" show as "我shi".
        const std::string& composingText = composing ? *composing : shown;
        // The first five candidates at most; the minimum keeps the range valid when fewer are
        // offered.
        std::vector<CandidateItem> slots(offered.begin(),
                                         offered.begin() + std::ptrdiff_t(std::min<size_t>(5, offered.size())));
        return CandidateBarSnapshot(EngineState::normal(), composingText, raw, slots, offered, offered, {}, false,
                                    false, openGroup, std::nullopt, segments);
    }

    KeyboardLayoutModel layout() const override { return KeyboardLayoutModel::standardQWERTY(); }
    const CandidateBarSnapshot& currentSnapshot() const override {
        // The reference returned is to one stored snapshot that each call overwrites. Copy it
        // before comparing the states before and after a key.
        current_ = snapshotFor();
        return current_;
    }
    std::optional<LengthLookup> lengthLookup(int count) override {
        const auto found = lengthPages.find(count);
        if (found == lengthPages.end()) return std::nullopt;
        calls.push_back("lengthLookup " + std::to_string(count));
        // The look-up owns a copy of the page, so it still gives that page if `lengthPages`
        // changes or the session is gone before it runs.
        return LengthLookup([page = found->second] { return std::optional<LengthCandidates>(page); });
    }
    bool hasRankingContext() const override { return false; }
    std::optional<SentenceLookup> sentenceLookup(bool) override { return lookAhead; }
    std::vector<CandidateItem> sentenceAlternatives(bool) override { return alternatives; }
    std::map<std::string, double> sentenceRankingWeights() const override { return weights; }
    std::optional<CandidateBarSnapshot> promoteSentence(const CandidateItem& item, const std::vector<CandidateItem>&,
                                                        const CandidateBarSnapshot&, bool,
                                                        const std::optional<SentenceBatch>&) override {
        // Logged before the outcome is known, so a promotion that does not take is in the log as
        // well.
        calls.push_back("promoteSentence " + item.text);
        if (!promotes) return std::nullopt;
        // Removed from its old place first, so that the promoted reading leads without appearing
        // twice.
        std::erase(offered, item);
        offered.insert(offered.begin(), item);
        return snapshotFor();
    }
    bool isComposingLiteral() const override { return composingLiteral; }
    bool abbreviationsEnabled() const override { return false; }
    void setAbbreviationsEnabled(bool) override {}
    void reloadUserDictionary(const std::string&) override { calls.push_back("reloadUserDictionary"); }
    void setPrecedingContext(const std::optional<std::string>& text) override {
        calls.push_back("setPrecedingContext " + (text ? "\"" + *text + "\"" : std::string("none")));
    }
    CandidateBarSnapshot handleTap(const KeyTapEvent& tap) override {
        calls.push_back(std::string("handleTap ") + char(tap.exactKey));
        // The tap is logged either way; a session that takes nothing just stays without
        // composition.
        if (!takesNothing) raw += char(tap.exactKey);
        return snapshotFor();
    }
    std::optional<CandidateBarSnapshot> appendLiteral(const std::string& text, bool) override {
        if (std::find(acceptedLiterals.begin(), acceptedLiterals.end(), text) == acceptedLiterals.end())
            return std::nullopt;
        calls.push_back("appendLiteral " + text);
        raw += text;
        return snapshotFor();
    }
    CandidateBarSnapshot editComposingUnits(int start, int end, const std::string& replacement) override {
        calls.push_back("editComposingUnits " + std::to_string(start) + " " + std::to_string(end) + " \"" +
                        replacement + "\"");
        // Each segment counts as one unit and each raw character as one after them. With two
        // segments and raw "nihao", replacing units 3 to 5 by "x" keeps "n", skips "ih" and gives
        // "nxao". Positions inside the segments are clamped to 0, so segments are not edited.
        // `end` must not pass the last unit, or substr() throws.
        const int s = int(segments.size());
        raw = raw.substr(0, size_t(std::max(start - s, 0))) + replacement + raw.substr(size_t(std::max(end - s, 0)));
        return snapshotFor();
    }
    CandidateBarSnapshot previewCompositionDeletion(int start, int end) override {
        // The deletion is done on a copy, so neither this session's keys nor its log change. The
        // unit arithmetic is that of editComposingUnits() with an empty replacement.
        FakeControllerSession copy = *this;
        const int s = int(segments.size());
        copy.raw = raw.substr(0, size_t(std::max(start - s, 0))) + raw.substr(size_t(std::max(end - s, 0)));
        return copy.snapshotFor();
    }
    BackspaceAction handleBackspace() override {
        calls.push_back("handleBackspace");
        // A prepared action is returned once and leaves the raw keys alone; the next backspace
        // takes the ordinary path.
        if (nextBackspace) {
            auto action = *nextBackspace;
            nextBackspace.reset();
            return action;
        }
        // With no raw keys left the deletion is passed to the host; otherwise the last key goes,
        // "ni" becoming "n".
        if (raw.empty()) return BackspaceAction::deleteBackwardInHost();
        raw.pop_back();
        return BackspaceAction::updatedComposing(snapshotFor());
    }
    void reset() override {
        calls.push_back("reset");
        // Clears the composition and the open group. What the test set up, such as `offered` and
        // `composing`, stays.
        raw.clear();
        segments.clear();
        openGroup.reset();
    }
    CommitResult selectCandidate(const CandidateItem& chosen) override {
        calls.push_back("selectCandidate " + chosen.text);
        // The whole composition ends, whichever candidate was chosen, and the chosen text alone is
        // committed: segments picked earlier are not put in front of it.
        raw.clear();
        segments.clear();
        return CommitResult{chosen.text, false, CandidateBarSnapshot::empty(), {}};
    }
    std::optional<CommitResult> expandFoldedCandidate(const CandidateItem& chosen) override {
        calls.push_back("expandFoldedCandidate " + chosen.text);
        // Commits no text and leaves the composition as it was.
        return CommitResult{std::nullopt, false, snapshotFor(), {}};
    }
    bool canDeleteUserCandidate(const CandidateItem& item) const override { return deletable.contains(item.id); }
    std::optional<CandidateBarSnapshot> deleteUserCandidate(const CandidateItem& item) override {
        calls.push_back("deleteUserCandidate " + item.text);
        // Thrown after logging and before the candidate is removed, so a failed deletion can be
        // seen in the log while the list is unchanged. `deletable` is not consulted here; that is
        // the caller's part, through canDeleteUserCandidate().
        if (deleteFails) throw std::runtime_error("refused");
        std::erase(offered, item);
        return snapshotFor();
    }
    void applyCorrection(const std::vector<UserDictDeltaEvent>& events) override {
        // Thrown before anything is logged, so a failure leaves no trace of its events. Otherwise
        // each event gets an entry of its own, in order.
        if (correctionFails) throw std::runtime_error("no change queue");
        for (const auto& event : events)
            calls.push_back("applyCorrection " + event.pinyin + " " + event.text + " " +
                            std::to_string(event.countDelta));
    }
    std::optional<CommitResult> commitTopCandidate() override {
        if (raw.empty() && segments.empty()) return std::nullopt;
        calls.push_back("commitTopCandidate");
        // Takes the first offered candidate, so `offered` must not be empty while something is
        // being composed.
        const std::string text = offered.front().text;
        raw.clear();
        segments.clear();
        return CommitResult{text, false, CandidateBarSnapshot::empty(), {}};
    }
    std::optional<std::string> takeRawInput() override {
        if (raw.empty()) return std::nullopt;
        calls.push_back("takeRawInput");
        std::string taken = raw;
        raw.clear();
        // The segments are dropped with the keys and are not part of the text returned.
        segments.clear();
        return taken;
    }
    CandidateBarSnapshot undoSelectedSegment() override {
        // Logs the call and nothing more; a test that wants the segment gone changes `segments`
        // itself.
        calls.push_back("undoSelectedSegment");
        return snapshotFor();
    }
    CandidateBarSnapshot closeChoices() override {
        calls.push_back("closeChoices");
        // Cleared before the snapshot is built, so that the one returned no longer shows the
        // group.
        openGroup.reset();
        return snapshotFor();
    }
    CandidateBarSnapshot cancelAuxiliaryLock() override {
        calls.push_back("cancelAuxiliaryLock");
        return snapshotFor();
    }
    void confirmEnglish(const std::string& word, bool withinSentence) override {
        calls.push_back("confirmEnglish " + word + (withinSentence ? " within sentence" : ""));
    }
    void noteEnglishSpace() override { calls.push_back("noteEnglishSpace"); }
    void endEnglishSentence(bool learning) override {
        calls.push_back(std::string("endEnglishSentence ") + (learning ? "learning" : "not learning"));
    }
    using MacInputSession::confirmEnglish;
    using MacInputSession::endEnglishSentence;

private:
    // Mutable because currentSnapshot() is const and has to return a reference to something that
    // outlives the call.
    mutable CandidateBarSnapshot current_ = CandidateBarSnapshot::empty();
};

}  // namespace pinloom::testing

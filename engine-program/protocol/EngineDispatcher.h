// Applies one engine action to one session and says in an EngineReply what happened. The engine program
// runs it for every request that names an open session, and a worker session's in-process fallback
// runs the same code, so both sides behave alike. It keeps no state: everything lives in the session
// and the reply. It runs on the caller's thread; a look-up it runs takes the session's own locks.
//
// The session is any type with the operations of `EngineSession` below; the input session meets them
// through `InputSessionEngine` (engine-program/protocol/InputSessionEngine.h).
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/model/SessionResults.h"
#include "PinloomCore/scheme/KeyboardLayoutModel.h"
#include "engine-program/protocol/EngineChannelError.h"
#include "engine-program/protocol/EngineMessages.h"

namespace pinloom {

using SentenceLookup =
    std::function<std::optional<SentenceBatch>(int end, const std::map<int, std::vector<std::string>>& preferred)>;
using LengthLookup = std::function<std::optional<LengthCandidates>()>;

// What the dispatcher asks of a session.
template <class S>
concept EngineSession = requires(S& s, const S& cs, const CandidateItem& item, const KeyTapEvent& tap,
                                 const std::vector<UserDictDeltaEvent>& events) {
    { cs.layout() } -> std::convertible_to<const KeyboardLayoutModel&>;
    { cs.currentSnapshot() } -> std::convertible_to<const CandidateBarSnapshot&>;
    { cs.isComposingLiteral() } -> std::convertible_to<bool>;
    { cs.sentenceRankingWeights() } -> std::convertible_to<std::map<std::string, double>>;
    { cs.canDeleteUserCandidate(item) } -> std::convertible_to<bool>;
    { cs.containsCandidate(item) } -> std::convertible_to<bool>;
    s.reloadUserDictionary(std::string());
    s.setAbbreviationsEnabled(true);
    s.setPrecedingContext(std::optional<std::string_view>());
    { s.handleTap(tap) } -> std::convertible_to<CandidateBarSnapshot>;
    { s.appendLiteral(std::string_view(), true) } -> std::convertible_to<std::optional<CandidateBarSnapshot>>;
    { s.editComposingUnits(0, 0, std::string_view()) } -> std::convertible_to<CandidateBarSnapshot>;
    { s.previewCompositionDeletion(0, 0) } -> std::convertible_to<CandidateBarSnapshot>;
    { s.handleBackspace() } -> std::convertible_to<BackspaceAction>;
    s.reset();
    { s.sentenceLookup(true) } -> std::convertible_to<std::optional<SentenceLookup>>;
    { s.lengthLookup(1) } -> std::convertible_to<std::optional<LengthLookup>>;
    { s.selectCandidate(item, true) } -> std::convertible_to<CommitResult>;
    { s.expandFoldedCandidate(item) } -> std::convertible_to<std::optional<CommitResult>>;
    { s.deleteUserCandidate(item) } -> std::convertible_to<std::optional<CandidateBarSnapshot>>;
    s.applyCorrection(events);
    { s.commitTopCandidate() } -> std::convertible_to<std::optional<CommitResult>>;
    { s.takeRawInput() } -> std::convertible_to<std::optional<std::string>>;
    { s.undoSelectedSegment() } -> std::convertible_to<CandidateBarSnapshot>;
    { s.closeChoices() } -> std::convertible_to<CandidateBarSnapshot>;
    { s.cancelAuxiliaryLock() } -> std::convertible_to<CandidateBarSnapshot>;
    s.confirmEnglish(std::string_view(), true);
    s.noteEnglishSpace();
    s.endEnglishSentence(true);
};

// The session's own copy of a candidate that the client sent back, or none when the session no longer
// offers it. Look-ahead candidates ("beam:", "length:") are checked against the look-ahead caches; any
// other id is matched against the current snapshot by full equality, then by text, reading and track.
template <EngineSession S>
std::optional<CandidateItem> resolveClientCandidate(const CandidateItem& item, S& session) {
    if (item.id.starts_with("beam:")) {
        if (session.containsCandidate(item)) return item;
        return std::nullopt;
    }
    if (item.id.starts_with("length:")) {
        // Running the length look-up once fills the cache that holds the page's candidates.
        if (!session.containsCandidate(item)) {
            if (auto lookup = session.lengthLookup(item.consumedSyllableCount)) (void)(*lookup)();
        }
        if (session.containsCandidate(item)) return item;
        return std::nullopt;
    }
    const CandidateBarSnapshot& snapshot = session.currentSnapshot();
    for (const auto* list : {&snapshot.firstScreenSlots, &snapshot.allCandidates})
        for (const auto& candidate : *list)
            if (candidate == item) return candidate;
    for (const auto& candidate : snapshot.allCandidates)
        if (candidate.text == item.text && candidate.pinyin == item.pinyin && candidate.track == item.track)
            return candidate;
    return std::nullopt;
}

// Applies `action` to `session`. `userDictionary` is the personal dictionary file that
// `reloadDictionary` reopens. Throws EngineChannelError invalidMessage for hello, open and close (the
// engine program answers those itself) and for a bad range before the session is touched; passes on the
// errors of deleting a user word and applying corrections.
template <EngineSession S>
EngineReply applyEngineAction(const EngineRequest::Action& action, S& session, const std::string& userDictionary) {
    using A = EngineRequest::Action;
    EngineReply reply;
    auto frame = [&] { reply.frame = EngineFrame(session); };
    auto committed = [&](const CommitResult& result, bool withLearnedWords) {
        reply.applied = true;
        reply.text = result.committedText;
        if (withLearnedWords) reply.learnedWords = result.learnedWords;
        reply.expandedAuxiliary = result.didExpandAuxCapsule;
        frame();
    };
    auto sameComposition = [&](const std::string& raw, const std::vector<std::string>& segments) {
        const CandidateBarSnapshot& current = session.currentSnapshot();
        return raw == current.rawInputText && segments == current.selectedSegments;
    };

    std::visit(
        [&]<class Case>(const Case& a) {
            if constexpr (std::is_same_v<Case, A::Hello> || std::is_same_v<Case, A::Open> ||
                          std::is_same_v<Case, A::Close>) {
                throw EngineChannelError::invalidMessage();
            } else if constexpr (std::is_same_v<Case, A::ReloadDictionary>) {
                session.reloadUserDictionary(userDictionary);
                frame();
            } else if constexpr (std::is_same_v<Case, A::SetAbbreviations>) {
                session.setAbbreviationsEnabled(a.enabled);
                frame();
            } else if constexpr (std::is_same_v<Case, A::SetPrecedingContext>) {
                session.setPrecedingContext(a.text ? std::optional<std::string_view>(*a.text) : std::nullopt);
            } else if constexpr (std::is_same_v<Case, A::Tap>) {
                if (const auto* set = a.context.template as<EngineRequest::ContextUpdate::Set>())
                    session.setPrecedingContext(set->text ? std::optional<std::string_view>(*set->text)
                                                          : std::nullopt);
                const KeyPoint point = session.layout().center(a.key).value_or(KeyPoint{0, 0});
                session.handleTap(KeyTapEvent(a.key, point, a.timestamp, true, false, a.typed));
                frame();
            } else if constexpr (std::is_same_v<Case, A::AppendLiteral>) {
                if (session.appendLiteral(a.text, a.hasNumberedCandidate)) {
                    reply.applied = true;
                    frame();
                }
            } else if constexpr (std::is_same_v<Case, A::EditComposing>) {
                if (a.end < a.start) throw EngineChannelError::invalidMessage();
                session.editComposingUnits(a.start, a.end, a.replacement);
                reply.applied = true;
                frame();
            } else if constexpr (std::is_same_v<Case, A::PreviewDeletion>) {
                if (a.start < 0 || a.end < a.start) throw EngineChannelError::invalidMessage();
                reply.preview = session.previewCompositionDeletion(a.start, a.end);
            } else if constexpr (std::is_same_v<Case, A::Backspace>) {
                const BackspaceAction result = session.handleBackspace();
                if (result.template as<BackspaceAction::UpdatedComposing>()) {
                    reply.applied = true;
                    frame();
                } else if (const auto* undo = result.template as<BackspaceAction::UndoSpatialCorrection>()) {
                    reply.applied = true;
                    reply.deleteCharacters = undo->deleteCharCount;
                    reply.text = undo->promotedText;
                    frame();
                }
            } else if constexpr (std::is_same_v<Case, A::Reset>) {
                session.reset();
                frame();
            } else if constexpr (std::is_same_v<Case, A::LookupSentence>) {
                if (!sameComposition(a.raw, a.segments)) return;
                if (auto lookup = session.sentenceLookup(a.continuing)) reply.sentenceBatch = (*lookup)(a.end, a.preferred);
            } else if constexpr (std::is_same_v<Case, A::LookupLength>) {
                if (!sameComposition(a.raw, a.segments)) return;
                if (auto lookup = session.lengthLookup(a.length)) reply.lengthCandidates = (*lookup)();
            } else if constexpr (std::is_same_v<Case, A::Select>) {
                if (auto live = resolveClientCandidate(a.item, session))
                    committed(session.selectCandidate(*live, a.acceptingDefault.value_or(false)), true);
            } else if constexpr (std::is_same_v<Case, A::Expand>) {
                if (auto live = resolveClientCandidate(a.item, session))
                    if (auto result = session.expandFoldedCandidate(*live)) committed(*result, false);
            } else if constexpr (std::is_same_v<Case, A::Delete>) {
                if (auto live = resolveClientCandidate(a.item, session)) {
                    if (session.deleteUserCandidate(*live)) {
                        reply.applied = true;
                        frame();
                    }
                }
            } else if constexpr (std::is_same_v<Case, A::CorrectWords>) {
                session.applyCorrection(a.events);
                reply.applied = true;
                frame();
            } else if constexpr (std::is_same_v<Case, A::CommitTop>) {
                if (auto result = session.commitTopCandidate()) committed(*result, true);
            } else if constexpr (std::is_same_v<Case, A::TakeRaw>) {
                if (auto text = session.takeRawInput()) {
                    reply.text = std::move(*text);
                    frame();
                }
            } else if constexpr (std::is_same_v<Case, A::UndoSegment>) {
                session.undoSelectedSegment();
                frame();
            } else if constexpr (std::is_same_v<Case, A::CloseChoices>) {
                session.closeChoices();
                frame();
            } else if constexpr (std::is_same_v<Case, A::CancelAuxiliaryLock>) {
                session.cancelAuxiliaryLock();
                frame();
            } else if constexpr (std::is_same_v<Case, A::ConfirmEnglish>) {
                session.confirmEnglish(a.word, a.withinSentence);
            } else if constexpr (std::is_same_v<Case, A::NoteEnglishSpace>) {
                session.noteEnglishSpace();
            } else if constexpr (std::is_same_v<Case, A::EndEnglishSentence>) {
                session.endEnglishSentence(a.learning);
            } else {
                static_assert(sizeof(Case) == 0, "every action is handled");
            }
        },
        action.value);
    return reply;
}

}  // namespace pinloom

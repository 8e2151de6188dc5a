// The messages of the engine protocol: the input method sends an EngineRequest (a client session id
// and one action) and the engine program answers each with exactly one EngineReply, which carries an
// EngineFrame when it reports a session's state. The in-process fallback hands actions and replies to
// the dispatcher without encoding them. On the pipes every message is a binary property list keyed by
// the field names; readers take XML property lists too and ignore keys they do not know.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"
#include "PinloomCore/ranking/SentenceBatch.h"
#include "PinloomCore/sources/LengthCandidates.h"
#include "PinloomCore/wire/WireCoding.h"
#include "platform/Uuid.h"

namespace pinloom {

struct EngineRequest {
    // How a tap changes the text before the caret: `unchanged`, or `set` to a text or to none. `set`
    // without a text clears the context and is a different value from `unchanged`.
    struct ContextUpdate {
        struct Unchanged {
            bool operator==(const Unchanged&) const = default;
        };
        struct Set {
            std::optional<std::string> text;
            bool operator==(const Set&) const = default;
        };
        std::variant<Unchanged, Set> value;

        static ContextUpdate unchanged() { return {Unchanged{}}; }
        static ContextUpdate set(std::optional<std::string> text) { return {Set{std::move(text)}}; }
        template <class Case>
        const Case* as() const {
            return std::get_if<Case>(&value);
        }
        bool operator==(const ContextUpdate&) const = default;
    };

    // What the engine is asked to do; the cases in their wire order.
    struct Action {
        struct Hello {
            bool operator==(const Hello&) const = default;
        };
        struct Open {
            bool abbreviations = false;
            bool operator==(const Open&) const = default;
        };
        struct Close {
            bool operator==(const Close&) const = default;
        };
        struct ReloadDictionary {
            bool operator==(const ReloadDictionary&) const = default;
        };
        struct SetAbbreviations {
            bool enabled = false;  // "_0"
            bool operator==(const SetAbbreviations&) const = default;
        };
        struct SetPrecedingContext {
            std::optional<std::string> text;  // "_0"
            bool operator==(const SetPrecedingContext&) const = default;
        };
        struct Tap {
            uint8_t key = 0;    // the tap's exact key
            uint8_t typed = 0;  // the character typed
            double timestamp = 0;
            ContextUpdate context;
            bool operator==(const Tap&) const = default;
        };
        struct AppendLiteral {
            std::string text;  // "_0"
            bool hasNumberedCandidate = false;
            bool operator==(const AppendLiteral&) const = default;
        };
        struct EditComposing {
            int start = 0;
            int end = 0;  // not included
            std::string replacement;
            bool operator==(const EditComposing&) const = default;
        };
        struct PreviewDeletion {
            int start = 0;
            int end = 0;
            bool operator==(const PreviewDeletion&) const = default;
        };
        struct Backspace {
            bool operator==(const Backspace&) const = default;
        };
        struct Reset {
            bool operator==(const Reset&) const = default;
        };
        struct LookupSentence {
            int end = 0;
            std::map<int, std::vector<std::string>> preferred;
            std::string raw;                    // the raw input the client saw
            std::vector<std::string> segments;  // and its selected segments
            bool continuing = false;
            bool operator==(const LookupSentence&) const = default;
        };
        struct LookupLength {
            int length = 0;  // "_0": the syllable count
            std::string raw;                    // the whole raw input the client saw, not the prefix
            std::vector<std::string> segments;  // and its selected segments
            bool operator==(const LookupLength&) const = default;
        };
        struct Select {
            CandidateItem item;  // "_0"
            std::optional<bool> acceptingDefault;
            bool operator==(const Select&) const = default;
        };
        struct Expand {
            CandidateItem item;  // "_0"
            bool operator==(const Expand&) const = default;
        };
        struct Delete {
            CandidateItem item;  // "_0"
            bool operator==(const Delete&) const = default;
        };
        struct CorrectWords {
            std::vector<UserDictDeltaEvent> events;  // "_0"
            bool operator==(const CorrectWords&) const = default;
        };
        struct CommitTop {
            bool operator==(const CommitTop&) const = default;
        };
        struct TakeRaw {
            bool operator==(const TakeRaw&) const = default;
        };
        struct UndoSegment {
            bool operator==(const UndoSegment&) const = default;
        };
        struct CloseChoices {
            bool operator==(const CloseChoices&) const = default;
        };
        struct CancelAuxiliaryLock {
            bool operator==(const CancelAuxiliaryLock&) const = default;
        };
        struct ConfirmEnglish {
            std::string word;  // "_0"
            bool withinSentence = false;
            bool operator==(const ConfirmEnglish&) const = default;
        };
        struct NoteEnglishSpace {
            bool operator==(const NoteEnglishSpace&) const = default;
        };
        struct EndEnglishSentence {
            bool learning = false;
            bool operator==(const EndEnglishSentence&) const = default;
        };

        using Value = std::variant<Hello, Open, Close, ReloadDictionary, SetAbbreviations, SetPrecedingContext, Tap,
                                   AppendLiteral, EditComposing, PreviewDeletion, Backspace, Reset, LookupSentence,
                                   LookupLength, Select, Expand, Delete, CorrectWords, CommitTop, TakeRaw,
                                   UndoSegment, CloseChoices, CancelAuxiliaryLock, ConfirmEnglish, NoteEnglishSpace,
                                   EndEnglishSentence>;
        Value value;

        Action() = default;
        template <class Case>
            requires std::is_constructible_v<Value, Case>
        Action(Case c) : value(std::move(c)) {}

        // The case name, which is also its wire key ("tap", "lookupSentence").
        std::string_view caseName() const;
        template <class Case>
        const Case* as() const {
            return std::get_if<Case>(&value);
        }
        bool operator==(const Action&) const = default;
    };

    platform::Uuid session;
    Action action;

    bool operator==(const EngineRequest&) const = default;
};

// The client-visible state of one session after an action.
struct EngineFrame {
    CandidateBarSnapshot snapshot;  // its a-track and b-track lists are always empty
    bool isLiteral = false;
    std::set<std::string> deletableIDs;                        // ids in `allCandidates` the user may delete
    std::optional<std::map<std::string, double>> rankingWeights;  // absent when the session has none

    EngineFrame() = default;
    EngineFrame(CandidateBarSnapshot snapshot, bool isLiteral, std::set<std::string> deletableIDs,
                std::optional<std::map<std::string, double>> rankingWeights)
        : snapshot(std::move(snapshot)),
          isLiteral(isLiteral),
          deletableIDs(std::move(deletableIDs)),
          rankingWeights(std::move(rankingWeights)) {}
    // The frame of a session as it now stands: its snapshot without the a-track and b-track lists, its
    // literal flag, the ids of the candidates it could delete and its ranking weights (absent when it has
    // none). Only reads the session; runs where its actions run.
    template <class Session>
        requires(!std::same_as<std::remove_cvref_t<Session>, EngineFrame>)
    explicit EngineFrame(const Session& session) {
        const CandidateBarSnapshot& current = session.currentSnapshot();
        snapshot = CandidateBarSnapshot(current.state, current.composingText, current.rawInputText,
                                        current.firstScreenSlots, current.allCandidates, {}, {},
                                        current.didDynamicYieldToBTrack, current.isSwipeResult, current.choiceGroup,
                                        current.availableChoiceGroups, current.selectedSegments);
        auto weights = session.sentenceRankingWeights();
        if (!weights.empty()) rankingWeights = std::move(weights);
        isLiteral = session.isComposingLiteral();
        for (const auto& item : current.allCandidates)
            if (session.canDeleteUserCandidate(item)) deletableIDs.insert(item.id);
    }

    // The empty snapshot, no literal, no deletable ids and no weights; built once.
    static const EngineFrame& empty();

    bool operator==(const EngineFrame&) const = default;
};

// One answer. A fresh reply has every optional absent and both flags false; the engine program and the
// dispatcher fill in what the action produced.
struct EngineReply {
    std::optional<std::string> version;   // hello: the engine program's version
    std::optional<int64_t> build;         // hello: its build number
    std::optional<int> protocolVersion;   // hello
    std::optional<EngineFrame> frame;     // the session's frame after the action
    std::optional<bool> supportsSentenceLookup;  // hello
    std::optional<SentenceBatch> sentenceBatch;
    std::optional<LengthCandidates> lengthCandidates;
    std::optional<CandidateBarSnapshot> preview;
    bool applied = false;                  // the action took effect
    std::optional<std::string> text;       // text to commit into the client
    std::optional<std::vector<UserDictDeltaEvent>> learnedWords;
    bool expandedAuxiliary = false;        // the selection opened an auxiliary capsule instead of committing
    std::optional<int> deleteCharacters;   // characters to delete before the caret
    std::optional<std::string> error;      // the engine program refused or failed the action

    bool operator==(const EngineReply&) const = default;
};

template <>
struct WireCoding<EngineRequest::ContextUpdate> {
    static WireValue encode(const EngineRequest::ContextUpdate& update);
    static EngineRequest::ContextUpdate decode(const WireValue& value, const CodingPath& path);
};

template <>
struct WireCoding<EngineRequest::Action> {
    static WireValue encode(const EngineRequest::Action& action);
    static EngineRequest::Action decode(const WireValue& value, const CodingPath& path);
};

// A UUID is its 36-character text, written in upper case; either case is read.
template <>
struct WireCoding<platform::Uuid> {
    static WireValue encode(const platform::Uuid& uuid);
    static platform::Uuid decode(const WireValue& value, const CodingPath& path);
};

template <>
struct WireCoding<EngineRequest> {
    static WireValue encode(const EngineRequest& request);
    static EngineRequest decode(const WireValue& value, const CodingPath& path);
};

template <>
struct WireCoding<EngineFrame> {
    static WireValue encode(const EngineFrame& frame);
    static EngineFrame decode(const WireValue& value, const CodingPath& path);
};

template <>
struct WireCoding<EngineReply> {
    static WireValue encode(const EngineReply& reply);
    static EngineReply decode(const WireValue& value, const CodingPath& path);
};

// A message as the bytes of a binary property list; throws WireError for what a property list cannot
// hold.
std::string encodeEngineMessage(const EngineRequest& request);
std::string encodeEngineMessage(const EngineReply& reply);
// A message from the bytes of a binary or XML property list; throws WireError when the bytes are no
// property list or do not hold the message.
EngineRequest decodeEngineRequest(std::string_view bytes);
EngineReply decodeEngineReply(std::string_view bytes);

}  // namespace pinloom

// The messages of the engine protocol: the input method sends an EngineRequest (a client session id
// and one action) and the engine program answers each with exactly one EngineReply, which carries an
// EngineFrame when it reports a session's state. The in-process fallback hands actions and replies to
// the dispatcher without encoding them. On the pipes every message is a binary property list keyed by
// the field names; readers take XML property lists too and ignore keys they do not know.
//
// This list is the only place an action is declared: each case names its wire key and its fields once
// (`wire`), the coding of every case is made from that, and the dispatcher has one handler per case.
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
#include "PinloomCore/model/CandidateModelCoding.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"
#include "PinloomCore/ranking/SentenceBatch.h"
#include "PinloomCore/sources/LengthCandidates.h"
#include "PinloomCore/wire/PlistCoding.h"
#include "PinloomCore/wire/WireCoding.h"
#include "platform/Uuid.h"

namespace pinloom {

struct EngineRequest {
    // How a tap changes the text before the caret: `unchanged`, or `set` to a text or to none. `set`
    // without a text clears the context and is a different value from `unchanged`.
    struct ContextUpdate {
        struct Unchanged {
            static constexpr auto wire = wireCase("unchanged");
            bool operator==(const Unchanged&) const = default;
        };
        struct Set {
            std::optional<std::string> text;
            static constexpr auto wire = wireCase("set", wireField("_0", &Set::text));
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
            static constexpr auto wire = wireCase("hello");
            bool operator==(const Hello&) const = default;
        };
        struct Open {
            bool abbreviations = false;
            static constexpr auto wire = wireCase("open", wireField("abbreviations", &Open::abbreviations));
            bool operator==(const Open&) const = default;
        };
        struct Close {
            static constexpr auto wire = wireCase("close");
            bool operator==(const Close&) const = default;
        };
        struct ReloadDictionary {
            static constexpr auto wire = wireCase("reloadDictionary");
            bool operator==(const ReloadDictionary&) const = default;
        };
        struct SetAbbreviations {
            bool enabled = false;
            static constexpr auto wire = wireCase("setAbbreviations", wireField("_0", &SetAbbreviations::enabled));
            bool operator==(const SetAbbreviations&) const = default;
        };
        struct SetPrecedingContext {
            std::optional<std::string> text;
            static constexpr auto wire = wireCase("setPrecedingContext", wireField("_0", &SetPrecedingContext::text));
            bool operator==(const SetPrecedingContext&) const = default;
        };
        struct Tap {
            uint8_t key = 0;  // the tap's exact key
            uint8_t typed = 0;  // the character typed
            double timestamp = 0;
            ContextUpdate context;
            static constexpr auto wire =
                wireCase("tap", wireField("key", &Tap::key), wireField("typed", &Tap::typed),
                         wireField("timestamp", &Tap::timestamp), wireField("context", &Tap::context));
            bool operator==(const Tap&) const = default;
        };
        struct AppendLiteral {
            std::string text;
            bool hasNumberedCandidate = false;
            static constexpr auto wire =
                wireCase("appendLiteral", wireField("_0", &AppendLiteral::text),
                         wireField("hasNumberedCandidate", &AppendLiteral::hasNumberedCandidate));
            bool operator==(const AppendLiteral&) const = default;
        };
        struct EditComposing {
            int start = 0;
            int end = 0;  // not included
            std::string replacement;
            static constexpr auto wire =
                wireCase("editComposing", wireField("start", &EditComposing::start),
                         wireField("end", &EditComposing::end), wireField("replacement", &EditComposing::replacement));
            bool operator==(const EditComposing&) const = default;
        };
        struct PreviewDeletion {
            int start = 0;
            int end = 0;
            static constexpr auto wire = wireCase("previewDeletion", wireField("start", &PreviewDeletion::start),
                                                  wireField("end", &PreviewDeletion::end));
            bool operator==(const PreviewDeletion&) const = default;
        };
        struct Backspace {
            static constexpr auto wire = wireCase("backspace");
            bool operator==(const Backspace&) const = default;
        };
        struct Reset {
            static constexpr auto wire = wireCase("reset");
            bool operator==(const Reset&) const = default;
        };
        struct LookupSentence {
            int end = 0;
            std::map<int, std::vector<std::string>> preferred;
            std::string raw;  // the raw input the client saw
            std::vector<std::string> segments;  // and its selected segments
            bool continuing = false;
            static constexpr auto wire = wireCase(
                "lookupSentence", wireField("end", &LookupSentence::end),
                wireField("preferred", &LookupSentence::preferred), wireField("raw", &LookupSentence::raw),
                wireField("segments", &LookupSentence::segments), wireField("continuing", &LookupSentence::continuing));
            bool operator==(const LookupSentence&) const = default;
        };
        struct LookupLength {
            int length = 0;  // the syllable count
            std::string raw;  // the whole raw input the client saw, not the prefix
            std::vector<std::string> segments;  // and its selected segments
            static constexpr auto wire =
                wireCase("lookupLength", wireField("_0", &LookupLength::length), wireField("raw", &LookupLength::raw),
                         wireField("segments", &LookupLength::segments));
            bool operator==(const LookupLength&) const = default;
        };
        struct Select {
            CandidateItem item;
            std::optional<bool> acceptingDefault;
            static constexpr auto wire = wireCase("select", wireField("_0", &Select::item),
                                                  wireField("acceptingDefault", &Select::acceptingDefault));
            bool operator==(const Select&) const = default;
        };
        struct Expand {
            CandidateItem item;
            static constexpr auto wire = wireCase("expand", wireField("_0", &Expand::item));
            bool operator==(const Expand&) const = default;
        };
        struct Delete {
            CandidateItem item;
            static constexpr auto wire = wireCase("delete", wireField("_0", &Delete::item));
            bool operator==(const Delete&) const = default;
        };
        struct CorrectWords {
            std::vector<UserDictDeltaEvent> events;
            static constexpr auto wire = wireCase("correctWords", wireField("_0", &CorrectWords::events));
            bool operator==(const CorrectWords&) const = default;
        };
        struct CommitTop {
            static constexpr auto wire = wireCase("commitTop");
            bool operator==(const CommitTop&) const = default;
        };
        struct TakeRaw {
            static constexpr auto wire = wireCase("takeRaw");
            bool operator==(const TakeRaw&) const = default;
        };
        struct UndoSegment {
            static constexpr auto wire = wireCase("undoSegment");
            bool operator==(const UndoSegment&) const = default;
        };
        struct CloseChoices {
            static constexpr auto wire = wireCase("closeChoices");
            bool operator==(const CloseChoices&) const = default;
        };
        struct CancelAuxiliaryLock {
            static constexpr auto wire = wireCase("cancelAuxiliaryLock");
            bool operator==(const CancelAuxiliaryLock&) const = default;
        };
        struct ConfirmEnglish {
            std::string word;
            bool withinSentence = false;
            static constexpr auto wire = wireCase("confirmEnglish", wireField("_0", &ConfirmEnglish::word),
                                                  wireField("withinSentence", &ConfirmEnglish::withinSentence));
            bool operator==(const ConfirmEnglish&) const = default;
        };
        struct NoteEnglishSpace {
            static constexpr auto wire = wireCase("noteEnglishSpace");
            bool operator==(const NoteEnglishSpace&) const = default;
        };
        struct EndEnglishSentence {
            bool learning = false;
            static constexpr auto wire =
                wireCase("endEnglishSentence", wireField("learning", &EndEnglishSentence::learning));
            bool operator==(const EndEnglishSentence&) const = default;
        };

        using Value =
            std::variant<Hello, Open, Close, ReloadDictionary, SetAbbreviations, SetPrecedingContext, Tap,
                         AppendLiteral, EditComposing, PreviewDeletion, Backspace, Reset, LookupSentence, LookupLength,
                         Select, Expand, Delete, CorrectWords, CommitTop, TakeRaw, UndoSegment, CloseChoices,
                         CancelAuxiliaryLock, ConfirmEnglish, NoteEnglishSpace, EndEnglishSentence>;
        Value value;

        Action() = default;
        template <class Case>
        requires std::is_constructible_v<Value, Case> Action(Case c) : value(std::move(c)) {}

        // The case name, which is also its wire key ("tap", "lookupSentence").
        std::string_view caseName() const { return WireCases<Value>::names[value.index()]; }
        template <class Case>
        const Case* as() const {
            return std::get_if<Case>(&value);
        }
        bool operator==(const Action&) const = default;
    };

    platform::Uuid session;
    Action action;

    static constexpr auto wire =
        wireRecord(wireField("session", &EngineRequest::session), wireField("action", &EngineRequest::action));
    bool operator==(const EngineRequest&) const = default;
};

// The frame of a session as it now stands, with the session's own snapshot referred to instead of
// copied: what the engine program writes into its reply. Written to the bytes of the EngineFrame built
// from the same session. Only reads the session, which must stay as it is while the view is in use.
struct EngineFrameView {
    const CandidateBarSnapshot* snapshot = nullptr;  // the session's; written without its a/b-track lists
    bool isLiteral = false;
    std::set<std::string> deletableIDs;
    std::optional<std::map<std::string, double>> rankingWeights;

    template <class Session>
    explicit EngineFrameView(const Session& session) : snapshot(&session.currentSnapshot()) {
        auto weights = session.sentenceRankingWeights();
        if (!weights.empty()) rankingWeights = std::move(weights);
        isLiteral = session.isComposingLiteral();
        for (const auto& item : snapshot->allCandidates)
            if (session.canDeleteUserCandidate(item)) deletableIDs.insert(item.id);
    }
};

// The client-visible state of one session after an action.
struct EngineFrame {
    CandidateBarSnapshot snapshot;  // its a-track and b-track lists are always empty
    bool isLiteral = false;
    std::set<std::string> deletableIDs;  // ids in `allCandidates` the user may delete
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
    requires(!std::same_as<std::remove_cvref_t<Session>, EngineFrame> &&
             !std::same_as<std::remove_cvref_t<Session>, EngineFrameView>) explicit EngineFrame(const Session& session)
        : EngineFrame(EngineFrameView(session)) {}
    // The frame the view describes, with a copy of the snapshot.
    explicit EngineFrame(EngineFrameView view);

    // The empty snapshot, no literal, no deletable ids and no weights; built once.
    static const EngineFrame& empty();

    static constexpr auto wire =
        wireRecord(wireField("snapshot", &EngineFrame::snapshot), wireField("isLiteral", &EngineFrame::isLiteral),
                   wireField("deletableIDs", &EngineFrame::deletableIDs),
                   wireField("rankingWeights", &EngineFrame::rankingWeights));

    bool operator==(const EngineFrame&) const = default;
};

// One answer. A fresh reply has every optional absent and both flags false; the engine program and the
// dispatcher fill in what the action produced.
struct EngineReply {
    std::optional<std::string> version;  // hello: the engine program's version
    std::optional<int64_t> build;  // hello: its build number
    std::optional<int> protocolVersion;  // hello
    std::optional<EngineFrame> frame;  // the session's frame after the action
    std::optional<bool> supportsSentenceLookup;  // hello
    std::optional<SentenceBatch> sentenceBatch;
    std::optional<LengthCandidates> lengthCandidates;
    std::optional<CandidateBarSnapshot> preview;
    bool applied = false;  // the action took effect
    std::optional<std::string> text;  // text to commit into the client
    std::optional<std::vector<UserDictDeltaEvent>> learnedWords;
    bool expandedAuxiliary = false;  // the selection opened an auxiliary capsule instead of committing
    std::optional<int> deleteCharacters;  // characters to delete before the caret
    std::optional<std::string> error;  // the engine program refused or failed the action

    static constexpr auto wire = wireRecord(
        wireField("version", &EngineReply::version), wireField("build", &EngineReply::build),
        wireField("protocolVersion", &EngineReply::protocolVersion), wireField("frame", &EngineReply::frame),
        wireField("supportsSentenceLookup", &EngineReply::supportsSentenceLookup),
        wireField("sentenceBatch", &EngineReply::sentenceBatch),
        wireField("lengthCandidates", &EngineReply::lengthCandidates), wireField("preview", &EngineReply::preview),
        wireField("applied", &EngineReply::applied), wireField("text", &EngineReply::text),
        wireField("learnedWords", &EngineReply::learnedWords),
        wireField("expandedAuxiliary", &EngineReply::expandedAuxiliary),
        wireField("deleteCharacters", &EngineReply::deleteCharacters), wireField("error", &EngineReply::error));
    bool operator==(const EngineReply&) const = default;
};

// EngineRequest, EngineFrame, EngineReply and every action case are coded from their `wire`
// declarations; the two enumerations are one-key objects of their cases.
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

// The same codings straight to and from a binary property list.
template <>
struct PlistCoding<EngineRequest::ContextUpdate> {
    static void write(BinaryPlistEncoder& encoder, const EngineRequest::ContextUpdate& update);
    static EngineRequest::ContextUpdate read(const PlistNode& node, const CodingPath& path);
};

template <>
struct PlistCoding<EngineRequest::Action> {
    static void write(BinaryPlistEncoder& encoder, const EngineRequest::Action& action);
    static EngineRequest::Action read(const PlistNode& node, const CodingPath& path);
};

template <>
struct PlistCoding<platform::Uuid> {
    static void write(BinaryPlistEncoder& encoder, const platform::Uuid& uuid);
    static platform::Uuid read(const PlistNode& node, const CodingPath& path);
};

// And read in one pass, for messages as the writer writes them.
template <>
struct PlistScanCoding<EngineRequest::ContextUpdate> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, EngineRequest::ContextUpdate& out);
};

template <>
struct PlistScanCoding<EngineRequest::Action> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, EngineRequest::Action& out);
};

template <>
struct PlistScanCoding<platform::Uuid> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, platform::Uuid& out);
};

// A message as the bytes of a binary property list, written without a value tree (the bytes are those
// of encodePlist(toWire(message))); throws WireError for what a property list cannot
// hold.
// `prefix` zero bytes come first, for a frame's header.
std::string encodeEngineMessage(const EngineRequest& request, size_t prefix = 0);
std::string encodeEngineMessage(const EngineReply& reply, size_t prefix = 0);
// The reply with `frame` in the place of its own frame, which must be absent: the bytes of the reply
// holding EngineFrame(frame).
std::string encodeEngineMessage(const EngineReply& reply, const EngineFrameView& frame, size_t prefix = 0);
// A message from the bytes of a binary or XML property list; throws WireError when the bytes are no
// property list or do not hold the message. A binary list is read in place, with the values and the
// errors of decodePlist and fromWire.
EngineRequest decodeEngineRequest(std::string_view bytes);
EngineReply decodeEngineReply(std::string_view bytes);

}  // namespace pinloom

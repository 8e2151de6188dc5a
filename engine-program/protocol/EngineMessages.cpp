#include "engine-program/protocol/EngineMessages.h"

#include <array>

#include "PinloomCore/model/CandidateModelCoding.h"
#include "PinloomCore/wire/WirePlist.h"

namespace pinloom {

namespace {

using Action = EngineRequest::Action;

constexpr std::array<std::string_view, 26> actionCases = {
    "hello",          "open",          "close",        "reloadDictionary", "setAbbreviations",
    "setPrecedingContext", "tap",      "appendLiteral", "editComposing",   "previewDeletion",
    "backspace",      "reset",         "lookupSentence", "lookupLength",   "select",
    "expand",         "delete",        "correctWords", "commitTop",        "takeRaw",
    "undoSegment",    "closeChoices",  "cancelAuxiliaryLock", "confirmEnglish", "noteEnglishSpace",
    "endEnglishSentence",
};
static_assert(actionCases.size() == std::variant_size_v<Action::Value>);

constexpr std::array<std::string_view, 2> contextCases = {"unchanged", "set"};

WireValue noPayload() { return WireValue(WireObject{}); }

// The payload of one action case, written in the order the fields are declared.
struct PayloadWriter {
    WireValue operator()(const Action::Open& a) const { return ObjectWriter().field("abbreviations", a.abbreviations).take(); }
    WireValue operator()(const Action::SetAbbreviations& a) const { return ObjectWriter().field("_0", a.enabled).take(); }
    WireValue operator()(const Action::SetPrecedingContext& a) const { return ObjectWriter().field("_0", a.text).take(); }
    WireValue operator()(const Action::Tap& a) const {
        return ObjectWriter()
            .field("key", a.key)
            .field("typed", a.typed)
            .field("timestamp", a.timestamp)
            .field("context", a.context)
            .take();
    }
    WireValue operator()(const Action::AppendLiteral& a) const {
        return ObjectWriter().field("_0", a.text).field("hasNumberedCandidate", a.hasNumberedCandidate).take();
    }
    WireValue operator()(const Action::EditComposing& a) const {
        return ObjectWriter().field("start", a.start).field("end", a.end).field("replacement", a.replacement).take();
    }
    WireValue operator()(const Action::PreviewDeletion& a) const {
        return ObjectWriter().field("start", a.start).field("end", a.end).take();
    }
    WireValue operator()(const Action::LookupSentence& a) const {
        return ObjectWriter()
            .field("end", a.end)
            .field("preferred", a.preferred)
            .field("raw", a.raw)
            .field("segments", a.segments)
            .field("continuing", a.continuing)
            .take();
    }
    WireValue operator()(const Action::LookupLength& a) const {
        return ObjectWriter().field("_0", a.length).field("raw", a.raw).field("segments", a.segments).take();
    }
    WireValue operator()(const Action::Select& a) const {
        return ObjectWriter().field("_0", a.item).field("acceptingDefault", a.acceptingDefault).take();
    }
    WireValue operator()(const Action::Expand& a) const { return ObjectWriter().field("_0", a.item).take(); }
    WireValue operator()(const Action::Delete& a) const { return ObjectWriter().field("_0", a.item).take(); }
    WireValue operator()(const Action::CorrectWords& a) const { return ObjectWriter().field("_0", a.events).take(); }
    WireValue operator()(const Action::ConfirmEnglish& a) const {
        return ObjectWriter().field("_0", a.word).field("withinSentence", a.withinSentence).take();
    }
    WireValue operator()(const Action::EndEnglishSentence& a) const {
        return ObjectWriter().field("learning", a.learning).take();
    }
    // Every case without payload.
    template <class Case>
    WireValue operator()(const Case&) const {
        return noPayload();
    }
};

// Reads the payload of case `index`; compile-time recursion keeps the case list in one place.
template <size_t I = 0>
Action readAction(size_t index, const ObjectReader& p) {
    if constexpr (I < std::variant_size_v<Action::Value>) {
        if (index != I) return readAction<I + 1>(index, p);
        using Case = std::variant_alternative_t<I, Action::Value>;
        if constexpr (std::is_same_v<Case, Action::Open>) return Action::Open{p.required<bool>("abbreviations")};
        else if constexpr (std::is_same_v<Case, Action::SetAbbreviations>) return Action::SetAbbreviations{p.required<bool>("_0")};
        else if constexpr (std::is_same_v<Case, Action::SetPrecedingContext>)
            return Action::SetPrecedingContext{p.optional<std::string>("_0")};
        else if constexpr (std::is_same_v<Case, Action::Tap>)
            return Action::Tap{p.required<uint8_t>("key"), p.required<uint8_t>("typed"), p.required<double>("timestamp"),
                               p.required<EngineRequest::ContextUpdate>("context")};
        else if constexpr (std::is_same_v<Case, Action::AppendLiteral>)
            return Action::AppendLiteral{p.required<std::string>("_0"), p.required<bool>("hasNumberedCandidate")};
        else if constexpr (std::is_same_v<Case, Action::EditComposing>)
            return Action::EditComposing{p.required<int>("start"), p.required<int>("end"),
                                         p.required<std::string>("replacement")};
        else if constexpr (std::is_same_v<Case, Action::PreviewDeletion>)
            return Action::PreviewDeletion{p.required<int>("start"), p.required<int>("end")};
        else if constexpr (std::is_same_v<Case, Action::LookupSentence>)
            return Action::LookupSentence{p.required<int>("end"),
                                          p.required<std::map<int, std::vector<std::string>>>("preferred"),
                                          p.required<std::string>("raw"),
                                          p.required<std::vector<std::string>>("segments"),
                                          p.required<bool>("continuing")};
        else if constexpr (std::is_same_v<Case, Action::LookupLength>)
            return Action::LookupLength{p.required<int>("_0"), p.required<std::string>("raw"),
                                        p.required<std::vector<std::string>>("segments")};
        else if constexpr (std::is_same_v<Case, Action::Select>)
            return Action::Select{p.required<CandidateItem>("_0"), p.optional<bool>("acceptingDefault")};
        else if constexpr (std::is_same_v<Case, Action::Expand>) return Action::Expand{p.required<CandidateItem>("_0")};
        else if constexpr (std::is_same_v<Case, Action::Delete>) return Action::Delete{p.required<CandidateItem>("_0")};
        else if constexpr (std::is_same_v<Case, Action::CorrectWords>)
            return Action::CorrectWords{p.required<std::vector<UserDictDeltaEvent>>("_0")};
        else if constexpr (std::is_same_v<Case, Action::ConfirmEnglish>)
            return Action::ConfirmEnglish{p.required<std::string>("_0"), p.required<bool>("withinSentence")};
        else if constexpr (std::is_same_v<Case, Action::EndEnglishSentence>)
            return Action::EndEnglishSentence{p.required<bool>("learning")};
        else return Case{};
    } else {
        return Action{};  // unreachable: readOneKeyCase only returns indices of known cases
    }
}

}  // namespace

std::string_view EngineRequest::Action::caseName() const { return actionCases[value.index()]; }

WireValue WireCoding<EngineRequest::ContextUpdate>::encode(const EngineRequest::ContextUpdate& update) {
    if (const auto* set = update.as<EngineRequest::ContextUpdate::Set>())
        return oneKeyCase("set", ObjectWriter().field("_0", set->text).take());
    return oneKeyCase("unchanged", noPayload());
}

EngineRequest::ContextUpdate WireCoding<EngineRequest::ContextUpdate>::decode(const WireValue& value,
                                                                            const CodingPath& path) {
    const auto c = readOneKeyCase(value, path, "ContextUpdate", contextCases);
    if (c.index == 1) return EngineRequest::ContextUpdate::set(c.payload.optional<std::string>("_0"));
    return EngineRequest::ContextUpdate::unchanged();
}

WireValue WireCoding<EngineRequest::Action>::encode(const EngineRequest::Action& action) {
    return oneKeyCase(action.caseName(), std::visit(PayloadWriter{}, action.value));
}

EngineRequest::Action WireCoding<EngineRequest::Action>::decode(const WireValue& value, const CodingPath& path) {
    const auto c = readOneKeyCase(value, path, "Action", actionCases);
    return readAction(c.index, c.payload);
}

WireValue WireCoding<platform::Uuid>::encode(const platform::Uuid& uuid) { return WireValue(uuid.string()); }

platform::Uuid WireCoding<platform::Uuid>::decode(const WireValue& value, const CodingPath& path) {
    const auto* text = value.string();
    if (!text) throwTypeMismatch(path, "UUID", value);
    if (auto uuid = platform::Uuid::parse(*text)) return *uuid;
    throwWireError(WireError::Case::dataCorrupted, path, "Attempted to decode UUID from invalid UUID string.");
}

WireValue WireCoding<EngineRequest>::encode(const EngineRequest& request) {
    return ObjectWriter().field("session", request.session).field("action", request.action).take();
}

EngineRequest WireCoding<EngineRequest>::decode(const WireValue& value, const CodingPath& path) {
    const ObjectReader r(value, path);
    EngineRequest request;
    request.session = r.required<platform::Uuid>("session");
    request.action = r.required<EngineRequest::Action>("action");
    return request;
}

const EngineFrame& EngineFrame::empty() {
    static const EngineFrame frame(CandidateBarSnapshot::empty(), false, {}, std::nullopt);
    return frame;
}

WireValue WireCoding<EngineFrame>::encode(const EngineFrame& frame) {
    return ObjectWriter(4)
        .field("snapshot", frame.snapshot)
        .field("isLiteral", frame.isLiteral)
        .field("deletableIDs", frame.deletableIDs)
        .field("rankingWeights", frame.rankingWeights)
        .take();
}

EngineFrame WireCoding<EngineFrame>::decode(const WireValue& value, const CodingPath& path) {
    const ObjectReader r(value, path);
    return EngineFrame(r.required<CandidateBarSnapshot>("snapshot"), r.required<bool>("isLiteral"),
                       r.required<std::set<std::string>>("deletableIDs"),
                       r.optional<std::map<std::string, double>>("rankingWeights"));
}

WireValue WireCoding<EngineReply>::encode(const EngineReply& reply) {
    return ObjectWriter(14)
        .field("version", reply.version)
        .field("build", reply.build)
        .field("protocolVersion", reply.protocolVersion)
        .field("frame", reply.frame)
        .field("supportsSentenceLookup", reply.supportsSentenceLookup)
        .field("sentenceBatch", reply.sentenceBatch)
        .field("lengthCandidates", reply.lengthCandidates)
        .field("preview", reply.preview)
        .field("applied", reply.applied)
        .field("text", reply.text)
        .field("learnedWords", reply.learnedWords)
        .field("expandedAuxiliary", reply.expandedAuxiliary)
        .field("deleteCharacters", reply.deleteCharacters)
        .field("error", reply.error)
        .take();
}

EngineReply WireCoding<EngineReply>::decode(const WireValue& value, const CodingPath& path) {
    const ObjectReader r(value, path);
    EngineReply reply;
    reply.version = r.optional<std::string>("version");
    reply.build = r.optional<int64_t>("build");
    reply.protocolVersion = r.optional<int>("protocolVersion");
    reply.frame = r.optional<EngineFrame>("frame");
    reply.supportsSentenceLookup = r.optional<bool>("supportsSentenceLookup");
    reply.sentenceBatch = r.optional<SentenceBatch>("sentenceBatch");
    reply.lengthCandidates = r.optional<LengthCandidates>("lengthCandidates");
    reply.preview = r.optional<CandidateBarSnapshot>("preview");
    reply.applied = r.required<bool>("applied");
    reply.text = r.optional<std::string>("text");
    reply.learnedWords = r.optional<std::vector<UserDictDeltaEvent>>("learnedWords");
    reply.expandedAuxiliary = r.required<bool>("expandedAuxiliary");
    reply.deleteCharacters = r.optional<int>("deleteCharacters");
    reply.error = r.optional<std::string>("error");
    return reply;
}

std::string encodeEngineMessage(const EngineRequest& request) {
    return encodePlist(toWire(request), PlistFormat::binary);
}

std::string encodeEngineMessage(const EngineReply& reply) { return encodePlist(toWire(reply), PlistFormat::binary); }

EngineRequest decodeEngineRequest(std::string_view bytes) { return fromWire<EngineRequest>(decodePlist(bytes)); }

EngineReply decodeEngineReply(std::string_view bytes) { return fromWire<EngineReply>(decodePlist(bytes)); }

}  // namespace pinloom

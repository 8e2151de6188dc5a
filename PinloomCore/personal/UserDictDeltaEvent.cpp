/*
 * Carries a change event between memory and its two stored forms, JSON for the queue and the value
 * tree for the engine protocol. Both forms use the same field names and the same kind strings,
 * which come from rawValue and are read back through kindFromRawValue. A field added to the event
 * therefore has to be added to four functions, the writer and the reader of each form.
 */
#include "PinloomCore/personal/UserDictDeltaEvent.h"

#include "PinloomCore/personal/JsonFields.h"
#include "PinloomCore/personal/SyncableUserWord.h"

#include <limits>

namespace pinloom {

// Normalising here gives events built in code the reading form that ledger keys use. The decoders
// start from the default constructor and assign the fields directly, so they bypass this step.
UserDictDeltaEvent::UserDictDeltaEvent(Kind kind_, std::string_view pinyin_, std::string text_, uint32_t countDelta_,
                                       double timestamp_, std::optional<bool> isLearned_,
                                       std::optional<double> retractsCommitAt_)
    : kind(kind_),
      pinyin(SyncableUserWord::normalizedReading(pinyin_)),
      text(std::move(text_)),
      countDelta(countDelta_),
      timestamp(timestamp_),
      isLearned(isLearned_),
      retractsCommitAt(retractsCommitAt_) {}

std::string_view UserDictDeltaEvent::rawValue(Kind kind) {
    switch (kind) {
        case Kind::commit: return "commit";
        case Kind::delete_: return "delete";
        case Kind::retract: return "retract";
    }
    // Reached only by a value outside the enum, since the switch handles each named kind.
    return "";
}

// Searches by calling rawValue, so the spellings live in one place. A new kind must also join this
// list, or it could be written but not read back. The match is exact, including case.
std::optional<UserDictDeltaEvent::Kind> UserDictDeltaEvent::kindFromRawValue(std::string_view raw) {
    for (Kind kind : {Kind::commit, Kind::delete_, Kind::retract})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

void to_json(nlohmann::json& j, const UserDictDeltaEvent& event) {
    j = nlohmann::json::object();
    j["kind"] = std::string(UserDictDeltaEvent::rawValue(event.kind));
    j["pinyin"] = event.pinyin;
    j["text"] = event.text;
    j["countDelta"] = event.countDelta;
    j["timestamp"] = event.timestamp;
    // An absent optional writes no key at all, which keeps "not known" apart from a stored false
    // or zero.
    if (event.isLearned) j["isLearned"] = *event.isLearned;
    if (event.retractsCommitAt) j["retractsCommitAt"] = *event.retractsCommitAt;
}

void from_json(const nlohmann::json& j, UserDictDeltaEvent& event) {
    using namespace json_fields;
    // Decodes into a local value and moves it out at the end, so a throw on any field leaves the
    // caller's event unchanged.
    UserDictDeltaEvent decoded;
    const auto& kindValue = required(j, "kind");
    auto kind = UserDictDeltaEvent::kindFromRawValue(string(kindValue, "kind"));
    // An unknown kind is reported as a type error, so callers that catch nlohmann's type errors
    // catch this one too.
    if (!kind)
        throw nlohmann::json::type_error::create(302, "unknown event kind \"" + kindValue.get<std::string>() + "\"",
                                                 &kindValue);
    decoded.kind = *kind;
    decoded.pinyin = string(required(j, "pinyin"), "pinyin");
    decoded.text = string(required(j, "text"), "text");
    // The limit passed to unsignedInteger is the largest uint32_t, which is what makes the
    // narrowing cast lossless.
    decoded.countDelta = static_cast<uint32_t>(
        unsignedInteger(required(j, "countDelta"), "countDelta", std::numeric_limits<uint32_t>::max()));
    decoded.timestamp = number(required(j, "timestamp"), "timestamp");
    if (auto* v = optional(j, "isLearned")) decoded.isLearned = boolean(*v, "isLearned");
    if (auto* v = optional(j, "retractsCommitAt")) decoded.retractsCommitAt = number(*v, "retractsCommitAt");
    event = std::move(decoded);
}

WireValue WireCoding<UserDictDeltaEvent>::encode(const UserDictDeltaEvent& event) {
    return ObjectWriter()
        .field("kind", std::string(UserDictDeltaEvent::rawValue(event.kind)))
        .field("pinyin", event.pinyin)
        .field("text", event.text)
        .field("countDelta", event.countDelta)
        .field("timestamp", event.timestamp)
        .field("isLearned", event.isLearned)
        .field("retractsCommitAt", event.retractsCommitAt)
        .take();
}

UserDictDeltaEvent WireCoding<UserDictDeltaEvent>::decode(const WireValue& value, const CodingPath& path) {
    const ObjectReader r(value, path);
    UserDictDeltaEvent event;
    // The kind is read as a plain string first and then matched, with the path of its key passed
    // along for error reporting.
    const auto kind = r.required<std::string>("kind");
    event.kind = readRawString<UserDictDeltaEvent::Kind>(WireValue(kind), path.key("kind"), "Kind",
                                                         UserDictDeltaEvent::kindFromRawValue);
    event.pinyin = r.required<std::string>("pinyin");
    event.text = r.required<std::string>("text");
    event.countDelta = r.required<uint32_t>("countDelta");
    event.timestamp = r.required<double>("timestamp");
    event.isLearned = r.optional<bool>("isLearned");
    event.retractsCommitAt = r.optional<double>("retractsCommitAt");
    return event;
}

}  // namespace pinloom

#include "engine-program/protocol/EngineMessages.h"

#include "PinloomCore/wire/WirePlist.h"

namespace pinloom {

WireValue WireCoding<EngineRequest::ContextUpdate>::encode(const EngineRequest::ContextUpdate& update) {
    return WireCases<decltype(update.value)>::encode(update.value);
}

EngineRequest::ContextUpdate WireCoding<EngineRequest::ContextUpdate>::decode(const WireValue& value,
                                                                            const CodingPath& path) {
    return {WireCases<decltype(EngineRequest::ContextUpdate::value)>::decode(value, path, "ContextUpdate")};
}

WireValue WireCoding<EngineRequest::Action>::encode(const EngineRequest::Action& action) {
    return WireCases<EngineRequest::Action::Value>::encode(action.value);
}

EngineRequest::Action WireCoding<EngineRequest::Action>::decode(const WireValue& value, const CodingPath& path) {
    EngineRequest::Action action;
    action.value = WireCases<EngineRequest::Action::Value>::decode(value, path, "Action");
    return action;
}

WireValue WireCoding<platform::Uuid>::encode(const platform::Uuid& uuid) { return WireValue(uuid.string()); }

platform::Uuid WireCoding<platform::Uuid>::decode(const WireValue& value, const CodingPath& path) {
    const auto* text = value.string();
    if (!text) throwTypeMismatch(path, "UUID", value);
    if (auto uuid = platform::Uuid::parse(*text)) return *uuid;
    throwWireError(WireError::Case::dataCorrupted, path, "Attempted to decode UUID from invalid UUID string.");
}

const EngineFrame& EngineFrame::empty() {
    static const EngineFrame frame(CandidateBarSnapshot::empty(), false, {}, std::nullopt);
    return frame;
}

std::string encodeEngineMessage(const EngineRequest& request) {
    return encodePlist(toWire(request), PlistFormat::binary);
}

std::string encodeEngineMessage(const EngineReply& reply) { return encodePlist(toWire(reply), PlistFormat::binary); }

EngineRequest decodeEngineRequest(std::string_view bytes) { return fromWire<EngineRequest>(decodePlist(bytes)); }

EngineReply decodeEngineReply(std::string_view bytes) { return fromWire<EngineReply>(decodePlist(bytes)); }

}  // namespace pinloom

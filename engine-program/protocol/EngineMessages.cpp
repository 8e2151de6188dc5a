/*
 * Turns engine requests and replies into property-list bytes and back. The coding specialisations
 * cover the two case variants and the UUID once per route: through a value tree, to and from a
 * binary list's nodes, and in a scan that fills an existing object. Encoding goes straight to
 * binary, while decoding looks at the leading bytes to pick its route. A reply's frame can also be
 * written from a view of the session, without building an EngineFrame first.
 */
#include "engine-program/protocol/EngineMessages.h"

#include <cassert>
#include <concepts>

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
    // A default Action holds Hello, the variant's first case. The decoded case replaces it, and if
    // decoding throws, the placeholder never reaches the caller.
    EngineRequest::Action action;
    action.value = WireCases<EngineRequest::Action::Value>::decode(value, path, "Action");
    return action;
}

WireValue WireCoding<platform::Uuid>::encode(const platform::Uuid& uuid) { return WireValue(uuid.string()); }

platform::Uuid WireCoding<platform::Uuid>::decode(const WireValue& value, const CodingPath& path) {
    const auto* text = value.string();
    // throwTypeMismatch must not return, because the pointer is dereferenced on the next line. A
    // value that is no string fails here as a type mismatch; a string that does not parse fails
    // below as corrupted data.
    if (!text) throwTypeMismatch(path, "UUID", value);
    if (auto uuid = platform::Uuid::parse(*text)) return *uuid;
    throwWireError(WireError::Case::dataCorrupted, path, "Attempted to decode UUID from invalid UUID string.");
}

// Takes the view by value so that its ids and weights can be moved out. The snapshot belongs to
// the session and is reached through a pointer to const, so its parts are copied, and the pointer
// must not be null. The two empty braces stand in the positions of the a-track and b-track lists;
// the arguments are positional, so they must follow the order of the snapshot's constructor.
EngineFrame::EngineFrame(EngineFrameView view)
    : snapshot(view.snapshot->state, view.snapshot->composingText, view.snapshot->rawInputText,
               view.snapshot->firstScreenSlots, view.snapshot->allCandidates, {}, {},
               view.snapshot->didDynamicYieldToBTrack, view.snapshot->isSwipeResult, view.snapshot->choiceGroup,
               view.snapshot->availableChoiceGroups, view.snapshot->selectedSegments),
      isLiteral(view.isLiteral),
      deletableIDs(std::move(view.deletableIDs)),
      rankingWeights(std::move(view.rankingWeights)) {}

const EngineFrame& EngineFrame::empty() {
    // The language runs this initialiser once even when several threads make the first call
    // together. Callers all get a reference to the same object.
    static const EngineFrame frame(CandidateBarSnapshot::empty(), false, {}, std::nullopt);
    return frame;
}

void PlistCoding<EngineRequest::ContextUpdate>::write(BinaryPlistEncoder& e,
                                                      const EngineRequest::ContextUpdate& update) {
    PlistCases<decltype(update.value)>::write(e, update.value);
}

EngineRequest::ContextUpdate PlistCoding<EngineRequest::ContextUpdate>::read(const PlistNode& node,
                                                                             const CodingPath& path) {
    return {PlistCases<decltype(EngineRequest::ContextUpdate::value)>::read(node, path, "ContextUpdate")};
}

void PlistCoding<EngineRequest::Action>::write(BinaryPlistEncoder& e, const EngineRequest::Action& action) {
    PlistCases<EngineRequest::Action::Value>::write(e, action.value);
}

EngineRequest::Action PlistCoding<EngineRequest::Action>::read(const PlistNode& node, const CodingPath& path) {
    EngineRequest::Action action;
    action.value = PlistCases<EngineRequest::Action::Value>::read(node, path, "Action");
    return action;
}

void PlistCoding<platform::Uuid>::write(BinaryPlistEncoder& e, const platform::Uuid& uuid) {
    e.ownedString(uuid.string());
}

platform::Uuid PlistCoding<platform::Uuid>::read(const PlistNode& node, const CodingPath& path) {
    // The kind is checked before the text is read. Both failures here match those of the
    // WireCoding decode, so a bad UUID is reported alike whichever route the message took.
    if (node.kind() != WireValue::Kind::string) throwTypeMismatch(path, "UUID", node);
    if (auto uuid = platform::Uuid::parse(node.string())) return *uuid;
    throwWireError(WireError::Case::dataCorrupted, path, "Attempted to decode UUID from invalid UUID string.");
}

void PlistScanCoding<EngineRequest::ContextUpdate>::read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v,
                                                         EngineRequest::ContextUpdate& out) {
    PlistScanCases<decltype(out.value)>::read(s, v, out.value);
}

void PlistScanCoding<EngineRequest::Action>::read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v,
                                                  EngineRequest::Action& out) {
    PlistScanCases<EngineRequest::Action::Value>::read(s, v, out.value);
}

// Writes `out` only after the text has parsed, so a miss leaves the caller's UUID as it was. No
// coding path is passed in, so a failure here cannot say where in the message it happened.
void PlistScanCoding<platform::Uuid>::read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v,
                                           platform::Uuid& out) {
    std::string text;
    s.string(v, text);
    const auto uuid = platform::Uuid::parse(text);
    // miss() must not return, since the empty optional would be dereferenced next.
    if (!uuid) BinaryPlistScanner::miss();
    out = *uuid;
}

namespace {

// Chooses by the eight-byte signature of a binary property list. Bytes starting with "bplist00"
// are decoded directly into the message; others, such as text starting with "<?xml" or an empty
// input, go through decodePlist and a value tree.
template <class Message>
Message decodeMessage(std::string_view bytes) {
    if (bytes.starts_with("bplist00")) return decodeBinaryPlist<Message>(bytes);
    return fromWire<Message>(decodePlist(bytes));
}

}  // namespace

std::string encodeEngineMessage(const EngineRequest& request, size_t prefix) {
    return encodeBinaryPlist(request, prefix);
}

std::string encodeEngineMessage(const EngineReply& reply, size_t prefix) { return encodeBinaryPlist(reply, prefix); }

std::string encodeEngineMessage(const EngineReply& reply, const EngineFrameView& frame, size_t prefix) {
    // The loop below never reads reply.frame, so a frame set there would not be written; the view
    // alone supplies it.
    assert(!reply.frame);
    static constexpr auto frameKeys = wireFieldKeys<EngineFrame>();
    // The code below pairs keys 0 to 3 with members by hand. This check stops the build if a frame
    // field is added, removed or reordered, instead of letting a value go out under another
    // field's key.
    static_assert(std::get<0>(EngineFrame::wire.fields).member == &EngineFrame::snapshot &&
                  std::get<1>(EngineFrame::wire.fields).member == &EngineFrame::isLiteral &&
                  std::get<2>(EngineFrame::wire.fields).member == &EngineFrame::deletableIDs &&
                  std::get<3>(EngineFrame::wire.fields).member == &EngineFrame::rankingWeights &&
                  frameKeys.size() == 4);
    BinaryPlistEncoder e;
    e.beginDictionary();
    // The fold over the comma operator runs left to right, so fields are written in declared
    // order: version, build and protocolVersion come first, then the frame.
    std::apply(
        [&](const auto&... field) {
            (
                [&](const auto& declared) {
                    using Member = std::remove_cvref_t<decltype(reply.*declared.member)>;
                    // The frame is recognised by its type at compile time, so a second field of
                    // this type would be written from the view too.
                    if constexpr (std::same_as<Member, std::optional<EngineFrame>>) {
                        // The frame's fields in their declared order, the snapshot's taken in place.
                        e.key(declared.key);
                        e.beginDictionary();
                        e.key(frameKeys[0]);
                        writePlistSnapshotWithoutTrackLists(e, *frame.snapshot);
                        writePlistField(e, frameKeys[1], frame.isLiteral);
                        writePlistField(e, frameKeys[2], frame.deletableIDs);
                        writePlistField(e, frameKeys[3], frame.rankingWeights);
                        e.endDictionary();
                    } else {
                        writePlistField(e, declared.key, reply.*declared.member);
                    }
                }(field),
                ...);
        },
        EngineReply::wire.fields);
    e.endDictionary();
    return e.finish(prefix);
}

EngineRequest decodeEngineRequest(std::string_view bytes) { return decodeMessage<EngineRequest>(bytes); }

EngineReply decodeEngineReply(std::string_view bytes) { return decodeMessage<EngineReply>(bytes); }

}  // namespace pinloom

// The wire form of the candidate model: how engine states, tracks, choice groups, AI actions, items and
// snapshots are written into the value tree and read back. Records are keyed by their field names with
// absent optionals left out; enumerations with payloads, and choice groups, are one-key objects. Each
// type is also written to and read from a binary property list directly, in the same form.
#pragma once

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/wire/PlistCoding.h"
#include "PinloomCore/wire/PlistScan.h"
#include "PinloomCore/wire/WireCoding.h"

namespace pinloom {

template <>
struct WireCoding<EngineState> {
    static WireValue encode(const EngineState& state);
    static EngineState decode(const WireValue& value, const CodingPath& path);
};

template <>
struct WireCoding<CandidateTrack> {
    static WireValue encode(const CandidateTrack& track);
    static CandidateTrack decode(const WireValue& value, const CodingPath& path);
};

template <>
struct WireCoding<CandidateChoiceGroup> {
    static WireValue encode(CandidateChoiceGroup group);
    static CandidateChoiceGroup decode(const WireValue& value, const CodingPath& path);
};

template <>
struct WireCoding<CandidateAIAction> {
    static WireValue encode(CandidateAIAction action);
    static CandidateAIAction decode(const WireValue& value, const CodingPath& path);
};

template <>
struct WireCoding<ComposedCandidateSegment> {
    static WireValue encode(const ComposedCandidateSegment& segment);
    static ComposedCandidateSegment decode(const WireValue& value, const CodingPath& path);
};

template <>
struct WireCoding<CandidateItem> {
    static WireValue encode(const CandidateItem& item);
    static CandidateItem decode(const WireValue& value, const CodingPath& path);
};

// Decoding takes "rawInputText" and "availableChoiceGroups" as stored; the initializer's defaults play
// no part.
template <>
struct WireCoding<CandidateBarSnapshot> {
    static WireValue encode(const CandidateBarSnapshot& snapshot);
    static CandidateBarSnapshot decode(const WireValue& value, const CodingPath& path);
};

template <>
struct PlistCoding<EngineState> {
    static void write(BinaryPlistEncoder& encoder, const EngineState& value);
    static EngineState read(const PlistNode& node, const CodingPath& path);
};

template <>
struct PlistCoding<CandidateTrack> {
    static void write(BinaryPlistEncoder& encoder, const CandidateTrack& value);
    static CandidateTrack read(const PlistNode& node, const CodingPath& path);
};

template <>
struct PlistCoding<CandidateChoiceGroup> {
    static void write(BinaryPlistEncoder& encoder, CandidateChoiceGroup value);
    static CandidateChoiceGroup read(const PlistNode& node, const CodingPath& path);
};

template <>
struct PlistCoding<CandidateAIAction> {
    static void write(BinaryPlistEncoder& encoder, CandidateAIAction value);
    static CandidateAIAction read(const PlistNode& node, const CodingPath& path);
};

template <>
struct PlistCoding<ComposedCandidateSegment> {
    static void write(BinaryPlistEncoder& encoder, const ComposedCandidateSegment& value);
    static ComposedCandidateSegment read(const PlistNode& node, const CodingPath& path);
};

template <>
struct PlistCoding<CandidateItem> {
    static void write(BinaryPlistEncoder& encoder, const CandidateItem& value);
    static CandidateItem read(const PlistNode& node, const CodingPath& path);
};

template <>
struct PlistCoding<CandidateBarSnapshot> {
    static void write(BinaryPlistEncoder& encoder, const CandidateBarSnapshot& value);
    static CandidateBarSnapshot read(const PlistNode& node, const CodingPath& path);
};

// The snapshot as one whose a-track and b-track lists are empty would be written, without a copy.
void writePlistSnapshotWithoutTrackLists(BinaryPlistEncoder& encoder, const CandidateBarSnapshot& snapshot);

// The same types read in one pass, for lists as the writer writes them.
template <>
struct PlistScanCoding<EngineState> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, EngineState& out);
};

template <>
struct PlistScanCoding<CandidateTrack> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, CandidateTrack& out);
};

template <>
struct PlistScanCoding<CandidateChoiceGroup> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, CandidateChoiceGroup& out);
};

template <>
struct PlistScanCoding<CandidateAIAction> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, CandidateAIAction& out);
};

template <>
struct PlistScanCoding<ComposedCandidateSegment> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, ComposedCandidateSegment& out);
};

template <>
struct PlistScanCoding<CandidateItem> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, CandidateItem& out);
};

template <>
struct PlistScanCoding<CandidateBarSnapshot> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, CandidateBarSnapshot& out);
};

}  // namespace pinloom

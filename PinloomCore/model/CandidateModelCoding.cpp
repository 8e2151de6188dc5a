/*
 * Converts the candidate model to and from three forms: a WireValue tree, a binary property list
 * written through an encoder and read through nodes, and the same list read by a one-pass scanner.
 * Each variant type travels as a case name with a payload, and the position of a name in its table
 * doubles as the variant index. Records travel as dictionaries, and in the property-list code
 * their fields are addressed by position in a key table. Those tables are shared by the writer,
 * the node reader and the scanner, so a change of field or case has to be carried through all of
 * them and through the WireValue functions, which spell the field names out.
 */
#include "PinloomCore/model/CandidateModelCoding.h"

#include <array>

namespace pinloom {

namespace {

// The order must follow the alternatives of EngineState's variant: encoding indexes this table
// with value.index(), and decoding switches on the position found.
constexpr std::array<std::string_view, 3> engineStateCases = {"normal", "ambiguous", "lockedAux"};

// Positions are variant indices here too. The decoders below use them as bare numbers, for example
// 4 for englishGroup and 7 for auxCapsule, so a name inserted in the middle shifts each later case
// label.
constexpr std::array<std::string_view, 11> trackCases = {
    "aTrack",      "bTrack",     "abbreviation", "english", "englishGroup",   "rawInput",
    "learnedCode", "auxCapsule", "emojiGroup",   "emoji",   "dateTimeFormat",
};

// Must run in the order of allCandidateChoiceGroups, because a position found here is used as an
// index into that array.
constexpr std::array<std::string_view, 6> choiceGroupCases = {"chinese", "auxiliary", "english",
                                                              "emoji",   "date",      "time"};

// A case without fields still carries an object, an empty one, so that it has the same
// name-and-payload shape as the others.
WireValue emptyPayload() { return WireValue(WireObject{}); }

}  // namespace

// The name is taken from the index before the alternatives are tried, so the branches only choose
// the payload. A state that is neither ambiguous nor locked gets the empty one.
WireValue WireCoding<EngineState>::encode(const EngineState& state) {
    const auto name = engineStateCases[state.value.index()];
    if (const auto* ambiguous = state.as<EngineState::Ambiguous>())
        return oneKeyCase(name, ObjectWriter().field("aux1", ambiguous->aux1).take());
    if (const auto* locked = state.as<EngineState::LockedAux>())
        return oneKeyCase(name, ObjectWriter().field("aux1", locked->aux1).field("aux2", locked->aux2).take());
    return oneKeyCase(name, emptyPayload());
}

EngineState WireCoding<EngineState>::decode(const WireValue& value, const CodingPath& path) {
    const auto c = readOneKeyCase(value, path, "EngineState", engineStateCases);
    switch (c.index) {
        case 1: return EngineState::ambiguous(c.payload.required<uint8_t>("aux1"));
        // The second key is optional because a lock can hold just the first; auxiliaryFilterTitle
        // then shows a single letter.
        case 2: return EngineState::lockedAux(c.payload.required<uint8_t>("aux1"), c.payload.optional<uint8_t>("aux2"));
        default: return EngineState::normal();
    }
}

// The four alternatives with fields are tried by type. A new alternative with fields needs its own
// branch here, or it would reach the last line and lose them.
WireValue WireCoding<CandidateTrack>::encode(const CandidateTrack& track) {
    using T = CandidateTrack;
    const auto name = trackCases[track.value.index()];
    if (const auto* g = track.as<T::EnglishGroup>())
        return oneKeyCase(name, ObjectWriter().field("count", g->count).take());
    if (const auto* g = track.as<T::EmojiGroup>())
        return oneKeyCase(name, ObjectWriter().field("count", g->count).take());
    if (const auto* capsule = track.as<T::AuxCapsule>())
        return oneKeyCase(name, ObjectWriter()
                                    .field("aux1", capsule->aux1)
                                    .field("radicalHint", capsule->radicalHint)
                                    .field("remainingCount", capsule->remainingCount)
                                    .take());
    if (const auto* format = track.as<T::DateTimeFormat>())
        return oneKeyCase(name, ObjectWriter().field("formatID", format->formatID).take());
    return oneKeyCase(name, emptyPayload());
}

// The case numbers are positions in trackCases. Payload fields are read only in the cases that
// have them, and the default stands for the last entry, dateTimeFormat.
CandidateTrack WireCoding<CandidateTrack>::decode(const WireValue& value, const CodingPath& path) {
    using T = CandidateTrack;
    const auto c = readOneKeyCase(value, path, "CandidateTrack", trackCases);
    const auto& p = c.payload;
    switch (c.index) {
        case 0: return T::aTrack();
        case 1: return T::bTrack();
        case 2: return T::abbreviation();
        case 3: return T::english();
        case 4: return T::englishGroup(p.required<int>("count"));
        case 5: return T::rawInput();
        case 6: return T::learnedCode();
        case 7:
            return T::auxCapsule(p.required<uint8_t>("aux1"), p.required<std::string>("radicalHint"),
                                 p.required<int>("remainingCount"));
        case 8: return T::emojiGroup(p.required<int>("count"));
        case 9: return T::emoji();
        default: return T::dateTimeFormat(p.required<std::string>("formatID"));
    }
}

// Encoding takes the name from caseName, while decoding looks it up in choiceGroupCases; the two
// spellings have to agree for a group to survive the trip.
WireValue WireCoding<CandidateChoiceGroup>::encode(CandidateChoiceGroup group) {
    return oneKeyCase(caseName(group), emptyPayload());
}

CandidateChoiceGroup WireCoding<CandidateChoiceGroup>::decode(const WireValue& value, const CodingPath& path) {
    // The position in the name table is turned back into a group through the declaration-order
    // array: "emoji" is at 3, and entry 3 there is CandidateChoiceGroup::emoji.
    return allCandidateChoiceGroups[readOneKeyCase(value, path, "CandidateChoiceGroup", choiceGroupCases).index];
}

// An action is a bare string, not a one-key case like the choice groups, and it uses the raw value
// rather than the word shown in menus.
WireValue WireCoding<CandidateAIAction>::encode(CandidateAIAction action) { return WireValue(rawValue(action)); }

CandidateAIAction WireCoding<CandidateAIAction>::decode(const WireValue& value, const CodingPath& path) {
    return readRawString<CandidateAIAction>(value, path, "CandidateAIAction",
                                            [](std::string_view raw) { return candidateAIAction(raw); });
}

WireValue WireCoding<ComposedCandidateSegment>::encode(const ComposedCandidateSegment& segment) {
    return ObjectWriter().field("text", segment.text).field("pinyin", segment.pinyin).take();
}

ComposedCandidateSegment WireCoding<ComposedCandidateSegment>::decode(const WireValue& value, const CodingPath& path) {
    const ObjectReader r(value, path);
    return {r.required<std::string>("text"), r.required<std::string>("pinyin")};
}

// The 18 matches the number of fields chained below and should move with them. The same names
// stand in itemKeys for the property-list form, so a renamed field has to change in both places
// and in the decoder.
WireValue WireCoding<CandidateItem>::encode(const CandidateItem& item) {
    return ObjectWriter(18)
        .field("id", item.id)
        .field("text", item.text)
        .field("track", item.track)
        .field("score", item.score)
        .field("consumedSyllableCount", item.consumedSyllableCount)
        .field("consumesTrailingAux", item.consumesTrailingAux)
        .field("auxBadge", item.auxBadge)
        .field("auxiliaryComponents", item.auxiliaryComponents)
        .field("auxHint", item.auxHint)
        .field("isSpatialCorrection", item.isSpatialCorrection)
        .field("pinyin", item.pinyin)
        .field("segmentInput", item.segmentInput)
        .field("substitutedKeys", item.substitutedKeys)
        .field("substitutedInputKeys", item.substitutedInputKeys)
        .field("abbreviationPairOffsets", item.abbreviationPairOffsets)
        .field("expandableChoiceGroup", item.expandableChoiceGroup)
        .field("composedSegments", item.composedSegments)
        .field("aiAction", item.aiAction)
        .take();
}

CandidateItem WireCoding<CandidateItem>::decode(const WireValue& value, const CodingPath& path) {
    const ObjectReader r(value, path);
    // Starts from a default item and assigns each field, since the long constructor takes neither
    // abbreviationPairOffsets nor aiAction. It also bypasses that constructor's fallback: an empty
    // substitutedInputKeys stays empty even when substitutedKeys has entries.
    CandidateItem item;
    item.id = r.required<std::string>("id");
    item.text = r.required<std::string>("text");
    item.track = r.required<CandidateTrack>("track");
    item.score = r.required<double>("score");
    item.consumedSyllableCount = r.required<int>("consumedSyllableCount");
    item.consumesTrailingAux = r.required<bool>("consumesTrailingAux");
    item.auxBadge = r.optional<std::string>("auxBadge");
    // Sets, maps and vectors are required even when they may be empty; only members that are
    // std::optional are read with `optional`.
    item.auxiliaryComponents = r.required<std::set<std::string>>("auxiliaryComponents");
    item.auxHint = r.optional<std::string>("auxHint");
    item.isSpatialCorrection = r.required<bool>("isSpatialCorrection");
    item.pinyin = r.required<std::string>("pinyin");
    item.segmentInput = r.optional<std::string>("segmentInput");
    item.substitutedKeys = r.required<std::map<int, uint8_t>>("substitutedKeys");
    item.substitutedInputKeys = r.required<std::map<int, uint8_t>>("substitutedInputKeys");
    item.abbreviationPairOffsets = r.optional<std::vector<int>>("abbreviationPairOffsets");
    item.expandableChoiceGroup = r.optional<CandidateChoiceGroup>("expandableChoiceGroup");
    item.composedSegments = r.required<std::vector<ComposedCandidateSegment>>("composedSegments");
    item.aiAction = r.optional<CandidateAIAction>("aiAction");
    return item;
}

// As with items, the 12 is the count of fields chained below, and the names are repeated in
// snapshotKeys.
WireValue WireCoding<CandidateBarSnapshot>::encode(const CandidateBarSnapshot& s) {
    return ObjectWriter(12)
        .field("state", s.state)
        .field("composingText", s.composingText)
        .field("rawInputText", s.rawInputText)
        .field("firstScreenSlots", s.firstScreenSlots)
        .field("allCandidates", s.allCandidates)
        .field("aTrackCandidates", s.aTrackCandidates)
        .field("bTrackCandidates", s.bTrackCandidates)
        .field("didDynamicYieldToBTrack", s.didDynamicYieldToBTrack)
        .field("isSwipeResult", s.isSwipeResult)
        .field("choiceGroup", s.choiceGroup)
        .field("availableChoiceGroups", s.availableChoiceGroups)
        .field("selectedSegments", s.selectedSegments)
        .take();
}

CandidateBarSnapshot WireCoding<CandidateBarSnapshot>::decode(const WireValue& value, const CodingPath& path) {
    const ObjectReader r(value, path);
    // Default construction leaves out the deriving constructor, so rawInputText and
    // availableChoiceGroups are exactly what the sender stored and are not worked out again from
    // the candidates.
    CandidateBarSnapshot s;
    s.state = r.required<EngineState>("state");
    s.composingText = r.required<std::string>("composingText");
    s.rawInputText = r.required<std::string>("rawInputText");
    s.firstScreenSlots = r.required<std::vector<CandidateItem>>("firstScreenSlots");
    s.allCandidates = r.required<std::vector<CandidateItem>>("allCandidates");
    s.aTrackCandidates = r.required<std::vector<CandidateItem>>("aTrackCandidates");
    s.bTrackCandidates = r.required<std::vector<CandidateItem>>("bTrackCandidates");
    s.didDynamicYieldToBTrack = r.required<bool>("didDynamicYieldToBTrack");
    s.isSwipeResult = r.required<bool>("isSwipeResult");
    s.choiceGroup = r.optional<CandidateChoiceGroup>("choiceGroup");
    s.availableChoiceGroups = r.required<std::vector<CandidateChoiceGroup>>("availableChoiceGroups");
    s.selectedSegments = r.required<std::vector<std::string>>("selectedSegments");
    return s;
}

}  // namespace pinloom

// ---- straight to and from a binary property list ----

namespace pinloom {

namespace {

// Each of these small tables lists the payload fields of one kind of case, or of a segment. The
// readers ask for a field by its position, so in lockedAuxKeys 0 is the first key and 1 the
// second.
constexpr std::array<std::string_view, 1> aux1Keys = {"aux1"};
constexpr std::array<std::string_view, 2> lockedAuxKeys = {"aux1", "aux2"};
constexpr std::array<std::string_view, 1> countKeys = {"count"};
constexpr std::array<std::string_view, 3> auxCapsuleKeys = {"aux1", "radicalHint", "remainingCount"};
constexpr std::array<std::string_view, 1> formatKeys = {"formatID"};
constexpr std::array<std::string_view, 2> segmentKeys = {"text", "pinyin"};
// Built once at start-up from a constexpr table, which is ready before any such initialiser runs.
const BinaryPlistEncoder::RecordKeys segmentRecordKeys(segmentKeys);
// Every item has a track, most of them a case without payload.
const BinaryPlistEncoder::RecordKeys trackCaseKeys(trackCases);

// Position is the field number used by the item writer, the node reader and the scanner: 2 is the
// track and 17 the AI action. A new key is simplest to add at the end, since one in the middle
// renumbers each later call in all three.
constexpr std::array<std::string_view, 18> itemKeys = {
    "id",
    "text",
    "track",
    "score",
    "consumedSyllableCount",
    "consumesTrailingAux",
    "auxBadge",
    "auxiliaryComponents",
    "auxHint",
    "isSpatialCorrection",
    "pinyin",
    "segmentInput",
    "substitutedKeys",
    "substitutedInputKeys",
    "abbreviationPairOffsets",
    "expandableChoiceGroup",
    "composedSegments",
    "aiAction",
};

// Numbered like itemKeys and used the same way by writeSnapshot and both snapshot readers.
constexpr std::array<std::string_view, 12> snapshotKeys = {
    "state",         "composingText",    "rawInputText",          "firstScreenSlots",
    "allCandidates", "aTrackCandidates", "bTrackCandidates",      "didDynamicYieldToBTrack",
    "isSwipeResult", "choiceGroup",      "availableChoiceGroups", "selectedSegments",
};

// A typing reply holds some hundred items: their keys are written by position.
const BinaryPlistEncoder::RecordKeys itemRecordKeys(itemKeys);

// A snapshot, or one with empty a-track and b-track lists.
void writeSnapshot(BinaryPlistEncoder& e, const CandidateBarSnapshot& s, bool withTrackLists) {
    // A named static list lets the conditional expressions below yield a reference; with a
    // temporary in its place, the chosen track list would be copied.
    static const std::vector<CandidateItem> none;
    e.beginDictionary();
    writePlistField(e, snapshotKeys[0], s.state);
    writePlistField(e, snapshotKeys[1], s.composingText);
    writePlistField(e, snapshotKeys[2], s.rawInputText);
    writePlistField(e, snapshotKeys[3], s.firstScreenSlots);
    writePlistField(e, snapshotKeys[4], s.allCandidates);
    // The two lists are written empty rather than left out, because both readers require fields 5
    // and 6.
    writePlistField(e, snapshotKeys[5], withTrackLists ? s.aTrackCandidates : none);
    writePlistField(e, snapshotKeys[6], withTrackLists ? s.bTrackCandidates : none);
    writePlistField(e, snapshotKeys[7], s.didDynamicYieldToBTrack);
    writePlistField(e, snapshotKeys[8], s.isSwipeResult);
    writePlistField(e, snapshotKeys[9], s.choiceGroup);
    // Still the sender's full set when the track lists are withheld, so the receiver can offer the
    // chinese or auxiliary group without seeing the list it came from.
    writePlistField(e, snapshotKeys[10], s.availableChoiceGroups);
    writePlistField(e, snapshotKeys[11], s.selectedSegments);
    e.endDictionary();
}

}  // namespace

void PlistCoding<EngineState>::write(BinaryPlistEncoder& e, const EngineState& state) {
    // A state without fields goes out through the short form and must return here, before a case
    // and its dictionary are opened.
    if (state.as<EngineState::Normal>()) return writeEmptyPlistCase(e, engineStateCases[state.value.index()]);
    beginPlistCase(e, engineStateCases[state.value.index()]);
    e.beginDictionary();
    if (const auto* ambiguous = state.as<EngineState::Ambiguous>()) {
        writePlistField(e, "aux1", ambiguous->aux1);
    } else if (const auto* locked = state.as<EngineState::LockedAux>()) {
        writePlistField(e, "aux1", locked->aux1);
        writePlistField(e, "aux2", locked->aux2);
    }
    // Closes in reverse order of opening: the payload dictionary first, then the case around it.
    e.endDictionary();
    endPlistCase(e);
}

EngineState PlistCoding<EngineState>::read(const PlistNode& node, const CodingPath& path) {
    const auto c = readPlistCase(node, path, "EngineState", engineStateCases);
    // Extends the path with the case name, so that an error in a payload field is reported beneath
    // its case.
    const CodingPath at = path.key(engineStateCases[c.index]);
    switch (c.index) {
        case 1: return EngineState::ambiguous(PlistRecordReader(c.payload, at, aux1Keys).required<uint8_t>(0));
        case 2: {
            const PlistRecordReader p(c.payload, at, lockedAuxKeys);
            return EngineState::lockedAux(p.required<uint8_t>(0), p.optional<uint8_t>(1));
        }
        default: return EngineState::normal();
    }
}

// Writes tracks without fields by index through the prepared trackCaseKeys, and opens a payload
// dictionary only for the four that have fields.
void PlistCoding<CandidateTrack>::write(BinaryPlistEncoder& e, const CandidateTrack& track) {
    using T = CandidateTrack;
    // This condition must name each alternative that has a branch below. One missing here would be
    // written as an empty case and its branch never reached.
    if (!track.as<T::EnglishGroup>() && !track.as<T::EmojiGroup>() && !track.as<T::AuxCapsule>() &&
        !track.as<T::DateTimeFormat>())
        return writeEmptyPlistCase(e, trackCaseKeys, track.value.index());
    beginPlistCase(e, trackCases[track.value.index()]);
    e.beginDictionary();
    if (const auto* g = track.as<T::EnglishGroup>()) {
        writePlistField(e, "count", g->count);
    } else if (const auto* g = track.as<T::EmojiGroup>()) {
        writePlistField(e, "count", g->count);
    } else if (const auto* capsule = track.as<T::AuxCapsule>()) {
        writePlistField(e, "aux1", capsule->aux1);
        writePlistField(e, "radicalHint", capsule->radicalHint);
        writePlistField(e, "remainingCount", capsule->remainingCount);
    } else if (const auto* format = track.as<T::DateTimeFormat>()) {
        writePlistField(e, "formatID", format->formatID);
    }
    e.endDictionary();
    endPlistCase(e);
}

// Follows the same numbering as the WireValue decoder, but a reader over the payload is made only
// in the cases with fields; there 0 means the first key of the table given to that reader.
CandidateTrack PlistCoding<CandidateTrack>::read(const PlistNode& node, const CodingPath& path) {
    using T = CandidateTrack;
    const auto c = readPlistCase(node, path, "CandidateTrack", trackCases);
    const CodingPath at = path.key(trackCases[c.index]);
    switch (c.index) {
        case 0: return T::aTrack();
        case 1: return T::bTrack();
        case 2: return T::abbreviation();
        case 3: return T::english();
        case 4: return T::englishGroup(PlistRecordReader(c.payload, at, countKeys).required<int>(0));
        case 5: return T::rawInput();
        case 6: return T::learnedCode();
        case 7: {
            const PlistRecordReader p(c.payload, at, auxCapsuleKeys);
            // Argument order follows auxCapsuleKeys: key 0 is aux1, 1 the radical hint and 2 the
            // remaining count.
            return T::auxCapsule(p.required<uint8_t>(0), p.required<std::string>(1), p.required<int>(2));
        }
        case 8: return T::emojiGroup(PlistRecordReader(c.payload, at, countKeys).required<int>(0));
        case 9: return T::emoji();
        default: return T::dateTimeFormat(PlistRecordReader(c.payload, at, formatKeys).required<std::string>(0));
    }
}

// Groups have no fields, so the case name is the whole content; it comes from caseName and is
// searched for in choiceGroupCases when read.
void PlistCoding<CandidateChoiceGroup>::write(BinaryPlistEncoder& e, CandidateChoiceGroup group) {
    writeEmptyPlistCase(e, caseName(group));
}

CandidateChoiceGroup PlistCoding<CandidateChoiceGroup>::read(const PlistNode& node, const CodingPath& path) {
    return allCandidateChoiceGroups[readPlistCase(node, path, "CandidateChoiceGroup", choiceGroupCases).index];
}

void PlistCoding<CandidateAIAction>::write(BinaryPlistEncoder& e, CandidateAIAction action) {
    e.string(rawValue(action));
}

CandidateAIAction PlistCoding<CandidateAIAction>::read(const PlistNode& node, const CodingPath& path) {
    // The kind is tested first so that the two failures stay apart: a number is a type mismatch,
    // while a string such as "修正错别字" is corrupted data and is quoted in the message.
    if (node.kind() != WireValue::Kind::string) throwTypeMismatch(path, "CandidateAIAction", node);
    const std::string raw = node.string();
    if (const auto action = candidateAIAction(raw)) return *action;
    throwWireError(WireError::Case::dataCorrupted, path,
                   "Cannot initialize CandidateAIAction from invalid String value " + raw);
}

// Uses the prepared keys, with numbers from segmentKeys: 0 for the text and 1 for the pinyin.
void PlistCoding<ComposedCandidateSegment>::write(BinaryPlistEncoder& e, const ComposedCandidateSegment& segment) {
    e.beginDictionary();
    writePlistField(e, segmentRecordKeys, 0, segment.text);
    writePlistField(e, segmentRecordKeys, 1, segment.pinyin);
    e.endDictionary();
}

ComposedCandidateSegment PlistCoding<ComposedCandidateSegment>::read(const PlistNode& node, const CodingPath& path) {
    const PlistRecordReader r(node, path, segmentKeys);
    return {r.required<std::string>(0), r.required<std::string>(1)};
}

// The numbers run from 0 to 17 without a gap and must match itemKeys one for one. A swapped pair
// of equal type, such as 12 and 13, would still compile and would exchange the two substitution
// maps.
void PlistCoding<CandidateItem>::write(BinaryPlistEncoder& e, const CandidateItem& item) {
    e.beginDictionary();
    writePlistField(e, itemRecordKeys, 0, item.id);
    writePlistField(e, itemRecordKeys, 1, item.text);
    writePlistField(e, itemRecordKeys, 2, item.track);
    writePlistField(e, itemRecordKeys, 3, item.score);
    writePlistField(e, itemRecordKeys, 4, item.consumedSyllableCount);
    writePlistField(e, itemRecordKeys, 5, item.consumesTrailingAux);
    writePlistField(e, itemRecordKeys, 6, item.auxBadge);
    writePlistField(e, itemRecordKeys, 7, item.auxiliaryComponents);
    writePlistField(e, itemRecordKeys, 8, item.auxHint);
    writePlistField(e, itemRecordKeys, 9, item.isSpatialCorrection);
    writePlistField(e, itemRecordKeys, 10, item.pinyin);
    writePlistField(e, itemRecordKeys, 11, item.segmentInput);
    writePlistField(e, itemRecordKeys, 12, item.substitutedKeys);
    writePlistField(e, itemRecordKeys, 13, item.substitutedInputKeys);
    writePlistField(e, itemRecordKeys, 14, item.abbreviationPairOffsets);
    writePlistField(e, itemRecordKeys, 15, item.expandableChoiceGroup);
    writePlistField(e, itemRecordKeys, 16, item.composedSegments);
    writePlistField(e, itemRecordKeys, 17, item.aiAction);
    e.endDictionary();
}

// Mirrors the writer number by number. The optional fields are 6, 8, 11, 14, 15 and 17, exactly
// the std::optional members of the item.
CandidateItem PlistCoding<CandidateItem>::read(const PlistNode& node, const CodingPath& path) {
    const PlistRecordReader r(node, path, itemKeys);
    CandidateItem item;
    item.id = r.required<std::string>(0);
    item.text = r.required<std::string>(1);
    item.track = r.required<CandidateTrack>(2);
    item.score = r.required<double>(3);
    item.consumedSyllableCount = r.required<int>(4);
    item.consumesTrailingAux = r.required<bool>(5);
    item.auxBadge = r.optional<std::string>(6);
    item.auxiliaryComponents = r.required<std::set<std::string>>(7);
    item.auxHint = r.optional<std::string>(8);
    item.isSpatialCorrection = r.required<bool>(9);
    item.pinyin = r.required<std::string>(10);
    item.segmentInput = r.optional<std::string>(11);
    item.substitutedKeys = r.required<std::map<int, uint8_t>>(12);
    item.substitutedInputKeys = r.required<std::map<int, uint8_t>>(13);
    item.abbreviationPairOffsets = r.optional<std::vector<int>>(14);
    item.expandableChoiceGroup = r.optional<CandidateChoiceGroup>(15);
    item.composedSegments = r.required<std::vector<ComposedCandidateSegment>>(16);
    item.aiAction = r.optional<CandidateAIAction>(17);
    return item;
}

void PlistCoding<CandidateBarSnapshot>::write(BinaryPlistEncoder& e, const CandidateBarSnapshot& s) {
    writeSnapshot(e, s, true);
}

// The result has the same keys as a full snapshot and is read by the same readers, but it does not
// compare equal to the original if either track list had entries.
void writePlistSnapshotWithoutTrackLists(BinaryPlistEncoder& e, const CandidateBarSnapshot& s) {
    writeSnapshot(e, s, false);
}

// Fills a default snapshot from the numbered fields, again without deriving anything. Only the
// open choice group, field 9, may be absent.
CandidateBarSnapshot PlistCoding<CandidateBarSnapshot>::read(const PlistNode& node, const CodingPath& path) {
    const PlistRecordReader r(node, path, snapshotKeys);
    CandidateBarSnapshot s;
    s.state = r.required<EngineState>(0);
    s.composingText = r.required<std::string>(1);
    s.rawInputText = r.required<std::string>(2);
    s.firstScreenSlots = r.required<std::vector<CandidateItem>>(3);
    s.allCandidates = r.required<std::vector<CandidateItem>>(4);
    s.aTrackCandidates = r.required<std::vector<CandidateItem>>(5);
    s.bTrackCandidates = r.required<std::vector<CandidateItem>>(6);
    s.didDynamicYieldToBTrack = r.required<bool>(7);
    s.isSwipeResult = r.required<bool>(8);
    s.choiceGroup = r.optional<CandidateChoiceGroup>(9);
    s.availableChoiceGroups = r.required<std::vector<CandidateChoiceGroup>>(10);
    s.selectedSegments = r.required<std::vector<std::string>>(11);
    return s;
}

}  // namespace pinloom

// ---- read in one pass ----

namespace pinloom {

using ScanValue = BinaryPlistScanner::Value;

// Finds the case and its payload first, then reads the payload according to that case. The key
// tables are function-local statics, built on the first call that reaches them and reused after
// that.
void PlistScanCoding<EngineState>::read(BinaryPlistScanner& s, const ScanValue& v, EngineState& out) {
    static const PlistFieldKeys cases(engineStateCases);
    ScanValue payload{};
    switch (scanPlistCase(s, v, cases, payload)) {
        case 1: {
            static const PlistFieldKeys keys(aux1Keys);
            const PlistScanRecord<aux1Keys.size()> r(s, payload, keys);
            // Payload values go into fresh locals, and `out` is assigned once they are all read,
            // so nothing of an earlier state is mixed into the new one.
            uint8_t aux1 = 0;
            r.required(0, aux1);
            out = EngineState::ambiguous(aux1);
            return;
        }
        case 2: {
            static const PlistFieldKeys keys(lockedAuxKeys);
            const PlistScanRecord<lockedAuxKeys.size()> r(s, payload, keys);
            uint8_t aux1 = 0;
            std::optional<uint8_t> aux2;
            r.required(0, aux1);
            r.optional(1, aux2);
            out = EngineState::lockedAux(aux1, aux2);
            return;
        }
        default: scanEmptyPlistPayload(s, payload); out = EngineState::normal();
    }
}

void PlistScanCoding<CandidateTrack>::read(BinaryPlistScanner& s, const ScanValue& v, CandidateTrack& out) {
    using T = CandidateTrack;
    static const PlistFieldKeys cases(trackCases);
    ScanValue payload{};
    // Shared by the two group cases, which have the same single field. It captures payload by
    // reference and must therefore be called only after scanPlistCase has filled it.
    auto count = [&] {
        static const PlistFieldKeys keys(countKeys);
        const PlistScanRecord<countKeys.size()> r(s, payload, keys);
        int value = 0;
        r.required(0, value);
        return value;
    };
    const size_t index = scanPlistCase(s, v, cases, payload);
    switch (index) {
        case 4: out = T::englishGroup(count()); return;
        case 7: {
            static const PlistFieldKeys keys(auxCapsuleKeys);
            const PlistScanRecord<auxCapsuleKeys.size()> r(s, payload, keys);
            uint8_t aux1 = 0;
            std::string radicalHint;
            int remainingCount = 0;
            r.required(0, aux1);
            r.required(1, radicalHint);
            r.required(2, remainingCount);
            out = T::auxCapsule(aux1, std::move(radicalHint), remainingCount);
            return;
        }
        case 8: out = T::emojiGroup(count()); return;
        // Handled by its own number here, unlike in the other two track decoders, because the
        // default now leads to the tracks without fields.
        case 10: {
            static const PlistFieldKeys keys(formatKeys);
            const PlistScanRecord<formatKeys.size()> r(s, payload, keys);
            std::string formatID;
            r.required(0, formatID);
            out = T::dateTimeFormat(std::move(formatID));
            return;
        }
        default: break;
    }
    // Comes before the shortcut below, so the payload goes through the same step whether or not
    // the track changes.
    scanEmptyPlistPayload(s, payload);
    // A case without fields is its index alone.
    if (out.value.index() == index) return;
    // Reached only when the alternative differs. If `out` holds a BTrack and the index is 0, it is
    // replaced by an ATrack; if the index is 1, the function has already returned.
    switch (index) {
        case 0: out.value.emplace<T::ATrack>(); return;
        case 1: out.value.emplace<T::BTrack>(); return;
        case 2: out.value.emplace<T::Abbreviation>(); return;
        case 3: out.value.emplace<T::English>(); return;
        case 5: out.value.emplace<T::RawInput>(); return;
        case 6: out.value.emplace<T::LearnedCode>(); return;
        // Only 9 is left for the default: 4, 7, 8 and 10 returned from the first switch, and the
        // remaining indices are listed above.
        default: out.value.emplace<T::Emoji>(); return;
    }
}

// Even without fields the payload is passed on to scanEmptyPlistPayload before the group is set
// from its position in the name table.
void PlistScanCoding<CandidateChoiceGroup>::read(BinaryPlistScanner& s, const ScanValue& v, CandidateChoiceGroup& out) {
    static const PlistFieldKeys cases(choiceGroupCases);
    ScanValue payload{};
    const size_t index = scanPlistCase(s, v, cases, payload);
    scanEmptyPlistPayload(s, payload);
    out = allCandidateChoiceGroups[index];
}

void PlistScanCoding<CandidateAIAction>::read(BinaryPlistScanner& s, const ScanValue& v, CandidateAIAction& out) {
    std::string raw;
    s.string(v, raw);
    const auto action = candidateAIAction(raw);
    // The next line dereferences the action, so this relies on miss() not coming back. No message
    // or path is given, unlike in the node reader.
    if (!action) BinaryPlistScanner::miss();
    out = *action;
}

void PlistScanCoding<ComposedCandidateSegment>::read(BinaryPlistScanner& s, const ScanValue& v,
                                                     ComposedCandidateSegment& out) {
    static const PlistFieldKeys keys(segmentKeys);
    const PlistScanRecord<segmentKeys.size()> r(s, v, keys);
    r.required(0, out.text);
    r.required(1, out.pinyin);
}

// Fills the caller's item in place, field by field, with no temporary item. If a read breaks off
// midway, the earlier fields are already replaced, so the item is meaningful only after a complete
// pass.
void PlistScanCoding<CandidateItem>::read(BinaryPlistScanner& s, const ScanValue& v, CandidateItem& item) {
    static const PlistFieldKeys keys(itemKeys);
    // The record is sized at compile time from itemKeys, so it grows with the table, but the
    // numbered calls below have to be extended by hand.
    const PlistScanRecord<itemKeys.size()> r(s, v, keys);
    r.required(0, item.id);
    r.required(1, item.text);
    r.required(2, item.track);
    r.required(3, item.score);
    r.required(4, item.consumedSyllableCount);
    r.required(5, item.consumesTrailingAux);
    r.optional(6, item.auxBadge);
    r.required(7, item.auxiliaryComponents);
    r.optional(8, item.auxHint);
    r.required(9, item.isSpatialCorrection);
    r.required(10, item.pinyin);
    r.optional(11, item.segmentInput);
    r.required(12, item.substitutedKeys);
    r.required(13, item.substitutedInputKeys);
    r.optional(14, item.abbreviationPairOffsets);
    r.optional(15, item.expandableChoiceGroup);
    r.required(16, item.composedSegments);
    r.optional(17, item.aiAction);
}

// Works in place like the item scan, and reaches items, tracks and state through their own scan
// functions. The numbers are those of writeSnapshot, so a snapshot sent without track lists
// arrives with fields 5 and 6 empty.
void PlistScanCoding<CandidateBarSnapshot>::read(BinaryPlistScanner& s, const ScanValue& v,
                                                 CandidateBarSnapshot& snapshot) {
    static const PlistFieldKeys keys(snapshotKeys);
    const PlistScanRecord<snapshotKeys.size()> r(s, v, keys);
    r.required(0, snapshot.state);
    r.required(1, snapshot.composingText);
    r.required(2, snapshot.rawInputText);
    r.required(3, snapshot.firstScreenSlots);
    r.required(4, snapshot.allCandidates);
    r.required(5, snapshot.aTrackCandidates);
    r.required(6, snapshot.bTrackCandidates);
    r.required(7, snapshot.didDynamicYieldToBTrack);
    r.required(8, snapshot.isSwipeResult);
    r.optional(9, snapshot.choiceGroup);
    r.required(10, snapshot.availableChoiceGroups);
    r.required(11, snapshot.selectedSegments);
}

}  // namespace pinloom

#include "PinloomCore/model/CandidateModelCoding.h"

#include <array>

namespace pinloom {

namespace {

constexpr std::array<std::string_view, 3> engineStateCases = {"normal", "ambiguous", "lockedAux"};

constexpr std::array<std::string_view, 11> trackCases = {
    "aTrack", "bTrack", "abbreviation", "english", "englishGroup", "rawInput",
    "learnedCode", "auxCapsule", "emojiGroup", "emoji", "dateTimeFormat",
};

constexpr std::array<std::string_view, 6> choiceGroupCases = {"chinese", "auxiliary", "english",
                                                               "emoji",   "date",      "time"};

WireValue emptyPayload() { return WireValue(WireObject{}); }

}  // namespace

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
        case 2: return EngineState::lockedAux(c.payload.required<uint8_t>("aux1"), c.payload.optional<uint8_t>("aux2"));
        default: return EngineState::normal();
    }
}

WireValue WireCoding<CandidateTrack>::encode(const CandidateTrack& track) {
    using T = CandidateTrack;
    const auto name = trackCases[track.value.index()];
    if (const auto* g = track.as<T::EnglishGroup>()) return oneKeyCase(name, ObjectWriter().field("count", g->count).take());
    if (const auto* g = track.as<T::EmojiGroup>()) return oneKeyCase(name, ObjectWriter().field("count", g->count).take());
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

WireValue WireCoding<CandidateChoiceGroup>::encode(CandidateChoiceGroup group) {
    return oneKeyCase(caseName(group), emptyPayload());
}

CandidateChoiceGroup WireCoding<CandidateChoiceGroup>::decode(const WireValue& value, const CodingPath& path) {
    return allCandidateChoiceGroups[readOneKeyCase(value, path, "CandidateChoiceGroup", choiceGroupCases).index];
}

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
    CandidateItem item;
    item.id = r.required<std::string>("id");
    item.text = r.required<std::string>("text");
    item.track = r.required<CandidateTrack>("track");
    item.score = r.required<double>("score");
    item.consumedSyllableCount = r.required<int>("consumedSyllableCount");
    item.consumesTrailingAux = r.required<bool>("consumesTrailingAux");
    item.auxBadge = r.optional<std::string>("auxBadge");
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

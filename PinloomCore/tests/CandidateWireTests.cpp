/*
 * Runs candidate-bar records through JSON, binary property lists and XML property lists, and
 * checks that what comes back equals what went in. Records become a WireValue tree with toWire, a
 * codec turns the tree into bytes, and the reverse path ends in fromWire; later tests compare that
 * path with the readers and the writer that handle binary lists without the tree. The tree path is
 * the reference: a faster reader has to reach the same value or error, or, for the one-pass
 * reader, decline. Seeded generators supply snapshots and damage to them, while Python and
 * libplist give an outside reading of the same bytes. The Python checks need python3 and the
 * script in the source tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <plist/plist.h>
#include <random>
#include <sstream>
#include <unistd.h>

#include "PinloomCore/model/CandidateModelCoding.h"
#include "PinloomCore/tests/BinaryPlistFixtures.h"
#include "PinloomCore/tests/CodecTestSupport.h"
#include "PinloomCore/wire/PlistCoding.h"
#include "PinloomCore/wire/WireJSON.h"
#include "PinloomCore/wire/WirePlist.h"

using namespace pinloom;

namespace {

// A codec with its types erased, so that one loop can drive all three forms. The name only labels
// failures, except in the mutation test, which picks out the binary codec by it.
struct Codec {
    const char* name;
    std::function<std::string(const WireValue&)> encode;
    std::function<WireValue(std::string_view)> decode;
};

// Both property-list rows decode with the same function, so decodePlist has to tell binary from
// XML by the bytes themselves.
const Codec codecs[] = {
    {"json", [](const WireValue& v) { return encodeJSON(v); }, [](std::string_view b) { return decodeJSON(b); }},
    {"bplist", [](const WireValue& v) { return encodePlist(v, PlistFormat::binary); },
     [](std::string_view b) { return decodePlist(b); }},
    {"xml", [](const WireValue& v) { return encodePlist(v, PlistFormat::xml); },
     [](std::string_view b) { return decodePlist(b); }},
};

// The full trip of a record: value to tree, tree to bytes, bytes to tree, tree to value. A fault
// in any of the four steps shows up as a value that differs or as a thrown WireError.
template <class T>
T throughCodec(const T& value, const Codec& codec) {
    return fromWire<T>(codec.decode(codec.encode(toWire(value))));
}

// An item with its optionals left unset. It gives only one key map, yet its encoded form carries
// {"3":110} under both substitutedKeys and substitutedInputKeys, so a left-out second map takes
// the entries of the first.
CandidateItem minimalItem() {
    return CandidateItem("i", "你", CandidateTrack::aTrack(), 1.5, 1, false, std::nullopt, std::nullopt, false, "ni",
                         {{3, 0x6E}});
}

// The counterpart with its optionals set. The two key maps differ on purpose of comparison, {0:
// 97} against {1: 98}, so a reader or writer that swapped them or derived one from the other would
// be caught.
CandidateItem fullItem() {
    CandidateItem item("c", "好", CandidateTrack::auxCapsule('x', "木", 12), -0.25, 2, true, "b", "h", true, "@en:ab",
                       {{0, 'a'}}, std::map<int, uint8_t>{{1, 'b'}}, "seg", {"口"}, CandidateChoiceGroup::auxiliary,
                       {{"好", "hk"}});
    // These two are set as fields, as the constructor call above does not take them.
    item.abbreviationPairOffsets = std::vector<int>{0, 2};
    item.aiAction = CandidateAIAction::translate;
    return item;
}

}  // namespace

// Pins the encoded text itself. Round trips alone would still pass if a key were renamed in both
// the writer and the reader, but data already stored under the old key would then no longer read.
TEST(CandidateWire, encodedForms) {
    using T = CandidateTrack;
    // Differs from the empty snapshot in choiceGroup alone, which shows where that optional key
    // appears once it is set.
    CandidateBarSnapshot emojiBar;
    emojiBar.choiceGroup = CandidateChoiceGroup::emoji;
    // An enumeration case is written as an object with one key, the case name, whose value holds
    // the payload: 0x78 under ambiguous becomes {"ambiguous":{"aux1":120}}. A case without a
    // payload still gets an empty object. The AI action is the exception and is a bare string.
    // Unset optionals are left out rather than written as null, as the lockedAux row without aux2
    // shows.
    const std::pair<WireValue, std::string> cases[] = {
        {toWire(EngineState::normal()), R"({"normal":{}})"},
        {toWire(EngineState::ambiguous(0x78)), R"({"ambiguous":{"aux1":120}})"},
        {toWire(EngineState::lockedAux(0x78)), R"({"lockedAux":{"aux1":120}})"},
        {toWire(EngineState::lockedAux(0x78, 0x79)), R"({"lockedAux":{"aux1":120,"aux2":121}})"},
        {toWire(T::bTrack()), R"({"bTrack":{}})"},
        {toWire(T::englishGroup(3)), R"({"englishGroup":{"count":3}})"},
        {toWire(T::emojiGroup(4)), R"({"emojiGroup":{"count":4}})"},
        {toWire(T::auxCapsule('x', "木", 12)), R"({"auxCapsule":{"aux1":120,"radicalHint":"木","remainingCount":12}})"},
        {toWire(T::dateTimeFormat("time.hm")), R"({"dateTimeFormat":{"formatID":"time.hm"}})"},
        {toWire(CandidateChoiceGroup::emoji), R"({"emoji":{}})"},
        {toWire(CandidateAIAction::correct), R"("订正")"},
        {toWire(minimalItem()),
         R"({"id":"i","text":"你","track":{"aTrack":{}},"score":1.5,"consumedSyllableCount":1,)"
         R"("consumesTrailingAux":false,"auxiliaryComponents":[],"isSpatialCorrection":false,"pinyin":"ni",)"
         R"("substitutedKeys":{"3":110},"substitutedInputKeys":{"3":110},"composedSegments":[]})"},
        {toWire(fullItem()),
         R"({"id":"c","text":"好","track":{"auxCapsule":{"aux1":120,"radicalHint":"木","remainingCount":12}},)"
         R"("score":-0.25,"consumedSyllableCount":2,"consumesTrailingAux":true,"auxBadge":"b",)"
         R"("auxiliaryComponents":["口"],"auxHint":"h","isSpatialCorrection":true,"pinyin":"@en:ab",)"
         R"("segmentInput":"seg","substitutedKeys":{"0":97},"substitutedInputKeys":{"1":98},)"
         R"("abbreviationPairOffsets":[0,2],"expandableChoiceGroup":{"auxiliary":{}},)"
         R"("composedSegments":[{"text":"好","pinyin":"hk"}],"aiAction":"翻译"})"},
        {toWire(CandidateBarSnapshot::empty()),
         R"({"state":{"normal":{}},"composingText":"","rawInputText":"","firstScreenSlots":[],"allCandidates":[],)"
         R"("aTrackCandidates":[],"bTrackCandidates":[],"didDynamicYieldToBTrack":false,"isSwipeResult":false,)"
         R"("availableChoiceGroups":[],"selectedSegments":[]})"},
        {toWire(emojiBar),
         R"({"state":{"normal":{}},"composingText":"","rawInputText":"","firstScreenSlots":[],"allCandidates":[],)"
         R"("aTrackCandidates":[],"bTrackCandidates":[],"didDynamicYieldToBTrack":false,"isSwipeResult":false,)"
         R"("choiceGroup":{"emoji":{}},"availableChoiceGroups":[],"selectedSegments":[]})"},
    };
    for (const auto& [tree, json] : cases) {
        // Comparing text rather than trees makes the order of the members part of what is checked.
        EXPECT_EQ(encodeJSON(tree), json);
        // Every codec carries the same tree: the property lists decode to the tree the JSON shows.
        for (const auto& codec : codecs) EXPECT_EQ(codec.decode(codec.encode(tree)), decodeJSON(json)) << codec.name;
    }
    // The full item has 18 members; the minimal one lacks auxBadge, auxHint, segmentInput,
    // abbreviationPairOffsets, expandableChoiceGroup and aiAction, which leaves 12. An optional
    // written as null would raise the count.
    EXPECT_EQ(toWire(minimalItem()).object()->size(), 12u);
}

// Checks equality of the records rather than of their trees, so a field that toWire forgot to
// write would show here as long as its value differs from the default.
TEST(CandidateWire, recordsSurviveEveryCodec) {
    CandidateBarSnapshot bar;
    bar.state = EngineState::lockedAux('x', 'y');
    bar.composingText = "ni(h)ao";
    bar.rawInputText = "";  // stored as given, not derived again
    bar.allCandidates = {minimalItem(), fullItem()};
    bar.availableChoiceGroups = {};
    bar.choiceGroup = CandidateChoiceGroup::time;
    for (const auto& codec : codecs) {
        EXPECT_EQ(throughCodec(minimalItem(), codec), minimalItem()) << codec.name;
        EXPECT_EQ(throughCodec(fullItem(), codec), fullItem()) << codec.name;
        EXPECT_EQ(throughCodec(bar, codec), bar) << codec.name;
    }
}

// What a reader has to put up with: keys it does not know, members in another order, and optionals
// that are missing or null.
TEST(CandidateWire, lenientDecoding) {
    // Unknown keys are ignored, in records and beside an enumeration's case key.
    EXPECT_EQ(fromWire<EngineState>(decodeJSON(R"({"normal":{},"other":1})")), EngineState::normal());
    // The payload of a case without associated values may hold keys too; they are skipped like
    // other unknown ones.
    EXPECT_EQ(fromWire<EngineState>(decodeJSON(R"({"normal":{"x":1}})")), EngineState::normal());
    // A missing aux2 is not an error but selects the form with one key, equal to lockedAux('x').
    EXPECT_EQ(fromWire<EngineState>(decodeJSON(R"({"lockedAux":{"aux1":120}})")), EngineState::lockedAux('x'));
    EXPECT_EQ(fromWire<CandidateAIAction>(decodeJSON(R"("翻译")")), CandidateAIAction::translate);
    // The input has pinyin before text, while the struct is initialised text first. Members are
    // therefore found by key and not by position.
    EXPECT_EQ(fromWire<ComposedCandidateSegment>(decodeJSON(R"({"pinyin":"p","text":"t","more":[]})")),
              (ComposedCandidateSegment{"t", "p"}));
    // A JSON null for an optional reads as absent.
    auto item = toWire(minimalItem());
    // The minimal item's tree has no auxBadge, so this adds the member with an explicit null
    // instead of replacing a value.
    item.object()->set("auxBadge", nullptr);
    EXPECT_EQ(fromWire<CandidateItem>(item), minimalItem());
}

// Fixes the kind of each error and the coding path that goes with it, and for some rows the
// wording. Callers that branch on the error or print its path depend on these.
TEST(CandidateWire, decodingErrors) {
    using C = WireError::Case;
    // One message covers none, several and only unknown case keys, because unknown keys do not
    // count: {"Normal":{}} has zero recognised keys.
    const std::string oneKey = "Invalid number of keys found, expected one.";
    // Builds a second object from the members that stay, since the aim is a key that is absent and
    // not one that is null.
    auto snapshotWithout = [](const char* key) {
        auto tree = toWire(CandidateBarSnapshot::empty());
        WireObject pruned;
        for (const auto& m : *tree.object())
            if (m.key != key) pruned.set(m.key, m.value);
        return WireValue(pruned);
    };
    // Replaces the member if the minimal item already has it, as with score, and otherwise adds
    // it, as with aiAction.
    auto itemWith = [](const char* key, WireValue value) {
        auto tree = toWire(minimalItem());
        tree.object()->set(key, std::move(value));
        return tree;
    };
    // The damaged item goes second, behind a good one, so that the expected path has to say "Index
    // 1". With the item in first place, a reader that reported index 0 for everything would pass.
    auto snapshotWithItem = [](WireValue item) {
        auto tree = toWire(CandidateBarSnapshot::empty());
        tree.object()->set("allCandidates", WireArray{toWire(minimalItem()), std::move(item)});
        return tree;
    };
    auto ofJSON = [](const char* json) { return decodeJSON(json); };

    struct Case {
        const char* what;
        // The decoded value is thrown away; a row is about the error alone.
        std::function<void(const WireValue&)> decode;
        WireValue input;
        C expected;
        std::string description;  // empty: any
        // Outermost key first. For a missing key the path ends at the container that lacks it, so
        // {"ambiguous":{}} gives just "ambiguous"; for a bad value it ends at the value's own key,
        // such as "lockedAux", "aux1".
        std::vector<std::string> path;
    };
    auto state = [](const WireValue& v) { fromWire<EngineState>(v); };
    auto track = [](const WireValue& v) { fromWire<CandidateTrack>(v); };
    auto item = [](const WireValue& v) { fromWire<CandidateItem>(v); };
    auto snapshot = [](const WireValue& v) { fromWire<CandidateBarSnapshot>(v); };
    // The kind of error follows from the kind of value. A value of the wrong wire type, such as a
    // string for aux1, is a typeMismatch. A value of the right type that cannot be represented is
    // dataCorrupted: 256 and -1 do not fit a uint8_t, "x" is no decimal map key, and "translate"
    // is not the stored text of an action.
    const Case cases[] = {
        {"two case keys", state, ofJSON(R"({"normal":{},"ambiguous":{"aux1":1}})"), C::typeMismatch, oneKey, {}},
        {"no keys", state, ofJSON("{}"), C::typeMismatch, oneKey, {}},
        {"unknown key only", state, ofJSON(R"({"Normal":{}})"), C::typeMismatch, oneKey, {}},
        {"payload missing aux1", state, ofJSON(R"({"ambiguous":{}})"), C::keyNotFound, "", {"ambiguous"}},
        {"payload not an object", state, ofJSON(R"({"normal":1})"), C::typeMismatch, "", {"normal"}},
        {"plain string", state, ofJSON(R"("normal")"), C::typeMismatch, "", {}},
        {"aux1 256", state, ofJSON(R"({"lockedAux":{"aux1":256}})"), C::dataCorrupted, "", {"lockedAux", "aux1"}},
        {"aux2 -1",
         state,
         ofJSON(R"({"lockedAux":{"aux1":1,"aux2":-1}})"),
         C::dataCorrupted,
         "",
         {"lockedAux", "aux2"}},
        {"aux1 as string", state, ofJSON(R"({"ambiguous":{"aux1":"x"}})"), C::typeMismatch, "", {"ambiguous", "aux1"}},
        {"capsule without hint",
         track,
         ofJSON(R"({"auxCapsule":{"aux1":1,"remainingCount":2}})"),
         C::keyNotFound,
         "",
         {"auxCapsule"}},
        {"two tracks", track, ofJSON(R"({"aTrack":{},"emoji":{}})"), C::typeMismatch, oneKey, {}},
        {"group as string",
         item,
         itemWith("expandableChoiceGroup", "emoji"),
         C::typeMismatch,
         "",
         {"expandableChoiceGroup"}},
        {"AI action by case name",
         item,
         itemWith("aiAction", "translate"),
         C::dataCorrupted,
         "Cannot initialize CandidateAIAction from invalid String value translate",
         {"aiAction"}},
        {"score as string", item, itemWith("score", "1.5"), C::typeMismatch, "", {"score"}},
        {"map key not decimal",
         item,
         itemWith("substitutedKeys", ofJSON(R"({"x":1})")),
         C::dataCorrupted,
         "",
         {"substitutedKeys", "x"}},
        {"map value 300",
         item,
         itemWith("substitutedInputKeys", ofJSON(R"({"1":300})")),
         C::dataCorrupted,
         "",
         {"substitutedInputKeys", "1"}},
        {"item without id",
         item,
         [] {
             // The same pruning as for snapshots, done in place for the one item row that needs
             // it.
             auto t = toWire(minimalItem());
             WireObject o;
             for (const auto& m : *t.object())
                 if (m.key != "id") o.set(m.key, m.value);
             return WireValue(o);
         }(),
         C::keyNotFound,
         "No value associated with key \"id\".",
         {}},
        {"snapshot without rawInputText", snapshot, snapshotWithout("rawInputText"), C::keyNotFound, "", {}},
        {"snapshot without availableChoiceGroups",
         snapshot,
         snapshotWithout("availableChoiceGroups"),
         C::keyNotFound,
         "",
         {}},
        {"nested track error",
         snapshot,
         snapshotWithItem(itemWith("track", ofJSON(R"({"aTrack":{},"bTrack":{}})"))),
         C::typeMismatch,
         oneKey,
         {"allCandidates", "Index 1", "track"}},
        {"snapshot as array", snapshot, WireArray{}, C::typeMismatch, "", {}},
    };
    for (const auto& c : cases) {
        // The bad tree is written and read back by each codec before the record reader sees it, so
        // the three wire forms have to lead to the same error, path included.
        for (const auto& codec : codecs) {
            SCOPED_TRACE(std::string(c.what) + " / " + codec.name);
            try {
                c.decode(codec.decode(codec.encode(c.input)));
                // Reached only when nothing was thrown. It records a failure without leaving the
                // loop, so the remaining rows still run.
                ADD_FAILURE() << "decoded";
            } catch (const WireError& e) {
                EXPECT_EQ(e.errorCase(), c.expected) << e.what();
                if (!c.description.empty()) {
                    EXPECT_EQ(e.description(), c.description);
                }
                EXPECT_EQ(e.codingPath(), c.path);
            }
        }
    }
    try {
        fromWire<EngineState>(decodeJSON("{}"));
    } catch (const WireError& e) {
        EXPECT_EQ(e.typeName(), "EngineState");
    }
}

namespace {

// PINLOOM_SOURCE_DIR has to name the root of the source tree, as the script is run from there and
// not from the build directory.
const std::string interopScript = std::string(PINLOOM_SOURCE_DIR) + "/PinloomCore/tests/data/plist_interop.py";

// Callers quote their own file names inside the arguments; only the script's path is quoted here.
std::string runPython(const std::string& arguments) {
    return pinloom::testing::commandOutput("python3 '" + interopScript + "' " + arguments);
}

// Makes a name only and creates nothing. The process id keeps test processes that run side by side
// from using the same file, but two calls with one name in a process give the same path, so a
// caller removes its file when done.
std::filesystem::path scratchFile(const char* name) {
    return std::filesystem::temp_directory_path() / (std::string("pinloom-") + std::to_string(getpid()) + "-" + name);
}

}  // namespace

// Checks the binary form against a reader and a writer that share no code with this library, in
// both directions. A round trip through our own code could not reveal a mistake made alike in the
// writer and the reader.
TEST(CandidateWire, binaryPlistInteroperatesWithPython) {
    CandidateBarSnapshot bar;
    bar.state = EngineState::ambiguous('q');
    // Mixes characters outside ASCII, quotes that JSON must escape, and an emoji that takes a
    // surrogate pair in UTF-16.
    bar.composingText = "中文 \"quoted\" 😀";
    bar.rawInputText = "zhwf";
    bar.allCandidates = {minimalItem(), fullItem()};
    bar.firstScreenSlots = {fullItem()};
    bar.selectedSegments = {"一", ""};
    bar.availableChoiceGroups = {CandidateChoiceGroup::chinese, CandidateChoiceGroup::date};
    const WireValue tree = toWire(bar);

    // Written here, read by Python: its JSON rendering is the same tree.
    const auto written = scratchFile("ours.plist");
    { std::ofstream(written, std::ios::binary) << encodePlist(tree); }
    // The output stream above is a temporary that is destroyed at the end of its statement, so the
    // file is flushed and closed before Python opens it.
    const std::string json = runPython("read '" + written.string() + "'");
    // Removed before the assertions, because an ASSERT that fails returns at once and would leave
    // the file behind.
    std::filesystem::remove(written);
    // Empty output means that the script produced nothing; stopping here gives a clearer failure
    // than a JSON decoding error.
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(decodeJSON(json), tree);

    // Written by Python (shared objects, its own integer widths, an unknown key), read here.
    const auto theirs = scratchFile("theirs.plist");
    // The script's output is not looked at. If it failed to write the file, the bytes read below
    // are empty and the check for "bplist00" stops the test.
    runPython("write '" + theirs.string() + "'");
    std::ifstream in(theirs, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The bytes are already in memory, so the file can go before anything is asserted.
    std::filesystem::remove(theirs);
    ASSERT_TRUE(bytes.starts_with("bplist00"));

    // The expected records are spelled out by hand and must match what the script writes; a change
    // to either side needs the same change in the other.
    CandidateItem first("c1", "你好", CandidateTrack::aTrack(), -2.5, 2, false, std::nullopt, std::nullopt, true,
                        "nihk", {{3, 110}}, std::nullopt, std::nullopt, {"口"}, std::nullopt, {{"你好", "nihk"}});
    CandidateItem second("c2", "", CandidateTrack::auxCapsule('x', "木", 12), 0.0, 1, true, "x", std::nullopt, false,
                         "", {}, std::nullopt, std::nullopt, {}, CandidateChoiceGroup::auxiliary, {});
    second.abbreviationPairOffsets = std::vector<int>{0, 2};
    second.aiAction = CandidateAIAction::polish;
    const CandidateBarSnapshot expected(EngineState::lockedAux('x', 'y'), "ni(h)ao", "nihaoxy", {first},
                                        {first, second}, {first}, {}, true, false, CandidateChoiceGroup::emoji,
                                        std::vector{CandidateChoiceGroup::chinese, CandidateChoiceGroup::auxiliary},
                                        {"你", "😀"});
    EXPECT_EQ(fromWire<CandidateBarSnapshot>(decodePlist(bytes)), expected);
}

namespace {

// Random snapshots that reach every case, optional and container shape of the model.
class SnapshotGenerator {
public:
    // The same seed repeats the same snapshots on one toolchain. The standard fixes the numbers
    // mt19937 yields but not how the distributions use them, so another standard library may give
    // other snapshots.
    explicit SnapshotGenerator(uint32_t seed) : rng_(seed) {}

    // Fields draw from one random stream in turn. Adding, removing or moving a draw changes the
    // values that come after it, and with them the input of each test that uses this generator.
    CandidateBarSnapshot snapshot() {
        CandidateBarSnapshot s;
        switch (below(3)) {
            case 0: s.state = EngineState::normal(); break;
            case 1: s.state = EngineState::ambiguous(letter()); break;
            default:
                // The order in which the two arguments are evaluated is left to the compiler, so
                // the letters may come out differently from one compiler to another.
                s.state = EngineState::lockedAux(letter(), chance() ? std::optional<uint8_t>(letter()) : std::nullopt);
        }
        s.composingText = text();
        s.rawInputText = text();
        s.firstScreenSlots = items(3);
        s.allCandidates = items(6);
        s.aTrackCandidates = items(3);
        s.bTrackCandidates = items(2);
        s.didDynamicYieldToBTrack = chance();
        s.isSwipeResult = chance();
        if (chance()) s.choiceGroup = group();
        // The bound is drawn once, in the initialiser, which gives zero to three groups. The same
        // group may be drawn twice, so the list may hold duplicates that must survive the trip.
        for (int i = below(4); i > 0; --i) s.availableChoiceGroups.push_back(group());
        for (int i = below(3); i > 0; --i) s.selectedSegments.push_back(text());
        return s;
    }

private:
    // Gives 0 to n - 1, both included; n has to be at least 1, as the distribution needs a lower
    // bound no greater than the upper.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance() { return below(2) == 0; }
    uint8_t letter() { return uint8_t('a' + below(26)); }
    uint8_t byte() { return uint8_t(below(256)); }
    // Half of the draws are limits or values around zero, which a uniform draw would almost never
    // hit. INT32_MIN and INT32_MAX have to fit both as plain numbers and, through keys(), as
    // decimal map keys.
    int integer() {
        static const int edges[] = {0, 1, -1, INT32_MAX, INT32_MIN};
        return chance() ? edges[below(5)] : std::uniform_int_distribution<int>(-100000, 100000)(rng_);
    }
    // Includes the smallest subnormal and the largest finite double, which lose their value if too
    // few digits are printed. NaN is left out because it is unequal to itself, so a snapshot
    // holding one could not pass the equality check.
    double real() {
        static const double edges[] = {0.0, -0.0, 1.0, 0.1, 1e-300, 5e-324, 1.7976931348623157e308, -123456.789};
        return chance() ? edges[below(8)] : std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
    }
    // Joins zero to three fragments, so an empty string is common. Among them are characters that
    // XML or JSON must escape, white space that a reader might trim or fold, and characters beyond
    // 16 bits. The count of 18 in below() has to follow the table's length.
    std::string text() {
        static const char* fragments[] = {"",    "ni", "你好", "中文", "😀",    "👍🏽", "a b", "\"", "\\",
                                          "<&>", "'",  "\t",   "\n",   "@en:", "(h)",      "é",   "𠀀", "ﬁ"};
        std::string s;
        for (int i = below(4); i > 0; --i) s += fragments[below(18)];
        return s;
    }
    std::optional<std::string> maybeText() { return chance() ? std::optional(text()) : std::nullopt; }
    CandidateChoiceGroup group() { return allCandidateChoiceGroups[below(6)]; }
    // Keys can repeat, as the edge values are few; a later draw then overwrites the earlier one
    // and the map is smaller than the number drawn.
    std::map<int, uint8_t> keys() {
        std::map<int, uint8_t> m;
        for (int i = below(3); i > 0; --i) m[integer()] = byte();
        return m;
    }
    CandidateTrack track() {
        using T = CandidateTrack;
        // Cases 0 to 9 plus the default make eleven. A new track needs a case here and a higher
        // bound, or it is never generated.
        switch (below(11)) {
            case 0: return T::aTrack();
            case 1: return T::bTrack();
            case 2: return T::abbreviation();
            case 3: return T::english();
            case 4: return T::englishGroup(integer());
            case 5: return T::rawInput();
            case 6: return T::learnedCode();
            // Takes a whole byte rather than a letter, so values above 127 are covered and a
            // signed conversion would be noticed.
            case 7: return T::auxCapsule(byte(), text(), integer());
            case 8: return T::emojiGroup(integer());
            case 9: return T::emoji();
            default: return T::dateTimeFormat(text());
        }
    }
    CandidateItem item() {
        // These draws are arguments of one call, so their order is up to the compiler, though the
        // shape of the item is not affected.
        CandidateItem c(text(), text(), track(), real(), integer(), chance(), maybeText(), maybeText(), chance(),
                        text(), keys(), chance() ? std::optional(keys()) : std::nullopt, maybeText());
        for (int i = below(3); i > 0; --i) c.auxiliaryComponents.insert(text());
        if (chance()) c.expandableChoiceGroup = group();
        for (int i = below(3); i > 0; --i) c.composedSegments.push_back({text(), text()});
        if (chance()) {
            // Makes the list present before filling it. With zero offsets drawn it stays present
            // but empty, which must not come back as absent.
            c.abbreviationPairOffsets.emplace();
            for (int i = below(3); i > 0; --i) c.abbreviationPairOffsets->push_back(integer());
        }
        if (chance()) c.aiAction = allCandidateAIActions[below(3)];
        return c;
    }
    // The upper bound counts: items(6) gives zero to six.
    std::vector<CandidateItem> items(int most) {
        std::vector<CandidateItem> v;
        for (int i = below(most + 1); i > 0; --i) v.push_back(item());
        return v;
    }

    std::mt19937 rng_;
};

}  // namespace

// A thousand snapshots through each codec. The first mismatch ends the test and prints the
// snapshot as JSON, which can be turned into a small case of its own.
TEST(CandidateWire, generatedSnapshotsRoundTrip) {
    SnapshotGenerator generator(20261231);
    for (int i = 0; i < 1000; ++i) {
        const auto snapshot = generator.snapshot();
        for (const auto& codec : codecs) {
            const auto back = throughCodec(snapshot, codec);
            ASSERT_EQ(back, snapshot) << "snapshot " << i << " via " << codec.name << "\n"
                                      << encodeJSON(toWire(snapshot));
        }
    }
}

// Damaged bytes may decode or be refused with a WireError. Any other exception leaves the test
// body and fails it, and a crash ends the process.
TEST(CandidateWire, mutatedInputNeverCrashes) {
    SnapshotGenerator generator(7);
    // With the bytes that mean something to the property list's and JSON's forms.
    pinloom::testing::ByteDamager damage(99, {0x00, 0x0F, 0x10, 0x13, 0x14, 0x5F, 0x6F, 0xAF, 0xDF, 0x7F, 0x80,
                                              0xFF, '<',  '>',  '/',  '"',  '{',  '}',  '[',  ']',  ':',  ','},
                                         false);
    // Count whether the bytes gave a tree. A tree that then fails to read as a snapshot still
    // counts as decoded.
    size_t decoded = 0, rejected = 0;
    for (int base = 0; base < 12; ++base) {
        const WireValue tree = toWire(generator.snapshot());
        for (const auto& codec : codecs) {
            const std::string original = codec.encode(tree);
            // Tries 150 variants of each encoding; with 12 snapshots and three codecs that makes
            // 5,400 inputs.
            for (int round = 0; round < 150; ++round) {
                // Starts from the original each time, so damage does not pile up from round to
                // round and bury the input under early rejections.
                std::string bytes = damage(original);
                // The trailer of a binary list steers every read; aim some edits at it.
                if (codec.name == std::string("bplist") && bytes.size() > 32 && round % 3 == 0)
                    bytes[bytes.size() - 1 - damage.below(32)] = char(damage.below(256));
                try {
                    const WireValue value = codec.decode(bytes);
                    ++decoded;
                    // A well-formed tree may still lack keys or hold wrong kinds, so a WireError
                    // here is as acceptable as one from the codec.
                    try {
                        fromWire<CandidateBarSnapshot>(value);
                    } catch (const WireError&) {}
                } catch (const WireError&) {
                    ++rejected;
                }
            }
        }
    }
    // Both outcomes occur, so the mutations reach past the first checks.
    EXPECT_GT(decoded, 0u);
    EXPECT_GT(rejected, 0u);
}

namespace {

using pinloom::testing::outcomeOf;

// The outcome is a string: "value " followed by the value's encoded list, or text beginning with
// "error". Two readers can thus be compared with one equality, covering results and messages
// alike.
template <class T>
std::string directOutcome(std::string_view bytes) {
    return outcomeOf<T>([&] { return decodeBinaryPlist<T>(bytes); });
}

// The reference the other readers are held to: the whole list is decoded to a tree first and the
// record is read from that.
template <class T>
std::string treeOutcome(std::string_view bytes) {
    return outcomeOf<T>([&] { return fromWire<T>(decodePlist(bytes)); });
}

// The reader in place alone, without the one pass before it.
template <class T>
std::string inPlaceOutcome(std::string_view bytes) {
    return outcomeOf<T>([&] { return readBinaryPlist<T>(bytes); });
}

// Damages a tree where records are read: drops, renames or retypes a member, or adds one, somewhere
// along a random path, so that readers meet missing keys, wrong kinds, out-of-range numbers and
// unknown keys at every depth.
class TreeDamager {
public:
    explicit TreeDamager(uint32_t seed) : rng_(seed) {}

    // Walks down at random and changes one place. It always ends, since each step goes one level
    // deeper into a finite tree and a scalar or an empty container is replaced on the spot.
    void damage(WireValue& value) {
        // Three times in four a filled array passes the damage on to one of its elements.
        // Otherwise it falls through, is found not to be an object, and is replaced whole.
        if (auto* array = value.array(); array && !array->empty() && below(4) != 0)
            return damage((*array)[size_t(below(int(array->size())))]);
        auto* object = value.object();
        if (!object || object->empty()) {
            value = replacement();
            return;
        }
        // Works on a copy of the members, because a key is to be renamed and members removed; the
        // object is built anew from the copy at the end.
        std::vector<WireMember> members(object->begin(), object->end());
        const size_t at = size_t(below(int(members.size())));
        // Four of the six outcomes change this object, and the remaining two go on into the chosen
        // member, so damage lands at different depths.
        switch (below(6)) {
            case 0: members.erase(members.begin() + ptrdiff_t(at)); break;
            // One rename gives a reader two things at once: "id" becomes "idx", so a required key
            // is missing and an unknown one is present.
            case 1: members[at].key += "x"; break;
            case 2: members[at].value = replacement(); break;
            case 3: members.push_back({"unknown", replacement()}); break;
            default: damage(members[at].value); break;
        }
        // Needed after the recursive case as well: the deeper call changed the copied member and
        // not the one in the original tree.
        value = WireObject::fromMembers(std::move(members));
    }

private:
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    WireValue replacement() {
        // Values that sit wrong in many places: 256 and -1 just miss a byte, and INT64_MAX does
        // not fit an int.
        switch (below(9)) {
            case 0: return true;
            case 1: return int64_t(256);
            case 2: return int64_t(-1);
            case 3: return INT64_MAX;
            case 4: return 2.5;
            case 5: return "润色";
            case 6: return WireArray{WireValue(int64_t(1)), WireValue("a")};
            // Readable as two different enumerations, since unknown keys beside a case key are
            // ignored: as a state it is normal, as a track it is aTrack. Damage can therefore also
            // give a valid but different record.
            case 7: return WireObject::fromMembers({{"normal", WireObject{}}, {"aTrack", WireObject{}}});
            default: return WireObject{};
        }
    }
    std::mt19937 rng_;
};

}  // namespace

// The direct writer has to match the tree writer byte for byte, not just in meaning, so the two
// can stand in for each other.
TEST(CandidateWire, directBinaryCodingWritesTheTreeCodecsBytesAndReadsThemBack) {
    SnapshotGenerator generator(4242);
    for (int i = 0; i < 500; ++i) {
        const auto snapshot = generator.snapshot();
        const std::string bytes = encodeBinaryPlist(snapshot);
        // encodePlist without a format argument writes the binary form, which is what makes this
        // comparison possible.
        ASSERT_EQ(bytes, encodePlist(toWire(snapshot))) << "snapshot " << i;
        ASSERT_EQ(decodeBinaryPlist<CandidateBarSnapshot>(bytes), snapshot) << "snapshot " << i;
    }
    EXPECT_EQ(encodeBinaryPlist(fullItem()), encodePlist(toWire(fullItem())));
    // With 4 as the second argument the list starts after four leading bytes. What follows them
    // must equal the ordinary list, so the offsets inside it count from the list's own start and
    // not from the start of the string.
    EXPECT_EQ(encodeBinaryPlist(fullItem(), 4).substr(4), encodePlist(toWire(fullItem())));
    // What the format cannot hold fails the same way, at the same value.
    CandidateItem bad = minimalItem();
    // The explicit length matters: built from the literal alone, the string would end at the zero
    // byte and hold only "a".
    bad.pinyin = std::string("a\0b", 3);
    EXPECT_THROW(encodeBinaryPlist(bad), WireError);
    // The byte 0xFF cannot occur in UTF-8 at all, so this string has no UTF-16 form either.
    bad.pinyin = "\xFF";
    EXPECT_THROW(encodeBinaryPlist(bad), WireError);
}

// Runs three readers on the same damaged lists: the public direct reader, the reader in place
// alone, and the tree reader. They must agree on values and on error text.
TEST(CandidateWire, directBinaryReaderAgreesWithTheTreeReader) {
    SnapshotGenerator generator(77);
    std::mt19937 rng(5150);
    // n must not be zero, since n - 1 would wrap around to the largest size_t; the loops that edit
    // bytes check for an empty string first.
    auto below = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    TreeDamager damager(31);
    size_t values = 0, errors = 0;
    // An ASSERT inside a lambda returns from the lambda only. A mismatch marks the test as failed,
    // and the following rounds still run.
    auto compare = [&](const std::string& bytes) {
        const std::string direct = directOutcome<CandidateBarSnapshot>(bytes);
        ASSERT_EQ(direct, treeOutcome<CandidateBarSnapshot>(bytes));
        ASSERT_EQ(direct, inPlaceOutcome<CandidateBarSnapshot>(bytes));
        (direct.starts_with("value") ? values : errors)++;
    };
    for (int base = 0; base < 40; ++base) {
        const WireValue tree = toWire(generator.snapshot());
        // Damaged records in a well-formed list.
        for (int round = 0; round < 40; ++round) {
            // Each round damages a fresh copy of the tree, with one to three edits.
            WireValue damaged = tree;
            for (size_t edits = 1 + below(3); edits > 0; --edits) damager.damage(damaged);
            compare(encodePlist(damaged));
        }
        // Damaged bytes.
        const std::string original = encodePlist(tree);
        for (int round = 0; round < 60; ++round) {
            std::string bytes = original;
            // Erasing can shorten the list down to nothing, hence the check before each further
            // edit.
            for (size_t edits = 1 + below(3); edits > 0 && !bytes.empty(); --edits) {
                const size_t at = below(bytes.size());
                switch (below(4)) {
                    case 0: bytes[at] = char(below(256)); break;
                    case 1: bytes[at] = char(bytes[at] ^ (1 << below(8))); break;
                    // Removes one to four bytes, or fewer at the end of the string, where erase
                    // stops by itself. The bytes after them move, so the offsets stored in the
                    // list no longer match.
                    case 2: bytes.erase(at, 1 + below(4)); break;
                    // Aims at the last 32 bytes, the trailer, which says how wide offsets and
                    // references are and where the table and the root lie. The minimum keeps the
                    // index inside a list that is already shorter than that.
                    default: bytes[bytes.size() - 1 - below(std::min<size_t>(32, bytes.size()))] = char(below(256));
                }
            }
            compare(bytes);
        }
    }
    // Both kinds must occur often among the 4,000 lists compared; agreement on errors alone would
    // say little about the values.
    EXPECT_GT(values, 100u);
    EXPECT_GT(errors, 100u);
}

// Lists put together by hand, as our own writer would not produce them: repeated keys, one key in
// two encodings, shared containers and a cycle.
TEST(CandidateWire, directBinaryReaderTakesRepeatedUTF16AndUnreadKeysAsTheTreeDoes) {
    using namespace pinloom::testing;
    // The low four bits of the marker hold the length, so this works for fewer than 15 bytes:
    // "aux1" becomes 0x54 and its four bytes. A value of 15 there would mean that a separate count
    // follows.
    auto ascii = [](std::string_view s) { return std::string(1, char(0x50 | s.size())) + std::string(s); };
    auto utf16 = [](std::string_view s) {
        // The count is in 16-bit units, and each unit is stored high byte first. Taking the
        // characters one at a time is right for ASCII input only, where the high byte is zero.
        std::string o(1, char(0x60 | s.size()));
        for (char c : s) o += std::string{'\0', c};
        return o;
    };
    auto integer = [](uint8_t v) { return std::string{char(0x10), char(v)}; };
    // All key references come first and then all value references, two bytes each with the high
    // byte first. Both vectors must have the same length, as the marker holds one count for the
    // two.
    auto dict = [](std::vector<uint16_t> keys, std::vector<uint16_t> values) {
        std::string o(1, char(0xD0 | keys.size()));
        for (auto refs : {keys, values})
            for (auto r : refs) o += std::string{char(r >> 8), char(r & 0xFF)};
        return o;
    };
    // Objects are numbered by their place in the list, with the root at 0. In the first list the
    // root maps object 1, "lockedAux", to object 2, whose keys 3 and 4 both spell "aux1" and point
    // to objects 5 and 6, the integers 5 and 7; the later one gives aux1 = 7.
    const std::string lists[] = {
        // {"lockedAux": {"aux1": 5, "aux1" (as UTF-16): 7}}: the later one counts.
        binaryPlist({dict({1}, {2}), ascii("lockedAux"), dict({3, 4}, {5, 6}), ascii("aux1"), utf16("aux1"), integer(5),
                     integer(7)}),
        // The same case key twice is one case; the payload is the later one.
        binaryPlist({dict({1, 1}, {2, 3}), ascii("ambiguous"), dict({4}, {5}), dict({4}, {6}), ascii("aux1"),
                     integer(5), integer(6)}),
        // Two case keys are too many, even when one is given twice.
        binaryPlist({dict({1, 2, 1}, {3, 3, 3}), ascii("normal"), utf16("ambiguous"), dict({}, {})}),
        // A repeated key whose first value is of the wrong kind.
        binaryPlist({dict({1, 1}, {2, 3}), ascii("ambiguous"), integer(1), dict({}, {})}),
        // Values no reader reads are checked all the same: a string that is not UTF-8 under an
        // unknown key, under a case key's earlier occurrence, and under an unknown key nested in an
        // array under an unknown key.
        binaryPlist({dict({1, 2}, {3, 4}), ascii("ambiguous"), ascii("extra"), dict({5}, {6}), "\x51\xFF",
                     ascii("aux1"), integer(5)}),
        binaryPlist({dict({1, 1}, {2, 3}), ascii("ambiguous"), dict({4}, {5}), dict({4}, {6}), ascii("aux1"),
                     "\x51\xFF", integer(6)}),
        binaryPlist({dict({1}, {2}), ascii("lockedAux"), dict({3, 4}, {5, 6}), ascii("aux1"), ascii("x"), integer(5),
                     std::string{char(0xA1), 0, 7}, dict({4}, {8}), "\x51\xFF"}),
        // A payload without its required key and a malformed value elsewhere: the malformed list is
        // the error, as when the whole list is checked first.
        binaryPlist({dict({1, 2}, {3, 4}), ascii("ambiguous"), ascii("extra"), dict({}, {}), "\x51\xFF"}),
        // One container under two keys (no writer of ours shares one, another may): read as a tree.
        binaryPlist(
            {dict({1, 2}, {3, 3}), ascii("ambiguous"), ascii("extra"), dict({4}, {5}), ascii("aux1"), integer(9)}),
        // A container holding itself.
        binaryPlist(
            {dict({1, 2}, {3, 0}), ascii("ambiguous"), ascii("extra"), dict({4}, {5}), ascii("aux1"), integer(9)}),
    };
    // Matched with the lists by index, so a list added in the middle needs its row at the same
    // place here. Rows are prefixes: a bare "error" leaves the wording open, and the longer ones
    // also require that the malformed string or the nesting is what gets reported.
    const std::string expected[] = {
        "value " + encodePlist(toWire(EngineState::lockedAux(7))),
        "value " + encodePlist(toWire(EngineState::ambiguous(6))),
        "error",
        "error",
        "error data corrupted: A property-list string is not valid",
        "error data corrupted: A property-list string is not valid",
        "error data corrupted: A property-list string is not valid",
        "error data corrupted: A property-list string is not valid",
        "value " + encodePlist(toWire(EngineState::ambiguous(9))),
        "error data corrupted: The property list is nested deeper",
    };
    for (size_t i = 0; i < std::size(lists); ++i) {
        const std::string direct = directOutcome<EngineState>(lists[i]);
        EXPECT_EQ(direct, treeOutcome<EngineState>(lists[i])) << i;
        EXPECT_EQ(direct, inPlaceOutcome<EngineState>(lists[i])) << i;
        // The two comparisons above only show that the readers agree. This one ties them to a
        // fixed answer, so that they cannot all be wrong in the same way unnoticed.
        EXPECT_TRUE(direct.starts_with(expected[i])) << i << ": " << direct;
    }
}

// The one-pass reader takes every list the writer writes. On anything else it gives way or comes to
// the value the tree reader comes to: damaged records and bytes, and lists read at their nesting and
// value-count limits, where one value more or one level deeper is refused.
TEST(CandidateWire, onePassReaderTakesTheWritersListsAndOtherwiseGivesWayOrAgrees) {
    SnapshotGenerator generator(606);
    std::mt19937 rng(4711);
    auto below = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    TreeDamager damager(17);
    size_t taken = 0, givenWay = 0;
    // An empty result means the one-pass reader gave way, which is allowed for whatever input
    // arrives here; the caller falls back on another reader. A value, however, must be the one the
    // tree reader reaches under the same limits.
    auto agree = [&](const std::string& bytes, const WireLimits& limits) {
        const auto scanned = scanBinaryPlist<CandidateBarSnapshot>(bytes, limits);
        if (!scanned) {
            ++givenWay;
            return;
        }
        ++taken;
        ASSERT_EQ("value " + encodePlist(toWire(*scanned)), outcomeOf<CandidateBarSnapshot>([&] {
                      return fromWire<CandidateBarSnapshot>(decodePlist(bytes, limits));
                  }));
    };
    // Values (keys too, shared ones at every use) and the deepest nesting of containers.
    std::function<size_t(const WireValue&)> values = [&](const WireValue& v) -> size_t {
        // The value itself counts as one, and each member adds one for its key: {"normal":{}}
        // comes to 3, for the outer object, the key and the inner object.
        size_t n = 1;
        if (const auto* array = v.array())
            for (const auto& element : *array) n += values(element);
        if (const auto* object = v.object())
            for (const auto& member : *object) n += 1 + values(member.value);
        return n;
    };
    // Scalars have depth 0 and a container is one deeper than its deepest child, so {"normal":{}}
    // has depth 2. An empty container still counts as a level.
    std::function<size_t(const WireValue&)> depth = [&](const WireValue& v) -> size_t {
        size_t d = 0;
        if (const auto* array = v.array())
            for (const auto& element : *array) d = std::max(d, depth(element));
        if (const auto* object = v.object())
            for (const auto& member : *object) d = std::max(d, depth(member.value));
        return v.array() || v.object() ? d + 1 : 0;
    };
    for (int base = 0; base < 40; ++base) {
        const auto snapshot = generator.snapshot();
        const WireValue tree = toWire(snapshot);
        const std::string original = encodeBinaryPlist(snapshot);
        const auto scanned = scanBinaryPlist<CandidateBarSnapshot>(original);
        // Giving way is not allowed here. On the writer's own output it would cost only speed and
        // leave results correct, so no other comparison would show it.
        ASSERT_TRUE(scanned) << base;
        ASSERT_EQ(*scanned, snapshot) << base;
        for (int round = 0; round < 30; ++round) {
            WireValue damaged = tree;
            for (size_t edits = 1 + below(3); edits > 0; --edits) damager.damage(damaged);
            agree(encodePlist(damaged), {});
            std::string bytes = original;
            for (size_t edits = 1 + below(3); edits > 0 && !bytes.empty(); --edits) {
                const size_t at = below(bytes.size());
                // Overwrites and flips bits but erases nothing, so the length stays the same and
                // damage to the contents is not hidden by offsets that have shifted.
                switch (below(3)) {
                    case 0: bytes[at] = char(below(256)); break;
                    case 1: bytes[at] = char(bytes[at] ^ (1 << below(8))); break;
                    default: bytes[bytes.size() - 1 - below(std::min<size_t>(32, bytes.size()))] = char(below(256));
                }
            }
            agree(bytes, {});
        }
        const size_t n = values(tree), d = depth(tree);
        // Each limit is tried at exactly what the list needs, which must pass, and at one less,
        // which must be refused. A reader that counted shared strings once, or left out the keys,
        // would accept n - 1.
        for (const auto& [limits, fits] : std::vector<std::pair<WireLimits, bool>>{
                 {{.maxNodes = n}, true},
                 {{.maxNodes = n - 1}, false},
                 {{.maxDepth = d}, true},
                 {{.maxDepth = d - 1}, false},
                 {{.maxBytes = original.size()}, true},
                 {{.maxBytes = original.size() - 1}, false},
             }) {
            // Limits that are not named in a row keep their defaults, so each row tests one limit
            // alone.
            EXPECT_EQ(scanBinaryPlist<CandidateBarSnapshot>(original, limits).has_value(), fits) << base;
            agree(original, limits);
        }
    }
    EXPECT_GT(taken, 100u);
    EXPECT_GT(givenWay, 100u);
}

// Strings as the one pass takes them: ASCII and UTF-8 bytes, UTF-16 with pairs, short and long (past
// the marker's count and past the room for a short text); U+0000, bad UTF-8 and lone surrogates make
// it give way, and the tree reader refuses them too.
TEST(CandidateWire, onePassReaderTakesExactlyTheWellFormedStrings) {
    // From 15 bytes on, the marker is 0x5F and an integer object with the count follows:
    // "exactly-15-char" starts 5F 10 0F. One count byte is enough for the rows here.
    auto bytes = [](std::string_view s) {
        std::string o =
            s.size() < 15 ? std::string(1, char(0x50 | s.size())) : std::string{char(0x5F), char(0x10), char(s.size())};
        return o + std::string(s);
    };
    // Works like the helper above, but counts units and uses a two-byte count, so 200 units are
    // written as 00 C8. An emoji counts as two units, its surrogate pair.
    auto units = [](const std::vector<uint16_t>& u) {
        std::string o = u.size() < 15 ? std::string(1, char(0x60 | u.size()))
                                      : std::string{char(0x6F), char(0x11), char(u.size() >> 8), char(u.size())};
        for (uint16_t unit : u) o += std::string{char(unit >> 8), char(unit & 0xFF)};
        return o;
    };
    std::string longText;
    std::vector<uint16_t> longUnits;
    // The unit 0x597D is the same character, so both loops build one text: 200 units in UTF-16,
    // and 600 bytes in UTF-8.
    for (int i = 0; i < 200; ++i) {
        longText += "好";
        longUnits.push_back(0x597D);
    }
    // No expected text means that the string must be refused. The pair DBFF DFFF is the highest
    // one possible and gives U+10FFFF, F4 8F BF BF in UTF-8. A surrogate is refused when it ends
    // the string, when its partner is missing, and when a low one comes first.
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {bytes("abc"), "abc"},
        {bytes("a-longer-ascii-text"), "a-longer-ascii-text"},
        {bytes("caf\xC3\xA9"), "caf\xC3\xA9"},
        {bytes(std::string("a\0b", 3)), std::nullopt},
        {bytes("\xFF"), std::nullopt},
        {bytes("\xC3"), std::nullopt},
        {bytes("exactly-15-char"), "exactly-15-char"},
        {bytes("exactly-16-chars"), "exactly-16-chars"},
        {units({0x4F60, 0x597D}), "你好"},
        {units({0x4F60, 0x597D, 0x4E2D, 0x56FD, 0x4EBA}), "你好中国人"},
        {units({0x4F60, 0x597D, 0x4E2D, 0x56FD, 0x4EBA, 0x6C11}), "你好中国人民"},
        {units({0x0041, 0x00E9, 0xD83D, 0xDE00}), "A\xC3\xA9😀"},
        // Each side of the three-byte range, which stops short of the surrogates.
        {units({0x07FF, 0x0800, 0xD7FF, 0xE000, 0xFFFF}), "\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
        {units({0x4F60, 0xDBFF, 0xDFFF}), "你\xF4\x8F\xBF\xBF"},
        {units({0x4F60, 0x597D, 0xDBFF}), std::nullopt},
        {units({0x4F60, 0xDFFF, 0x597D}), std::nullopt},
        {units({0x4F60, 0xD800, 0x597D}), std::nullopt},
        {units({0x4F60, 0x0000, 0x597D}), std::nullopt},
        {units(longUnits), longText},
        {units({0x0041, 0x0000}), std::nullopt},
        {units({0xD83D}), std::nullopt},
        {units({0xD83D, 0x0041}), std::nullopt},
        {units({0xDE00, 0x0041}), std::nullopt},
        {units({0xDE00, 0xDE00}), std::nullopt},
    };
    for (const auto& [object, expected] : rows) {
        // The string is the root object itself, so nothing but the string reader decides the
        // result.
        const std::string list = pinloom::testing::binaryPlist({object});
        EXPECT_EQ(scanBinaryPlist<std::string>(list), expected) << expected.value_or("(refused)");
        // The tree reader is only asked whether it accepts the string.
        EXPECT_EQ(treeOutcome<std::string>(list).starts_with("value"), expected.has_value());
    }
}

// What the pass learns of an object is kept for the thread's next list, stamped with its list's
// number. The numbers come round again after 65,535 lists: what a list learnt that many lists before
// must not pass for the current one's (here, that a string object's bytes were checked).
TEST(CandidateWire, onePassReaderForgetsWhatEarlierListsTaughtItWhenTheirNumbersComeRound) {
    using pinloom::testing::arrayOf;
    using pinloom::testing::binaryPlist;
    using Strings = std::vector<std::string>;
    // Kept apart from the text that follows because a hex escape takes in as many hex digits as it
    // finds: written as one literal, \x53abc would be read as a single number.
    const std::string three(1, char(0x53));  // an ASCII string of three bytes
    const std::string good = binaryPlist({arrayOf({1, 2, 3}), "\x51x", "\x51y", three + "abc"});
    // Has the same objects at the same places and of the same lengths as the good list, and
    // differs only in the bytes of the third string. Stale knowledge about that object would fit
    // it exactly.
    const std::string bad = binaryPlist({arrayOf({1, 2, 3}), "\x51x", "\x51y", three + std::string("a\0b", 3)});
    // A single object, so these lists renew what is kept for object 0 and leave the entries of the
    // other three as the good list left them.
    const std::string other = binaryPlist({"\x51z"});
    ASSERT_EQ(scanBinaryPlist<Strings>(good), (Strings{"x", "y", "abc"}));
    // The good list and these 65,534 make 65,535, so the bad list that follows gets the good
    // list's number again. Another scan added on this thread between the two would shift the count
    // and the test would no longer meet the case.
    for (int i = 0; i < 65534; ++i) ASSERT_EQ(scanBinaryPlist<std::string>(other), "z");
    EXPECT_EQ(scanBinaryPlist<Strings>(bad), std::nullopt);
    EXPECT_EQ(scanBinaryPlist<Strings>(good), (Strings{"x", "y", "abc"}));
}

namespace {

// A binary property list as libplist reads it, by way of the library's own XML; nothing when the
// library refuses it.
std::optional<WireValue> throughLibplist(const std::string& binary) {
    // Stays null if the library cannot read the bytes; that is the only sign of refusal used here.
    plist_t root = nullptr;
    plist_from_bin(binary.data(), uint32_t(binary.size()), &root);
    if (!root) return std::nullopt;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    // The XML is a buffer of its own, so the tree can be released before the text is used, and is
    // released on the path where no XML was made too.
    plist_free(root);
    if (!xml) return std::nullopt;
    // Copied before the library's buffer is freed. The length is passed along, so the copy does
    // not depend on a terminator.
    const std::string text(xml, length);
    std::free(xml);
    // The way back uses our own XML reader, so a comparison made through this function relies on
    // that reader as well as on libplist.
    return decodePlist(text);
}

// Tree equality in which every NaN equals every other, as a mutated real may be one.
bool sameTree(const WireValue& a, const WireValue& b) {
    // Ordinary comparison takes 0.0 and -0.0 as equal, so a difference in the sign of zero is not
    // noticed here.
    if (a.real() && b.real()) return *a.real() == *b.real() || (std::isnan(*a.real()) && std::isnan(*b.real()));
    if (a.array() && b.array()) {
        if (a.array()->size() != b.array()->size()) return false;
        for (size_t i = 0; i < a.array()->size(); ++i)
            if (!sameTree((*a.array())[i], (*b.array())[i])) return false;
        return true;
    }
    if (a.object() && b.object()) {
        if (a.object()->size() != b.object()->size()) return false;
        // Members are looked up by key, so their order does not matter. With equal sizes and
        // distinct keys, finding each of a's keys in b means that b has no others.
        for (const auto& member : *a.object()) {
            const WireValue* other = b.object()->find(member.key);
            if (!other || !sameTree(member.value, *other)) return false;
        }
        return true;
    }
    // Reached for the remaining scalars and for values of different kinds.
    return a == b;
}

}  // namespace

// Every width the binary writer chooses (counts beyond the marker, one- to four-byte references and
// offsets, integers of each size and negative ones, ASCII and UTF-16 strings) reads back as the same
// tree in Python and in libplist.
TEST(CandidateWire, binaryPlistReadsAlikeInPythonAndLibplist) {
    SnapshotGenerator generator(5);
    // Captures the generator by reference, so successive calls go on with the same random stream
    // and do not repeat snapshots.
    auto snapshots = [&generator](int count) {
        WireArray array;
        for (int i = 0; i < count; ++i) array.push_back(toWire(generator.snapshot()));
        return WireValue(std::move(array));
    };
    WireArray integers;
    // Values on both sides of each change of width: 255 fits one byte and 256 needs two, 65535 and
    // 65536 part two bytes from four, and 4294967296 is the first to need eight. Negative numbers
    // are stored in eight bytes.
    for (int64_t i : {int64_t(0), int64_t(255), int64_t(256), int64_t(65535), int64_t(65536), int64_t(4294967295),
                      int64_t(4294967296), int64_t(-1), INT64_MIN, INT64_MAX})
        integers.push_back(i);
    const WireValue scalars = WireObject::fromMembers({
        {"integers", std::move(integers)},
        {"ascii", std::string(300, 'a')},
        {"utf16", "中文😀" + std::string(20, 'x')},
        {"reals", WireArray{0.0, -0.0, 5e-324, 1.7976931348623157e308, -2.5}},
        {"booleans", WireArray{true, false, true}},
    });
    // The trees grow so that the numbers of objects and the offsets do too; the 400 snapshots are
    // there for the wider references and offsets.
    const WireValue trees[] = {scalars, snapshots(3), snapshots(400)};
    for (const WireValue& tree : trees) {
        const std::string bytes = encodePlist(tree);
        const auto written = scratchFile("widths.plist");
        { std::ofstream(written, std::ios::binary) << bytes; }
        const std::string json = runPython("read '" + written.string() + "'");
        std::filesystem::remove(written);
        ASSERT_FALSE(json.empty());
        EXPECT_EQ(decodeJSON(json), tree) << bytes.size() << " bytes";
        // A second, independent reading, which also guards against Python being lenient about
        // something libplist is not.
        const auto library = throughLibplist(bytes);
        ASSERT_TRUE(library) << bytes.size() << " bytes";
        EXPECT_EQ(*library, tree) << bytes.size() << " bytes";
    }
}

// Whatever damaged binary input the reader accepts, libplist reads as the same tree; the library
// refuses a UTF-16 string of no characters, which Python reads as the empty string, so what it
// refuses is checked against Python instead.
TEST(CandidateWire, acceptedDamagedBinaryReadsAsOtherReadersReadIt) {
    SnapshotGenerator generator(11);
    std::mt19937 rng(3);
    auto below = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    size_t compared = 0;
    std::vector<std::pair<std::filesystem::path, WireValue>> refused;
    for (int base = 0; base < 40; ++base) {
        const std::string original = encodePlist(toWire(generator.snapshot()));
        for (int round = 0; round < 200; ++round) {
            std::string bytes = original;
            for (size_t edits = 1 + below(3); edits > 0; --edits) {
                // The first eight bytes, "bplist00", are left alone, so the list is still
                // recognised as binary and the damage reaches the reader for that form.
                const size_t at = 8 + below(bytes.size() - 8);
                bytes[at] = below(2) ? char(below(256)) : char(bytes[at] ^ (1 << below(8)));
            }
            std::optional<WireValue> ours;
            try {
                // Only accepted input is of interest. Refusing damaged bytes is correct by itself,
                // so there is nothing to compare then.
                ours = decodePlist(bytes);
            } catch (const WireError&) {
                continue;
            }
            ++compared;
            if (const auto library = throughLibplist(bytes)) {
                ASSERT_TRUE(sameTree(*ours, *library)) << "base " << base << " round " << round;
                continue;
            }
            // The number in the name keeps the files apart, as they all stay on disk until the
            // single Python run below.
            const auto file = scratchFile(("refused-" + std::to_string(refused.size()) + ".plist").c_str());
            std::ofstream(file, std::ios::binary) << bytes;
            // The value is moved out here and not used again in this round; its copy in the list
            // waits for Python's answer.
            refused.emplace_back(file, std::move(*ours));
        }
    }
    // Without a minimum, a reader that refused everything would pass without a single comparison.
    EXPECT_GT(compared, 200u);
    if (refused.empty()) return;
    std::string files;
    for (const auto& [file, tree] : refused) files += " '" + file.string() + "'";
    // One start of the script reads all the files, and the answers are matched by position: it
    // must print one line of JSON for each file, in the order given.
    std::istringstream lines(runPython("read" + files));
    for (const auto& [file, tree] : refused) {
        std::string line;
        std::getline(lines, line);
        std::filesystem::remove(file);
        EXPECT_TRUE(sameTree(decodeJSON(line), tree)) << file;
    }
}

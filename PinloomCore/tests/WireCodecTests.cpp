/*
 * Checks that one tree of values can pass through JSON, binary plist and XML plist and come back
 * equal, and that input outside those forms is refused with a typed error. Broken bytes raise
 * dataCorrupted when read, and values a format cannot hold raise invalidValue when written. On top
 * of the codecs come the typed conversions, where records and cases declare their fields once and
 * that declaration drives both writing and reading. The last test compares the direct binary
 * writer with the tree writer byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "PinloomCore/tests/BinaryPlistFixtures.h"
#include "PinloomCore/wire/WireCoding.h"
#include "PinloomCore/wire/WireJSON.h"
#include "PinloomCore/wire/WirePlist.h"
#include "platform/Unicode.h"

using namespace pinloom;

namespace {

// Objects are built in a fixed order, so JSON text shows the writer's key order.
WireValue object(std::vector<WireMember> members) { return WireObject::fromMembers(std::move(members)); }

// A failure here does not end the test, so a table of inputs is run to its end, and what names the
// row. An error of another case than dataCorrupted fails too.
void expectCorrupted(const std::function<void()>& decode, const std::string& what) {
    try {
        decode();
        ADD_FAILURE() << what << ": decoded";
    } catch (const WireError& e) {
        EXPECT_EQ(e.errorCase(), WireError::Case::dataCorrupted) << what << ": " << e.what();
    }
}

using pinloom::testing::arrayOf;
using pinloom::testing::binaryPlist;

// A record and an enumeration declared through their fields, as the engine messages are.
struct Sample {
    int count = 0;
    std::optional<std::string> label;
    std::vector<std::string> items;
    // The declaration comes after the members because it takes their addresses, and a static
    // member's initialiser sees just what is declared above it. Its order is the order of the keys
    // written and of the search for a missing field.
    static constexpr auto wire = wireRecord(wireField("count", &Sample::count), wireField("label", &Sample::label),
                                            wireField("items", &Sample::items));
    bool operator==(const Sample&) const = default;
};
struct Plain {
    static constexpr auto wire = wireCase("plain");
    bool operator==(const Plain&) const = default;
};
struct Named {
    std::string name;
    static constexpr auto wire = wireCase("named", wireField("_0", &Named::name));
    bool operator==(const Named&) const = default;
};
using SampleCases = WireCases<std::variant<Plain, Named>>;

WireError errorOf(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const WireError& e) {
        return e;
    }
    // Reached when nothing was thrown. The invalidValue returned here is a case that no caller
    // expects, so the checks that follow fail as well.
    ADD_FAILURE() << "decoded";
    return WireError(WireError::Case::invalidValue, {}, "");
}

}  // namespace

TEST(WireCodecs, treeSurvivesEveryCodec) {
    // The numbers sit at the edges: INT64_MIN has no positive counterpart in 64 bits, 5e-324 is
    // the smallest double above 0, and 0.1 needs enough digits in text to come back exactly. 3.0
    // must not turn into the integer 3.
    const WireValue tree = object({
        {"s", "你好 \"<&>\\ \t 😀"},
        {"i", int64_t(-42)},
        {"big", INT64_MAX},
        {"min", INT64_MIN},
        {"r", 0.1},
        {"whole", 3.0},
        {"tiny", 5e-324},
        {"t", true},
        {"f", false},
        {"a", WireArray{1, "x", WireArray{}, WireValue(WireObject{})}},
        {"o", object({{"z", 1}, {"a", 2}})},
    });
    const std::pair<std::string, std::string> forms[] = {
        {"json", encodeJSON(tree)},
        {"bplist", encodePlist(tree, PlistFormat::binary)},
        {"xml", encodePlist(tree, PlistFormat::xml)},
    };
    EXPECT_TRUE(forms[1].second.starts_with("bplist00"));
    EXPECT_TRUE(forms[2].second.starts_with("<?xml"));
    for (const auto& [name, bytes] : forms) {
        const WireValue back = name == "json" ? decodeJSON(bytes) : decodePlist(bytes);
        EXPECT_EQ(back, tree) << name;
        // An integer stays an integer and a whole real stays a real.
        EXPECT_EQ(back.object()->find("whole")->kind(), WireValue::Kind::real) << name;
        EXPECT_EQ(back.object()->find("i")->kind(), WireValue::Kind::integer) << name;
    }
    EXPECT_EQ(encodeJSON(object({{"b", 1}, {"a", 2}})), R"({"b":1,"a":2})");
}

TEST(WireCodecs, valuesTheFormatsCannotHold) {
    // The NUL string is given its length of 3, since a plain literal would end at the NUL. The 1
    // is added to INT64_MAX as an unsigned number, where it does not overflow.
    const std::pair<WireValue, std::string> plistRejects[] = {
        {WireValue(nullptr), "null"},
        {WireValue(uint64_t(INT64_MAX) + 1), "integer above INT64_MAX"},
        {WireValue(std::string("a\0b", 3)), "NUL in a string"},
        {WireValue("\xC3"), "invalid UTF-8"},
        {object({{"\xFF", 1}}), "invalid UTF-8 key"},
    };
    for (const auto& [value, what] : plistRejects) {
        try {
            encodePlist(value);
            ADD_FAILURE() << what;
        } catch (const WireError& e) {
            EXPECT_EQ(e.errorCase(), WireError::Case::invalidValue) << what;
        }
    }
    for (const WireValue& value : {WireValue(NAN), WireValue(INFINITY), WireValue("\xC3")}) {
        try {
            encodeJSON(value);
            ADD_FAILURE();
        } catch (const WireError& e) {
            EXPECT_EQ(e.errorCase(), WireError::Case::invalidValue);
        }
    }
    // JSON keeps unsigned integers above INT64_MAX.
    EXPECT_EQ(decodeJSON("18446744073709551615").uint64(), UINT64_MAX);
}

// Many samples sit on the two sides of a limit: C1 BF is an overlong form and C2 80 the first
// valid pair, ED 9F BF is the last character before the surrogates and ED A0 80 the first of them,
// F4 8F BF BF is U+10FFFF and F4 90 80 80 lies above it. Others are cut off in the middle of a
// sequence.
TEST(WireCodecs, binaryListsTakeExactlyTheWellFormedStrings) {
    // Boundaries of UTF-8's well-formed sequences; each also between runs of ASCII long enough to be
    // scanned a word at a time. ICU's checker is the reference.
    const std::string texts[] = {
        "",
        "a",
        std::string("\0", 1),
        "\x7F",
        "\x80",
        "\xC1\xBF",
        "\xC2\x80",
        "\xDF\xBF",
        "\xDF",
        "\xE0\x9F\xBF",
        "\xE0\xA0\x80",
        "\xED\x9F\xBF",
        "\xED\xA0\x80",
        "\xEF\xBF\xBF",
        "\xE4\xBD",
        "\xF0\x8F\xBF\xBF",
        "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xF0\x9F\x98",
        "你好",
        // Past a count held in the marker's nibble, and past one byte of count.
        "一二三四五六七八九十百千万亿兆",
        [] {
            // 汉 is one UTF-16 unit and the emoji two, so 150 rounds make 450 units, more than one
            // byte can count.
            std::string long_;
            for (int i = 0; i < 150; ++i) long_ += "汉\xF0\x9F\x98\x80";
            return long_;
        }(),
    };
    for (const std::string& text : texts) {
        // The same bytes are tried alone, after 8, before 9 and between 7 and 8 ASCII letters, so
        // a sequence starts at different places within a machine word.
        for (const std::string& s : {text, "abcdefgh" + text, text + "ijklmnopq", "abcdefg" + text + "hijklmnop"}) {
            SCOPED_TRACE(::testing::PrintToString(s));
            // A NUL is well-formed UTF-8 but cannot be held in a plist here, so it is ruled out
            // before ICU's answer is used.
            const bool wellFormed = s.find('\0') == std::string::npos && unicode::isWellFormedUTF8(s);
            const WireValue value = object({{s, WireValue(s)}});
            try {
                const std::string bytes = encodePlist(value);
                EXPECT_TRUE(wellFormed);
                EXPECT_EQ(decodePlist(bytes), value);  // the UTF-16 length written is the text's
            } catch (const WireError& e) {
                EXPECT_FALSE(wellFormed);
                EXPECT_EQ(e.errorCase(), WireError::Case::invalidValue);
            }
        }
    }
}

TEST(WireCodecs, malformedAndOversizedInputIsAnError) {
    std::string deepJSON(100, '[');
    deepJSON += std::string(100, ']');
    std::string deepXML = "<plist>";
    for (int i = 0; i < 100; ++i) deepXML += "<array>";
    for (int i = 0; i < 100; ++i) deepXML += "</array>";
    deepXML += "</plist>";

    // Object i holds object i+1 twice: tiny on disk, 2^40 values once shared references are expanded.
    std::vector<std::string> bomb;
    for (uint16_t i = 0; i < 40; ++i) bomb.push_back(arrayOf({uint16_t(i + 1), uint16_t(i + 1)}));
    bomb.push_back(std::string(1, char(0x09)));
    std::vector<std::string> deepBinary;
    for (uint16_t i = 0; i < 200; ++i) deepBinary.push_back(arrayOf({uint16_t(i + 1)}));
    deepBinary.push_back(arrayOf({}));

    // Object 0 is the top of each hand-built list, and references are two bytes wide. "\x52" and
    // "a" are separate literals because the escape would otherwise take the a as another hex
    // digit. 5F 10 7F announces a string of 127 characters with three behind it, 62 a UTF-16
    // string of two units, and 14 an integer of 16 bytes whose lower half here is 2^64 - 1.
    // Strings that hold a NUL are built with their length.
    const std::pair<std::string, std::string> plists[] = {
        {"", "empty"},
        {"bplist00", "header only"},
        {"not a plist", "neither form"},
        {deepXML, "XML nested 100 deep"},
        {binaryPlist(deepBinary), "binary nested 200 deep"},
        {binaryPlist(bomb), "shared-reference bomb"},
        {binaryPlist({arrayOf({0})}), "array that holds itself"},
        {binaryPlist({arrayOf({5})}), "reference out of range"},
        {binaryPlist({std::string("\xD1\x00\x01\x00\x01", 5), "\x10\x01"}), "dictionary key that is no string"},
        {binaryPlist({std::string("\x52"
                                  "a\0",
                                  3)}),
         "NUL inside an ASCII string"},
        {binaryPlist({std::string("\x61\xD8\x00", 3)}), "lone surrogate"},
        {binaryPlist({std::string("\x62\x00\x61\x00\x00", 5)}), "NUL inside a UTF-16 string"},
        {std::string("<plist><string>a\0b</string></plist>", 35), "NUL byte inside an XML string"},
        {binaryPlist({std::string("\x14") + std::string(8, '\0') + std::string(8, '\xFF')}), "integer above INT64_MAX"},
        {binaryPlist({"\x33" + std::string(8, '\0')}), "date"},
        {binaryPlist({"\x5F\x10\x7F"
                      "abc"}),
         "string longer than the data"},
        {"<plist><integer>18446744073709551615</integer></plist>", "XML integer above INT64_MAX"},
        {"<plist><integer>010</integer></plist>", "XML integer with a leading zero"},
        {"<plist><integer>12abc</integer></plist>", "XML integer with letters"},
        {"<plist><real>1.5.2</real></plist>", "malformed XML real"},
        {"<!DOCTYPE plist [<!ENTITY a \"b\">]><plist><string>&a;</string></plist>", "internal document type"},
        {"<plist><array>", "unclosed XML"},
        {"<plist><data>AAAA</data></plist>", "data"},
    };
    for (const auto& [bytes, what] : plists) expectCorrupted([&] { decodePlist(bytes); }, what);
    // The hand-built form itself is sound: the same layout with valid objects decodes.
    EXPECT_EQ(decodePlist(binaryPlist({arrayOf({1, 1}), "\x09"})), (WireValue(WireArray{true, true})));

    const std::pair<std::string, std::string> jsons[] = {
        {"", "empty"},
        {"{\"a\":1", "unterminated"},
        {"{\"a\":1} x", "trailing text"},
        {"1e400", "number beyond a double"},
        {"\"\xC3\"", "invalid UTF-8"},
        {deepJSON, "nested 100 deep"},
    };
    for (const auto& [text, what] : jsons) expectCorrupted([&] { decodeJSON(text); }, what);

    // The array and its three numbers are four values, one more than the limit of 3.
    WireLimits small;
    small.maxNodes = 3;
    expectCorrupted([&] { decodeJSON("[1,2,3]", small); }, "JSON node limit");
    expectCorrupted([&] { decodePlist(encodePlist(WireArray{1, 2, 3}), small); }, "binary node limit");
    expectCorrupted([&] { decodePlist(encodePlist(WireArray{1, 2, 3}, PlistFormat::xml), small); }, "XML node limit");
    // The limits go back to their defaults, so that the next failure comes from the size alone:
    // "[1,2]" is 5 bytes and 4 are allowed.
    small = {};
    small.maxBytes = 4;
    expectCorrupted([&] { decodeJSON("[1,2]", small); }, "JSON size limit");

    // Nesting up to the limit is fine in every form.
    WireValue nested = WireArray{};
    for (int i = 1; i < 64; ++i) nested = WireArray{nested};
    EXPECT_EQ(decodeJSON(encodeJSON(nested)), nested);
    EXPECT_EQ(decodePlist(encodePlist(nested)), nested);
    EXPECT_EQ(decodePlist(encodePlist(nested, PlistFormat::xml)), nested);
}

// A key read twice keeps the value and the place of its last reading, in small records and large objects.
TEST(WireObject, laterMembersReplaceEarlierOnesAtAnySize) {
    for (size_t size : {size_t(3), size_t(18), size_t(32), size_t(33), size_t(200)}) {
        std::vector<WireMember> members;
        for (size_t i = 0; i < size; ++i) members.push_back({"k" + std::to_string(i), int64_t(i)});
        members.push_back({"k1", "again"});
        members.push_back({"k0", "last"});
        // With k0, k1, k2 and then k1 and k0 again, what stays is k2, k1, k0: the size does not
        // grow, and k2 has moved to the front.
        const WireObject object = WireObject::fromMembers(members);
        ASSERT_EQ(object.size(), size) << size;
        EXPECT_EQ(*object.find("k0"), WireValue("last")) << size;
        EXPECT_EQ(*object.find("k1"), WireValue("again")) << size;
        EXPECT_EQ(*object.find("k2"), WireValue(2)) << size;
        EXPECT_EQ(object.begin()->key, "k2") << size;
    }
}

TEST(WireCoding, scalarsMapsAndPaths) {
    EXPECT_EQ(fromWire<uint8_t>(WireValue(255)), 255);
    for (const WireValue& bad : {WireValue(256), WireValue(-1)}) {
        try {
            fromWire<uint8_t>(bad);
            ADD_FAILURE();
        } catch (const WireError& e) {
            EXPECT_EQ(e.errorCase(), WireError::Case::dataCorrupted);
        }
    }
    // An integer is read as a double, but a real is not read as an integer even when it is whole,
    // nor a number as a boolean.
    EXPECT_EQ(fromWire<double>(WireValue(2)), 2.0);
    EXPECT_THROW(fromWire<int>(WireValue(2.0)), WireError);
    EXPECT_THROW(fromWire<bool>(WireValue(1)), WireError);

    const std::map<int, uint8_t> keys{{-3, 1}, {12, 2}};
    EXPECT_EQ(toWire(keys), object({{"-3", 1}, {"12", 2}}));
    using KeyMap = std::map<int, uint8_t>;
    // Object keys are text, so integer keys are written in decimal. Reading accepts a plus sign,
    // but refuses a leading blank, a fraction, an empty key and a number too large for int.
    EXPECT_EQ(fromWire<KeyMap>(object({{"+12", 2}, {"-3", 1}})), keys);
    for (const char* key : {"x", "", "1.0", " 1", "99999999999"}) {
        try {
            fromWire<KeyMap>(object({{key, 1}}));
            ADD_FAILURE() << key;
        } catch (const WireError& e) {
            EXPECT_EQ(e.errorCase(), WireError::Case::dataCorrupted) << key;
        }
    }

    try {
        // The empty first map decodes, so the error lies in the second element. The path names the
        // element and then the key, from the outside in.
        fromWire<std::vector<KeyMap>>(WireArray{object({}), object({{"4", "x"}})});
        ADD_FAILURE();
    } catch (const WireError& e) {
        EXPECT_EQ(e.errorCase(), WireError::Case::typeMismatch);
        EXPECT_EQ(e.codingPath(), (std::vector<std::string>{"Index 1", "4"}));
    }
}

TEST(WireCoding, declaredRecordsWriteTheirFieldsInOrderAndReadThemBack) {
    EXPECT_EQ(encodeJSON(toWire(Sample{3, std::nullopt, {"a"}})), R"({"count":3,"items":["a"]})");
    const Sample full{-1, "x", {}};
    EXPECT_EQ(encodeJSON(toWire(full)), R"({"count":-1,"label":"x","items":[]})");
    EXPECT_EQ(fromWire<Sample>(toWire(full)), full);
    // Keys in another order, unknown keys and a null optional are all read.
    EXPECT_EQ(fromWire<Sample>(object({{"items", WireArray{}}, {"z", 1}, {"label", WireValue()}, {"count", 2}})),
              (Sample{2, std::nullopt, {}}));

    // The first required field in declared order is the one reported missing; a null one is no value.
    const WireError missing = errorOf([] { fromWire<Sample>(object({{"label", "x"}})); });
    EXPECT_EQ(missing.errorCase(), WireError::Case::keyNotFound);
    EXPECT_EQ(missing.description(), "No value associated with key \"count\".");
    // A null counts as present but empty, so the error differs from the one for an absent key, and
    // its path names the field.
    const WireError null = errorOf([] { fromWire<Sample>(object({{"count", WireValue()}, {"items", WireArray{}}})); });
    EXPECT_EQ(null.errorCase(), WireError::Case::valueNotFound);
    EXPECT_EQ(null.codingPath(), std::vector<std::string>{"count"});
}

TEST(WireCoding, declaredCasesAreOneKeyObjects) {
    EXPECT_EQ(SampleCases::names, (std::array<std::string_view, 2>{"plain", "named"}));
    EXPECT_EQ(encodeJSON(SampleCases::encode(Plain{})), R"({"plain":{}})");
    EXPECT_EQ(encodeJSON(SampleCases::encode(Named{"n"})), R"({"named":{"_0":"n"}})");
    const CodingPath root;
    EXPECT_EQ(SampleCases::decode(object({{"named", object({{"_0", "n"}})}, {"other", 1}}), root, "Sample"),
              (std::variant<Plain, Named>(Named{"n"})));
    // Exactly one known case must be present: none and two are both refused, while the unknown key
    // "other" above was passed over.
    for (const WireValue& bad : {object({}), object({{"plain", object({})}, {"named", object({{"_0", "n"}})}})}) {
        const WireError e = errorOf([&] { SampleCases::decode(bad, root, "Sample"); });
        EXPECT_EQ(e.errorCase(), WireError::Case::typeMismatch);
        EXPECT_EQ(e.typeName(), "Sample");
    }
    const WireError e = errorOf([&] { SampleCases::decode(object({{"named", object({})}}), root, "Sample"); });
    EXPECT_EQ(e.errorCase(), WireError::Case::keyNotFound);
    EXPECT_EQ(e.codingPath(), std::vector<std::string>{"named"});
}

// Record keys given by position, and cases without payload written in one call, give the bytes of the
// same values given one by one: in a list where a key's text is met as a value first, where a key is
// first met inside a case, and in the next list, whose keys are found again.
TEST(WireCodecs, recordKeysByPositionWriteTheListOfTheSameValuesGivenOneByOne) {
    static constexpr std::array<std::string_view, 3> fields = {"text", "count", "aTrack"};
    // Positions refer to the fields array: 0 is "text", 1 is "count" and 2 is "aTrack". The keys
    // are static and shared by the two rounds, so what the first list did with them must not
    // change the second.
    static const BinaryPlistEncoder::RecordKeys keys(fields);
    const WireValue emptyCase = object({{"aTrack", object({})}});
    const WireValue record = object({{"text", WireValue("count")}, {"count", WireValue(2)}, {"track", emptyCase}});
    const WireValue list(WireArray{WireValue("text"), record, emptyCase, record});
    auto write = [&](BinaryPlistEncoder& e) {
        e.string("text");
        // Writes the rest of list in the same order: the record, the bare case in the middle round
        // and the record again. A change to list has to be made here too.
        for (int i = 0; i < 3; ++i) {
            if (i == 1) {
                e.emptyCase(keys, 2);
                continue;
            }
            e.beginDictionary();
            e.key(keys, 0);
            e.string("count");
            e.key(keys, 1);
            e.integer(2);
            e.key("track");
            e.emptyCase(keys, 2);
            e.endDictionary();
        }
    };
    for (int round = 0; round < 2; ++round) {
        BinaryPlistEncoder e;
        e.beginArray();
        write(e);
        e.endArray();
        EXPECT_EQ(e.finish(), encodePlist(list)) << "list " << round;
    }
}

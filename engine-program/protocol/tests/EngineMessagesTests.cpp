/*
 * Checks that engine requests and replies keep one exact wire form, whichever code writes or reads
 * them. The sample builders feed most of the tests: allActions pairs actions with their expected
 * JSON, and sampleFullReply fills a reply widely. Those values are encoded and then compared with
 * Python helper scripts, with the generic tree codec, or with what comes back through a pipe. The
 * later tests damage the encoded bytes and require the readers to fail with WireError or to agree
 * with each other. Helpers, sample values and the session id are shared, so changing a sample
 * alters what several tests cover.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

#include "PinloomCore/model/CandidateModelCoding.h"
#include "PinloomCore/tests/CodecTestSupport.h"
#include "PinloomCore/wire/WireJSON.h"
#include "PinloomCore/wire/WirePlist.h"
#include "engine-program/protocol/EngineChannel.h"
#include "engine-program/protocol/EngineChannelError.h"
#include "engine-program/protocol/EngineMessages.h"

using namespace pinloom;
using pinloom::testing::ByteDamager;
using pinloom::testing::commandOutput;
using pinloom::testing::outcomeOf;
using Action = EngineRequest::Action;
using ContextUpdate = EngineRequest::ContextUpdate;

namespace {

// Ends with a slash because the script names are appended to it directly.
const std::string toolsDir = std::string(PINLOOM_SOURCE_DIR) + "/engine-program/tools/";

// The process id keeps test programs running at the same time from overwriting each other's files.
// Within one process the caller must pick distinct names and remove the files itself.
std::filesystem::path scratchFile(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("pinloom-msg-" + std::to_string(getpid()) + "-" + name);
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a script started next sees all the bytes.
void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Splits at newlines and drops empty lines, so a trailing newline adds no entry: "a\n\nb\n" gives
// "a" and "b". A last line without a newline is kept, because the end of the text then stands in
// for the missing break.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Builds a frame by hand, without EngineChannel: a four-byte length, most significant byte first,
// then the payload. A payload of 300 bytes (0x12C) starts with 00 00 01 2C.
std::string frame(std::string_view payload) {
    const uint32_t n = uint32_t(payload.size());
    std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    out += payload;
    return out;
}

// The payloads of the frames in a byte string, read back through the channel from a file.
std::vector<std::string> payloadsOf(const std::filesystem::path& path) {
    std::vector<std::string> out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_GE(fd, 0);
    const auto size = std::filesystem::file_size(path);
    // The channel is used only for receiving here, so it gets -1 in place of a descriptor to write
    // to.
    EngineChannel channel{fd, -1};
    size_t consumed = 0;
    // Counting each payload plus its four length bytes ends the loop exactly at the file size, so
    // the channel is not asked for a frame at the end of the file. Two frames of 10 and 20 bytes
    // make 14 + 24 = 38.
    while (consumed < size) {
        auto payload = channel.receiveFrame(std::nullopt);
        consumed += 4 + payload.size();
        out.emplace_back(payload.begin(), payload.end());
    }
    ::close(fd);
    return out;
}

// Only the id varies between calls, so two sample items built with different ids differ in nothing
// else.
CandidateItem sampleItem(std::string id = "c1") {
    return CandidateItem(std::move(id), "你好", CandidateTrack::aTrack(), -1.5, 2, false, std::nullopt, std::nullopt,
                         false, "nihk");
}

// The fraction .5 has an exact binary value, so the timestamp can be compared for equality after a
// round trip.
UserDictDeltaEvent sampleEvent() {
    return UserDictDeltaEvent(UserDictDeltaEvent::Kind::retract, "nihk", "你好", 1, 1700000000.5, true, 1699999999.0);
}

std::string json(const WireValue& v) { return encodeJSON(v); }

// Lower case on purpose for the comparison: expectedRequest spells the same id in upper case, so
// the tests also pin the case in which the id is written.
const char* sessionText = "6f1d3c2a-09ab-4cde-8f00-00000000abcd";

// The expected text must be an object whose first key is the action's case name, since one test
// reads the name from there.
struct ActionRow {
    Action action;
    std::string expected;  // the action's wire form as JSON
};

// Every action once, with payloads chosen to show the optional and Int-keyed cases.
std::vector<ActionRow> allActions() {
    // The item and event texts come from toWire itself, so the rows that use them pin how the
    // payload is wrapped, not the fields inside it.
    const std::string item = json(toWire(sampleItem()));
    const std::string event = json(toWire(sampleEvent()));
    // Absent optionals leave their key out: SetPrecedingContext without text is an empty object,
    // and Select without its second value writes only "_0". Key characters travel as numbers, so
    // 'q' and 'Q' become 113 and 81, and the integer key 2 of "preferred" becomes the string "2".
    return {
        {Action::Hello{}, R"({"hello":{}})"},
        {Action::Open{true}, R"({"open":{"abbreviations":true}})"},
        {Action::Close{}, R"({"close":{}})"},
        {Action::ReloadDictionary{}, R"({"reloadDictionary":{}})"},
        {Action::SetAbbreviations{false}, R"({"setAbbreviations":{"_0":false}})"},
        {Action::SetPrecedingContext{std::nullopt}, R"({"setPrecedingContext":{}})"},
        {Action::Tap{'q', 'Q', 12.5, ContextUpdate::set(std::nullopt)},
         R"({"tap":{"key":113,"typed":81,"timestamp":12.5,"context":{"set":{}}}})"},
        {Action::AppendLiteral{"3", true}, R"({"appendLiteral":{"_0":"3","hasNumberedCandidate":true}})"},
        {Action::EditComposing{-1, 4, "中"}, R"({"editComposing":{"start":-1,"end":4,"replacement":"中"}})"},
        {Action::PreviewDeletion{2, 2}, R"({"previewDeletion":{"start":2,"end":2}})"},
        {Action::Backspace{}, R"({"backspace":{}})"},
        {Action::Reset{}, R"({"reset":{}})"},
        {Action::LookupSentence{3, {{2, {"中国"}}}, "vsgowfrf", {"我"}, true},
         R"({"lookupSentence":{"end":3,"preferred":{"2":["中国"]},"raw":"vsgowfrf","segments":["我"],"continuing":true}})"},
        {Action::LookupLength{2, "nihk", {}}, R"({"lookupLength":{"_0":2,"raw":"nihk","segments":[]}})"},
        {Action::Select{sampleItem(), std::nullopt}, R"({"select":{"_0":)" + item + "}}"},
        {Action::Expand{sampleItem()}, R"({"expand":{"_0":)" + item + "}}"},
        {Action::Delete{sampleItem()}, R"({"delete":{"_0":)" + item + "}}"},
        {Action::CorrectWords{{sampleEvent()}}, R"({"correctWords":{"_0":[)" + event + "]}}"},
        {Action::CommitTop{}, R"({"commitTop":{}})"},
        {Action::TakeRaw{}, R"({"takeRaw":{}})"},
        {Action::UndoSegment{}, R"({"undoSegment":{}})"},
        {Action::CloseChoices{}, R"({"closeChoices":{}})"},
        {Action::CancelAuxiliaryLock{}, R"({"cancelAuxiliaryLock":{}})"},
        {Action::ConfirmEnglish{"hello", false}, R"({"confirmEnglish":{"_0":"hello","withinSentence":false}})"},
        {Action::NoteEnglishSpace{}, R"({"noteEnglishSpace":{}})"},
        {Action::EndEnglishSentence{true}, R"({"endEnglishSentence":{"learning":true}})"},
    };
}

// The parse result is dereferenced unchecked, which holds as long as sessionText stays a
// well-formed UUID. All requests share that session, so two of them differ only by action.
EngineRequest requestFor(const Action& action) { return {*platform::Uuid::parse(sessionText), action}; }

// Sets optional parts that a typical reply leaves out, so encoding it goes through nested items,
// maps and lists. The same snapshot serves as both the frame's content and the preview.
EngineReply sampleFullReply() {
    CandidateBarSnapshot snapshot;
    snapshot.state = EngineState::lockedAux('x', 'y');
    snapshot.composingText = "ni(h)";
    snapshot.rawInputText = "nih";
    snapshot.allCandidates = {sampleItem("a"), sampleItem("b")};
    snapshot.firstScreenSlots = {sampleItem("a")};
    snapshot.choiceGroup = CandidateChoiceGroup::auxiliary;
    snapshot.availableChoiceGroups = {CandidateChoiceGroup::chinese, CandidateChoiceGroup::auxiliary};
    EngineReply reply;
    reply.version = "1.4.0";
    reply.build = 42;
    reply.protocolVersion = 2;
    reply.frame = EngineFrame(snapshot, true, {"a", "b"}, std::map<std::string, double>{{"你好", 0.25}});
    reply.supportsSentenceLookup = true;
    // The sentence batch and the learned words below are kinds of value the one-pass reader has no
    // reader for. The last test of this file counts on that, so removing both would make its
    // refusal check fail.
    reply.sentenceBatch = SentenceBatch{"nihk", {sampleItem("beam:0")}, {{"你好", 1.0}}};
    reply.lengthCandidates = LengthCandidates{{sampleItem("length:1")}, {}, {}, {"length:1"}};
    reply.preview = snapshot;
    reply.applied = true;
    reply.text = "你好";
    reply.learnedWords = std::vector{sampleEvent()};
    reply.expandedAuxiliary = true;
    reply.deleteCharacters = 2;
    reply.error = "出错";
    return reply;
}

// Damaged messages, with the bytes that mean something to a property list's two forms, and the binary
// form's trailer hit too.
ByteDamager damager(uint32_t seed) {
    return ByteDamager(
        seed, {0x00, 0x0F, 0x10, 0x13, 0x14, 0x5F, 0x6F, 0xAF, 0xD1, 0xDF, 0x7F, 0x80, 0xFF, '<', '>', '/', '"', '&'},
        true);
}

// Compares as a decoded tree, so spacing in the JSON text has no influence on the result.
WireValue expectedRequest(const std::string& actionJSON) {
    return decodeJSON(std::string(R"({"session":"6F1D3C2A-09AB-4CDE-8F00-00000000ABCD","action":)") + actionJSON + "}");
}

}  // namespace

// The requests are encoded here, framed by hand and printed back as JSON by a Python script, one
// line per frame. An error made alike by this library's encoder and decoder would pass a round
// trip but shows up here.
TEST(EngineMessages, everyActionAsAnIndependentReaderSeesIt) {
    const auto rows = allActions();
    // Pins the size of the table, so a row lost by accident fails. Adding an action means adding a
    // row and raising this number.
    ASSERT_EQ(rows.size(), 26u);
    std::string frames;
    for (const auto& row : rows) frames += frame(encodeEngineMessage(requestFor(row.action)));
    const auto ours = scratchFile("ours.frames");
    writeFile(ours, frames);
    const auto printed = lines(commandOutput("python3 '" + toolsDir + "replies-to-json.py' '" + ours.string() + "'"));
    std::filesystem::remove(ours);
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same
    // position.
    ASSERT_EQ(printed.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].action.caseName(), decodeJSON(rows[i].expected).object()->begin()->key);
        // Same keys, kinds and values: nothing more and nothing less than the wire form.
        EXPECT_EQ(decodeJSON(printed[i]), expectedRequest(rows[i].expected)) << printed[i];
    }
}

// Covers two sources of bytes: this library's own encoder, and frames the Python helper makes from
// the expected JSON. The second shows that the reader accepts messages it did not write.
TEST(EngineMessages, everyActionReadsBackFromOursAndFromTheHelperScript) {
    const auto rows = allActions();
    std::string jsonLines;
    for (const auto& row : rows) {
        const auto request = requestFor(row.action);
        EXPECT_EQ(decodeEngineRequest(encodeEngineMessage(request)), request) << row.expected;
        // One request per line keeps the helper's frames in row order, which the comparison by
        // index below needs.
        jsonLines += json(expectedRequest(row.expected)) + "\n";
    }
    // The helper writes XML property lists here, which readers take as well.
    const auto input = scratchFile("requests.jsonl");
    const auto output = scratchFile("requests.frames");
    writeFile(input, jsonLines);
    // The shell sends the binary frames straight to a file, where payloadsOf can read them through
    // a real EngineChannel.
    commandOutput("python3 '" + toolsDir + "request-from-json.py' --xml '" + input.string() + "' > '" +
                  output.string() + "'");
    const auto payloads = payloadsOf(output);
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    ASSERT_EQ(payloads.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Without this check, a helper that ignored --xml and wrote binary would still pass, and
        // the XML reader would go untested.
        EXPECT_TRUE(payloads[i].starts_with("<?xml"));
        EXPECT_EQ(decodeEngineRequest(payloads[i]), requestFor(rows[i].action)) << rows[i].expected;
    }
}

// Three states must survive the wire: no change, set to nothing, and set to a text. The middle one
// has an empty payload, so only the key tells it from "unchanged"; a reader that took a missing
// "_0" for no change would merge the two.
TEST(EngineMessages, contextUpdatesKeepSetWithoutTextApartFromUnchanged) {
    EXPECT_EQ(json(toWire(ContextUpdate::unchanged())), R"({"unchanged":{}})");
    EXPECT_EQ(json(toWire(ContextUpdate::set(std::nullopt))), R"({"set":{}})");
    EXPECT_EQ(json(toWire(ContextUpdate::set("你好"))), R"({"set":{"_0":"你好"}})");
    EXPECT_EQ(fromWire<ContextUpdate>(decodeJSON(R"({"set":{}})")), ContextUpdate::set(std::nullopt));
    EXPECT_NE(ContextUpdate::set(std::nullopt), ContextUpdate::unchanged());
    EXPECT_EQ(ContextUpdate::set(std::nullopt), ContextUpdate::set(std::nullopt));
    EXPECT_NE(ContextUpdate::set("a"), ContextUpdate::set(std::nullopt));
}

// Unknown keys are skipped both beside the action and inside its payload. A second key that does
// name an action is still refused, as the next test shows with "reset" and "backspace" together.
TEST(EngineMessages, lenientReadsOfActions) {
    // The tap row also holds both ends of the byte range, 0 and 255, and a timestamp written as
    // the integer 3 that must read as 3.0.
    const std::pair<std::string, Action> cases[] = {
        {R"({"reset":{},"unknown":1})", Action::Reset{}},
        {R"({"reset":{"ignored":true}})", Action::Reset{}},
        {R"({"select":{"_0":)" + json(toWire(sampleItem())) + "}}", Action::Select{sampleItem(), std::nullopt}},
        {R"({"tap":{"key":0,"typed":255,"timestamp":3,"context":{"unchanged":{}},"extra":"x"}})",
         Action::Tap{0, 255, 3.0, ContextUpdate::unchanged()}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(fromWire<Action>(decodeJSON(text)), expected) << text;
}

// Pins which error case each kind of damage gives: a wrong type or a wrong number of action keys
// is typeMismatch, an unusable value is dataCorrupted, and a missing key is keyNotFound.
TEST(EngineMessages, malformedMessagesFailWithTheReadersErrors) {
    const std::string oneKey = "Invalid number of keys found, expected one.";
    const std::string uuid = R"("session":"6F1D3C2A-09AB-4CDE-8F00-00000000ABCD")";
    struct Case {
        std::string request;
        WireError::Case expected;
        std::string description;  // checked when not empty
    };
    // Each row breaks one thing in an otherwise valid request. An unknown action such as "launch"
    // counts as no key at all, so it gives the same description as an empty action. The key values
    // 256 and -1 lie just outside the byte range and must fail instead of wrapping to 0 and 255.
    const Case cases[] = {
        {"{" + uuid + R"(,"action":{}})", WireError::Case::typeMismatch, oneKey},
        {"{" + uuid + R"(,"action":{"launch":{}}})", WireError::Case::typeMismatch, oneKey},
        {"{" + uuid + R"(,"action":{"reset":{},"backspace":{}}})", WireError::Case::typeMismatch, oneKey},
        {"{" + uuid + R"(,"action":{"reset":3}})", WireError::Case::typeMismatch, ""},
        {"{" + uuid + R"(,"action":[]})", WireError::Case::typeMismatch, ""},
        {"{" + uuid + R"(,"action":{"tap":{"key":256,"typed":1,"timestamp":0,"context":{"unchanged":{}}}}})",
         WireError::Case::dataCorrupted, ""},
        {"{" + uuid + R"(,"action":{"tap":{"key":-1,"typed":1,"timestamp":0,"context":{"unchanged":{}}}}})",
         WireError::Case::dataCorrupted, ""},
        {"{" + uuid + R"(,"action":{"tap":{"key":1,"typed":1,"timestamp":0}}})", WireError::Case::keyNotFound, ""},
        {"{" + uuid + R"(,"action":{"tap":{"key":1,"typed":1,"timestamp":0,"context":{"set":{},"unchanged":{}}}}})",
         WireError::Case::typeMismatch, oneKey},
        {"{" + uuid +
             R"(,"action":{"lookupSentence":{"end":1,"preferred":{"two":[]},"raw":"","segments":[],"continuing":false}}})",
         WireError::Case::dataCorrupted, ""},
        {"{" + uuid + R"(,"action":{"open":{"abbreviations":"yes"}}})", WireError::Case::typeMismatch, ""},
        {"{" + uuid +
             R"(,"action":{"correctWords":{"_0":[{"kind":"merge","pinyin":"","text":"","countDelta":0,"timestamp":0}]}}})",
         WireError::Case::dataCorrupted, ""},
        {R"({"session":"not-a-uuid","action":{"reset":{}}})", WireError::Case::dataCorrupted, ""},
        {R"({"action":{"reset":{}}})", WireError::Case::keyNotFound, ""},
        {"{" + uuid + "}", WireError::Case::keyNotFound, ""},
    };
    for (const auto& c : cases) {
        // Through the property-list reader, as the engine program reads them.
        const std::string bytes = encodePlist(decodeJSON(c.request));
        // Only WireError is caught; an exception of another type leaves the test body and gtest
        // reports it as a failure.
        try {
            decodeEngineRequest(bytes);
            ADD_FAILURE() << "read: " << c.request;
        } catch (const WireError& e) {
            EXPECT_EQ(e.errorCase(), c.expected) << c.request << ": " << e.what();
            if (!c.description.empty()) {
                EXPECT_EQ(e.description(), c.description) << c.request;
            }
        }
    }
}

// Both flags are required even when false, while the other fields may be missing and unknown keys
// such as "later" are skipped. A default reply therefore writes exactly the two flags, and a
// reader that defaulted either flag would fail the throwing cases.
TEST(EngineMessages, repliesNeedBothFlagsAndNothingElse) {
    EXPECT_EQ(fromWire<EngineReply>(decodeJSON(R"({"applied":false,"expandedAuxiliary":false,"later":1})")),
              EngineReply{});
    for (const char* text : {R"({"expandedAuxiliary":false})", R"({"applied":true})"}) {
        EXPECT_THROW(fromWire<EngineReply>(decodeJSON(text)), WireError) << text;
    }
    EXPECT_EQ(json(toWire(EngineReply{})), R"({"applied":false,"expandedAuxiliary":false})");
    EXPECT_EQ(json(toWire(EngineFrame::empty())), R"({"snapshot":)" + json(toWire(CandidateBarSnapshot::empty())) +
                                                      R"(,"isLiteral":false,"deletableIDs":[]})");
}

// One channel holds both ends of a pipe, and one thread sends and then receives. Nothing drains
// the pipe during a send, so each message has to fit in the pipe's buffer.
TEST(EngineMessages, fullReplyCrossesTheChannel) {
    const EngineReply reply = sampleFullReply();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    EngineChannel channel{fds[0], fds[1]};
    channel.sendReply(reply);
    // The deadline, counted from the channel's own clock, turns a lost reply into a failure
    // instead of an endless wait.
    EXPECT_EQ(channel.receiveReply(EngineChannel::uptime() + 5), reply);

    const EngineRequest request = requestFor(Action::Tap{'a', 'a', 1.0, ContextUpdate::set("前文")});
    channel.sendRequest(request, EngineChannel::uptime() + 5);
    EXPECT_EQ(channel.receiveRequest(), request);

    // A frame that holds no property list fails with the reader's error, not a channel error.
    channel.sendFrame(std::vector<uint8_t>{'n', 'o', 'p', 'e'}, std::nullopt);
    // The frame itself was well formed, since sendFrame added the length, so only decoding the
    // payload can fail here.
    EXPECT_THROW(channel.receiveReply(EngineChannel::uptime() + 5), WireError);
    // A request frame is no reply: "applied" is missing.
    channel.sendRequest(request, std::nullopt);
    EXPECT_THROW(channel.receiveReply(EngineChannel::uptime() + 5), WireError);
    ::close(fds[0]);
    ::close(fds[1]);
}

// The size limit has to be checked before writing starts: once part of a frame is in the pipe, the
// reader can no longer tell where the next one begins.
TEST(EngineMessages, oversizedMessageIsRefusedBeforeAnyByteIsWritten) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    EngineChannel channel{fds[0], fds[1]};
    EngineReply reply;
    // The text alone fills the whole allowance, so whatever the property list adds around it
    // pushes the message over the limit.
    reply.text = std::string(EngineChannel::maximumFrameLength, 'x');
    try {
        channel.sendReply(reply);
        ADD_FAILURE() << "sent";
    } catch (const EngineChannelError& e) {
        EXPECT_EQ(e.errorCase(), EngineChannelError::Case::invalidMessage);
    }
    uint8_t byte;
    // On an empty non-blocking pipe whose write end is open, read returns -1. Any byte that had
    // been written would make it return 1.
    EXPECT_LT(::read(fds[0], &byte, 1), 0);  // nothing arrived
    // A text that a property list cannot hold fails in the encoder and writes nothing either.
    reply.text = std::string("a\0b", 3);
    // The explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string
    // would end at "a" and encode without trouble.
    EXPECT_THROW(channel.sendReply(reply), WireError);
    EXPECT_LT(::read(fds[0], &byte, 1), 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Damages both property-list forms of the requests and of one reply, then gives every result to
// both decoders. Either a value or a WireError is acceptable; any other exception escapes the
// handlers and fails the test.
TEST(EngineMessages, mutatedMessagesNeverCrashTheReaders) {
    std::vector<std::string> originals;
    for (const auto& row : allActions()) {
        const auto tree = toWire(requestFor(row.action));
        originals.push_back(encodePlist(tree, PlistFormat::binary));
        originals.push_back(encodePlist(tree, PlistFormat::xml));
    }
    EngineReply reply;
    reply.version = "1.0";
    reply.build = 7;
    reply.frame = EngineFrame(CandidateBarSnapshot::empty(), false, {"x"}, std::map<std::string, double>{{"a", 1}});
    reply.learnedWords = std::vector{sampleEvent()};
    reply.sentenceBatch = SentenceBatch{"ab", {sampleItem()}, {}};
    originals.push_back(encodePlist(toWire(reply), PlistFormat::binary));
    originals.push_back(encodePlist(toWire(reply), PlistFormat::xml));

    // A constant seed is passed, so changing it, or the order of the originals, changes which
    // damaged messages are tried and may move the counts below.
    auto damaged = damager(20261231);
    size_t readRequests = 0, readReplies = 0, rejected = 0;
    for (const auto& original : originals) {
        for (int round = 0; round < 120; ++round) {
            const std::string bytes = damaged(original);
            try {
                decodeEngineRequest(bytes);
                ++readRequests;
            } catch (const WireError&) {
                ++rejected;
            }
            try {
                decodeEngineReply(bytes);
                ++readReplies;
            } catch (const WireError&) {
                ++rejected;
            }
        }
    }
    // Mutations reach past the first checks: some still read, most are refused.
    EXPECT_GT(readRequests, 0u);
    EXPECT_GT(readReplies, 0u);
    // An undamaged message would be read by one decoder and refused by the other, because requests
    // lack "applied" and replies lack "session". That alone gives equal counts, so the strict
    // comparison holds only if damage causes further refusals.
    EXPECT_GT(rejected, readRequests + readReplies);
}

// The message encoder must give the same bytes as building a tree and encoding that, so a field
// added to only one of the two paths fails here.
TEST(EngineMessages, messagesAreWrittenWithTheTreeCodecsBytes) {
    for (const auto& row : allActions()) {
        const auto request = requestFor(row.action);
        EXPECT_EQ(encodeEngineMessage(request), encodePlist(toWire(request))) << row.expected;
    }
    for (const EngineReply& reply : {EngineReply{}, sampleFullReply()}) {
        EXPECT_EQ(encodeEngineMessage(reply), encodePlist(toWire(reply)));
        // The second argument asks for that many zero bytes ahead of the message, here as many as
        // a frame's length takes. The message after them must be unchanged.
        EXPECT_EQ(encodeEngineMessage(reply, 4), std::string(4, '\0') + encodePlist(toWire(reply)));
    }
}

// The engine program and the client read binary messages in place; on any input they must come to what
// reading the tree comes to, value or error.
TEST(EngineMessages, directReadsAgreeWithTreeReadsOnDamagedMessages) {
    std::vector<std::string> originals;
    for (const auto& row : allActions()) originals.push_back(encodePlist(toWire(requestFor(row.action))));
    originals.push_back(encodePlist(toWire(sampleFullReply())));
    // This smaller reply has neither a sentence batch nor learned words, so unlike the full one it
    // is not turned away by the one pass on their account.
    EngineReply tap;
    tap.applied = true;
    tap.frame = EngineFrame(sampleFullReply().frame->snapshot, false, {"b"}, std::nullopt);
    originals.push_back(encodePlist(toWire(tap)));

    auto damaged = damager(8128);
    size_t values = 0, errors = 0;
    for (const auto& original : originals) {
        for (int round = 0; round < 150; ++round) {
            // Round 0 keeps the message whole, so agreement on valid input is checked as well as
            // on damaged input.
            const std::string bytes = round == 0 ? original : damaged(original);
            // outcomeOf turns either result into text, so one string comparison covers equal
            // values and equal errors alike. Both decoders run on each message, which also
            // compares errors for messages of the wrong kind.
            const std::string request = outcomeOf<EngineRequest>([&] { return decodeEngineRequest(bytes); });
            ASSERT_EQ(request, outcomeOf<EngineRequest>([&] { return fromWire<EngineRequest>(decodePlist(bytes)); }));
            const std::string reply = outcomeOf<EngineReply>([&] { return decodeEngineReply(bytes); });
            ASSERT_EQ(reply, outcomeOf<EngineReply>([&] { return fromWire<EngineReply>(decodePlist(bytes)); }));
            // The reader in place alone, without the one pass before it.
            if (bytes.starts_with("bplist00")) {
                ASSERT_EQ(request, outcomeOf<EngineRequest>([&] { return readBinaryPlist<EngineRequest>(bytes); }));
                ASSERT_EQ(reply, outcomeOf<EngineReply>([&] { return readBinaryPlist<EngineReply>(bytes); }));
            }
            // The conditional picks one of the two counters, and the increment applies to the one
            // picked.
            for (const std::string* outcome : {&request, &reply}) (outcome->starts_with("value") ? values : errors)++;
        }
    }
    // The 28 undamaged messages give one value and one error each, so more than 100 of both can
    // only come if damaged messages contribute to each side.
    EXPECT_GT(values, 100u);
    EXPECT_GT(errors, 100u);
}

// Every request and a typing reply take the one pass. A message holding values of types it has no
// reader for (the learning events of word corrections, sentence batches) gives way before reading
// anything, and is read in place.
TEST(EngineMessages, theOnePassTakesEveryRequestAndTheTypingReply) {
    for (const auto& row : allActions()) {
        const auto request = requestFor(row.action);
        // An empty result means the one pass gave way, not that the message is bad; the decoder
        // then has to read it another way.
        const auto scanned = scanBinaryPlist<EngineRequest>(encodeEngineMessage(request));
        if (row.action.as<Action::CorrectWords>()) {
            EXPECT_FALSE(scanned);
            continue;
        }
        ASSERT_TRUE(scanned) << row.expected;
        EXPECT_EQ(*scanned, request) << row.expected;
    }
    EngineReply tap;
    // Sets only fields the one pass can read. Adding a sentence batch or learned words here would
    // make it give way and fail the assertion below.
    tap.applied = true;
    tap.frame = sampleFullReply().frame;
    tap.preview = sampleFullReply().preview;
    const auto scanned = scanBinaryPlist<EngineReply>(encodeEngineMessage(tap));
    ASSERT_TRUE(scanned);
    EXPECT_EQ(*scanned, tap);
    const std::string full = encodeEngineMessage(sampleFullReply());
    EXPECT_FALSE(scanBinaryPlist<EngineReply>(full));
    // The same bytes the one pass gave up on must still decode in full, which shows that giving
    // way loses nothing.
    EXPECT_EQ(decodeEngineReply(full), sampleFullReply());
}

// The engine program's standard input under a fixed, seeded stream of requests: well-formed requests
// with hostile values must each be answered while the program keeps serving, and frames it cannot
// decode must end it cleanly (exit status 0), never with a crash or a hang. Every wait for the program
// has a generous limit that only a hang reaches; nothing here measures speed.
//
// The program serves the compiled dictionaries when the build has them, else a bundle of its own made
// from a few test words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <span>
#include <thread>

#include "PinloomCore/tests/BinaryPlistFixtures.h"
#include "PinloomCore/tests/SessionTestSupport.h"
#include "PinloomCore/wire/WirePlist.h"
#include "engine-program/protocol/EngineChannel.h"
#include "engine-program/protocol/EngineChannelError.h"
#include "engine-program/server/EngineServer.h"
#include "platform/ChildProcess.h"

using namespace pinloom;
namespace fs = std::filesystem;
using Action = EngineRequest::Action;

namespace {

const fs::path builtBundle = fs::path(PINLOOM_BINARY_DIR) / "PinloomEngine.app";
const fs::path builtResources = fs::path(PINLOOM_BINARY_DIR) / "resources";

// Only a hang reaches these.
constexpr double requestLimit = 60;
constexpr int exitLimitMilliseconds = 60'000;

constexpr int fuzzedRequests = 2500;

// A bundle laid out as installed, holding the built program; with small dictionaries of its own when the
// build has none compiled.
class EngineBundle {
public:
    EngineBundle() {
        root_ = fs::temp_directory_path() / ("pinloom-engine-fuzz-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "shared");
        if (fs::exists(builtResources / DictionaryBundle::mainDATFilename)) {
            program_ = builtBundle / "Contents/MacOS/PinloomEngine";
            return;
        }
        const fs::path bundle = root_ / "PinloomEngine.app";
        fs::create_directories(bundle / "Contents/MacOS");
        fs::create_directories(bundle / "Contents/Resources");
        fs::copy_file(builtBundle / "Contents/Info.plist", bundle / "Contents/Info.plist");
        program_ = bundle / "Contents/MacOS/PinloomEngine";
        fs::copy_file(builtBundle / "Contents/MacOS/PinloomEngine", program_);
        using sessiontest::Word;
        sessiontest::writeBundle(bundle / "Contents/Resources", {{"ui", "是", 220},
                                                                 {"ni", "你", 210},
                                                                 {"hk", "好", 200},
                                                                 {"nihk", "你好", 230},
                                                                 {"vs", "中", 200},
                                                                 {"go", "国", 190},
                                                                 {"vsgo", "中国", 230},
                                                                 {"ma", "吗", 180},
                                                                 {"de", "的", 240},
                                                                 {"uiuu", "事实", 150}});
    }
    ~EngineBundle() { fs::remove_all(root_); }

    std::unique_ptr<platform::ChildProcess> start() const {
        return std::make_unique<platform::ChildProcess>(
            program_.string(), std::vector<std::string>{"--serve-input", (root_ / "shared").string()});
    }

private:
    fs::path root_;
    fs::path program_;
};

// The exit status of a program that has been told to stop, or -1 when it was ended by a signal (or
// did not end in time).
int exitStatusOf(platform::ChildProcess& child) {
    for (int i = 0; i < exitLimitMilliseconds && child.isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (child.isRunning()) {
        ADD_FAILURE() << "the engine program did not end";
        child.terminate();
        return -1;
    }
    const int status = child.exitStatus().value_or(-1);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

platform::Uuid uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *platform::Uuid::parse(text);
}

// Deterministic hostile values: extreme numbers, long texts and large counts among ordinary ones.
class Hostile {
public:
    explicit Hostile(uint32_t seed) : random_(seed) {}

    int below(int n) { return int(random_() % uint32_t(n)); }
    bool chance(int percent) { return below(100) < percent; }
    uint8_t byte() { return uint8_t(random_()); }

    int integer(int typicalBelow) {
        static constexpr int extremes[] = {INT_MIN, INT_MIN + 1, -65536, -2, -1,   0,           1,      2,
                                           3,       4,           5,      64, 4096, INT_MAX - 1, INT_MAX};
        if (chance(40)) return extremes[below(int(std::size(extremes)))];
        return below(std::max(1, typicalBelow));
    }

    double real() {
        static const double extremes[] = {0.0,
                                          -0.0,
                                          1e308,
                                          -1e308,
                                          5e-324,
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN(),
                                          1.7e9,
                                          -1.0};
        if (chance(50)) return extremes[below(int(std::size(extremes)))];
        return double(random_()) / 1000.0;
    }

    // Valid UTF-8 without U+0000 (which a property list cannot carry): letters, digits, punctuation,
    // Han, combining marks, emoji, the replacement character and the last scalar.
    std::string text(bool mayBeLong = true) {
        static constexpr char32_t pool[] = {
            U'a',      U'z',      U'A',      U'Q',      U'0',    U'9', U' ',          U'\'',     U'"',  U'<',  U'&',
            U':',      U'\n',     U'\t',     U'\x01',   U'\x7F', U'é', U'ß',          U'中',     U'国', U'你', U'好',
            U'\u0301', U'\u200D', U'\uFFFD', U'\uFEFF', U'😀',    U'👍', U'\U0010FFFF', U'\u3000', U'，', U'。'};
        size_t length = size_t(below(12));
        if (mayBeLong && chance(3)) length = 1000 + size_t(below(20000));
        std::vector<char32_t> scalars;
        for (size_t i = 0; i < length; ++i) {
            // Long runs of letters would be compositions of thousands of syllables; long texts are mostly
            // other characters.
            char32_t c = pool[below(int(std::size(pool)))];
            if (length > 64 && c < 0x80 && std::isalpha(int(c))) c = U'中';
            scalars.push_back(c);
        }
        return unicode::fromScalars(scalars);
    }

    std::string letters() {
        std::string keys;
        for (int i = below(9); i > 0; --i) keys += char('a' + below(26));
        return keys;
    }

    // A small count, now and then a large one.
    size_t count() { return chance(3) ? size_t(1000 + below(4000)) : size_t(below(4)); }

    std::vector<std::string> texts() {
        std::vector<std::string> out(count());
        for (auto& t : out) t = text(false);
        return out;
    }

    CandidateItem item(const std::optional<EngineFrame>& frame) {
        CandidateItem item;
        const auto& shown = frame ? frame->snapshot.allCandidates : std::vector<CandidateItem>{};
        if (!shown.empty() && chance(70)) {
            item = shown[size_t(below(int(shown.size())))];
            if (chance(70)) return item;  // as the client would send it
        } else {
            item = CandidateItem("x", text(), CandidateTrack::aTrack(), 0, 1, false);
        }
        static const char* prefixes[] = {"beam:", "length:", "segment:", "literal:", "emoji:", "", "length:x:"};
        switch (below(6)) {
            case 0: item.id = prefixes[below(int(std::size(prefixes)))] + text(); break;
            case 1: item.consumedSyllableCount = integer(8); break;
            case 2: item.text = text(); break;
            case 3: item.pinyin = chance(50) ? letters() : text(); break;
            case 4: item.segmentInput = text(); break;
            default: item.substitutedInputKeys[integer(16)] = byte(); break;
        }
        if (chance(20)) item.score = real();
        return item;
    }

    UserDictDeltaEvent event() {
        static constexpr UserDictDeltaEvent::Kind kinds[] = {
            UserDictDeltaEvent::Kind::commit, UserDictDeltaEvent::Kind::delete_, UserDictDeltaEvent::Kind::retract};
        return UserDictDeltaEvent(kinds[below(3)], chance(60) ? letters() : text(false), text(false),
                                  uint32_t(integer(100)), real(),
                                  chance(50) ? std::optional<bool>(chance(50)) : std::nullopt,
                                  chance(30) ? std::optional<double>(real()) : std::nullopt);
    }

    EngineRequest::ContextUpdate context() {
        if (chance(70)) return EngineRequest::ContextUpdate::unchanged();
        return EngineRequest::ContextUpdate::set(chance(20) ? std::nullopt : std::optional<std::string>(text()));
    }

    // One action; look-ups mostly name the composition the session shows, so they run.
    Action action(const std::optional<EngineFrame>& frame, int tapsSoFar) {
        const std::string raw = frame && chance(80) ? frame->snapshot.rawInputText : text(false);
        const std::vector<std::string> segments = frame && chance(80) ? frame->snapshot.selectedSegments : texts();
        const int rawPairs = int(raw.size() / 2) + 2;
        const int pick = below(100);
        if (pick < 40) {
            // Taps with every byte value as the key and as the typed character, mostly letters.
            const uint8_t key = chance(70) ? uint8_t('a' + below(26)) : byte();
            const uint8_t typed = chance(50) ? uint8_t(tapsSoFar % 256) : chance(50) ? key : byte();
            return Action::Tap{key, typed, real(), context()};
        }
        switch (pick % 26) {
            case 0: return Action::Hello{};
            case 1: return Action::Open{chance(50)};
            case 2: return Action::ReloadDictionary{};
            case 3: return Action::SetAbbreviations{chance(50)};
            case 4: return Action::SetPrecedingContext{chance(20) ? std::nullopt : std::optional<std::string>(text())};
            case 5: return Action::AppendLiteral{text(), chance(50)};
            case 6:
                return Action::EditComposing{integer(rawPairs * 2), integer(rawPairs * 2),
                                             chance(50) ? letters() : text()};
            case 7: return Action::PreviewDeletion{integer(rawPairs * 2), integer(rawPairs * 2)};
            case 8: return Action::Backspace{};
            case 9: return Action::Reset{};
            case 10: {
                std::map<int, std::vector<std::string>> preferred;
                for (size_t i = count(); i > 0; --i)
                    preferred[chance(50) ? below(rawPairs) : integer(rawPairs)] = texts();
                return Action::LookupSentence{integer(rawPairs), preferred, raw, segments, chance(50)};
            }
            case 11: return Action::LookupLength{integer(6), raw, segments};
            case 12: return Action::Select{item(frame), chance(30) ? std::nullopt : std::optional<bool>(chance(50))};
            case 13: return Action::Expand{item(frame)};
            case 14: return Action::Delete{item(frame)};
            case 15: {
                std::vector<UserDictDeltaEvent> events(count());
                for (auto& e : events) e = event();
                return Action::CorrectWords{events};
            }
            case 16: return Action::CommitTop{};
            case 17: return Action::TakeRaw{};
            case 18: return Action::UndoSegment{};
            case 19: return Action::CloseChoices{};
            case 20: return Action::CancelAuxiliaryLock{};
            case 21: return Action::ConfirmEnglish{chance(50) ? letters() : text(), chance(50)};
            case 22: return Action::NoteEnglishSpace{};
            case 23: return Action::EndEnglishSentence{chance(50)};
            case 24: return Action::Close{};
            default: return Action::Backspace{};
        }
    }

private:
    std::mt19937 random_;
};

// A frame on the program's standard input: the 4-byte big-endian length, then the payload.
void writeRawFrame(const EngineChannel& channel, uint32_t length, const std::string& payload) {
    std::string bytes{char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    bytes += payload;
    channel.writeAll(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                     EngineChannel::uptime() + requestLimit);
}

using pinloom::testing::arrayOf;
using pinloom::testing::binaryPlist;

}  // namespace

TEST(EngineProgramFuzz, hostileRequestsAreEachAnsweredAndTheProgramKeepsServing) {
    EngineBundle bundle;
    auto child = bundle.start();
    const EngineChannel channel{child->replyFd(), child->requestFd()};
    const std::string unknownSession = EngineChannelError::invalidMessage().description();
    Hostile hostile(20240611);

    // Session 1 stays open throughout, 2 comes and goes, 3 is never opened; now and then a random one.
    std::map<int, std::optional<EngineFrame>> frames;
    std::set<int> open;
    auto exchange = [&](int session, const Action& action) -> std::optional<EngineReply> {
        const double deadline = EngineChannel::uptime() + requestLimit;
        try {
            channel.sendRequest({uuid(session), action}, deadline);
            return channel.receiveReply(deadline);
        } catch (const std::exception& error) {
            const WireValue request = WireCoding<EngineRequest>::encode(EngineRequest{uuid(session), action});
            ADD_FAILURE() << "no reply to " << action.caseName() << " for session " << session << ": " << error.what()
                          << "\nthe request: " << encodePlist(request, PlistFormat::xml).substr(0, 2000);
            return std::nullopt;
        }
    };
    ASSERT_TRUE(exchange(1, Action::Open{false}));
    open.insert(1);

    // Every byte value as a typed character of a letter key and as a key of its own, in a composition.
    for (int b = 0; b < 256; ++b) {
        const auto letter = uint8_t('a' + b % 26);
        for (const auto& tap : {Action::Tap{letter, uint8_t(b), 0, EngineRequest::ContextUpdate::unchanged()},
                                Action::Tap{uint8_t(b), uint8_t(b), 0, EngineRequest::ContextUpdate::unchanged()}}) {
            const auto reply = exchange(1, tap);
            ASSERT_TRUE(reply) << "byte " << b;
            EXPECT_FALSE(reply->error) << "byte " << b;
        }
        if (b % 12 == 11) {
            ASSERT_TRUE(exchange(1, Action::Reset{}));
        }
    }

    int taps = 0;
    for (int i = 0; i < fuzzedRequests; ++i) {
        const int roll = hostile.below(100);
        const int session = roll < 70 ? 1 : roll < 90 ? 2 : roll < 97 ? 3 : 1000 + hostile.below(1000);
        Action action = hostile.action(frames[session], taps);
        // The first session is never closed, so one composition grows long enough for segments.
        if (session == 1 && action.as<Action::Close>()) action = Action::Backspace{};
        if (action.as<Action::Tap>()) ++taps;
        const auto reply = exchange(session, action);
        if (!reply) break;
        SCOPED_TRACE(::testing::Message()
                     << "request " << i << ": " << action.caseName() << " for session " << session);
        if (action.as<Action::Open>()) {
            EXPECT_EQ(reply->error.has_value(), open.count(session) > 0);
            open.insert(session);
        } else if (action.as<Action::Close>()) {
            EXPECT_FALSE(reply->error);
            open.erase(session);
            frames.erase(session);
        } else if (!action.as<Action::Hello>() && !open.count(session)) {
            EXPECT_EQ(reply->error, unknownSession);
        }
        if (reply->frame) frames[session] = *reply->frame;
        if (action.as<Action::Reset>() && session == 1 && hostile.chance(50)) {
            // Keep composing letters now and then, so the look-ups find something to look up.
            for (char c : std::string("vsgonihkma").substr(0, size_t(2 + hostile.below(9))))
                if (auto r =
                        exchange(1, Action::Tap{uint8_t(c), uint8_t(c), 0, EngineRequest::ContextUpdate::unchanged()});
                    r && r->frame)
                    frames[1] = *r->frame;
        }
    }

    // Still serving, with every session it kept.
    const auto hello = exchange(1, Action::Hello{});
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->protocolVersion, 2);
    const auto tapped = exchange(1, Action::Tap{'u', 'u', 0, EngineRequest::ContextUpdate::unchanged()});
    ASSERT_TRUE(tapped);
    EXPECT_TRUE(tapped->frame);
    child->closeRequest();
    EXPECT_EQ(exitStatusOf(*child), 0);
}

TEST(EngineProgramFuzz, framesThatCannotBeDecodedEndTheProgramCleanly) {
    EngineBundle bundle;
    std::vector<std::string> bomb;  // object i holds object i+1 twice: 2^40 values once expanded
    for (uint16_t i = 0; i < 40; ++i) bomb.push_back(arrayOf({uint16_t(i + 1), uint16_t(i + 1)}));
    bomb.push_back(std::string(1, char(0x09)));
    std::vector<std::string> deep;
    for (uint16_t i = 0; i < 5000; ++i) deep.push_back(arrayOf({uint16_t(i + 1)}));
    deep.push_back(arrayOf({}));
    std::string deepXML = "<plist>";
    for (int i = 0; i < 100000; ++i) deepXML += "<dict><key>a</key>";
    const std::string session = "00000000-0000-4000-8000-000000000001";
    auto xmlRequest = [&](const std::string& action) {
        return "<plist><dict><key>session</key><string>" + session + "</string><key>action</key>" + action +
               "</dict></plist>";
    };
    struct Case {
        const char* what;
        uint32_t length;  // as written in the header
        std::string payload;
    };
    auto whole = [](const char* what, std::string payload) { return Case{what, uint32_t(payload.size()), payload}; };
    const Case cases[] = {
        {"a length of zero", 0, ""},
        {"a length over the maximum", EngineChannel::maximumFrameLength + 1, std::string(64, 'x')},
        {"a payload cut short by the end of input", 100, "bplist00"},
        whole("bytes that are no property list", "\x01\x02garbage"),
        whole("binary nesting 5000 deep", binaryPlist(deep)),
        whole("a shared-reference bomb", binaryPlist(bomb)),
        whole("XML nesting 100000 deep", deepXML),
        whole("a property list that is no request", "<plist><dict><key>session</key><string>x</string></dict></plist>"),
        whole("an action with two cases",
              xmlRequest("<dict><key>reset</key><dict/><key>backspace</key><dict/></dict>")),
        whole("a typed byte above 255",
              xmlRequest("<dict><key>tap</key><dict><key>key</key><integer>97</integer>"
                         "<key>typed</key><integer>256</integer><key>timestamp</key><real>0</real>"
                         "<key>context</key><dict><key>unchanged</key><dict/></dict></dict></dict>")),
        whole("a range past the integers",
              xmlRequest("<dict><key>previewDeletion</key><dict><key>start</key>"
                         "<integer>0</integer><key>end</key><integer>9223372036854775807</integer>"
                         "</dict></dict>")),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto child = bundle.start();
        const EngineChannel channel{child->replyFd(), child->requestFd()};
        // Serving first: a session with a composition is lost with the program, which the input
        // method answers by switching to its own sessions.
        const double deadline = EngineChannel::uptime() + requestLimit;
        channel.sendRequest({uuid(1), Action::Open{false}}, deadline);
        EXPECT_FALSE(channel.receiveReply(deadline).error);
        channel.sendRequest({uuid(1), Action::Tap{'n', 'n', 0, EngineRequest::ContextUpdate::unchanged()}}, deadline);
        EXPECT_TRUE(channel.receiveReply(deadline).frame);

        try {
            writeRawFrame(channel, c.length, c.payload);
        } catch (const EngineChannelError&) {
            // The program may have stopped reading already.
        }
        child->closeRequest();
        // Nothing more is answered: the program ends its loop and its output.
        try {
            channel.receiveReply(EngineChannel::uptime() + requestLimit);
            ADD_FAILURE() << "answered";
        } catch (const EngineChannelError& error) {
            EXPECT_EQ(error, EngineChannelError::disconnected());
        }
        EXPECT_EQ(exitStatusOf(*child), 0);
    }
}
